#pragma once
// Running the program's main block in the start-up tests: the main window's part only
// counts that it was reached.

#include "shell/ArvaleStartup.h"

#include <QApplication>

namespace shelltest {

inline int runMainBlockCountingWindows(const TMediatorMaker& maker, int& windows) {
  TMainBlockOptions options;
  options.MakeMediator = maker;
  options.RunMainWindow = [&windows] {
    ++windows;
    return 0;
  };
  return RunMainBlock(qApp, options);
}

}  // namespace shelltest
