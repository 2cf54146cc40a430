// The mediator of the full program over a real data file in a temporary base folder.

#include "mediator/tests/MediatorTestSupport.h"

#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/FeeScaleTree.h"
#include "model/PricingServices.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/EdiExceptions.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/JsonInterop.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "platform/VersionInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>

using namespace testsupport;

namespace {

// Gives the marker "<missing>" where the file cannot be opened, so that a before-and-after
// comparison tells a file that has vanished from one that is merely empty.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The list has one hygienist and no dentist on purpose: DentistCount() stays 0, so a start out of
// testing mode still runs the wizard, and in the test-file tests a hygienist marks the live data.
// The raw pointer from NewHygienist() belongs to the staff list and is used here only while that
// list is alive.
std::shared_ptr<TStaff> staffWithHygienist() {
  auto staff = std::make_shared<TStaff>();
  THygienist* hygienist = staff->NewHygienist();
  hygienist->Name = QStringLiteral("Ms Floss");
  return staff;
}

class MediatorTest : public MediatorFixture {};

// Testing mode (the first argument of Create) turns off the check for a dentist: with none in the
// list, the wizard does not run and the program is not asked to end. The getters still hand out
// objects, which exist in memory only, as the reads after the release show.
TEST_F(MediatorTest, AnEmptyFileInTestingModeRunsNoWizardAndStoresNothing) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  EXPECT_EQ(Mediator(), mediator);
  EXPECT_TRUE(DataServer());
  EXPECT_TRUE(NhsRulesObserver());
  EXPECT_EQ(wizard.runs, 0);
  EXPECT_FALSE(mediator->GetWizardRan());
  ASSERT_TRUE(mediator->GetStaff());
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 0);
  EXPECT_TRUE(mediator->GetAppointmentPrefs());
  EXPECT_TRUE(mediator->GetFeeScales());
  EXPECT_EQ(terminateCalls, 0);
  // The test's own reference goes before ReleaseMediator(), so that the release drops the last one
  // and the data server closes. The reads of stored records further down need the file closed.
  mediator.reset();
  ReleaseMediator();
  EXPECT_FALSE(DataServer());
  EXPECT_FALSE(stored(TStaff::FixedID));
  EXPECT_FALSE(stored(TPracticePreferences::FixedID));
}

TEST_F(MediatorTest, ShiftAndCtrlHeldSkipTheStaffCheckOutOfTestingMode) {
  ui->modifiers = ModifierKey::Shift | ModifierKey::Ctrl;
  auto mediator = TMediator::Create(false, TProgramKind::pkFull);
  EXPECT_EQ(wizard.runs, 0);
  EXPECT_FALSE(mediator->GetWizardRan());
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 0);
  EXPECT_EQ(terminateCalls, 0);
  mediator.reset();
  ReleaseMediator();
  EXPECT_FALSE(stored(TStaff::FixedID));

  // One of the two alone does not.
  ui->modifiers = ModifierKey::Shift;
  // The returned mediator is not kept: the wizard runs inside Create, so its count already tells
  // the outcome.
  TMediator::Create(false, TProgramKind::pkFull);
  EXPECT_EQ(wizard.runs, 1);
}

// Follows one set of values through three places: what the wizard gave the mediator, what a
// reconnect reads back, and what the data file holds once the mediator has been released.
TEST_F(MediatorTest, AWizardEndingWithADentistStoresStaffAndPreferencesThatSurviveAReconnect) {
  // The window must exist before Create, because the two saves it is to record are made during the
  // start itself.
  std::vector<std::unique_ptr<RecordingWindow>> windows(1);
  windows[0] = std::make_unique<RecordingWindow>();
  auto mediator = TMediator::Create(false, TProgramKind::pkFull);
  EXPECT_EQ(wizard.runs, 1);
  EXPECT_FALSE(wizard.gotStaff);  // a first run starts from new objects
  EXPECT_FALSE(wizard.gotPreferences);
  EXPECT_TRUE(mediator->GetWizardRan());
  EXPECT_EQ(terminateCalls, 0);
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 1);
  EXPECT_EQ(mediator->GetPracticePreferences()->GetPracticeName(), "Riverside Dental");
  // Kind 0 stands for the staff list and 4 for the practice preferences, so the staff list is
  // saved first.
  EXPECT_EQ(windows[0]->kinds, (std::vector<uint8_t>{0, 4}));  // the two saves

  mediator->Reconnect();
  EXPECT_EQ(wizard.runs, 1);
  // The flag speaks of the latest start and not of the mediator's whole life: the stored staff now
  // has a dentist, so the reconnect runs no wizard and the flag goes back to false.
  EXPECT_FALSE(mediator->GetWizardRan());
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 1);
  EXPECT_EQ(mediator->GetPracticePreferences()->GetPracticeName(), "Riverside Dental");

  mediator.reset();
  ReleaseMediator();
  auto staff = std::dynamic_pointer_cast<IStaff>(stored(TStaff::FixedID));
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->GetDentist(0)->Name, "Mr Tooth");
  auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(stored(TPracticePreferences::FixedID));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->GetPracticeName(), "Riverside Dental");
}

TEST_F(MediatorTest, AWizardCancelledOrEndingWithoutADentistEndsTheProgramAndStoresNothing) {
  // The three pairs are every mix but the successful one. With false and true the wizard has a
  // dentist to add but is cancelled, and the staff count of 0 below shows that its work is
  // dropped, not half kept.
  for (const auto& [finish, addDentist] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    SCOPED_TRACE(testing::Message() << "finish " << finish << ", dentist " << addDentist);
    // A new script also starts the count of runs from zero, which the check for exactly one run in
    // each turn relies on.
    wizard = WizardScript{finish, addDentist};
    terminateCalls = 0;
    auto mediator = TMediator::Create(false, TProgramKind::pkFull);
    EXPECT_EQ(wizard.runs, 1);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_FALSE(mediator->GetWizardRan());
    EXPECT_EQ(mediator->GetStaff()->DentistCount(), 0);
    mediator.reset();
    ReleaseMediator();
    EXPECT_FALSE(stored(TStaff::FixedID));
    EXPECT_FALSE(stored(TPracticePreferences::FixedID));
  }
}

TEST_F(MediatorTest, TheWizardAddsToStoredStaffAndPreferences) {
  auto prefs = std::make_shared<TPracticePreferences>();
  TStringList names;
  names.Add(QStringLiteral("Health Board"));
  names.Add(QStringLiteral("Plan"));
  prefs->SetFeeScaleNames(names);
  prefs->SetEdiMachineIpAddress(QStringLiteral("10.0.0.9"));
  // The stored staff list has a hygienist but no dentist, so the start finds something to build on
  // and still has a reason to run the wizard.
  store({staffWithHygienist(), prefs});

  auto mediator = TMediator::Create(false, TProgramKind::pkFull);
  EXPECT_TRUE(wizard.gotStaff);
  EXPECT_TRUE(wizard.gotPreferences);
  EXPECT_TRUE(mediator->GetWizardRan());
  mediator.reset();
  ReleaseMediator();

  auto staff = std::dynamic_pointer_cast<IStaff>(stored(TStaff::FixedID));
  ASSERT_TRUE(staff);
  ASSERT_EQ(staff->HygienistCount(), 1);
  EXPECT_EQ(staff->GetHygienist(0)->ID, 1);
  EXPECT_EQ(staff->GetHygienist(0)->Name, "Ms Floss");
  ASSERT_EQ(staff->DentistCount(), 1);
  // Dentists and hygienists draw their IDs from one sequence: the stored hygienist has 1, so the
  // wizard's dentist gets 2. Appointments and patients name staff by this number, so the two kinds
  // must not overlap.
  EXPECT_EQ(staff->GetDentist(0)->ID, 2);
  auto storedPrefs = std::dynamic_pointer_cast<IPracticePreferences>(stored(TPracticePreferences::FixedID));
  ASSERT_TRUE(storedPrefs);
  // The fee scale names and the address are not set by the wizard. They would be lost if it were
  // given new preferences in place of the stored ones.
  EXPECT_EQ(storedPrefs->GetFeeScaleNames().ToStringList(), (QStringList{"Health Board", "Plan"}));
  EXPECT_EQ(storedPrefs->GetEdiMachineIpAddress(), "10.0.0.9");
  EXPECT_EQ(storedPrefs->GetPracticeName(), "Riverside Dental");
}

// An error raised inside Create must reach the caller with its own text and leave neither a
// mediator nor a data server behind, or the next start would find the file still held.
TEST_F(MediatorTest, AFailedStartClearsTheMediatorAndClosesTheDataFile) {
  StaffWizard::SetHook([](std::shared_ptr<IStaff>&, std::shared_ptr<IPracticePreferences>&) -> bool {
    throw EArvaleError(QStringLiteral("The wizard broke"));
  });
  expectRefusal([] { TMediator::Create(false, TProgramKind::pkFull); }, "The wizard broke");
  EXPECT_FALSE(Mediator());
  EXPECT_FALSE(DataServer());
  EXPECT_NO_THROW(stored(TStaff::FixedID));  // the file can be opened again
}

TEST_F(MediatorTest, ARecordOfAnotherClassUnderAFixedIDIsTreatedAsAbsent) {
  auto appointment = std::make_shared<TAppointment>();
  appointment->SetNotes(QStringLiteral("not a staff list"));
  // The ID is set before the save, so the appointment takes the very place where the mediator
  // looks for the staff list.
  appointment->SetID(TStaff::FixedID);
  store({appointment});

  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 0);
  mediator.reset();
  ReleaseMediator();
  // Treating the record as absent must not lead to overwriting it: the mediator works with an
  // empty staff list in memory, and the appointment is still there after the release.
  auto kept = std::dynamic_pointer_cast<IAppointment>(stored(TStaff::FixedID));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetNotes(), "not a staff list");
}

// The counterpart of the test before: a readable record of the wrong class counts as absent, but
// one whose class cannot be made at all stops the start, rather than letting the program run as if
// the practice had no staff.
TEST_F(MediatorTest, AnUnreadableRecordFailsTheStart) {
  store({staffWithHygienist()});
  {
    // The stored staff list now names a class nobody registered.
    QFile file(dataFile());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("TStaff");
    ASSERT_GE(at, 0);
    // One letter is replaced by another, TStaff becoming TXtaff, so the length of the record and
    // the place of everything after it stay the same and the class name is the one thing wrong.
    bytes[at + 1] = 'X';
    // Reading the whole file left the position at its end; without going back, the write would
    // append a second copy instead of replacing the bytes.
    file.seek(0);
    file.write(bytes);
  }
  // The file object above has gone out of scope by now, so the changed bytes are written out
  // before the start reads them.
  const QString raised = testsupport::messageOf([] { TMediator::Create(true, TProgramKind::pkFull); });
  EXPECT_TRUE(raised.contains(u"TXtaff")) << raised.toStdString();
  EXPECT_FALSE(Mediator());
  EXPECT_FALSE(DataServer());
}

TEST_F(MediatorTest, PracticePreferencesWithoutFeeTypeNamesGetTheFiveDefaultsOnEveryRequest) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  auto prefs = mediator->GetPracticePreferences();
  const QStringList defaults{"NHS", "Denplan", "BUPA", "Private", "HDP"};
  EXPECT_EQ(prefs->GetFeeScaleNames().ToStringList(), defaults);
  prefs->GetFeeScaleNames().Clear();
  // The same object comes back, not a new one. The request has to come before the names are read
  // again, since it is on a request that the defaults are put back.
  EXPECT_EQ(mediator->GetPracticePreferences(), prefs);
  EXPECT_EQ(prefs->GetFeeScaleNames().ToStringList(), defaults);
}

// ---------------------------------------------------------------------------
// Broadcasts

TEST_F(MediatorTest, StoredChangesAndSettersTellEachOpenWindowOnce) {
  // Covers the two ways a window is told of a change: a record saved through the data server with
  // notification, and a setter of the mediator given something different. The windows take part
  // from their construction, without a call to register them.
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  RecordingWindow first, second;
  auto server = TarvisServer();

  const auto before = mediator->GetPracticePreferences();
  auto prefs = std::make_shared<TPracticePreferences>();
  prefs->SetPracticeName(QStringLiteral("New Name"));
  server->SaveDirect(prefs, true);
  EXPECT_EQ(first.kinds, (std::vector<uint8_t>{4}));
  EXPECT_EQ(second.kinds, (std::vector<uint8_t>{4}));
  const auto after = mediator->GetPracticePreferences();
  // The mediator takes up the saved object in place of the one it had, so a reference fetched
  // before the save goes on showing the old values. Code that must see changes has to ask the
  // mediator again.
  EXPECT_NE(after, before);
  EXPECT_EQ(after->GetPracticeName(), "New Name");

  auto staff = staffWithHygienist();
  server->SaveDirect(staff, true);
  EXPECT_EQ(first.kinds, (std::vector<uint8_t>{4, 0}));
  EXPECT_EQ(second.kinds, (std::vector<uint8_t>{4, 0}));
  EXPECT_EQ(mediator->GetStaff()->HygienistCount(), 1);

  // A save without notification, and another record, tell nobody.
  server->SaveDirect(std::make_shared<TAppointmentPrefs>(), true);
  // The appointment preferences above were saved with notification and still told nobody, although
  // their setter sends kind 2 further down; this staff list is of a kind that is told, but is
  // saved with notification off. Both counts stay at 2.
  server->SaveDirect(std::make_shared<TStaff>(), false);
  EXPECT_EQ(first.kinds.size(), 2u);

  // Setters: the same reference or value tells nobody; another tells everybody once.
  first.kinds.clear();
  // Handing back what the getter gave is the no-change case: the setters compare first, so a
  // caller may set a value freely without setting off a round of refreshes.
  mediator->SetStaff(mediator->GetStaff());
  mediator->SetAppointmentPrefs(mediator->GetAppointmentPrefs());
  mediator->SetFeeScales(mediator->GetFeeScales());
  mediator->SetCurrentStaffID(mediator->GetCurrentStaffID());
  EXPECT_TRUE(first.kinds.empty());
  mediator->SetStaff(std::make_shared<TStaff>());
  mediator->SetFeeScales(std::make_shared<TFeeScales>());
  mediator->SetAppointmentPrefs(std::make_shared<TAppointmentPrefs>());
  mediator->SetCurrentStaffID(2);
  mediator->SetCurrentStaffID(2);
  // Five calls give four kinds, in the order of the calls: staff 0, fee scales 1, appointment
  // preferences 2, current staff member 3. The second SetCurrentStaffID(2) finds the value already
  // there and adds nothing.
  EXPECT_EQ(first.kinds, (std::vector<uint8_t>{0, 1, 2, 3}));
  // The second window's list was not cleared above, so it still holds the two kinds from the saves
  // as well as the four from the setters.
  EXPECT_EQ(second.kinds.size(), 2u + 4u);
}

TEST_F(MediatorTest, AWindowDestroyedByAnotherWindowsHandlerIsNotTold) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  auto closer = std::make_unique<RecordingWindow>();
  auto closed = std::make_unique<RecordingWindow>();
  auto last = std::make_unique<RecordingWindow>();
  // The handler destroys another window while the broadcast is still going round. The mediator
  // must therefore not call a window from a list taken beforehand without checking that it still
  // exists, and must still reach the last window, once.
  closer->onNotify = [&](uint8_t) { closed.reset(); };
  mediator->SetCurrentStaffID(5);
  EXPECT_FALSE(closed);
  EXPECT_EQ(closer->kinds, (std::vector<uint8_t>{3}));
  EXPECT_EQ(last->kinds, (std::vector<uint8_t>{3}));
}

TEST_F(MediatorTest, OnlyTheCurrentStaffMembersAppointmentChangesReachTheHook) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  std::vector<std::pair<int, TDateTime>> calls;
  // Setting a hook returns the one before it. The lambda refers to this test's local variables, so
  // it has to be taken out again before the test ends.
  const auto previous = SetAppointmentChangedHook([&](IDataServer* sender, uint8_t staffID, TDateTime day) {
    EXPECT_EQ(sender, DataServer().get());
    calls.emplace_back(staffID, day);
  });
  mediator->SetCurrentStaffID(2);
  for (uint8_t staffID : {1, 2}) {
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetStaffID(staffID);
    // Day 45000 at noon; the hook is given the day alone, 45000, with the half day cut off.
    appointment->SetDateTime(45000.5);
    DataServer()->Save(appointment, true);
  }
  // The earlier hook goes back before the checks, because a failed ASSERT returns at once and
  // would leave a hook pointing at variables that are gone.
  SetAppointmentChangedHook(previous);
  // The loop below would pass on an empty list, so at least one call is required first. How many
  // calls one save makes is left open.
  ASSERT_FALSE(calls.empty());
  for (const auto& [staffID, day] : calls) {
    EXPECT_EQ(staffID, 2);
    EXPECT_EQ(day, 45000);
  }
}

// Unlike the window broadcast, this hook is told of records of different classes, with their ID
// and whether they were added, changed or deleted. A record the mediator also follows for itself,
// such as the staff list, must come through once like the others.
TEST_F(MediatorTest, EveryToldChangeReachesTheObjectHook) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  std::vector<std::pair<int32_t, uint8_t>> told;
  const auto previous = SetObjectChangedHook([&](IDataServer* sender, int32_t id, uint8_t kind) {
    EXPECT_EQ(sender, DataServer().get());
    told.emplace_back(id, kind);
  });
  auto patient = std::make_shared<TDentalPatient>();
  DataServer()->Save(patient, true);
  DataServer()->Save(patient, false);  // untold
  DataServer()->Save(patient, true);
  DataServer()->Save(staffWithHygienist(), true);  // a record the mediator follows itself too
  DataServer()->Delete(patient->GetID());
  SetObjectChangedHook(previous);
  // The patient gets its ID at the first save, so it is read afterwards.
  const int32_t id = patient->GetID();
  // Five calls give four entries. The untold save leaves no trace, yet the next told one counts as
  // a change, the patient having been stored by the first.
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, uint8_t>>{
                      {id, ckAdded}, {id, ckChanged}, {TStaff::FixedID, ckAdded}, {id, ckDeleted}}));
}

// ---------------------------------------------------------------------------
// Tables

TEST_F(MediatorTest, CategoryText) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  auto prefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = prefs->GetRootCategory();
  // The owner keeps the new category alive, so the plain pointer returned here stays good after
  // the local shared pointer has gone, for as long as the tree exists.
  const auto add = [&](TCategory* owner, const char* text, int32_t id, bool sensitive) {
    auto category = TCategory::Create(owner);
    category->Text = QString::fromUtf8(text);
    category->ID = id;
    category->Sensitive = sensitive;
    return category.get();
  };
  add(root, "A", 1, false);
  add(root, "B", 2, false);
  add(root, "Secret", 3, true);
  TCategory* private_ = add(root, "Private", 4, true);
  add(private_, "Inherited", 5, false);
  add(root, "Also secret", 6, true);
  mediator->SetAppointmentPrefs(prefs);

  struct Case {
    const char* notes;
    bool recall;
    std::vector<uint16_t> categories;
    bool showSensitive;
    const char* expected;
  };
  // The text is the trimmed notes followed by a bracket with Recall, the category names and
  // *Others, in that order; without notes the same list stands without brackets, and with neither
  // the text is empty. For 5, 3, 6, 1 with sensitive ones hidden, the first three are folded into
  // a single *Others and A is put before it, although it came last.
  const Case cases[] = {
      {"", false, {3}, false, "*Others"},
      {"Bring X-rays", false, {3}, false, "Bring X-rays (*Others)"},
      {"", true, {1, 2}, false, "Recall, A, B"},
      {"", false, {3}, true, "Secret"},
      {"", false, {5}, false, "*Others"},  // sensitive through its parent
      {"", false, {5, 3, 6, 1}, false, "A, *Others"},  // "*Others" once, last
      {"  Notes  ", false, {}, false, "Notes"},
      {"", false, {}, false, ""},
      {"", false, {99, 1}, false, "A"},  // unknown IDs are skipped
      {"N", true, {}, false, "N (Recall)"},
  };
  for (const Case& c : cases) {
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetNotes(QString::fromUtf8(c.notes));
    appointment->SetRecall(c.recall);
    for (uint16_t id : c.categories) appointment->AddCategory(id);
    EXPECT_EQ(mediator->GetAppointmentCategoryText(appointment, c.showSensitive), QString::fromUtf8(c.expected))
        << c.notes << " " << c.categories.size();
  }
}

// The scale is looked for in three places in turn: the patient's own fee type, then that of the
// patient's dentist or hygienist, then the tree's default. The named scale found is then turned
// into the fee scale ID of its version for the given day.
TEST_F(MediatorTest, FeeScaleIDForPatient) {
  auto staff = std::make_shared<TStaff>();
  staff->NewDentist()->FeeScaleID = 2;   // 1: names the scale 2
  staff->NewDentist()->FeeScaleID = 0;   // 2: names none
  staff->NewHygienist()->FeeScaleID = 3; // 3
  const auto patient = [](int32_t feeType, uint8_t dentist) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetFeeType(feeType);
    p->SetDentist(dentist);
    return p;
  };
  // The staff list goes first, so that patient number n of the table below is at n + 1 in this
  // list.
  std::vector<std::shared_ptr<IDataObject>> objects{staff};
  // Fee type and dentist of each patient. A fee type of 0 means the patient has none of their own,
  // so the remaining five patients differ only in the staff member they name.
  const std::vector<std::pair<int32_t, uint8_t>> patients{{4, 1}, {0, 1}, {0, 2}, {0, 0}, {0, 9}, {0, 3}};
  for (const auto& [feeType, dentist] : patients) objects.push_back(patient(feeType, dentist));
  store(objects);

  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  // Named scale n has one version, dated day 100, whose fee scale ID is 10 n.
  auto tree = std::make_shared<TFeeScales>();
  for (int n = 1; n <= 5; ++n) {
    auto named = TNamedFeeScale::Create(tree.get());
    auto version = TFeeScaleProxy::Create(named.get());
    version->SetDate(100);
    // The factor of 10 keeps the two kinds of ID apart: a result of 4 would be the named scale
    // itself, while 40 shows that its version was looked up.
    version->SetFeeScaleID(10 * named->ID);
  }
  tree->SetDefaultID(5);
  mediator->SetFeeScales(tree);

  // Patients were stored with IDs 2.. in order (the staff list has its fixed ID).
  const auto idOf = [&](size_t index) { return objects[index + 1]->GetID(); };
  // The patient's fee type 4 wins over the scale 2 of dentist 1, so the result is 40 and not 20.
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(0), 200), 40);  // the patient's own
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(1), 200), 20);  // the dentist's
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(2), 200), 50);  // dentist names none
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(3), 200), 50);  // dentist 0
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(4), 200), 50);  // a dentist not in the list
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(5), 200), 30);  // a hygienist's
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(0, 200), 50);        // no patient
  // Day 50 lies before the version's day 100. That gives 0, not an error, so a caller has to be
  // ready for it.
  EXPECT_EQ(mediator->GetFeeScaleIDForPatient(idOf(0), 50), 0);    // before every version
  // A patient ID of 0 means no patient and gets the default, but any other ID must be stored; the
  // refusal names the ID.
  expectRefusal([&] { mediator->GetFeeScaleIDForPatient(99999, 200); }, "99999");  // not stored

  // The mediator uses this same tree and not a copy, so the change takes effect at once. Patient 2
  // names a dentist without a scale, and with no default to fall back on the search ends in an
  // error.
  tree->SetDefaultID(0);
  EXPECT_EQ(testsupport::messageOf([&] { mediator->GetFeeScaleIDForPatient(idOf(2), 200); }),
            "Exception: No fee scales entered");
}

// ---------------------------------------------------------------------------
// The test file

TEST_F(MediatorTest, UseTestFileRefusesAMissingTestFileOrKeyFile) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  const QString test = path(QStringLiteral("Test.str"));
  EXPECT_EQ(testsupport::messageOf([&] { mediator->UseTestFile(test); }),
            QStringLiteral("EAutomationError: Test file \"%1\" does not exist.").arg(test));
  // Started again on the live data file.
  ASSERT_TRUE(TarvisServer());
  EXPECT_TRUE(mediator->GetStaff());
  EXPECT_EQ(std::dynamic_pointer_cast<IDataFile>(DataServer())->GetFileName(), dataFile());
  // An empty data file is enough here: it exists, so the refusal moves on to the key file, which
  // is looked for beside it under the same name with the ending .key.
  QFile(test).open(QIODevice::WriteOnly);
  mediator->Reconnect();
  const QString key = path(QStringLiteral("Test.key"));
  EXPECT_EQ(testsupport::messageOf([&] { mediator->UseTestFile(test); }),
            QStringLiteral("EAutomationError: Test file \"%1\" does not exist.").arg(key));
}

// The test data has one dentist where the live data has one hygienist, so the staff counts tell
// which of the two the mediator has open.
class UseTestFileTest : public MediatorFixture {
protected:
  // A test data file with its key file, holding a staff list with one dentist.
  QString makeTestFile() {
    const QString test = path(QStringLiteral("Tests/Practice.str"));
    QDir().mkpath(path(QStringLiteral("Tests")));
    auto staff = std::make_shared<TStaff>();
    staff->NewDentist()->Name = QStringLiteral("Test Dentist");
    auto server = TTarvisLocalServer::Create(test);
    // Drops the program's reference to this server, leaving the local one as the last. The test
    // file is then closed when this function returns, before a caller reads or copies it, and does
    // not stand in the way of the mediator's own server.
    SetDataServer(nullptr);
    server->Save(staff, false);
    return test;
  }
};

TEST_F(UseTestFileTest, AFailedCopyLeavesTheLiveFilesAsTheyWere) {
  store({staffWithHygienist()});
  const QString test = makeTestFile();
  const QString key = path(QStringLiteral("Server/Arvale.key"));
  // Taken while nothing has the files open; the comparison in each turn is likewise made after the
  // release, when they are closed again.
  const QByteArray data = fileBytes(dataFile());
  const QByteArray keys = fileBytes(key);
  // Declared ahead of the mediators that are given its address, so that it outlives each of them.
  FaultInjectionEnv env;
  const std::vector<std::pair<const char*, std::function<void()>>> faults{
      {"first write", [&] { env.failWriteAt(1); }},
      {"second write", [&] { env.failWriteAt(2); }},
      {"first sync", [&] { env.failSyncAt(1); }},
      {"second sync", [&] { env.failSyncAt(2); }},
  };
  for (const auto& [name, inject] : faults) {
    SCOPED_TRACE(name);
    auto mediator = TMediator::Create(true, TProgramKind::pkFull);
    mediator->SetFileLayer(&env);
    // The fault is set after the start and after the layer is in place, so the first and second
    // write are counted from the switch and not from the opening of the live file.
    inject();
    const QString message = testsupport::messageOf([&] { mediator->UseTestFile(test); });
    env.clearFaults();
    // Only the beginning is compared, because the file names that follow depend on whether the
    // data file or the key file was being copied.
    EXPECT_TRUE(message.startsWith(QStringLiteral("EAutomationError: Win32 error 5 copying test file from \"")))
        << message.toStdString();
    // Started again on the live data.
    ASSERT_TRUE(DataServer());
    EXPECT_EQ(mediator->GetStaff()->HygienistCount(), 1);
    mediator.reset();
    ReleaseMediator();
    EXPECT_EQ(fileBytes(dataFile()), data);
    EXPECT_EQ(fileBytes(key), keys);
    // The copies are made beside the live files under the ending .copy and renamed into place
    // later, which is why a fault while copying cannot touch the live bytes. A failed switch has
    // to clear them away.
    EXPECT_FALSE(QFile::exists(dataFile() + QStringLiteral(".copy")));
    EXPECT_FALSE(QFile::exists(key + QStringLiteral(".copy")));
  }
}

// A file layer over the real one that refuses to remove one file, or to rename onto
// one file.
class RefusingEnv final : public Env {
public:
  // An empty path refuses nothing. The tests fill these in after the start, so that the opening of
  // the live file is not hindered.
  QString refusedRemoval, refusedRename;

  std::unique_ptr<StoreFile> openFile(const QString& path, unsigned flags) override {
    return base().openFile(path, flags);
  }
  bool fileExists(const QString& path) override { return base().fileExists(path); }
  void renameFile(const QString& from, const QString& to) override {
    // The target is compared, not the source, as putting a copy in place means renaming it onto
    // the live name. The check comes before the real call, so a refused rename leaves both files
    // as they were.
    refuse(to, refusedRename);
    base().renameFile(from, to);
  }
  void removeFile(const QString& path) override {
    refuse(path, refusedRemoval);
    base().removeFile(path);
  }
  void syncFolder(const QString& folder) override { base().syncFolder(folder); }

private:
  static Env& base() { return *Env::defaultEnv(); }
  // Makes both paths absolute and tidy before they are compared, so that the same file written in
  // two ways is still recognised.
  static QString canonical(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
  static void refuse(const QString& path, const QString& refused) {
    if (!refused.isEmpty() && canonical(path) == canonical(refused))
      throw EFileError(QStringLiteral("Refused: %1").arg(path), EACCES);
  }
};

// After both copies are made: the live key file cannot be removed, or the data file
// or the key file cannot be put in place. The data file is then either the live one
// as it was or, once it has been put in place, the test data; a key file missing
// after a failure is rebuilt by the next open, and no copy is left behind.
TEST_F(UseTestFileTest, AFailedSwitchAfterTheCopiesLeavesAWholeDataFile) {
  store({staffWithHygienist()});
  const QString test = makeTestFile();
  const QString testKey = path(QStringLiteral("Tests/Practice.key"));
  const QString key = path(QStringLiteral("Server/Arvale.key"));
  const QByteArray data = fileBytes(dataFile());
  const QByteArray keys = fileBytes(key);
  const QString copying = QStringLiteral("EAutomationError: Win32 error %1 copying test file from \"%2\" to \"%3\".");
  // The switch removes the live key file, renames the data copy into place, then the key copy, and
  // the cases stop it at each step in turn. Stopped at the first, both live files are whole; at
  // the second, the live data has lost its keys; at the third, the test data is in place without
  // keys. Removing the old keys first means they never stand beside data they do not belong to.
  const struct {
    const char* what;
    QString refusedRemoval, refusedRename;
    QString message;
    bool keyFileKept;
    bool switched;  // the data file holds the test data
  } cases[] = {
      {"the live key file cannot be removed", key, {},
       QStringLiteral("EAutomationError: Win32 error %1 deleting test file \"%2\".").arg(EACCES).arg(key), true,
       false},
      {"the data file cannot be put in place", {}, dataFile(), copying.arg(EACCES).arg(test, dataFile()), false, false},
      {"the key file cannot be put in place", {}, key, copying.arg(EACCES).arg(testKey, key), false, true},
  };
  // The order of the cases matters: the turns share one live file, and the last leaves the test
  // data in it. A case placed after it would no longer find the hygienist or the bytes saved
  // above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingEnv env;
    auto mediator = TMediator::Create(true, TProgramKind::pkFull);
    mediator->SetFileLayer(&env);
    env.refusedRemoval = c.refusedRemoval;
    env.refusedRename = c.refusedRename;
    EXPECT_EQ(testsupport::messageOf([&] { mediator->UseTestFile(test); }), c.message);
    EXPECT_FALSE(QFile::exists(dataFile() + QStringLiteral(".copy")));
    EXPECT_FALSE(QFile::exists(key + QStringLiteral(".copy")));
    // Started again on the data file in place.
    ASSERT_TRUE(DataServer());
    if (c.switched) {
      EXPECT_EQ(mediator->GetStaff()->DentistCount(), 1);
    } else {
      EXPECT_EQ(mediator->GetStaff()->HygienistCount(), 1);
    }
    mediator.reset();
    ReleaseMediator();
    EXPECT_EQ(fileBytes(dataFile()), c.switched ? fileBytes(test) : data);
    // In the other two cases the old key file is gone and the restart has made a new one, whose
    // bytes are not compared.
    if (c.keyFileKept) {
      EXPECT_EQ(fileBytes(key), keys);
    }

    // The next start opens whole data, its keys rebuilt where they were missing.
    auto next = TMediator::Create(true, TProgramKind::pkFull);
    if (c.switched) {
      ASSERT_EQ(next->GetStaff()->DentistCount(), 1);
      EXPECT_EQ(next->GetStaff()->GetDentist(0)->Name, "Test Dentist");
    } else {
      EXPECT_EQ(next->GetStaff()->HygienistCount(), 1);
    }
    next.reset();
    ReleaseMediator();
  }
}

TEST_F(UseTestFileTest, ASuccessfulSwitchOpensTheTestData) {
  store({staffWithHygienist()});
  const QString test = makeTestFile();
  const QByteArray testData = fileBytes(test);
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  EXPECT_EQ(mediator->GetStaff()->HygienistCount(), 1);
  // A weak reference, because a strong one would keep the old server alive and its file open; the
  // mediator has to close that file before another can take its place.
  const std::weak_ptr<IDataServer> old = DataServer();
  mediator->UseTestFile(test);
  EXPECT_TRUE(old.expired());
  ASSERT_TRUE(DataServer());
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 1);
  EXPECT_EQ(mediator->GetStaff()->GetDentist(0)->Name, "Test Dentist");
  EXPECT_EQ(fileBytes(test), testData);  // the test file itself is only read
}

// A start that failed left no data server connected (here a reconnect refused while
// something held the old server): the next test file still goes in place of the
// data file the program had open.
TEST_F(UseTestFileTest, WorksWhenAFailedStartLeftNoDataServer) {
  store({staffWithHygienist()});
  const QString test = makeTestFile();
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  {
    std::shared_ptr<IDataServer> held = DataServer();
    // The refusal comes after the mediator has let go of its own server, so none is connected
    // afterwards. The held one closes at the end of this block, which frees the file for the
    // switch below.
    expectRefusal([&] { mediator->Reconnect(); }, "still in use");
  }
  ASSERT_FALSE(DataServer());
  mediator->UseTestFile(test);
  ASSERT_TRUE(DataServer());
  // The name is still that of the live file while its contents are now the test data: the test
  // file is copied over it, not opened where it lies. With no server to ask, the mediator has to
  // know this name by itself.
  EXPECT_EQ(std::dynamic_pointer_cast<IDataFile>(DataServer())->GetFileName(), dataFile());
  ASSERT_EQ(mediator->GetStaff()->DentistCount(), 1);
  EXPECT_EQ(mediator->GetStaff()->GetDentist(0)->Name, "Test Dentist");
}

TEST_F(MediatorTest, ReconnectClosesTheOldServerFirstAndRefusesWhenSomethingStillHoldsIt) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  std::weak_ptr<IDataServer> old = DataServer();
  mediator->Reconnect();
  EXPECT_TRUE(old.expired());
  ASSERT_TRUE(DataServer());

  std::shared_ptr<IDataServer> held = DataServer();
  expectRefusal([&] { mediator->Reconnect(); }, "still in use");
  // A refused reconnect does not go back to the old server. The mediator itself stays usable, and
  // once the last holder lets go, the same call succeeds.
  EXPECT_FALSE(DataServer());
  held.reset();
  mediator->Reconnect();
  EXPECT_TRUE(DataServer());
}

// ---------------------------------------------------------------------------
// Printer and services

TEST_F(MediatorTest, ThePrinterBin) {
  auto prefs = std::make_shared<TPracticePreferences>();
  prefs->SetDefaultBin(7);
  store({prefs});

  // The printer starts on a bin other than the practice's 7, so the start has something to change
  // and the single entry below is its doing.
  printer->source = 1;
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  EXPECT_EQ(printer->set, (std::vector<int16_t>{7}));  // the practice's default bin at start
  EXPECT_EQ(mediator->GetPrinterBin(), 7);
  mediator->SetPrinterBin(7);
  EXPECT_EQ(printer->set.size(), 1u);  // an equal bin changes nothing

  printer->source.reset();
  EXPECT_EQ(mediator->GetPrinterBin(), 0);  // the printer names no source

  printer->printers = false;
  // Without a printer the call is dropped quietly: nothing is sent, and the bin reads as 0.
  mediator->SetPrinterBin(2);
  EXPECT_EQ(printer->set.size(), 1u);
  EXPECT_EQ(mediator->GetPrinterBin(), 0);

  printer->printers = true;
  printer->fail = true;
  // A printer that refuses must not stop the user's work, so the error goes to the log and not to
  // the caller. Bin 3 differs from the present 0, so the call does reach the printer and is not
  // skipped as equal.
  EXPECT_NO_THROW(mediator->SetPrinterBin(3));
  QFile log(AppLogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("The printer refused the bin (EArvaleError)"));
}

// The version block the build links into every program, as the program file holds it.
TEST_F(MediatorTest, TheVersionIsTheRunningProgramsFileVersion) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  const QString version = mediator->GetVersion();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch())
      << version.toStdString();
  EXPECT_EQ(version, TVersionInfo(QCoreApplication::applicationFilePath()).GetStandardValue(2));
  EXPECT_EQ(mediator->GetVersion(), version);
}

// Going there and back shows that no two bins share a paper source, but a table with two entries
// swapped would pass too; the fixed pairs for 2 and 14 guard against that. Numbers without a
// counterpart give an empty result, which must be checked before it is used.
TEST(PrinterBinsTest, WindowsBinsAndQtPaperSourcesCorrespond) {
  for (int16_t bin : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15}) {
    const auto source = PrinterBins::PaperSourceOfBin(bin);
    ASSERT_TRUE(source) << bin;
    EXPECT_EQ(PrinterBins::BinOfPaperSource(*source), bin);
  }
  EXPECT_EQ(PrinterBins::PaperSourceOfBin(2), QPrinter::Lower);
  EXPECT_EQ(PrinterBins::PaperSourceOfBin(14), QPrinter::Cassette);
  for (int16_t bin : {0, 12, 13, 256, -1}) EXPECT_FALSE(PrinterBins::PaperSourceOfBin(bin)) << bin;
  EXPECT_FALSE(PrinterBins::BinOfPaperSource(QPrinter::CustomSource));
}

// A failed attempt must not be remembered, so that installing the component takes effect without a
// restart, while a successful one is kept and handed out again. Unlike the data server, the
// services are not renewed by a reconnect.
TEST_F(MediatorTest, ThePricingServicesAreMadeOnceTheComponentIsInstalledAndKeptThroughAReconnect) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  // No program is registered for the JSON services component: nothing is kept.
  EXPECT_EQ(testsupport::messageOf([&] { mediator->GetPricingServices(); }).section(u':', 1).trimmed(),
            JsonInterop::NotInstalledMessage());
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(JsonInterop::LocalServerKey), true));
  // The empty name writes the key's default value, which is where the program to start is looked
  // up; here it is the build's fake calculator.
  registry.WriteString(QString(), QStringLiteral(ARVALE_FAKE_CALCULATOR));
  const auto services = mediator->GetPricingServices();  // tried again
  ASSERT_TRUE(std::dynamic_pointer_cast<TPricingServices>(services));
  EXPECT_EQ(mediator->GetPricingServices(), services);
  mediator->Reconnect();
  EXPECT_EQ(mediator->GetPricingServices(), services);
  // Making the pricing services also sets the calculator that the rest of the program reaches
  // through CalculatorObserver().
  EXPECT_TRUE(std::dynamic_pointer_cast<TDotNetCalculator>(CalculatorObserver()));
  // The claims have not registered the eDental services: a clear refusal.
  expectRefusal([&] { mediator->GeteDentalServices(); }, "The eDental services are not available");
}

TEST_F(MediatorTest, TheReleaseRoutineReleasesTheMediatorTheServerAndTheEngines) {
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  // Weak references watch the objects without keeping them alive. The local strong one must be
  // dropped before the release, or the mediator would outlive it and the checks below would fail.
  const std::weak_ptr<TMediator> weak = mediator;
  const std::weak_ptr<IDataServer> server = DataServer();
  mediator.reset();
  ReleaseMediator();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(server.expired());
  EXPECT_FALSE(Mediator());
  EXPECT_FALSE(NhsRulesObserver());
}

}  // namespace
