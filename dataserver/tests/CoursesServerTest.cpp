// Treatment courses in a real data file: the nine course indexes kept by the courses
// container's updater (entries point at the container), the claim reference drawn
// from the practice's counters, and submissions under one reference.

#include "dataserver/tests/PracticeFolders.h"
#include "dataserver/TarvisServer.h"

#include "model/TreatmentCourse.h"
#include "model/eDentalUtils.h"
#include "model/Courses.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/CountersUnit.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr int MaxInt = 2147483647;
const TDateTime March = EncodeDate(2024, 3, 1);
const TDateTime April = EncodeDate(2024, 4, 1);
const QString TransactionId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

class CoursesServerTest : public PracticeFolders {
protected:
  std::shared_ptr<TTarvisLocalServer> open() {
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  }
  static std::shared_ptr<TCourses> load(IDataServer& server, int32_t id) {
    return std::dynamic_pointer_cast<TCourses>(server.Get(id));
  }
  // A new course at the end of the container.
  static TTreatmentCourse* add(TCourses& courses) {
    return dynamic_cast<TTreatmentCourse*>(courses.AddCourse().get());
  }
  testsupport::ScopedUserInteraction ui;
};

// One index: its segments with values (the conditions hold no bytes), and a range
// over every value the tests store.
struct IndexRange {
  const char* name;
  std::vector<const char*> segments;
  TConstArray low, high;
};

const std::vector<IndexRange>& courseIndexes() {
  static const std::vector<IndexRange> indexes = {
      {"CourseByDate", {"Date", "ID"}, {0.0, 0}, {1e6, MaxInt}},
      {"CourseByUnreconciled", {"DefaultStaffID", "CompletionDate", "ID"}, {0, 0.0, 0}, {MaxInt, 1e6, MaxInt}},
      {"CourseByEdiReady", {"DefaultStaffID", "CompletionDate", "ID"}, {0, 0.0, 0}, {MaxInt, 1e6, MaxInt}},
      {"CourseByTransmissionID", {"EdiTransmissionID", "ID"}, {0, 0}, {MaxInt, MaxInt}},
      {"CourseByEdiStatusSentDate", {"EdiStatus", "EdiSentDate", "ID"}, {0, 0.0, 0}, {255, 1e6, MaxInt}},
      {"CourseByEdiRef", {"EdiRef"}, {0}, {MaxInt}},
      {"CourseBySentDateID", {"EdiSentDate", "ID"}, {0.0, 0}, {1e6, MaxInt}},
      {"CourseByTransactionId", {"TransactionId"}, {QString()}, {QString(16, QChar(0xFF))}},
      {"CourseBySttlExpiry", {"SttlExpiry", "ID"}, {0.0, 0}, {1e6, MaxInt}},
  };
  return indexes;
}

QString valueOf(TRawPropertyInfo& info) {
  if (auto* i = dynamic_cast<TRawIntegerInfo*>(&info)) return QString::number(i->GetValue());
  if (auto* f = dynamic_cast<TRawFloatInfo*>(&info)) return QString::number(double(f->GetValue()), 'g', 17);
  if (auto* s = dynamic_cast<TRawStringInfo*>(&info)) return QString::fromLatin1(s->GetBytes().toHex());
  return QStringLiteral("?");
}

// Every entry of each course index: "object ID|segment values".
std::map<std::string, QStringList> entries(IDataServer& server) {
  std::map<std::string, QStringList> all;
  for (const IndexRange& index : courseIndexes()) {
    auto rows = server.QueryRawKeyData(QLatin1String(index.name), index.low, index.high, -1, 0);
    QStringList& list = all[index.name];
    for (int32_t i = 0; i < rows->GetCount(); ++i) {
      rows->SetPosition(i);
      QStringList fields{QString::number(rows->GetObjectID())};
      for (const char* segment : index.segments) fields << valueOf(rows->PropertyByName(QLatin1String(segment)));
      list << fields.join(u'|');
    }
  }
  return all;
}

QString num(double value) { return QString::number(value, 'g', 17); }

TEST_F(CoursesServerTest, EachCourseIndexGainsMovesAndLosesEntriesWithTheContainersCourses) {
  auto server = open();
  auto container = std::make_shared<TCourses>();
  // An open course.
  TTreatmentCourse* underway = add(*container);
  underway->SetDate(March);
  underway->SetDefaultStaffID(3);
  // A completed course ready to be claimed, not reconciled, in a transmission.
  TTreatmentCourse* ready = add(*container);
  ready->SetDate(March);
  ready->SetDefaultStaffID(4);
  ready->NewTreatment()->SetComplete(true);
  ready->SetCompletionDate(April);
  ready->SetEdiTransmissionID(50);
  // A sent claim with its eDental transaction still under way.
  TTreatmentCourse* sent = add(*container);
  sent->SetDate(March);
  sent->SetCompletionDate(April);
  sent->SetEdiStatus(esSent);
  sent->SetEdiSentDate(April + 0.5);
  sent->SetEDIRef(77);
  sent->SetTransactionIdBytes(TeDentalUtils::TransactionIdFromText(TransactionId));
  GetPropInfo(*sent, "SttlExpiry")->SetFloat(sent, April + 2);
  server->Save(container, false);
  const QString c = QString::number(container->GetID());
  const QString tx = QStringLiteral("5bad8f0fcbd99f46a16570867728950e");

  std::map<std::string, QStringList> expected = {
      {"CourseByDate", {c + "|" + num(March) + "|1"}},
      {"CourseByUnreconciled", {c + "|4|" + num(April) + "|2"}},
      {"CourseByEdiReady", {c + "|4|" + num(April) + "|2"}},
      {"CourseByTransmissionID", {c + "|50|2"}},
      {"CourseByEdiStatusSentDate", {c + "|6|" + num(April + 0.5) + "|3"}},
      {"CourseByEdiRef", {c + "|77"}},
      {"CourseBySentDateID", {c + "|" + num(April + 0.5) + "|3"}},
      {"CourseByTransactionId", {c + "|" + tx}},
      {"CourseBySttlExpiry", {c + "|" + num(April + 2) + "|3"}},
  };
  EXPECT_EQ(entries(*server), expected);

  // Changed values move the entries; conditions that no longer hold take them out.
  container = load(*server, container->GetID());
  container->Courses().GetCourse(0)->SetDate(April);
  container->Courses().GetCourse(1)->SetReconciled(true);
  container->Courses().GetCourse(1)->SetDefaultStaffID(5);
  container->Courses().GetCourse(1)->SetEdiTransmissionID(51);
  container->Courses().GetCourse(2)->SetEDIRef(78);
  container->Courses().GetCourse(2)->SetEdiStatus(esDelivered);
  server->Save(container, false);
  expected["CourseByDate"] = QStringList{c + "|" + num(April) + "|1"};
  expected["CourseByUnreconciled"] = QStringList{};
  expected["CourseByEdiReady"] = QStringList{c + "|5|" + num(April) + "|2"};
  expected["CourseByTransmissionID"] = QStringList{c + "|51|2"};
  expected["CourseByEdiStatusSentDate"] = QStringList{c + "|7|" + num(April + 0.5) + "|3"};
  expected["CourseByEdiRef"] = QStringList{c + "|78"};
  EXPECT_EQ(entries(*server), expected);

  container->Courses().GetCourse(2)->SetEdiStatus(esComplete);
  container->Courses().GetCourse(0)->SetCompletionDate(April);
  server->Save(container, false);
  for (const char* gone : {"CourseByDate", "CourseByEdiStatusSentDate", "CourseBySentDateID", "CourseByTransactionId",
                           "CourseBySttlExpiry"})
    expected[gone] = QStringList{};
  EXPECT_EQ(entries(*server), expected);

  // A second container's courses point at it; a removed course loses its entries.
  auto other = std::make_shared<TCourses>();
  add(*other)->SetDate(March);
  server->Save(other, false);
  container->DeleteCourse(2);
  server->Save(container, false);
  expected["CourseByDate"] = QStringList{QString::number(other->GetID()) + "|" + num(March) + "|1"};
  expected["CourseByEdiReady"] = QStringList{};
  expected["CourseByTransmissionID"] = QStringList{};
  EXPECT_EQ(entries(*server), expected);

  // Deleting the containers deletes every entry; the key file kept them in step.
  server->Delete(other->GetID());
  server->Delete(container->GetID());
  server.reset();
  server = open();
  for (auto& [name, list] : entries(*server)) EXPECT_TRUE(list.isEmpty()) << name;
}

TEST_F(CoursesServerTest, AClaimReferenceDrawnIsTheOneStored) {
  int32_t id, ref;
  {
    auto server = open();
    auto container = std::make_shared<TCourses>();
    TTreatmentCourse* course = add(*container);
    server->Save(container, false);
    container = load(*server, container->GetID());
    course = container->Courses().GetCourse(0);
    EXPECT_FALSE(course->GetModified());
    EXPECT_FALSE(course->GetHasEdiRef());
    // Keying the course on "EdiRef" read the field: no number was drawn.
    EXPECT_EQ(server->GetCounterValue(ctEdiRef), 0);
    ref = course->GetEDIRef();
    EXPECT_NE(ref, 0);
    EXPECT_TRUE(course->GetModified());  // so that the number shown is saved
    EXPECT_EQ(course->GetEDIRef(), ref);  // drawn once
    server->Save(container, false);
    id = container->GetID();
  }
  auto server = open();
  auto container = load(*server, id);
  EXPECT_EQ(container->Courses().GetCourse(0)->GetEDIRef(), ref);
  EXPECT_EQ(server->ListByKeyValues(QStringLiteral("CourseByEdiRef"), {ref}, -1), std::vector<int32_t>{id});
  // The counter went on: another course draws the next number.
  EXPECT_EQ(add(*container)->GetEDIRef(), ref + 1);
}

TEST_F(CoursesServerTest, TheEleventhSubmissionTakesANewReference) {
  auto server = open();
  auto container = std::make_shared<TCourses>();
  TTreatmentCourse* course = add(*container);
  const int32_t first = course->GetEDIRef();
  for (int32_t n = 1; n <= 10; ++n) {
    EXPECT_EQ(course->NextSubmission(), n);
    EXPECT_EQ(course->GetEDIRef(), first);
  }
  EXPECT_EQ(course->NextSubmission(), 1);
  EXPECT_EQ(course->GetEDIRef(), first + 1);
  EXPECT_EQ(course->GetSubmissionCount(), 1);
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), first + 1);
}

TEST_F(CoursesServerTest, APatientsCoursesAreFoundByThePatientAndTheirEntriesSurviveReopening) {
  int32_t id;
  {
    auto server = open();
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(4711);
    add(*courses)->SetDate(March);
    courses->SetCurrentCourseID(1);
    server->Save(courses, false);
    auto other = std::make_shared<TCourses>();
    other->SetPatientID(4712);
    server->Save(other, false);
    id = courses->GetID();
    EXPECT_EQ(server->ListByKeyValues(QStringLiteral("CoursesByPatientID"), {4711}, -1), std::vector<int32_t>{id});

    // A course added and one changed: both entries point at the container.
    courses = load(*server, id);
    EXPECT_FALSE(courses->IsModified());
    add(*courses)->SetDate(April);
    courses->SetCurrentCourseID(2);
    courses->FindCourse(1)->SetDate(March + 1);
    server->Save(courses, false);
  }
  const QString c = QString::number(id);
  const QStringList both{c + "|" + num(March + 1) + "|1", c + "|" + num(April) + "|2"};
  auto server = open();
  EXPECT_EQ(server->ListByKeyValues(QStringLiteral("CoursesByPatientID"), {4711}, -1), std::vector<int32_t>{id});
  EXPECT_EQ(entries(*server)["CourseByDate"], both);

  // Searching by an absent claim reference draws no number.
  auto courses = load(*server, id);
  const int32_t counter = server->GetCounterValue(ctEdiRef);
  EXPECT_EQ(courses->FindCourseByEdiRef(0)->GetID(), 1);
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), counter);
  EXPECT_FALSE(courses->IsModified());

  // A deleted course loses its entries, and stays deleted.
  courses->DeleteCourse(1);
  ASSERT_TRUE(courses->IsModified());
  server->Save(courses, false);
  server.reset();
  server = open();
  EXPECT_EQ(entries(*server)["CourseByDate"], QStringList{c + "|" + num(April) + "|2"});
  EXPECT_EQ(load(*server, id)->CourseCount(), 1);
}

}  // namespace
