/*
 * Turns a list of courses into eDental claims, with one transmission record for each course that
 * passes its first check. Changes of dentists or dates go through Refresh, which rereads the rows
 * and resets their ticks; closing the window asks the user and, on Store, runs Claim. Claim sets
 * up the state shared by the run and hands each ticked row to claimCourse, which reloads, checks,
 * builds, stores and sends. Errors in reloading, checking or building are logged and the next row
 * follows, while a failed send ends the run.
 */
#include "claims/eDentalPreparationFrm.h"

#include "claims/EdiDentist.h"
#include "claims/EdiErrorLogger.h"
#include "claims/ErrorLogFrm.h"
#include "claims/ScheduleListView.h"
#include "claims/eDentalGP17Builder.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/EdiIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/decl/eDentalIntf.h"
#include "model/eDentalUtils.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "shell/NeighbourServices.h"
#include "ui/TarvisModule.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString AccreditationFileName = QStringLiteral("eDental Accreditation Transaction IDs.csv");

// One field of the accreditation file: on one line, quoted only when it must be.
QString accreditationField(const QString& text) {
  QString field = JoinLines(text);
  field.replace(u'\r', u' ').replace(u'\n', u' ');
  if (!field.contains(u',') && !field.contains(u'"')) return field;
  // Quotes inside are doubled and the whole is quoted: the note say "no" becomes "say ""no""".
  return u'"' + field.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Appends the claim's line to the accreditation file in the EDI folder.
void noteAccreditationClaim(const IDentalPatient& patient, ITreatmentCourse& course) {
  QString folder;
  GetEdiSupport()->EdiFolder(folder);
  // Opening for append creates a missing file but not a missing folder.
  QDir().mkpath(folder);
  QFile file(QDir(folder).filePath(AccreditationFileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    throw EFileError(Format(u"Could not open %s", {file.fileName()}));
  const QString line = Format(u"%s,%s,%s", {FormatDateTime(u"ddd dd-MMM-yyyy hh:nn:ss", Now()),
                                            accreditationField(patient.GetNotes()), course.GetTransactionIdText()});
  // Characters outside Latin-1 are lost in this conversion. The line end is written out because
  // the file is not opened in text mode.
  file.write(line.toLatin1() + "\r\n");
  // The write only fills a buffer; flushing here lets a full disk show up as an error instead of a
  // missing line.
  if (!file.flush()) throw EFileError(Format(u"Could not write %s", {file.fileName()}));
}

}  // namespace

// What claiming carries from one course to the next.
struct TeDentalPreparation::TClaimState {
  std::shared_ptr<IEdiPreferences> preferences;
  std::shared_ptr<TEdiErrorLogger> logger;
  std::shared_ptr<IeDentalServices> services;
  std::shared_ptr<IStaff> staff;
  std::unique_ptr<IProgressWindow> progress;
  int32_t sttl = DefaultClaimSttl;
  TDateTime batchTime = 0;
  int place = 0;
  // The last dentist whose numbers passed both checks, and those numbers.
  int32_t dentist = 0;
  TEdiDentistNumbers numbers;
};

// Keeps the order of first mention: 5, 7, 5 becomes 5, 7. Unlike the date setters it refreshes
// even when nothing changed.
void TeDentalPreparation::SetDentists(const std::vector<int32_t>& dentists) {
  // A dentist named twice would list, and claim, each of its courses twice.
  m_dentists.clear();
  for (const int32_t dentist : dentists)
    if (std::find(m_dentists.begin(), m_dentists.end(), dentist) == m_dentists.end()) m_dentists.push_back(dentist);
  Refresh();
}

void TeDentalPreparation::SetFromDate(TDateTime date) {
  // Refresh sets all ticks anew, so setting the same date again must not cost the user the choices
  // already made.
  if (date == m_from) return;
  m_from = date;
  Refresh();
}

void TeDentalPreparation::SetToDate(TDateTime date) {
  if (date == m_to) return;
  m_to = date;
  Refresh();
}

// The ticks are set after the rows are read and before OnRefreshed, so the list is redrawn with
// the final state. Without a mediator the rows start ticked.
void TeDentalPreparation::Refresh() {
  TScheduleRows::Refresh(QStringLiteral("CourseByEdiReady"), m_dentists, m_from, m_to);
  const auto mediator = Mediator();
  const bool ticked = !(mediator && mediator->GetTestingMode());
  for (auto& row : Rows()) {
    row->Ticked = ticked;
    row->Fee();  // the amounts are read once here, not when each row is painted
  }
  if (OnRefreshed) OnRefreshed();
}

bool TeDentalPreparation::LessThan(TScheduleRow& a, TScheduleRow& b) const {
  // Two courses of one patient compare as equal, so this gives no order between them.
  return a.Patient()->GetCode() < b.Patient()->GetCode();
}

QStringList TeDentalPreparation::DisplayTexts(TScheduleRow& row) const {
  QStringList texts = ColumnTexts(row);
  const auto course = row.Course();
  texts << (course && course->GetHasEdiRef() ? QString::number(course->GetEDIRef()) : QString());
  return texts;
}

// Writes all rows, ticked or not, with the nine columns of ColumnTexts; the EDI reference that
// DisplayTexts adds has no heading here and is left out.
QStringList TeDentalPreparation::ExportLines() {
  QStringList lines{CsvLine({"Dentist", "Surname", "Forename", "Code", "Sex", "DOB", "Authorised", "Patient",
                             "Completed on"})};
  for (auto& row : Rows()) lines << CsvLine(ColumnTexts(*row));
  return lines;
}

QString TeDentalPreparation::Export() { return SaveExport(ProposedTransmissionsFileName(m_from, m_to), ExportLines()); }

void TeDentalPreparation::lookUpDentist(int32_t dentistID, TClaimState& state) {
  if (dentistID == state.dentist) return;
  // A dentist no staff member has gets no numbers; the builder refuses the patient.
  if (!state.staff || dentistID == 0 || !state.staff->FindByID(dentistID)) {
    state.numbers = {};
    return;
  }
  // The dentist is noted only after the numbers were obtained. If EdiDentistNumbers throws, the
  // next course of that dentist is looked up again instead of passing as known.
  state.numbers = EdiDentistNumbers(*state.staff, dentistID);
  state.dentist = dentistID;
}

// Claims one course. The order matters: check before a serial number is used, store the
// transmission before building, store the course as waiting before sending. Exceptions from the
// first two checks and from the build stay in here; those from sending go on to Claim.
void TeDentalPreparation::claimCourse(TScheduleRow& row, TClaimState& state) {
  // Counts from 0 to match the range set in Claim: three ticked rows give positions 0, 1 and 2 of
  // a maximum of 2.
  state.progress->SetPosition(state.place++);
  row.Built = false;
  try {
    // The row lets go of its course before each reload, so that Course() afterwards gives the one
    // from the fresh bundle.
    row.DropCourse();
    row.Bundle->Reload();
  } catch (const Exception& e) {
    // Gone since the list was read: nothing to claim, nothing stored for it.
    state.logger->LogCourseError(e.message(), row.Patient(), nullptr);
    return;
  }
  try {
    row.CheckReadyToClaim();
  } catch (const Exception& e) {
    // Claimed at another desk or window since the list was read, or changed so that it
    // is no longer to be claimed: nothing is drawn or stored for it.
    state.logger->LogCourseError(e.message(), row.Patient(), row.Course());
    return;
  }

  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->SetStatus(TTransmissionStatus::tsPrepared);
  const int32_t serial = TCountersHelper::NextEdiTransmissionSerialNo();
  QString path;
  int32_t fileNumber = 0;
  GetEdiSupport()->NewOutboxFile(state.preferences->GetEdiTransport(), serial, path, fileNumber);
  transmission->Prepare(serial, fileNumber, path);
  const auto server = DataServer();
  // Stored already here, so that the serial number has its record even if the build fails. It is
  // saved again below with the number of messages.
  server->Save(transmission, false);

  // The balance is worked out on the bundle the claim is built from.
  TeDentalGP17Builder builder(state.logger, state.sttl);
  // Declared outside the try so that the handler can name them in the log; both are still null if
  // the reload fails.
  std::shared_ptr<IDentalPatient> patient;
  std::shared_ptr<ITreatmentCourse> course;
  try {
    row.DropCourse();
    row.Bundle->Reload();
    patient = row.Patient();
    course = row.Course();
    // Checked again on the course the claim is built from.
    row.CheckReadyToClaim();
    row.Bundle->RecalculateBalance();
    // Done inside the try, so a dentist whose numbers are refused costs only this course, with a
    // log entry, and not the whole run.
    lookUpDentist(patient->GetDentist(), state);
    row.Built = builder.BuildCourse(patient, course, state.numbers.ListNumber, state.numbers.Pin);
    if (row.Built) row.Bundle->Save();
  } catch (const Exception& e) {
    row.Built = false;
    state.logger->LogCourseError(e.message(), patient, course);
  }
  transmission->SetCourseCount(builder.MessageCount());

  std::shared_ptr<ITreatmentCourse> claimed;
  if (row.Built) {
    // Read before the reload below replaces the course, then set on the new object so that the
    // stored course carries the reference of the claim that was built.
    const int32_t ediRef = course->GetEDIRef();
    row.DropCourse();
    row.Bundle->Reload();
    claimed = row.Course();
    if (claimed) {
      claimed->SetEDIRef(ediRef);
      claimed->SetSttl(state.sttl);
      // Stored as waiting before the claim goes out; if sending fails, the handler below changes
      // this to esDeliveryFailed. The sent date is the batch time, the same for all courses of a
      // run.
      claimed->SetEdiStatus(esWaitingInOutbox);
      claimed->SetEdiSentDate(state.batchTime);
      claimed->SetEdiTransmissionID(transmission->GetSerialNo());
      server->Save(row.Bundle->GetCourses(), true);
    }
  }

  // A course that produced no message sends nothing, and its transmission is saved with a count of
  // 0.
  if (builder.MessageCount() > 0) {
    try {
      state.services->SendClaim(QString::fromUtf8(builder.GetText()));
    } catch (const Exception& e) {
      // Nothing went out: the course says so at once instead of waiting out its
      // time to live, and can be claimed again.
      if (claimed) {
        claimed->SetEdiResult(esDeliveryFailed, e.message(), false);
        server->Save(row.Bundle->GetCourses(), true);
      }
      // The rethrow skips the save at the end of the method, so the transmission's count is saved
      // here. Ticked rows after this one are not claimed in this run.
      server->Save(transmission, true);
      throw;
    }
    const auto mediator = Mediator();
    if (mediator && mediator->GetTestingMode() && claimed) noteAccreditationClaim(*row.Patient(), *claimed);
  }
  server->Save(transmission, true);
}

void TeDentalPreparation::Claim() {
  TClaimState state;
  state.preferences = TEdiHelper::GetOrCreateEdiPreferences();
  state.logger = std::make_shared<TEdiErrorLogger>();
  state.sttl = TeDentalUtils::ReadEdiSetting(QStringLiteral("ClaimSTTL"), DefaultClaimSttl);
  const auto mediator = Mediator();
  // Without a mediator there is no staff list. That matters only when nothing is ticked, since
  // ticked rows without a mediator stop at the error below.
  state.staff = mediator ? mediator->GetStaff() : nullptr;
  int ticked = 0;
  for (auto& row : Rows())
    if (row->Ticked) ++ticked;
  // The services are made before anything is stored: without them nothing is claimed.
  if (ticked > 0) {
    if (!mediator) throw EArvaleError(QStringLiteral("The eDental services are not available in this program"));
    state.services = mediator->GeteDentalServices();
  }
  {
    state.progress = UserInteraction::current()->CreateProgressWindow(
        Format(u"Building EDI Transmission for %d Course%s", {ticked, PluralSuffix(ticked)}));
    state.progress->SetMin(0);
    state.progress->SetMax(ticked - 1);
    // Taken once, so that the courses claimed together carry one and the same sent date.
    state.batchTime = Now();
    try {
      for (auto& row : Rows())
        if (row->Ticked) claimCourse(*row, state);
    } catch (...) {
      state.progress.reset();
      throw;
    }
    // The state lives to the end of the method, so the progress window is closed explicitly before
    // the log or message appears.
    state.progress.reset();
  }

  // Reached only when all ticked rows were gone through; a failed send has left by its exception
  // before this.
  if (state.logger->HasErrors()) {
    QString html;
    state.logger->WriteHtml(html);
    if (ShowErrorLog) {
      ShowErrorLog(state.logger->Lines(), html);
    } else {
      TErrorLogForm form;
      form.SetLines(state.logger->Lines());
      form.SetHtml(html);
      form.exec();
    }
  } else {
    UserInteraction::messageBox(QStringLiteral("No errors reported"), QString(), MessageKind::Information,
                                MessageButton::Ok);
  }
}

TeDentalPreparationForm::TeDentalPreparationForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("eDentalPreparationForm"));
  setWindowTitle(QStringLiteral("Prepare EDI Transmission"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  const auto& images = TTarvisModule::Images();
  auto* toolBar = new QToolBar(this);
  m_print = toolBar->addAction(QIcon(images[TTarvisModule::ExportImage]), QStringLiteral("Print"));
  m_print->setToolTip(QStringLiteral("Export Schedule to Microsoft Excel"));
  // eDental claims carry no schedule adjustment: the command is there, never shown.
  m_adjust = toolBar->addAction(QIcon(images[TTarvisModule::AdjustImage]), QStringLiteral("Adjust"));
  m_adjust->setToolTip(QStringLiteral("Make adjustment to selected row"));
  m_adjust->setVisible(false);
  m_adjust->setEnabled(false);
  toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

  m_list = new TScheduleListView(m_preparation, this);
  m_list->SetAdjustable(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar);
  layout->addWidget(m_list, 1);
  resize(800, 420);

  m_preparation.OnRefreshed = [this] { m_list->Reload(); };
  connect(m_list, &TScheduleListView::selectionChanged, m_adjust, &QAction::setEnabled);
  // Guarded because an exception must not travel through Qt's signal delivery.
  connect(m_print, &QAction::triggered, this, [this] { GuardEventHandler([this] { m_preparation.Export(); }); });
}

// The callback holds this window's pointer, so it is removed before the members are destroyed.
TeDentalPreparationForm::~TeDentalPreparationForm() { m_preparation.OnRefreshed = nullptr; }

bool TeDentalPreparationForm::CloseQuery() {
  // Starts as Stay, so if the question itself fails inside the guard, the window stays open and
  // nothing is claimed.
  TScheduleCloseAnswer answer = TScheduleCloseAnswer::Stay;
  GuardEventHandler([&] { answer = m_preparation.CloseQuery(); });
  // Claims that went before a failure stay claimed; the window closes either way.
  if (answer == TScheduleCloseAnswer::Store) GuardEventHandler([this] { m_preparation.Claim(); });
  return answer != TScheduleCloseAnswer::Stay;
}

// Escape and the title bar's close button both arrive here through QDialog, so neither can get
// past the question.
void TeDentalPreparationForm::reject() {
  if (CloseQuery()) QDialog::reject();
}

void RegistereDentalPreparationWindow() {
  ClaimsServices().OpenEDentalPreparation = [](const std::vector<int32_t>& dentists, TDateTime from, TDateTime to) {
    TeDentalPreparationForm form(QApplication::activeWindow());
    // Each setter may read the list again. The dates start at 0, so opening with two real dates
    // reads it three times, and only the last read has the full range.
    form.SetDentists(dentists);
    form.SetFromDate(from);
    form.SetToDate(to);
    form.exec();
  };
}
