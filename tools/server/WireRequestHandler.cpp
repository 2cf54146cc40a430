/*
 * Turns one request block into one reply block. Handle wraps execute, which decodes the block into
 * a variant and visits it with one lambda per request type; the lambda calls the data server and
 * encodes the result. Channel text goes on to jsonChannel, which picks the fee files or the
 * eDental callback. Failures below Handle travel up as exceptions and become error replies there.
 * No lock is taken here: TWireServer holds the data server's around Handle, except for JSON
 * channel requests.
 */
#include "tools/server/WireRequestHandler.h"

#include "model/JsonUtils.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "platform/TextLog.h"
#include "wire/WireProtocol.h"
#include "dataserver/TarvisWire.h"

#include <QDir>
#include <QFile>

#include <variant>

using namespace Wire;

namespace {

// Merges the lambdas into one callable with an overload per request type, so that std::visit does
// not compile while some request type has no lambda that accepts it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A value that is no object, a missing member and a member that is no string all give an empty
// text, which the callers then refuse as an unknown or invalid name: {"request":5} ends as an
// unknown request "".
QString textMember(const TJsonValue& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A file name with no folder part.
bool isPlainFileName(const QString& name) {
  // "../a.txt" already fails on its slash; "." and ".." hold no separator and need tests of their
  // own.
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
         !name.contains(QChar(u'\0'));
}

}  // namespace

// ---------------------------------------------------------------------------

QString TFeeFilesChannel::Answer(const TJsonValue& request) const {
  const QString name = textMember(request, "request");
  TJsonValue params = TJsonValue::object();
  if (name == u"GetFileNames") {
    // These are folder names and reply members at once, in the plural, while GetFile takes the
    // singular kinds.
    for (const char* kind : {"FeeScales", "FeeInformation"}) {
      const QStringList files = QDir(m_folder + u'/' + QLatin1String(kind)).entryList(QDir::Files, QDir::Name);
      params[kind] = TJsonUtils::StringsToList(files);
    }
  } else if (name == u"GetFile") {
    // The conditional makes a temporary, which the const reference keeps alive to the end of the
    // block. Without "params" both texts below come out empty and the kind is refused.
    const TJsonValue& given = request.contains("params") ? request["params"] : TJsonValue();
    const QString kind = textMember(given, "fileType");
    const QString fileName = textMember(given, "fileName");
    QString folder;
    if (kind == u"FeeScale") folder = QStringLiteral("FeeScales");
    else if (kind == u"FeeInformation") folder = QStringLiteral("FeeInformation");
    else throw EArvaleError(Format(u"Unknown fee file type \"%s\"", {kind}));
    // The kind only selects one of two fixed folder names, so the file name is the one part of the
    // path taken from the client, and it is tested before the path is built.
    if (!isPlainFileName(fileName)) throw EArvaleError(Format(u"Invalid fee file name \"%s\"", {fileName}));
    QFile file(m_folder + u'/' + folder + u'/' + fileName);
    if (!file.open(QIODevice::ReadOnly))
      throw EArvaleError(Format(u"Fee file %s \"%s\" not found", {kind, fileName}));
    // JSON text is UTF-8, so the file's bytes cannot go in as they are: byte 0x80, the euro sign,
    // becomes three bytes.
    params["content"] = Windows1252::decode(file.readAll()).toStdString();
  } else {
    throw EArvaleError(Format(u"Unknown FeeFiles request \"%s\"", {name}));
  }
  return TJsonUtils::JsonToText(TJsonUtils::MakeRequest(QStringLiteral("response"), name, params));
}

// ---------------------------------------------------------------------------

TWireRequestHandler::TWireRequestHandler(std::shared_ptr<TTarvisServer> server, TOptions options)
    : m_server(std::move(server)), m_options(std::move(options)), m_feeFiles(m_options.FeeFilesFolder) {}

// Exceptions from execute end here. On the change thread one that escaped would end the process,
// and finishChange would have no reply to send.
QByteArray TWireRequestHandler::Handle(QByteArrayView block, const QString& peer) {
  try {
    return execute(block, peer);
  } catch (const std::exception& e) {
    const QString message = ExceptionMessage(e);
    const QString className = ExceptionClassName(e);
    // Calling an empty std::function throws, and from inside this catch block that would leave
    // Handle, so an unset Log is tested for first.
    if (m_options.Log)
      m_options.Log(Format(u"%s: request %d failed: %s (%s)", {peer, int(BlockCode(block)), message, className}));
    return EncodeErrorReply(message, className);
  } catch (...) {
    // What is thrown without being a std::exception has no message to pass on, so the client gets
    // a fixed text and an empty class name.
    if (m_options.Log) m_options.Log(Format(u"%s: request %d failed", {peer, int(BlockCode(block))}));
    return EncodeErrorReply(QStringLiteral("The server could not carry out the request"), QString());
  }
}

QByteArray TWireRequestHandler::execute(QByteArrayView block, const QString& peer) {
  TTarvisServer& server = *m_server;
  const TRequest request = DecodeRequest(block);
  // std::visit needs the same return type from every lambda, so operations with nothing to report
  // still return a block, the empty EncodeReply().
  return std::visit(
      Overloaded{
          [&](const TLogonRequest& r) {
            if (m_options.Log)
              m_options.Log(Format(u"%s: %s on %s logged on", {peer, r.UserName, r.HostName}));
            return EncodeVersionReply(m_options.Version);
          },
          // The stored stream as it is: the client decodes it (and checks its ID).
          [&](const TLoadRequest& r) {
            // Built from the stream where the file's bytes lie: a large patient's
            // containers are not copied once more on their way out.
            QByteArray reply;
            server.ViewStream(r.ID, [&](QByteArrayView stream) { reply = EncodeReply(stream); });
            return reply;
          },
          [&](const TSaveRequest& r) {
            // The whole object is read before anything is stored.
            const std::shared_ptr<IDataObject> object = DataObjectFromBytes(r.Stream);
            server.Save(object, r.Notify);
            return EncodeValueReply(object->GetID());
          },
          [&](const TSaveDirectRequest& r) {
            const std::shared_ptr<IDataObject> object = DataObjectFromBytes(r.Stream);
            server.SaveDirect(object, r.Notify);
            return EncodeValueReply(object->GetID());
          },
          [&](const TDeleteRequest& r) {
            server.Delete(r.ID);
            return EncodeReply();
          },
          [&](const TKeyRangeRequest& r) {
            return EncodeIDListReply(server.ListByKeyRange(r.IndexName, r.Low, r.High, r.DataRef, r.Reserved));
          },
          [&](const TKeyIDsRequest& r) { return EncodeIDListReply(server.ListKeyIDs(r.IndexName)); },
          [&](const TRawKeyDataRequest& r) {
            return EncodeRawKeyDataReply(*server.QueryRawKeyData(r.IndexName, r.Low, r.High, r.DataRef, r.Reserved));
          },
          [&](const TFindPatientRequest& r) { return EncodeObjectReply(server.FindPatientByCode(r.ID)); },
          [&](const TSurnameRequest& r) {
            return EncodeIDListReply(server.ListPatientsBySurname(r.Initial, r.Surname));
          },
          [&](const TStaffDayRequest& r) {
            return EncodeIDListReply(server.ListStaffDayAppointments(r.Number, r.Day));
          },
          [&](const TLocationDayRequest& r) {
            return EncodeIDListReply(server.ListLocationDayAppointments(r.Number, r.Day));
          },
          [&](const TStaffInRequest& r) {
            server.SetStaffMemberIsIn(r.StaffID, r.IsIn);
            return EncodeReply();
          },
          [&](const TAppointmentBlocksRequest& r) {
            // A range that is no range of dates, or one too large to answer, is refused
            // before the server walks it.
            const int64_t days = AppointmentBlockDays(r.First, r.Last);
            // An empty staff list counts as one member, so that the range alone is still limited.
            // For 10 members, 10000 days make exactly 100000 and pass; 10001 make 100010 and are
            // refused.
            if (days * std::max<int64_t>(int64_t(r.StaffIDs.size()), 1) > MaxAppointmentBlockCells)
              throw EWireError(Format(u"Appointment blocks of %d days for %d staff members are more than %d",
                                      {days, int64_t(r.StaffIDs.size()), MaxAppointmentBlockCells}));
            TAppointmentBlocks blocks;
            server.GetAppointmentBlocks(r.StaffIDs, r.First, r.Last, blocks);
            return EncodeAppointmentBlocksReply(blocks);
          },
          [&](const TNextCounterRequest& r) { return EncodeValueReply(server.NextCounterValue(r.Counter)); },
          [&](const TNewIDRequest&) { return EncodeValueReply(server.NewID()); },
          [&](const TGetCounterRequest& r) { return EncodeValueReply(server.GetCounterValue(r.Counter)); },
          [&](const TSetCounterRequest& r) {
            server.SetCounterValue(r.Counter, r.Value);
            return EncodeReply();
          },
          [&](const TJsonChannelRequest& r) { return jsonChannel(r.Text, peer); },
      },
      request);
}

QByteArray TWireRequestHandler::jsonChannel(const QString& text, const QString& peer) {
  const TJsonChannelMessage message = ReadJsonChannelText(text);
  if (message.Channel.compare(u"FeeFiles", Qt::CaseInsensitive) == 0)
    return EncodeJsonReply(m_feeFiles.Answer(message.Data));
  if (message.Channel.compare(u"eDental", Qt::CaseInsensitive) == 0) {
    // Runs to its end before the reply is made, so an exception from it becomes this request's
    // error reply. What the adapter answers does not come back through this reply, whose text
    // stays empty. With no callback set the request is accepted and its data go nowhere.
    if (m_options.EDental) m_options.EDental(peer, message.Data);
    return EncodeJsonReply(QString());
  }
  throw EArvaleError(Format(u"Unknown JSON channel \"%s\"", {message.Channel}));
}
