#pragma once
// The "Prepare EDI Transmission" window of practices that claim through eDental: the
// claimable courses of the chosen dentists completed in the range, by patient number;
// the user unticks what should wait and exports the list; on closing, each ticked
// course becomes one claim sent at once through the eDental services, with its own
// transmission record, and waits for eDental's answer. TeDentalPreparation is the
// window's behaviour, TeDentalPreparationForm shows it.

#include "claims/ScheduleRows.h"

#include <QDialog>

#include <functional>

class IEdiErrorLogger;
class IEdiPreferences;
class IProgressWindow;
class IStaff;
class QAction;
class TScheduleListView;

class TeDentalPreparation : public TScheduleRows {
public:
  static constexpr int DefaultClaimSttl = 259200;

  void SetDentists(const std::vector<int32_t>& dentists);
  // Each refreshes only when the date changed.
  void SetFromDate(TDateTime date);
  void SetToDate(TDateTime date);
  // Rows ticked, except in automated-testing mode, where they start unticked.
  void Refresh();
  std::function<void()> OnRefreshed;

  bool Changed(TScheduleRow& row) const override { return row.Ticked; }
  // The nine columns and the course's EDI reference, empty while it has none: showing
  // a row never draws a reference.
  int DisplayColumns() const override { return 10; }
  QStringList DisplayTexts(TScheduleRow& row) const override;

  QStringList ExportLines();
  // "Proposed EDI transmissions from dd-mmm-yyyy to dd-mmm-yyyy.csv"; the path.
  QString Export();

  // Claims the ticked rows, each course on its own, then shows the error log (or "No
  // errors reported"). A claim the eDental services refuse marks its course
  // esDeliveryFailed and ends the claiming with the services' error.
  void Claim();
  // Shows the error log window; tests replace it.
  std::function<void(const QStringList& lines, const QString& html)> ShowErrorLog;

protected:
  bool LessThan(TScheduleRow& a, TScheduleRow& b) const override;

private:
  struct TClaimState;
  void claimCourse(TScheduleRow& row, TClaimState& state);
  void lookUpDentist(int32_t dentistID, TClaimState& state);

  std::vector<int32_t> m_dentists;
  TDateTime m_from = 0;
  TDateTime m_to = 0;
};

class TeDentalPreparationForm : public QDialog {
  Q_OBJECT
public:
  explicit TeDentalPreparationForm(QWidget* parent = nullptr);
  ~TeDentalPreparationForm() override;

  TeDentalPreparation& Preparation() { return m_preparation; }
  void SetDentists(const std::vector<int32_t>& dentists) { m_preparation.SetDentists(dentists); }
  void SetFromDate(TDateTime date) { m_preparation.SetFromDate(date); }
  void SetToDate(TDateTime date) { m_preparation.SetToDate(date); }

  TScheduleListView* ListView() const { return m_list; }
  QAction* PrintAction() const { return m_print; }
  // The close question and, on Yes, the claims; false keeps the window open.
  bool CloseQuery();

protected:
  void reject() override;

private:
  TeDentalPreparation m_preparation;
  TScheduleListView* m_list;
  QAction* m_print;
  QAction* m_adjust;
};

// Fills the main window's entry of the eDental preparation window, shown modally.
void RegistereDentalPreparationWindow();
