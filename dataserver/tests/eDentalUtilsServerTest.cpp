// The dental utilities that work on stored courses, over a real data file: finding a
// patient's course by the row of a course index, and the time-out of eDental claims
// whose time to live has passed.

#include "dataserver/tests/PracticeFolders.h"
#include "dataserver/TarvisServer.h"

#include "model/Courses.h"
#include "model/TreatmentCourse.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "store/CountersUnit.h"

#include <QDir>

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
// The moment the claims are sent, and an hour later, when they are timed out.
const TDateTime Sent = EncodeDate(2024, 3, 1) + 0.5;
const TDateTime HourLater = Sent + 1.0 / 24;

using Messages = std::vector<std::pair<int, QString>>;

// The practice server, answering rows of the expired-claims index that it kept from
// an earlier moment (a courses object or course removed since) before its own rows.
class StaleRowsServer final : public TTarvisLocalServer {
public:
  static std::shared_ptr<StaleRowsServer> Open() {
    RegisterTarvisServerClasses();
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    auto server = TDataServer::Create<StaleRowsServer>(TTarvisLocalServer::DataFileName(), options);
    server->Started();
    return server;
  }
  // The index's rows as they are now; the next query answers them first.
  void KeepRows() {
    m_stale = TTarvisLocalServer::QueryRawKeyData(QStringLiteral("CourseBySttlExpiry"), {0.0, 0}, {1e6, MaxInt}, -1, 0);
  }
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString& name, const TConstArray& low, const TConstArray& high,
                                               int32_t dataRef, int32_t reserved) override {
    auto rows = TTarvisLocalServer::QueryRawKeyData(name, low, high, dataRef, reserved);
    if (!m_stale || name != QStringLiteral("CourseBySttlExpiry")) return rows;
    auto answer = std::dynamic_pointer_cast<IMergeableRawKeyData>(std::exchange(m_stale, nullptr));
    answer->Merge(rows);
    return answer;
  }

private:
  StaleRowsServer(const QString& dataFileName, const TTarvisServerOptions& options)
      : TTarvisLocalServer(dataFileName, options) {}
  friend class TDataServer;

  std::shared_ptr<IRawKeyData> m_stale;
};

// The IDs of the objects saved with notification.
class SaveRecorder : public IServerObserver {
public:
  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override { saved.push_back(object->GetID()); }
  void ObjectDeleted(int32_t) override {}
  std::vector<int32_t> saved;
};

class eDentalUtilsServerTest : public PracticeFolders {
protected:
  static std::shared_ptr<TTarvisLocalServer> open() {
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  }
  static std::shared_ptr<TCourses> load(IDataServer& server, int32_t id) {
    return std::dynamic_pointer_cast<TCourses>(server.Get(id));
  }
  // A course whose eDental transaction started now, with the claim state and reference
  // (0: none drawn yet) and the time to live in seconds.
  static TTreatmentCourse* addClaim(TCourses& courses, TEdiStatus status, int32_t ediRef, int32_t sttl) {
    auto* course = dynamic_cast<TTreatmentCourse*>(courses.AddCourse().get());
    course->SetEdiStatus(status);
    if (ediRef != 0) course->SetEDIRef(ediRef);
    course->NewTransactionId();
    course->SetSttl(sttl);
    return course;
  }
  static std::vector<int32_t> expiryRows(IKeyedDataServer& server) {
    return server.ListByKeyRange(QStringLiteral("CourseBySttlExpiry"), {0.0, 0}, {1e6, MaxInt}, -1, 0);
  }
  testsupport::ScopedUserInteraction ui;
};

TEST_F(eDentalUtilsServerTest, ClaimsOnTheirWayPastTheirTimeToLiveFailAndStaySo) {
  int32_t id;
  const struct {
    TEdiStatus status;
    int32_t ediRef;
    int32_t sttl;
    bool timedOut;
  } claims[] = {
      {esSent, 77, 600, true},
      {esOpen, 78, 600, false},          // not sent yet: left alone
      {esWaitingInOutbox, 79, 600, true},
      {esDelivered, 0, 600, true},       // no reference drawn yet: none drawn now
      {esSent, 80, 86400, false},        // its time to live runs another day
  };
  {
    testsupport::FixedClock clock(Sent);
    auto server = open();
    auto container = std::make_shared<TCourses>();
    for (const auto& c : claims) addClaim(*container, c.status, c.ediRef, c.sttl);
    server->Save(container, false);
    id = container->GetID();
  }
  int32_t counter;
  {
    testsupport::FixedClock clock(HourLater);
    auto server = open();
    counter = server->GetCounterValue(ctEdiRef);
    auto recorder = std::make_shared<SaveRecorder>();
    server->AddObserver(recorder);
    testsupport::DebugLogCapture log;
    TeDentalUtils::TimeOutExpiredCourses();

    const QString expiry = QStringLiteral("01-Mar-2024 12:10");
    const Messages expected = {
        {csmClaim, QStringLiteral("4 courses have expired their STTL")},
        {csmPlain, "Setting timed out on course with EDI ref 77, status esSent, STTL expiry " + expiry},
        {csmPlain, QStringLiteral("Not timing out course with EDI ref 78 because it has a status of esOpen")},
        {csmPlain, "Setting timed out on course with EDI ref 79, status esWaitingInOutbox, STTL expiry " + expiry},
        {csmPlain, "Setting timed out on course with EDI ref 0, status esDelivered, STTL expiry " + expiry},
    };
    EXPECT_EQ(log.messages(), expected);
    EXPECT_EQ(recorder->saved, (std::vector<int32_t>{id, id, id}));
    server->RemoveObserver(recorder);
  }

  auto server = open();
  auto container = load(*server, id);
  ASSERT_EQ(container->CourseCount(), int(std::size(claims)));
  for (int i = 0; i < container->CourseCount(); ++i) {
    const auto& c = claims[i];
    SCOPED_TRACE(i);
    TTreatmentCourse* course = container->Courses().GetCourse(i);
    EXPECT_EQ(course->GetSttlExpired(), c.timedOut);
    if (c.timedOut) {
      EXPECT_EQ(course->GetEdiStatus(), esDeliveryFailed);
      EXPECT_EQ(course->GetEdiErrorString(),
                "01-Mar-2024 13:00: eDental request timed out at 01-Mar-2024 12:10 (status=" +
                    EnumNameWithoutPrefix(c.status) + ", STTL=600 seconds)");
    } else {
      EXPECT_EQ(course->GetEdiStatus(), c.status);
      EXPECT_EQ(course->GetEdiErrorString(), QString());
    }
    EXPECT_EQ(course->GetStoredEDIRef(), c.ediRef);
  }
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), counter);
  // The failed claims left the index; the open one and the one still running stay.
  EXPECT_EQ(expiryRows(*server), (std::vector<int32_t>{id, id}));
}

TEST_F(eDentalUtilsServerTest, ARowWhoseCourseIsGoneIsLoggedAndTheRowsAfterItStillTimeOut) {
  testsupport::FixedClock clock(Sent);
  SetDataServer(nullptr);
  auto server = StaleRowsServer::Open();
  // A patient's courses deleted since the row was read, and a course deleted from
  // another patient's courses.
  auto gone = std::make_shared<TCourses>();
  addClaim(*gone, esSent, 70, 600);
  server->Save(gone, false);
  auto shrunk = std::make_shared<TCourses>();
  shrunk->AddCourse();
  addClaim(*shrunk, esSent, 71, 660);
  server->Save(shrunk, false);
  server->KeepRows();
  server->Delete(gone->GetID());
  shrunk->DeleteCourse(2);
  server->Save(shrunk, false);
  // The claim after them.
  auto live = std::make_shared<TCourses>();
  addClaim(*live, esSent, 72, 600);
  server->Save(live, false);

  testsupport::FixedClock later(HourLater);
  testsupport::DebugLogCapture log;
  TeDentalUtils::TimeOutExpiredCourses();
  const Messages expected = {
      {csmClaim, QStringLiteral("3 courses have expired their STTL")},
      {csmError, QStringLiteral("Not timing out course 1 of object %1: Object %1 does not exist").arg(gone->GetID())},
      {csmError, QStringLiteral("Not timing out course 2 of object %1: Course 2 not found").arg(shrunk->GetID())},
      {csmPlain, QStringLiteral("Setting timed out on course with EDI ref 72, status esSent, STTL expiry "
                                "01-Mar-2024 12:10")},
  };
  EXPECT_EQ(log.messages(), expected);
  EXPECT_EQ(load(*server, live->GetID())->FindCourse(1)->GetEdiStatus(), esDeliveryFailed);
}

TEST_F(eDentalUtilsServerTest, AClaimThatCannotBeStoredFailsTheTimeOut) {
  int32_t id;
  {
    testsupport::FixedClock clock(Sent);
    auto server = open();
    auto container = std::make_shared<TCourses>();
    addClaim(*container, esSent, 77, 600);
    server->Save(container, false);
    id = container->GetID();
  }
  {
    testsupport::FixedClock clock(HourLater);
    SetDataServer(nullptr);
    FaultInjectionEnv env;
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    options.FileLayer = &env;
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    env.failWriteAt(1);
    EXPECT_THROW(TeDentalUtils::TimeOutExpiredCourses(), Exception);
    SetDataServer(nullptr);
  }
  // Nothing of the failed save was kept: the claim is still on its way.
  auto server = open();
  EXPECT_EQ(load(*server, id)->FindCourse(1)->GetEdiStatus(), esSent);
  EXPECT_EQ(expiryRows(*server), std::vector<int32_t>{id});
}

TEST_F(eDentalUtilsServerTest, FindCourseFindsTheCourseOrSaysWhatIsMissing) {
  auto server = open();
  auto container = std::make_shared<TCourses>();
  container->AddCourse();
  container->AddCourse();
  server->Save(container, false);
  server->NextCounterValue(ctEdiRef);  // stores the counters record under its own ID

  std::shared_ptr<ITreatmentCourse> course;
  std::shared_ptr<ICourses> courses;
  TeDentalUtils::FindCourse(container->GetID(), 2, course, courses);
  ASSERT_TRUE(course && courses);
  EXPECT_EQ(course->GetID(), 2);
  EXPECT_EQ(std::dynamic_pointer_cast<IDataObject>(courses)->GetID(), container->GetID());
  EXPECT_EQ(courses->FindCourse(2), course);

  const int32_t absent = container->GetID() + 100;
  const struct {
    const char* name;
    int32_t coursesID, courseID;
    QString message;
  } cases[] = {
      {"nothing stored", absent, 1, QStringLiteral("Object %1 does not exist").arg(absent)},
      {"another class", TCounters::FixedID, 1,
       QStringLiteral("Object %1 is a TCounters, not a patient's courses").arg(TCounters::FixedID)},
      {"no such course", container->GetID(), 3, QStringLiteral("Course 3 not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    course.reset();
    courses.reset();
    try {
      TeDentalUtils::FindCourse(c.coursesID, c.courseID, course, courses);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_FALSE(course || courses);
  }
}

}  // namespace
