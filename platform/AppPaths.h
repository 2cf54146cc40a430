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

}  // namespace AppPaths
