#pragma once
// The commands of the main window's menus whose windows live in the layers above the
// shell (reports, claims, integrations): the programs register an opener for each,
// keyed by the menu handler's name ("Recalls1Click"), so the shell never links them.
// A command with no opener shows that it is not available in this version.

#include <QString>

#include <functional>

class TMainForm;
class TPreferencesForm;

using TMainCommand = std::function<void(TMainForm& form)>;

// Registers the opener of a command (an empty one removes it); answers the previous.
TMainCommand RegisterMainCommand(const QString& handler, TMainCommand command);
// The registered opener, or an empty one.
TMainCommand MainCommand(const QString& handler);

// What the preferences window is given before it is filled (the EDI computer line of
// the claims layer); registered by the programs.
using TPreferencesPreparation = std::function<void(TPreferencesForm& form)>;
TPreferencesPreparation SetPreferencesPreparation(TPreferencesPreparation prepare);
TPreferencesPreparation PreferencesPreparation();
