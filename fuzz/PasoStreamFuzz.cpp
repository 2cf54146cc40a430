// The PASO record stream as the object-stream importer checks it before writing
// anything: every record read into scratch objects of the registered classes. Only the
// program's own exceptions may come out.
#include "FuzzSupport.h"

#include "integrations/PASOImport.h"
#include "model/ModelClasses.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    fuzzsupport::scratchFolder();
    RegisterModelClasses();
    return true;
  }();
  (void)registered;
  auto importer = std::make_shared<TPASOImporter>(QStringLiteral("fuzz.exp"));
  try {
    importer->CheckSource(fuzzsupport::view(data, size));
  } catch (const Exception&) {
  }
  return 0;
}
