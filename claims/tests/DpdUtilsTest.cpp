// What the health service does with the practice's claims, applied to a real data
// file: courses of a transmission walked and moved between states, transmissions by
// serial number and renumbered, courses found by claim reference, paid schedule items
// reconciled (also after a kill between the patient's and the courses' saves, and
// never for a course that cannot be priced), the EDI folder tree, and the main
// window's entries that rest on these.

#include "claims/DpdUtils.h"

#include "claims/EdiHTMLReportBuilder.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/JsonServices.h"
#include "model/PricingServices.h"
#include "model/Treatments.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/DentalIntf.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/NeighbourServices.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const TDateTime CourseDate = EncodeDate(2024, 3, 5);
// The half day makes it noon, so a sent date that lost its time of day would be noticed.
const TDateTime SentTime = EncodeDate(2024, 3, 9) + 0.5;

// A report builder that keeps each line with its level.
class LinesBuilder : public THTMLDpdReportBuilder {
public:
  LinesBuilder() : THTMLDpdReportBuilder(nullptr) {}
  void Log(const QString& text, int level) override {
    // The text goes in last, so a percent sign with a digit in it cannot be taken for a
    // placeholder.
    lines << QString("%1 %2").arg(level).arg(text);
    THTMLDpdReportBuilder::Log(text, level);
  }
  QStringList lines;
};

// Each test has a data file of its own, writes courses and transmissions straight to it, runs a
// TDpdUtils function and checks the objects after reopen. The tests also compare revisions, which
// show whether an object was saved at all, not just whether its values are right.
class DpdUtilsTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = open();
  }
  void TearDown() override {
    server.reset();
    // The functions under test take no server argument and reach it through the global one, so it
    // is cleared before the next test.
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static std::shared_ptr<TTarvisLocalServer> open() {
    return testsupport::OpenPracticeDataFile();
  }
  // Closes and opens the data file, so that what follows reads what was stored.
  void reopen() {
    // Releasing first matters: in the assignment below open() runs before the old pointer is
    // dropped.
    server.reset();
    server = open();
  }
  std::shared_ptr<TDentalPatient> storePatient(const QString& surname) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Jean"));
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient;
  }
  // A container of the patient with one course in the state on the transmission; the
  // course has completed treatment of 100.00, 20.00 of it the patient's.
  int32_t storeCourse(int32_t patientID, TEdiStatus status, int32_t transmissionID, int32_t ediRef = 0) {
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patientID);
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(CourseDate);
    course->SetEdiTransmissionID(transmissionID);
    // With 0 the course gets no claim reference, so it cannot be found by one.
    if (ediRef) course->SetEDIRef(ediRef);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(CourseDate);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("Scale and polish"));
    item->SetFee(100);
    item->SetPatientFee(20);
    item->EndUpdate();
    course->SetCompletionDate(CourseDate);
    course->SetEdiStatus(status);  // completing a course moves its status
    server->Save(courses, false);
    // Gives the ID of the container. Its single course is reached through firstCourse.
    return courses->GetID();
  }
  // Loads by ID on each call. The cast gives null when the ID holds an object of another class, so
  // callers pass IDs of containers.
  std::shared_ptr<ICourses> container(int32_t id) { return std::dynamic_pointer_cast<ICourses>(server->Get(id)); }
  std::shared_ptr<ITreatmentCourse> firstCourse(int32_t id) { return container(id)->GetCourse(0); }
  int32_t storeTransmission(int32_t serial, const QString& file = QString()) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetSerialNo(serial);
    transmission->SetFileNameOnly(file);
    // The count is fixed and does not depend on stored courses; the log line for a renumbered
    // transmission repeats it as "3 courses".
    transmission->SetCourseCount(3);
    server->Save(transmission, false);
    return transmission->GetID();
  }
  int32_t transmissionsWithSerial(int32_t serial) {
    // Counts index rows without loading the transmissions. Equal lower and upper keys limit it to
    // the one serial.
    return server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {serial}, {serial}, -1, 0)->GetCount();
  }
  // Reconciling adds a treatment with this text when the paid amounts differ from the claimed
  // ones. Counting them shows whether a course was adjusted not at all, once or twice.
  static int adjustments(ITreatmentCourse& course) {
    int n = 0;
    for (int32_t i = 0; i < course.TreatmentCount(); ++i)
      if (course.GetTreatment(i)->GetText() == QLatin1String("Schedule Adjustment")) ++n;
    return n;
  }
  // Returns "no error" when nothing is thrown, so a missing error appears as a difference in text.
  // Exceptions that do not derive from Exception pass through and fail the test.
  static QString messageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.message();
    }
    return QStringLiteral("no error");
  }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
};

// Every walk is tried on each of these states, so a walk that moves a state it should leave alone
// is caught. A state added to TEdiStatus belongs in this list too.
const TEdiStatus AllStates[] = {esOpen,       esDontSend,        esDeliveryFailed, esRejectedByBoard, esReadyToSend,
                                esWaitingInOutbox, esSent, esDelivered,      esAcknowledged,    esComplete};

TEST_F(DpdUtilsTest, EachWalkMovesOnlyTheStatesItOwnsAndStoresOnlyWhatChanged) {
  // Pairs the function with its rule: apply changes the data file, and after says which state a
  // course should then have. A new walk needs an entry in the table and no further code.
  struct Walk {
    const char* name;
    std::function<void(int32_t transmissionID)> apply;
    std::function<TEdiStatus(TEdiStatus)> after;
  };
  const std::vector<Walk> walks = {
      {"MarkCoursesSent", [](int32_t id) { TDpdUtils::MarkCoursesSent(id, SentTime); },
       [](TEdiStatus s) { return s == esWaitingInOutbox ? esSent : s; }},
      {"accepted", [](int32_t id) { TDpdUtils::ApplyControlResult(id, true); },
       [](TEdiStatus s) { return s < esAcknowledged ? esAcknowledged : s; }},
      {"rejected", [](int32_t id) { TDpdUtils::ApplyControlResult(id, false); },
       [](TEdiStatus s) { return s < esAcknowledged ? esDeliveryFailed : s; }},
      {"ReopenLostCourses", [](int32_t id) { TDpdUtils::ReopenLostCourses(id); },
       [](TEdiStatus s) { return s == esSent ? esOpen : s; }},
  };
  const int32_t patient = storePatient(QStringLiteral("Walker"))->GetID();
  // Each walk its own transmission, each course its own container; one more course of
  // another transmission in the last container of each.
  std::vector<std::vector<int32_t>> containers(walks.size());
  for (size_t w = 0; w < walks.size(); ++w)
    for (const TEdiStatus state : AllStates) containers[w].push_back(storeCourse(patient, state, int32_t(500 + w)));
  // The revisions are noted before the first walk, because the test compares against them to tell
  // a save from no save.
  std::map<int32_t, int32_t> revisions;
  for (const auto& ids : containers)
    for (const int32_t id : ids) revisions[id] = container(id)->GetRevision();

  // The walks run one after another before anything is checked, so one that touched the courses of
  // another transmission would spoil the other's results and be seen.
  for (size_t w = 0; w < walks.size(); ++w) walks[w].apply(int32_t(500 + w));
  reopen();

  for (size_t w = 0; w < walks.size(); ++w) {
    SCOPED_TRACE(walks[w].name);
    for (size_t s = 0; s < std::size(AllStates); ++s) {
      SCOPED_TRACE(int(AllStates[s]));
      const int32_t id = containers[w][s];
      const std::shared_ptr<ITreatmentCourse> course = firstCourse(id);
      const TEdiStatus expected = walks[w].after(AllStates[s]);
      EXPECT_EQ(course->GetEdiStatus(), expected);
      // The revision rises by one exactly when the state changed. For example the acceptance saves
      // an esSent course once and leaves the container of an esComplete one unsaved.
      EXPECT_EQ(container(id)->GetRevision(), revisions[id] + (expected != AllStates[s] ? 1 : 0));
      // Marking as sent stamps the time on the courses it moves out of the outbox. Courses already
      // sent keep the date they had, here 0.
      const bool sent = w == 0 && AllStates[s] == esWaitingInOutbox;
      EXPECT_DOUBLE_EQ(course->GetEdiSentDate(), sent ? SentTime : 0.0);
    }
  }
}

TEST_F(DpdUtilsTest, WalksLogEachCourseTheyTouchWithItsPatientOrTheMissingOne) {
  const std::shared_ptr<TDentalPatient> patient = storePatient(QStringLiteral("Lost"));
  const QString named = QString("%1 (%2)").arg(patient->GetFullName()).arg(patient->GetCode());
  storeCourse(patient->GetID(), esSent, 600);
  storeCourse(987654, esSent, 600);  // a container whose patient is gone
  // This course is already complete, so the rejection passes it by and it must not appear in the
  // log.
  storeCourse(patient->GetID(), esComplete, 600);
  testsupport::DebugLogCapture log;

  // Both courses are moved and logged although one has no patient: a missing patient changes the
  // wording and does not stop the walk.
  TDpdUtils::ApplyControlResult(600, false);
  EXPECT_EQ(log.startingWith("Course status"),
            QStringList({"Course status set to esDeliveryFailed for patient " + named,
                         "Course status set to esDeliveryFailed for patient <can't find patient with ID 987654>"}));
  // The rejection above moved both courses to esDeliveryFailed, and this walk takes courses in
  // esSent alone.
  TDpdUtils::ReopenLostCourses(600);  // nothing is sent any more
  EXPECT_TRUE(log.startingWith("Lost course").isEmpty());

  storeCourse(patient->GetID(), esSent, 601);
  storeCourse(987654, esSent, 601);
  TDpdUtils::ReopenLostCourses(601);
  EXPECT_EQ(log.startingWith("Lost course"),
            QStringList({"Lost course 05-Mar-24, number 1, status set to esOpen for patient " + named,
                         "Lost course 05-Mar-24, number 1, status set to esOpen for patient <can't find patient with ID 987654>"}));
}

TEST_F(DpdUtilsTest, TheIteratorReadsItsRowsOnceAndPassesAContainerThatNoLongerHoldsTheCourse) {
  const int32_t patient = storePatient(QStringLiteral("Moved"))->GetID();
  const int32_t kept = storeCourse(patient, esSent, 700);
  const int32_t moved = storeCourse(patient, esSent, 700);
  // The rows are read when the iterator is made, while the containers are loaded later, in
  // GetCourse. The changes below fall between the two.
  const std::unique_ptr<ICourseIterator> courses = TDpdUtils::CourseIterator(700);
  // The course goes to another transmission after the rows were read.
  const std::shared_ptr<ICourses> movedContainer = container(moved);
  movedContainer->GetCourse(0)->SetEdiTransmissionID(701);
  server->Save(movedContainer, false);

  std::vector<std::pair<int32_t, bool>> seen;  // container, holds a course
  while (!courses->Eof()) {
    std::shared_ptr<ICourses> c;
    std::shared_ptr<ITreatmentCourse> course;
    courses->GetCourse(c, course);
    // For a container that no longer has a course on the transmission, GetCourse gives the
    // container and a null course. Code that walks the courses has to check for that before using
    // it.
    seen.emplace_back(c->GetID(), course != nullptr);
    // Next answers whether the iterator was already at the end before the call, not whether it has
    // just arrived there. It is false on the last row as well, so loops have to test Eof.
    EXPECT_FALSE(courses->Next());
  }
  EXPECT_TRUE(courses->Next());  // at the end it answers true and stays
  EXPECT_TRUE(courses->Eof());
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, bool>>{{kept, true}, {moved, false}}));

  TDpdUtils::ReopenLostCourses(700);
  reopen();
  EXPECT_EQ(firstCourse(kept)->GetEdiStatus(), esOpen);
  EXPECT_EQ(firstCourse(moved)->GetEdiStatus(), esSent);  // another transmission's

  // A container deleted after the rows were read: an error naming it.
  const int32_t deleted = storeCourse(patient, esSent, 702);
  const std::unique_ptr<ICourseIterator> gone = TDpdUtils::CourseIterator(702);
  // The iterator still holds the row of this container, so the failure comes when GetCourse tries
  // to load it.
  server->Delete(deleted);
  EXPECT_EQ(messageOf([&] {
              std::shared_ptr<ICourses> c;
              std::shared_ptr<ITreatmentCourse> course;
              gone->GetCourse(c, course);
            }),
            QString("Object %1 does not exist").arg(deleted));
  // ... and one whose ID now holds an object of another class.
  auto stranger = std::make_shared<TEdiTransmission>();
  // Gives the new transmission the ID of the deleted container, so the same old row now leads to
  // an object of the wrong class. The error must say so rather than hand out a null container.
  stranger->SetID(deleted);
  server->Save(stranger, false);
  EXPECT_EQ(messageOf([&] {
              std::shared_ptr<ICourses> c;
              std::shared_ptr<ITreatmentCourse> course;
              gone->GetCourse(c, course);
            }),
            QString("Object %1 is not a patient's courses").arg(deleted));
}

TEST_F(DpdUtilsTest, TransmissionsBySerialAndRenumbering) {
  // Two transmissions share serial 7, which the data file allows. Looking up and renumbering both
  // have to deal with the two, and serial 8 must stay untouched.
  const int32_t first = storeTransmission(7, QStringLiteral("A.000"));
  const int32_t second = storeTransmission(7, QStringLiteral("B.000"));
  storeTransmission(8);

  std::vector<int32_t> ids;
  for (const auto& t : TDpdUtils::TransmissionsBySerial(7)) ids.push_back(t->GetID());
  EXPECT_EQ(ids, (std::vector<int32_t>{first, second}));
  // An unknown serial gives one new transmission with that serial, not an empty list. It exists in
  // memory until a caller saves it, so callers cannot use the size of the list to tell whether the
  // serial is known.
  const auto none = TDpdUtils::TransmissionsBySerial(9);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]->GetSerialNo(), 9);
  EXPECT_EQ(transmissionsWithSerial(9), 0);  // made, not stored

  testsupport::DebugLogCapture log;
  TDpdUtils::ChangeSerialNumber(7, 17);
  // Each transmission gets its own line with its ID and file, since the old serial cannot be read
  // from the data afterwards.
  EXPECT_EQ(log.startingWith("Changing"),
            QStringList({QString("Changing serial number from 7 to 17 on EDI transmission with ID %1 (3 courses in file A.000)").arg(first),
                         QString("Changing serial number from 7 to 17 on EDI transmission with ID %1 (3 courses in file B.000)").arg(second)}));
  reopen();
  EXPECT_EQ(transmissionsWithSerial(7), 0);
  EXPECT_EQ(transmissionsWithSerial(17), 2);
  EXPECT_EQ(transmissionsWithSerial(8), 1);
}

// A serial no transmission carries used to store an empty transmission under the new
// number: one that matches no file and that later control messages answered.
TEST_F(DpdUtilsTest, RenumberingAnUnknownSerialStoresNothingAndSaysSo) {
  storeTransmission(8);
  // TransmissionsBySerial would supply a new transmission for serial 9, so ChangeSerialNumber has
  // to tell it from a stored one and stop before saving.
  EXPECT_EQ(messageOf([] { TDpdUtils::ChangeSerialNumber(9, 19); }), "No EDI transmission has serial number 9.");
  reopen();
  EXPECT_EQ(transmissionsWithSerial(19), 0);
  EXPECT_EQ(transmissionsWithSerial(8), 1);
}

TEST_F(DpdUtilsTest, ACourseIsLoadedByItsClaimReference) {
  const std::shared_ptr<TDentalPatient> patient = storePatient(QStringLiteral("Reference"));
  const int32_t id = storeCourse(patient->GetID(), esAcknowledged, 0, 4321);
  reopen();
  std::shared_ptr<ICourses> courses;
  std::shared_ptr<ITreatmentCourse> course;
  // Fills both arguments: the container, which has to be saved after a change, and the course
  // inside it.
  TDpdUtils::LoadCourseByEdiRef(4321, courses, course);
  EXPECT_EQ(courses->GetID(), id);
  EXPECT_EQ(course->GetEDIRef(), 4321);
  EXPECT_EQ(course->GetPatientID(), patient->GetID());

  // An unknown reference is an error here, not a null course, so callers need no check of their
  // own.
  EXPECT_EQ(messageOf([&] { TDpdUtils::LoadCourseByEdiRef(4322, courses, course); }),
            "Course with EDI reference 4322 not found");
}

// Adds a patient with one accepted course under reference 777, claimed at 100.00 with 20.00 for
// the patient. The tests pay it with different items and look at the course, the patient and the
// report.
class Reconciliation : public DpdUtilsTest {
protected:
  void SetUp() override {
    DpdUtilsTest::SetUp();
    patient = storePatient(QStringLiteral("Paid"));
    coursesID = storeCourse(patient->GetID(), esAcknowledged, 0, 777);
    // Patient and container refer to each other by ID, so the patient is saved twice: first to get
    // an ID for the container, then with the container's ID. The revision is taken after the
    // second save, as the starting point for the tests.
    patient->SetCoursesID(coursesID);
    server->Save(patient, false);
    patientRevision = patient->GetRevision();
    reopen();
  }
  TScheduleItem item(double amount, double patientCharge, const QString& chi = QStringLiteral("0101801234")) {
    TScheduleItem i;
    i.CourseRef = 777;
    i.Amount = amount;
    i.PatientCharge = patientCharge;
    // Fixed for all items; it shows up in the report as "remission £1.50" and takes no part in the
    // adjustments checked here.
    i.Remission = 1.5;
    i.ChiNumber = chi;
    return i;
  }
  // Reads the patient from the server. The member patient is the object from SetUp and does not
  // follow what reconciling stores.
  std::shared_ptr<TDentalPatient> stored() { return std::dynamic_pointer_cast<TDentalPatient>(server->Get(patient->GetID())); }
  QString who() const { return QString("%1 (%2)").arg(patient->GetFullName()).arg(patient->GetCode()); }

  std::shared_ptr<TDentalPatient> patient;
  int32_t coursesID = 0;
  int32_t patientRevision = 0;
};

TEST_F(Reconciliation, AnItemPaidAsClaimedClosesTheCourseAlone) {
  LinesBuilder builder;
  // 100.004 and 19.996 differ from the claim by less than a penny and count as equal to 100.00 and
  // 20.00. An exact comparison of the doubles would add an adjustment of nothing.
  TDpdUtils::ReconcileScheduleItem(item(100.004, 19.996, QStringLiteral("0101<80>1234")), builder);
  reopen();
  const std::shared_ptr<ITreatmentCourse> course = firstCourse(coursesID);
  EXPECT_TRUE(course->GetReconciled());
  EXPECT_EQ(course->GetEdiStatus(), esComplete);
  EXPECT_EQ(adjustments(*course), 0);
  EXPECT_EQ(stored()->GetRevision(), patientRevision);
  // When the amounts agree the patient is not saved, and so the CHI number of the item is not
  // taken over either.
  EXPECT_EQ(stored()->GetChiNumber(), "");
  EXPECT_EQ(builder.lines,
            QStringList({"16 Course with EDI ref 777 approved: amount £100.00, patient £20.00, remission £1.50, CHI number 0101<80>1234",
                         "1 Course 1 with EDI ref 777 dated 05-Mar-2024 for " + who() + " reconciled"}));
  // The Division's text is used as given and escaped in the page.
  const QString page = builder.GetText();
  EXPECT_TRUE(page.contains("<td>000777</td>"));
  EXPECT_TRUE(page.contains("0101&lt;80&gt;1234"));
  EXPECT_FALSE(page.contains("0101<80>1234"));
}

TEST_F(Reconciliation, AnItemPaidAboveTheClaimAdjustsTheCourseAndThePatient) {
  LinesBuilder builder;
  // The claim was 100.00 with 20.00 for the patient, so 112 and 23 mean adjustments of 12.00 and
  // 3.00, as the report line below spells out.
  TDpdUtils::ReconcileScheduleItem(item(112, 23), builder);
  reopen();
  const std::shared_ptr<ITreatmentCourse> course = firstCourse(coursesID);
  EXPECT_TRUE(course->GetReconciled());
  EXPECT_EQ(course->GetEdiStatus(), esComplete);
  EXPECT_EQ(adjustments(*course), 1);
  EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedFee(), 112);
  EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedPatientCharge(), 23);
  // In the patient's totals index 1 follows the fee and index 3 the patient's charge. Both must
  // agree with the adjusted course.
  EXPECT_DOUBLE_EQ(stored()->GetTotalsData()[1], 112);
  EXPECT_DOUBLE_EQ(stored()->GetTotalsData()[3], 23);
  // The adjustment saves the patient, and the CHI number from the item is stored with it.
  EXPECT_EQ(stored()->GetChiNumber(), "0101801234");
  ASSERT_EQ(builder.lines.size(), 2);
  EXPECT_EQ(builder.lines[1], "1 Course 1 with EDI ref 777 dated 05-Mar-2024 for " + who() +
                                  " reconciled (Total adjusted by 12.00 to 112.00, patient amount adjusted by 3.00 to 23.00)");
  EXPECT_EQ(builder.GetText().count("<td>000777</td>"), 1);
}

TEST_F(Reconciliation, AnItemAppliedTwiceIsOnlyReportedTheSecondTime) {
  LinesBuilder first;
  TDpdUtils::ReconcileScheduleItem(item(112, 20), first);
  reopen();
  // Both revisions are taken after the first run, so any save in the second run would show, even
  // one that wrote the same values.
  const int32_t containerRevision = container(coursesID)->GetRevision();
  const int32_t revision = stored()->GetRevision();

  LinesBuilder second;
  TDpdUtils::ReconcileScheduleItem(item(112, 20), second);
  reopen();
  // The first line, which reports the item as approved, is written both times and is skipped here.
  EXPECT_EQ(second.lines.mid(1),
            QStringList({"-1 Course 1 with EDI ref 777 dated 05-Mar-2024 for " + who() + " already reconciled - not updating"}));
  EXPECT_EQ(container(coursesID)->GetRevision(), containerRevision);
  EXPECT_EQ(stored()->GetRevision(), revision);
  EXPECT_EQ(adjustments(*firstCourse(coursesID)), 1);
  EXPECT_FALSE(second.GetText().contains("<td>000777</td>"));
}

TEST_F(Reconciliation, AnItemOfAnUnknownReferenceOrAMissingPatientStoresNothing) {
  LinesBuilder builder;
  TScheduleItem unknown = item(112, 20);
  // No course has reference 778 in this test. The lookup fails before the course or the patient is
  // touched, which the unchanged revision confirms.
  unknown.CourseRef = 778;
  EXPECT_EQ(messageOf([&] { TDpdUtils::ReconcileScheduleItem(unknown, builder); }),
            "Course with EDI reference 778 not found");
  reopen();
  EXPECT_FALSE(firstCourse(coursesID)->GetReconciled());
  EXPECT_EQ(stored()->GetRevision(), patientRevision);

  // A course whose patient is gone: said, nothing stored.
  const int32_t orphan = storeCourse(987654, esAcknowledged, 0, 779);
  const int32_t revision = container(orphan)->GetRevision();
  unknown.CourseRef = 779;
  EXPECT_EQ(messageOf([&] { TDpdUtils::ReconcileScheduleItem(unknown, builder); }),
            "Course with EDI reference 779 is for <can't find patient with ID 987654>");
  reopen();
  EXPECT_FALSE(firstCourse(orphan)->GetReconciled());
  EXPECT_EQ(container(orphan)->GetRevision(), revision);
}

// The patient is saved before the courses: a run killed between the two leaves the
// course unreconciled, and the item applied again adjusts it once, with the balance
// worked out afresh.
TEST_F(Reconciliation, AnItemAppliedAgainAfterAKillBetweenTheSavesAdjustsOnce) {
  // The data file is closed before the fork so that parent and child do not share an open one. The
  // child opens it for itself, and the parent opens it again once the child is gone.
  server.reset();
  SetDataServer(nullptr);
  const int32_t patientID = patient->GetID();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto data = open();
      // The callback runs once the patient is stored, and the courses are to be saved after that.
      // SIGKILL cannot be caught, so no destructor or later save runs, just as if the machine had
      // stopped the program there.
      data->SetOnObjectChanged([patientID](IDataServer*, int32_t id, uint8_t) {
        if (id == patientID) ::kill(::getpid(), SIGKILL);
      });
      LinesBuilder builder;
      TDpdUtils::ReconcileScheduleItem(item(112, 23), builder);
    } catch (...) {
    }
    // Unlike exit, _exit ends the child without running the cleanup and the remaining tests of the
    // copied process.
    _exit(3);  // not killed: the saves came in another order
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Any other end, such as the exit code 3, means that the kill did not fall between the two
  // saves, and the checks below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  server = open();
  EXPECT_FALSE(firstCourse(coursesID)->GetReconciled());
  EXPECT_DOUBLE_EQ(stored()->GetTotalsData()[1], 112);  // the patient got there first
  LinesBuilder builder;
  TDpdUtils::ReconcileScheduleItem(item(112, 23), builder);
  reopen();
  const std::shared_ptr<ITreatmentCourse> course = firstCourse(coursesID);
  EXPECT_TRUE(course->GetReconciled());
  EXPECT_EQ(adjustments(*course), 1);
  // The total is 112 and not 124: the second run works the balance out from the courses instead of
  // adding the 12.00 to a total that already contains it.
  EXPECT_DOUBLE_EQ(stored()->GetTotalsData()[1], 112);
  EXPECT_DOUBLE_EQ(stored()->GetTotalsData()[3], 23);
}

// A course is reconciled only as the programs price it. The calculator is installed as
// arvale-server installs it (pricing services of its own, made from the component
// JsonInteropCreator makes); the component is scripted here. A course it cannot price
// fails the item: its error says why, the report has the item's "approved" line only,
// and neither the course nor the patient is stored.
class CalculatorReconciliation : public Reconciliation {
protected:
  void SetUp() override {
    Reconciliation::SetUp();
    // The creator is a global setting of the process. It is kept here so that TearDown can put it
    // back after a test has replaced it.
    savedCreator = JsonInteropCreator();
    calculatorPatient = storePatient(QStringLiteral("Priced"));
    calculatorCoursesID = storeCalculatorCourse(calculatorPatient->GetID(), 778);
    calculatorPatient->SetCoursesID(calculatorCoursesID);
    server->Save(calculatorPatient, false);
    reopen();
  }
  void TearDown() override {
    // The calculator goes first and the creator is restored after it. Either one left in place
    // would change how courses are priced in later tests.
    CalculatorObserver().reset();
    JsonInteropCreator() = savedCreator;
    Reconciliation::TearDown();
  }
  // A container of the patient with a course the calculator prices (an examination,
  // completed), accepted under the claim reference.
  int32_t storeCalculatorCourse(int32_t patientID, int32_t ediRef) {
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patientID);
    addCalculatorCourse(*courses, ediRef);
    server->Save(courses, false);
    return courses->GetID();
  }
  // Unlike in storeCourse, the item is given no fee and no free-text state, so its price has to
  // come from the calculator. The container is left for the caller to save, which lets a test add
  // such a course to an existing one.
  static void addCalculatorCourse(ICourses& courses, int32_t ediRef) {
    const std::shared_ptr<ITreatmentCourse> course = courses.AddCourse();
    course->SetDate(CourseDate);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(CourseDate);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("0101"));
    item->EndUpdate();
    course->SetCompletionDate(CourseDate);
    if (ediRef) course->SetEDIRef(ediRef);
    // Set last, because completing the course changes the status.
    course->SetEdiStatus(esAcknowledged);
  }
  // The calculator installed, its component answering each request with `answer`.
  void installCalculator(std::function<QString(const QString&)> answer) {
    // Installed with pricing services of its own. It asks JsonInteropCreator for its component, so
    // what that creator returns decides how the calculator behaves.
    CalculatorObserver() = std::make_shared<TDotNetCalculator>(&CreatePricingServices);
    if (!answer) return;  // the component as registered: nothing is
    // The answer is captured by copy, since the creator is called after this function has
    // returned.
    JsonInteropCreator() = [answer] { return std::make_shared<ScriptedComponent>(answer); };
  }

  // Takes the place of the external component: it reports a successful start and leaves each
  // request to the function it was given. That function may throw, which is how a component that
  // does not answer is played.
  class ScriptedComponent : public IJsonInterop {
  public:
    explicit ScriptedComponent(std::function<QString(const QString&)> answer) : m_answer(std::move(answer)) {}
    QString Initialise(const QString&, TJsonLogCallback) override { return QStringLiteral("OK"); }
    QString Process(const QString& request) override { return m_answer(request); }

  private:
    std::function<QString(const QString&)> m_answer;
  };

  std::shared_ptr<TDentalPatient> calculatorPatient;
  int32_t calculatorCoursesID = 0;
  TJsonInteropCreator savedCreator;
};

TEST_F(CalculatorReconciliation, ACourseThatCannotBePricedIsNotReconciled) {
  // The price equals the item paid below, 10 and 8, so the successful case closes the course
  // without an adjustment.
  const QString priced = R"({"response": "pricing", "parameters": {"total": {"dentist": 10.00, "patient": 8.00},
                             "requiresApproval": false}})";
  // The order matters. The case that succeeds must be last, because the course stays reconciled
  // afterwards, and the case without a component must come before those that replace the creator,
  // because the creator is not restored between cases.
  const struct {
    const char* name;
    bool installed;
    std::function<QString(const QString&)> answer;
    const char* reason;  // empty: reconciled
  } cases[] = {
      {"no calculator installed", false, nullptr, "no NHS fee calculator is installed"},
      {"no component registered", true, nullptr,
       "JSON services component is not installed (class {026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)"},
      {"the component refuses", true,
       [](const QString&) {
         return QStringLiteral(R"({"response": "error", "parameters": {"message": "No fee scale for the date 2024-03-05",
                                   "exception": "EFeeScaleNotFound"}})");
       },
       "No fee scale for the date 2024-03-05\r\n[EFeeScaleNotFound]"},
      {"the component does not answer", true,
       [](const QString&) -> QString { throw EComError("JSON services component did not answer within 30 seconds"); },
       "JSON services component did not answer within 30 seconds"},
      {"priced as paid", true, [priced](const QString&) { return priced; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalculatorObserver().reset();
    if (c.installed) installCalculator(c.answer);
    // Taken anew for each case, so each is checked against the state just before it.
    const int32_t containerRevision = container(calculatorCoursesID)->GetRevision();
    const int32_t patientRevision = server->Get(calculatorPatient->GetID())->GetRevision();
    TScheduleItem paid = item(10, 8);
    paid.CourseRef = 778;
    LinesBuilder builder;
    const QString error = messageOf([&] { TDpdUtils::ReconcileScheduleItem(paid, builder); });
    reopen();
    const std::shared_ptr<ITreatmentCourse> course = firstCourse(calculatorCoursesID);
    const QString who = QString("Course 1 with EDI ref 778 dated 05-Mar-2024 for %1 (%2)")
                            .arg(calculatorPatient->GetFullName())
                            .arg(calculatorPatient->GetCode());
    EXPECT_EQ(adjustments(*course), 0);
    EXPECT_EQ(server->Get(calculatorPatient->GetID())->GetRevision(), patientRevision);
    if (*c.reason == 0) {
      EXPECT_EQ(error.toStdString(), "no error");
      EXPECT_EQ(builder.lines.mid(1), QStringList{"1 " + who + " reconciled"});
      EXPECT_TRUE(course->GetReconciled());
      continue;
    }
    EXPECT_EQ(error.toStdString(), (who + " cannot be priced, not reconciled: ").toStdString() + c.reason);
    // The single line is the one for the approved item, which is written before the course is
    // priced. A "reconciled" line after a failure would misinform the practice.
    EXPECT_EQ(builder.lines.size(), 1) << builder.lines.join(u'\n').toStdString();
    EXPECT_FALSE(course->GetReconciled());
    EXPECT_EQ(course->GetEdiStatus(), esAcknowledged);
    EXPECT_EQ(container(calculatorCoursesID)->GetRevision(), containerRevision);
  }
}

// The patient's balance counts every course: an item paid short whose course is priced
// without the calculator is not reconciled while another course of the patient needs a
// calculator that is not installed (the balance would leave that course out).
TEST_F(CalculatorReconciliation, AnAdjustmentIsNotMadeWhileTheBalanceCannotBePriced) {
  {
    const std::shared_ptr<ICourses> courses = container(coursesID);
    // Adds a course that needs the calculator to the same container. It has no reference, so the
    // item below still pays the first course.
    addCalculatorCourse(*courses, 0);
    server->Save(courses, false);
  }
  reopen();
  const int32_t containerRevision = container(coursesID)->GetRevision();
  const int32_t revision = stored()->GetRevision();
  LinesBuilder builder;
  // The item differs from the claim and so needs a new balance over both courses. The message
  // names course 1, which was being paid, although it is the other course that has no price.
  EXPECT_EQ(messageOf([&] { TDpdUtils::ReconcileScheduleItem(item(112, 23), builder); }).toStdString(),
            ("Course 1 with EDI ref 777 dated 05-Mar-2024 for " + who() +
             " cannot be priced, not reconciled: no NHS fee calculator is installed")
                .toStdString());
  reopen();
  EXPECT_FALSE(firstCourse(coursesID)->GetReconciled());
  EXPECT_EQ(adjustments(*firstCourse(coursesID)), 0);
  EXPECT_EQ(container(coursesID)->GetRevision(), containerRevision);
  EXPECT_EQ(stored()->GetRevision(), revision);
}

TEST_F(DpdUtilsTest, TheEdiFolderIsOneFolderWhateverTheCaseOfAnExistingOne) {
  // Folder names come back with a trailing slash, so a file name can be added directly.
  EXPECT_EQ(TDpdUtils::DefaultEdiFolder(), QDir(home()).filePath("EDI") + "/");
  EXPECT_EQ(TDpdUtils::EdiSubFolder("Reports"), QDir(home()).filePath("EDI/Reports") + "/");
  // A slash already in the argument is not doubled.
  EXPECT_EQ(TDpdUtils::EdiSubFolder("Reports/"), QDir(home()).filePath("EDI/Reports") + "/");
  // Creates the folders in another spelling. On a file system that distinguishes case, using "EDI"
  // and "Outbox" as written would lead to a second tree beside this one, so the existing names
  // must be found and used at both levels.
  QDir().mkpath(path("Edi/outbox"));
  EXPECT_EQ(TDpdUtils::DefaultEdiFolder(), QDir(home()).filePath("Edi") + "/");
  EXPECT_EQ(TDpdUtils::EdiSubFolder("Outbox"), QDir(home()).filePath("Edi/outbox") + "/");
  // A subfolder that does not exist keeps the spelling asked for, under the parent that was found.
  EXPECT_EQ(TDpdUtils::EdiSubFolder("Reports"), QDir(home()).filePath("Edi/Reports") + "/");
}

TEST_F(DpdUtilsTest, TheMainWindowsEntriesRecoverLostCoursesAndTestAScheduleItem) {
  // Registering replaces the global table of entries, so the old one is kept and put back once the
  // calls are made.
  const TClaimsServices saved = ClaimsServices();
  RegisterDpdClaimsServices();
  const std::shared_ptr<TDentalPatient> patient = storePatient(QStringLiteral("Entry"));
  const int32_t lost = storeCourse(patient->GetID(), esSent, 800);
  const int32_t answered = storeCourse(patient->GetID(), esAcknowledged, 800);
  const int32_t claimed = storeCourse(patient->GetID(), esComplete, 0, 999);

  ClaimsServices().ReopenLostCourses(800);
  int32_t patientID = 0, courseID = 0;
  // This entry answers true or false where TDpdUtils::LoadCourseByEdiRef throws, so the window can
  // ask about a reference without handling an error. The IDs count as filled only after true.
  EXPECT_TRUE(ClaimsServices().LoadCourseByEdiRef(999, patientID, courseID));
  EXPECT_EQ(patientID, patient->GetID());
  EXPECT_EQ(courseID, 1);
  EXPECT_FALSE(ClaimsServices().LoadCourseByEdiRef(998, patientID, courseID));
  const QString report = path("ScheduleTest.html");
  // The test entry really reconciles the course and stores the result; it is not a dry run. The
  // report goes to the file named.
  ClaimsServices().TestScheduleItem(999, report);
  ClaimsServices() = saved;

  reopen();
  EXPECT_EQ(firstCourse(lost)->GetEdiStatus(), esOpen);
  EXPECT_EQ(firstCourse(answered)->GetEdiStatus(), esAcknowledged);
  EXPECT_TRUE(firstCourse(claimed)->GetReconciled());
  // The course was stored at 100.00, and the 250 comes from the entry itself, since the call
  // passes no amount. The course was therefore adjusted by 150.00.
  EXPECT_DOUBLE_EQ(firstCourse(claimed)->GetPricing()->GetCompletedFee(), 250);
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray page = file.readAll();
  EXPECT_TRUE(page.contains("<td>000999</td>")) << page.toStdString();
  EXPECT_TRUE(page.contains("250.00"));
}

}  // namespace
