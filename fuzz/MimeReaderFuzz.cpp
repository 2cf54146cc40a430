// The reader of fetched mail over any bytes: every leaf part with its name and
// decoded bytes, and the name an attachment would be saved under. Nothing may be
// raised; a saved name never leaves the folder.
#include "FuzzSupport.h"

#include "claims/EdiImapsReceiver.h"
#include "claims/MimeReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray message(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const TMimePart& part : MimeReader::LeafParts(message)) {
    const QString name = TEdiImapsReceiver::SafeFileName(part.fileName);
    if (name.contains(u'/') || name.contains(u'\\') || name == u"." || name == u"..") std::abort();
    if (name.toUtf8().size() > 255) std::abort();
  }
  return 0;
}
