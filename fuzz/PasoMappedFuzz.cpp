// The mapped PASO export as the mapped importer checks it before storing anything:
// the 26-byte headers sorted by class code, and every imported record read into a
// scratch object. Only the program's own exceptions may come out.
#include "FuzzSupport.h"

#include "integrations/PASOImport2.h"
#include "model/ModelClasses.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(*argc, *argv);  // the importer's log window
  fuzzsupport::scratchFolder();
  RegisterModelClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto importer = std::make_shared<TPASOImporter2>(QStringLiteral("fuzz.exp"));
  try {
    importer->CheckSource(fuzzsupport::view(data, size));
  } catch (const Exception&) {
  }
  return 0;
}
