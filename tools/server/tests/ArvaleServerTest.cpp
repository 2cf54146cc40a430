// arvale-server driven over real sockets: each test starts the program on free ports
// over a data file in its own temporary base folder and talks to it from this process
// as the client program would.

#include "tools/server/WireSocket.h"
#include "tools/server/tests/ClaimableCourse.h"

#include "model/JsonUtils.h"
#include "model/StaffUnit.h"
#include "platform/Exceptions.h"
#include "platform/VersionInfo.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/TestSupport.h"
#include "wire/WireProtocol.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/TarvisWire.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/decl/CoursesIntf.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using namespace Wire;

// Times are counted in days with the time of day as the fraction, so Day + 0.375 is 09:00 and Day
// + 0.5 is noon.
const TDateTime Day = 46000;  // 9 December 2025
// 23:59:59 as a fraction of a day, the upper end when a key range is to take in one whole day.
constexpr double LastSecond = 86399.0 / 86400.0;

// Builds an appointment of half an hour (30 of a day's 1440 minutes) without an ID or a revision,
// so that saving it makes the server store a new object.
std::shared_ptr<TAppointment> appointment(uint8_t staff, TDateTime at, uint8_t location = 0) {
  auto a = std::make_shared<TAppointment>();
  a->SetStaffID(staff);
  a->SetLocation(location);
  a->SetDateTime(at);
  a->SetDuration(30 / 1440.0);
  return a;
}

QByteArray request(const TRequest& r) { return EncodeRequest(r); }

// A client: a request connection and, when asked, a notification connection.
struct Client {
  // The notification connection has to be open before a change is made, because only connected
  // clients are told of it. The parameter hides the member of the same name, hence this->.
  Client(uint16_t base, bool notifications) : requests(base) {
    if (notifications) this->notifications = std::make_unique<TWireSocket>(base + NotificationPortOffset);
  }
  // Waits for the reply before it returns, so one client never has two requests under way, and a
  // change is complete once ask returns.
  QByteArray ask(const TRequest& r) { return requests.Exchange(request(r)); }
  // Sends the object as its stream and returns the ID it was stored under. The object itself is
  // left as it was: a new one does not learn its ID or revision from this.
  int32_t save(const std::shared_ptr<IDataObject>& object, bool notify) {
    return DecodeValueReply(ask(TSaveRequest{notify, object->GetObject()->SaveToBytes()}));
  }
  // Reads exactly count notifications in the order they were sent. When fewer arrive, ReadBlock
  // ends with EOSError after its time-out, so a missing notification fails the test instead of
  // hanging it.
  std::vector<TNotification> notificationsRead(int count) {
    std::vector<TNotification> read;
    for (int i = 0; i < count; ++i) read.push_back(DecodeNotification(notifications->ReadBlock()));
    return read;
  }
  TWireSocket requests;
  std::unique_ptr<TWireSocket> notifications;
};

// The server's error text for a request, or "" when it succeeded.
QString serverError(const QByteArray& reply) {
  // CheckReply throws EServerError for an error reply. Only that one is turned into text; any
  // other exception goes on and fails the test.
  try {
    CheckReply(reply);
    return {};
  } catch (const EServerError& e) {
    return e.message();
  }
}

class ArvaleServerTest : public testsupport::TempFolders {
protected:
  // Object replies are rebuilt from their streams in this process, so the classes are registered
  // here and not just in the server program.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
  }
  // A test that ended early leaves its server running. It is killed before the base class tears
  // down, so that no process goes on working in the test's folder.
  void TearDown() override {
    if (m_process && m_process->state() != QProcess::NotRunning) {
      m_process->kill();
      m_process->waitForFinished();
    }
    TempFolders::TearDown();
  }

  // Starts the server on free ports; false (with the log) when it does not come up.
  void start(const QStringList& extra = {}) {
    // A test may call this again after stop(): the new process replaces the old one, and base then
    // holds the new port base, so clients of the earlier run cannot be used any more.
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
    // Port base 0 makes the server pick free ports itself, so that tests do not collide with each
    // other or with a running server. The test's own arguments follow the fixed ones.
    m_process->setArguments(QStringList{QStringLiteral("--home"), home(), QStringLiteral("--port-base"),
                                        QStringLiteral("0")} + extra);
    // Appending keeps the lines of every run of a test in one log, which a second start would
    // otherwise overwrite.
    m_process->setStandardErrorFile(logFile(), QIODevice::Append);
    m_process->start();
    ASSERT_TRUE(m_process->waitForStarted());
    while (!m_process->canReadLine())
      ASSERT_TRUE(m_process->waitForReadyRead(60000)) << "no port base; log:\n" << log().toStdString();
    bool ok = false;
    // The first line on standard output is the port base the server chose. The number must parse
    // and be above 0, which is the value base has before any start.
    base = static_cast<uint16_t>(m_process->readLine().trimmed().toUInt(&ok));
    ASSERT_TRUE(ok && base > 0);
  }
  // SIGTERM, then the exit code.
  int stop() {
    ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
    // The signal only asks the server to end; the exit code can be read once the process has
    // finished.
    EXPECT_TRUE(m_process->waitForFinished(60000));
    // A process ended by a signal or a crash gives -1, so a test that expects 0 fails even if the
    // exit code happened to be 0.
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
  }
  QString logFile() const { return path(QStringLiteral("server.log")); }
  // Reads the whole log anew at each call, while the server may still be writing to it. A file
  // that cannot be opened gives an empty text.
  QString log() const {
    QFile file(logFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
  }
  QString dataFile() const { return path(QStringLiteral("Server/Arvale.str")); }

  // Requests go to this port itself; notifications and the update download are at fixed offsets
  // from it.
  uint16_t base = 0;
  std::unique_ptr<QProcess> m_process;
};

// Walks through the requests on one connection, each step building on what the earlier ones
// stored. IDs are compared with each other instead of with fixed numbers; that they follow one
// another without a gap holds because no other client is saving.
TEST_F(ArvaleServerTest, CarriesOutEveryOperation) {
  start({QStringLiteral("--version"), QStringLiteral("7.7.7.7")});
  Client c(base, false);
  EXPECT_EQ(DecodeVersionReply(c.ask(TLogonRequest{QStringLiteral("Reception"), QStringLiteral("desk-1")})),
            QStringLiteral("7.7.7.7"));
  const int32_t newID = DecodeValueReply(c.ask(TNewIDRequest{}));
  EXPECT_GT(newID, 0);

  // Saves: new objects get new IDs; the stored copy reads back, revision raised.
  auto first = appointment(2, Day + 0.375);
  // The accented letter lies outside ASCII, so the later comparison also covers the text's
  // encoding on the way to the server and back.
  first->SetNotes(QStringLiteral("Check-up \u00e9"));
  const int32_t a1 = c.save(first, false);
  const int32_t a2 = c.save(appointment(2, Day + 0.5), false);
  // Staff 3 and location 1 set this appointment apart: it must stay out of the queries for staff 2
  // and be the only one found for location 1.
  const int32_t a3 = DecodeValueReply(
      c.ask(TSaveDirectRequest{false, appointment(3, Day + 0.4, 1)->SaveToBytes()}));
  // The ID handed out by the new-ID request counts as used, so the first save must get a higher
  // one.
  EXPECT_GT(a1, newID);
  EXPECT_EQ(a2, a1 + 1);
  EXPECT_EQ(a3, a2 + 1);
  auto loaded = std::dynamic_pointer_cast<TAppointment>(DecodeObjectReply(c.ask(TLoadRequest{a1})));
  ASSERT_TRUE(loaded);
  // The first save stores revision 1. The loaded copy carries that revision and its ID, so saving
  // it replaces the stored object under a1 and raises the revision to 2.
  EXPECT_EQ(loaded->GetRevision(), 1);
  EXPECT_EQ(loaded->GetNotes(), QStringLiteral("Check-up \u00e9"));
  EXPECT_EQ(loaded->GetDateTime(), Day + 0.375);
  loaded->SetNotes(QStringLiteral("Moved"));
  EXPECT_EQ(c.save(loaded, true), a1);
  EXPECT_EQ(DecodeObjectReply(c.ask(TLoadRequest{a1}))->GetRevision(), 2);
  // An ID under which nothing is stored gives a null object, not an error reply.
  EXPECT_EQ(DecodeObjectReply(c.ask(TLoadRequest{999999})), nullptr);

  // Queries.
  EXPECT_EQ(DecodeIDListReply(c.ask(TStaffDayRequest{2, Day + 0.9})), (std::vector<int32_t>{a1, a2}));
  EXPECT_EQ(DecodeIDListReply(c.ask(TLocationDayRequest{1, Day})), (std::vector<int32_t>{a3}));
  // The bounds hold staff 2 fixed, run from midnight to 23:59:59 of Day and leave the third value
  // open from 0 to the largest 32-bit integer. That takes in a1 and a2, while a3 belongs to staff
  // 3.
  const TConstArray low{TVarRec(2), TVarRec(Day), TVarRec(0)};
  const TConstArray high{TVarRec(2), TVarRec(Day + LastSecond), TVarRec(2147483647)};
  const QString index = QStringLiteral("ApptByStaffDateDuration");
  EXPECT_EQ(DecodeIDListReply(c.ask(TKeyRangeRequest{index, low, high})), (std::vector<int32_t>{a1, a2}));
  // This request has no bounds and lists the whole index, so a3 appears here as well.
  EXPECT_EQ(DecodeIDListReply(c.ask(TKeyIDsRequest{index})), (std::vector<int32_t>{a1, a2, a3}));
  auto rows = DecodeRawKeyDataReply(c.ask(TRawKeyDataRequest{index, low, high}));
  ASSERT_EQ(rows->GetCount(), 2);
  // Positions count from 0, so position 1 is the second row, that of a2 at Day + 0.5.
  rows->SetPosition(1);
  EXPECT_EQ(rows->GetObjectID(), a2);
  EXPECT_EQ(dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("DateTime"))).GetValue(), Day + 0.5);

  // Both end days are included, so Day to Day + 1 gives two entries. The result is indexed by day
  // and then by the place of the staff ID in the request: blocks[0][1] is staff 3 on Day. The
  // decoder is given the request as well as the reply.
  const TAppointmentBlocksRequest week{Day, Day + 1, {2, 3}};
  const TAppointmentBlocks blocks = DecodeAppointmentBlocksReply(c.ask(week), week);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0][0], (std::vector<TAppointmentBlock>{{Day + 0.375, 30 / 1440.0}, {Day + 0.5, 30 / 1440.0}}));
  EXPECT_EQ(blocks[0][1], (std::vector<TAppointmentBlock>{{Day + 0.4, 30 / 1440.0}}));
  EXPECT_TRUE(blocks[1][0].empty() && blocks[1][1].empty());

  // Counters.
  const int32_t ref = DecodeValueReply(c.ask(TGetCounterRequest{ctEdiRef}));
  // Asking for the next value raises the counter and returns the raised value; the plain read
  // before it changed nothing, hence exactly ref + 1.
  EXPECT_EQ(DecodeValueReply(c.ask(TNextCounterRequest{ctEdiRef})), ref + 1);
  CheckReply(c.ask(TSetCounterRequest{ctEdiFileNumber, 500}));
  EXPECT_EQ(DecodeValueReply(c.ask(TGetCounterRequest{ctEdiFileNumber})), 500);

  // Staff in and out.
  auto staff = std::make_shared<TStaff>();
  const int32_t dentist = staff->NewDentist()->ID;
  // The staff list is one record with a fixed ID, so this save answers that ID instead of a new
  // one.
  EXPECT_EQ(c.save(staff, true), TStaff::FixedID);
  CheckReply(c.ask(TStaffInRequest{static_cast<uint8_t>(dentist), true}));
  auto staffBack = std::dynamic_pointer_cast<TStaff>(DecodeObjectReply(c.ask(TLoadRequest{TStaff::FixedID})));
  ASSERT_TRUE(staffBack);
  EXPECT_TRUE(staffBack->GetByID(dentist)->IsIn);
  // The dentist above was found by the ID that NewDentist gave out; an ID that is not in the
  // stored staff list is an error reply.
  EXPECT_EQ(serverError(c.ask(TStaffInRequest{99, true})), QStringLiteral("No staff member with ID 99"));

  // Delete.
  CheckReply(c.ask(TDeleteRequest{a2}));
  // A deleted object loads as null, just like one that never existed, and the day query below no
  // longer lists it.
  EXPECT_EQ(DecodeObjectReply(c.ask(TLoadRequest{a2})), nullptr);
  EXPECT_EQ(DecodeIDListReply(c.ask(TStaffDayRequest{2, Day})), (std::vector<int32_t>{a1}));

  // The patient queries over a practice without patients.
  EXPECT_EQ(DecodeObjectReply(c.ask(TFindPatientRequest{12})), nullptr);
  // A search without a match answers an empty list, not an error.
  EXPECT_EQ(DecodeIDListReply(c.ask(TSurnameRequest{QChar(), QStringLiteral("Smi")})), std::vector<int32_t>{});

  EXPECT_EQ(stop(), 0);
}

TEST_F(ArvaleServerTest, FeeFilesChannel) {
  // The length is given because the bytes contain a NUL, at which the text would otherwise end: 29
  // bytes come before it, and the NUL, the byte 1 and " end" make 35.
  const QByteArray scale("2024-04-01\r\nC101,Caf\xE9,12.50\r\n\x00\x01 end", 35);
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("FeeFiles/FeeScales"))));
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("FeeFiles/FeeInformation"))));
  for (const auto& [name, bytes] : {std::pair{"FeeFiles/FeeScales/Scale 2024.nhf", scale},
                                    std::pair{"FeeFiles/FeeScales/A.nhf", QByteArray("a")},
                                    std::pair{"FeeFiles/FeeInformation/info.json", QByteArray("{}")}}) {
    // Each file is closed when its pass of the loop ends, so all three are complete before the
    // server starts.
    QFile file(path(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  start();
  Client c(base, false);
  const auto channel = [&](const QString& name, const TJsonValue& data) {
    return c.ask(TJsonChannelRequest{JsonChannelRequestText(name, data)});
  };
  const auto feeFiles = [&](const TJsonValue& data) { return TJsonUtils::ParseObject(DecodeJsonReply(channel(QStringLiteral("FeeFiles"), data))); };

  const TJsonValue names = feeFiles(TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFileNames"), {}));
  EXPECT_EQ(names["response"], "GetFileNames");
  // The names come back sorted: "Scale 2024.nhf" was created first but is listed after "A.nhf".
  EXPECT_EQ(TJsonUtils::ListToStrings(names["params"]["FeeScales"]),
            (QStringList{QStringLiteral("A.nhf"), QStringLiteral("Scale 2024.nhf")}));
  EXPECT_EQ(TJsonUtils::ListToStrings(names["params"]["FeeInformation"]), QStringList{QStringLiteral("info.json")});

  // The kind is "FeeScale" in a file request, although the folder and the list of names are called
  // "FeeScales"; "FeeInformation" is the same in both. The raw reply is returned, so that errors
  // can be checked too.
  const auto getFile = [&](const char* kind, const char* name) {
    return channel(QStringLiteral("FeeFiles"),
                   TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFile"),
                                           {{"fileType", kind}, {"fileName", name}}));
  };
  const TJsonValue file = TJsonUtils::ParseObject(DecodeJsonReply(getFile("FeeScale", "Scale 2024.nhf")));
  EXPECT_EQ(file["response"], "GetFile");
  // The content travels as Unicode text inside JSON. Encoded as Windows-1252 again it must give
  // the 35 original bytes, the accented letter, the NUL and the control byte included.
  EXPECT_EQ(Windows1252::encode(QString::fromStdString(file["params"]["content"].get<std::string>())), scale);
  EXPECT_EQ(TJsonUtils::ParseObject(DecodeJsonReply(getFile("FeeInformation", "info.json")))["params"]["content"], "{}");

  // Names outside the fee-file folders, unknown kinds and missing files are refused.
  EXPECT_EQ(serverError(getFile("FeeScale", "../../Server/Arvale.str")),
            QStringLiteral("Invalid fee file name \"../../Server/Arvale.str\""));
  EXPECT_EQ(serverError(getFile("FeeScale", "..")), QStringLiteral("Invalid fee file name \"..\""));
  EXPECT_EQ(serverError(getFile("Other", "A.nhf")), QStringLiteral("Unknown fee file type \"Other\""));
  // "A.nhf" does exist, but among the fee scales: the kind decides which folder is searched.
  EXPECT_EQ(serverError(getFile("FeeInformation", "A.nhf")),
            QStringLiteral("Fee file FeeInformation \"A.nhf\" not found"));

  // eDental answers an empty text; other channels and texts that are no JSON object fail.
  EXPECT_EQ(DecodeJsonReply(channel(QStringLiteral("eDental"), {{"request", "x"}})), QString());
  EXPECT_EQ(serverError(channel(QStringLiteral("Billing"), {})), QStringLiteral("Unknown JSON channel \"Billing\""));
  EXPECT_NE(serverError(c.ask(TJsonChannelRequest{QStringLiteral("{\"channel\":")})), QString());
  EXPECT_NE(serverError(c.ask(TJsonChannelRequest{QStringLiteral("[]")})), QString());

  // A text nested far deeper than any peer writes is refused, and the server goes on.
  const QString deep = QStringLiteral("{\"channel\":\"FeeFiles\",\"data\":") + QString(100000, u'[') +
                       QString(100000, u']') + u'}';
  // Without a limit, a recursive parser could run out of stack on 100000 levels and take the
  // process down. The request after this one shows that the same connection still gets answers.
  EXPECT_EQ(serverError(c.ask(TJsonChannelRequest{deep})),
            QStringLiteral("Invalid JSON text: nested deeper than 64 levels"));
  EXPECT_EQ(DecodeJsonReply(channel(QStringLiteral("eDental"), {{"request", "x"}})), QString());
}

TEST_F(ArvaleServerTest, EveryClientHearsOfEveryChange) {
  start();
  // Both clients are connected before the first save, so both must receive the same notifications
  // in the same order, whichever of them makes the change.
  Client a(base, true), b(base, true);
  auto appt = appointment(4, Day + 0.6);
  const int32_t id = a.save(appt, true);

  // Saved with notification: the change, then the appointment event twice.
  const std::vector<TNotification> saved{TObjectChangedNotification{id, 0}, TAppointmentChangedNotification{4, Day},
                                         TAppointmentChangedNotification{4, Day}};
  EXPECT_EQ(a.notificationsRead(3), saved);
  EXPECT_EQ(b.notificationsRead(3), saved);

  // Saved again without notification: the appointment event alone.
  appt->SetID(id);
  // The local object still has no ID and no revision, since only its stream was sent. Both are set
  // to what the server stored, so that the next save replaces the appointment instead of adding
  // one.
  appt->SetRevision(1);
  // The move to 06:00 on the following day shows in the event below: it names Day + 1, without the
  // time, and no event for the old day is expected.
  appt->SetDateTime(Day + 1.25);
  EXPECT_EQ(b.save(appt, false), id);
  const std::vector<TNotification> quiet{TAppointmentChangedNotification{4, Day + 1}};
  EXPECT_EQ(a.notificationsRead(1), quiet);
  EXPECT_EQ(b.notificationsRead(1), quiet);

  // Deleted: the change and the appointment event.
  CheckReply(b.ask(TDeleteRequest{id}));
  // The appointment event names the day on which the appointment was last stored, Day + 1.
  const std::vector<TNotification> deleted{TObjectChangedNotification{id, 2}, TAppointmentChangedNotification{4, Day + 1}};
  EXPECT_EQ(a.notificationsRead(2), deleted);
  EXPECT_EQ(b.notificationsRead(2), deleted);

  // A counter is a stored record too.
  DecodeValueReply(a.ask(TNextCounterRequest{ctPatient}));
  // Raising a counter saves the record that holds the counters, so its fixed ID is told to
  // everyone although the request has no notification flag.
  const std::vector<TNotification> counter{TObjectChangedNotification{TCounters::FixedID, 0}};
  EXPECT_EQ(a.notificationsRead(1), counter);
  EXPECT_EQ(b.notificationsRead(1), counter);

  // Nothing beyond the expected notifications may arrive. The 200 ms given to the first client
  // serve for the second one too, so that one is checked without further waiting.
  EXPECT_FALSE(a.notifications->Readable(200));
  EXPECT_FALSE(b.notifications->Readable(0));
}

// A request block with its length field set to its size.
QByteArray block(uint8_t code, const QByteArray& body) {
  // Starts from a request that consists of the 20-byte header alone and appends the body. The
  // request code is byte 16 and the length is in bytes 4 to 7, lowest byte first: a body of 5
  // bytes gives 25, stored as 25, 0, 0, 0.
  QByteArray b = request(TNewIDRequest{}) + body;
  b[16] = static_cast<char>(code);
  const uint32_t length = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(length >> (8 * i));
  return b;
}

TEST_F(ArvaleServerTest, BadInputClosesOnlyOnFramingErrorsAndStoresNothing) {
  start();
  Client other(base, true);
  // An index name fills a field of 80 bytes: a length byte, the name and NULs. "NoSuchIndex" takes
  // 1 + 11 + 68.
  const auto index = [](const char* name) { return QByteArray(1, char(std::strlen(name))) + name + QByteArray(79 - int(std::strlen(name)), '\0'); };
  const QByteArray appt = appointment(5, Day)->SaveToBytes();
  // A stream whose opening is well formed, with the class name behind its length byte (11 for
  // TRawKeyData), but of a class that a save does not accept. It must be refused for its class and
  // not for its format.
  const QByteArray rawKeyData = QByteArray("TPF0") + char(11) + "TRawKeyData" + char(0) + char(0) + char(0);

  QByteArray wrongSignature = request(TNewIDRequest{});
  // Three headers with one fault each: byte 3 belongs to the signature, and bytes 4 to 7 are the
  // length. 19 is one below the smallest length, which is the header alone.
  wrongSignature[3] = 0;
  QByteArray tooShort = request(TNewIDRequest{});
  tooShort[4] = 19;
  QByteArray tooLong = request(TNewIDRequest{});
  tooLong[7] = 0x7F;  // about 2 GiB: only the header is sent

  // Apart from the first three cases, the length field matches the bytes sent, so the framing
  // holds and the fault lies in the code or the body. Integers are written lowest byte first: 2C
  // 01 00 00 is 0x012C, the staff ID 300 of the expected message. The error text needs to be only
  // a part of the server's message.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* error;  // nullptr: the connection is closed
  } cases[] = {
      {"wrong signature", wrongSignature, nullptr},
      {"length below 20", tooShort, nullptr},
      {"length above the cap", tooLong, nullptr},
      {"code 1", block(1, {}), "Unknown request code 1"},
      {"code 5", block(5, QByteArray(4, '\0')), "Unknown request code 5"},
      {"code 6", block(6, {}), "Unknown request code 6"},
      {"code 200", block(200, {}), "Unknown request code 200"},
      {"load of 25 bytes", block(2, QByteArray(5, '\0')), "Malformed request 2: 25 bytes where the request takes 24"},
      {"typed values beyond the bytes", block(7, index("ApptByRecall") + QByteArray(8, '\xFF') + QByteArray("\x10\x00\x00\x00", 4)),
       "Malformed request 7: 16 typed values in 0 bytes"},
      {"unknown typed value kind", block(9, index("ApptByRecall") + QByteArray(8, '\xFF') + QByteArray("\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00", 13)),
       "Malformed request 9: unknown typed value kind 7"},
      {"save of half a stream", block(3, QByteArray(4, '\0') + appt.left(appt.size() / 2)), "Error reading"},
      {"save of a stream of another class", block(3, QByteArray(4, '\0') + rawKeyData), "Invalid class typecast"},
      {"save of an unknown class", block(18, QByteArray(4, '\0') + "TPF0" + char(6) + "TNoSuc" + char(0) + char(0) + char(0)),
       "Class TNoSuc not found"},
      {"key range of an unknown index", block(7, index("NoSuchIndex") + QByteArray(8, '\xFF') + QByteArray(8, '\0')),
       "Property key NoSuchIndex does not exist"},
      {"raw key data of an unknown index", block(9, index("NoSuchIndex") + QByteArray(8, '\xFF') + QByteArray(8, '\0')),
       "Property key NoSuchIndex does not exist"},
      {"key IDs of an unknown index", block(8, index("NoSuchIndex") + QByteArray(4, '\0')),
       "Server key NoSuchIndex does not exist"},
      {"surname without its NUL", block(11, QByteArray("\0Smith", 6)), "does not end in a NUL"},
      {"staff ID above 255", block(14, QByteArray("\x2C\x01\x00\x00\x01\x00\x00\x00", 8)), "staff ID 300 above 255"},
      {"unknown counter", block(19, QByteArray("\x09\x00\x00\x00", 4)), "unknown counter 9"},
      {"appointment blocks to a day that is no date",
       block(15, request(TAppointmentBlocksRequest{Day, NAN, {1}}).mid(20)), "not dates"},
      {"appointment blocks over a million days",
       block(15, request(TAppointmentBlocksRequest{0, 1e6, {1}}).mid(20)), "are more than 100000"},
      {"JSON that is no JSON", block(21, QByteArray("{\"channel\"", 11)), "Invalid JSON text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a connection of its own, so one that the server closes does not affect the
    // next case.
    TWireSocket s(base);
    s.Send(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(s.WaitClosed());
      continue;
    }
    const QByteArray reply = s.ReadBlock();
    // The server's full message is printed on a mismatch, since the table holds only a part of it.
    EXPECT_TRUE(serverError(reply).contains(QLatin1String(c.error))) << serverError(reply).toStdString();
    EXPECT_GT(DecodeValueReply(s.Exchange(request(TNewIDRequest{}))), 0) << "the connection is still usable";
  }

  // The other client was served throughout and nothing was stored: the next save is
  // the first change anyone hears of.
  EXPECT_GT(DecodeValueReply(other.ask(TNewIDRequest{})), 0);
  // Half of an appointment's stream was sent above; no part of it may have reached the index.
  EXPECT_TRUE(DecodeIDListReply(other.ask(TKeyIDsRequest{QStringLiteral("ApptByStaffDateDuration")})).empty());
  const int32_t id = other.save(appointment(5, Day), true);
  // This client has been listening since before the first case, so a change caused by any of the
  // bad requests would be first in its queue and would be read here instead of this save.
  const std::vector<TNotification> first{TObjectChangedNotification{id, 0}};
  EXPECT_EQ(other.notificationsRead(1), first);
  // The dropped connections are logged as well; this is the line for the block whose signature was
  // changed.
  EXPECT_TRUE(log().contains(QStringLiteral("Wrong block signature 0079")));
  EXPECT_EQ(stop(), 0);
}

TEST_F(ArvaleServerTest, AClientThatStopsReadingIsDisconnectedAndNobodyWaits) {
  start({QStringLiteral("--notify-backlog"), QStringLiteral("4096")});
  // Three clients play different parts: one saves, one never reads its notifications and one reads
  // them all. The small backlog of 4096 bytes lets the limit be reached after few saves.
  Client writer(base, false);
  // Reads nothing, with as small a receive buffer as the system allows.
  TWireSocket sleeper(base + NotificationPortOffset, 1);
  Client listener(base, true);
  // Must match the server's log text, as the loop below ends early only when it finds this line.
  const QString dropLine = QStringLiteral("notification connection closed: notifications not read");
  bool dropped = false;
  int saves = 0;
  // How many saves it takes depends on the system, because the socket buffers at both ends fill
  // before the backlog grows. The loop therefore runs until the drop is logged, with 3000 saves as
  // the upper bound.
  for (; saves < 3000 && !dropped; ++saves) {
    writer.save(appointment(6, Day + saves / 1000.0), true);  // three notifications each
    // Reading all three after each save shows that the listener is served while the sleeper's
    // bytes pile up, and it keeps the listener's own backlog from filling.
    listener.notificationsRead(3);
    dropped = log().contains(dropLine);
  }
  EXPECT_TRUE(dropped) << "after " << saves << " saves";
  // Once it reads, it finds its connection gone.
  EXPECT_TRUE(sleeper.WaitClosed());
  // The others go on.
  writer.save(appointment(6, Day), true);
  // The count is 3 whenever the call returns; the real check is that all three notifications
  // arrive before the time-out.
  EXPECT_EQ(listener.notificationsRead(3).size(), 3u);
}

TEST_F(ArvaleServerTest, StopsCleanlyOnSigtermAndTheDataFileVerifies) {
  start();
  int32_t id = 0;
  {
    // The block ends the client's connection before the server is told to stop.
    Client c(base, false);
    id = c.save(appointment(7, Day), true);
    // Saved without notification, yet it must be in the file after the restart like the other one.
    c.save(appointment(7, Day + 1), false);
  }
  EXPECT_EQ(stop(), 0);
  EXPECT_TRUE(log().contains(QStringLiteral("arvale-server: stopped")));
  QProcess verify;
  // The tool opens the data file itself, so it runs between the two server runs, when no server
  // has the file open.
  verify.start(QStringLiteral(ARVALE_DATA_TOOL), {QStringLiteral("--verify"), dataFile()});
  ASSERT_TRUE(verify.waitForFinished(60000));
  EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardOutput().toStdString()
                                  << verify.readAllStandardError().toStdString();
  // Closed, not cut off: no journal left to replay.
  EXPECT_EQ(QFileInfo(path(QStringLiteral("Server/Arvale.jnl"))).size(), 0);

  start();
  // The second run has chosen its own ports, so a new client is made from the new base.
  Client again(base, false);
  auto back = std::dynamic_pointer_cast<TAppointment>(DecodeObjectReply(again.ask(TLoadRequest{id})));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetStaffID(), 7);
  // Both appointments are in the index again, read by a new process from the file alone.
  EXPECT_EQ(DecodeIDListReply(again.ask(TKeyIDsRequest{QStringLiteral("ApptByStaffDateDuration")})).size(), 2u);
}

TEST_F(ArvaleServerTest, UpdateDownload) {
  QByteArray program(4097, '\0');
  // The pattern i * 7, cut to a byte, repeats only after 256 bytes, so lost, swapped or shifted
  // bytes show in the comparison, which a uniform filling would hide.
  for (int i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7);
  QFile file(path(QStringLiteral("ArvaleUpdate.bin")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(program);
  // Closed before the start, so that the server finds all 4097 bytes on disk and nothing is left
  // in this process's buffer.
  file.close();

  start({QStringLiteral("--update"), file.fileName()});
  {
    TWireSocket s(base + UpdatePortOffset);
    // The download is asked for with a single byte. The answer is a header with the program's
    // size, then the program, and then the server closes the connection.
    s.Send(QByteArray(1, UpdateRequestByte));
    ASSERT_EQ(DecodeUpdateHeader(s.Read(UpdateHeaderSize)), 4097u);
    EXPECT_EQ(s.Read(4097), program);
    EXPECT_TRUE(s.WaitClosed());
  }
  // The log-on answers this build's version when none is given.
  Client c(base, false);
  // The expected text is read from the server program file itself, so the test does not have to
  // change with each version.
  EXPECT_EQ(DecodeVersionReply(c.ask(TLogonRequest{})),
            TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion")));
  EXPECT_EQ(stop(), 0);

  // Without an update program the connection is closed at once.
  start();
  TWireSocket s(base + UpdatePortOffset);
  // No request byte is sent here: the server has to close without waiting for one.
  EXPECT_TRUE(s.WaitClosed());
}

TEST_F(ArvaleServerTest, TheSizeGuardSpeaksOnStandardError) {
  start();
  // This first run only creates the data file. It has to be stopped before the file's size is
  // changed from outside.
  EXPECT_EQ(stop(), 0);
  // Truncating to a larger size lengthens the file with zeros, which on most file systems take no
  // disk space, so a huge file is made at once. At this size the server warns but still serves.
  ASSERT_EQ(::truncate(QFile::encodeName(dataFile()).constData(), TTarvisServer::WarningSize), 0);
  start();
  Client c(base, false);
  EXPECT_GT(DecodeValueReply(c.ask(TNewIDRequest{})), 0);
  EXPECT_TRUE(log().contains(QStringLiteral("Your data file is growing dangerously large!")));
  EXPECT_EQ(stop(), 0);

  ASSERT_EQ(::truncate(QFile::encodeName(dataFile()).constData(), TTarvisServer::StopSize), 0);
  // Uses a process of its own, because start() fails the test when no port base is printed, and
  // here none may be.
  QProcess refused;
  refused.setStandardErrorFile(logFile(), QIODevice::Append);
  refused.start(QStringLiteral(ARVALE_SERVER_TOOL), {QStringLiteral("--home"), home(), QStringLiteral("--port-base"), QStringLiteral("0")});
  ASSERT_TRUE(refused.waitForFinished(60000));
  // At the stop size the server ends by itself with code 1, and the reason goes to the log that
  // the earlier runs wrote.
  EXPECT_EQ(refused.exitCode(), 1);
  EXPECT_TRUE(refused.readAllStandardOutput().isEmpty()) << "no ports were opened";
  EXPECT_TRUE(log().contains(QStringLiteral("Your data file has grown too large!")));
}

}  // namespace

TEST_F(ArvaleServerTest, EDentalRequestsReachTheAdapterProgramAndItsAnswersComeBackAsNotifications) {
  const QString folder = path(QStringLiteral("edental"));
  // The server's adapters find their folder where the server does.
  qputenv("ARVALE_FAKE_EDENTAL_FOLDER", QFile::encodeName(folder));
  start({QStringLiteral("--edental"), QStringLiteral(ARVALE_FAKE_EDENTAL)});
  // The server has taken over the environment at its start, so the variable can be removed here;
  // left in place, it would be passed on to processes started later.
  qunsetenv("ARVALE_FAKE_EDENTAL_FOLDER");
  Client c(base, true);
  const auto eDental = [&](const TJsonValue& data) {
    return c.ask(TJsonChannelRequest{JsonChannelRequestText(QStringLiteral("eDental"), data)});
  };
  const TJsonValue foo = TJsonValue::parse(R"({"request": "foo"})");
  const QByteArray reply = eDental(foo);
  EXPECT_EQ(serverError(reply), QString()) << log().toStdString();
  // The direct reply is an empty text and says only that the request was accepted; the adapter's
  // answer arrives separately on the notification connection.
  EXPECT_EQ(DecodeJsonReply(reply), QString());
  // The adapter's answer comes to this client as an "eDental" channel notification.
  const std::vector<TNotification> read = c.notificationsRead(1);
  // A notification can be one of several types. A null pointer means it was another one, and the
  // assertion ends the test before the pointer is used.
  const auto* channel = std::get_if<TJsonChannelNotification>(&read.front());
  ASSERT_NE(channel, nullptr);
  const TJsonChannelMessage message = ReadJsonChannelText(channel->Text);
  EXPECT_EQ(message.Channel, QStringLiteral("eDental"));
  EXPECT_EQ(message.Data, TJsonValue::parse(R"({"response": "log", "params": "foo received"})"));
  // The adapter was given the request as the client sent it.
  QFile sent(folder + QStringLiteral("/000002-send.json"));
  ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
  // Parsed values are compared, so the spacing of the text does not matter.
  EXPECT_EQ(TJsonValue::parse(sent.readAll().toStdString()), foo);
  // A refusal is the client's error, with the adapter's reason.
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/control")));
  QFile control(folder + QStringLiteral("/control/schedule.json"));
  ASSERT_TRUE(control.open(QIODevice::WriteOnly));
  control.write(R"({"mode": "refuse", "reason": "No schedule service today"})");
  // Closing writes the text out, so the whole control file is there before the request that
  // depends on it is sent. The server is already running and is not restarted for it.
  control.close();
  EXPECT_EQ(serverError(eDental(TJsonValue::parse(R"({"request": "schedule", "params": {}})"))),
            QStringLiteral("No schedule service today"));
}

namespace {

// The CPU time a process has used so far, user and system (/proc/PID/stat).
std::chrono::milliseconds cpuTime(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  // A process that has gone, or whose entry cannot be read, counts as 0 ms.
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = stat.readAll();
  // After the name, which may hold anything: the state is the 3rd field, utime the
  // 14th and stime the 15th.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  // The split text begins with the 3rd field at index 0, so the 14th and 15th are at 11 and 12,
  // and at least 13 entries are needed.
  if (fields.size() < 13) return {};
  const long ticks = fields[11].toLong() + fields[12].toLong();
  // Multiplying first keeps fractions of a second: at 100 ticks per second, 25 ticks give 250 ms,
  // whereas dividing first would give 0.
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

}  // namespace

TEST_F(ArvaleServerTest, TheServerIdlesAfterItAppliedAnEDentalAnswer) {
  // A claim waiting to go, in the practice the server serves.
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Server"))));
  int32_t containerID = 0;
  {
    std::shared_ptr<TTarvisLocalServer> practice = testsupport::OpenPracticeDataFile();
    // The status is where the claim starts from, and 501 is the number by which the request below
    // names it. The returned ID is used to load the courses again later.
    containerID = claimablecourse::Store(*practice, esWaitingInOutbox, 501);
    // This process has to be done with the practice before the server opens the same data file, so
    // the global data server is cleared here and the local pointer goes at the end of the block.
    SetDataServer(nullptr);
  }
  // The answers come after the call's result, as the service's do.
  const QString folder = path(QStringLiteral("edental"));
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/control")));
  QFile control(folder + QStringLiteral("/control/batchClaims.json"));
  ASSERT_TRUE(control.open(QIODevice::WriteOnly));
  // Half a second of delay lets the reply to the request return first, so the answers are applied
  // while no request of this client is under way.
  control.write(R"({"delayMs": 500})");
  control.close();
  qputenv("ARVALE_FAKE_EDENTAL_FOLDER", QFile::encodeName(folder));
  start({QStringLiteral("--edental"), QStringLiteral(ARVALE_FAKE_EDENTAL)});
  qunsetenv("ARVALE_FAKE_EDENTAL_FOLDER");

  Client c(base, true);
  const QByteArray reply = c.ask(
      TJsonChannelRequest{JsonChannelRequestText(QStringLiteral("eDental"), claimablecourse::ClaimRequest(501))});
  ASSERT_EQ(serverError(reply), QString()) << log().toStdString();
  // The claim's answers applied: the course sent and then acknowledged, each save told.
  const auto state = [&] {
    // Loads the courses anew from the server at each call. When they cannot be loaded it gives
    // esOpen, which is not the awaited status, so the loop below goes on. That loop reads one
    // notification between tries instead of asking without pause, and a read that times out ends
    // the test.
    auto courses = std::dynamic_pointer_cast<ICourses>(DecodeObjectReply(c.ask(TLoadRequest{containerID})));
    return courses ? courses->GetCourse(0)->GetEdiStatus() : esOpen;
  };
  while (state() != esAcknowledged) ASSERT_NO_THROW(c.notificationsRead(1)) << log().toStdString();

  // Then nothing happens: the server waits without using the processor (a loop that
  // spins uses all of it).
  const qint64 pid = m_process->processId();
  // Only the difference between two readings counts, so the time used for starting up and for the
  // claim is left out.
  const std::chrono::milliseconds usedBefore = cpuTime(pid);
  const auto idleFrom = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::chrono::milliseconds used = cpuTime(pid) - usedBefore;
  const auto idle = std::chrono::steady_clock::now() - idleFrom;
  // The limit is a third of the time that really passed: about 1000 ms for the 3 seconds, where a
  // loop spinning on one processor would use close to 3000. Measuring the pause keeps the limit
  // right when the sleep lasts longer than asked.
  EXPECT_LT(used, idle / 3) << used.count() << " ms of CPU time while idle";
  // A server that is idle because it hangs would pass the measurement, so it must still answer a
  // request and stop normally.
  EXPECT_EQ(state(), esAcknowledged);
  EXPECT_EQ(stop(), 0);
}
