// The 512-byte-record patient file as its importer checks it before storing anything:
// every live record read into a scratch patient (texts to a NUL or their area's end,
// number texts, 6-byte dates, the dentist-initials map). Only the program's own
// exceptions may come out, and no read may leave the mapped file.
#include "FuzzSupport.h"

#include "integrations/ClockworkImport.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::scratchFolder();
  fuzzsupport::quietUserInteraction();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = fuzzsupport::scratchPath(QStringLiteral("Patient.dat"));
  fuzzsupport::writeFile(path, fuzzsupport::view(data, size));
  try {
    TClockworkImporter importer(path);
    importer.Check();
  } catch (const Exception&) {
  }
  return 0;
}
