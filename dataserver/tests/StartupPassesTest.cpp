// The start-up passes of the practice data server over small practices the tests
// build: numbers, the EDI control file, the payments check, the one-off passes, their
// texts and progress windows, and what an interruption leaves.

#include "dataserver/StartupPasses.h"

#include "dataserver/tests/PracticeFolders.h"
#include "model/Courses.h"
#include "model/TreatmentCourse.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/DentalPatient.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// A whole number of days, so there is no time of day in it. Payments made with it appear in the
// text log as 09/12/2025, the form the expected lines below spell out.
const TDateTime Day = 46000;  // 9 December 2025
const QString StartupKey = QStringLiteral("Software\\Arvale\\Startup");

// OpenKey with true creates the key when it is missing. The ASSERT returns from this helper only,
// so a test goes on after a failed write, marked as failed.
void setStartupValue(const QString& name, bool value) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey(StartupKey, true));
  registry.WriteBool(name, value);
}

// An absent value is a third state next to true and false: the tests need it to show what a start
// does when the setting was never made.
void deleteStartupValue(const QString& name) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (registry.OpenKey(StartupKey, true)) registry.DeleteValue(name);
}


// The text log's lines without their time stamps.
QStringList textLogLines() {
  // Each entry begins with a stamp of fixed width, for example "Tue 09-Dec-2025 02:05 pm " with
  // its 25 characters, so the text starts at index 25. Latin-1 keeps one character a byte, which
  // makes that count hold. Lines of 25 characters or fewer, such as the empty piece after the last
  // line break, are dropped, so the result never holds an empty string. A log that cannot be
  // opened gives an empty list.
  QFile file(AppLogFileName());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    QString text = QString::fromLatin1(line).remove(u'\r');
    // "ddd dd-mmm-yyyy hh:nn am/pm " comes first.
    if (text.size() > 25) lines << text.mid(25);
  }
  return lines;
}

// Each test works in two steps. build() stores a practice with the start-up passes switched off,
// then open() starts the server on the same data file with the passes on. The results are read
// from the stored objects, the text log, the error stream and the windows recorded by ui. A server
// is held both by the pointer open() returns and by the global data server, so a test lets go of
// its own pointer before it starts the practice again.
class StartupPassesTest : public PracticeFolders {
protected:
  void TearDown() override {
    // The global server goes before the base fixture does its own clearing up, so that no server
    // from this test outlives the practice it was opened on.
    SetDataServer(nullptr);
    PracticeFolders::TearDown();
  }

  // Drops the global reference to an earlier server first. A pointer still held by the caller
  // would keep that server alive, which is why tests put it in a block or reset it before the next
  // call. Errors from the passes come out of Create, so a failed start throws here.
  std::shared_ptr<TTarvisLocalServer> open() {
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  }

  // Stores what the function saves with the start-up passes switched off, so that the
  // next open finds it as it was saved.
  template <class F>
  void build(F&& f) {
    // The setting is read when the server starts, so it must be written before open() and turned
    // back only after the server is gone. Otherwise the passes would already correct the data that
    // a test wants to store out of order.
    setStartupValue(QStringLiteral("SkipStartupChecks"), true);
    {
      auto server = open();
      f(*server);
    }
    // The block above has released the local pointer; this releases the global one. Both must be
    // gone before the data file is opened again.
    SetDataServer(nullptr);
    setStartupValue(QStringLiteral("SkipStartupChecks"), false);
    // Only windows are cleared. Tests that look at ui afterwards therefore see the windows of the
    // start they check and none from building.
    ui->progressWindows.clear();
  }

  static std::shared_ptr<TDentalPatient> patient(ITarvisServer& server, int32_t code, const QString& surname = "Smith",
                                                 uint8_t dentist = 1) {
    // Code 0 makes a patient without a number. The object is returned after its first save, so the
    // caller can use its ID for links, change it and save it again.
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(code);
    p->SetForename(QStringLiteral("Ann"));
    p->SetSurname(surname);
    p->SetDentist(dentist);
    server.Save(p, false);
    return p;
  }

  // A payments record owned by the ID, with two payments; not linked from anyone.
  static std::shared_ptr<TPayments> payments(ITarvisServer& server, int32_t owner) {
    // The two payments add up to 9.50, which the balance tests expect as a closed balance of
    // -9.50. The second has date 0 to cover an undated payment: the log prints its date as blank,
    // giving "  Payment  -3.00" with two spaces. LinkID is only the record's side of the link; the
    // patient knows nothing of it until linkPayments().
    auto p = std::make_shared<TPayments>();
    p->SetLinkID(owner);
    auto first = p->AddPayment();
    first->SetDate(Day);
    first->SetAmount(12.5);
    auto second = p->AddPayment();
    second->SetDate(0);
    second->SetAmount(-3);
    server.Save(p, false);
    return p;
  }

  static void linkPayments(ITarvisServer& server, const std::shared_ptr<TDentalPatient>& p,
                           const std::shared_ptr<TPayments>& pay) {
    // The patient's side of the link. The payments check accepts a record without remark when its
    // LinkID names the patient and the patient's PaymentsID names the record. This saves the whole
    // patient, so fields set on it beforehand are stored too.
    p->SetPaymentsID(pay->GetID());
    server.Save(p, false);
  }

  // The practice preferences with the one-off flags as given.
  static void prefs(ITarvisServer& server, bool done) {
    // With true no one-off pass is due; with false all three are. A practice without this object
    // is a separate case, tested at the end.
    auto prefs = std::make_shared<TPracticePreferences>();
    prefs->SetOpenCoursesDone(done);
    prefs->SetBalanceRecalcDone(done);
    prefs->SetLapseDatesDone(done);
    server.Save(prefs, false);
  }

  // Only the named one-off pass is still to run.
  static void onlyPass(ITarvisServer& server, const QString& pass) {
    auto prefs = std::make_shared<TPracticePreferences>();
    // Every flag but the named one is set to done. For "balances" the flags become true, false,
    // true. A name that matches none of the three sets them all, and no one-off pass would run.
    prefs->SetOpenCoursesDone(pass != "open courses");
    prefs->SetBalanceRecalcDone(pass != "balances");
    prefs->SetLapseDatesDone(pass != "lapse dates");
    server.Save(prefs, false);
  }

  // A courses container of the patient, linked from it, with one course dated so
  // holding one item.
  static TTreatmentCourse& course(ITarvisServer& server, const std::shared_ptr<TDentalPatient>& p,
                                  std::shared_ptr<TCourses>& courses, TDateTime date) {
    // The first call, with a null pointer, makes the container and saves it so that its ID can be
    // stored in the patient. Later calls with the same pointer add further courses to that
    // container.
    if (!courses) {
      courses = std::make_shared<TCourses>();
      courses->SetPatientID(p->GetID());
      server.Save(courses, false);
      p->SetCoursesID(courses->GetID());
      server.Save(p, false);
    }
    // The course is added after the container was saved, so the caller must save the container
    // again once its courses are filled. The reference belongs to the container and is good only
    // while that lives.
    auto& c = dynamic_cast<TTreatmentCourse&>(*courses->AddCourse());
    c.SetDate(date);
    return c;
  }
  // A private item of the fee, completed on the day (0: estimated only).
  static void privateItem(TTreatmentCourse& c, double fee, TDateTime completed) {
    auto item = c.NewTreatment();
    item->SetFeeType(2);
    // A completion date of 0 counts as false and gives the estimate state; any other date gives
    // the complete state. The same 0 is then stored as the item's date.
    item->SetStatus(completed ? TTreatmentStatus{TTreatmentState::tsComplete} : TTreatmentStatus{TTreatmentState::tsEstimate});
    item->SetDate(completed);
    item->SetFees(fee, fee);
  }
  // A completed NHS examination (0101) on the day.
  static void examination(TTreatmentCourse& c, TDateTime day) {
    auto item = c.NewTreatment();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QStringLiteral("0101"));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetDate(day);
  }

  static std::shared_ptr<TPracticePreferences> storedPrefs(ITarvisServer& server) {
    // Null when the practice has no preferences stored, which one test relies on.
    return std::dynamic_pointer_cast<TPracticePreferences>(server.Load(TPracticePreferences::FixedID));
  }

  const testsupport::RecordedProgress* progress(const QString& caption) const {
    // Compares the last caption a window had. A pass that goes from checking to saving changes the
    // caption of its window, so it is found as "Updating 2 patients" and no longer under its first
    // caption. The pointer belongs to ui and must not be used after progressWindows is cleared.
    for (const auto& p : ui->progressWindows)
      if (p->caption == caption) return p.get();
    return nullptr;
  }
  QStringList captions() const {
    QStringList result;
    for (const auto& p : ui->progressWindows) result << p->caption;
    return result;
  }

  // Takes the place of the user's screen for the whole test: it records windows, messages and the
  // busy state. A busyDepth of 0 after a start means that each opening of the busy bracket was
  // closed again.
  testsupport::ScopedUserInteraction ui;
};

// --- Patient numbers -------------------------------------------------------------

TEST_F(StartupPassesTest, TheCounterRisesToTheHighestNumberAndUnnumberedPatientsGetTheNextOnes) {
  // The highest number in use is 120 and the counter stands at 80. The start must first lift the
  // counter to 120 and only then number the two patients, giving 121 and 122. Numbering from 80
  // would hand out 81 and 82 and run into 120 later on.
  int32_t a = 0, b = 0;
  build([&](TTarvisLocalServer& s) {
    patient(s, 120);
    patient(s, 7);
    a = patient(s, 0, "Zero")->GetID();
    b = patient(s, 0, "Nought")->GetID();
    s.SetCounterValue(ctPatient, 80);
  });
  auto server = open();
  auto first = std::dynamic_pointer_cast<IPatient>(server->Get(a));
  auto second = std::dynamic_pointer_cast<IPatient>(server->Get(b));
  // Compared as a set, because which of the two patients gets the lower number is not laid down.
  EXPECT_EQ(std::set<int32_t>({first->GetCode(), second->GetCode()}), (std::set<int32_t>{121, 122}));
  EXPECT_EQ(server->GetCounterValue(ctPatient), 122);
  EXPECT_EQ(server->NextCounterValue(ctPatient), 123);
  EXPECT_EQ(server->FindPatientByCode(0), nullptr);
  const auto* numbering = progress("Allocating numbers to 2 patients");
  ASSERT_NE(numbering, nullptr);
  EXPECT_EQ(numbering->min, 0);
  // This window counts from zero: two patients give a maximum of 1 and positions 0 and 1. The
  // windows of the other passes count from 1 up to the number of objects.
  EXPECT_EQ(numbering->max, 1);
  EXPECT_EQ(numbering->positions, (std::vector<int>{0, 1}));
  EXPECT_TRUE(numbering->closed);
  EXPECT_EQ(ui->busyDepth, 0);
  // One bracket spans the whole start, not one for each pass.
  EXPECT_EQ(ui->busyCalls, 1);
  EXPECT_EQ(server->GetUpdateDepth(), 0);
}

TEST_F(StartupPassesTest, ManyUnnumberedPatientsGetNumbersOnceEach) {
  // More than two groups of saves.
  build([&](TTarvisLocalServer& s) {
    patient(s, 5);
    for (int i = 0; i < 230; ++i) patient(s, 0, QStringLiteral("P%1").arg(i));
  });
  auto server = open();
  std::set<int32_t> codes;
  for (int32_t id : server->ListKeyIDs(QStringLiteral("PatientByCode")))
    codes.insert(std::dynamic_pointer_cast<IPatient>(server->Get(id))->GetCode());
  // 231 different numbers, the lowest 5 and the highest 235, can only be the unbroken run from 5
  // to 235. Together the three checks show that no number was given twice and none was left out.
  EXPECT_EQ(codes.size(), 231u);
  EXPECT_EQ(*codes.begin(), 5);
  EXPECT_EQ(*codes.rbegin(), 235);
  EXPECT_EQ(server->GetCounterValue(ctPatient), 235);
  // Saved without notification: they are on file after a restart.
  server.reset();
  SetDataServer(nullptr);
  auto again = open();
  // Asks the index for code 0 alone: nobody without a number is left after the restart.
  EXPECT_TRUE(again->ListByKeyRange(QStringLiteral("PatientByCode"), {0}, {0}, -1, 0).empty());
  EXPECT_EQ(again->GetCounterValue(ctPatient), 235);
}

TEST_F(StartupPassesTest, SkippedStartupChecksLeaveTheNumbersAsTheyAre) {
  int32_t id = 0;
  build([&](TTarvisLocalServer& s) {
    patient(s, 40);
    id = patient(s, 0)->GetID();
  });
  setStartupValue(QStringLiteral("SkipStartupChecks"), true);
  auto server = open();
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(id))->GetCode(), 0);
  // The counter stays at 0 although a patient has number 40, so the raising of the counter is
  // skipped along with the numbering.
  EXPECT_EQ(server->GetCounterValue(ctPatient), 0);
  EXPECT_TRUE(ui->progressWindows.empty());
  EXPECT_EQ(ui->busyCalls, 0);
}

// --- EDI control file ------------------------------------------------------------

TEST_F(StartupPassesTest, TheControlFileRaisesTheFileNumberNeverLowersItAndIsDeleted) {
  // before is the counter stored in the practice, after is what the start must leave. The counter
  // takes the file's number only when that is higher: 57 over 3 gives 57, but 50 under 100 leaves
  // 100.
  struct Case {
    const char* name;
    const char* file;  // relative to the base folder
    QByteArray text;
    int32_t before;
    int32_t after;
  };
  // Section and value names match in any case and with spaces around them. Only the Transmit
  // section counts, and in it the first value: of 99 elsewhere, then 60 and 61, the result is 60.
  // Values that are no number, or too big for 32 bits such as 99999999999, leave the counter
  // alone. The file is deleted in all these cases, usable or not.
  const Case cases[] = {
      {"a serial number", "Edi/Control.cfg", "[Transmit]\r\nLastSerialNo=57\r\n", 0, 57},
      {"another case of the names", "EDI/control.CFG", "[transmit]\r\n lastserialno = 57 \r\n", 3, 57},
      {"zero", "Edi/Control.cfg", "[Transmit]\r\nLastSerialNo=0\r\n", 12, 12},
      {"a lower number", "Edi/Control.cfg", "[Transmit]\r\nLastSerialNo=50\r\n", 100, 100},
      {"a negative number", "Edi/Control.cfg", "[Transmit]\r\nLastSerialNo=-5\r\n", 12, 12},
      {"text", "Edi/Control.cfg", "[Transmit]\r\nLastSerialNo=fifty\r\n", 12, 12},
      {"a huge number", "Edi/Control.cfg", "[Transmit]\r\nLastSerialNo=99999999999\r\n", 12, 12},
      {"no value", "Edi/Control.cfg", "[Transmit]\r\nOther=5\r\n", 12, 12},
      {"no section", "Edi/Control.cfg", "LastSerialNo=57\r\n[Receive]\r\nLastSerialNo=58\r\n", 12, 12},
      {"the value in another section too", "Edi/Control.cfg",
       "[Receive]\nLastSerialNo=99\n[Transmit]\n; a comment\nLastSerialNo=60\nLastSerialNo=61\n", 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a file system that tells upper from lower case these are two folders, so both are
    // removed. A file left from the case before would otherwise be found in place of the new one.
    QDir(path("Edi")).removeRecursively();
    QDir(path("EDI")).removeRecursively();
    // Sets the counter outright, also downwards: after the case that ends at 100 the next one
    // begins at 12 again.
    build([&](TTarvisLocalServer& s) { s.SetCounterValue(ctEdiFileNumber, c.before); });
    const QString file = path(QLatin1String(c.file));
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
      QFile f(file);
      // The block ends before the server starts, so the file is closed and its text written out by
      // then.
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.text);
    }
    {
      auto server = open();
      EXPECT_EQ(server->GetCounterValue(ctEdiFileNumber), c.after);
      EXPECT_FALSE(QFile::exists(file));
    }
    SetDataServer(nullptr);
    // Durable: a restart reads the same.
    build([&](TTarvisLocalServer& s) { EXPECT_EQ(s.GetCounterValue(ctEdiFileNumber), c.after); });
  }
}

TEST_F(StartupPassesTest, TheControlFileStaysWhenTheStartFails) {
  // A start that fails after the file was read leaves it for the next one.
  build([&](TTarvisLocalServer& s) {
    payments(s, 777);  // owned by no one: needs the error stream
  });
  QDir().mkpath(path("Edi"));
  {
    QFile f(path("Edi/Control.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Transmit]\r\nLastSerialNo=57\r\n");
  }
  QDir().mkpath(path("Arvale.ers"));  // a folder: the error stream cannot be opened
  EXPECT_ANY_THROW(open());
  EXPECT_TRUE(QFile::exists(path("Edi/Control.cfg")));
  QDir(path("Arvale.ers")).removeRecursively();
  // The second start finds the same file and gets 57 from it. This is why the file may be deleted
  // only once the passes have succeeded: deleting it on reading would lose the number whenever a
  // later pass fails.
  auto server = open();
  EXPECT_EQ(server->GetCounterValue(ctEdiFileNumber), 57);
  EXPECT_FALSE(QFile::exists(path("Edi/Control.cfg")));
}

// --- Payments check --------------------------------------------------------------

TEST_F(StartupPassesTest, PaymentsOutOfOrderGoToTheErrorStreamAndTheRestStays) {
  // Seven records are made. Three stay: the one linked properly, and the first record of each of
  // the two patients whose link is lost. Four go: a stray one of a linked patient, one with an
  // unknown owner, one owned by another payments record, and the second of a patient with a broken
  // link.
  int32_t kept = 0, orphan = 0, missing = 0, wrongClass = 0, lostFirst = 0, danglingFirst = 0, lostSecond = 0;
  QByteArray orphanStream, missingStream, wrongClassStream, lostSecondStream;
  build([&](TTarvisLocalServer& s) {
    auto owner = patient(s, 3, "Owner");
    auto own = payments(s, owner->GetID());
    linkPayments(s, owner, own);
    kept = own->GetID();
    // Owned by a patient whose payments are another record.
    auto stray = payments(s, owner->GetID());
    orphan = stray->GetID();
    // The bytes are taken while the object is at hand, since the record is gone after the start.
    // The error stream must hold exactly these bytes, so that a removed record can be recovered
    // from it.
    orphanStream = DataObjectBytes(*stray);
    // Owned by an ID never stored.
    auto lost = payments(s, 5000);
    missing = lost->GetID();
    missingStream = DataObjectBytes(*lost);
    // Owned by an object that is no patient.
    auto other = payments(s, own->GetID());
    wrongClass = other->GetID();
    wrongClassStream = DataObjectBytes(*other);
    // The records of patients whose links were lost (none, or a record gone): the
    // first each owns is theirs (the patient bundle links it again); a second is not.
    auto unlinked = patient(s, 4000, "Unlinked");
    lostFirst = payments(s, unlinked->GetID())->GetID();
    auto dangling = patient(s, 4001, "Dangling");
    // An ID under which nothing is stored. For the check this is the same as no link at all, so
    // the patient's first record is kept.
    dangling->SetPaymentsID(99999);
    s.Save(dangling, false);
    danglingFirst = payments(s, dangling->GetID())->GetID();
    auto second = payments(s, dangling->GetID());
    lostSecond = second->GetID();
    lostSecondStream = DataObjectBytes(*second);
  });
  auto server = open();
  EXPECT_NE(server->Load(kept), nullptr);
  EXPECT_EQ(server->Load(orphan), nullptr);
  EXPECT_EQ(server->Load(missing), nullptr);
  EXPECT_EQ(server->Load(wrongClass), nullptr);
  EXPECT_NE(server->Load(lostFirst), nullptr);
  EXPECT_NE(server->Load(danglingFirst), nullptr);
  EXPECT_EQ(server->Load(lostSecond), nullptr);
  QFile ers(path("Arvale.ers"));
  ASSERT_TRUE(ers.open(QIODevice::ReadOnly));
  // In the order of their owners' IDs.
  EXPECT_EQ(ers.readAll(), orphanStream + wrongClassStream + lostSecondStream + missingStream);
  const QStringList log = textLogLines();
  // The pass begins its log with the same text as its window's caption. From there 19 lines belong
  // to it: the caption, four lines for each of the four removed records and one for each of the
  // two kept ones. The address in a line is the offset of that record in the error stream, so the
  // first is 0 and each later one is the sum of the sizes before it.
  const qsizetype at = log.indexOf(QStringLiteral("Checking 7 Payments Objects"));
  ASSERT_GE(at, 0) << log.join('\n').toStdString();
  EXPECT_EQ(log.mid(at, 19),
            (QStringList{"Checking 7 Payments Objects",
                         QStringLiteral("Deleting Payments ID %1 & writing to error stream, address 0").arg(orphan),
                         "  Patient code 3, Ann Owner", "  Payment 09/12/2025 12.50", "  Payment  -3.00",
                         QStringLiteral("Deleting Payments ID %1 & writing to error stream, address %2")
                             .arg(wrongClass)
                             .arg(orphanStream.size()),
                         "  No patient associated", "  Payment 09/12/2025 12.50", "  Payment  -3.00",
                         QStringLiteral("Payments ID %1 kept: patient code 4000, Ann Unlinked has lost the link to it")
                             .arg(lostFirst),
                         QStringLiteral("Payments ID %1 kept: patient code 4001, Ann Dangling has lost the link to it")
                             .arg(danglingFirst),
                         QStringLiteral("Deleting Payments ID %1 & writing to error stream, address %2")
                             .arg(lostSecond)
                             .arg(orphanStream.size() + wrongClassStream.size()),
                         "  Patient code 4001, Ann Dangling", "  Payment 09/12/2025 12.50", "  Payment  -3.00",
                         QStringLiteral("Deleting Payments ID %1 & writing to error stream, address %2")
                             .arg(missing)
                             .arg(orphanStream.size() + wrongClassStream.size() + lostSecondStream.size()),
                         "  No patient associated", "  Payment 09/12/2025 12.50", "  Payment  -3.00"}));
  const auto* check = progress("Checking 7 Payments Objects");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->max, 7);
  EXPECT_EQ(check->positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // On demand, with nothing out of order: nothing more is written.
  server->CheckPayments();
  ers.seek(0);
  EXPECT_EQ(ers.readAll().size(),
            orphanStream.size() + missingStream.size() + wrongClassStream.size() + lostSecondStream.size());
}

// The check reads each owner once, in the order the owners lie in the file and those
// close together with one read, however the IDs and the file's order differ: a read
// an owner would make a start over a large practice a system call a patient.
TEST_F(StartupPassesTest, ThePaymentsCheckReadsNeighbouringOwnersTogether) {
  constexpr int Patients = 60;
  std::vector<int32_t> linked;
  build([&](TTarvisLocalServer& s) {
    // Puts all the saves of this practice into one update.
    s.BeginUpdate();
    std::vector<std::shared_ptr<TDentalPatient>> owners;
    for (int i = 0; i < Patients; ++i) {
      auto p = patient(s, i + 1);
      // A container of a practice's size between one patient and the next.
      auto pay = payments(s, p->GetID());
      // Makes each container large, so that the patients do not simply lie side by side in the
      // file and the check has to bridge the gaps between them.
      for (int k = 0; k < 80; ++k) pay->AddPayment()->SetAmount(k);
      s.Save(pay, false);
      linkPayments(s, p, pay);
      linked.push_back(pay->GetID());
      owners.push_back(p);
    }
    // Grown, these move to the end of the file.
    for (int i : {3, 30, 50}) {
      // The longer address no longer fits in the old place. Patients 4, 31 and 51 so lie behind
      // the others, and the order of the IDs is not the order in the file.
      owners[size_t(i)]->SetAddress(QString(3000, u'a'));
      s.Save(owners[size_t(i)], false);
    }
    prefs(s, true);
    s.EndUpdate();
  });
  FaultInjectionEnv env;
  // The passes are kept out of the start so that the reads counted below come from the one direct
  // call of CheckPayments().
  setStartupValue(QStringLiteral("SkipStartupChecks"), true);
  SetDataServer(nullptr);
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  options.FileLayer = &env;
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  const QString data = TTarvisLocalServer::DataFileName();
  // Opening the file has its own reads; only the difference from here on is measured.
  const int before = env.readCount(data);
  server->CheckPayments();
  // One read for each owner would make 60. The bound of 3 leaves room for the patients lying
  // together and the few moved to the end.
  EXPECT_LE(env.readCount(data) - before, 3);
  // Reading in file order must still match each owner to its own record: a mix-up would show here
  // as a record removed.
  for (int32_t id : linked) EXPECT_NE(server->Load(id), nullptr) << id;
}

TEST_F(StartupPassesTest, ARecordThatCannotBeLoadedOrWhoseOwnerCannotBeLoadedIsKept) {
  int32_t record = 0, unreadable = 0;
  QByteArray ownerStream, unreadableStream;
  build([&](TTarvisLocalServer& s) {
    // Owned by an ID never stored: removed, were it readable.
    auto lost = payments(s, 6000);
    unreadable = lost->GetID();
    unreadableStream = DataObjectBytes(*lost);
    prefs(s, true);
    patient(s, 9);
    auto p = patient(s, 2, "Damaged");
    auto pay = payments(s, p->GetID());
    record = pay->GetID();
    linkPayments(s, p, pay);
    // Taken after linkPayments(), which saves the patient once more. Bytes taken earlier would
    // lack the link and would not match what is stored.
    ownerStream = DataObjectBytes(*p);
  });
  // The owner's stream is damaged on disk.
  {
    QFile f(TTarvisLocalServer::DataFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray bytes = f.readAll();
    for (const QByteArray& stream : {ownerStream, unreadableStream}) {
      // Finds the stored object by its content and overwrites its first four bytes in place. The
      // file keeps its size and the other objects stay readable.
      const qsizetype at = bytes.indexOf(stream);
      ASSERT_GE(at, 0);
      f.seek(at);
      f.write("XXXX");
    }
  }
  testsupport::DebugLogCapture debugLog;
  auto server = open();
  // An owner that cannot be read is not the same as an owner that does not exist: nothing is known
  // about the link, so the record must not be removed.
  EXPECT_NE(server->Load(record), nullptr);
  // A removed record would load as null. The exception shows that the damaged bytes are still on
  // file under this ID.
  EXPECT_ANY_THROW(server->Load(unreadable));  // still there, as it was
  // The error stream is created only when there is a record to write to it.
  EXPECT_FALSE(QFile::exists(path("Arvale.ers")));
  EXPECT_EQ(debugLog.startingWith(QStringLiteral("Payments ID %1 cannot be loaded and is kept: ").arg(unreadable)).size(), 1);
  const QStringList lines = debugLog.startingWith(QStringLiteral("Payments ID %1 cannot be checked and is kept: ").arg(record));
  EXPECT_EQ(lines.size(), 1);
  // value(0) gives an empty string when no line was captured. textLogLines() never holds one, so
  // the check then fails without reading past the end of the list.
  EXPECT_TRUE(textLogLines().contains(lines.value(0)));
}

TEST_F(StartupPassesTest, TheCheckPaymentsSettingSwitchesThePassOffOnlyWhenFalse) {
  int32_t stray = 0;
  // Stores a new stray record each time, because a start with the pass on removes the one before.
  auto make = [&] {
    build([&](TTarvisLocalServer& s) { stray = payments(s, 777)->GetID(); });
  };
  make();
  setStartupValue(QStringLiteral("CheckPayments"), false);
  {
    auto server = open();
    EXPECT_NE(server->Load(stray), nullptr);
    EXPECT_FALSE(captions().contains(QStringLiteral("Checking 1 Payments Objects")));
  }
  // The same record is used again: the start with the setting off has left it in place.
  setStartupValue(QStringLiteral("CheckPayments"), true);
  {
    auto server = open();
    EXPECT_EQ(server->Load(stray), nullptr);
  }
  make();
  // With no value at all the pass runs, so only an explicit false switches it off.
  deleteStartupValue(QStringLiteral("CheckPayments"));
  auto server = open();
  EXPECT_EQ(server->Load(stray), nullptr);
}

TEST_F(StartupPassesTest, AnErrorStreamThatCannotBeOpenedFailsTheStartAfterTheBracketAndDeletesNothing) {
  int32_t stray = 0;
  build([&](TTarvisLocalServer& s) { stray = payments(s, 777)->GetID(); });
  // Held open exclusively by someone else.
  std::unique_ptr<StoreFile> held = Env::defaultEnv()->openFile(path("Arvale.ers"), Env::Create | Env::Exclusive);
  EXPECT_THROW(open(), EFileError);
  // The exception passes through the busy bracket, which must be closed on the way out.
  EXPECT_EQ(ui->busyDepth, 0);
  // A server whose start failed must not be left behind as the global one.
  EXPECT_EQ(DataServer(), nullptr);
  held.reset();
  // Looks at the data without running the check. A normal start would remove the record and could
  // not show that the failed one had kept it.
  setStartupValue(QStringLiteral("SkipStartupChecks"), true);
  {
    auto server = open();
    EXPECT_NE(server->Load(stray), nullptr);
  }
  setStartupValue(QStringLiteral("SkipStartupChecks"), false);
  // Once the stream can be opened, the next normal start finishes the work.
  auto server = open();
  EXPECT_EQ(server->Load(stray), nullptr);
}

// --- Open-course counts ----------------------------------------------------------

TEST_F(StartupPassesTest, OpenCourseCountsAreSetOnceAndTheFlagRecordsIt) {
  int32_t counted = 0, wrong = 0;
  build([&](TTarvisLocalServer& s) {
    prefs(s, false);
    auto p = patient(s, 1, "Counted");
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(p->GetID());
    courses->AddCourse();
    // Three courses with one completed give the expected count of 2. The patient's own count is
    // never set here, so it has to come from the pass.
    courses->AddCourse()->SetCompletionDate(Day);
    courses->AddCourse();
    s.Save(courses, false);
    p->SetCoursesID(courses->GetID());
    s.Save(p, false);
    counted = p->GetID();
    // Courses link naming a payments record.
    auto q = patient(s, 2, "Wrong");
    auto pay = payments(s, q->GetID());
    linkPayments(s, q, pay);
    // The ID leads to an object of the wrong class. The pass must report this patient and go on
    // with the others.
    q->SetCoursesID(pay->GetID());
    s.Save(q, false);
    wrong = q->GetID();
    patient(s, 3, "None");
  });
  // The balance and lapse passes are not this test's.
  build([&](TTarvisLocalServer& s) {
    auto prefs = storedPrefs(s);
    prefs->SetBalanceRecalcDone(true);
    prefs->SetLapseDatesDone(true);
    s.Save(prefs, false);
  });
  testsupport::DebugLogCapture debugLog;
  {
    auto server = open();
    EXPECT_EQ(std::dynamic_pointer_cast<IDentalPatient>(server->Get(counted))->GetOpenCoursesCount(), 2);
    EXPECT_TRUE(storedPrefs(*server)->GetOpenCoursesDone());
  }
  // This starts the practice a second time while the log is still being captured. The list below
  // has just the two lines of the first start, so the second, with the flag set, did not go
  // through the patients again.
  const QString expected = QStringLiteral("Expected TCourses but found TPayments with ID %1")
                               .arg(std::dynamic_pointer_cast<IDentalPatient>(open()->Get(wrong))->GetCoursesID());
  EXPECT_EQ(debugLog.startingWith("Expected TCourses"), (QStringList{expected, expected + " (EArvaleError)"}));
  const auto* check = progress("Updating 1 patients");  // the pass's window, its caption changed
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->max, 1);
  // Positions 1 to 3 are the patients checked, then the window starts again at 0 for the saves.
  // Only one patient is saved: the one with the wrong link is passed over and the one without
  // courses already has the right count of 0.
  EXPECT_EQ(check->positions, (std::vector<int>{1, 2, 3, 0, 1}));
  const auto* pass = check;
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->max, 1);
  // Done once: a changed count is left alone from now on.
  ui->progressWindows.clear();
  build([&](TTarvisLocalServer& s) {
    auto p = std::dynamic_pointer_cast<TDentalPatient>(s.Get(counted));
    // A wrong count on purpose, as the true one is 2. If it is still 0 after the next start, the
    // pass did not run again.
    p->SetOpenCoursesCount(0);
    s.Save(p, false);
  });
  auto server = open();
  EXPECT_EQ(std::dynamic_pointer_cast<IDentalPatient>(server->Get(counted))->GetOpenCoursesCount(), 0);
  EXPECT_FALSE(captions().contains(QStringLiteral("Checking open courses for 3 patients")));
}

TEST_F(StartupPassesTest, BalancesAreRecalculatedOnceAndACalculatorCourseWithoutTheCalculatorKeepsItsValues) {
  // The network data server has no fee calculator running.
  CalculatorObserver().reset();
  ForgetForceLegacyFeeCalculator();
  int32_t paid = 0, priv = 0, calc = 0, right = 0;
  build([&](TTarvisLocalServer& s) {
    onlyPass(s, "balances");
    auto a = patient(s, 1, "Paid");
    linkPayments(s, a, payments(s, a->GetID()));  // 12.50 and -3.00
    paid = a->GetID();
    auto b = patient(s, 2, "Private");
    std::shared_ptr<TCourses> courses;
    // Before the fee calculator took over: priced here.
    const TDateTime before = EncodeDate(2016, 3, 1);
    auto& done = course(s, b, courses, before);
    privateItem(done, 40, before);
    done.SetCompletionDate(before);
    privateItem(course(s, b, courses, before + 10), 25, 0);  // open, estimated only
    // course() has saved the container while it was empty, so the two courses and their items
    // reach the file only with this save.
    s.Save(courses, false);
    priv = b->GetID();
    auto c = patient(s, 3, "Calculator");
    std::shared_ptr<TCourses> calculated;
    privateItem(course(s, c, calculated, EncodeDate(2020, 5, 1)), 30, EncodeDate(2020, 5, 1));
    s.Save(calculated, false);
    // A value that no calculation here would give. Finding 99 again shows that the balance was
    // left alone and not worked out as 0 or 30.
    c->SetClosedBalance(99);
    s.Save(c, false);
    calc = c->GetID();
    right = patient(s, 4, "Right")->GetID();
  });
  testsupport::DebugLogCapture debugLog;
  auto server = open();
  auto get = [&](int32_t id) { return std::dynamic_pointer_cast<IDentalPatient>(server->Get(id)); };
  // Payments lower the balance: 12.50 less 3.00 is 9.50 paid, with nothing charged, hence -9.50.
  EXPECT_DOUBLE_EQ(get(paid)->GetClosedBalance(), -9.5);
  EXPECT_DOUBLE_EQ(get(priv)->GetClosedBalance(), 40);
  // The estimate is not owed: the fourth total is 40 (a dental patient's outstanding
  // balance is worked out again, not stored).
  EXPECT_EQ(get(priv)->GetTotalsData(), (TPatientTotals{25, 40, 25, 40}));
  // The open-course pass is marked as done in this practice, so this count comes from the balance
  // pass, which sets it as well.
  EXPECT_EQ(get(priv)->GetOpenCoursesCount(), 1);
  EXPECT_DOUBLE_EQ(get(calc)->GetClosedBalance(), 99);
  EXPECT_EQ(get(calc)->GetTotalsData(), (TPatientTotals{0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(get(right)->GetClosedBalance(), 0);
  EXPECT_EQ(debugLog.startingWith("Patient ID "),
            QStringList{QStringLiteral("Patient ID %1 (Code=3) - Course 1 is priced by the fee calculator, which is not "
                                       "running here: the balance is left as it is (EArvaleError)")
                            .arg(calc)});
  EXPECT_TRUE(storedPrefs(*server)->GetBalanceRecalcDone());
  EXPECT_NE(NhsRulesObserver(), nullptr);  // made for the pass
  const QStringList log = textLogLines();
  EXPECT_TRUE(log.contains("Patient Ann Paid (1) totals updated"));
  EXPECT_TRUE(log.contains("Patient Ann Private (2) totals updated"));
  EXPECT_FALSE(log.join('\n').contains("Calculator (3)"));
  EXPECT_FALSE(log.join('\n').contains("Right (4)"));
  const auto* pass = progress("Updating 2 patients");
  ASSERT_NE(pass, nullptr);
  // All four patients are looked at, then two are saved. The calculator patient is given up and
  // the last one has a right balance already.
  EXPECT_EQ(pass->positions, (std::vector<int>{1, 2, 3, 4, 0, 1, 2}));
  EXPECT_EQ(pass->max, 2);
  // Once: a balance changed afterwards is left alone by the next start.
  server.reset();
  build([&](TTarvisLocalServer& s) {
    auto p = std::dynamic_pointer_cast<TDentalPatient>(s.Get(paid));
    p->SetClosedBalance(1);
    s.Save(p, false);
  });
  auto again = open();
  EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<IDentalPatient>(again->Get(paid))->GetClosedBalance(), 1);
  EXPECT_FALSE(captions().join('|').contains("Recalculating")) << captions().join('|').toStdString();
}

TEST_F(StartupPassesTest, LapseDatesFollowTheAcceptanceDateOrTheLatestExamination) {
  // The lapse date is 456 days after the later of the acceptance date and the latest examination:
  // 45000 gives 45456. A later examination also becomes the acceptance date, as 44000 with an
  // examination on 45000 ends at 45000. With neither date both fields stay as stored.
  struct Case {
    const char* surname;
    TDateTime acceptance, lapse;  // stored
    TDateTime examination;        // 0: none
    bool courses;
    TDateTime acceptanceAfter, lapseAfter;
  };
  const Case cases[] = {
      {"Accepted later", 45000, 0, 44000, true, 45000, 45456},
      {"Examined later", 44000, 44456, 45000, true, 45000, 45456},
      {"Right already", 45000, 45456, 44000, true, 45000, 45456},
      // Nothing to date from: the lapse date stays (no lapse in April 1901).
      {"No dates", 0, 12345, 0, true, 0, 12345},
      {"No courses", 0, 12345, 0, false, 0, 12345},
  };
  std::vector<int32_t> ids;
  build([&](TTarvisLocalServer& s) {
    onlyPass(s, "lapse dates");
    int32_t code = 1;
    for (const Case& c : cases) {
      auto p = patient(s, code++, QLatin1String(c.surname));
      p->SetAcceptanceDate(c.acceptance);
      p->SetLapseDate(c.lapse);
      s.Save(p, false);
      if (c.courses) {
        std::shared_ptr<TCourses> courses;
        // The course is dated 45100, later than any of the examinations. If the pass took the
        // course's date and not the item's, the lapse date would come out as 45556 and the test
        // would fail.
        auto& one = course(s, p, courses, Day - 900);
        if (c.examination) examination(one, c.examination);
        s.Save(courses, false);
      }
      ids.push_back(p->GetID());
    }
  });
  auto server = open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].surname);
    auto p = std::dynamic_pointer_cast<IDentalPatient>(server->Get(ids[i]));
    EXPECT_EQ(p->GetAcceptanceDate(), cases[i].acceptanceAfter);
    EXPECT_EQ(p->GetLapseDate(), cases[i].lapseAfter);
  }
  const QStringList log = textLogLines();
  EXPECT_TRUE(log.contains("Patient Ann Accepted later (1) totals updated"));
  EXPECT_TRUE(log.contains("Patient Ann Examined later (2) totals updated"));
  EXPECT_FALSE(log.join('\n').contains("Right already"));
  EXPECT_TRUE(storedPrefs(*server)->GetLapseDatesDone());
  const auto* pass = progress("Updating 2 patients");
  ASSERT_NE(pass, nullptr);
  // Five patients are checked but only two are saved, so the maximum is 2. One has the right dates
  // already and two have nothing to date from.
  EXPECT_EQ(pass->max, 2);
  // The pass's own window, its caption changed for the saves.
  EXPECT_FALSE(captions().contains("Recalculating lapse dates for 5 patients"));
}

TEST_F(StartupPassesTest, WithTheFlagsSetTheOneOffPassesDoNothing) {
  build([&](TTarvisLocalServer& s) {
    prefs(s, true);
    auto p = patient(s, 1);
    linkPayments(s, p, payments(s, p->GetID()));
  });
  auto server = open();
  // The only window left is that of the payments check. It has its own setting and runs at each
  // start, whatever the one-off flags say.
  EXPECT_EQ(captions(), QStringList{"Checking 1 Payments Objects"});
  auto p = std::dynamic_pointer_cast<IDentalPatient>(server->FindPatientByCode(1));
  EXPECT_DOUBLE_EQ(p->GetClosedBalance(), 0);  // the payments would have made it -9.50
}

// --- Totals check ----------------------------------------------------------------

TEST_F(StartupPassesTest, TheTotalsCheckWritesItsCorrectionsForASpreadsheet) {
  build([&](TTarvisLocalServer& s) {
    prefs(s, true);
    auto quoted = patient(s, 7, QStringLiteral("O'Neil \"Nan\""));
    quoted->SetTitle(QStringLiteral("Mrs"));
    quoted->SetDOB(EncodeDate(1970, 5, 4));
    quoted->SetClosedBalance(5);
    // linkPayments() saves the patient, so the title, date of birth and wrong balance set above
    // need no save of their own.
    linkPayments(s, quoted, payments(s, quoted->GetID()));  // 9.50 paid: -9.50 closed
    auto zero = patient(s, 8, QStringLiteral("Zero"));
    zero->SetClosedBalance(0.001);  // a fraction of a penny is no correction
    s.Save(zero, false);
    auto owed = patient(s, 9, QStringLiteral("Owed"));
    owed->SetClosedBalance(-2);
    s.Save(owed, false);  // nothing owed: 0.00
    patient(s, 10, QStringLiteral("Right"));
  });
  auto server = open();
  {
    // The clock is fixed for this block because the heading of the file carries the date and time
    // of the check.
    testsupport::FixedClock clock(EncodeDate(2025, 12, 9) + EncodeTime(14, 5, 0, 0));
    server->CheckTotals();
  }
  EXPECT_EQ(ui->messageTexts(),
            QStringList{"2 out of 4 patients corrected - see Corrected Totals.csv for details"});
  const auto* check = progress("Checking 4 patients");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->max, 4);
  EXPECT_EQ(check->positions, (std::vector<int>{1, 2, 3, 4}));
  const QString csv = path("Corrected Totals.csv");
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file shows balances with the sign turned round: a stored 5 appears as -5.00 and a stored
  // -9.50 as 9.50. Quotes inside a name are doubled, and a missing date of birth is an empty
  // field. The pound sign is the single byte A3; the literal is split after it where a digit
  // follows, as that digit would otherwise be read as part of the escape.
  EXPECT_EQ(file.readAll(), QByteArray("\r\nCorrecting Totals on 09-Dec-2025 at 2:05 pm\r\n"
                                       "\"Code\",\"Name\",\"DOB\",\"Old Balance\",\"Corrected Balance\"\r\n"
                                       "\"7\",\"Mrs Ann O'Neil \"\"Nan\"\"\",\"04/05/1970\",\"\xA3-5.00\",\"\xA3" "9.50\"\r\n"
                                       "\"9\",\"Ann Owed\",\"\",\"\xA3" "2.00\",\"\xA3" "0.00\"\r\n"));
  file.close();
  // Saved: a second check finds nothing and writes nothing.
  ui->messages.clear();
  server->CheckTotals();
  // With no corrections the message does not point to the file either.
  EXPECT_EQ(ui->messageTexts(), QStringList{"0 out of 4 patients corrected"});
  // A later correction is appended.
  {
    auto p = std::dynamic_pointer_cast<TDentalPatient>(server->FindPatientByCode(10));
    // Breaks a patient that was right before, so the second entry in the file has one line of its
    // own: a stored 1.50 shown as -1.50.
    p->SetClosedBalance(1.5);
    server->Save(p, false);
    testsupport::FixedClock clock(EncodeDate(2025, 12, 10) + EncodeTime(9, 0, 0, 0));
    server->CheckTotals();
  }
  // Reads the file back with another program's CSV reader. The comparison of bytes shows what was
  // written; this shows that the doubled quotes, empty fields and pound signs come apart again as
  // meant.
  QProcess python;
  python.start("python3", {"-c",
                           "import csv,sys\n"
                           "for row in csv.reader(open(sys.argv[1], newline='', encoding='cp1252')):\n"
                           "  print('|'.join(row))\n",
                           csv});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).split('\n'),
            (QStringList{"", "Correcting Totals on 09-Dec-2025 at 2:05 pm", "Code|Name|DOB|Old Balance|Corrected Balance",
                         "7|Mrs Ann O'Neil \"Nan\"|04/05/1970|\u00A3-5.00|\u00A3" "9.50",
                         "9|Ann Owed||\u00A3" "2.00|\u00A3" "0.00", "", "Correcting Totals on 10-Dec-2025 at 9:00 am",
                         "Code|Name|DOB|Old Balance|Corrected Balance", "10|Ann Right||\u00A3-1.50|\u00A3" "0.00", ""}));
}

TEST_F(StartupPassesTest, WithoutPracticePreferencesTheOneOffPassesDoNothing) {
  build([&](TTarvisLocalServer& s) { patient(s, 1); });
  auto server = open();
  // The start must not create preferences of its own accord. Without them there are no flags to
  // read or to set, so the one-off passes stay out altogether.
  EXPECT_EQ(storedPrefs(*server), nullptr);
  for (const QString& caption : captions()) {
    EXPECT_FALSE(caption.startsWith("Checking open courses"));
    EXPECT_FALSE(caption.startsWith("Recalculating"));
  }
}

}  // namespace
