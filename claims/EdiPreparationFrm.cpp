/*
 * Turns the courses that are ready to claim into a claim file in the Outbox. Refresh reads the
 * list with every row ticked, and Build runs the ticked rows through the GP17 builder. Build
 * writes the file under a temporary suffix together with a pending list, marks the courses as
 * waiting, and only then gives the file its final name. That order lets FinishPendingEdiBuilds,
 * which runs at the start of each Build, complete or clear away a build that stopped part way. The
 * dialog shows the list and starts Build as it closes; the last function hooks the schedule
 * windows into the main window.
 */
#include "claims/EdiPreparationFrm.h"

#include "claims/DpdUtils.h"
#include "claims/Edi.h"
#include "claims/EdiDentist.h"
#include "claims/EdiErrorLogger.h"
#include "claims/EdiUtils.h"
#include "claims/ErrorLogFrm.h"
#include "claims/GP17EdiBuilder.h"
#include "claims/ScheduleListView.h"
#include "mediator/UpdateBracket.h"
#include "claims/SchedulePrefsFrm.h"
#include "claims/ScheduleReconciliationFrm.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/EdiIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/AppPaths.h"
#include "platform/ApplicationException.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "shell/NeighbourServices.h"
#include "ui/TarvisModule.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString EdiKey = QStringLiteral("Software\\Arvale\\EDI");
const QString LastSerialNo = QStringLiteral("LastSerialNo");
const QString PartSuffix = QString::fromUtf16(TEdi::BuildingSuffix);
const QString PendingSuffix = QStringLiteral(".pending");

// A null layer means the default one, so m_env may stay unset.
Env* fileLayer(Env* env) { return env ? env : Env::defaultEnv(); }

// The last line gets its CR LF too, which is why the reader in FinishPendingEdiBuilds skips empty
// parts. Latin-1 is enough for the digits and commas written here.
QByteArray crlfLines(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toLatin1() + "\r\n";
  return bytes;
}

// A course of a build marked as waiting in the Outbox under its transmission.
void markWaiting(ITreatmentCourse& course, int32_t ediRef, int32_t transmissionID) {
  // Changes the course in memory only; the caller must save its container afterwards.
  course.SetEDIRef(ediRef);
  course.SetEdiStatus(esWaitingInOutbox);
  course.SetEdiSentDate(Date());
  course.SetEdiTransmissionID(transmissionID);
}

}  // namespace

// Always rereads the list, while the date setters below do so only when the date differs.
void TEdiPreparation::SetStaff(const std::vector<int32_t>& staffIDs) {
  m_staffIDs = staffIDs;
  Refresh();
}

void TEdiPreparation::SetFromDate(TDateTime date) {
  if (date == m_from) return;
  m_from = date;
  Refresh();
}

void TEdiPreparation::SetToDate(TDateTime date) {
  if (date == m_to) return;
  m_to = date;
  Refresh();
}

void TEdiPreparation::Refresh() {
  TScheduleRows::Refresh(QStringLiteral("CourseByEdiReady"), m_staffIDs, m_from, m_to);
  for (auto& row : Rows()) {
    // Every refresh ticks all rows again, so ticks the user had cleared are lost.
    row->Ticked = true;
    row->Fee();  // the amounts are read once here, not when each row is painted
  }
  if (OnRefreshed) OnRefreshed();
}

bool TEdiPreparation::Changed(TScheduleRow& row) const {
  // An unticked row with an adjustment counts as changed as well, but Build leaves it out because
  // buildCourses never marks it as built.
  return row.Ticked || row.FeeAdjustment != 0 || row.ChargeAdjustment != 0;
}

bool TEdiPreparation::LessThan(TScheduleRow& a, TScheduleRow& b) const {
  return a.Patient()->GetCode() < b.Patient()->GetCode();
}

QStringList TEdiPreparation::ExportLines() {
  // The captions must keep the order of ColumnTexts. All rows are exported, ticked or not.
  QStringList lines{CsvLine({"Dentist", "Surname", "Forename", "Code", "Sex", "DOB", "Authorised", "Patient",
                             "Completed on"})};
  for (auto& row : Rows()) lines << CsvLine(ColumnTexts(*row));
  return lines;
}

QString TEdiPreparation::Export() {
  return SaveExport(ProposedTransmissionsFileName(m_from, m_to), ExportLines());
}

// Issues the next serial number and moves an older registry number over to the data server's
// counter. With 41 in the registry and 17 from the counter, the registry is advanced to 42, the
// counter is set to 42, the registry value is deleted and 42 is returned; later calls use the
// counter alone. Had the counter given 57, 57 would be returned and the registry value deleted all
// the same.
int32_t TEdiPreparation::NextSerialNumber() {
  std::optional<int32_t> legacy;
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  const bool keyOpen = registry.OpenKey(EdiKey, false);
  if (keyOpen && registry.ValueExists(LastSerialNo)) {
    // The value may be stored as an integer or as text; text that is not a number leaves legacy
    // empty, and the counter then decides.
    bool number = registry.GetDataType(LastSerialNo) == RegDataType::Integer;
    int32_t value = number ? registry.ReadInteger(LastSerialNo) : 0;
    if (!number) value = registry.ReadString(LastSerialNo).trimmed().toInt(&number);
    // The largest int32_t is left out because adding one to it would overflow.
    if (number && value < std::numeric_limits<int32_t>::max()) {
      legacy = value + 1;
      registry.WriteInteger(LastSerialNo, *legacy);
    }
  }
  const int32_t counter = TCountersHelper::NextEdiTransmissionSerialNo();
  if (!keyOpen || !registry.ValueExists(LastSerialNo)) return counter;
  int32_t serial = counter;
  if (legacy && counter < *legacy) {
    // The counter is raised before the registry value is deleted, so a stop between the two steps
    // does not lose the higher number.
    TCountersHelper::SetEdiTransmissionSerialNo(*legacy);
    serial = *legacy;
  }
  registry.DeleteValue(LastSerialNo);
  return serial;
}

// Builds the ticked rows one by one. An Exception in one course is logged against that course and
// the loop goes on, so one bad claim does not hold up the rest.
void TEdiPreparation::buildCourses(TGP17EdiBuilder& builder, IEdiErrorLogger& logger) {
  int ticked = 0;
  for (auto& row : Rows())
    if (row->Ticked) ++ticked;
  const auto progress = UserInteraction::current()->CreateProgressWindow(
      Format(u"Building EDI Transmission for %d Course%s", {ticked, PluralSuffix(ticked)}));
  progress->SetMin(0);
  progress->SetMax(ticked - 1);
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  int32_t previousDentist = 0;
  TEdiDentistNumbers numbers;
  int place = 0;
  // The courses' saves become durable together, with one sync, before the file is written.
  UpdateBracket bracket(*DataServer());
  for (auto& rowPtr : Rows()) {
    TScheduleRow& row = *rowPtr;
    // Cleared before the tick is checked, so an unticked row cannot carry a result over from an
    // earlier build.
    row.Built = false;
    if (!row.Ticked) continue;
    progress->SetPosition(++place);
    // Declared outside the try so that the log entry can name the patient even when the reload
    // fails; course may still be null then.
    std::shared_ptr<IDentalPatient> patient = row.Patient();
    std::shared_ptr<ITreatmentCourse> course;
    try {
      // The list may be old by now: the cached course is dropped and the bundle reloaded, then
      // patient and course are fetched again, so that the checks and the claim use what is stored.
      row.DropCourse();
      row.Bundle->Reload();
      patient = row.Patient();
      course = row.Course();
      // Claimed elsewhere since the list was read, or no longer to be claimed: passed over.
      row.CheckReadyToClaim();
      if (row.FeeAdjustment != 0 || row.ChargeAdjustment != 0)
        course->AddScheduleAdjustment(row.FeeAdjustment, row.ChargeAdjustment);
      // Comes after the adjustment, so that the balance takes it in.
      row.Bundle->RecalculateBalance();
      // The patient's own dentist's numbers; a claim never carries another's.
      const int32_t dentistID = patient->GetDentist();
      if (dentistID == 0) throw EEdiError(QStringLiteral("The patient has no dentist"));
      if (!staff || !staff->FindByID(dentistID))
        throw EEdiError(Format(u"Dentist %d is not on the staff list", {dentistID}));
      // Keeps the numbers of the last dentist only, which saves a lookup while neighbouring rows
      // share one. previousDentist is set after the lookup, so a lookup that raised is tried again
      // for the next row.
      if (dentistID != previousDentist) {
        numbers = EdiDentistNumbers(*staff, dentistID);
        previousDentist = dentistID;
      }
      row.Built = builder.BuildCourse(patient, course, numbers.ListNumber, numbers.Pin);
      if (row.Built) row.Bundle->Save();
    } catch (const Exception& e) {
      row.Built = false;
      logger.LogCourseError(e.message(), patient, course);
    }
  }
  bracket.End();
}

// Makes one transmission from the ticked rows and returns its ID. Courses that fail are reported
// at the end and do not stop the build; a failure in writing the files or marking the courses is
// thrown to the caller.
int32_t TEdiPreparation::Build() {
  // A claim file built off the EDI computer would lie in this desk's own Outbox, never sent.
  TEdiUtils::RefuseOffTheEdiComputer();
  // Comes before the rows are reloaded, so courses of a stopped build already carry their waiting
  // mark when they are checked below.
  FinishPendingEdiBuilds(m_env);
  Env* env = fileLayer(m_env);
  const auto prefs = TEdiHelper::GetOrCreateEdiPreferences();
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->SetStatus(TTransmissionStatus::tsPrepared);
  const int32_t serial = NextSerialNumber();
  QString path;
  int32_t fileNumber = 0;
  GetEdiSupport()->NewOutboxFile(prefs->GetEdiTransport(), serial, path, fileNumber);
  transmission->Prepare(serial, fileNumber, path);
  const auto server = DataServer();
  // Stored before any course is marked with its ID, so a build that stops does not leave courses
  // pointing at a transmission that was never saved.
  server->Save(transmission, false);

  auto logger = std::make_shared<TEdiErrorLogger>();
  TGP17EdiBuilder builder(logger, false, serial, prefs->GetSiteNumber());
  builder.SetFileLayer(m_env);
  buildCourses(builder, *logger);

  // What the update will mark: the built rows, with the references they were built under.
  struct Built {
    TScheduleRow* row;
    int32_t ediRef;
  };
  std::vector<Built> built;
  // The first line is the transmission's ID, and each further line is container, course and
  // reference: "812", then "300,4,57".
  QStringList pending{QString::number(transmission->GetID())};
  for (auto& row : Rows()) {
    if (!Changed(*row) || !row->Built || !row->Course()) continue;
    // The reference is read now because the marking loop drops the course and reloads it.
    built.push_back({row.get(), row->Course()->GetEDIRef()});
    pending << Format(u"%d,%d,%d", {row->CoursesID, row->CourseID, built.back().ediRef});
  }

  const bool write = builder.MessageCount() > 0;
  const QString partPath = path + PartSuffix;
  const QString pendingPath = path + PendingSuffix;
  if (write) {
    try {
      // The claim file goes first and the list second. Once the list exists the build counts as
      // one to be finished; a part file without a list is thrown away.
      builder.SaveToFile(partPath);
      AtomicFile::write(pendingPath, crlfLines(pending), m_env);
    } catch (...) {
      // No course is marked yet, so the build can be given up: the part file goes and the stored
      // transmission shows no courses.
      env->removeFile(partPath);
      transmission->SetCourseCount(0);
      server->Save(transmission, true);
      throw;
    }
  }

  QStringList refs;
  {
    const int changed = ChangedCount();
    const auto progress = UserInteraction::current()->CreateProgressWindow(
        Format(u"Updating %d Course%s", {changed, PluralSuffix(changed)}));
    progress->SetMin(0);
    progress->SetMax(changed - 1);
    const auto saveRefs = [&] { AtomicFile::write(AppPaths::inBase(QStringLiteral("CourseEdiRefs.csv")), crlfLines(refs), m_env); };
    try {
      // The marks become durable together, before the count and the rename.
      UpdateBracket bracket(*server);
      int place = 0;
      for (const Built& entry : built) {
        progress->SetPosition(++place);
        TScheduleRow& row = *entry.row;
        // Noted before the reload, so the reference is on record even when the course is gone or
        // its save fails.
        refs << Format(u"%d,%d,%d", {row.CoursesID, row.CourseID, entry.ediRef});
        row.DropCourse();
        row.Bundle->Reload();
        const auto course = row.Course();
        if (!course) continue;  // gone meanwhile: the list finishes it if it comes back
        markWaiting(*course, entry.ediRef, transmission->GetID());
        server->Save(row.Bundle->GetCourses(), true);
      }
      bracket.End();
    } catch (...) {
      // The part file and the pending list are left in place on purpose: the next
      // FinishPendingEdiBuilds completes the marks from them.
      saveRefs();
      throw;
    }
    saveRefs();
  }

  transmission->SetCourseCount(builder.MessageCount());
  server->Save(transmission, true);
  if (write) {
    // Renamed only after the marks are saved, so a file under its final name has its courses
    // marked. The list goes last: after a stop between these two lines, the next run finds the
    // courses marked and no part file, and just removes the list.
    env->renameFile(partPath, path);
    env->removeFile(pendingPath);
  }

  if (logger->HasErrors()) {
    QString html;
    logger->WriteHtml(html);
    // A set ShowErrorLog takes the place of the modal window.
    if (ShowErrorLog) {
      ShowErrorLog(logger->Lines(), html);
    } else {
      TErrorLogForm form;
      form.SetLines(logger->Lines());
      form.SetHtml(html);
      form.exec();
    }
  } else {
    UserInteraction::messageBox(QStringLiteral("No errors reported"), QString(), MessageKind::Information,
                                MessageButton::Ok);
  }
  return transmission->GetID();
}

// Completes builds that stopped after their pending list was written, and removes part files that
// have none. It can be repeated, since courses already marked are passed over and the list is
// removed last.
void FinishPendingEdiBuilds(Env* env) {
  Env* files = fileLayer(env);
  const QDir outbox(TDpdUtils::EdiSubFolder(QStringLiteral("Outbox")));
  if (!outbox.exists()) return;
  const auto server = DataServer();
  for (const QString& name : outbox.entryList({QStringLiteral("*") + PendingSuffix}, QDir::Files)) {
    const QString pendingPath = outbox.filePath(name);
    // The list is named after the claim file, so cutting ".pending" off gives the file's final
    // path.
    const QString path = pendingPath.chopped(PendingSuffix.size());
    QFile file(pendingPath);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    file.close();
    bool ok = !lines.isEmpty();
    const int32_t transmissionID = ok ? lines.first().toInt(&ok) : 0;
    // A list that is empty or does not start with a number stays where it is, and its part file is
    // kept with it.
    if (!ok) continue;
    const auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(server->Load(transmissionID));
    for (const QString& line : lines.mid(1)) {
      const QStringList fields = line.split(u',');
      if (fields.size() != 3) continue;
      const auto courses = std::dynamic_pointer_cast<ICourses>(server->Load(fields[0].toInt()));
      const auto course = courses ? courses->FindCourse(fields[1].toInt()) : nullptr;
      if (!course) {
        // Deleted since the build stopped, as the build's own loop passes it over.
        CodeSite().LogWarning(Format(u"Finishing the claim build of %s: course %s of courses container %s gone meanwhile",
                                     {QFileInfo(path).fileName(), fields[1], fields[0]}));
        continue;
      }
      // Already marked before the stop; marking it again would replace its sent date with today's.
      if (course->GetEdiTransmissionID() == transmissionID && course->GetEdiStatus() == esWaitingInOutbox) continue;
      markWaiting(*course, fields[2].toInt(), transmissionID);
      server->Save(courses, true);
    }
    // Null when the ID loads nothing or an object of another kind; the count is then skipped, but
    // the file still gets its final name.
    if (transmission) {
      // All lines but the first are courses: a list of four lines gives a count of three,
      // including any that are gone meanwhile.
      transmission->SetCourseCount(int32_t(lines.size() - 1));
      server->Save(transmission, true);
    }
    if (files->fileExists(path + PartSuffix)) files->renameFile(path + PartSuffix, path);
    files->removeFile(pendingPath);
  }
  // A claim file without a list: the build stopped before any course was marked.
  for (const QString& name : outbox.entryList({QStringLiteral("*") + PartSuffix}, QDir::Files)) {
    const QString partPath = outbox.filePath(name);
    // A part file whose list is still there belongs to a build that could not be finished above,
    // so it is kept.
    if (!QFileInfo::exists(partPath.chopped(PartSuffix.size()) + PendingSuffix)) files->removeFile(partPath);
  }
}

TEdiPreparationForm::TEdiPreparationForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("EdiPreparationForm"));
  setWindowTitle(QStringLiteral("Prepare EDI Transmission"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  const auto& images = TTarvisModule::Images();
  auto* toolBar = new QToolBar(this);
  m_print = toolBar->addAction(QIcon(images[TTarvisModule::ExportImage]), QStringLiteral("Print"));
  m_print->setToolTip(QStringLiteral("Export Schedule to Microsoft Excel"));
  m_adjust = toolBar->addAction(QIcon(images[TTarvisModule::AdjustImage]), QStringLiteral("Adjust"));
  m_adjust->setToolTip(QStringLiteral("Make adjustment to selected row"));
  m_adjust->setEnabled(false);
  toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

  m_list = new TScheduleListView(m_preparation, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar);
  layout->addWidget(m_list, 1);
  resize(740, 420);

  // Set before the caller passes staff and dates, so that the first refresh already reaches the
  // list view.
  m_preparation.OnRefreshed = [this] { m_list->Reload(); };
  connect(m_list, &TScheduleListView::selectionChanged, m_adjust, &QAction::setEnabled);
  connect(m_adjust, &QAction::triggered, this, [this] { GuardEventHandler([this] { m_list->AdjustSelected(); }); });
  connect(m_print, &QAction::triggered, this, [this] { GuardEventHandler([this] { m_preparation.Export(); }); });
}

// The callback uses m_list, so it is taken away before the window is torn down.
TEdiPreparationForm::~TEdiPreparationForm() { m_preparation.OnRefreshed = nullptr; }

bool TEdiPreparationForm::CloseQuery() {
  // Starts as Stay, so if asking the question raises, the window remains open.
  TScheduleCloseAnswer answer = TScheduleCloseAnswer::Stay;
  GuardEventHandler([&] { answer = m_preparation.CloseQuery(); });
  // A build that failed part way is not offered again: what it stored stays stored.
  if (answer == TScheduleCloseAnswer::Store) GuardEventHandler([this] { m_preparation.Build(); });
  return answer != TScheduleCloseAnswer::Stay;
}

// QDialog sends both Escape and the title bar's close button through reject(), so either way the
// question is asked first.
void TEdiPreparationForm::reject() {
  if (CloseQuery()) QDialog::reject();
}

void RegisterScheduleWindows() {
  TClaimsServices& claims = ClaimsServices();
  claims.ChooseScheduleRange = [](const QString& caption, std::vector<int32_t>& staffIDs, TDateTime& from,
                                  TDateTime& to) {
    TSchedulePrefsForm form(QApplication::activeWindow());
    form.setWindowTitle(caption);
    // 1 is QDialog::Accepted. On any other result the caller's staff and dates are left untouched.
    if (form.exec() != 1) return false;
    staffIDs = form.GetSelectedStaff();
    from = form.GetFromDate();
    to = form.GetToDate();
    return true;
  };
  claims.OpenScheduleReconciliation = [](const std::vector<int32_t>& staffIDs, TDateTime from, TDateTime to) {
    TScheduleReconciliationForm form(QApplication::activeWindow());
    // Brackets the three setters; EndUpdate must follow on both paths, so the catch calls it
    // before passing the exception on.
    form.BeginUpdate();
    try {
      form.SetStaff(staffIDs);
      form.SetFromDate(from);
      form.SetToDate(to);
    } catch (...) {
      form.EndUpdate();
      throw;
    }
    form.EndUpdate();
    form.exec();
  };
  claims.EnsureEdiComputer = &TEdiUtils::RefuseOffTheEdiComputer;
  claims.OpenEdiPreparation = [](const std::vector<int32_t>& staffIDs, TDateTime from, TDateTime to) {
    // Build checks this again, but refusing here spares the user a list that could not be built.
    TEdiUtils::RefuseOffTheEdiComputer();
    TEdiPreparationForm form(QApplication::activeWindow());
    form.SetStaff(staffIDs);
    form.SetFromDate(from);
    form.SetToDate(to);
    form.exec();
  };
}
