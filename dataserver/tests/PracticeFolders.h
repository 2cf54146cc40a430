#pragma once
// A test's own settings and base folders with the practice's classes registered and
// a "Server" folder ready for the data file; the data server is released afterwards.

#include "dataserver/TarvisServer.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>

class PracticeFolders : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
  }
  void TearDown() override {
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
};
