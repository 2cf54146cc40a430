// The line importers over a practice data server in the test's base folder, with lists
// written by tests/fixtures/make-lines.py: a table per layout read back after the store
// is reopened, the errors with their line, the mapping files over two runs, and the
// faults they must not have: a bad line leaving earlier lines stored, a staff ID cut
// to a byte.

#include "dataserver/TarvisServer.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/ClockworkImport.h"
#include "integrations/CordryImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/LintockImport.h"
#include "integrations/QuenbyImporter.h"
#include "integrations/TextLines.h"
#include "integrations/VarleyImport.h"
#include "integrations/WysdomImport.h"
#include "integrations/tests/ObjectFileReader.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// 19 June 2020.
constexpr double Today = 44001.0;

// Gives a test a data server of its own in a temporary base folder, filled with the generated
// lists. The helpers fall in two groups: those that write files and run an importer, and those
// that read back what the store holds. A test normally runs, calls reopen, and then reads.
class LineImportTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    // The classes are registered before the server is created, so that they are known by the time
    // it opens its data file. The base class has to run first because it makes the folder in which
    // everything below is placed.
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-lines.py")),
                  QStringLiteral("cases"), home()});
    // A fatal failure here keeps the test body from running, so a missing Python shows as a set-up
    // failure and not as a row of wrong patients. TearDown still runs after it.
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  }
  void TearDown() override {
    // The fixture's pointer and the global one are both let go before the base class removes the
    // folders, so that the server does not still hold its files there.
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // Closes the server and opens it again on the same data file, so the checks that follow read
  // what was really stored and not objects still in memory. Both references must go before the new
  // server is created, or two would have the file open at once. Patients fetched earlier belong to
  // the old server and show its state.
  void reopen() {
    m_server.reset();
    SetDataServer(nullptr);
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  }
  // The stored patients by ID.
  std::map<int32_t, std::shared_ptr<IDentalPatient>> patients() {
    std::map<int32_t, std::shared_ptr<IDentalPatient>> found;
    // The walk passes over objects of every kind, and the cast picks out the patients. The result
    // is a map of its own, so a caller may delete patients from the store while looping over it.
    m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) found[patient->GetID()] = patient;
    });
    return found;
  }
  // The stored patients, in no order to rely on.
  std::vector<std::shared_ptr<IDentalPatient>> patientList() {
    std::vector<std::shared_ptr<IDentalPatient>> list;
    for (const auto& [id, patient] : patients()) list.push_back(patient);
    return list;
  }
  // The stored patient of each surname asked, in that order (each line of a case file
  // has a surname of its own): the checks rest on what each line holds, not on the
  // order the patients were stored or numbered in. A surname that is not one stored
  // patient's fails the test and is left out.
  std::vector<std::shared_ptr<IDentalPatient>> patientsNamed(const QStringList& surnames) {
    const auto all = patients();
    std::vector<std::shared_ptr<IDentalPatient>> list;
    for (const QString& surname : surnames) {
      std::vector<std::shared_ptr<IDentalPatient>> found;
      for (const auto& [id, patient] : all)
        if (patient->GetSurname() == surname) found.push_back(patient);
      // An EXPECT is used because an ASSERT cannot leave a function that returns a value. The list
      // can thus come back shorter than the surnames asked, which is why callers assert its size
      // before they index it.
      EXPECT_EQ(found.size(), 1u) << surname.toStdString();
      if (found.size() == 1) list.push_back(found[0]);
    }
    return list;
  }
  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    // A failed ASSERT leaves this helper but not the test that called it. Opening for writing
    // alone empties the file first, so earlier contents do not remain behind shorter ones.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray readFile(const QString& name) {
    QFile file(path(name));
    // A file that cannot be opened gives empty bytes, the same as an empty file. A test that must
    // tell the two apart has to check for the file itself.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Runs the importer; answers the message of the error that ended it (empty when none).
  QString run(TImporter& importer) {
    try {
      importer.Execute();
    } catch (const Exception& error) {
      // Errors of the program's own Exception family become text that a test can compare. Anything
      // else passes through and fails the test as an unexpected exception.
      return error.message();
    }
    return QString();
  }

  // Noon on the fixed day. The half day shows whether an importer drops the time where it stores
  // today's date: the acceptance date is expected as the whole number 44001. Being a member, the
  // clock is set before SetUp creates the server.
  testsupport::FixedClock m_clock{Today + 0.5};
  // Takes the place of the message boxes and progress windows: it records the texts shown and
  // gives the answers queued for it.
  testsupport::ScopedUserInteraction m_ui;
  std::shared_ptr<TTarvisLocalServer> m_server;
};

TDateTime date(int year, int month, int day) { return EncodeDate(year, month, day); }

TEST_F(LineImportTest, FixedColumnLinesUpdateOrMakePatients) {
  // Patient 1002 is there already, with a dentist and an opening balance.
  auto existing = std::make_shared<TDentalPatient>();
  existing->SetID(m_server->NewID());
  existing->SetCode(1002);
  existing->SetDentist(3);
  existing->SetOpeningBalance(5);
  existing->SetSurname(QStringLiteral("Old"));
  m_server->Save(existing, false);
  // The ID is kept because the object in memory is not what the importer changes in the store.
  // After the reopen the updated patient is looked up by this ID, which also proves that the line
  // did not make a second patient 1002.
  const int32_t existingID = existing->GetID();

  TLintockImporter importer(path(QStringLiteral("lintock.txt")));
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Data read into " + TImporter::ObjectFilePath()}));
  EXPECT_EQ(importer.ObjectCounter(), 4);  // the line whose third character is "1" is not counted
  reopen();
  const auto all = patients();
  // Four counted lines give four patients: the one already there, updated, and three new ones.
  ASSERT_EQ(all.size(), 4u);
  const auto updated = all.at(existingID);
  const auto made = patientsNamed({"Smith", "Green", "Short"});
  ASSERT_EQ(made.size(), 3u);
  const auto& smith = made[0];
  const auto& green = made[1];
  const auto& shortLine = made[2];

  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // The recall column is month and year, so 0699 becomes 1 June 1999, while month 13 or a month of
  // one digit and a blank gives no date instead of an error. For patient 1002 the opening column
  // is empty, so the balance of 5 set above stays and is copied to the outstanding balance.
  const Case cases[] = {
      {"title CW", smith->GetTitle(), "Mrs"},
      {"forename one column, CW", smith->GetForename(), "A"},
      {"surname CW", smith->GetSurname(), "Smith"},
      {"the line's number is not written to a new patient", smith->GetCode() != 1001, true},
      {"recall 0699 is 1 June 1999", smith->GetRecallDate(), date(1999, 6, 1)},
      {"last visit", smith->GetLastVisit(), date(1998, 3, 12)},
      {"opening balance", smith->GetOpeningBalance(), 12.5},
      {"outstanding := opening", smith->GetOutstandingBalance(), 12.5},
      {"F is female", int(smith->GetSex()), int(TSex::sexFemale)},
      {"date of birth", smith->GetDOB(), date(1960, 2, 1)},
      {"address lines CW, empty ones left out", smith->GetAddress(), "1 High Street\r\nTownville"},
      {"home phone trimmed", smith->GetHomePhone(), "0131 555 0101"},
      {"unmapped initials give no dentist", int(smith->GetDentist()), 0},
      {"fee type 1", smith->GetFeeType(), 1},
      {"new patient's dentist recall", smith->GetDentistRecall(), 6},
      {"new patient's acceptance date", smith->GetAcceptanceDate(), std::floor(Today)},
      {"found patient updated", updated->GetSurname(), "Jones"},
      {"found patient keeps its number", updated->GetCode(), 1002},
      {"month 13 gives no recall date", updated->GetRecallDate(), 0.0},
      {"empty opening column: outstanding := current opening", updated->GetOutstandingBalance(), 5.0},
      {"a patient with a dentist keeps it", int(updated->GetDentist()), 3},
      {"M is male", int(updated->GetSex()), int(TSex::sexMale)},
      {"a month column '1 ' is not a month", green->GetRecallDate(), 0.0},
      {"blank sex is male", int(green->GetSex()), int(TSex::sexMale)},
      {"short line: surname", shortLine->GetSurname(), "Short"},
      {"short line: missing columns blank", shortLine->GetAddress(), ""},
      {"short line: no date of birth", shortLine->GetDOB(), 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;

  // Only the initials of patients without a dentist were collected.
  EXPECT_EQ(readFile(QStringLiteral("Initials.txt")), QByteArray("AB=0\r\n"));
}

TEST_F(LineImportTest, FixedColumnInitialsOverTwoRuns) {
  struct Case {
    const char* name;
    QByteArray initials;  // the file as the practice edited it
    int dentist;          // of the first line's new patient
    QByteArray written;   // the file after the second run
  };
  // Existing entries are kept as the practice wrote them, even unusable ones, and initials met
  // without an entry are added with 0. CD appears because patient 1002 is new here and has no
  // dentist yet. The value 300 must give no dentist; cut to a byte it would have become 44. The
  // last row shows that the file is written back sorted and with CRLF line ends.
  const Case cases[] = {
      {"a staff ID", "AB=7\r\n", 7, "AB=7\r\nCD=0\r\n"},
      {"any case", "ab=7\r\n", 7, "ab=7\r\nCD=0\r\n"},
      {"not a number", "AB=x\r\n", 0, "AB=x\r\nCD=0\r\n"},
      {"beyond a byte is no staff ID, never cut", "AB=300\r\n", 0, "AB=300\r\nCD=0\r\n"},
      {"negative", "AB=-1\r\n", 0, "AB=-1\r\nCD=0\r\n"},
      {"a repeated key keeps its first value", "AB=7\r\nAB=9\r\n", 7, "AB=7\r\nAB=9\r\nCD=0\r\n"},
      {"a line without '=' names nothing", "AB\nZZ=1\n", 0, "AB\r\nAB=0\r\nCD=0\r\nZZ=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is carried over from one case to the next. Without this the second case would find
    // the patients of the first, with dentists already set, and the initials would not be read for
    // them.
    for (const auto& [id, patient] : patients()) m_server->Delete(id);
    writeFile(QStringLiteral("Initials.txt"), c.initials);
    TLintockImporter importer(path(QStringLiteral("lintock.txt")));
    ASSERT_EQ(run(importer), QString());
    reopen();
    ASSERT_EQ(patients().size(), 4u);  // patient 1002 is new here
    const auto list = patientsNamed({"Smith"});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(int(list[0]->GetDentist()), c.dentist);
    EXPECT_EQ(readFile(QStringLiteral("Initials.txt")), c.written);
  }
}

// The list run twice over a patient whose courses leave money owing: the patient's
// indexes hold what the stored patient gives, so the second run's save finds its own
// entries (an entry made from another outstanding balance would be left behind and
// found as a duplicate).
TEST_F(LineImportTest, FixedColumnListRunTwiceOverAPatientWithCourses) {
  auto existing = std::make_shared<TDentalPatient>();
  existing->SetCode(1001);
  existing->SetDentist(2);
  // The courses contribute -20. After the import the opening balance is 12.5, so the outstanding
  // balance must come to 12.5 - 20 = -7.5 and not simply repeat the opening balance, as it does
  // for a patient without courses.
  existing->SetTotals({0, 0, 0, -20}, 0);
  m_server->Save(existing, false);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    TLintockImporter importer(path(QStringLiteral("lintock.txt")));
    ASSERT_EQ(run(importer), QString());
    reopen();
    // Fetched by ID from the reopened server, so the balances checked are the stored ones. The
    // second round meets the index entries that the first one wrote.
    const auto stored = std::dynamic_pointer_cast<IDentalPatient>(m_server->Get(existing->GetID()));
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->GetOpeningBalance(), 12.5);
    EXPECT_DOUBLE_EQ(stored->GetOutstandingBalance(), 12.5 - 20);
    EXPECT_TRUE(m_server->ListMoneyDuePatients(2, true).empty()) << "owes nothing on open courses";
  }
}

TEST_F(LineImportTest, FixedColumnBadNumberStoresNothing) {
  QByteArray text = readFile(QStringLiteral("lintock.txt"));
  // The third character is "0", so the line is not one of those passed over, and the eight
  // characters from there are read as the number. It comes after lines that import well, so an
  // importer that stored as it read would leave patients behind.
  text += "AA0x001001    MR\r\n";
  writeFile(QStringLiteral("bad.txt"), text);
  TLintockImporter importer(path(QStringLiteral("bad.txt")));
  // The conversion error as it is, without the line.
  EXPECT_EQ(run(importer), QStringLiteral("'0x001001' is not a valid integer value"));
  reopen();
  EXPECT_TRUE(patients().empty());
  // The initials met before the bad line are still written.
  EXPECT_EQ(readFile(QStringLiteral("Initials.txt")), QByteArray("AB=0\r\nCD=0\r\n"));
}

TEST_F(LineImportTest, BoardListLines) {
  // The second argument is the staff ID given to the imported patients; the file itself names no
  // dentist that is used.
  TBoardImporter importer(path(QStringLiteral("board.txt")), 4);
  ASSERT_EQ(run(importer), QString());
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "MacDonald", "Brown"});
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // The capital rule is more than a first letter: a surname beginning with Mac gets a second
  // capital. Fields are split at blanks, so a forename of two words needs its quotes to stay one
  // field.
  const Case cases[] = {
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"F is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"acceptance date", list[0]->GetAcceptanceDate(), date(2000, 1, 1)},
      {"initial acceptance date", list[0]->GetInitialAcceptanceDate(), date(1999, 1, 1)},
      {"the chosen dentist", int(list[0]->GetDentist()), 4},
      {"fee type 1", list[0]->GetFeeType(), 1},
      {"Mac rule", list[1]->GetSurname(), "MacDonald"},
      {"M is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"a quoted field keeps its blank", list[2]->GetForename(), "Mary Jane"},
      {"two-digit year", list[2]->GetDOB(), date(1999, 1, 1)},
      {"lower-case f is female", int(list[2]->GetSex()), int(TSex::sexFemale)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

// The closing message comes once the run's saves are durable, and may stay on the
// screen a long time: a stop then (a kill, a power cut) must not leave the note of a
// whole run, or the next start's own saves of those patients (a new revision) would
// keep them from being replaced, and the run again would store every patient twice.
TEST_F(LineImportTest, TheNoteIsGoneWhenTheClosingMessageShows) {
  // Looks for the note at the moment a message box is shown, which a check after the run could not
  // tell from a note removed later. The call is then passed on, so the message is still recorded
  // and answered as usual.
  struct Watching : testsupport::FakeUserInteraction {
    QString note;
    std::vector<bool> noteThere;
    MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                                 MessageButtons buttons) override {
      noteThere.push_back(QFile::exists(note));
      return FakeUserInteraction::ShowMessageBox(text, caption, kind, buttons);
    }
  };
  auto watching = std::make_shared<Watching>();
  watching->note = path(QStringLiteral("BoardImport.pending"));
  const auto previous = UserInteraction::set(watching);
  TBoardImporter importer(path(QStringLiteral("board.txt")), 4);
  bool noted = false;
  // The flag stays set once the note has been seen during a progress call. It guards the main
  // check: without it the test would also pass if the importer wrote no note at all, or wrote it
  // under another name.
  importer.SetOnProgress([&](const QString&, int64_t, int64_t) { noted = noted || QFile::exists(watching->note); });
  const QString error = run(importer);
  // The previous interaction is put back before the first ASSERT, since a failed ASSERT would
  // leave the test at once and the watching object would stay in place for the tests that follow.
  UserInteraction::set(previous);
  ASSERT_EQ(error, QString());
  EXPECT_TRUE(noted) << "the run notes what it stores";
  ASSERT_EQ(watching->messages.size(), 1u);
  EXPECT_TRUE(watching->messages[0].text.startsWith(QStringLiteral("Data read into")));
  // One entry, false: a single message was shown, and the note was gone by then.
  EXPECT_EQ(watching->noteThere, std::vector<bool>{false});
}

// A store pass that fails part way stores nothing of its own once its bracket has
// ended: the new patients it saved are gone and the patients it updated are as they
// were, after a restart too (the start's checks would number unnumbered patients); the
// run again then stores each line once.
TEST_F(LineImportTest, AStoreThatFailsPartWayLeavesNothingOfItsOwn) {
  // Patient 1002 is there already: the fixed-column list updates it.
  auto existing = std::make_shared<TDentalPatient>();
  existing->SetCode(1002);
  existing->SetDentist(3);
  existing->SetSurname(QStringLiteral("Old"));
  existing->SetHomePhone(QStringLiteral("0131 000 0000"));
  m_server->Save(existing, false);
  struct Case {
    const char* layout;
    std::function<std::unique_ptr<TLineImporter>()> make;
    int failAt;       // the progress call (one after each line stored) that fails
    int newPatients;  // the lines of a whole run that make new patients
  };
  const auto board = [&] { return std::make_unique<TBoardImporter>(path(QStringLiteral("board.txt")), 4); };
  const auto lintock = [&] { return std::make_unique<TLintockImporter>(path(QStringLiteral("lintock.txt"))); };
  // The fixed-column list has four counted lines, the second of which updates patient 1002.
  // Failing at call 2 therefore has both a new patient and an update to undo. Failing at call 4
  // comes after the last line is stored but before the run has ended, where work that looks
  // complete must still be undone.
  const Case cases[] = {
      {"board, after its second line", board, 2, 3},
      {"fixed columns, after a new patient and the update of patient 1002", lintock, 2, 3},
      {"fixed columns, after its last line", lintock, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    for (const auto& [id, patient] : patients())
      if (id != existing->GetID()) m_server->Delete(id);
    // The successful run at the end of the previous round has changed patient 1002. Saving the
    // test's own object again gives the next round the old surname and phone to compare with.
    m_server->Save(existing, false);
    reopen();  // the start's checks have run over the practice as it is
    const auto before = patients();
    // Read after the reopen, because opening the store may itself number patients and so move the
    // counter.
    const int32_t counter = m_server->GetCounterValue(ctPatient);
    {
      // The importer lives in this inner block, so it is destroyed before the store is reopened
      // and its clean-up counts as part of the failed run.
      const auto importer = c.make();
      int calls = 0;
      importer->SetOnProgress([&](const QString&, int64_t, int64_t) {
        // The exception leaves through the importer's own progress call, which is the way to stop
        // it between two stored lines. The count is compared for equality, so the error is raised
        // once.
        if (++calls == c.failAt) throw EArvaleError(QStringLiteral("stopped"));
      });
      ASSERT_EQ(run(*importer), QStringLiteral("stopped"));
      // Proves that the failure came from the intended place. An error before the first line was
      // stored would pass the checks below without testing them.
      ASSERT_GE(calls, c.failAt) << "the store had begun";
    }
    reopen();
    const auto after = patients();
    ASSERT_EQ(after.size(), before.size()) << "nothing of the failed run is left";
    for (const auto& [id, patient] : before) {
      ASSERT_TRUE(after.count(id));
      EXPECT_EQ(after.at(id)->GetSurname(), patient->GetSurname());
      EXPECT_EQ(after.at(id)->GetHomePhone(), patient->GetHomePhone());
      EXPECT_EQ(int(after.at(id)->GetDentist()), int(patient->GetDentist()));
    }
    // Neither its note nor the numbers it drew outlive it.
    EXPECT_EQ(QDir(home()).entryList({QStringLiteral("*.pending*")}, QDir::Files), QStringList());
    EXPECT_EQ(m_server->GetCounterValue(ctPatient), counter);
    // A new importer over the same list must succeed after the failure. For the fixed columns that
    // makes the existing patient plus three new ones, four in all, as the line for 1002 adds none.
    const auto again = c.make();
    ASSERT_EQ(run(*again), QString());
    reopen();
    const auto list = patients();
    // Each line once: the list's new patients beside the practice's own (the
    // fixed-column list updates patient 1002, its own number).
    EXPECT_EQ(list.size(), before.size() + size_t(c.newPatients));
    // A set drops repeated numbers, so its size equals the number of patients only if no two share
    // one. That zero is not among them shows that no patient was left without a number.
    std::set<int32_t> codes;
    for (const auto& [id, patient] : list) codes.insert(patient->GetCode());
    EXPECT_EQ(codes.size(), list.size()) << "each patient has a number of its own";
    EXPECT_EQ(codes.count(0), 0u);
  }
}

// A list that changes in any way while it is imported (cut short, a line changed in
// place, a line added) fails the run, which stores nothing: its passes read the whole
// file each and must have read the same bytes. The change comes once the store pass
// has begun, the list being larger than the piece a pass reads at once.
TEST_F(LineImportTest, AListThatChangesWhileItIsImportedStoresNothing) {
  const QString list = path(QStringLiteral("long.txt"));
  {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-lines.py")),
                  QStringLiteral("lintock"), list, QStringLiteral("--count"), QStringLiteral("9000")});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  }
  const QByteArray bytes = readFile(QStringLiteral("long.txt"));
  // With the list longer than two pieces, the half and two-thirds marks lie beyond the first
  // piece. A change made there is thus still ahead of a pass that has read one piece, and is not
  // hidden in its buffer.
  ASSERT_GT(bytes.size(), 2 * TTextLineReader::PieceSize);
  struct Case {
    const char* what;
    std::function<void(QFile&)> change;
  };
  // The three changes leave well-formed lines, so no line fails to parse and the difference has to
  // be noticed as such. The cut is made just after a line end, the edit replaces one letter and
  // keeps the file's length, and the added line is a copy of the first one.
  const Case cases[] = {
      {"cut to half its lines", [&](QFile& file) { file.resize(bytes.lastIndexOf('\n', bytes.size() / 2) + 1); }},
      {"a surname changed in place", [&](QFile& file) {
         const qsizetype line = bytes.lastIndexOf('\n', bytes.size() * 2 / 3) + 1;
         file.seek(line + 40);  // column 41, the surname's first letter
         file.write("Q");
       }},
      {"a line added", [&](QFile& file) {
         file.seek(file.size());
         file.write(bytes.left(bytes.indexOf('\n') + 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(QStringLiteral("long.txt"), bytes);
    const auto before = patients();
    const int32_t counter = m_server->GetCounterValue(ctPatient);
    TLintockImporter importer(list);
    bool changed = false;
    importer.SetOnProgress([&](const QString&, int64_t, int64_t) {
      // Progress is reported many times, but the file is changed at the first call alone. A second
      // change could put bytes back or cut the file again and blur what is tested.
      if (changed) return;
      changed = true;
      // Opened for reading and writing, which leaves the contents in place where opening for
      // writing alone would empty the file. The object closes at the end of the callback, so the
      // change is on disk before the importer goes on.
      QFile file(list);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      c.change(file);
    });
    EXPECT_EQ(run(importer), QStringLiteral("The source changed while it was imported"));
    // Without this a run that failed before it reported progress, for some other reason, could
    // pass for a detected change.
    EXPECT_TRUE(changed);
    reopen();
    EXPECT_EQ(patients().size(), before.size());
    // The numbers drawn in the store pass are given back with the patients, so a failed import
    // leaves no gap in the numbering.
    EXPECT_EQ(m_server->GetCounterValue(ctPatient), counter);
  }
  // Left as it is, it imports whole.
  writeFile(QStringLiteral("long.txt"), bytes);
  // The same list without a change goes through, which shows that the error came from the changes
  // and not from the list or its length.
  TLintockImporter importer(list);
  EXPECT_EQ(run(importer), QString());
  EXPECT_EQ(patients().size(), 9000u);
}

// A kill while a note is written leaves its temporary beside it: the importer's next
// run removes it (that of a process still running stays).
TEST_F(LineImportTest, ANoteWriteCutShortLeavesNoTemporaryForGood) {
  QProcess ended;
  ended.start(QStringLiteral("true"));
  ASSERT_TRUE(ended.waitForStarted());
  // Taken while the process has not been waited for, since QProcess forgets the ID once the
  // process has ended. Waiting for the end then makes it the ID of a process that no longer runs.
  const qint64 endedID = ended.processId();
  ASSERT_TRUE(ended.waitForFinished(60000));
  const QString stale = QStringLiteral("BoardImport.pending.tmp-%1-1").arg(endedID);
  // The test's own process stands for another importer still at work: it surely runs, so a
  // temporary with its ID must be left alone.
  const QString live = QStringLiteral("BoardImport.pending.tmp-%1-1").arg(QCoreApplication::applicationPid());
  writeFile(stale, "half a note");
  writeFile(live, "being written");
  TBoardImporter importer(path(QStringLiteral("board.txt")), 4);
  ASSERT_EQ(run(importer), QString());
  EXPECT_FALSE(QFile::exists(path(stale)));
  EXPECT_TRUE(QFile::exists(path(live)));
}

TEST_F(LineImportTest, BoardListErrorsNameTheLineAndStoreNothing) {
  const QByteArray good = "1 SMITH ANNE 01/02/1960 F X 01/01/2000 01/01/1999";
  const QByteArray seven = "2 SMITH ANNE 01/02/1960 F X 01/01/2000";
  struct Case {
    const char* name;
    QByteArray text;
    QString message;
  };
  const Case cases[] = {
      {"seven fields first", seven + "\r\n" + good + "\r\n",
       "Line has less than 8 fields\rLine 1: " + QString::fromLatin1(seven)},
      {"after good lines, LF", good + "\n" + good + "\n" + seven + "\n",
       "Line has less than 8 fields\rLine 3: " + QString::fromLatin1(seven)},
      {"empty lines are not counted, CR", good + "\r\r" + good + "\r" + seven,
       "Line has less than 8 fields\rLine 3: " + QString::fromLatin1(seven)},
      {"a bad date", good + "\r\n" + "3 A B 31/02/1960 F X 01/01/2000 01/01/1999\r\n",
       "\"31/02/1960\" is not a valid date format\rLine 2: 3 A B 31/02/1960 F X 01/01/2000 01/01/1999"},
      {"a staff ID beyond a byte", good + "\r\n", "'300' is not a valid staff ID\rLine 1: " + QString::fromLatin1(good)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(QStringLiteral("bad.txt"), c.text);
    // One case tests the chosen dentist and not the text. It is recognised by its message and gets
    // 300, which does not fit the byte of a staff ID; the other cases use 4.
    TBoardImporter importer(path(QStringLiteral("bad.txt")), c.message.startsWith(u"'300'") ? 300 : 4);
    EXPECT_EQ(run(importer), c.message);
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

TEST_F(LineImportTest, BoardListLineEndsAndEmptyLines) {
  const QByteArray good = "1 SMITH ANNE 01/02/1960 F X 01/01/2000 01/01/1999";
  const QByteArray endings[] = {"\r\n", "\n", "\r"};
  // The store is not cleared between the rounds, so the three line ends add up to 2 + 2 + 2 = 6
  // patients. It also shows that the same line read again makes a new patient and does not update
  // one.
  int expected = 0;
  for (const QByteArray& end : endings) {
    // Two equal lines, with an empty line after each. A reader that took CRLF for two line ends,
    // or an empty line for a record, would give an error or a wrong count.
    writeFile(QStringLiteral("list.txt"), good + end + end + good + end + end);
    TBoardImporter importer(path(QStringLiteral("list.txt")), 4);
    ASSERT_EQ(run(importer), QString());
    expected += 2;
  }
  reopen();
  EXPECT_EQ(int(patients().size()), expected);
}

TEST_F(LineImportTest, HeaderSkippingCommaLines) {
  // The file has no patient numbers, so they come from the practice's counter: from 100 the three
  // lines get 101, 102 and 103.
  m_server->SetCounterValue(ctPatient, 100);
  TAshlowImporter importer(path(QStringLiteral("ashlow.csv")), 2);
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Data read into Arvale database"}));
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "MacDonald", "O\"Neil, Jr"});
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // Lines may stop after the third field, and what is missing is then left blank and is not an
  // error. In the quoted surname the comma does not split the field, and the doubled quote stands
  // for a single one.
  const Case cases[] = {
      {"number from the counter", list[0]->GetCode(), 101},
      {"numbers in line order", list[2]->GetCode(), 103},
      {"title unchanged", list[0]->GetTitle(), "Mrs"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"f is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"address lines trimmed, empty ones left out", list[0]->GetAddress(), "1 High Street\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"fee type 1", list[0]->GetFeeType(), 1},
      {"three fields: title", list[1]->GetTitle(), "Mr"},
      {"three fields: Mac rule", list[1]->GetSurname(), "MacDonald"},
      {"three fields: no date of birth", list[1]->GetDOB(), 0.0},
      {"three fields: no address", list[1]->GetAddress(), ""},
      {"a quoted comma and a doubled quote", list[2]->GetSurname(), "O\"Neil, Jr"},
      {"two-digit year", list[2]->GetDOB(), date(1999, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  // The check pass drew no number.
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 103);
}

TEST_F(LineImportTest, HeaderSkippingErrorStoresNothingAndDrawsNoNumber) {
  writeFile(QStringLiteral("bad.csv"), "header\r\nMr,Anne,Smith,F,01/02/1960\r\nMr,Bob,Smith,M,1960-02-01\r\n");
  m_server->SetCounterValue(ctPatient, 100);
  TAshlowImporter importer(path(QStringLiteral("bad.csv")), 2);
  EXPECT_EQ(run(importer),
            QStringLiteral("\"1960-02-01\" is not a valid date format\rLine 2: Mr,Bob,Smith,M,1960-02-01"));
  reopen();
  EXPECT_TRUE(patients().empty());
  // The first line was good and would have taken number 101. The counter still stands at 100,
  // since the lines are checked before numbers are drawn.
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 100);
}

TEST_F(LineImportTest, LineParserLines) {
  TVarleyImporter importer(path(QStringLiteral("varley.csv")));
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(importer.ObjectCounter(), 3);  // the skipped line counts too
  reopen();
  ASSERT_EQ(patients().size(), 2u);
  const auto list = patientsNamed({"Robertson", "Brown"});
  ASSERT_EQ(list.size(), 2u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // The patient number is the line's place in the list. The skipped second line takes up its place
  // too, so the two patients stored have the numbers 1 and 3. An empty dentist field falls back to
  // 5, while an empty fee type leaves the new patient's value alone.
  const Case cases[] = {
      {"status 'a' is read; number = line counter", list[0]->GetCode(), 1},
      {"number of the third line", list[1]->GetCode(), 3},
      {"empty dentist field gives 5", int(list[0]->GetDentist()), 5},
      {"dentist field", int(list[1]->GetDentist()), 3},
      {"fee type", list[0]->GetFeeType(), 4},
      {"empty fee type keeps the new patient's", list[1]->GetFeeType(), 0},
      {"title CW", list[0]->GetTitle(), "Mr"},
      {"surname CW", list[0]->GetSurname(), "Robertson"},
      {"initials J. R. as forename", list[0]->GetForename(), "J.R"},
      {"forename CW", list[1]->GetForename(), "Anne"},
      {"m is not F", int(list[0]->GetSex()), int(TSex::sexMale)},
      {"F is female", int(list[1]->GetSex()), int(TSex::sexFemale)},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"address CW", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"dentist recall", list[0]->GetDentistRecall(), 9},
      {"last visit", list[0]->GetLastVisit(), date(2019, 3, 1)},
      {"recall date", list[0]->GetRecallDate(), date(2020, 9, 1)},
      {"y is full denture", list[0]->GetFullDenture(), true},
      {"N is not", list[1]->GetFullDenture(), false},
      {"opening balance", list[0]->GetOpeningBalance(), 12.5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, LineParserErrors) {
  // Thirty times "x," and a last "x" make 31 fields, one short of the 32 needed.
  const QByteArray fields31 = QByteArray("x,").repeated(30) + "x";
  struct Case {
    const char* name;
    QByteArray text;
    QString message;
  };
  // In the second case the blanks split as well as the commas, so sixteen times "a b," gives 32
  // fields and the line passes the length check. It then fails on the text "a" where a number is
  // needed. Were blanks not separators, the length error would come instead. In the first case the
  // leading empty line is not counted.
  const Case cases[] = {
      {"31 fields", "\r\n" + fields31 + "\r\n",
       "Line has less than 32 fields\rLine 1: " + QString::fromLatin1(fields31)},
      {"blanks split fields", QByteArray("a b,").repeated(16) + "\n",
       "'a' is not a valid integer value\rLine 1: " + QString::fromLatin1(QByteArray("a b,").repeated(16))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(QStringLiteral("bad.csv"), c.text);
    TVarleyImporter importer(path(QStringLiteral("bad.csv")));
    EXPECT_EQ(run(importer), c.message);
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

TEST_F(LineImportTest, BrannockLines) {
  TBrannockImporter importer(path(QStringLiteral("brannock.csv")));
  ASSERT_EQ(run(importer), QString());
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "Brown", "Grant"});
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // Flags are read in several spellings: "Yes", "1" and "t" set one, "N" and "0" do not. Recall
  // months that are empty or negative fall back to 6, while a usable value such as 9 is kept.
  const Case cases[] = {
      {"number", list[0]->GetCode(), 501},
      {"title CW", list[0]->GetTitle(), "Mrs"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"address CW", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"'female' is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"'m' is male", int(list[2]->GetSex()), int(TSex::sexMale)},
      // A after B is stored as initial acceptance A and acceptance B; a patient loaded
      // with its acceptance before its initial acceptance has the two exchanged.
      {"A after B: the earlier as initial acceptance", list[0]->GetInitialAcceptanceDate(), date(2005, 1, 1)},
      {"A after B: the later as acceptance", list[0]->GetAcceptanceDate(), date(2010, 6, 1)},
      {"A before B: initial acceptance B", list[1]->GetInitialAcceptanceDate(), date(2010, 6, 1)},
      {"A before B: acceptance B", list[1]->GetAcceptanceDate(), date(2010, 6, 1)},
      {"dentist", int(list[0]->GetDentist()), 2},
      {"'Yes' sets the recall flag", list[0]->GetDentalStatus().Contains(TDentalState::dsRecall), true},
      {"'N' clears it", list[1]->GetDentalStatus().Contains(TDentalState::dsRecall), false},
      {"'1' sets it", list[2]->GetDentalStatus().Contains(TDentalState::dsRecall), true},
      {"notes", list[0]->GetNotes(), "Nervous patient"},
      {"'0' is no full denture", list[0]->GetFullDenture(), false},
      {"'t' is full denture", list[1]->GetFullDenture(), true},
      {"empty recall months give 6", list[0]->GetDentistRecall(), 6},
      {"negative recall months give 6", list[1]->GetDentistRecall(), 6},
      {"recall months", list[2]->GetDentistRecall(), 9},
      {"fee type left at the new patient's", list[0]->GetFeeType(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, HeaderSkippingNamedColumnLines) {
  // The counter starts at 10 so that the numbers expected below, 11 to 13, can only come from it
  // and not from a line's place in the file.
  m_server->SetCounterValue(ctPatient, 10);
  THollinsImporter importer(path(QStringLiteral("hollins.csv")), 2);
  ASSERT_EQ(run(importer), QString());
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "Brown", "Grant"});
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // The sex is worked out from the title: "MR" in capitals gives male, and "Mrs" as well as an
  // empty title give female. The source's own ID is not used as the number but kept in the notes,
  // so a patient can still be traced back.
  const Case cases[] = {
      {"number from the counter", list[0]->GetCode(), 11},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"fee type 3", list[0]->GetFeeType(), 3},
      {"title", list[0]->GetTitle(), "Mr"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "John"},
      {"the source's ID in the notes", list[0]->GetNotes(), "Pat ID=A123"},
      {"address trimmed, empty lines left out", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"initial acceptance date", list[0]->GetInitialAcceptanceDate(), date(2005, 4, 3)},
      {"MR is male", int(list[0]->GetSex()), int(TSex::sexMale)},
      {"Mrs is female", int(list[1]->GetSex()), int(TSex::sexFemale)},
      {"an empty title is female", int(list[2]->GetSex()), int(TSex::sexFemale)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 13);
}

TEST_F(LineImportTest, FixedHeaderNamedColumnLines) {
  TFerrandImporter importer(path(QStringLiteral("ferrand.csv")), 2);
  ASSERT_EQ(run(importer), QString());
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "Brown", "Grant"});
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // A child, marked by Adult being false, gets fee type 1; of the others Moray gives 3 and the
  // rest 4. The mobile number has no field of its own in this import: it is added to the notes
  // after a line break, also when the notes are otherwise empty, and gains its leading 0 where
  // that was lost.
  const Case cases[] = {
      {"number", list[0]->GetCode(), 701},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"Adult false: fee type 1", list[0]->GetFeeType(), 1},
      {"Moray: fee type 3", list[1]->GetFeeType(), 3},
      {"else fee type 4", list[2]->GetFeeType(), 4},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"title", list[0]->GetTitle(), "Mrs"},
      {"address", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"Sex false is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"Sex TRUE is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"mobile gains its 0, into the notes", list[0]->GetNotes(), "\r\nMobile: 07700 900123"},
      {"mobile with its 0", list[1]->GetNotes(), "\r\nMobile: 07700 900124"},
      {"no mobile, no notes", list[2]->GetNotes(), ""},
      {"recall interval", list[0]->GetDentistRecall(), 9},
      {"an interval that is no number gives 6", list[1]->GetDentistRecall(), 6},
      {"recall date", list[0]->GetRecallDate(), date(2020, 9, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, FixedHeaderComparedWhole) {
  QByteArray text = readFile(QStringLiteral("ferrand.csv"));
  // Each header differs from the right one in a single respect: capitals, one column's name, or
  // one empty column at the end. The comparison is exact, since the fields are found by the
  // columns this header promises.
  const QByteArray headers[] = {
      text.left(text.indexOf("\r\n")).toLower(),                        // case differs
      text.left(text.indexOf("\r\n")).replace("Recall Interval", "Recall"),  // a name differs
      text.left(text.indexOf("\r\n")) + ",",                            // one more column
  };
  for (const QByteArray& header : headers) {
    SCOPED_TRACE(header.toStdString());
    // The good data lines are kept from the first line end on, so the refusal can only come from
    // the header.
    writeFile(QStringLiteral("bad.csv"), header + text.mid(text.indexOf("\r\n")));
    TFerrandImporter importer(path(QStringLiteral("bad.csv")), 2);
    EXPECT_EQ(run(importer), QStringLiteral("File is not in the correct format"));
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

TEST_F(LineImportTest, NamedColumnLines) {
  m_server->SetCounterValue(ctPatient, 40);
  // Capturing starts before the run, as the lines checked further down are logged while the
  // importer works.
  testsupport::DebugLogCapture log;
  TQuenbyImporter importer(path(QStringLiteral("quenby.csv")), 2, 7);
  ASSERT_EQ(run(importer), QString());
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "Brown", "Grant"});
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // A phone beginning with the country code 44 gets a 0 in its place, so 441315550101 would become
  // 01315550101; one of two characters is dropped. The medical flags follow the notes after ". ",
  // but a note that already ends in a full stop gets them joined straight on.
  const Case cases[] = {
      {"number from the counter", list[0]->GetCode(), 41},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"the chosen hygienist", int(list[0]->GetHygienist()), 7},
      {"fee type 1", list[0]->GetFeeType(), 1},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"title 1397", list[0]->GetTitle(), "Mrs"},
      {"title null", list[1]->GetTitle(), ""},
      {"title not a number", list[2]->GetTitle(), ""},
      {"address trimmed, empty and NULL lines left out", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode from code", list[0]->GetPostcode(), "TV1 2AB"},
      {"gender 2 is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"gender 1 is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"44... phone gains its 0", list[0]->GetHomePhone(), "01315550101"},
      {"a phone of 2 characters is none", list[0]->GetWorkPhone(), ""},
      {"a national phone unchanged", list[1]->GetHomePhone(), "0131 555 0102"},
      {"mobile", list[0]->GetMobilePhone(), "07700900123"},
      {"mobile without its 0", list[2]->GetMobilePhone(), "07700900125"},
      {"e-mail", list[0]->GetEmail(), "anne@example.org"},
      {"registration date", list[0]->GetAcceptanceDate(), date(2009, 3, 21)},
      {"initial acceptance = registration", list[0]->GetInitialAcceptanceDate(), date(2009, 3, 21)},
      {"medical risk 1: alert", list[0]->GetDentalStatus().Contains(TDentalState::dsMedicalAlert), true},
      {"medical risk 0: none", list[1]->GetDentalStatus().Contains(TDentalState::dsMedicalAlert), false},
      {"notes, '. ' and the flags", list[0]->GetNotes(), "Diabetic. Bleeder, poor eyesight"},
      {"notes ending in '.' take the flags as they are", list[1]->GetNotes(), "Asthma.Latex allergy"},
      {"flags alone", list[2]->GetNotes(), "Heart condition"},
      {"born is not read", list[0]->GetDOB(), 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 43);
  // Both passes log each line by its place in the file, and the fields read.
  EXPECT_EQ(log.startingWith(QStringLiteral("Importing line")),
            QStringList({"Importing line 2", "Importing line 3", "Importing line 4", "Importing line 2",
                         "Importing line 3", "Importing line 4"}));
  EXPECT_EQ(log.startingWith(QStringLiteral("surname=")).first(), QStringLiteral("surname=\"SMITH\""));
  // The fields are logged line by line, so the entry at index 1 belongs to the second record, read
  // in the first pass. Its title is null, which is logged as an empty text.
  EXPECT_EQ(log.startingWith(QStringLiteral("title_id=")).at(1), QStringLiteral("title_id=\"\""));
}

TEST_F(LineImportTest, NamedColumnErrorsNameThePhysicalLine) {
  const QByteArray text = readFile(QStringLiteral("quenby.csv"));
  QList<QByteArray> lines = text.split('\n');
  // Splitting at LF leaves the CR at the end of the lines, and an empty piece after the last LF.
  // Chopping that empty piece does nothing, and it is then removed, so the list holds the header
  // and the records alone.
  for (QByteArray& line : lines) line.chop(1);  // the CR
  lines.removeLast();
  const QByteArray header = lines[0];
  auto with = [&](const QByteArray& line, const QByteArray& date) {
    QByteArray changed = line;
    // The two dates belong to different records, so for a given line just one of the replacements
    // finds anything. That lets the same helper spoil the first or the second record.
    return changed.replace("\"2009-03-21\"", "\"" + date + "\"").replace("\"2010-01-02\"", "\"" + date + "\"");
  };
  struct Case {
    const char* name;
    QByteArray text;
    QString message;
  };
  const Case cases[] = {
      {"31 February, first record", header + "\r\n" + with(lines[1], "2009-02-30") + "\r\n",
       "Invalid argument to date encode\r\n\"2009-02-30\" is not a valid date\rLine 2: " +
           QString::fromLatin1(with(lines[1], "2009-02-30"))},
      {"empty date", header + "\r\n" + with(lines[1], "") + "\r\n",
       "'' is not a valid integer value\r\n\"\" is not a valid date\rLine 2: " + QString::fromLatin1(with(lines[1], ""))},
      {"second record, one line per record", header + "\r\n" + lines[1] + "\r\n" + with(lines[2], "2010-13-01") + "\r\n",
       "Invalid argument to date encode\r\n\"2010-13-01\" is not a valid date\rLine 3: " +
           QString::fromLatin1(with(lines[2], "2010-13-01"))},
      {"after an empty line, its place in the file", header + "\r\n" + lines[1] + "\r\n\r\n" + with(lines[2], "x") + "\r\n",
       "'x' is not a valid integer value\r\n\"x\" is not a valid date\rLine 4: " + QString::fromLatin1(with(lines[2], "x"))},
      {"header of other names", "\"a\",\"b\"\r\n" + lines[1] + "\r\n", "File is not in the correct format"},
      {"header unquoted", QByteArray(header).replace("\"", "") + "\r\n" + lines[1] + "\r\n",
       "File is not in the correct format"},
      {"header with blanks", QByteArray(header).replace(",", ", ") + "\r\n" + lines[1] + "\r\n",
       "File is not in the correct format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(QStringLiteral("bad.csv"), c.text);
    TQuenbyImporter importer(path(QStringLiteral("bad.csv")), 2, 0);
    EXPECT_EQ(run(importer), c.message);
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

TEST_F(LineImportTest, ParsedLinesWithRecallAppointments) {
  {
    // The inner block closes the registry key before the importer is made and reads the setting.
    TRegistry registry;
    registry.SetRootKey(HKEY::CurrentUser);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Import"), true));
    // The place in this list is the staff ID: AB is 1, CD is 2 and EF is 3. Initials not in the
    // list fall back to 1, which is why the first patient is given one of the other entries to
    // tell a match from the fallback.
    registry.WriteString(QStringLiteral("CordryDentists"), QStringLiteral("AB,CD,EF"));
  }
  TCordryImporter importer(path(QStringLiteral("cordry.csv")));
  ASSERT_EQ(run(importer), QString());
  reopen();
  ASSERT_EQ(patients().size(), 3u);
  const auto list = patientsNamed({"Smith", "Brown", "Grant"});
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::shared_ptr<IAppointment>> appointments;
  // Appointments are stored beside the patients as objects of their own, so they are collected by
  // the same walk with a different cast.
  m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
    if (const auto appointment = std::dynamic_pointer_cast<IAppointment>(object)) appointments.push_back(appointment);
  });
  ASSERT_EQ(appointments.size(), 1u);
  const auto& recall = appointments[0];
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // A recall with a time that lies ahead becomes an appointment, and the patient then keeps no
  // recall date. One in the past, or one without a time, is kept as the recall date instead. Times
  // are fractions of a day, so they are multiplied by 1440 and rounded to minutes: 09:30 is 570.
  // Revision 1 shows that the patient was not saved a second time for its appointment.
  const Case cases[] = {
      {"number", list[0]->GetCode(), 801},
      {"dentist by initials, any case", int(list[0]->GetDentist()), 2},
      {"unknown initials give 1", int(list[1]->GetDentist()), 1},
      {"initials trimmed", int(list[2]->GetDentist()), 3},
      {"title CW", list[0]->GetTitle(), "Mrs"},
      {"MRS is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"Dr is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"lady is female", int(list[2]->GetSex()), int(TSex::sexFemale)},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"address CW", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"initial acceptance", list[0]->GetInitialAcceptanceDate(), date(2005, 1, 1)},
      {"acceptance", list[0]->GetAcceptanceDate(), date(2010, 6, 1)},
      {"lapse date", list[0]->GetLapseDate(), date(2011, 6, 1)},
      {"fee type 1", list[0]->GetFeeType(), 1},
      {"Number", list[0]->GetNumber(), "N801"},
      {"three balances summed", list[0]->GetOpeningBalance(), 12.75},
      {"recall booked: no recall date", list[0]->GetRecallDate(), 0.0},
      {"saved once, after its appointment", list[0]->GetRevision(), 1},
      {"recall 200 days back: the recall date", list[1]->GetRecallDate(), date(2019, 12, 2)},
      {"no time: the recall date", list[2]->GetRecallDate(), date(2020, 6, 26)},
      {"appointment: the patient's dentist", int(recall->GetStaffID()), 2},
      {"appointment: the patient", recall->GetPatientID(), list[0]->GetID()},
      {"appointment: next week", recall->GetDate(), date(2020, 6, 26)},
      {"appointment: at 09:30", std::round(recall->GetTime() * 1440), 9 * 60 + 30.0},
      {"appointment: 5 minutes", std::round(recall->GetDuration() * 1440), 5.0},
      {"appointment: a recall", recall->GetRecall(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, ParsedLinesWithoutDentistSettingsGiveDentistOne) {
  // Depends on there being no CordryDentists value in the registry. A value left over from another
  // test would give the patients other dentists.
  TCordryImporter importer(path(QStringLiteral("cordry.csv")));
  ASSERT_EQ(run(importer), QString());
  reopen();
  for (const auto& patient : patientList()) EXPECT_EQ(int(patient->GetDentist()), 1);
}

TEST_F(LineImportTest, ParsedLineErrorStoresNeitherPatientsNorAppointments) {
  QByteArray text = readFile(QStringLiteral("cordry.csv"));
  // The thirteenth field is one that must hold an amount, so "abc" fails the conversion. The line
  // comes after three good ones, the first of which would make an appointment.
  text += "804,AB,X,Y,MR,,,,,,,,abc\r\n";
  writeFile(QStringLiteral("bad.csv"), text);
  TCordryImporter importer(path(QStringLiteral("bad.csv")));
  EXPECT_EQ(run(importer), QStringLiteral("'abc' is not a valid floating point value\rLine 4: 804,AB,X,Y,MR,,,,,,,,abc"));
  reopen();
  int stored = 0;
  m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
    // Both kinds are counted, because an appointment left without its patient would be missed by a
    // check of the patients alone.
    if (std::dynamic_pointer_cast<IAppointment>(object) || std::dynamic_pointer_cast<IDentalPatient>(object)) ++stored;
  });
  EXPECT_EQ(stored, 0);
}

// The patients of "Import.str", in file order.
std::vector<std::shared_ptr<IDentalPatient>> objectFilePatients() {
  std::vector<std::shared_ptr<IDentalPatient>> list;
  // The file may hold objects of other kinds; the cast leaves them out and keeps the order of the
  // rest, so a test may address a patient by its place in the list.
  for (const auto& object : readObjectFile(TImporter::ObjectFilePath()))
    if (auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) list.push_back(patient);
  return list;
}

TEST_F(LineImportTest, QuotedFieldLinesIntoTheObjectFile) {
  testsupport::DebugLogCapture log;
  TWysdomImporter importer(path(QStringLiteral("wysdom.txt")));
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(log.startingWith(QStringLiteral("TPatient")).size(), 3);  // the first nine go to the debug log
  EXPECT_EQ(importer.ObjectCounter(), 3);  // the trailing empty line is passed over
  const auto list = objectFilePatients();
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // Partial dates are filled up to the first: a year alone means 1 January, and a month with a
  // year means the first of that month. The plan letter is read in either case and sets both the
  // patient type and the fee type. Initials and exemption texts met for the first time give
  // nothing until the practice has mapped them.
  const Case cases[] = {
      {"object IDs from 1", list[0]->GetID(), 1},
      {"third ID", list[2]->GetID(), 3},
      {"number", list[0]->GetCode(), 901},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"title CW", list[0]->GetTitle(), "Mrs"},
      {"f is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"M is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"dots in a date", list[0]->GetDOB(), date(1960, 2, 1)},
      {"empty date of birth: none", list[1]->GetDOB(), 0.0},
      {"a year alone: 1 January", list[2]->GetDOB(), date(1975, 1, 1)},
      {"month and year: the first", list[0]->GetRecallDate(), date(2020, 6, 1)},
      {"year of the last visit", list[0]->GetLastVisit(), date(2019, 1, 1)},
      {"blanks inside fields kept; address CW", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode upper case", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone trimmed", list[0]->GetHomePhone(), "0131 555 0101"},
      {"plan D", int(list[0]->GetPatientType()), int(TPatientType::ptDenplan)},
      {"plan D fee type", list[0]->GetFeeType(), 2},
      {"plan i", int(list[1]->GetPatientType()), int(TPatientType::ptHDP)},
      {"plan i fee type", list[1]->GetFeeType(), 5},
      {"plan p", int(list[2]->GetPatientType()), int(TPatientType::ptPrivate)},
      {"plan p fee type", list[2]->GetFeeType(), 4},
      {"AG3 12.50", int(list[0]->GetExemptionType()), int(etAG3)},
      {"AG3 amount", list[0]->GetAG3Amount(), 12.5},
      {"an exemption text met first: none", int(list[1]->GetExemptionType()), int(etNone)},
      {"new initials: no dentist", int(list[0]->GetDentist()), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  EXPECT_EQ(readFile(QStringLiteral("Wysdom Initials.txt")), QByteArray("AB=?\r\nCD=?\r\n"));
  EXPECT_EQ(readFile(QStringLiteral("Wysdom Exemptions.txt")), QByteArray("Low income=?\r\n"));

  // The practice fills the files in; the second run assigns them.
  writeFile(QStringLiteral("Wysdom Initials.txt"), "AB=3\r\nCD=?\r\n");
  writeFile(QStringLiteral("Wysdom Exemptions.txt"), "Low income=etUnder18\r\n");
  TWysdomImporter again(path(QStringLiteral("wysdom.txt")));
  ASSERT_EQ(run(again), QString());
  const auto second = objectFilePatients();
  // Three and not six: the second run starts the object file afresh and does not add to the one
  // before.
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(int(second[0]->GetDentist()), 3);
  EXPECT_EQ(int(second[1]->GetDentist()), 0);
  EXPECT_EQ(int(second[1]->GetExemptionType()), int(etUnder18));
}

TEST_F(LineImportTest, QuotedFieldLineFailuresAskAndWriteNoBrokenPatient) {
  const QByteArray good = readFile(QStringLiteral("wysdom.txt"));
  struct Case {
    const char* name;
    QByteArray bad;
    QString logged;
  };
  // The number in the message tells how far the line got. A fault found before or in the number
  // field leaves the patient with code 0, a later one shows the number read, such as 905. The
  // number 4294967297 is 2 to the power 32 plus 1 and would wrap to 1. The length 38 is given
  // because the text would otherwise end at its NUL, which is the seventh character.
  const Case cases[] = {
      {"a double quote inside a field", "904,O\"NEIL,ANNE,MRS,F,,,,,,,x,,,AB,x,,",
       "Exception on patient with code 0 - A field holds a double quote"},
      {"a bad date after the number", "905,GREEN,ANNE,MRS,F,31/02/1960,,,,,,x,,,AB,x,,",
       "Exception on patient with code 905 - \"31/02/1960\" is not a valid date format"},
      {"a mapped exemption that is no type", "906,GREEN,ANNE,MRS,F,,,,,,,x,,Student,AB,x,,",
       "Exception on patient with code 906 - \"nonsense\" is not a valid TExemptionType"},
      {"a number past 32 bits", "4294967297,GREEN,ANNE,MRS,F,,,,,,,x,,,AB,x,,",
       "Exception on patient with code 0 - '4294967297' is not a valid integer value"},
      {"a NUL inside a field", QByteArray("907,MU\0NRO,DAVID,MR,M,,,,,,,x,,,AB,x,,", 38),
       "Exception on patient with code 0 - The line holds a NUL byte at column 7: "
       "907,MU\\0NRO,DAVID,MR,M,,,,,,,x,,,AB,x,,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each round, because a run also updates this file. The mapping itself is
    // wrong, and that shows when a line uses "Student".
    writeFile(QStringLiteral("Wysdom Exemptions.txt"), "Student=nonsense\r\n");
    // The bad line is put first, so what happens to the good ones after it shows whether the run
    // went on.
    writeFile(QStringLiteral("bad.txt"), c.bad + "\r\n" + good);
    // The log grows from run to run. Removing it first makes sure that the text found below was
    // written by this case.
    QFile::remove(AppLogFileName());

    // Yes: the failed line's patient is not written, its ID used up.
    m_ui->answers = {MessageButton::Yes};
    TWysdomImporter yes(path(QStringLiteral("bad.txt")));
    ASSERT_EQ(run(yes), QString());
    ASSERT_FALSE(m_ui->messages.empty());
    // The question is the last message but one, as the closing message follows it. Counting from
    // the end works in later rounds too, when the messages of earlier ones are still in the list.
    EXPECT_EQ(m_ui->messages[m_ui->messages.size() - 2].text, c.logged + " - Continue?");
    const auto list = objectFilePatients();
    ASSERT_EQ(list.size(), 3u);
    // The failed line was given ID 1 before it failed, and that ID is not used again, so the first
    // good patient has 2.
    EXPECT_EQ(list[0]->GetID(), 2);
    EXPECT_EQ(list[0]->GetCode(), 901);
    QFile log(AppLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLatin1(log.readAll()).contains(c.logged));

    // No: the run ends with the text.
    m_ui->answers = {MessageButton::No};
    TWysdomImporter no(path(QStringLiteral("bad.txt")));
    EXPECT_EQ(run(no), c.logged);
    // Stopping also leaves no patients from the previous run, which had written three to the same
    // file.
    EXPECT_TRUE(objectFilePatients().empty());
  }
}

TEST_F(LineImportTest, BadBytesAndNumbers) {
  struct Case {
    const char* name;
    QByteArray text;     // an Ashlow list
    QString surname;     // of the one patient, when it imports
    QString message;     // else the error
  };
  const QByteArray header = "Title,Forename,Surname\r\n";
  // A byte FC before an L cannot be UTF-8, so the line is read as Windows-1252, while C3 9C is a
  // valid UTF-8 pair; both give the same surname. The byte-order mark must not disturb the header.
  // In the NUL case "Mr,Hans,MULLER" is 14 characters, so the NUL is at column 15, and the length
  // 17 keeps the text from ending there.
  const Case cases[] = {
      {"Windows-1252", header + "Mr,Hans,M\xfcLLER\r\n", QString::fromUtf8("M\xc3\xbcller"), ""},
      {"UTF-8", header + "Mr,Hans,M\xc3\x9cLLER\r\n", QString::fromUtf8("M\xc3\xbcller"), ""},
      {"a UTF-8 byte-order mark", "\xef\xbb\xbf" + header + "Mr,Hans,MULLER\r\n", "Muller", ""},
      {"bytes no code page defines: the line kept whole", header + "Mr,Hans,MU\x81LLER,F\r\n",
       "Mu" + QString(QChar(0x81)) + "Ller", ""},  // CW: the character is no letter
      {"a NUL inside a line refuses the line", header + QByteArray("Mr,Hans,MULLER\0,F", 17) + "\r\n", "",
       "The line holds a NUL byte at column 15\rLine 1: Mr,Hans,MULLER\\0,F"},
      {"a two-digit year 00", header + "Mr,Hans,MULLER,M,01/01/00\r\n", "Muller", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [id, patient] : patients()) m_server->Delete(id);
    writeFile(QStringLiteral("odd.csv"), c.text);
    TAshlowImporter importer(path(QStringLiteral("odd.csv")), 1);
    EXPECT_EQ(run(importer), c.message);
    reopen();
    const auto list = patientList();
    ASSERT_EQ(list.size(), c.message.isEmpty() ? 1u : 0u) << "a refused line stores nothing";
    if (!list.empty()) EXPECT_EQ(list[0]->GetSurname(), c.surname);
  }
  // "00" is 2000 under the fixed clock (the window runs 1970-2069).
  EXPECT_EQ(patientList()[0]->GetDOB(), date(2000, 1, 1));

  // Integers beyond 32 bits are conversion errors, never wrapped.
  struct Number {
    const char* name;
    std::function<std::unique_ptr<TImporter>(const QString&)> make;
    QByteArray text;
    QString message;
  };
  const QByteArray brannock = "4294967297,MR,JAMES,BROWN";
  // Sixteen fields, the "A", thirteen more, the large number and a last "1" make 32, so the line
  // passes the length check and fails at the number in field 31. As 2 to the power 32 plus 2 it
  // would wrap to 2, which looks like a proper staff ID.
  const QByteArray varley = QByteArray("x,").repeated(16) + "A," + QByteArray("x,").repeated(13) + "4294967298,1";
  const Number numbers[] = {
      {"a patient number", [](const QString& file) { return std::make_unique<TBrannockImporter>(file); },
       brannock + "\r\n", "'4294967297' is not a valid integer value\rLine 1: " + QString::fromLatin1(brannock)},
      {"a staff ID", [](const QString& file) { return std::make_unique<TVarleyImporter>(file); }, varley + "\r\n",
       "'4294967298' is not a valid integer value\rLine 1: " + QString::fromLatin1(varley)},
  };
  for (const Number& n : numbers) {
    SCOPED_TRACE(n.name);
    for (const auto& [id, patient] : patients()) m_server->Delete(id);
    writeFile(QStringLiteral("big.txt"), n.text);
    const auto importer = n.make(path(QStringLiteral("big.txt")));
    EXPECT_EQ(run(*importer), n.message);
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

// Adds helpers for the importer that reads a binary file of fixed-size records. It is run through
// its own Execute, which answers the number of patients, so the base class's run does not fit it.
class ClockworkImportTest : public LineImportTest {
protected:
  // Runs the importer over the file; answers the error's message, or the count.
  QString runClockwork(const QString& name, int32_t* count = nullptr, std::vector<int32_t>* batches = nullptr) {
    try {
      // The importer is made inside the try, so an error on opening the file is caught as well. On
      // failure the count is left as the caller set it, which is why tests start it at a value
      // that no run gives.
      TClockworkImporter importer(path(name));
      if (batches) importer.SetOnBatch([batches](int32_t size) { batches->push_back(size); });
      const int32_t stored = importer.Execute();
      if (count) *count = stored;
    } catch (const Exception& error) {
      return error.message();
    }
    return QString();
  }
  // Replaces Patient.dat with a generated file of the asked number of live records; the fixture's
  // own small file of that name is lost to the test.
  void makeClockwork(int count) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-lines.py")),
                  QStringLiteral("clockwork"), path(QStringLiteral("Patient.dat")), QStringLiteral("--count"),
                  QString::number(count)});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  }
};

TEST_F(ClockworkImportTest, RecordsBecomePatients) {
  int32_t count = -1;
  ASSERT_EQ(runClockwork(QStringLiteral("Patient.dat"), &count), QString());
  EXPECT_EQ(count, 2);  // the deleted record is passed over
  EXPECT_EQ(m_ui->messageTexts(),
            QStringList({"Addresses dumped to " + QDir::toNativeSeparators(path(QStringLiteral("Addresses.csv")))}));
  ASSERT_FALSE(m_ui->progressWindows.empty());
  EXPECT_EQ(m_ui->progressWindows.back()->caption, QStringLiteral("Importing..."));
  reopen();
  ASSERT_EQ(patients().size(), 2u);
  const auto list = patientsNamed({"Smith", "Brown"});
  ASSERT_EQ(list.size(), 2u);
  // The date the recalls are counted from. Months become days by whole division: 6 x 365 div 12 is
  // 182, and 3 x 365 div 12 is 91, hence the two recall dates in the table.
  const TDateTime base = date(2020, 1, 1);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  // A date that does not exist is dropped here and does not end the run as it does for the text
  // lists. The forename without a NUL fills its area of 21 characters and must stop there, not run
  // on into the next field. The record without a number is saved with 0 and gets 1002 from the
  // store, following the imported 1001.
  const Case cases[] = {
      {"title CW", list[0]->GetTitle(), "Mrs"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"house number joined; commas cut; empty line left out", list[0]->GetAddress(), "12 Mill Road\r\nTownville\r\n"},
      {"no house number: lines as they are", list[1]->GetAddress(), "The Cottage\r\nHigh Street, East\r\n"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"number trimmed", list[0]->GetCode(), 1001},
      {"empty number: 0, numbered by the store from the practice's counter", list[1]->GetCode(), 1002},
      {"31 February: no date", list[0]->GetDOB(), 0.0},
      {"acceptance", list[0]->GetAcceptanceDate(), date(2005, 6, 6)},
      {"last visit", list[0]->GetLastVisit(), date(2019, 3, 3)},
      {"initial acceptance", list[0]->GetInitialAcceptanceDate(), date(2004, 1, 1)},
      {"notes", list[0]->GetNotes(), "Nervous"},
      {"F is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"m is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"fee flag Y: 1", list[0]->GetFeeType(), 1},
      {"fee flag N: 4", list[1]->GetFeeType(), 4},
      {"a text without NUL ends with its area", list[1]->GetForename(), "X" + QString(20, u'x')},
      {"new initials: no dentist", int(list[0]->GetDentist()), 0},
      {"dentist recall", list[0]->GetDentistRecall(), 6},
      {"recall = L + 6 x 365 div 12", list[0]->GetRecallDate(), base + 182},
      {"recall flag with months", list[0]->GetDentalStatus().Contains(TDentalState::dsRecall), true},
      {"hygienist recall", list[0]->GetHygienistRecall(), 3},
      {"hygienist recall date", list[0]->GetHygienistRecallDate(), base + 91},
      {"0 months: no recall flag", list[1]->GetDentalStatus().Contains(TDentalState::dsRecall), false},
      {"no L: the hygienist recall kept", list[1]->GetHygienistRecall(), 12},
      {"no L: no recall date", list[1]->GetRecallDate(), 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  EXPECT_EQ(readFile(QStringLiteral("DentistInitials.txt")), QByteArray("AB=?\r\nCD=?\r\n"));
  // A field is put in quotes when it holds a blank or a comma, so Townville stands without them.
  EXPECT_EQ(readFile(QStringLiteral("Addresses.csv")), QByteArray("\"12 Mill Road\",Townville\r\n"
                                                                  "\"The Cottage\",\"High Street, East\"\r\n"));

  // The practice assigns the initials; the second run (the store cleared) uses them.
  writeFile(QStringLiteral("DentistInitials.txt"), "CD=4\r\nAB=3\r\n");
  for (const auto& [id, patient] : patients()) m_server->Delete(id);
  ASSERT_EQ(runClockwork(QStringLiteral("Patient.dat")), QString());
  reopen();
  ASSERT_EQ(patients().size(), 2u);
  const auto second = patientsNamed({"Smith", "Brown"});
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(int(second[0]->GetDentist()), 3);
  EXPECT_EQ(int(second[1]->GetDentist()), 4);
  EXPECT_EQ(readFile(QStringLiteral("DentistInitials.txt")), QByteArray("AB=3\r\nCD=4\r\n"));
}

TEST_F(ClockworkImportTest, StoresInBatches) {
  makeClockwork(1030);
  int32_t count = 0;
  std::vector<int32_t> batches;
  ASSERT_EQ(runClockwork(QStringLiteral("Patient.dat"), &count, &batches), QString());
  EXPECT_EQ(count, 1030);
  // A batch holds 512 patients and the last one takes the rest: 512 + 512 + 6 = 1030. The batches
  // are a matter of storing and must not show in the count that Execute answers.
  EXPECT_EQ(batches, (std::vector<int32_t>{512, 512, 6}));
  reopen();
  EXPECT_EQ(patients().size(), 1030u);
}

// A file that changes while it is imported (a surname changed in place, or the file cut
// to a third, after the first batch) fails the run with the changed-file message, and
// nothing is stored: the run reads the file as it was when it began.
TEST_F(ClockworkImportTest, AFileThatChangesOrIsCutShortWhileItIsImportedStoresNothing) {
  struct Case {
    const char* name;
    std::function<void(const QString& file, qint64 size)> change;
  };
  const Case cases[] = {
      {"a surname changed in place",
       [](const QString& file, qint64 size) {
         QFile target(file);
         ASSERT_TRUE(target.open(QIODevice::ReadWrite));
         // Counts back from the end of the file to the last record, which belongs to the third
         // batch. The first batch is done when this changes, so the record is still to be stored.
         target.seek(size - TClockworkImporter::RecordSize + 28);  // the surname
         target.write("Q");
       }},
      {"cut to a third", [](const QString& file, qint64 size) { ASSERT_TRUE(QFile::resize(file, size / 3)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeClockwork(1030);
    const QString file = path(QStringLiteral("Patient.dat"));
    const qint64 size = QFileInfo(file).size();
    TClockworkImporter importer(file);
    bool changed = false;
    // The hook is called after a batch, so patients have already been passed to the store when the
    // file changes, and these must be taken back. The flag keeps the later batches from changing
    // the file again.
    importer.SetOnBatch([&](int32_t) {
      if (changed) return;
      changed = true;
      c.change(file, size);
    });
    QString error;
    try {
      importer.Execute();
    } catch (const Exception& e) {
      error = e.message();
    }
    EXPECT_EQ(error, QStringLiteral("The source changed while it was imported"));
    EXPECT_TRUE(changed);
    reopen();
    EXPECT_TRUE(patients().empty());
    // The address file belongs to a completed run, so a failed one must not leave it either.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Addresses.csv"))));
  }
}

TEST_F(ClockworkImportTest, HeaderOnlyAndPartRecords) {
  QByteArray file = readFile(QStringLiteral("Patient.dat"));
  struct Case {
    const char* name;
    QByteArray bytes;
    int32_t count;
    QByteArray addresses;
  };
  // The header takes 512 bytes and so does a record. A file with no whole record is a valid empty
  // import: it answers 0 and still writes an empty address file. The 300 bytes at the end are less
  // than a record, so the two patients before them are imported as usual.
  const Case cases[] = {
      {"header only", file.left(512), 0, ""},
      {"shorter than the header", file.left(100), 0, ""},
      {"a part record after the last: ignored", file + QByteArray(300, 'Z'), 2,
       "\"12 Mill Road\",Townville\r\n\"The Cottage\",\"High Street, East\"\r\n"},
  };
  // The log is captured across the three cases, so the check after the loop also shows that the
  // note on ignored bytes was written once.
  testsupport::DebugLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [id, patient] : patients()) m_server->Delete(id);
    writeFile(QStringLiteral("Other.dat"), c.bytes);
    int32_t count = -1;
    ASSERT_EQ(runClockwork(QStringLiteral("Other.dat"), &count), QString());
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(readFile(QStringLiteral("Addresses.csv")), c.addresses);
    // Needed beside the comparison above, because reading a missing file gives empty bytes too and
    // would match the first two cases.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Addresses.csv"))));
  }
  EXPECT_EQ(log.startingWith(QStringLiteral("300 bytes")),
            QStringList({"300 bytes after the last whole record ignored"}));
}

TEST_F(ClockworkImportTest, ABadRecordStoresNothingAndWritesNoSideFile) {
  makeClockwork(600);
  QByteArray file = readFile(QStringLiteral("Patient.dat"));
  // The 600th live record (after the header and one deleted record) gets "X1" as its number.
  const qsizetype bad = 512 + 600 * 512;
  // The number's text starts 221 bytes into the record. The length 4 is given so that the two NUL
  // bytes are written as well and end the text after "X1".
  file.replace(bad + 221, 4, QByteArray("X1\0\0", 4));
  writeFile(QStringLiteral("Patient.dat"), file);
  // Both side files get known contents before the run, so the checks below show that a failed run
  // neither rewrites nor empties them.
  writeFile(QStringLiteral("DentistInitials.txt"), "ZZ=1\r\n");
  writeFile(QStringLiteral("Addresses.csv"), "old\r\n");
  testsupport::DebugLogCapture log;
  EXPECT_EQ(runClockwork(QStringLiteral("Patient.dat")), QStringLiteral("'X1' is not a valid integer value"));
  // The offset is written to the log alone; the message that reaches the user is the plain
  // conversion error.
  EXPECT_EQ(log.startingWith(QStringLiteral("'X1'")),
            QStringList({Format(u"'X1' is not a valid integer value at offset %d", {int64_t(bad)})}));
  reopen();
  EXPECT_TRUE(patients().empty());
  EXPECT_EQ(readFile(QStringLiteral("DentistInitials.txt")), QByteArray("ZZ=1\r\n"));
  EXPECT_EQ(readFile(QStringLiteral("Addresses.csv")), QByteArray("old\r\n"));

  // A staff ID beyond a byte in the map ends the run the same way.
  makeClockwork(3);
  writeFile(QStringLiteral("DentistInitials.txt"), "AB=300\r\n");
  EXPECT_EQ(runClockwork(QStringLiteral("Patient.dat")), QStringLiteral("'300' is not a valid staff ID"));
  reopen();
  EXPECT_TRUE(patients().empty());
}

}  // namespace
