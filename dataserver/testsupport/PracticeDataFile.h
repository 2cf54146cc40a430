#pragma once
// The practice data file the tests of the layers above open in their temporary base
// folder: opened (made when new) as the program of version 1.0.0 and made the
// process's data server. The caller has registered the server's classes and made the
// "Server" folder; it drops its reference and sets no data server before the folder
// goes.

#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisServerIntf.h"

#include <QString>

#include <memory>

namespace testsupport {

inline std::shared_ptr<TTarvisLocalServer> OpenPracticeDataFile() {
  SetDataServer(nullptr);
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto opened = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(opened);
  return opened;
}

}  // namespace testsupport
