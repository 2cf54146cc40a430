#pragma once
// The note of where a program was started from: the settings value named after the
// program under `Software\Arvale\Locations` of the machine, holding the program
// file's absolute path. Written at every start; nothing reads it back.

#include <QString>

// Writes the value. When the key cannot be opened or written nothing is written and
// nothing is reported.
void NoteExeInRegistry(const QString& valueName, const QString& programPath);
