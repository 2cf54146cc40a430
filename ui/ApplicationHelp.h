#pragma once
// The application's help handler: every Help button, and F1, asks it for help. The
// main window installs its own (the tutorial) while it exists; without one a help
// request does nothing and answers false.

#include <functional>

using TApplicationHelpHandler = std::function<void()>;

// Installs the handler (an empty one removes it); answers the previous.
TApplicationHelpHandler SetApplicationHelpHandler(TApplicationHelpHandler handler);
// Runs the installed handler; false when none is installed. Its errors pass to the
// caller.
bool ApplicationHelpRequest();
