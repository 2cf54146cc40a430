#pragma once
// The base folder of everything the program keeps "beside the program": the data
// folder "Server", the logs, "EDI", "Templates". It is the folder named by the
// environment variable ARVALE_HOME when set, else the executable's folder.

#include <QString>

namespace AppPaths {

// The base folder, with a final '/'.
QString baseFolder();

// A path inside the base folder: baseFolder() + relative ("Server/Arvale.str").
QString inBase(const QString& relative);

// The folder of the settings files that stand in for the registry: the folder named
// by the environment variable ARVALE_SETTINGS when set, else "Arvale" in the user's
// configuration folder. Without a final '/'. It may not exist yet.
QString settingsFolder();

}  // namespace AppPaths
