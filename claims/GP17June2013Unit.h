#pragma once
// The GP17 form of June 2013: 35 items built in code at their millimetre positions,
// filled once from the patient, the course and the dentist, drawn any number of times
// over the preview picture or onto the pre-printed form.

#include "claims/GP17Intf.h"
#include "platform/SysUtils.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <vector>

class TGP17Painter;

namespace gp17 {

// One item of the form. Print draws the value when the item belongs to the variant
// and to one of the parts.
class TLayoutItem {
public:
  TLayoutItem(QString name, double left, double top, double width, double height, TGP17Types types,
              TGP17PrintOption part);
  virtual ~TLayoutItem() = default;
  void Print(TGP17Painter& painter, TGP17Type type, TGP17PrintOptions parts);
  virtual void DrawValue(TGP17Painter& painter) = 0;
  virtual void DrawOutline(TGP17Painter& painter);

  QString Name;
  double Left, Top, Width, Height;
  TGP17Types Types;
  TGP17PrintOption Part;
};

// A claim-detail row: one code and the teeth it was done on.
struct TSingleCode {
  QString Code;
  std::set<int> Teeth;
};

// An other-treatment row: the code as printed (four characters), the value (a tooth,
// a count or the number a six-character code carries) and the free-replacement mark.
struct TOtherTreatment {
  QString Code;
  int Value = 0;
  bool FreeReplacement = false;
  bool ValueFits = true;  // false: the value is left blank
};

}  // namespace gp17

class TGP17June2013Layout : public IGP17Layout {
public:
  TGP17June2013Layout();
  ~TGP17June2013Layout() override;

  void SetData(const std::shared_ptr<IDentalPatient>& patient, const std::shared_ptr<ITreatmentCourse>& course,
               const TDentist* dentist, double courseTotal) override;
  void DrawDebug(QPainter& canvas, const TPrinterScaling& scaling, int brushOriginX, int brushOriginY) override;
  void Draw(QPainter& canvas, TGP17Type type, TGP17PrintOptions parts, const TPrinterScaling& scaling) override;
  QStringList Overflows() const override { return m_overflows; }

  // Item access by name (case ignored). EArvaleError "There is no GP17 item named %s"
  // or "GP17 item %s is not a ..." for a name or class that does not fit.
  void SetText(const QString& name, const QString& text);
  void SetDate(const QString& name, TDateTime date);
  void SetChecked(const QString& name);
  void SetTeethData(const QByteArray& teeth);
  void SetStamp(const QString& name, const QString& address, const QString& lastLine);
  void AddClaimDetails(const std::vector<std::pair<QString, int>>& items);
  void AddOtherTreatments(const std::vector<gp17::TOtherTreatment>& rows);

  // What the items hold, as drawn (for the window's tests and the checker's fixtures).
  QString Text(const QString& name) const;
  bool Checked(const QString& name) const;
  // The stamp's lines as drawn: the name, the address's lines, the last line; none
  // for an empty stamp.
  QStringList StampLines() const;
  std::vector<gp17::TSingleCode> ClaimRows() const;
  // In drawing order (sorted by code).
  std::vector<gp17::TOtherTreatment> OtherRows() const;
  int ItemCount() const { return static_cast<int>(m_items.size()); }

private:
  gp17::TLayoutItem& Find(const QString& name) const;
  template <class T> T& FindAs(const QString& name, const char* what) const;
  void Add(std::unique_ptr<gp17::TLayoutItem> item);
  void FillTreatments(ITreatmentCourse& course);
  void SetCount(const QString& name, int count);

  std::vector<std::unique_ptr<gp17::TLayoutItem>> m_items;
  std::map<QString, gp17::TLayoutItem*> m_index;  // upper-cased names
  QStringList m_overflows;
};

std::shared_ptr<IGP17Layout> CreateGP17June2013Layout();
