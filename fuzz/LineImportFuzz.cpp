// The line importers' check pass over a patient list: the first byte picks the layout,
// the rest is the source's bytes as the importers decode them. Every line is parsed
// into a scratch patient over an empty practice; nothing is stored. Only the program's
// own exceptions may come out.
#include "FuzzSupport.h"

#include "dataserver/TarvisServer.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/CordryImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/LintockImport.h"
#include "integrations/QuenbyImporter.h"
#include "integrations/VarleyImport.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"

#include <QApplication>
#include <QDir>

#include <cstddef>
#include <cstdlib>
#include <cstdint>

namespace {

std::shared_ptr<TLineImporter> importerFor(uint8_t layout, const QString& source) {
  switch (layout % 9) {
    case 0: return std::make_shared<TLintockImporter>(source);
    case 1: return std::make_shared<TBoardImporter>(source, 1);
    case 2: return std::make_shared<TAshlowImporter>(source, 1);
    case 3: return std::make_shared<THollinsImporter>(source, 1);
    case 4: return std::make_shared<TFerrandImporter>(source, 1);
    case 5: return std::make_shared<TQuenbyImporter>(source, 1, 2);
    case 6: return std::make_shared<TVarleyImporter>(source);
    case 7: return std::make_shared<TBrannockImporter>(source);
    default: return std::make_shared<TCordryImporter>(source);
  }
}

std::shared_ptr<TTarvisLocalServer> g_server;

void closeServer() {
  SetDataServer(nullptr);
  g_server.reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(*argc, *argv);
  fuzzsupport::scratchFolder();
  fuzzsupport::quietUserInteraction();
  RegisterTarvisServerClasses();
  QDir().mkpath(fuzzsupport::scratchPath(QStringLiteral("home/Server")));
  g_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  // Closed at exit before the statics its start-up made (the class tables it writes
  // with) are destroyed.
  std::atexit(closeServer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString text = DecodeText(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
  const auto importer = importerFor(data[0], fuzzsupport::scratchPath(QStringLiteral("list.txt")));
  try {
    importer->CheckText(text);
  } catch (const Exception&) {
  }
  return 0;
}
