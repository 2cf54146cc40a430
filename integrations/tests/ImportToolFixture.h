#pragma once
// What the arvale-import tests share: a temporary base folder holding a new, empty
// practice data file that the tool (a child process) opens; this process keeps no
// data server open on it.

#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QString>

namespace testsupport {

class ImportToolFixture : public TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    makePractice();
  }
  void TearDown() override {
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Replaces the practice with a new, empty one.
  void makePractice() {
    QDir(path(QStringLiteral("Server"))).removeRecursively();
    QDir().mkpath(path(QStringLiteral("Server")));
    TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    SetDataServer(nullptr);
  }
};

}  // namespace testsupport
