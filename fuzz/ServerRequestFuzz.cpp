// The request blocks as arvale-server takes them off a request connection and carries
// them out, against one practice data server in a scratch folder.
//
// An input that begins with the block signature is the bytes of a request connection
// as received: blocks back to back, taken off as the server does. Any other input is
// one block whose signature and length the target writes over its first 8 bytes, so
// that mutations reach the decoders. Every reply must be a whole block the client can
// read: an error reply with a project exception's class name, or the reply the
// request's code calls for. A request that failed leaves the data file as it was. A
// request that decodes must give its bytes again when encoded. After a request that
// may change the data, the data server is made afresh before the next input, so that
// each input meets the same data.
#include "platform/Coding.h"
#include "fuzz/WireFuzzSupport.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Windows1252.h"
#include "store/ComponentStream.h"
#include "store/DataObjects.h"
#include "store/Keys.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/TarvisWire.h"
#include "tools/server/WireRequestHandler.h"
#include "tools/server/WireServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

using namespace Wire;
using WireFuzz::Check;
using WireFuzz::Fail;

namespace {

// The blocks one input may carry.
constexpr int MaxBlocksPerInput = 16;
// Inputs after which the data server is made afresh even when nothing was changed
// (its caches).
constexpr int InputsPerServer = 5000;

void closeScratch();

// In memory where the system offers it: the data server syncs its files often.
QString scratchTemplate() {
  const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  return base + QStringLiteral("/arvale-fuzz-XXXXXX");
}

struct TScratchServer {
  QTemporaryDir home{scratchTemplate()};
  QTemporaryDir settings{scratchTemplate()};
  std::shared_ptr<TTarvisLocalServer> server;
  std::unique_ptr<TWireRequestHandler> handler;
  bool changed = true;
  int inputs = 0;

  void make() {
    handler.reset();
    SetDataServer(nullptr);
    server.reset();
    QDir(home.filePath(QStringLiteral("Server"))).removeRecursively();
    QDir().mkpath(home.filePath(QStringLiteral("Server")));
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    handler = std::make_unique<TWireRequestHandler>(
        server, TWireRequestHandler::TOptions{QStringLiteral("1.0.0"), home.filePath(QStringLiteral("FeeFiles")), {}});
    changed = false;
    inputs = 0;
    // Closed at exit before the statics that the first start-up made.
    static const bool closeAtExit = std::atexit(closeScratch) == 0;
    (void)closeAtExit;
  }
};

TScratchServer* g_scratch = nullptr;

void closeScratch() {
  g_scratch->handler.reset();
  SetDataServer(nullptr);
  g_scratch->server.reset();
  delete g_scratch;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) Fail("cannot write a fee file");
}

bool changesData(const TRequest& request) {
  return std::holds_alternative<TSaveRequest>(request) || std::holds_alternative<TSaveDirectRequest>(request) ||
         std::holds_alternative<TDeleteRequest>(request) || std::holds_alternative<TStaffInRequest>(request) ||
         std::holds_alternative<TNextCounterRequest>(request) || std::holds_alternative<TNewIDRequest>(request) ||
         std::holds_alternative<TSetCounterRequest>(request);
}

// The offsets of the x87 values of a typed value array that starts at `at`; answers
// where the array ends.
qsizetype extendedValues(const TConstArray& values, qsizetype at, std::vector<qsizetype>& offsets) {
  at += 4;
  for (const TVarRec& value : values) {
    at += 1;
    switch (value.VType) {
      case vtInteger: at += 4; break;
      case vtBoolean: case vtChar: at += 1; break;
      case vtExtended: offsets.push_back(at); at += 10; break;
      case vtString: at += 1 + Windows1252::encode(value.Text).size(); break;
      default: at += 8; break;
    }
  }
  return at;
}

bool sameExtended(const char* a, const char* b) {
  const long double x = Extended80::Decode(reinterpret_cast<const unsigned char*>(a));
  const long double y = Extended80::Decode(reinterpret_cast<const unsigned char*>(b));
  return x == y ? std::signbit(x) == std::signbit(y) : std::isnan(x) && std::isnan(y);
}

template <class Query>
std::vector<qsizetype> extendedOffsets(const TRequest& request) {
  std::vector<qsizetype> offsets;
  if (const auto* query = std::get_if<Query>(&request))
    extendedValues(query->High, extendedValues(query->Low, 108, offsets), offsets);
  return offsets;
}

// Encoded again, a decoded request gives the block's bytes; x87 values in forms the
// hardware does not make (unnormals, pseudo-denormals) are read as their values and
// written in the usual form, so those compare by value.
void checkRoundTrip(const QByteArray& block, const TRequest& request) {
  const QByteArray encoded = EncodeRequest(request);
  Check(encoded.size() == block.size(), "request: round trip changes the length", encoded);
  Check(BlockCode(encoded) == BlockCode(block), "request: round trip changes the code", encoded);
  std::vector<qsizetype> offsets = extendedOffsets<TKeyRangeRequest>(request);
  if (offsets.empty()) offsets = extendedOffsets<TRawKeyDataRequest>(request);
  for (qsizetype at : offsets)
    Check(sameExtended(block.constData() + at, encoded.constData() + at), "request: x87 value changed", encoded);
  WireFuzz::CheckSameBytes(block, encoded, HeaderSize, "request: round trip", [&](qsizetype i) {
    for (qsizetype at : offsets)
      if (i >= at && i < at + 10) return true;
    return false;
  });
  Check(EncodeRequest(DecodeRequest(encoded)) == encoded, "request: encoded request not a fixed point", encoded);
}

// The reply the client would read for the request.
void readReply(const TRequest& request, const QByteArray& reply) {
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, TLogonRequest>) DecodeVersionReply(reply);
        else if constexpr (std::is_same_v<R, TLoadRequest> || std::is_same_v<R, TFindPatientRequest>)
          DecodeObjectReply(reply);
        else if constexpr (std::is_same_v<R, TSaveRequest> || std::is_same_v<R, TSaveDirectRequest> ||
                           std::is_same_v<R, TNewIDRequest> || std::is_same_v<R, TNextCounterRequest> ||
                           std::is_same_v<R, TGetCounterRequest>)
          DecodeValueReply(reply);
        else if constexpr (std::is_same_v<R, TDeleteRequest> || std::is_same_v<R, TStaffInRequest> ||
                           std::is_same_v<R, TSetCounterRequest>)
          Check(CheckReply(reply).isEmpty(), "reply: a body where none belongs", reply);
        else if constexpr (std::is_same_v<R, TRawKeyDataRequest>) DecodeRawKeyDataReply(reply);
        else if constexpr (std::is_same_v<R, TAppointmentBlocksRequest>) DecodeAppointmentBlocksReply(reply, r);
        else if constexpr (std::is_same_v<R, TJsonChannelRequest>) DecodeJsonReply(reply);
        else DecodeIDListReply(reply);
      },
      request);
}

void serve(const QByteArray& block) {
  std::optional<TRequest> request;
  try {
    request = DecodeRequest(block);
  } catch (const Exception&) {
  }
  if (request) {
    checkRoundTrip(block, *request);
    if (changesData(*request)) g_scratch->changed = true;
  }
  const QString dataFile = TTarvisLocalServer::DataFileName();
  const qint64 sizeBefore = QFileInfo(dataFile).size();
  const QByteArray reply = g_scratch->handler->Handle(block, QStringLiteral("fuzz"));
  // A request that failed stored nothing.
  if (reply.size() >= HeaderSize && BlockCode(reply) == ReplyError && QFileInfo(dataFile).size() != sizeBefore)
    Fail("a failed request changed the data file", block);
  try {
    Check(BlockLength(reply) == uint32_t(reply.size()), "reply: length field differs from its size", reply);
    if (BlockCode(reply) == ReplyError) {
      const TErrorReply error = DecodeErrorReply(reply);
      // Only the project's exceptions are expected: a class name from elsewhere
      // ("std::...", "nlohmann::...") or none (an exception of no class) is a finding.
      if (error.Detail.isEmpty() || error.Detail.contains(u"::"))
        Fail(qPrintable(QStringLiteral("request failed with %1: %2").arg(error.Detail, error.Message)), block);
      if (!request && error.Detail != u"EWireError") Fail("malformed request not refused as such", block);
      return;
    }
    Check(BlockCode(reply) == ReplyOk, "reply: code neither 0 nor 1", reply);
    Check(request.has_value(), "malformed request answered with success", block);
    readReply(*request, reply);
  } catch (const Exception& e) {
    Fail(qPrintable(QStringLiteral("the client cannot read the reply: %1 (%2)").arg(e.message(), e.className())),
         reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_scratch = new TScratchServer;
  TScratchServer& scratch = *g_scratch;
  qputenv("ARVALE_HOME", QFile::encodeName(scratch.home.path()));
  qputenv("ARVALE_SETTINGS", QFile::encodeName(scratch.settings.path()));
  RegisterTarvisServerClasses();
  const QString fees = scratch.home.filePath(QStringLiteral("FeeFiles"));
  QDir().mkpath(fees + QStringLiteral("/FeeScales"));
  QDir().mkpath(fees + QStringLiteral("/FeeInformation"));
  writeFile(fees + QStringLiteral("/FeeScales/Scale2025.txt"), "Code,Fee\r\n1a,12.50\r\n");
  writeFile(fees + QStringLiteral("/FeeInformation/Notes.txt"), "Fees from 1 April \x80 \x9D\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScratchServer& scratch = *g_scratch;
  if (scratch.changed || ++scratch.inputs > InputsPerServer) scratch.make();
  QByteArray stream = WireFuzz::View(data, size).toByteArray();
  const bool asReceived = size >= 4 && Coding::DecodeFixed<uint32_t>(data) == Signature;
  if (!asReceived) {
    if (stream.size() < HeaderSize) stream.append(HeaderSize - stream.size(), '\0');
    Coding::EncodeFixed<uint32_t>(stream.data() + SignatureAt, Signature);
    Coding::EncodeFixed<uint32_t>(stream.data() + LengthAt, static_cast<uint32_t>(stream.size()));
  }
  for (int i = 0; i < MaxBlocksPerInput; ++i) {
    QByteArray block;
    try {
      block = TakeRequestBlock(stream);
    } catch (const EWireFramingError&) {
      break;  // the server drops the connection
    }
    if (block.isEmpty()) break;
    serve(block);
  }
  return 0;
}
