// The dental patient bundle on a real practice data file: taking up patients, the
// containers loaded on first use (links repaired, courses found by the index), the
// save order in one bracket, the balance and the copy of a patient into a course.

#include "dataserver/tests/PracticeFolders.h"
#include "dataserver/TarvisServer.h"

#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/TextLog.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "store/testsupport/DataFileTestSupport.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

const TDateTime Today = EncodeDate(2025, 6, 15);

// Counts the times it is told.
class TCountingObserver : public IPatientBundleObserver {
public:
  int count = 0;
  void BundleChanged() override { ++count; }
};

// The objects saved with notification, by class and ID.
class TSavedObjects : public IServerObserver {
public:
  QStringList saved;
  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override { saved << object->GetClassName(); }
  void ObjectDeleted(int32_t) override {}
};

class PatientBundleTest : public PracticeFolders {
protected:
  std::shared_ptr<TTarvisLocalServer> open(Env* env = nullptr) {
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    options.FileLayer = env;
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    return server;
  }
  // A stored patient named so.
  static std::shared_ptr<TDentalPatient> storePatient(IDataServer& server, const QString& surname) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetTitle(QStringLiteral("Mr"));
    patient->SetForename(QStringLiteral("John"));
    patient->SetSurname(surname);
    server.Save(patient, false);
    return patient;
  }
  static QString messageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
    }
    return QStringLiteral("no error");
  }
  static QString textLog() {
    QFile file(AppLogFileName());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll());
  }
  testsupport::ScopedUserInteraction ui;
  // The file layer of the tests that count syncs or cut the power: it outlives the
  // process-wide data server, which TearDown closes.
  FaultInjectionEnv env;
};

TEST_F(PatientBundleTest, TakesUpPatientsAndTellsItsObserversOnlyOfAChange) {
  auto server = open();
  auto stored = storePatient(*server, QStringLiteral("Smith"));
  auto bundle = std::make_shared<TDentalPatientBundle>();
  auto observer = std::make_shared<TCountingObserver>();
  bundle->AddObserver(observer);
  bundle->AddObserver(observer);  // once only

  EXPECT_EQ(bundle->GetPatientID(), -1);
  EXPECT_EQ(bundle->GetPatient(), nullptr);
  bundle->LoadPatient(-1);  // the same "ID": nothing
  EXPECT_EQ(observer->count, 0);

  auto created = bundle->GetOrCreateDentalPatient();
  ASSERT_TRUE(created);
  EXPECT_EQ(bundle->GetPatientID(), 0);
  EXPECT_EQ(observer->count, 1);
  bundle->LoadPatient(0);  // a new patient is held already
  EXPECT_EQ(bundle->GetDentalPatient(), created);
  EXPECT_EQ(observer->count, 1);
  EXPECT_EQ(bundle->GetOrCreatePatient(), created);

  bundle->Save();
  EXPECT_GT(bundle->GetPatientID(), stored->GetID());
  const int32_t savedID = bundle->GetPatientID();

  bundle->LoadPatient(stored->GetID());
  EXPECT_EQ(observer->count, 2);
  EXPECT_EQ(bundle->GetDentalPatient()->GetSurname(), "Smith");
  bundle->LoadPatient(stored->GetID());
  EXPECT_EQ(observer->count, 2);

  // 0 on a stored patient: a new one, with the next number.
  bundle->LoadPatient(0);
  EXPECT_EQ(observer->count, 3);
  EXPECT_EQ(bundle->GetPatientID(), 0);
  EXPECT_EQ(bundle->GetPatient()->GetCode(), created->GetCode() + 1);

  // Failures leave the bundle as it was and tell nobody.
  bundle->LoadPatient(savedID);
  const int told = observer->count;
  auto payments = std::make_shared<TPayments>();
  server->Save(payments, false);
  EXPECT_EQ(messageOf([&] { bundle->LoadPatient(9999); }), "EDataServerError: Object 9999 does not exist");
  EXPECT_EQ(messageOf([&] { bundle->LoadPatient(payments->GetID()); }), "EInvalidCast: Interface not supported");
  EXPECT_EQ(bundle->GetPatientID(), savedID);
  EXPECT_EQ(observer->count, told);

  // Reload takes the stored record afresh and tells the observers.
  bundle->GetPatient()->SetSurname(QStringLiteral("Changed"));
  bundle->Reload();
  EXPECT_EQ(bundle->GetPatientID(), savedID);
  EXPECT_EQ(bundle->GetPatient()->GetSurname(), "");
  EXPECT_EQ(observer->count, told + 1);

  // A patient deleted meanwhile: Reload fails and the bundle keeps the one it held.
  server->Delete(savedID);
  EXPECT_EQ(messageOf([&] { bundle->Reload(); }),
            Format(u"EDataServerError: Object %d does not exist", {savedID}));
  EXPECT_EQ(bundle->GetPatientID(), savedID);

  bundle->RemoveObserver(observer);
  bundle->LoadPatient(stored->GetID());
  EXPECT_EQ(observer->count, told + 1);
}

TEST_F(PatientBundleTest, WithoutAPatientContainersAreNilAndCannotBeMade) {
  auto server = open();
  auto saved = std::make_shared<TSavedObjects>();
  server->AddObserver(saved);
  const int32_t patientCounter = server->GetCounterValue(ctPatient);
  TDentalPatientBundle bundle;
  EXPECT_EQ(bundle.GetPayments(), nullptr);
  EXPECT_EQ(bundle.GetCourses(), nullptr);
  EXPECT_EQ(bundle.GetNotes(), nullptr);
  // Nothing to work out: no patient is made for it.
  EXPECT_NO_THROW(bundle.RecalculateBalance());
  EXPECT_EQ(bundle.GetDentalPatient(), nullptr);
  EXPECT_EQ(bundle.GetPayments(), nullptr);
  EXPECT_EQ(messageOf([&] { bundle.GetOrCreatePayments(); }),
            "EArvaleError: No patient is loaded: the payments cannot be made");
  EXPECT_EQ(messageOf([&] { bundle.GetOrCreateCourses(); }),
            "EArvaleError: No patient is loaded: the courses cannot be made");
  EXPECT_EQ(messageOf([&] { bundle.GetOrCreateNotes(); }),
            "EArvaleError: No patient is loaded: the notes cannot be made");
  // Saves nothing, and ends its bracket.
  EXPECT_NO_THROW(bundle.Save());
  EXPECT_TRUE(saved->saved.isEmpty()) << saved->saved.join(u' ').toStdString();
  EXPECT_EQ(server->GetCounterValue(ctPatient), patientCounter);
  EXPECT_EQ(server->GetUpdateDepth(), 0);
  server->RemoveObserver(saved);
  SetDataServer(nullptr);
  EXPECT_EQ(messageOf([&] { bundle.GetOrCreatePatient(); }), "EArvaleError: No data server is connected");
}

// Wrong-class and dangling links: nil, the link cleared (stored with the next save),
// one line in each log for a wrong class only; the create operation then makes a new
// container with a new ID.
TEST_F(PatientBundleTest, ALinkToAMissingObjectOrOneOfAnotherClassIsCleared) {
  auto server = open();
  auto patient = storePatient(*server, QStringLiteral("O'Brien"));
  auto other = storePatient(*server, QStringLiteral("Other"));
  auto payments = std::make_shared<TPayments>();
  payments->SetLinkID(other->GetID());
  server->Save(payments, false);
  patient->SetNotesID(payments->GetID());  // another patient's payments record under NotesID
  patient->SetCoursesID(other->GetID());   // a patient under CoursesID
  patient->SetPaymentsID(98765);           // an ID never stored
  server->Save(patient, false);

  TDentalPatientBundle bundle;
  bundle.LoadPatient(patient->GetID());
  testsupport::DebugLogCapture debugLog;
  EXPECT_EQ(bundle.GetNotes(), nullptr);
  EXPECT_EQ(bundle.GetCourses(), nullptr);
  EXPECT_EQ(bundle.GetPayments(), nullptr);
  const QString notesLine =
      Format(u"Patient %d (Mr John O'Brien) TNotes ID %d is object type TPayments not TNotes - clearing",
             {patient->GetCode(), payments->GetID()});
  const QString coursesLine =
      Format(u"Patient %d (Mr John O'Brien) TCourses ID %d is object type TDentalPatient not TCourses - clearing",
             {patient->GetCode(), other->GetID()});
  EXPECT_EQ(debugLog.startingWith(QStringLiteral("Patient ")), (QStringList{notesLine, coursesLine}));
  const QString log = textLog();
  EXPECT_TRUE(log.contains(notesLine)) << log.toStdString();
  EXPECT_TRUE(log.contains(coursesLine)) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("98765"))) << log.toStdString();

  auto held = bundle.GetDentalPatient();
  EXPECT_EQ(held->GetNotesID(), 0);
  EXPECT_EQ(held->GetCoursesID(), 0);
  EXPECT_EQ(held->GetPaymentsID(), 0);
  // Not stored until the patient is saved.
  auto before = std::dynamic_pointer_cast<TDentalPatient>(server->Get(patient->GetID()));
  EXPECT_EQ(before->GetNotesID(), payments->GetID());

  auto notes = bundle.GetOrCreateNotes();
  ASSERT_TRUE(notes);
  EXPECT_GT(notes->GetID(), other->GetID());
  EXPECT_EQ(held->GetNotesID(), notes->GetID());
  bundle.Save();
  auto after = std::dynamic_pointer_cast<TDentalPatient>(server->Get(patient->GetID()));
  EXPECT_EQ(after->GetNotesID(), notes->GetID());
  EXPECT_EQ(after->GetCoursesID(), 0);
  EXPECT_EQ(after->GetPaymentsID(), 0);
  auto storedNotes = std::dynamic_pointer_cast<TNotes>(server->Get(notes->GetID()));
  ASSERT_TRUE(storedNotes);
  EXPECT_EQ(storedNotes->GetLinkID(), patient->GetID());
  // The wrongly linked objects are untouched.
  EXPECT_TRUE(std::dynamic_pointer_cast<TPayments>(server->Get(payments->GetID())));
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(other->GetID()))->GetSurname(), "Other");
}

// A patient whose link lost its own payments record (0, a wrong class, an ID never
// stored) finds it by its owner and links it, instead of starting an empty one that
// would leave those payments out of its balance.
TEST_F(PatientBundleTest, APatientsOwnPaymentsAreFoundByTheirOwnerWhenItsLinkLostThem) {
  auto server = open();
  auto notes = std::make_shared<TNotes>();
  server->Save(notes, false);
  for (const int32_t link : {0, int32_t(notes->GetID()), 55555}) {
    SCOPED_TRACE(link);
    auto patient = storePatient(*server, QStringLiteral("Paterson"));
    auto payments = std::make_shared<TPayments>();
    payments->SetLinkID(patient->GetID());
    payments->AddPayment()->SetAmount(30);
    server->Save(payments, false);
    patient->SetPaymentsID(link);
    server->Save(patient, false);

    TDentalPatientBundle bundle;
    bundle.LoadPatient(patient->GetID());
    testsupport::DebugLogCapture debugLog;
    auto found = bundle.GetPayments();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetID(), payments->GetID());
    EXPECT_EQ(bundle.GetDentalPatient()->GetPaymentsID(), payments->GetID());
    const QString line = Format(u"Patient %d (Mr John Paterson) TPayments ID %d found by its owner - linking",
                                {patient->GetCode(), payments->GetID()});
    EXPECT_EQ(debugLog.startingWith(QStringLiteral("Patient ")).last(), line);
    EXPECT_TRUE(textLog().contains(line));
    bundle.RecalculateBalance();
    EXPECT_EQ(bundle.GetDentalPatient()->GetTotalsData()[3], -30);
    bundle.Save();
    EXPECT_EQ(std::dynamic_pointer_cast<TDentalPatient>(server->Get(patient->GetID()))->GetPaymentsID(),
              payments->GetID());
  }
}

TEST_F(PatientBundleTest, CoursesAreFoundByTheIndexWhileTheLinkStaysZero) {
  auto server = open();
  auto patient = storePatient(*server, QStringLiteral("Jones"));
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(patient->GetID());
  courses->AddCourse();
  server->Save(courses, false);
  // A stray container of no patient: a new patient must not take it up.
  auto stray = std::make_shared<TCourses>();
  stray->AddCourse();
  server->Save(stray, false);

  TDentalPatientBundle bundle;
  bundle.LoadPatient(patient->GetID());
  auto found = bundle.GetCourses();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetID(), courses->GetID());
  EXPECT_EQ(found->CourseCount(), 1);
  EXPECT_EQ(bundle.GetDentalPatient()->GetCoursesID(), 0);
  bundle.Save();
  EXPECT_EQ(std::dynamic_pointer_cast<TDentalPatient>(server->Get(patient->GetID()))->GetCoursesID(), 0);

  bundle.LoadPatient(0);
  EXPECT_EQ(bundle.GetCourses(), nullptr);
  auto fresh = bundle.GetOrCreateCourses();
  EXPECT_NE(fresh->GetID(), stray->GetID());
  EXPECT_EQ(fresh->GetPatientID(), 0);
}

// A change of patient drops the containers of the previous one; each getter then
// loads the new patient's own.
TEST_F(PatientBundleTest, AnotherPatientsContainersAreNeverKept) {
  auto server = open();
  TDentalPatientBundle bundle;
  std::vector<int32_t> ids;
  for (const char* name : {"First", "Second"}) {
    bundle.LoadPatient(0);
    bundle.GetDentalPatient()->SetSurname(QLatin1String(name));
    bundle.GetOrCreatePayments()->AddPayment()->SetAmount(name[0] == 'F' ? 1 : 2);
    bundle.GetOrCreateCourses()->AddCourse();
    bundle.GetOrCreateNotes()->AddNote()->SetNotes(QLatin1String(name));
    bundle.Save();
    ids.push_back(bundle.GetPatientID());
  }
  // A container made for a stored patient is dropped when a new patient is taken up.
  bundle.LoadPatient(ids[0]);
  auto firstPayments = bundle.GetPayments();
  bundle.GetOrCreateNotes();
  bundle.LoadPatient(0);
  EXPECT_EQ(bundle.GetPayments(), nullptr);
  EXPECT_EQ(bundle.GetNotes(), nullptr);

  bundle.LoadPatient(ids[0]);
  bundle.GetPayments();
  bundle.GetCourses();
  bundle.GetNotes();
  bundle.LoadPatient(ids[1]);
  EXPECT_EQ(bundle.GetPayments()->GetPayment(0)->GetAmount(), 2);
  EXPECT_EQ(bundle.GetNotes()->GetNote(0)->GetNotes(), "Second");
  EXPECT_EQ(bundle.GetCourses()->GetLinkID(), ids[1]);

  // SetCourses with the first patient's courses switches to that patient.
  auto first = std::dynamic_pointer_cast<ICourses>(server->Get(
      std::dynamic_pointer_cast<TDentalPatient>(server->Get(ids[0]))->GetCoursesID()));
  bundle.SetCourses(first);
  EXPECT_EQ(bundle.GetPatientID(), ids[0]);
  EXPECT_EQ(bundle.GetCourses(), first);
  EXPECT_EQ(bundle.GetPayments()->GetID(), firstPayments->GetID());
  EXPECT_EQ(bundle.GetNotes()->GetNote(0)->GetNotes(), "First");
  bundle.SetCourses(nullptr);
  EXPECT_EQ(bundle.GetPatientID(), ids[0]);
  // Courses whose owner cannot be taken up change nothing.
  auto stray = std::make_shared<TCourses>();
  stray->SetPatientID(98765);
  EXPECT_THROW(bundle.SetCourses(stray), EDataServerError);
  EXPECT_EQ(bundle.GetPatientID(), ids[0]);
  EXPECT_EQ(bundle.GetCourses()->GetLinkID(), ids[0]);

  // Reload drops all three, to be loaded afresh.
  auto payments = bundle.GetPayments();
  bundle.Reload();
  EXPECT_NE(bundle.GetPayments(), payments);
  EXPECT_EQ(bundle.GetPayments()->GetID(), payments->GetID());
}

// The patient always, then payments, courses and notes; courses only when modified;
// containers never loaded are not touched; the save flag is every save's notify.
TEST_F(PatientBundleTest, SavesThePatientThenTheContainersItHoldsInOrder) {
  auto server = open();
  TDentalPatientBundle bundle;
  bundle.GetOrCreatePatient();  // (the patient number is saved here)
  auto saved = std::make_shared<TSavedObjects>();
  server->AddObserver(saved);
  bundle.GetOrCreateNotes();
  bundle.GetOrCreatePayments();
  bundle.GetOrCreateCourses()->AddCourse();
  bundle.Save();
  EXPECT_EQ(saved->saved, (QStringList{"TDentalPatient", "TPayments", "TCourses", "TNotes"}));
  const int32_t id = bundle.GetPatientID();
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(id));
  for (int32_t link : {patient->GetPaymentsID(), patient->GetCoursesID(), patient->GetNotesID()})
    EXPECT_EQ(std::dynamic_pointer_cast<ILinkedObject>(server->Get(link))->GetLinkID(), id);

  const struct {
    const char* what;
    std::function<void(TDentalPatientBundle&)> use;
    QStringList expected;
  } cases[] = {
      {"nothing loaded", [](TDentalPatientBundle&) {}, {"TDentalPatient"}},
      {"payments loaded, unchanged", [](TDentalPatientBundle& b) { b.GetPayments(); },
       {"TDentalPatient", "TPayments"}},
      // (the last open course becomes the current one, as reading makes it)
      {"courses changed",
       [](TDentalPatientBundle& b) { b.GetCourses()->SetCurrentCourse(b.GetCourses()->AddCourse()); },
       {"TDentalPatient", "TCourses"}},
      {"courses loaded, unchanged", [](TDentalPatientBundle& b) { b.GetCourses(); }, {"TDentalPatient"}},
      {"all loaded", [](TDentalPatientBundle& b) { b.GetNotes(), b.GetCourses(), b.GetPayments(); },
       {"TDentalPatient", "TPayments", "TNotes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDentalPatientBundle again;
    again.LoadPatient(id);
    c.use(again);
    saved->saved.clear();
    again.Save();
    EXPECT_EQ(saved->saved, c.expected);
  }

  TDentalPatientBundle quiet;
  quiet.LoadPatient(id);
  quiet.GetPayments();
  quiet.SetSaveFlag(false);
  EXPECT_FALSE(quiet.GetSaveFlag());
  saved->saved.clear();
  quiet.Save();
  EXPECT_EQ(saved->saved, QStringList());
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(id))->GetRevision(), quiet.GetPatient()->GetRevision());
  server->RemoveObserver(saved);
}

TEST_F(PatientBundleTest, OneSyncPerSave) {
  auto server = open(&env);
  server->Save(std::make_shared<TPayments>(), false);  // the files' first change is behind us
  int before = env.syncCount();
  server->Save(std::make_shared<TPayments>(), false);
  const int oneObject = env.syncCount() - before;

  TDentalPatientBundle bundle;
  bundle.GetOrCreatePatient();
  bundle.GetOrCreatePayments()->AddPayment();
  bundle.GetOrCreateCourses()->AddCourse();
  bundle.GetOrCreateNotes()->AddNote();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    before = env.syncCount();
    bundle.Save();
    EXPECT_EQ(env.syncCount() - before, oneObject);
    bundle.GetCourses()->AddCourse();
  }
  EXPECT_EQ(oneObject, 1);
  EXPECT_EQ(server->GetUpdateDepth(), 0);

  // Rewrites in place of blocks already durable (the files closed and opened again):
  // the patient and its containers keep their blocks, side by side, and the save reads
  // each container's old block while the patient's rewrite just after it waits for the
  // bracket's sync.
  // The patient grows, and its block moves past its containers' (as a patient edited
  // over the years does).
  bundle.GetPatient()->SetSurname(QString(300, QChar(u'x')));
  bundle.Save();
  const int32_t id = bundle.GetPatientID();
  server.reset();
  server = open(&env);
  TDentalPatientBundle again;
  again.LoadPatient(id);
  ASSERT_TRUE(again.GetPayments() && again.GetCourses() && again.GetNotes());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    again.GetPayments()->GetPayment(0)->SetAmount(9 + round);
    again.GetNotes()->GetNote(0)->SetNotes(QStringLiteral("Round %1").arg(round));
    before = env.syncCount();
    again.Save();
    // The first change after the open also marks the key file dirty and makes the
    // journal.
    if (round > 0) {
      EXPECT_EQ(env.syncCount() - before, 1);
    }
  }
  server.reset();
  server = open();
  TDentalPatientBundle reread;
  reread.LoadPatient(id);
  EXPECT_EQ(reread.GetPayments()->TotalAmount(), 12);
  EXPECT_EQ(reread.GetNotes()->GetNote(0)->GetNotes(), QStringLiteral("Round 3"));
  EXPECT_EQ(server->GetUpdateDepth(), 0);
}

// A container whose save fails: what was saved before it is kept and acknowledged,
// the bracket is ended, and the error reaches the caller.
class TFailingCourses : public TCourses {
public:
  bool IsModified() const override { throw EArvaleError(QStringLiteral("cannot save the courses")); }
};

TEST_F(PatientBundleTest, AFailedSaveKeepsWhatWasSavedBeforeItAndEndsItsBracket) {
  int32_t id = 0, paymentsID = 0;
  {
    auto server = open(&env);
    TDentalPatientBundle bundle;
    bundle.GetOrCreatePatient();
    bundle.Save();
    id = bundle.GetPatientID();
    bundle.GetDentalPatient()->SetSurname(QStringLiteral("Kept"));
    bundle.GetOrCreatePayments()->AddPayment()->SetAmount(12.5);
    paymentsID = bundle.GetDentalPatient()->GetPaymentsID();
    auto failing = std::make_shared<TFailingCourses>();
    failing->SetLinkID(id);
    bundle.SetCourses(failing);
    EXPECT_EQ(messageOf([&] { bundle.Save(); }), "EArvaleError: cannot save the courses");
    EXPECT_EQ(server->GetUpdateDepth(), 0);
    env.powerCut();  // only what was made durable survives
  }
  SetDataServer(nullptr);
  auto server = open();
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(id));
  EXPECT_EQ(patient->GetSurname(), "Kept");
  EXPECT_EQ(patient->GetPaymentsID(), paymentsID);
  EXPECT_EQ(std::dynamic_pointer_cast<TPayments>(server->Get(paymentsID))->TotalAmount(), 12.5);
}

// Courses with totals (100, 80, 20, 16) and a completed-courses charge of 16,
// payments of 10 and an opening balance of 5.
class TFixedTotalsCourses : public TCourses {
public:
  TCourseTotals GetTotals() override { return {100, 80, 20, 16}; }
  double GetCompletedCoursesCharge() override { return 16; }
  int32_t OpenCourseCount() const override { return 2; }
};

TEST_F(PatientBundleTest, RecalculateBalanceTakesThePaymentsOffTheFourthTotal) {
  auto server = open();
  TDentalPatientBundle bundle;
  auto patient = bundle.GetOrCreateDentalPatient();
  patient->SetOpeningBalance(5);
  bundle.GetOrCreatePayments()->AddPayment()->SetAmount(10);

  // Payments alone.
  bundle.RecalculateBalance();
  EXPECT_EQ(patient->GetTotalsData(), (TPatientTotals{0, 0, 0, -10}));
  EXPECT_DOUBLE_EQ(patient->GetClosedBalance(), -5);
  EXPECT_DOUBLE_EQ(patient->GetOutstandingBalance(), -5);
  EXPECT_EQ(patient->GetOpenCoursesCount(), 0);

  bundle.SetCourses(std::make_shared<TFixedTotalsCourses>());
  bundle.RecalculateBalance();
  EXPECT_EQ(patient->GetTotalsData(), (TPatientTotals{100, 80, 20, 6}));
  EXPECT_DOUBLE_EQ(patient->GetClosedBalance(), 11);
  EXPECT_DOUBLE_EQ(patient->GetOutstandingBalance(), 11);
  EXPECT_EQ(patient->GetOpenCoursesCount(), 2);
}

// Two desks' windows on one patient: while the first holds the patient's payments and
// notes as it read them, the second records a payment and a note; then the first
// saves a change of its own, told of the second's save first (it takes them up) or
// not. Both desks' changes are stored, and the balance counts both payments.
TEST_F(PatientBundleTest, ASaveKeepsThePaymentsAndNotesAnotherDeskStoredMeanwhile) {
  auto server = open();
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "told of the other desk's save" : "not told");
    TDentalPatientBundle setup;
    setup.GetOrCreatePatient();
    setup.GetOrCreatePayments()->AddPayment()->SetAmount(5);
    setup.GetOrCreateNotes()->AddNote()->SetNotes(QStringLiteral("examined"));
    setup.RecalculateBalance();
    setup.Save();
    const int32_t id = setup.GetPatientID();

    TDentalPatientBundle first;
    first.LoadPatient(id);
    first.GetPayments();
    first.GetNotes();
    EXPECT_FALSE(first.TakeUpStoredChanges());

    TDentalPatientBundle second;
    second.LoadPatient(id);
    second.GetPayments()->AddPayment()->SetAmount(12);
    second.GetNotes()->AddNote()->SetNotes(QStringLiteral("paid at the desk"));
    second.RecalculateBalance();
    second.Save();

    first.GetPatient()->SetAddress(QStringLiteral("1 New Street"));
    if (told) {
      EXPECT_TRUE(first.TakeUpStoredChanges());
      EXPECT_EQ(first.GetPayments()->PaymentCount(), 2);
      EXPECT_DOUBLE_EQ(first.GetDentalPatient()->GetTotalsData()[3], -17);
      // A note of its own after it was told.
      first.GetNotes()->AddNote()->SetNotes(QStringLiteral("first desk"));
    }
    first.Save();

    auto stored = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
    EXPECT_EQ(stored->GetAddress(), QStringLiteral("1 New Street"));
    EXPECT_DOUBLE_EQ(stored->GetTotalsData()[3], -17);
    auto payments = std::dynamic_pointer_cast<IPayments>(server->Get(stored->GetPaymentsID()));
    EXPECT_DOUBLE_EQ(payments->TotalAmount(), 17);
    auto notes = std::dynamic_pointer_cast<INotes>(server->Get(stored->GetNotesID()));
    QStringList texts;
    for (int32_t i = 0; i < notes->NoteCount(); ++i) texts << notes->GetNote(i)->GetNotes();
    EXPECT_EQ(texts, told ? QStringList({"examined", "paid at the desk", "first desk"})
                          : QStringList({"examined", "paid at the desk"}));
  }
}

// A window holds a patient's course while the claims paths store a change of it (an
// answer applied by this program, another desk or the network data server), then saves
// a change of its own. Claims fields the claims paths changed are stored as they
// stored them, also where the window changed the same field; the window's own changes
// of fields they left alone are stored, claims fields among them; a course the window
// deleted stays deleted.
TEST_F(PatientBundleTest, ASaveKeepsWhatTheClaimsPathsStoredOnItsCoursesMeanwhile) {
  using TChange = std::function<void(ITreatmentCourse&)>;
  struct TCase {
    const char* name;
    TEdiStatus before;
    TChange claims;  // stored meanwhile
    TChange window;  // the window's own, before its save
    bool deleted;    // the window deletes the course instead
    TEdiStatus status;
    bool errorsCorrected;
    const char* observations;
  };
  const TChange none = [](ITreatmentCourse&) {};
  const TChange reject = [](ITreatmentCourse& c) { c.SetEdiResult(esRejectedByBoard, QStringLiteral("E1. Wrong"), false); };
  const TChange accept = [](ITreatmentCourse& c) { c.SetEdiStatus(esAcknowledged); };
  const TChange dontSend = [](ITreatmentCourse& c) { c.SetEdiStatus(esDontSend); };
  const TChange observe = [](ITreatmentCourse& c) { c.SetObservations(QStringLiteral("seen")); };
  const TChange corrected = [](ITreatmentCourse& c) { c.SetErrorsCorrected(true); };
  const TCase cases[] = {
      {"the window's own claim state, nothing stored meanwhile", esReadyToSend, none, dontSend, false, esDontSend, true, ""},
      {"an answer meanwhile, the window's other change", esSent, accept, observe, false, esAcknowledged, true, "seen"},
      {"an answer meanwhile, the window's claim state", esSent, reject, dontSend, false, esRejectedByBoard, false, ""},
      {"a rejection meanwhile, the window's errors corrected", esSent, reject, corrected, false, esRejectedByBoard, false, ""},
      {"a rejection before, the window's errors corrected", esRejectedByBoard, none, corrected, false, esRejectedByBoard,
       true, ""},
      {"an answer meanwhile, the course deleted by the window", esSent, accept, none, true, esAcknowledged, true, ""},
  };
  auto server = open();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDentalPatientBundle setup;
    setup.GetOrCreatePatient();
    const auto course = setup.GetOrCreateCourses()->AddCourse();
    course->SetEDIRef(900);
    course->SetEdiTransmissionID(4);
    course->SetEdiStatus(c.before);
    if (c.before == esRejectedByBoard) course->SetEdiResult(esRejectedByBoard, QStringLiteral("E0. Earlier"), false);
    setup.Save();
    const int32_t id = setup.GetPatientID();
    const int32_t courseID = course->GetID();

    TDentalPatientBundle window;
    window.LoadPatient(id);
    const auto held = window.GetCourses();
    const auto stored = std::dynamic_pointer_cast<ICourses>(server->Get(held->GetID()));
    c.claims(*stored->FindCourse(courseID));
    server->Save(std::dynamic_pointer_cast<IDataObject>(stored), false);
    if (c.deleted)
      held->DeleteCourse(courseID);
    else
      c.window(*held->FindCourse(courseID));
    window.GetPatient()->SetAddress(QStringLiteral("1 New Street"));
    window.Save();

    TDentalPatientBundle reread;
    reread.LoadPatient(id);
    EXPECT_EQ(reread.GetPatient()->GetAddress(), QStringLiteral("1 New Street"));
    const auto result = reread.GetCourses()->FindCourse(courseID);
    if (c.deleted) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetEdiStatus(), c.status);
    EXPECT_EQ(result->GetErrorsCorrected(), c.errorsCorrected);
    EXPECT_EQ(result->GetObservations(), QString::fromLatin1(c.observations));
    EXPECT_EQ(result->GetEDIRef(), 900);
  }
}

// One of a bundle's two numbered lists, as the merge table below reads and changes
// it: each item a number and a value (a payment's amount, a note's text).
struct TListUnderTest {
  const char* name;
  std::function<void(TDentalPatientBundle&, const QString&)> add;
  std::function<void(TDentalPatientBundle&, int32_t, const QString&)> edit;
  std::function<void(TDentalPatientBundle&, int32_t)> remove;
  // "number:value" per item, in list order.
  std::function<QStringList(TDentalPatientBundle&)> items;
};

template <class TItem>
int32_t indexOfNumber(int32_t count, const std::function<std::shared_ptr<IInterface>(int32_t)>& item, int32_t id) {
  for (int32_t i = 0; i < count; ++i)
    if (std::dynamic_pointer_cast<TItem>(item(i))->GetID() == id) return i;
  throw std::runtime_error("no item of that number");
}

const TListUnderTest PaymentsList = {
    "payments",
    [](TDentalPatientBundle& b, const QString& v) { b.GetOrCreatePayments()->AddPayment()->SetAmount(v.toDouble()); },
    [](TDentalPatientBundle& b, int32_t id, const QString& v) {
      auto p = b.GetPayments();
      p->GetPayment(indexOfNumber<TPayment>(p->PaymentCount(), [&](int32_t i) { return p->GetPayment(i); }, id))
          ->SetAmount(v.toDouble());
    },
    [](TDentalPatientBundle& b, int32_t id) {
      auto p = b.GetPayments();
      p->DeletePayment(indexOfNumber<TPayment>(p->PaymentCount(), [&](int32_t i) { return p->GetPayment(i); }, id));
    },
    [](TDentalPatientBundle& b) {
      QStringList out;
      auto p = b.GetPayments();
      for (int32_t i = 0; i < p->PaymentCount(); ++i)
        out << QStringLiteral("%1:%2").arg(std::dynamic_pointer_cast<TPayment>(p->GetPayment(i))->GetID())
                   .arg(p->GetPayment(i)->GetAmount());
      return out;
    }};

const TListUnderTest NotesList = {
    "notes",
    [](TDentalPatientBundle& b, const QString& v) { b.GetOrCreateNotes()->AddNote()->SetNotes(v); },
    [](TDentalPatientBundle& b, int32_t id, const QString& v) {
      auto n = b.GetNotes();
      n->GetNote(indexOfNumber<TNote>(n->NoteCount(), [&](int32_t i) { return n->GetNote(i); }, id))->SetNotes(v);
    },
    [](TDentalPatientBundle& b, int32_t id) {
      auto n = b.GetNotes();
      n->DeleteNote(indexOfNumber<TNote>(n->NoteCount(), [&](int32_t i) { return n->GetNote(i); }, id));
    },
    [](TDentalPatientBundle& b) {
      QStringList out;
      auto n = b.GetNotes();
      for (int32_t i = 0; i < n->NoteCount(); ++i)
        out << QStringLiteral("%1:%2").arg(std::dynamic_pointer_cast<TNote>(n->GetNote(i))->GetID())
                   .arg(n->GetNote(i)->GetNotes());
      return out;
    }};

// Changes to a list, each "+value" (add), "~number=value" (edit) or "-number"
// (delete).
void applyChanges(const TListUnderTest& list, TDentalPatientBundle& bundle, const QStringList& changes) {
  for (const QString& change : changes) {
    const QString rest = change.mid(1);
    if (change.startsWith(u'+')) {
      list.add(bundle, rest);
    } else if (change.startsWith(u'~')) {
      list.edit(bundle, rest.section(u'=', 0, 0).toInt(), rest.section(u'=', 1));
    } else {
      list.remove(bundle, rest.toInt());
    }
  }
}

// Two desks change the same list of one patient, both starting from items 1:5 and
// 2:7: the second saves first, then the first (told of the second's save first, or
// not). The stored list keeps both desks' changes, item by item; no number is used
// twice, and the balance counts the payments stored.
TEST_F(PatientBundleTest, TwoDesksChangingTheSameListKeepBothChanges) {
  struct TCase {
    const char* name;
    QStringList first;
    QStringList second;
    QStringList stored;
  };
  const TCase cases[] = {
      {"both add", {"+10"}, {"+20"}, {"1:5", "2:7", "3:20", "4:10"}},
      {"the first adds, the second deletes another", {"+10"}, {"-1"}, {"2:7", "3:10"}},
      {"the first deletes, the second adds", {"-1"}, {"+20"}, {"2:7", "3:20"}},
      {"the first edits, the second deletes it", {"~1=6"}, {"-1"}, {"2:7", "1:6"}},
      {"the first deletes, the second edits it", {"-1"}, {"~1=6"}, {"1:6", "2:7"}},
      {"both edit the same item", {"~1=6"}, {"~1=8"}, {"1:6", "2:7"}},
      {"each edits another item, the first adds", {"~1=6", "+10"}, {"~2=9"}, {"1:6", "2:9", "3:10"}},
  };
  auto server = open();
  for (const TListUnderTest* list : {&PaymentsList, &NotesList}) {
    for (const TCase& c : cases) {
      for (const bool told : {true, false}) {
        SCOPED_TRACE(QStringLiteral("%1, %2, %3")
                         .arg(QString::fromLatin1(list->name), QString::fromLatin1(c.name),
                              told ? QStringLiteral("told") : QStringLiteral("not told"))
                         .toStdString());
        TDentalPatientBundle setup;
        setup.GetOrCreatePatient();
        applyChanges(*list, setup, {"+5", "+7"});
        setup.RecalculateBalance();
        setup.Save();
        const int32_t id = setup.GetPatientID();

        TDentalPatientBundle first;
        first.LoadPatient(id);
        first.GetPayments();
        first.GetNotes();
        TDentalPatientBundle second;
        second.LoadPatient(id);
        applyChanges(*list, first, c.first);
        applyChanges(*list, second, c.second);
        second.RecalculateBalance();
        second.Save();

        first.RecalculateBalance();
        if (told) {
          EXPECT_TRUE(first.TakeUpStoredChanges());
          // What the window's page shows once told.
          EXPECT_EQ(list->items(first), c.stored);
        }
        first.Save();

        TDentalPatientBundle reread;
        reread.LoadPatient(id);
        EXPECT_EQ(list->items(reread), c.stored);
        double total = 0;
        if (list == &PaymentsList)
          for (const QString& item : c.stored) total += item.section(u':', 1).toDouble();
        EXPECT_DOUBLE_EQ(reread.GetDentalPatient()->GetTotalsData()[3], -total);
      }
    }
  }
}

// The payments page adds a payment and holds it in its dialog while another desk
// saves a payment of its own, and the window is told of it (its bundle takes it up)
// before the dialog is done: the amount entered then is the stored payment's.
TEST_F(PatientBundleTest, APaymentHeldWhileAnotherDesksIsTakenUpStaysTheListsItem) {
  auto server = open();
  TDentalPatientBundle setup;
  setup.GetOrCreatePatient();
  setup.GetOrCreatePayments()->AddPayment()->SetAmount(5);
  setup.RecalculateBalance();
  setup.Save();
  const int32_t id = setup.GetPatientID();

  TDentalPatientBundle first;
  first.LoadPatient(id);
  const std::shared_ptr<IPayment> payment = first.GetPayments()->AddPayment();
  TDentalPatientBundle second;
  second.LoadPatient(id);
  second.GetPayments()->AddPayment()->SetAmount(20);
  second.RecalculateBalance();
  second.Save();

  ASSERT_TRUE(first.TakeUpStoredChanges());
  payment->SetAmount(10);
  EXPECT_EQ(payment->GetIndex(), 2);
  first.RecalculateBalance();
  first.Save();

  TDentalPatientBundle reread;
  reread.LoadPatient(id);
  EXPECT_EQ(PaymentsList.items(reread), QStringList({"1:5", "2:20", "3:10"}));
  EXPECT_DOUBLE_EQ(reread.GetDentalPatient()->GetTotalsData()[3], -35);
}

// A course the legacy engine cannot price (an item whose fee line has no NHS code)
// leaves the patient's balance as it was, however often it is recalculated and the
// bundle saved; once the fee line is mended the balance is the course's.
TEST_F(PatientBundleTest, ABalanceIsNeverRecalculatedFromAFailedPricing) {
  auto server = open();
  auto scale = std::make_shared<TFeeScale2>();
  scale->LoadFromLines(TStringList(QStringList{"1/4/2010,300,250", "", "",
                                               "Diagnosis,0101,Examination,0101,10.00,8.00",
                                               "Practice,XRAYS,Practice x-rays,,9.00,7.20"}),
                       false);
  auto scales = std::make_shared<testsupport::FakeFeeScales>();
  scales->scales[scale->GetDate()] = scale;
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  struct Restore {
    std::shared_ptr<IFeeScalesManager> scales = FeeScalesManager();
    std::shared_ptr<ITreatmentObserver2> engine = NhsRulesObserver();
    ~Restore() {
      FeeScalesManager() = scales;
      NhsRulesObserver() = engine;
    }
  } restore;
  FeeScalesManager() = scales;
  NhsRulesObserver() = engine;

  TDentalPatientBundle bundle;
  auto patient = bundle.GetOrCreateDentalPatient();
  const TPatientTotals earlier = {1, 2, 3, 4};
  patient->SetTotals(earlier, 0);
  auto course = bundle.GetOrCreateCourses()->AddCourse();
  course->SetDate(EncodeDate(2012, 5, 1));
  for (const char* code : {"0101", "XRAYS"}) {
    auto item = course->NewTreatment();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsEstimate, TTreatmentState::tsComplete});
    item->SetText(QString::fromLatin1(code));
  }
  const auto stored = [&] {
    return std::dynamic_pointer_cast<TDentalPatient>(server->Load(patient->GetID()))->GetTotalsData();
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_THROW(bundle.RecalculateBalance(), EFeeCodeError);
    bundle.Save();
    EXPECT_EQ(stored(), earlier);
  }

  scale->GetFees().Put(scale->IndexOfCode(QStringLiteral("XRAYS")),
                       QStringLiteral("Practice,XRAYS,Practice x-rays,0201,9.00,7.20"));
  bundle.RecalculateBalance();
  bundle.Save();
  EXPECT_EQ(stored(), (TPatientTotals{10, 10, 8, 8}));
}

TEST(PatientBundleCopyTest, CopyPatientToCourseByAgeToday) {
  testsupport::FixedClock clock(Today + 0.5);
  const struct {
    TDateTime dob;
    TExemptionType exemption, expected;
    int age;
  } cases[] = {
      {EncodeDate(2007, 6, 15), etUnder18, etNone, 18},   // 18 today
      {EncodeDate(2007, 6, 16), etUnder18, etUnder18, 17},  // 18 tomorrow
      {EncodeDate(2007, 6, 16), etNone, etUnder18, 17},
      {EncodeDate(2007, 6, 15), etNone, etNone, 18},
      {EncodeDate(2007, 6, 15), etStudent18, etStudent18, 18},
      {EncodeDate(2006, 6, 15), etStudent18, etNone, 19},
      {EncodeDate(2019, 1, 1), etIncomeSupport, etIncomeSupport, 6},
      {EncodeDate(1960, 1, 1), etIncomeSupport, etIncomeSupport, 65},
  };
  TDentalPatientBundle bundle;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.age << " " << int(c.exemption));
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetDOB(c.dob);
    patient->SetExemptionType(c.exemption);
    patient->SetFeeType(3);
    patient->SetDentist(7);
    patient->SetAG3Amount(17.5);
    TCourses courses;
    auto course = courses.AddCourse();
    bundle.CopyPatientToCourse(patient, course, nullptr);
    EXPECT_EQ(course->GetExemption(), c.expected);
    EXPECT_EQ(patient->GetExemptionType(), c.exemption);  // the patient is not changed
    EXPECT_EQ(course->GetDefaultFeeType(), 3);
    EXPECT_EQ(course->GetDefaultStaffID(), 7);
    EXPECT_DOUBLE_EQ(course->GetAG3Amount(), 17.5);
    // The tooth types of the age: deciduous under 8, else permanent.
    EXPECT_EQ(course->GetToothType(11), c.age < 8 ? 1 : 3);
    EXPECT_EQ(course->GetToothType(18), c.age < 8 ? 0 : 3);

    // With a source course its tooth types are copied.
    auto source = courses.AddCourse();
    source->SetToothType(18, 2);
    auto copy = courses.AddCourse();
    bundle.CopyPatientToCourse(patient, copy, source);
    EXPECT_EQ(copy->GetToothType(18), 2);
  }
}

}  // namespace

namespace {

// The child: opens the practice and saves patients through bundles forever, each save
// adding one payment, one course and one note and counting them in the patient's
// notes text. It reports each save before it starts ("S id count", id 0 for a new
// patient) and each that returned ("D id count").
[[noreturn]] void saveBundlesForever(int fd, uint32_t seed, std::vector<int32_t> patients) {
  auto say = [fd](const QByteArray& line) { (void)!write(fd, line.constData(), size_t(line.size())); };
  try {
    std::mt19937 random(seed);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    say("R\n");
    for (;;) {
      const bool fresh = patients.empty() || random() % 5 == 0;
      const int32_t id = fresh ? 0 : patients[random() % patients.size()];
      TDentalPatientBundle bundle;
      bundle.LoadPatient(id);
      auto patient = bundle.GetDentalPatient();
      const int count = patient->GetNotes().toInt() + 1;
      patient->SetNotes(QString::number(count));
      patient->SetSurname(QString(int(random() % 200), QChar(u'a' + int(random() % 26))));  // moves it now and then
      bundle.GetOrCreatePayments()->AddPayment()->SetAmount(1);
      bundle.GetOrCreateCourses()->AddCourse();
      bundle.GetOrCreateNotes()->AddNote()->SetNotes(QString(int(random() % 300), u'n'));
      say("S " + QByteArray::number(id) + ' ' + QByteArray::number(count) + '\n');
      bundle.Save();
      say("D " + QByteArray::number(bundle.GetPatientID()) + ' ' + QByteArray::number(count) + '\n');
      if (fresh) patients.push_back(bundle.GetPatientID());
    }
  } catch (const std::exception& e) {
    say(QByteArray("E ") + e.what() + '\n');
  }
  _exit(1);
}

// A child saving patients through bundles is killed (SIGKILL) at random moments: every
// acknowledged save reads back whole (the patient at that count, each of its three
// containers one item further than before), one in flight reads back with each object
// at its old or its new count, and the data file verifies.
TEST_F(PatientBundleTest, AKilledBundleSaveLosesNoAcknowledgedSave) {
  open();  // the practice's first start
  SetDataServer(nullptr);
  std::map<int32_t, int> acknowledged;  // patient ID: count
  // How many saves each of a patient's containers (payments, courses, notes) is behind
  // its count: a save in flight at a kill may have saved the patient and only some of
  // them, and every later save adds one to each.
  std::map<int32_t, std::array<int, 3>> behind;
  std::mt19937 random(26);
  // The kill comes at a random moment; on a slow or loaded machine, where a round ends
  // before its first save returns, the next rounds wait longer, so that the test kills
  // saves in flight between acknowledged ones whatever the machine's speed.
  int64_t shortest = 20000;  // microseconds
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<int32_t> patients;
    for (const auto& [id, count] : acknowledged) patients.push_back(id);
    QList<QByteArray> report;
    ASSERT_NO_THROW(report = datafiletest::killAfter(
                        [&](int fd) { saveBundlesForever(fd, uint32_t(round + 500), patients); },
                        unsigned(shortest + int64_t(random() % 150000) * shortest / 20000)));
    if (std::none_of(report.begin(), report.end(), [](const QByteArray& line) { return line.startsWith("D "); }))
      shortest = std::min<int64_t>(shortest * 2, 2000000);
    int32_t inFlight = -1;  // the patient whose save had started and not returned
    for (const QByteArray& line : report) {
      const QList<QByteArray> parts = line.split(' ');
      ASSERT_EQ(parts.size(), 3) << line.toStdString();
      if (parts[0] == "S") {
        inFlight = parts[1].toInt();
      } else if (parts[0] == "D") {
        acknowledged[parts[1].toInt()] = parts[2].toInt();
        inFlight = -1;
      } else {
        FAIL() << line.toStdString();
      }
    }
    auto server = open();
    for (auto& [id, count] : acknowledged) {
      SCOPED_TRACE(id);
      auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Load(id));
      ASSERT_TRUE(patient);
      const int stored = patient->GetNotes().toInt();
      const bool flying = id == inFlight;
      EXPECT_TRUE(stored == count || (flying && stored == count + 1)) << stored << " " << count;
      TDentalPatientBundle bundle;
      bundle.LoadPatient(id);
      const std::pair<const char*, int> containers[] = {
          {"payments", bundle.GetPayments() ? bundle.GetPayments()->PaymentCount() : -1},
          {"courses", bundle.GetCourses() ? bundle.GetCourses()->CourseCount() : -1},
          {"notes", bundle.GetNotes() ? bundle.GetNotes()->NoteCount() : -1},
      };
      std::array<int, 3>& lag = behind[id];
      for (size_t i = 0; i < std::size(containers); ++i) {
        const auto& [what, n] = containers[i];
        // An acknowledged save holds its containers whole; the one in flight may
        // have saved some of them before the kill.
        const int expected = count - lag[i];
        if (flying) {
          EXPECT_TRUE(n == expected || n == expected + 1) << what << " " << n << " " << expected;
        } else {
          EXPECT_EQ(n, expected) << what;
        }
        lag[i] = stored - n;
      }
      count = stored;
    }
    server.reset();
    SetDataServer(nullptr);
    QProcess tool;
    tool.start(QStringLiteral(ARVALE_BINARY_DIR "/tools/arvale-data"),
               {QStringLiteral("--verify"), TTarvisLocalServer::DataFileName()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardOutput().toStdString();
    if (HasFailure()) return;
  }
  EXPECT_GT(acknowledged.size(), 3u);
}

}  // namespace
