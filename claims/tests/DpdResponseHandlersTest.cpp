// The four DPD message handlers over the response files of
// fixtures/make_dpd_responses.py and a real data file: what each stores (read back
// after reopening), what it writes into the report and at which level, what a file
// processed again changes, and what bad input from the network costs. The handlers are
// made through the factory they register with and driven as the reader drives them.

#include "claims/DpdResponseHandlers.h"

#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdiUtils.h"
#include "claims/EdifactParser.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiTransmission.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stay in the
// global namespace with QString and QStringList. Moved into the unnamed namespace below, they
// would not be considered when a failed comparison is printed.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
static void PrintTo(const QStringList& lines, std::ostream* out) {
  for (const QString& line : lines) *out << "\n  \"" << line.toStdString() << '"';
}

namespace {

const TDateTime CourseDate = EncodeDate(2024, 3, 5);
// A TDateTime counts in days, so adding 0.5 makes this noon. The fixed clock returns it, and it
// reappears as "20-Mar-24" in the error texts that the response handler dates.
const TDateTime Today = EncodeDate(2024, 3, 20) + 0.5;

// A report builder that keeps each line with its level.
class LinesBuilder : public THTMLDpdReportBuilder {
public:
  LinesBuilder() : THTMLDpdReportBuilder(nullptr) {}
  // Keeps the line as "level text", for example "16 Handling RMU at segment 4", and then passes it
  // on. Without the call to the base class GetText would have no page for the tests that check the
  // HTML.
  void Log(const QString& text, int level) override {
    lines << QString::number(level) + u' ' + text;
    THTMLDpdReportBuilder::Log(text, level);
  }
  // The level is part of the string, so a prefix selects by level. The prefix "1 Course" needs its
  // space: "1" alone would also pick up the lines of level 16.
  QStringList startingWith(const QString& start) const {
    QStringList found;
    for (const QString& line : lines)
      if (line.startsWith(start)) found << line;
    return found;
  }
  QStringList lines;
};

// The factory as far as the handlers use it: the registered classes.
class HandlerFactory : public IEdiProcessorFactory {
public:
  // The key is trimmed and upper-cased here and in CreateHandler, so both sides agree whatever the
  // spelling of the type. Registering a type a second time replaces its first class.
  void RegisterHandler(const QString& type, const TEdiHandlerClass& handlerClass) override {
    classes[type.trimmed().toUpper()] = handlerClass;
  }
  std::shared_ptr<IEdiReader> CreateReader() override { return nullptr; }
  // Answers null for a type nobody registered; processBytes then skips that message instead of
  // failing.
  std::shared_ptr<IEdiMessageHandler> CreateHandler(const QString& type,
                                                    const std::shared_ptr<IDpdReportBuilder>& builder) override {
    const auto found = classes.find(type.trimmed().toUpper());
    return found == classes.end() ? nullptr : found->second.Create(builder);
  }
  std::shared_ptr<IDpdReportBuilder> CreateReportBuilder(std::shared_ptr<ISimpleFeedbackLog>) override { return nullptr; }
  std::shared_ptr<IEdiTransport> CreateTransport(const TLogCallback&) override { return nullptr; }
  std::shared_ptr<IEdiSentFileProcessor> CreateSentFileProcessor() override { return nullptr; }
  // Runs the cleanup of each class that has one and keeps the registrations, so the same factory
  // can serve another pass afterwards.
  void ClearHandlers() override {
    for (auto& [type, handlerClass] : classes)
      if (handlerClass.ClassCleanup) handlerClass.ClassCleanup();
  }
  // The map is ordered by type, and the registration test relies on that when it compares a plain
  // list.
  std::map<QString, TEdiHandlerClass> classes;
};

// The reader's side of one interchange, as the handlers see it.
class InterchangeReader : public IEdiReader {
public:
  InterchangeReader(int32_t number, TDateTime date, QString name) : m_number(number), m_date(date), m_name(std::move(name)) {}
  int32_t InterchangeNumber() const override { return m_number; }
  TDateTime InterchangeDate() const override { return m_date; }
  QString FileName() const override { return m_name; }
  // Puts the origin on a record: its segment, the file, the interchange and the time of sending.
  // The broadcast tests find bulletins by the interchange number and segment written here, so
  // leaving one out would make them unfindable.
  void StampRecord(IDpdDataObject& record, int32_t segment) override {
    record.SetSegment(segment);
    record.SetFileNameOnly(m_name);
    record.SetInterchangeID(m_number);
    record.SetTransmissionTime(m_date);
  }
  // A handler works on the parser it is given and has no reason to start another read, so a call
  // here fails the test.
  void Read(const QString&, const QString&, const std::shared_ptr<IDpdReportBuilder>&) override {
    ADD_FAILURE() << "not used";
  }

private:
  int32_t m_number;
  TDateTime m_date;
  QString m_name;
};

// Each test starts with an open data file, the handlers registered in a fresh factory and one
// stored patient. Tests store their courses, pass a file through process or processBytes, call
// reopen and then check what the data file holds.
class DpdResponseHandlersTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = open();
    factory = std::make_shared<HandlerFactory>();
    // RegisterDpdHandlers takes no argument and registers with the factory installed at that
    // moment, so this must come first.
    SetEdiProcessorFactory(factory);
    RegisterDpdHandlers();
    patient = storePatient(QStringLiteral("Rennie"));
  }
  void TearDown() override {
    // The handler classes may hold state between messages, so it is cleared while the factory is
    // still installed. The global factory and data server are then set to null, so that the next
    // test does not start with this one's.
    factory->ClearHandlers();
    SetEdiProcessorFactory(nullptr);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static std::shared_ptr<TTarvisLocalServer> open() {
    return testsupport::OpenPracticeDataFile();
  }
  // Closes and opens the data file, so that what follows reads what was stored.
  void reopen() {
    // The old server is released before the new one is made. With the assignment alone, open()
    // would run first, while the old server still held the same file.
    server.reset();
    server = open();
  }
  std::shared_ptr<TDentalPatient> storePatient(const QString& surname) {
    auto stored = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    stored->SetForename(QStringLiteral("Jean"));
    stored->SetSurname(surname);
    // The patient has to be saved before a course can refer to it, since storeCourse takes its ID
    // from the saved object.
    server->Save(stored, false);
    return stored;
  }
  // A container of the patient with one completed course of 100.00 (20.00 the
  // patient's) in the state, on the transmission, under the claim reference.
  int32_t storeCourse(TEdiStatus status, int32_t transmissionID, int32_t ediRef, int32_t patientID = 0) {
    // The result is the ID of the container, not of the course, and firstCourse takes that ID. A
    // patientID of 0 stands for the fixture's patient; a test passes an ID that nobody has to get
    // a course without a patient.
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patientID ? patientID : patient->GetID());
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(CourseDate);
    course->SetEdiTransmissionID(transmissionID);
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
    // This comes after the completion date because completing a course moves its status. Set
    // earlier, the state the test asked for would be overwritten.
    course->SetEdiStatus(status);
    server->Save(courses, false);
    return courses->GetID();
  }
  std::shared_ptr<ITreatmentCourse> firstCourse(int32_t id) {
    // Fetches the container from the server on each call, so after reopen it shows stored values
    // and not those of an object the test still holds.
    return std::dynamic_pointer_cast<ICourses>(server->Get(id))->GetCourse(0);
  }
  int32_t storeTransmission(int32_t serial) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetSerialNo(serial);
    server->Save(transmission, false);
    return transmission->GetID();
  }
  std::vector<std::shared_ptr<IEdiTransmission>> transmissions(int32_t serial) {
    // The same serial as lower and upper key limits the query to that serial. Several
    // transmissions may carry it, so the result is a list, and it is empty when there is none.
    const auto rows = server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {serial}, {serial}, -1, 0);
    std::vector<std::shared_ptr<IEdiTransmission>> found;
    for (int32_t row = 0; row < rows->GetCount(); ++row) {
      // The rows work as a cursor: GetObjectID answers for the row last set, so the position has
      // to be moved before each read.
      rows->SetPosition(row);
      found.push_back(std::dynamic_pointer_cast<IEdiTransmission>(server->Get(rows->GetObjectID())));
    }
    return found;
  }
  void storeTable(const std::map<QString, QStringList>& codes) {
    // Builds a new table on each call. It is stored under the table's fixed ID, so a second call
    // takes the place of the first, which the test of one read per pass depends on.
    auto table = std::make_shared<TDpdRMUTable>();
    for (const auto& [code, lines] : codes) table->SetCode(code, TStringList(lines));
    server->Save(table, false);
  }
  std::shared_ptr<TDpdRMUTable> storedTable() {
    return std::dynamic_pointer_cast<TDpdRMUTable>(server->Load(TDpdRMUTable::FixedID));
  }
  QString who() const { return QString("%1 (%2)").arg(patient->GetFullName()).arg(patient->GetCode()); }

  // Hands each message of the interchange to the handler registered for its type, as
  // the reader does, then ends the pass over the Inbox. A handler's error passes on.
  std::shared_ptr<LinesBuilder> processBytes(const QByteArray& bytes, const QString& name) {
    auto builder = std::make_shared<LinesBuilder>();
    builder->StartProcessing(path(name));
    builder->lines.clear();  // the handlers' lines only
    // A destructor does the cleanup so that it also runs when a handler throws, as the control
    // handler does on a bad serial. Otherwise state kept by a handler class would reach the next
    // file of the same test.
    struct EndOfPass {
      HandlerFactory& factory;
      ~EndOfPass() { factory.ClearHandlers(); }
    } endOfPass{*factory};
    // The parser gets a view of the bytes, not a copy, so the array must live until the parser is
    // done. The caller's array does, for the length of this call.
    TEdifactParser parser(QByteArrayView(bytes), name);
    // Takes number, date and time from the UNB segment as the real reader would. For the header
    // built by interchange(), element 4 is 240315:1030, which gives 15-Mar-2024 10:30, and the
    // number is 900.
    InterchangeReader reader(TEdiUtils::InterchangeNumber(parser),
                             TEdiUtils::UnbDateTime(parser.GetValue(4, 0), parser.GetValue(4, 1)), name);
    // The search for messages starts at the first segment, wherever reading the header left the
    // parser.
    parser.SetSegmentIndex(0);
    while (parser.FindSegment(QStringLiteral("UNH"))) {
      const int at = parser.SegmentIndex();
      if (const auto handler = factory->CreateHandler(parser.GetValue(2, 0), builder)) handler->Handle(parser, reader);
      // Positions are counted from 0, with UNB at 0 and the first UNH at 1. The list is not
      // cleared between files, so a test that processes two files finds the positions of both in
      // it.
      handled.push_back(parser.SegmentIndex());
      // A handler normally leaves the parser past its UNH. If the parser has not moved, for
      // instance because the type has no handler, the loop steps on by one segment itself; without
      // that FindSegment would stop at the same UNH for ever.
      if (parser.SegmentIndex() != at) continue;
      if (at + 1 >= parser.SegmentCount()) break;
      parser.SetSegmentIndex(at + 1);
    }
    // FinishProcessing may write lines of its own while it completes the page. The copy is put
    // back afterwards, so tests compare just what the handlers wrote and can still read the
    // finished page.
    const QStringList lines = builder->lines;
    builder->FinishProcessing();
    builder->lines = lines;
    return builder;
  }
  std::shared_ptr<LinesBuilder> process(const QString& fixture) {
    // The fixture's name also serves as the file name in the records, the report lines and the
    // dated error texts, so renaming a fixture changes the expected strings.
    QFile file(testsupport::fixturePath(QStringLiteral("claims"), fixture));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(fixture);
    return processBytes(file.readAll(), fixture);
  }
  // An interchange of one message of the type around the segments (each with its "'").
  static QByteArray interchange(const char* type, const QByteArray& segments, bool withUnt = true) {
    // The given segments start at index 2, after UNB and UNH. Without UNT and UNZ the last given
    // segment is the last of the file, which is how a cut-off message is made.
    return "UNB+UNOA:1+A0DPD+12345+240315:1030+000900++" + QByteArray(type) + "'UNH+000001+" + type + ":1:1:NH'" +
           segments + (withUnt ? "UNT+9+000001'UNZ+1+000900'" : "");
  }

  testsupport::ScopedUserInteraction ui;
  // Initialised with the fixture, before SetUp, so everything a test does sees the same date.
  testsupport::FixedClock clock{Today};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<HandlerFactory> factory;
  std::shared_ptr<TDentalPatient> patient;
  std::vector<int> handled;  // where each handler left the parser
};

// ---------------------------------------------------------------------------------

TEST_F(DpdResponseHandlersTest, RegistersTheFourMessageTypes) {
  QStringList types;
  for (const auto& [type, handlerClass] : factory->classes) types << type + u'=' + handlerClass.ClassName;
  EXPECT_EQ(types, QStringList({"BRDCST=TDpdBroadcastHandler", "CONTRL=TDpdControlHandler",
                                "RESPCE=TDpdResponseHandler", "SCHEDL=TDpdScheduleHandler"}));
}

// E03 is in the stored table and in the file, so its text must be replaced. E09 is in the table
// alone and must survive. With the new codes E01 and E02 that makes the four entries counted
// below.
TEST_F(DpdResponseHandlersTest, BroadcastStoresBulletinsBySegmentAndTheCodesAndRenewsThemWhenReadAgain) {
  storeTable({{"E03", {"Old text"}}, {"E09", {"Kept"}}});
  std::shared_ptr<LinesBuilder> report = process(QStringLiteral("dpd-brdcst.RCV"));
  EXPECT_EQ(handled, std::vector<int>({7}));
  EXPECT_EQ(report->lines, QStringList({"1 Handling BRDCST message at segment 1",
                                        "1 Handling Bulletin (BUL) at segment 2",
                                        "1 Handling Bulletin (BUL) at segment 3",
                                        "16 Handling RMU at segment 4: code E01 = Claim for <1> items was refused",
                                        "16 Handling RMU at segment 5: code E02 = Patient not registered",
                                        "16 Handling RMU at segment 6: code E03 = New text for E03",
                                        "1 Finished BRDCST message at segment 7"}));
  // The page files the lines under their levels: information, then debugging.
  const QString page = report->GetText();
  EXPECT_LT(page.indexOf("Handling Bulletin (BUL) at segment 2"), page.indexOf("Handling RMU at segment 4"));

  // Lists the bulletins of interchange 501 from segment 0 to 99 in key order. The object ID leads
  // each line, so comparing two lists also shows whether a second read kept the same objects or
  // made new ones.
  auto bulletinsOfFile = [&] {
    QStringList found;
    const auto rows = server->QueryRawKeyData(QStringLiteral("DpdByInterchangeIDSegment"), {501, 0}, {501, 99}, -1, 0);
    for (int32_t row = 0; row < rows->GetCount(); ++row) {
      rows->SetPosition(row);
      const auto bulletin = std::dynamic_pointer_cast<TDpdBulletin>(server->Get(rows->GetObjectID()));
      // File name, time and text go in with one arg call, which fills its placeholders in a single
      // pass. In separate calls a "%5" inside a file name would be taken for the next placeholder.
      found << QString("%1 %2 %3 %4: %5")
                   .arg(bulletin->GetID())
                   .arg(bulletin->GetSegment())
                   .arg(bulletin->GetFileNameOnly(), FormatDateTime(u"dd-mmm-yyyy hh:nn", bulletin->GetTransmissionTime()),
                        bulletin->Lines().ToStringList().join(u'|'));
    }
    return found;
  };
  reopen();
  const QStringList first = bulletinsOfFile();
  ASSERT_EQ(first.size(), 2);
  // Apostrophe, question mark and plus are syntax characters in EDIFACT, so finding them in the
  // text shows that escaped ones come through as plain characters. The double bar is an empty line
  // that was kept.
  EXPECT_TRUE(first[0].endsWith(" 2 dpd-brdcst.RCV 15-Mar-2024 10:30: Fees change on 1 April||Mr O'Neil's claims: code 7? Totals: 4+2"))
      << qPrintable(first[0]);
  EXPECT_TRUE(first[1].endsWith(" 3 dpd-brdcst.RCV 15-Mar-2024 10:30: Second bulletin: fee \u00a312")) << qPrintable(first[1]);
  std::shared_ptr<TDpdRMUTable> table = storedTable();
  ASSERT_TRUE(table);
  // The second line keeps its leading space. The lines of a code are joined without a separator
  // when used, so trimming it would run "items" and "was" together.
  EXPECT_EQ(table->Find("E01").ToStringList(), QStringList({"Claim for <1> items", " was refused"}));
  // The lower-case "e03" finds the entry stored as "E03", so lookup ignores case.
  EXPECT_EQ(table->Find("e03").ToStringList(), QStringList({"New text for E03"}));
  EXPECT_EQ(table->Find("E09").ToStringList(), QStringList({"Kept"}));
  EXPECT_EQ(table->Count(), 4);

  // Read again: the same two bulletins, their lines renewed, not added to.
  auto bulletin = std::dynamic_pointer_cast<TDpdBulletin>(
      server->Get(first[1].section(u' ', 0, 0).toInt()));
  // Changes the stored bulletin so that a second read has something to put right. A handler that
  // skipped bulletins it already had would leave this line in, and one that appended would double
  // the others.
  bulletin->GetLines().Add(QStringLiteral("edited here"));
  server->Save(bulletin, false);
  process(QStringLiteral("dpd-brdcst.RCV"));
  reopen();
  EXPECT_EQ(bulletinsOfFile(), first);
  EXPECT_EQ(storedTable()->Count(), 4);
}

// The states lie on both sides of esAcknowledged: three below it, itself and one above. The answer
// moves those below and must leave the others, since a course already answered or complete may not
// fall back because of a late control message.
TEST_F(DpdResponseHandlersTest, ControlMarksEachTransmissionOfTheSerialAndItsCoursesBelowAcknowledged) {
  const TEdiStatus states[] = {esSent, esDelivered, esDeliveryFailed, esAcknowledged, esComplete};
  const int32_t accepted = storeTransmission(101);
  const int32_t rejected = storeTransmission(102);
  std::map<int32_t, std::vector<int32_t>> containers;
  for (const int32_t transmission : {accepted, rejected})
    for (const TEdiStatus state : states) containers[transmission].push_back(storeCourse(state, transmission, 0));

  const std::shared_ptr<LinesBuilder> report = process(QStringLiteral("dpd-contrl.RCV"));
  // A rejection is logged at -2 and an acceptance at 16. Serial 777 belongs to no stored
  // transmission and is still reported like the others.
  EXPECT_EQ(report->lines, QStringList({"1 Handling CONTRL message at segment 1",
                                        "16 All courses sent in transmission 101 were accepted by the DPD",
                                        "-2 All courses sent in transmission 102 were REJECTED by the DPD",
                                        "16 All courses sent in transmission 777 were accepted by the DPD"}));
  EXPECT_EQ(handled, std::vector<int>({5}));
  reopen();
  ASSERT_EQ(transmissions(101).size(), 1u);
  EXPECT_EQ(transmissions(101)[0]->GetStatus(), TTransmissionStatus::tsAcknowledged);
  ASSERT_EQ(transmissions(102).size(), 1u);
  EXPECT_EQ(transmissions(102)[0]->GetStatus(), TTransmissionStatus::tsRejected);
  // A serial nobody stored: a new transmission with the result.
  ASSERT_EQ(transmissions(777).size(), 1u);
  EXPECT_EQ(transmissions(777)[0]->GetStatus(), TTransmissionStatus::tsAcknowledged);
  for (size_t s = 0; s < std::size(states); ++s) {
    SCOPED_TRACE(int(states[s]));
    // The comparison relies on the order of the TEdiStatus values. For example esSent becomes
    // esAcknowledged in transmission 101 and esDeliveryFailed in 102, while esComplete stays as it
    // is in both.
    const bool answered = states[s] >= esAcknowledged;
    EXPECT_EQ(firstCourse(containers[accepted][s])->GetEdiStatus(), answered ? states[s] : esAcknowledged);
    EXPECT_EQ(firstCourse(containers[rejected][s])->GetEdiStatus(), answered ? states[s] : esDeliveryFailed);
  }
}

TEST_F(DpdResponseHandlersTest, ResponseRecordsEachRejectionWithItsTextAndReportsWhatFailed) {
  storeTable({{"E01", {"Claim for <1> items", " was refused"}},
              {"E02", {"Patient not registered"}},
              {"E04", {"<1> and <2>, <5>"}}});
  const int32_t sent = storeCourse(esSent, 0, 1001);
  const int32_t complete = storeCourse(esComplete, 0, 1002);
  const int32_t noCodes = storeCourse(esAcknowledged, 0, 1003);
  const int32_t placeholders = storeCourse(esSent, 0, 1004, 987654);  // its patient is gone
  {
    auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(complete));
    // The course already has an error text, which shows that a new rejection is added below the
    // old text and does not replace it.
    courses->GetCourse(0)->SetEdiErrorString(QStringLiteral("Earlier error"));
    server->Save(courses, false);
  }

  const std::shared_ptr<LinesBuilder> report = process(QStringLiteral("dpd-respce.RCV"));
  // Shows how a text is made: the two lines of E01 are joined as they are, <1> is replaced by 18
  // from the message, and the text of the next code follows after a line break.
  const QString both = "Claim for 18 items was refused\r\nPatient not registered";
  // The last line shows the rule for placeholders. The values are "<2>" and "x", and "<1> and <2>,
  // <5>" becomes "<2> and x, <5>": a value that looks like a placeholder is not replaced again,
  // and one without a value stays as written. The unknown reference 9999 costs one line, and the
  // items after it are still handled.
  EXPECT_EQ(report->lines,
            QStringList({"1 Handling RESPCE message at segment 1",
                         "-1 Course 1 (05-Mar-2024) for patient " + who() + " rejected by DPD: " + both,
                         "-2 dpd-respce.RCV: Course with EDI reference 9999 not found (EArvaleError)",
                         "-1 Course 1 (05-Mar-2024) for patient " + who() + " rejected by DPD: Patient not registered",
                         "-1 Course 1 (05-Mar-2024) for patient " + who() + " rejected by DPD: ",
                         "-1 Course 1 (05-Mar-2024) for patient <can't find patient> (-1) rejected by DPD: <2> and x, <5>"}));
  EXPECT_EQ(handled, std::vector<int>({7}));
  reopen();
  struct Expected {
    int32_t container;
    TEdiStatus status;
    QString error;
  };
  // The stored text begins with the clock's date and the file name without its extension.
  const QString dated = "20-Mar-24 (dpd-respce): ";
  // Three rules meet here. A complete course keeps its status although the text is recorded, a
  // rejection without codes changes the status but writes no dated line, and a missing patient
  // does not prevent either.
  const std::vector<Expected> expected = {
      {sent, esRejectedByBoard, dated + both},
      {complete, esComplete, "Earlier error\r\n" + dated + "Patient not registered"},
      {noCodes, esRejectedByBoard, ""},
      {placeholders, esRejectedByBoard, dated + "<2> and x, <5>"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.container);
    EXPECT_EQ(firstCourse(e.container)->GetEdiStatus(), e.status);
    EXPECT_EQ(firstCourse(e.container)->GetEdiErrorString(), e.error);
  }

  // The same file again: the dated line again, unless the error text is the response.
  {
    auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(complete));
    // Sets the error text to exactly what the response will say. That is the one case in which the
    // handler treats the rejection as already noted and adds nothing.
    courses->GetCourse(0)->SetEdiErrorString(QStringLiteral("Patient not registered"));
    server->Save(courses, false);
  }
  process(QStringLiteral("dpd-respce.RCV"));
  reopen();
  // The stored text begins with a date, so it differs from the bare response text and the same
  // rejection is added a second time.
  EXPECT_EQ(firstCourse(sent)->GetEdiErrorString(), dated + both + "\r\n" + dated + both);
  EXPECT_EQ(firstCourse(complete)->GetEdiErrorString(), "Patient not registered");
  EXPECT_EQ(firstCourse(noCodes)->GetEdiErrorString(), "");
}

TEST_F(DpdResponseHandlersTest, ResponseTableIsReadOncePerPassAndItsAbsenceCostsEachRejection) {
  const int32_t sent = storeCourse(esSent, 0, 1001);
  storeCourse(esSent, 0, 1002);
  storeCourse(esSent, 0, 1003);
  // The first two items carry a code and so need the table. The third has none and must get
  // through even when no table exists.
  const QByteArray file = interchange("RESPCE", "RSP+1+1001+E02'RSP+2+1002+E02'RSP+3+1003'");
  // No table stored: each rejection with a code fails alone; one without codes needs
  // none.
  const QString missing = "-2 reply.RCV: Cannot find response message table (EArvaleError)";
  EXPECT_EQ(processBytes(file, "reply.RCV")->startingWith("-2"), QStringList({missing, missing}));
  reopen();
  // The failed lookup happened before anything was stored, so the course still waits in its old
  // state and the file can be processed again.
  EXPECT_EQ(firstCourse(sent)->GetEdiStatus(), esSent);

  storeTable({{"E02", {"First text"}}});
  processBytes(file, "reply.RCV");
  // The table is replaced between two passes of the same server. Had the handler class kept its
  // table beyond the cleanup at the end of processBytes, the second line would say "First text"
  // again.
  storeTable({{"E02", {"Second text"}}});
  processBytes(file, "reply.RCV");  // a new pass reads the table again
  reopen();
  EXPECT_EQ(firstCourse(sent)->GetEdiErrorString(),
            "20-Mar-24 (reply): First text\r\n20-Mar-24 (reply): Second text");
}

TEST_F(DpdResponseHandlersTest, ScheduleReconcilesEveryItemItCanAndOnlyReportsThemWhenReadAgain) {
  std::map<int32_t, int32_t> containers;
  // Reference 2003 is left out on purpose: the file pays it, and the items after it must still be
  // reconciled.
  for (const int32_t ref : {2001, 2002, 2004, 2005}) containers[ref] = storeCourse(esAcknowledged, 0, ref);

  const std::shared_ptr<LinesBuilder> report = process(QStringLiteral("dpd-schedl.RCV"));
  EXPECT_EQ(handled, std::vector<int>({7}));
  EXPECT_EQ(report->startingWith("16 Course with EDI ref 2001 approved"),
            QStringList({"16 Course with EDI ref 2001 approved: amount \u00a34.52, patient \u00a31.20, remission \u00a30.30, "
                         "CHI number 0101011231"}));
  EXPECT_EQ(report->startingWith("-2"),
            QStringList({"-2 dpd-schedl.RCV: Course with EDI reference 2003 not found (EArvaleError)"}));
  // These are the "reconciled" lines; the "approved" lines have level 16 and do not match this
  // prefix.
  EXPECT_EQ(report->startingWith("1 Course").size(), 4);
  // The report's payment rows: one per course reconciled.
  const QString page = report->GetText();
  // The page shows references padded to six digits, so 2001 is looked for as 002001. The
  // surrounding cell tags keep the match from hitting other numbers.
  for (const char* ref : {"002001", "002002", "002004", "002005"}) EXPECT_TRUE(page.contains(QString("<td>%1</td>").arg(ref))) << ref;
  EXPECT_FALSE(page.contains("<td>002003</td>"));
  reopen();
  for (const auto& [ref, id] : containers) {
    SCOPED_TRACE(ref);
    const auto course = firstCourse(id);
    EXPECT_TRUE(course->GetReconciled());
    EXPECT_EQ(course->GetEdiStatus(), esComplete);
    // Each course was stored with 100.00 and 20.00 of it the patient's. Reconciling brings the
    // course to what was paid, here 95.48 less in total and 18.80 less for the patient.
    EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedFee(), 4.52);
    EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedPatientCharge(), 1.20);
  }

  // Read again: nothing stored, only "already reconciled" lines besides the unknown one.
  const std::shared_ptr<LinesBuilder> again = process(QStringLiteral("dpd-schedl.RCV"));
  // A reconciled course must not be adjusted a second time, so the second read gives a notice at
  // level -1 for each of the four and no payment row.
  EXPECT_EQ(again->startingWith("1 Course").size(), 0);
  EXPECT_EQ(again->startingWith("-1 Course").size(), 4);
  for (const QString& line : again->startingWith("-1 Course")) EXPECT_TRUE(line.endsWith("already reconciled - not updating"));
  EXPECT_EQ(again->startingWith("-2").size(), 1);
  EXPECT_FALSE(again->GetText().contains("<td>002001</td>"));
}

// ---------------------------------------------------------------------------------
// Bad input: the files come from the network.

TEST_F(DpdResponseHandlersTest, ControlWithoutAResultElementRejectsAndABadSerialCostsTheFile) {
  const int32_t transmission = storeTransmission(101);
  const int32_t course = storeCourse(esSent, transmission, 0);
  // The segment stops after the serial. A missing result is taken as a rejection, so courses are
  // not marked as accepted without the answer saying so.
  processBytes(interchange("CONTRL", "UCI+000001+A0DPD+101'"), "short.RCV");
  reopen();
  EXPECT_EQ(transmissions(101)[0]->GetStatus(), TTransmissionStatus::tsRejected);
  EXPECT_EQ(firstCourse(course)->GetEdiStatus(), esDeliveryFailed);

  // The last two values test the range of 32 bits: 4294967297 would wrap to 1 and so answer the
  // wrong transmission, and 2147483648 is one more than the largest signed value. Both must be
  // refused like the letter and the empty text.
  for (const char* serial : {"10A", "", "4294967297", "2147483648"}) {
    SCOPED_TRACE(serial);
    // The error leaves the handler and processBytes, so the rest of the file is not processed.
    // Responses and schedules behave differently: there a bad number costs one item.
    EXPECT_EQ(testsupport::messageOf([&] {
                processBytes(interchange("CONTRL", "UCI+1+A0DPD+" + QByteArray(serial) + "+1'"), "bad.RCV");
              }),
              QString("EConvertError: '%1' is not a valid integer value").arg(serial));
  }
  EXPECT_EQ(testsupport::messageOf([&] { process(QStringLiteral("dpd-contrl-bad.RCV")); }),
            "EConvertError: '10A' is not a valid integer value");
}

TEST_F(DpdResponseHandlersTest, ResponseAndScheduleItemsThatCannotBeReadCostOnlyThemselves) {
  storeTable({{"E02", {"Patient not registered"}}});
  const int32_t rejected = storeCourse(esSent, 0, 1001);
  // Three unreadable references come first: one too large, one missing and one with a letter. The
  // good item stands last, so it can be reached only if each failure before it was caught
  // separately.
  const std::shared_ptr<LinesBuilder> responses = processBytes(
      interchange("RESPCE", "RSP+1+4294967297+E02'RSP+2'RSP+3+x1+E02'RSP+4+1001+E02'"), "bad.RCV");
  EXPECT_EQ(responses->startingWith("-2"),
            QStringList({"-2 bad.RCV: '4294967297' is not a valid integer value (EConvertError)",
                         "-2 bad.RCV: '' is not a valid integer value (EConvertError)",
                         "-2 bad.RCV: 'x1' is not a valid integer value (EConvertError)"}));
  reopen();
  EXPECT_EQ(firstCourse(rejected)->GetEdiStatus(), esRejectedByBoard);

  const int32_t paid = storeCourse(esAcknowledged, 0, 2001);
  // No course has reference 2002, yet the errors are about the numbers. The fields are therefore
  // read before the course is looked up, and an item with a bad amount does not get as far as the
  // data.
  const std::shared_ptr<LinesBuilder> schedule = processBytes(
      interchange("SCHEDL", "ISP+2002+45x+0+0'ISP+2002'ISP+2002+99999999999+0+0'ISP+2001+10000+2000+0'"), "bad.RCV");
  EXPECT_EQ(schedule->startingWith("-2"),
            QStringList({"-2 bad.RCV: '45x' is not a valid integer value (EConvertError)",
                         "-2 bad.RCV: '' is not a valid integer value (EConvertError)",
                         "-2 bad.RCV: '99999999999' is not a valid integer value (EConvertError)"}));
  reopen();
  EXPECT_TRUE(firstCourse(paid)->GetReconciled());
}

TEST_F(DpdResponseHandlersTest, BroadcastOfEmptyHugeOrUnendedSegmentsStoresWhatItHolds) {
  // The message holds a bulletin without lines, a code segment without a code, a bulletin of 500
  // lines and a code without text. They take the segments 2 to 5.
  QByteArray huge = "BUL";
  for (int i = 0; i < 500; ++i) huge += "+line " + QByteArray::number(i);
  // No UNT: the walk ends on the file's last segment.
  processBytes(interchange("BRDCST", "BUL'RMU'" + huge + "'RMU+E05'", false), "odd.RCV");
  // With no UNT to stop at, the handler must end on segment 5, the last one, and not run past it.
  EXPECT_EQ(handled, std::vector<int>({5}));
  reopen();
  const auto rows = server->QueryRawKeyData(QStringLiteral("DpdByInterchangeIDSegment"), {900, 0}, {900, 99}, -1, 0);
  ASSERT_EQ(rows->GetCount(), 2);
  rows->SetPosition(0);
  // An empty bulletin is still stored and takes the first row, because the rows are in order of
  // segment.
  EXPECT_EQ(std::dynamic_pointer_cast<TDpdBulletin>(server->Get(rows->GetObjectID()))->Lines().Count(), 0);
  rows->SetPosition(1);
  const auto big = std::dynamic_pointer_cast<TDpdBulletin>(server->Get(rows->GetObjectID()));
  ASSERT_EQ(big->Lines().Count(), 500);
  EXPECT_EQ(big->Lines().Get(499), "line 499");
  // No table was stored beforehand, so the handler had to make one. A code without text reads back
  // as an empty list.
  EXPECT_EQ(storedTable()->Find("E05").Count(), 0);
}

TEST_F(DpdResponseHandlersTest, AnotherClassUnderTheTableIDIsAClearError) {
  auto impostor = std::make_shared<TDpdBulletin>();
  // Puts a bulletin where the table belongs. The handlers must check the class of what they load
  // instead of treating it as a missing table, which would let a new table overwrite the object.
  impostor->SetID(TDpdRMUTable::FixedID);
  server->Save(impostor, false);
  storeCourse(esSent, 0, 1001);
  EXPECT_EQ(testsupport::messageOf([&] { processBytes(interchange("BRDCST", "RMU+E01+Text'"), "b.RCV"); }),
            "EInvalidCast: Interface not supported");
  // The same error costs the whole broadcast above but just one item here, since the response
  // handler catches errors item by item.
  EXPECT_EQ(processBytes(interchange("RESPCE", "RSP+1+1001+E01'"), "r.RCV")->startingWith("-2"),
            QStringList({"-2 r.RCV: Interface not supported (EInvalidCast)"}));
}

}  // namespace
