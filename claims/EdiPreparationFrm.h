#pragma once
// The "Prepare EDI Transmission" window: the claimable courses of the chosen dentists
// completed in the range, by patient number; the user unticks or adjusts courses and
// on closing builds one GP17 claim file into the Outbox with its transmission record.
// TEdiPreparation is the window's behaviour, TEdiPreparationForm shows it.
//
// A build never leaves a course waiting for a file that no transport will send: the
// claim file is written whole and synced as "<name>.part", then a pending list
// "<name>.pending" names the courses about to be marked, then the courses are marked
// and the transmission's count stored, and only then is the file renamed to its name
// and the list removed. FinishPendingEdiBuilds completes a build that was stopped
// between (claims/FORMAT.md).

#include "claims/ScheduleRows.h"

#include <QDialog>

class Env;
class IEdiErrorLogger;
class QAction;
class TGP17EdiBuilder;
class TScheduleListView;

class TEdiPreparation : public TScheduleRows {
public:
  void SetStaff(const std::vector<int32_t>& staffIDs);
  void SetFromDate(TDateTime date);
  void SetToDate(TDateTime date);
  void Refresh();
  std::function<void()> OnRefreshed;

  // Ticked, or adjusted.
  bool Changed(TScheduleRow& row) const override;
  QStringList ExportLines();
  // "Proposed EDI transmissions from dd-mmm-yyyy to dd-mmm-yyyy.csv"; the path.
  QString Export();

  // The next transmission serial number: the practice's counter, carried on from a
  // machine's own "LastSerialNo" (Software\Arvale\EDI, machine-wide) once, which is
  // then removed; a value that is not a number counts as none and is removed too.
  static int32_t NextSerialNumber();

  // Builds the transmission of the ticked rows; shows the error log (or "No errors
  // reported") at the end. Answers the transmission's ID. Off the EDI computer it
  // refuses (TEdiUtils::RefuseOffTheEdiComputer) before anything is drawn or stored.
  int32_t Build();
  // Shows the error log window; tests replace it.
  std::function<void(const QStringList& lines, const QString& html)> ShowErrorLog;
  // The file layer the claim file and the lists are written through (tests).
  void SetFileLayer(Env* env) { m_env = env; }

protected:
  bool LessThan(TScheduleRow& a, TScheduleRow& b) const override;

private:
  void buildCourses(TGP17EdiBuilder& builder, IEdiErrorLogger& logger);
  std::vector<int32_t> m_staffIDs;
  TDateTime m_from = 0;
  TDateTime m_to = 0;
  Env* m_env = nullptr;
};

// Finishes every build the Outbox shows as stopped: a pending list's courses not yet
// marked are marked, the transmission's count stored, the claim file renamed into
// place and the list removed; a claim file left without a list (no course was marked)
// is deleted. The programs call it once the data file is open; the preparation
// window calls it before it builds.
void FinishPendingEdiBuilds(Env* env = nullptr);

class TEdiPreparationForm : public QDialog {
  Q_OBJECT
public:
  explicit TEdiPreparationForm(QWidget* parent = nullptr);
  ~TEdiPreparationForm() override;

  TEdiPreparation& Preparation() { return m_preparation; }
  void SetStaff(const std::vector<int32_t>& staffIDs) { m_preparation.SetStaff(staffIDs); }
  void SetFromDate(TDateTime date) { m_preparation.SetFromDate(date); }
  void SetToDate(TDateTime date) { m_preparation.SetToDate(date); }

  TScheduleListView* ListView() const { return m_list; }
  QAction* PrintAction() const { return m_print; }
  QAction* AdjustAction() const { return m_adjust; }
  // The close question and, on Yes, the build; false keeps the window open.
  bool CloseQuery();

protected:
  void reject() override;

private:
  TEdiPreparation m_preparation;
  TScheduleListView* m_list;
  QAction* m_print;
  QAction* m_adjust;
};

// Fills the main window's entries: the schedule chooser under the caller's caption,
// the schedule reconciliation window and the EDI preparation window, each shown
// modally (the last refused off the EDI computer, as EnsureEdiComputer refuses).
void RegisterScheduleWindows();
