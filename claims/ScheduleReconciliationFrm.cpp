/*
 * Lets the user tick and adjust the unreconciled courses of some dentists and stores the result
 * when the window closes. The setters keep the staff and the dates and ask for a refresh, which is
 * put off while an update bracket is open. A refresh replaces the rows and then calls OnRefreshed,
 * through which the form reloads its list view. Closing goes from reject through the form's
 * CloseQuery to the close question and, if wanted, to Store, which writes the changed rows one
 * course at a time.
 */
#include "claims/ScheduleReconciliationFrm.h"

#include "claims/ScheduleListView.h"
#include "mediator/UpdateBracket.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "ui/TarvisModule.h"

#include <QAction>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

// Brackets nest by counting. BeginUpdate, SetStaff, SetFromDate, SetToDate, EndUpdate reads the
// index once instead of three times.
void TScheduleReconciliation::BeginUpdate() { ++m_updateDepth; }

void TScheduleReconciliation::EndUpdate() {
  // An unmatched EndUpdate leaves the depth at 0. At -1 the next BeginUpdate would only bring it
  // back to 0, and its setters would refresh at once.
  if (m_updateDepth > 0) --m_updateDepth;
  if (m_updateDepth == 0 && m_refreshPending) Refresh();
}

// Unlike the date setters this does not compare with the old value, so setting the same staff
// again rereads the list.
void TScheduleReconciliation::SetStaff(const std::vector<int32_t>& staffIDs) {
  m_staffIDs = staffIDs;
  askRefresh();
}

void TScheduleReconciliation::SetFromDate(TDateTime date) {
  if (date == m_from) return;
  m_from = date;
  askRefresh();
}

void TScheduleReconciliation::SetToDate(TDateTime date) {
  if (date == m_to) return;
  m_to = date;
  askRefresh();
}

void TScheduleReconciliation::askRefresh() {
  if (m_updateDepth > 0)
    m_refreshPending = true;
  else
    Refresh();
}

// Destroys the present rows with their unsaved ticks and adjustments, so nothing may hold a row
// across this call. Clearing the flag first means that a direct call inside a bracket also settles
// a refresh that was pending.
void TScheduleReconciliation::Refresh() {
  m_refreshPending = false;
  TScheduleRows::Refresh(QStringLiteral("CourseByUnreconciled"), m_staffIDs, m_from, m_to);
  if (OnRefreshed) OnRefreshed();
}

// Compares the tick with the course's own flag, so ticking and unticking again leaves the row
// unchanged. A row without its course never counts, as there is nothing to store to.
bool TScheduleReconciliation::Changed(TScheduleRow& row) const {
  const auto course = row.Course();
  if (!course) return false;
  return row.Ticked != course->GetReconciled() || row.FeeAdjustment != 0 || row.ChargeAdjustment != 0;
}

// Uses both patients without a null check, relying on TScheduleRows::Refresh to leave out rows
// that have none. The floor drops the time of day: completions at 45000.4 and 45000.7 compare
// equal, and the stable sort keeps them in index order.
bool TScheduleReconciliation::LessThan(TScheduleRow& a, TScheduleRow& b) const {
  const auto pa = a.Patient();
  const auto pb = b.Patient();
  if (const int c = pa->GetSurname().compare(pb->GetSurname(), Qt::CaseInsensitive)) return c < 0;
  if (const int c = pa->GetForename().compare(pb->GetForename(), Qt::CaseInsensitive)) return c < 0;
  return std::floor(a.CompletionDate) < std::floor(b.CompletionDate);
}

QStringList TScheduleReconciliation::ExportLines() {
  QStringList lines{CsvLine({"Disputed", "Dentist", "Surname", "Forename", "Code", "Sex", "DOB", "Authorised",
                             "Patient", "Completed on"})};
  for (auto& rowPtr : Rows()) {
    TScheduleRow& row = *rowPtr;
    QStringList values = ColumnTexts(row);
    // ColumnTexts gives nine texts for ten headings; the empty one in front keeps the rest under
    // their headings, with nothing under "Disputed".
    values.prepend(QString());
    lines << CsvLine(values);
  }
  return lines;
}

QString TScheduleReconciliation::Export() {
  return SaveExport(FormatDateTime(u"\"Schedule to \"dd-mmm-yyyy\".csv\"", m_to), ExportLines());
}

// Works on fresh data: each changed row forgets its cached course, reloads its bundle and applies
// its adjustment to the course as it is stored now. Each row is saved in a bracket of its own, so
// a failure later on does not undo the rows before it.
void TScheduleReconciliation::Store() {
  const int count = ChangedCount();
  if (count == 0) return;
  QStringList reconciledMeanwhile;
  {
    const auto progress = UserInteraction::current()->CreateProgressWindow(
        Format(u"Updating %d Course%s", {count, PluralSuffix(count)}));
    progress->SetMin(0);
    progress->SetMax(count - 1);
    const auto server = DataServer();
    for (int i = 0; i < RowCount(); ++i) {
      TScheduleRow& row = Row(i);
      if (!Changed(row)) continue;
      progress->SetPosition(i + 1);
      // Must be read before DropCourse and the reload, because it is the listed state that the
      // fresh flag is compared with below.
      const bool listedReconciled = row.Course()->GetReconciled();
      // Without this, Course() would go on answering the object looked up before the reload.
      row.DropCourse();
      try {
        row.Bundle->Reload();
      } catch (const Exception&) {
        continue;  // the patient is gone since the list was read
      }
      const auto course = row.Course();
      if (!course) continue;  // likewise the course
      if (course->GetReconciled() && !listedReconciled) {
        // Reconciled elsewhere since the list was read (a payment schedule on the EDI
        // computer): its difference is in already.
        reconciledMeanwhile << RowDescription(row);
        continue;
      }
      course->AddScheduleAdjustment(row.FeeAdjustment, row.ChargeAdjustment);
      course->SetReconciled(row.Ticked);
      // Comes after the course is changed and before the patient is saved, so that the saved
      // balance takes in the adjustment.
      row.Bundle->RecalculateBalance();
      // Durable together, the patient first as a payment schedule stores them.
      UpdateBracket bracket(*server);
      server->Save(row.Bundle->GetPatient(), true);
      server->Save(row.Bundle->GetCourses(), true);
      bracket.End();
    }
  }
  // Stands outside the block above, so the progress window is released before the message box
  // opens.
  if (!reconciledMeanwhile.isEmpty())
    UserInteraction::messageBox(
        Format(u"These courses were reconciled on another computer after the list was read, and were not changed:"
               u"\r\n\r\n%s",
               {reconciledMeanwhile.join(QStringLiteral("\r\n"))}),
        QString(), MessageKind::Warning, MessageButton::Ok);
}

// The patient may be missing after a reload, so an empty name and code 0 stand in. The day is the
// one read with the list.
QString TScheduleReconciliation::RowDescription(TScheduleRow& row) {
  const auto patient = row.Patient();
  return Format(u"%s (%d), completed on %s",
                {patient ? patient->GetFullName() : QString(), patient ? patient->GetCode() : 0,
                 FormatDateTime(u"dd-mmm-yyyy", row.CompletionDate)});
}

TScheduleReconciliationForm::TScheduleReconciliationForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ScheduleReconciliationForm"));
  setWindowTitle(QStringLiteral("Schedule Reconciliation"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  const auto& images = TTarvisModule::Images();
  auto* toolBar = new QToolBar(this);
  m_print = toolBar->addAction(QIcon(images[TTarvisModule::ExportImage]), QStringLiteral("Print"));
  m_print->setToolTip(QStringLiteral("Export Schedule to Microsoft Excel"));
  m_adjust = toolBar->addAction(QIcon(images[TTarvisModule::AdjustImage]), QStringLiteral("Adjust"));
  m_adjust->setToolTip(QStringLiteral("Make adjustment to selected row"));
  m_adjust->setEnabled(false);
  m_checkAll = toolBar->addAction(QIcon(images[TTarvisModule::TickedImage]), QStringLiteral("Check all courses"));
  m_uncheckAll =
      toolBar->addAction(QIcon(images[TTarvisModule::UntickedImage]), QStringLiteral("Uncheck all courses"));
  toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

  m_list = new TScheduleListView(m_reconciliation, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar);
  layout->addWidget(m_list, 1);
  resize(740, 420);

  // The refresh has just destroyed the old rows, so the view must reload before it shows any row
  // again.
  m_reconciliation.OnRefreshed = [this] { m_list->Reload(); };
  connect(m_list, &TScheduleListView::selectionChanged, m_adjust, &QAction::setEnabled);
  connect(m_adjust, &QAction::triggered, this, [this] { GuardEventHandler([this] { m_list->AdjustSelected(); }); });
  connect(m_checkAll, &QAction::triggered, this, [this] { m_list->SetAllTicked(true); });
  connect(m_uncheckAll, &QAction::triggered, this, [this] { m_list->SetAllTicked(false); });
  connect(m_print, &QAction::triggered, this, [this] { GuardEventHandler([this] { m_reconciliation.Export(); }); });
}

// The callback captures this form and uses its list, so it is dropped before the members go.
TScheduleReconciliationForm::~TScheduleReconciliationForm() { m_reconciliation.OnRefreshed = nullptr; }

// The answer starts as Stay, so a question that fails before it is answered keeps the window open.
bool TScheduleReconciliationForm::CloseQuery() {
  TScheduleCloseAnswer answer = TScheduleCloseAnswer::Stay;
  GuardEventHandler([&] { answer = m_reconciliation.CloseQuery(); });
  // Storing that failed part way is not offered again: the rows stored stay stored.
  if (answer == TScheduleCloseAnswer::Store) GuardEventHandler([this] { m_reconciliation.Store(); });
  return answer != TScheduleCloseAnswer::Stay;
}

// QDialog's close event calls reject as well, so Escape and the close box both pass through here.
// When CloseQuery answers false the dialog stays visible and the close is refused.
void TScheduleReconciliationForm::reject() {
  if (CloseQuery()) QDialog::reject();
}
