#pragma once
// The main block both programs share: the units' start-up (class registrations, the
// dental factory, the windowed user interaction), the note of the program's location,
// the application object with its title, then the start-up checks, the main window
// and the closing (shell/ArvaleStartup.h).

#include "mediator/TarvisMediator.h"

#include <QString>

struct TProgram {
  QString Name;         // the location note's value name: "ArvalePro", "ArvaleProClient"
  TProgramKind Kind;    // the data server the mediator makes
  bool CloseAtSessionEnd;
};

int RunProgram(const TProgram& program, int argc, char** argv);
