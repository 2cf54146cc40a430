// The client's handling of notification blocks: the first byte is the code at +16, the
// rest the body; the header is written around it. A first byte of 0xFF takes the
// bytes after it as the whole block as received (the framing checks). The block goes
// where the client sends it: the notification thread's set-clock step, then the proxy
// server's handler (change events, the JSON channel). Only the project's exceptions
// may come out; a notification that decodes must give its bytes again when encoded.
#include "fuzz/WireFuzzSupport.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"

#include <cstddef>
#include <cstdint>

using namespace Wire;

namespace {

// The client's proxy server, its notification handler reachable.
class TFuzzProxyServer : public TTarvisProxyServer {
public:
  using TTarvisProxyServer::HandleNotification;
};

TFuzzProxyServer& proxy() {
  static const std::shared_ptr<TFuzzProxyServer> server = std::make_shared<TFuzzProxyServer>();
  return *server;
}

void roundTrip(const QByteArray& block) {
  const TNotification notification = DecodeNotification(block);
  const QByteArray encoded = EncodeNotification(notification);
  WireFuzz::Check(encoded.at(16) == block.at(16), "notification: code changed", encoded);
  // A JSON text without its NUL is read to the end of the block; encoded, it has one.
  QByteArrayView compared = encoded;
  if (std::holds_alternative<TJsonChannelNotification>(notification) && encoded.size() == block.size() + 1)
    compared.chop(1);
  WireFuzz::CheckSameBytes(block, compared, HeaderSize, "notification: round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterTarvisServerClasses();
  proxy();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray block = data[0] == 0xFF ? WireFuzz::View(data + 1, size - 1).toByteArray()
                                           : WireFuzz::Block(data[0], WireFuzz::View(data + 1, size - 1));
  try {
    // The notification thread: the header, then the set-clock step of its dispatch.
    if (BlockLength(block) != uint32_t(block.size())) return 0;
    if (BlockCode(block) == ncSetClock) SetClockMoment(block);
  } catch (const Exception&) {
    return 0;
  }
  try {
    roundTrip(block);
  } catch (const Exception&) {
  }
  try {
    proxy().HandleNotification(nullptr, block);
  } catch (const Exception&) {
  }
  return 0;
}
