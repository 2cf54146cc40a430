#pragma once
// The result of one legacy NHS pricing run for one part of a course (its estimate
// items or its completed items): priced lines, capped totals, the prior-approval test,
// warnings about teeth carrying too many items, and the EDI view of the same items.
// TCoursePricing prices courses dated before 1 April 2016, TApril2016CoursePricing
// those from that day.

#include "model/EdiTreatments.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/SysUtils.h"
#include "store/Classes.h"

#include <QString>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

// Item codes compared as the pricing compares them: ASCII letters without case, then
// by character code. Negative, zero or positive.
int CompareCodes(QStringView a, QStringView b);

// The distinct teeth of a priced line, in the order first added.
class IToothList : public virtual IInterface {
public:
  virtual int32_t Count() const = 0;
  // EArvaleError "Index %d out of bounds (%d..%d)" for an index outside the list.
  virtual int32_t GetTooth(int32_t index) const = 0;
  // Ignored when the tooth is already present, and for a number outside 1-255.
  virtual void Add(int32_t tooth) = 0;
};

class TToothList : public IToothList {
public:
  int32_t Count() const override { return int32_t(m_teeth.size()); }
  int32_t GetTooth(int32_t index) const override;
  void Add(int32_t tooth) override;

private:
  std::bitset<256> m_present;
  std::vector<uint8_t> m_teeth;
};

// The EDI view: category 0 lists the paid items, category 1 the free replacements.
class IEdiPricing : public virtual IInterface {
public:
  // Created on first use; EListError for a category other than 0 or 1.
  virtual TEdiTreatments& GetCategory(int32_t category) = 0;
  virtual TEdiCharting& GetCharting() = 0;
  // True when the list exists and holds at least one item.
  virtual bool HasCategory(int32_t category) const = 0;
  virtual bool HasCharting() const = 0;
};

class TEdiPricing : public IEdiPricing {
public:
  TEdiTreatments& GetCategory(int32_t category) override;
  TEdiCharting& GetCharting() override;
  bool HasCategory(int32_t category) const override;
  bool HasCharting() const override;

private:
  std::array<std::unique_ptr<TEdiTreatments>, 2> m_categories;
  std::unique_ptr<TEdiCharting> m_charting;
};

class TCoursePricing;

// One priced line.
class TPricingItem {
public:
  double PatientCharge = 0;
  double Fee = 0;
  QString Description;
  // The normalised NHS code; empty for an adjustment line.
  QString Code;
  int32_t FreeCount = 0;
  bool GP17 = false;
  // True for a line zeroed because its tooth reached the maximum fee.
  bool MaxFeeApplies = false;
  std::shared_ptr<IToothList> Teeth;

  int32_t GetCount() const { return m_count; }
  // A changed count regroups the lines before the next read.
  void SetCount(int32_t value);
  // The sum of the counts of the run of consecutive lines with the same code.
  int32_t GetGroupCount() const { return m_groupCount; }

private:
  friend class TCoursePricing;
  TCoursePricing* m_owner = nullptr;
  int32_t m_count = 0;
  int32_t m_groupCount = 0;
};

class TCoursePricing : public ICoursePricing {
public:
  TCoursePricing(double maxPatientCharge, double priorApprovalLimit);
  ~TCoursePricing() override;

  int32_t ItemCount() override { return int32_t(m_lines.size()); }
  TPricingItem* GetItem(int32_t index) override;
  TPricingItem* AddItem(const QString& code, int32_t count, const QString& description, double fee,
                        double patientCharge, int32_t freeCount, const std::shared_ptr<IToothList>& teeth,
                        bool gp17) override;
  void CountCategory(int32_t tooth, const QString& text) override;
  const TStringList* GetCategoryList(int32_t position) override;
  const TStringList* GetWarnings() override { return m_warnings.get(); }
  double GetTotalFee() override;
  double GetTotalPatientCharge() override;
  double GetPatientChargeCap() override { return m_patientChargeCap; }
  bool NeedsPriorApproval() override;
  void SetPatientChargeCap(double value) override;
  // The HTML breakdown of the lines and totals (TOldPricingBreakdown).
  void BuildBreakdown(QString& html) override;
  void GetEdiPricing(std::shared_ptr<IEdiPricing>& pricing) override { pricing = m_ediPricing; }
  TEngineShare GetEngineShare() override;

  double GetMaxPatientCharge() const { return m_maxPatientCharge; }
  double GetPriorApprovalLimit() const { return m_priorApprovalLimit; }

protected:
  virtual void ResetTotals();
  virtual void AddToTotals(const TPricingItem& line, double fee, double patientCharge);
  // Whether the totals just computed need prior approval.
  virtual bool TotalsNeedPriorApproval() const;

  double m_totalFee = 0;
  double m_totalPatientCharge = 0;
  double m_priorApprovalLimit = 0;

private:
  friend class TPricingItem;
  void regroup();
  // The totals over every line, or over the lines with a code only.
  void calculateTotals(bool engineLinesOnly);

  std::vector<std::unique_ptr<TPricingItem>> m_lines;
  std::array<std::unique_ptr<TStringList>, 32> m_toothTexts;
  std::unique_ptr<TStringList> m_warnings;
  double m_patientChargeCap = 2147483647.0;
  double m_maxPatientCharge = 0;
  bool m_needsGrouping = false;
  std::shared_ptr<IEdiPricing> m_ediPricing;
};

class TApril2016CoursePricing : public TCoursePricing {
public:
  using TCoursePricing::TCoursePricing;

  // Examinations and radiographs (four-character codes "01..", "02..", "03..") and
  // 3501 to 3503 do not count towards prior approval.
  static bool CountsTowardsApproval(const QString& code);

protected:
  void ResetTotals() override;
  void AddToTotals(const TPricingItem& line, double fee, double patientCharge) override;
  bool TotalsNeedPriorApproval() const override;

private:
  double m_approvalTotal = 0;
};

class TCoursePricingClasses {
public:
  enum class Kind { Pre2016, April2016 };
  // April2016 for dates on or after 1 April 2016.
  static Kind ClassFor(TDateTime date);
  static std::shared_ptr<TCoursePricing> Create(TDateTime date, double maxPatientCharge, double priorApprovalLimit);
};
