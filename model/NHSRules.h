#pragma once
// The legacy NHS item-of-service rules engine. Attached to a course as an observer, it
// re-prices the course whenever something that affects the price changes and leaves
// two pricings on it: one of the estimate items, one of the completed items.
//
// The engine is a table of rules, each over a range of NHS item codes. Items are
// sorted and grouped by code; each group is priced by the rule whose range holds its
// code. Banded rules turn a number of items into a band code ("2101c" for three or four
// extractions); the filling rule combines the items on each tooth into filling codes
// and caps one tooth's fees at a maximum; the x-ray rule prices films by count with a
// cap on the extra films.

#include "model/CoursePricing.h"
#include "model/Treatments.h"
#include "model/decl/FeeScalesIntf.h"
#include "model/decl/TreatmentObserverIntf.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

using TRuleItems = std::vector<TTreatment*>;

// What the rules of one pricing run share.
struct TPricingRun {
  TCoursePricing& Pricing;
  IFeeScale2& FeeScale;
  IEdiPricing& Edi;
};

struct TRuleItem {
  int32_t Number = 0;  // the band size, a number of items
  QString Code;        // the band code
};

class TRule {
public:
  virtual ~TRule() = default;

  // The band code for a number of items: the first band at which the running sum of
  // band sizes reaches the count; past the last band the start code.
  virtual QString CodeForCount(int32_t count) const;
  // How many items from the index form one group.
  virtual int32_t GroupSize(const TRuleItems& items, int32_t index) const;
  virtual void Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count);
  // Records each item's tooth for the per-tooth warnings.
  virtual void RecordTeeth(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count);
  virtual void Price(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count);

  const QString& GetStartCode() const { return m_startCode; }
  const QString& GetEndCode() const { return m_endCode; }
  void SetStartCode(const QString& code) { m_startCode = code; }
  // An empty end code, or one below the start code, becomes the start code.
  void SetEndCode(const QString& code);
  void AddBand(int32_t number, const QString& code) { m_bands.push_back(TRuleItem{number, code}); }

  // The EDI chart code and material of a special filling or inlay (0, 0 for none).
  static void FillingMaterial(TSpecialFillingInlay kind, uint8_t& chartCode, uint8_t& material);

protected:
  // A fee line found by its NHS code, read for the NHS fee type.
  struct TFeeLine {
    bool Found = false;
    QString NhsCode;
    QString Description;
    double Fee = 0;
    double PatientCharge = 0;
  };
  static TFeeLine FindFee(IFeeScale2& scale, const QString& code);
  static QString NormalisedCode(IFeeScale2& scale, const QString& code);
  // One priced line of count items of the code; nothing when the code is not in the
  // fee scale.
  static void AddCodeLine(const QString& code, int32_t count, const std::shared_ptr<IToothList>& teeth,
                          TPricingRun& run, int32_t freeCount);
  // The group's EDI treatment in category 0 and, for its free replacements, one in
  // category 1.
  static void AddEdiLines(const QString& code, const TRuleItems& items, int32_t index, int32_t count,
                          TPricingRun& run);
  static void AddEdiLine(const QString& code, int32_t tooth, uint8_t chartCode, uint8_t material, bool free,
                         TSurfaces surfaces, TPricingRun& run);
  static std::shared_ptr<TToothList> TeethOf(const TRuleItems& items, int32_t index, int32_t count);
  static int32_t FreeCountOf(const TRuleItems& items, int32_t index, int32_t count);

  std::vector<TRuleItem> m_bands;
  QString m_startCode;
  QString m_endCode;
};

class TExtractionRule : public TRule {};

class TDefaultRule : public TRule {
public:
  // Items of equal codes; an NHS adjustment line is a group of its own.
  int32_t GroupSize(const TRuleItems& items, int32_t index) const override;
  void Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) override;
};

class TGoldInlayRule : public TDefaultRule {
public:
  void Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) override;
};

class TXRayRule : public TRule {
public:
  TXRayRule(std::vector<QString> countCodes, QString extraFilmCode, QString capCode, QString description);
  void Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) override;

private:
  std::vector<QString> m_countCodes;
  QString m_extraFilmCode;
  QString m_capCode;
  QString m_description;
};

class TFillingRule : public TRule {
public:
  void Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) override;
  // The filling rule records the teeth itself.
  void Price(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) override;

private:
  class TToothWalk;
};

class TNHSRules : public ITreatmentObserver2 {
public:
  TNHSRules();
  ~TNHSRules() override;

  void TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                        TTreatmentChanges changes) override;
  void CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) override;
  void Attached(ITreatmentCourse& course) override;
  void Detached(ITreatmentCourse&) override {}

  // Fills the rule table; called once, right after construction.
  void BuildRuleTable();
  // Prices the course's estimate and completed items and hands both results to it;
  // when pricing fails it leaves the course no pricing and raises. Returns at once
  // while a re-price is in progress anywhere in the process.
  void Reprice(ITreatmentCourse& course);
  // Null when no fee scale is in force at the course's date.
  std::shared_ptr<ICoursePricing> BuildPricing(ITreatmentCourse& course, TTreatmentState state);
  // The same from the given fee scale, whatever its date.
  std::shared_ptr<ICoursePricing> BuildPricing(ITreatmentCourse& course, TTreatmentState state, IFeeScale2& scale);
  TRule& FindRule(const TTreatment& item);

  template <class R, class... Args>
  R& AddRule(const QString& startCode, const QString& endCode, Args&&... args) {
    auto rule = std::make_unique<R>(std::forward<Args>(args)...);
    R& result = *rule;
    addRule(std::move(rule), startCode, endCode);
    return result;
  }

private:
  void addRule(std::unique_ptr<TRule> rule, const QString& startCode, const QString& endCode);
  void sortRules();

  std::vector<std::unique_ptr<TRule>> m_rules;
  bool m_sorted = false;
  TDefaultRule m_defaultRule;
};

// Attaches the NHS rules engine to every course of the process (NhsRulesObserver), as
// both programs do at start-up and the developer tools that price courses do: a
// process-wide engine, made and its rule table built unless one is attached already.
// A failure to build attaches none.
void InstallNhsRules();
