#pragma once
// Registers with the shell the main window's commands whose windows live in the layers
// above it (the reports, the preferences window's EDI computer line, the patient list
// export).

void RegisterMainMenuCommands();
