#pragma once
// The "eDental NHS Fee Scales" window: the NHS fee scales the pricing services hold,
// one at a time by its date, every fee code with its description, dentist fee and
// patient charge. It changes nothing. Rows are drawn only when shown.

#include "model/decl/PricingServicesIntf.h"
#include "platform/SysUtils.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>

class QComboBox;
class QTableView;
class TFeeItemsModel;

// What the window shows, without the widget.
class TeDentalFeeScales {
public:
  enum TColumn { fcCode, fcDescription, fcDentist, fcPatient, fcColumnCount };
  static constexpr int MinimumDescriptionWidth = 200;

  // The dates of the available fee scales, from the last the services return to the
  // first, each "dd-MMM-yyyy" with its day number; the first returned is selected.
  struct TDateEntry {
    QString Text;
    int32_t Day;
  };
  void FillDates(IPricingServices& services);
  const QList<TDateEntry>& Dates() const { return m_dates; }
  // The selected entry (-1: none).
  int Selected() const { return m_selected; }
  // Selects the entry and shows its fee scale; none or day 0 forgets the scale. A
  // failing request raises and keeps the entry and scale shown before.
  void Select(IPricingServices& services, int index);
  // The scale shown, or null.
  const std::shared_ptr<INhsFeeScale>& FeeScale() const { return m_feeScale; }
  int RowCount() const { return m_feeScale ? m_feeScale->ItemCount() : 0; }
  // The four texts of row i.
  QStringList RowTexts(int row) const;
  // The description column's width that fills the list's client width beside the
  // other columns, never under the minimum.
  static int DescriptionWidth(int clientWidth, int otherColumnsWidth);

private:
  QList<TDateEntry> m_dates;
  int m_selected = -1;
  std::shared_ptr<INhsFeeScale> m_feeScale;
};

class TeDentalFeeScalesForm : public QDialog {
  Q_OBJECT
public:
  explicit TeDentalFeeScalesForm(QWidget* owner = nullptr);
  ~TeDentalFeeScalesForm() override;

  // The user picked a date entry.
  void DatesComboBoxChange(int index);
  // Gives the description column what the others leave of the list's width.
  void FitColumns();

  const TeDentalFeeScales& FeeScales() const { return m_feeScales; }
  QComboBox* DatesComboBox() const { return m_dates; }
  QTableView* List() const { return m_list; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

private:
  void ShowSelected(int index);

  TeDentalFeeScales m_feeScales;
  QComboBox* m_dates;
  QTableView* m_list;
  TFeeItemsModel* m_model;
  bool m_filling = false;
};
