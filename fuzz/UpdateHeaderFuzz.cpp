// The header of the self-update download, as the client reads it: the size of the
// update program and its checks. Only the project's exceptions may come out; a header
// that reads must give its bytes again when encoded.
#include "fuzz/WireFuzzSupport.h"
#include "dataserver/ClientUpdate.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView header = WireFuzz::View(data, size);
  try {
    const uint32_t length = ClientUpdate::UpdateSize(header);
    WireFuzz::Check(length > 0 && length <= ClientUpdate::MaxUpdateSize, "update header: size out of range");
    WireFuzz::CheckSameBytes(header, Wire::EncodeUpdateHeader(length), 0, "update header: round trip");
  } catch (const Exception&) {
  }
  return 0;
}
