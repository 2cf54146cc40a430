// The mapped importer over a practice data server in the test's base folder, with
// exports written by tests/fixtures/make-paso.py: the log line by line, the staff,
// appointments, patients, courses and items stored (orphans left out, birth dates from
// the notes, the current course, the balances), a second run merging into the first,
// and the faults it must not have: a lowered ID counter, an object of another class
// overwritten, the bracket left open, the staff list emptied, a bad file half stored.

#include "dataserver/TarvisServer.h"
#include "integrations/PASOImport2.h"
#include "integrations/PASOImport2Frm.h"
#include "model/Appointments.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace {

// 19 June 2020: a patient born in 2004 is under 18.
constexpr double Today = 44001.0;

class PASOImport2Test : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-paso.py")),
                  QStringLiteral("all"), home(), QStringLiteral("--today"), QString::number(Today)});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    for (const QString& line : QString::fromLatin1(python.readAllStandardOutput()).split('\n')) {
      const QStringList words = line.split(' ', Qt::SkipEmptyParts);
      if (words.size() == 2) m_offsets[words[0]] = words[1];
    }
  }
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // Runs the importer over the case; answers its log.
  QStringList run(const QString& name, const QString& logFile = QString()) {
    auto importer = std::make_shared<TPASOImporter2>(path(name + QStringLiteral(".exp")));
    importer->SetChooseLogFile([logFile] { return logFile; });
    std::shared_ptr<IImportReader> reader = importer;  // as the menu holds it
    reader->Execute();
    return importer->LogWindow().Lines();
  }
  // The log with the sorts' times taken out.
  static QStringList timeless(QStringList lines) {
    return lines.replaceInStrings(QRegularExpression(QStringLiteral("\\(\\d+ms\\)")), QStringLiteral("(ms)"));
  }

  template <class I>
  std::shared_ptr<I> load(int32_t id) {
    return std::dynamic_pointer_cast<I>(m_server->Load(id));
  }
  std::shared_ptr<TStaff> staff() { return load<TStaff>(TStaff::FixedID); }

  // A mapped export of 300 patients with 5 appointments each.
  static void makeLargeExport(const QString& file) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-paso.py")),
                  QStringLiteral("large-mapped"), QStringLiteral("300"), QStringLiteral("5"), file,
                  QStringLiteral("--today"), QString::number(Today)});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  }
  // The run fails as one whose source changed, and nothing of it is stored or noted.
  void expectTheRunFailsStoringNothing(const std::shared_ptr<TPASOImporter2>& importer) {
    QString error;
    try {
      std::shared_ptr<IImportReader> reader = importer;
      reader->Execute();
    } catch (const Exception& e) {
      error = e.message();
    }
    EXPECT_EQ(error, QStringLiteral("The source changed while it was imported"));
    int stored = 0;
    m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (object->GetID() < FirstFixedID) ++stored;
    });
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(staff());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("PASO.pending"))));
  }

  testsupport::FixedClock m_clock{Today + 0.5};
  testsupport::ScopedUserInteraction m_ui;
  std::shared_ptr<TTarvisLocalServer> m_server;
  std::map<QString, QString> m_offsets;
};

TEST_F(PASOImport2Test, TheExportBecomesStaffAppointmentsPatientsAndCourses) {
  // An appointment already stored under the export's ID keeps what it holds.
  auto existing = std::make_shared<TAppointment>();
  existing->SetID(300);
  existing->SetNotes(QStringLiteral("Kept"));
  existing->SetPatientID(10);
  m_server->Save(existing, false);

  const QString logFile = path(QStringLiteral("log.txt"));
  const QStringList log = run(QStringLiteral("practice"), logFile);
  EXPECT_EQ(timeless(log), QStringList({"Sorting object lists",
                                        "",
                                        "Statistics",
                                        "==========",
                                        "  2 Patients",
                                        "  1 Appointments",
                                        "  2 Payments",
                                        "  3 Treatment Items",
                                        "  4 Treatment Courses",
                                        "  2 Staffs",
                                        "  1 Others",
                                        "Loading Appointments",
                                        "Saving 1 appointments...",
                                        "Building courses (3 treatments in 4 courses)",
                                        "Sorting Treatment Courses - done (ms)",
                                        "Sorting Treatment Items - done (ms)",
                                        "Course build complete - 1 orphaned treatment items",
                                        "Building patients",
                                        "Sorting Patients - done (ms)",
                                        "Patient build complete - 1 orphaned treatment courses"}));
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Import complete"}));
  QFile saved(logFile);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), (log.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());

  const auto members = staff();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->DentistCount(), 1);
  ASSERT_EQ(members->HygienistCount(), 1);
  EXPECT_EQ(members->GetDentist(0)->ID, 1);
  EXPECT_EQ(members->GetHygienist(0)->Name, "Hy Gene");

  const auto appointment = load<TAppointment>(300);
  ASSERT_TRUE(appointment);
  EXPECT_EQ(appointment->GetNotes(), "Kept");
  EXPECT_EQ(appointment->GetDuration(), 0.25);  // empty before: the export's value

  const auto brown = load<TDentalPatient>(10);
  ASSERT_TRUE(brown);
  EXPECT_EQ(brown->GetSurname(), "Brown");
  EXPECT_EQ(brown->GetDOB(), EncodeDate(2004, 3, 5));
  EXPECT_EQ(brown->GetExemptionType(), etUnder18);
  EXPECT_EQ(brown->GetFeeType(), 0);
  EXPECT_FALSE(brown->GetDentalStatus().Contains(TDentalState::dsRecall));
  // Opening 50; the completed courses' patient charge is 20.
  EXPECT_DOUBLE_EQ(brown->GetOpeningBalance(), 30.0);
  // The outstanding balance stays the opening balance plus the completed charge.
  EXPECT_DOUBLE_EQ(brown->GetOutstandingBalance(), 50.0);
  EXPECT_DOUBLE_EQ(brown->GetTotalsData()[3], 20.0);
  EXPECT_DOUBLE_EQ(brown->GetClosedBalance(), 50.0);
  const auto brownCourses = load<TCourses>(brown->GetCoursesID());
  ASSERT_TRUE(brownCourses);
  EXPECT_EQ(brownCourses->GetPatientID(), 10);
  ASSERT_EQ(brownCourses->CourseCount(), 2);
  const auto first = brownCourses->GetCourse(0);
  EXPECT_EQ(first->GetDate(), 43000.0);
  EXPECT_TRUE(first->IsComplete());
  ASSERT_EQ(first->TreatmentCount(), 1);
  const auto done = first->GetTreatment(0);
  EXPECT_EQ(done->GetText(), "Scale and polish");
  EXPECT_EQ(done->GetDate(), 43001.0);
  EXPECT_EQ(done->GetStaffID(), 1);  // none given: the patient's dentist
  EXPECT_TRUE(done->GetStatus().Contains(TTreatmentState::tsBaseline));
  const auto open = brownCourses->GetCourse(1);
  EXPECT_FALSE(open->IsComplete());
  ASSERT_EQ(open->TreatmentCount(), 1);
  EXPECT_EQ(open->GetTreatment(0)->GetDate(), 0.0);  // not complete: no date
  EXPECT_EQ(brownCourses->GetCurrentCourseID(), open->GetID());

  const auto green = load<TDentalPatient>(20);
  ASSERT_TRUE(green);
  EXPECT_EQ(green->GetDOB(), 0.0);  // 1985 lies outside 2000 to 2010
  EXPECT_NE(green->GetExemptionType(), etUnder18);
  const auto greenCourses = load<TCourses>(green->GetCoursesID());
  ASSERT_TRUE(greenCourses);
  ASSERT_EQ(greenCourses->CourseCount(), 1);
  EXPECT_EQ(greenCourses->GetCourse(0)->GetDate(), FixTwoDigitYearDate(12000.0));
  EXPECT_GT(greenCourses->GetCourse(0)->GetDate(), EncodeDate(2000, 1, 1));

  // Neither the orphan course (patient 30) nor the code-9 record nor a payment was stored.
  EXPECT_FALSE(m_server->Load(30));
  EXPECT_FALSE(m_server->Load(400));
  EXPECT_FALSE(m_server->Load(401));

  // A second run merges into the first: the patients are not made twice and keep their courses.
  const int32_t coursesID = brown->GetCoursesID();
  const QStringList again = run(QStringLiteral("practice"));
  EXPECT_TRUE(again.contains("Patient 2001 (" + brown->GetFullName() + ") already has treatment information"))
      << again.join('\n').toStdString();
  EXPECT_EQ(load<TDentalPatient>(10)->GetCoursesID(), coursesID);
  int patients = 0;
  m_server->ForEachObject(true, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
    if (std::dynamic_pointer_cast<IDentalPatient>(object)) ++patients;
  });
  EXPECT_EQ(patients, 2);
}

TEST_F(PASOImport2Test, AnObjectOfAnotherClassUnderARecordsIDIsNeverOverwritten) {
  auto appointment = std::make_shared<TAppointment>();
  appointment->SetID(20);
  appointment->SetNotes(QStringLiteral("Not a patient"));
  m_server->Save(appointment, false);
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetID(300);  // the export's appointment
  patient->SetSurname(QStringLiteral("Not an appointment"));
  m_server->Save(patient, false);
  const QStringList log = run(QStringLiteral("practice"));
  const auto keptPatient = load<TDentalPatient>(300);
  ASSERT_TRUE(keptPatient);
  EXPECT_EQ(keptPatient->GetSurname(), "Not an appointment");
  const QRegularExpression movedAppointment(
      QStringLiteral("^Appointment 300: the ID belongs to a stored TDentalPatient; saved as (\\d+)$"));
  const QStringList appointmentMoved = log.filter(movedAppointment);
  ASSERT_EQ(appointmentMoved.size(), 1) << log.join('\n').toStdString();
  const auto imported = load<TAppointment>(movedAppointment.match(appointmentMoved.front()).captured(1).toInt());
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->GetNotes(), "From the export");
  const auto kept = load<TAppointment>(20);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetNotes(), "Not a patient");
  const QRegularExpression line(QStringLiteral("^Patient 20: the ID belongs to a stored TAppointment; saved as (\\d+)$"));
  const QStringList moved = log.filter(line);
  ASSERT_EQ(moved.size(), 1) << log.join('\n').toStdString();
  const auto green = load<TDentalPatient>(line.match(moved.front()).captured(1).toInt());
  ASSERT_TRUE(green);
  EXPECT_EQ(green->GetSurname(), "Green");
}

// Brown (record 10) finds another class's object under its ID and is saved under
// another: its appointment and its courses name it by that ID, never the other object,
// after the first run and after a second one that finds it there again.
TEST_F(PASOImport2Test, ThePatientOfAMovedRecordIsTheOneItsAppointmentsAndCoursesName) {
  auto other = std::make_shared<TAppointment>();
  other->SetID(10);
  other->SetNotes(QStringLiteral("Not Brown"));
  other->SetPatientID(77);
  m_server->Save(other, false);
  const QRegularExpression moved(
      QStringLiteral("^Patient 10: the ID belongs to a stored TAppointment; saved as (\\d+)$"));
  int32_t brownID = 0;
  for (const char* round : {"first run", "second run"}) {
    SCOPED_TRACE(round);
    const QStringList log = run(QStringLiteral("practice"));
    const QStringList lines = log.filter(moved);
    ASSERT_EQ(lines.size(), 1) << log.join('\n').toStdString();
    const int32_t id = moved.match(lines.front()).captured(1).toInt();
    if (brownID == 0) brownID = id;
    EXPECT_EQ(id, brownID);
    const auto brown = load<TDentalPatient>(brownID);
    ASSERT_TRUE(brown);
    EXPECT_EQ(brown->GetSurname(), "Brown");
    const auto appointment = load<TAppointment>(300);
    ASSERT_TRUE(appointment);
    EXPECT_EQ(appointment->GetPatientID(), brownID);
    const auto courses = load<TCourses>(brown->GetCoursesID());
    ASSERT_TRUE(courses);
    EXPECT_EQ(courses->GetPatientID(), brownID);
    EXPECT_EQ(courses->CourseCount(), 2);
    const auto kept = load<TAppointment>(10);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetNotes(), "Not Brown");
    EXPECT_EQ(kept->GetPatientID(), 77);
    // Nothing else names Brown's record ID.
    m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto a = std::dynamic_pointer_cast<IAppointment>(object)) {
        EXPECT_NE(a->GetPatientID(), 10) << a->GetID();
      }
      if (const auto c = std::dynamic_pointer_cast<TCourses>(object)) {
        EXPECT_NE(c->GetPatientID(), 10) << c->GetID();
      }
    });
  }
}

TEST_F(PASOImport2Test, AnExportWithoutStaffKeepsThePracticesStaffList) {
  auto members = std::make_shared<TStaff>();
  members->NewDentist()->Name = QStringLiteral("Dr Keep");
  m_server->Save(members, false);
  const QStringList log = run(QStringLiteral("practice-without-staff"));
  EXPECT_TRUE(log.contains("No staff records: the practice's staff list is kept"));
  ASSERT_EQ(staff()->DentistCount(), 1);
  EXPECT_EQ(staff()->GetDentist(0)->Name, "Dr Keep");
}

TEST_F(PASOImport2Test, AStaffListWithMembersIsReplacedOnlyWhenTheUserSaysSo) {
  for (const MessageButton answer : {MessageButton::No, MessageButton::Yes}) {
    SCOPED_TRACE(int(answer));
    auto members = std::make_shared<TStaff>();
    members->NewDentist()->Name = QStringLiteral("Dr Keep");
    if (const auto stored = m_server->Load(TStaff::FixedID)) members->SetRevision(stored->GetRevision());
    m_server->Save(members, false);
    m_ui->messages.clear();
    m_ui->answers = {answer};
    const QStringList log = run(QStringLiteral("practice"));
    ASSERT_FALSE(m_ui->messages.empty());
    EXPECT_EQ(m_ui->messages.front().text,
              "The export holds 2 staff members. Replace the practice's 1 staff members with them?");
    EXPECT_EQ(m_ui->messages.front().kind, MessageKind::Confirmation);
    const bool kept = answer == MessageButton::No;
    EXPECT_EQ(log.contains("The practice's staff list is kept"), kept);
    ASSERT_EQ(staff()->DentistCount(), 1);
    EXPECT_EQ(staff()->GetDentist(0)->Name, kept ? "Dr Keep" : "Dr Adams");
    EXPECT_EQ(staff()->HygienistCount(), kept ? 0 : 1);
  }
}

TEST_F(PASOImport2Test, TheIDCounterIsNeverLowered) {
  m_server->SetHighestID(5000);
  run(QStringLiteral("practice"));
  EXPECT_GT(m_server->NewID(), 5000);
}

TEST_F(PASOImport2Test, ABadFileStoresNothingAndTheBracketIsClosedOnEveryWayOut) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"mapped-length-below-26", "The record at offset %1 gives the length 20, outside 26 to the 41 bytes left"},
      {"mapped-length-past-end", "The record at offset %1 gives the length 5000, outside 26 to the 41 bytes left"},
      {"mapped-bad-signature", "Data signature error at offset %1"},
      {"mapped-cut-header", "Stream read error: the record header at offset %1 is cut short"},
      {"mapped-kind-mismatch", "TDentalPatient.Surname (tkLString) is not of type tkInteger at offset %1"},
      {"mapped-staff-id-300", "Staff member Dr Big has the staff number 300, outside 1 to 255 at offset %1"},
      {"mapped-patient-id-0", "The record at offset %1 gives the object ID 0, outside 1 to 2130706431"},
      {"no-such-file", "Could not open file %file (2)"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name.toStdString());
    QString error;
    try {
      run(name);
    } catch (const Exception& e) {
      error = e.message();
    }
    EXPECT_EQ(error.toStdString(),
              QString(message)
                  .replace(QStringLiteral("%1"), m_offsets[name])
                  .replace(QStringLiteral("%file"), path(name + QStringLiteral(".exp")))
                  .toStdString());
    EXPECT_EQ(m_server->GetUpdateDepth(), 0);
    EXPECT_FALSE(m_server->Load(10));  // the good first record was not stored
    EXPECT_FALSE(staff());
    EXPECT_TRUE(m_ui->messages.empty());
  }
}

// An export changed in place while it is imported (a patient's surname, once the
// appointments are saved) fails the run, which stores nothing of it.
TEST_F(PASOImport2Test, AnExportThatChangesWhileItIsImportedStoresNothing) {
  const QString file = path(QStringLiteral("large.exp"));
  ASSERT_NO_FATAL_FAILURE(makeLargeExport(file));
  QFile source(file);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  source.close();
  // A surname's text ("Surname" and a number), not the property's name.
  const qsizetype surname = bytes.indexOf(QByteArrayLiteral("\x00\x00\x00Surname"), bytes.size() * 2 / 3) + 3;
  ASSERT_GT(surname, 3);

  auto importer = std::make_shared<TPASOImporter2>(file);
  importer->SetChooseLogFile([] { return QString(); });
  bool changed = false;
  importer->SetOnProgress([&](const QString&, int64_t, int64_t) {
    if (changed) return;
    changed = true;
    QFile target(file);
    ASSERT_TRUE(target.open(QIODevice::ReadWrite));
    target.seek(surname);
    target.write("Q");
  });
  expectTheRunFailsStoringNothing(importer);
  EXPECT_TRUE(changed);
}

// An export cut short while it is imported (once the first appointments are saved, to
// about a third of its size) fails the run with the changed-source message, and the run
// stores nothing of it: what the run reads is the export as it was when it began.
TEST_F(PASOImport2Test, AnExportCutShortWhileItIsImportedStoresNothing) {
  const QString file = path(QStringLiteral("large.exp"));
  ASSERT_NO_FATAL_FAILURE(makeLargeExport(file));
  const qint64 size = QFileInfo(file).size();

  auto importer = std::make_shared<TPASOImporter2>(file);
  importer->SetChooseLogFile([] { return QString(); });
  bool cut = false;
  importer->SetOnProgress([&](const QString&, int64_t, int64_t) {
    if (cut) return;
    cut = true;
    ASSERT_TRUE(QFile::resize(file, size / 3 / 4096 * 4096));  // on a page's edge: no page part read
  });
  expectTheRunFailsStoringNothing(importer);
  EXPECT_TRUE(cut);
}

// The client program's data server offers no data file.
class TProxyLike : public IDataServer {
public:
  int begun = 0, ended = 0, saved = 0;
  TObjectChangedEvent GetOnObjectChanged() const override { return {}; }
  void SetOnObjectChanged(TObjectChangedEvent) override {}
  int32_t NewID() override { return 0; }
  std::shared_ptr<IDataObject> Load(int32_t) override { return nullptr; }
  std::shared_ptr<IDataObject> Get(int32_t) override { return nullptr; }
  void Save(const std::shared_ptr<IDataObject>&, bool) override { ++saved; }
  void Delete(int32_t) override {}
  int AddObserver(const std::shared_ptr<IServerObserver>&) override { return 0; }
  void RemoveObserver(const std::shared_ptr<IServerObserver>&) override {}
  void ForEachObject(bool, const TForEachObjectCallback&) override {}
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString&, const TConstArray&, const TConstArray&, int32_t,
                                               int32_t) override {
    return nullptr;
  }
  void BeginUpdate() override { ++begun; }
  void EndUpdate() override { ++ended; }
};

TEST_F(PASOImport2Test, TheClientProgramFailsWithTheInterfaceCastErrorBeforeStoringAnything) {
  auto proxy = std::make_shared<TProxyLike>();
  SetDataServer(proxy);
  EXPECT_THROW(
      {
        try {
          run(QStringLiteral("practice"));
        } catch (const EInvalidCast& e) {
          EXPECT_EQ(e.message(), "Interface not supported");
          throw;
        }
      },
      EInvalidCast);
  EXPECT_EQ(proxy->saved, 0);
  EXPECT_EQ(proxy->begun, proxy->ended);
}

}  // namespace
