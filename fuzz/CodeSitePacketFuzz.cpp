// The debug-log viewer's packet reader over arbitrary bytes.
#include "platform/CSIntf.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCSPacket packet;
  QString error;
  DecodeCSPacket(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), packet, &error);
  return 0;
}
