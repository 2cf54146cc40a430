// Writes the seed inputs of the wire-protocol fuzz targets: real requests, encoded by
// the codec and answered by the server's request handler over a scratch practice data
// server, the replies, notifications of every code and update headers, each in the
// form its target takes (see the targets' first comments). Also the request blocks of
// the proxy's fixture.
//
//   fuzz_wire_seeds <corpus folder>   (fuzz/corpus: one folder per target)
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/ScheduleInfo.h"
#include "model/Appointments.h"
#include "model/JsonUtils.h"
#include "model/StaffUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "store/Keys.h"
#include "wire/WireProtocol.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/TarvisWire.h"
#include "tools/server/WireRequestHandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

using namespace Wire;

namespace {

// Set once in main from the command line, before the first call to write(), which builds every
// output path from it.
QString g_corpus;

// The file name is the SHA-1 of the bytes, so equal seeds share one file and a second run replaces
// files instead of adding copies. A seed that can't be stored ends the whole run with exit code 1,
// so a partly written corpus doesn't pass for a full one.
void write(const char* target, const QByteArray& bytes) {
  const QString folder = g_corpus + u'/' + QLatin1String(target);
  // The result isn't checked here: if the folder can't be made, the open below fails and reports
  // it.
  QDir().mkpath(folder);
  QFile file(folder + u'/' + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    std::exit(1);
  }
}

// A request as fuzz_server_request takes a single block: the signature left out.
void requestSeed(const QByteArray& block) {
  // Works on a copy, because main also appends the same block to the stream seed with its
  // signature in place. The four bytes are zeroed, not removed, so every later offset and the
  // length field stay valid.
  QByteArray seed = block;
  seed.replace(0, 4, QByteArray(4, '\0'));
  write("fuzz_server_request", seed);
}

// A reply as fuzz_wire_reply takes it: the kind, the code, the body.
void replySeed(uint8_t kind, const QByteArray& reply) {
  // Drops the rest of the header, since the target builds a new one around the code and body. The
  // reply must be at least HeaderSize long.
  write("fuzz_wire_reply", QByteArray(1, char(kind)) + reply.at(16) + reply.mid(HeaderSize));
}

// The numbers must match the switch in decode() of the reply target, which picks the decoder by
// them. A request type not named here falls through to 3, the ID list decoder, without a compile
// error, so a new type with another reply form needs its own branch.
uint8_t replyKind(const TRequest& request) {
  return std::visit(
      [](const auto& r) -> uint8_t {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, TLogonRequest>) return 0;
        else if constexpr (std::is_same_v<R, TLoadRequest> || std::is_same_v<R, TFindPatientRequest>) return 1;
        else if constexpr (std::is_same_v<R, TSaveRequest> || std::is_same_v<R, TSaveDirectRequest> ||
                           std::is_same_v<R, TNewIDRequest> || std::is_same_v<R, TNextCounterRequest> ||
                           std::is_same_v<R, TGetCounterRequest>)
          return 2;
        else if constexpr (std::is_same_v<R, TRawKeyDataRequest>) return 4;
        else if constexpr (std::is_same_v<R, TJsonChannelRequest>) return 5;
        else if constexpr (std::is_same_v<R, TAppointmentBlocksRequest>) return 6;
        else if constexpr (std::is_same_v<R, TDeleteRequest> || std::is_same_v<R, TStaffInRequest> ||
                           std::is_same_v<R, TSetCounterRequest>)
          return 7;
        else return 3;
      },
      request);
}

std::shared_ptr<TAppointment> appointment(uint8_t staff, TDateTime at) {
  auto a = std::make_shared<TAppointment>();
  a->SetStaffID(staff);
  a->SetLocation(1);
  a->SetDateTime(at);
  // TDateTime counts in days, so 30 minutes is 30 / 1440, about 0.0208. The .0 matters: integer
  // division would give 0.
  a->SetDuration(30 / 1440.0);
  return a;
}

// Used for notifications as well as requests, so both carry the channel name and data in the same
// text form.
QString channelText(const char* channel, const TJsonValue& data) {
  return JsonChannelRequestText(QString::fromLatin1(channel), data);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_wire_seeds <corpus folder>\n");
    return 2;
  }
  g_corpus = QString::fromLocal8Bit(argv[1]);
  // Declared before the server and the handler, so these folders are destroyed after them, when
  // main returns.
  QTemporaryDir home, settings;
  // Both variables are set before the server is created and its data file name is worked out.
  qputenv("ARVALE_HOME", QFile::encodeName(home.path()));
  qputenv("ARVALE_SETTINGS", QFile::encodeName(settings.path()));
  QDir().mkpath(home.filePath(QStringLiteral("Server")));
  QDir().mkpath(home.filePath(QStringLiteral("FeeFiles/FeeScales")));
  {
    // The name and content folder match the GetFile request below. The inner scope closes the
    // file, and so flushes it, before the handler can read it.
    QFile fee(home.filePath(QStringLiteral("FeeFiles/FeeScales/Scale2025.txt")));
    fee.open(QIODevice::WriteOnly);
    fee.write("Code,Fee\r\n1a,12.50\r\n");
  }
  RegisterTarvisServerClasses();
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  TWireRequestHandler handler(server, {QStringLiteral("1.0.0"), home.filePath(QStringLiteral("FeeFiles")), {}});

  // A whole number is midnight and the fraction is the time of day: day + 0.375 is 09:00, day +
  // 1.5 is noon on the next day.
  const TDateTime day = 46000;
  auto staff = std::make_shared<TStaff>();
  const uint8_t dentist = static_cast<uint8_t>(staff->NewDentist()->ID);
  // Runs from 46000 to 46001, so the appointment at 46000.375 falls inside it and the one at
  // 46001.5 outside.
  const TIndexQuery staffRange = TarvisQueries::StaffAppointmentsBetween(dentist, day, day + 1);
  const TIndexQuery patientRange = TarvisQueries::PatientAppointments(12345);
  // The order counts, because the loop below runs these against one server that keeps its state:
  // the staff object and the appointments are saved before the loads, ranges and lists that look
  // for them.
  std::vector<TRequest> requests = {
      TLogonRequest{QStringLiteral("Reception"), QStringLiteral("DESK-1")},
      TSaveRequest{true, staff->GetObject()->SaveToBytes()},
      TSaveRequest{true, appointment(dentist, day + 0.375)->GetObject()->SaveToBytes()},
      TSaveDirectRequest{false, appointment(dentist, day + 1.5)->GetObject()->SaveToBytes()},
      TLoadRequest{TStaff::FixedID},
      TLoadRequest{0x7FFFFFFE},
      TDeleteRequest{0x7FFFFFFE},
      TKeyRangeRequest{staffRange.Index, staffRange.Low, staffRange.High, -1, -1},
      TKeyRangeRequest{patientRange.Index, patientRange.Low, patientRange.High, -1, -1},
      TKeyRangeRequest{QStringLiteral("ApptByStaffDateDuration"),
                       {TVarRec::Tagged(vtInteger, dentist), TVarRec::Tagged(vtExtended, 0, day), TVarRec(true),
                        TVarRec::Tagged(vtChar, 'A'), TVarRec::Tagged(vtCurrency, 12345), TVarRec::Int64(-7),
                        TVarRec::Tagged(vtString, 0, 0, QStringLiteral("Smith"))},
                       {},
                       -1,
                       -1},
      TKeyIDsRequest{QStringLiteral("ApptByStaffDateDuration")},
      TRawKeyDataRequest{staffRange.Index, staffRange.Low, staffRange.High, -1, -1},
      TFindPatientRequest{12},
      TSurnameRequest{QChar(u'J'), QStringLiteral("Smith")},
      TStaffDayRequest{dentist, day},
      TLocationDayRequest{1, day},
      TStaffInRequest{dentist, true},
      TAppointmentBlocksRequest{day, day + 2, {dentist, 7}},
      TNextCounterRequest{ctEdiRef},
      TNewIDRequest{},
      TGetCounterRequest{ctPatient},
      TSetCounterRequest{ctEdiFileNumber, 500},
      TJsonChannelRequest{channelText("FeeFiles", TJsonUtils::MakeRequest(QStringLiteral("request"),
                                                                         QStringLiteral("GetFileNames"), nullptr))},
      TJsonChannelRequest{channelText(
          "FeeFiles", TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFile"),
                                              TJsonValue{{"fileType", "FeeScale"}, {"fileName", "Scale2025.txt"}}))},
      TJsonChannelRequest{channelText("eDental", TJsonValue{{"request", "log"}, {"params", {1, 2.5, "x"}}})},
      TJsonChannelRequest{channelText("Other", TJsonValue::array())},
  };
  // Every class with named indexes saved once, and every named index listed and read.
  auto schedule = std::make_shared<TScheduleInfo>();
  schedule->SetDate(day);
  schedule->SetTransactionId(QStringLiteral("T-0001"));
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->SetSerialNo(42);
  transmission->SetTransmissionTime(day + 0.5);
  transmission->SetFileNameOnly(QStringLiteral("EDI00042.DAT"));
  auto bulletin = std::make_shared<TDpdBulletin>();
  // Appended before the index requests, so these objects are already stored when the indexes are
  // read. The vector's type is spelled out because the three pointers have different types.
  for (const std::shared_ptr<IDataObject>& object : std::vector<std::shared_ptr<IDataObject>>{schedule, transmission, bulletin})
    requests.push_back(TSaveRequest{true, object->GetObject()->SaveToBytes()});
  // The names come from the server, so a new index gets its seeds without a change here.
  for (const QString& index : TTarvisServer::IndexNames()) {
    requests.push_back(TKeyIDsRequest{index});
    requests.push_back(TRawKeyDataRequest{index, {}, {}, -1, -1});
  }
  QByteArray stream;
  for (const TRequest& request : requests) {
    const QByteArray block = EncodeRequest(request);
    requestSeed(block);
    // The size is tested before appending, so the stream holds whole blocks only and may pass 4096
    // by part of the last one: at 4000 bytes a 300-byte block is still added, giving 4300, and
    // then no more.
    if (stream.size() < 4096) stream += block;
    const QByteArray reply = handler.Handle(block, QStringLiteral("seeds"));
    replySeed(BlockCode(reply) == ReplyError ? 7 : replyKind(request), reply);
  }
  // A request connection's bytes as received: several blocks back to back.
  write("fuzz_server_request", stream);
  write("fuzz_server_request", EncodeRequest(TNewIDRequest{}) + EncodeRequest(TGetCounterRequest{ctPatient}));
  replySeed(7, EncodeErrorReply(QStringLiteral("Object 5 not found"), QStringLiteral("EDataServerError")));

  // The proxy's fixture: one query, then its request block in hex, per pair of lines.
  QFile fixture(QStringLiteral(ARVALE_SOURCE_DIR "/dataserver/tests/fixtures/proxy_queries.txt"));
  // When the fixture can't be opened its seeds are left out and the run goes on.
  if (fixture.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream lines(&fixture);
    while (!lines.atEnd()) {
      const QString line = lines.readLine().trimmed();
      // Picks the hex lines by their first two bytes and passes over the query lines. fromHex
      // ignores the spaces between the bytes.
      if (line.startsWith(u"CB 88")) requestSeed(QByteArray::fromHex(line.toLatin1()));
    }
  }

  // The JSON texts cover an object, a null and a nested array as data, the last with a two-byte
  // UTF-8 character.
  const std::vector<TNotification> notifications = {
      TAppointmentChangedNotification{dentist, day},
      TObjectChangedNotification{4711, 2},
      TSetClockNotification{TSystemTime{2025, 12, 2, 9, 14, 30, 5, 250}},
      TJsonChannelNotification{channelText("eDental", TJsonValue{{"response", "log"}, {"params", {{"text", "ok"}}}})},
      TJsonChannelNotification{channelText("eDental", TJsonValue{{"response", "ClaimSent"}, {"params", nullptr}})},
      TJsonChannelNotification{channelText("Other", TJsonValue{{"a", {1, {{"b", "\xC3\xA9"}}}}})},
      TOtherNotification{9, QByteArray("\x01\x02\x03", 3)},
  };
  for (const TNotification& notification : notifications) {
    const QByteArray block = EncodeNotification(notification);
    // The code byte, then the body: the target writes the header around them again.
    write("fuzz_wire_notification", block.mid(16, 1) + block.mid(HeaderSize));
  }
  // A first byte of 0xFF makes the target take the rest as a whole block, so here the real header
  // stays in.
  write("fuzz_wire_notification", QByteArray(1, '\xFF') + EncodeNotification(TObjectChangedNotification{1, 0}));

  // Includes the edges: 1 is the smallest size the target's check lets through, 0 lies just below
  // it, and 0x7FFFFFFF is the largest signed 32-bit value.
  for (uint32_t size : {1u, 65536u, 0u, 0x7FFFFFFFu}) write("fuzz_update_header", EncodeUpdateHeader(size));
  QByteArray wrong = EncodeUpdateHeader(100);
  // Keeps the length of an encoded header and changes a single byte, giving mutation a start close
  // to a well-formed one.
  wrong[6] = 'x';
  write("fuzz_update_header", wrong);

  // Done while the application object and the scratch folders still exist, as both go only when
  // main returns.
  SetDataServer(nullptr);
  return 0;
}
