#pragma once
// Other systems' exports of a generated practice's patients, one file per importer
// (FORMAT.md here): written from the importers' documented layouts
// (integrations/FORMAT.md), not by the program's writers or readers, so that reading
// them tests the importers. Every file holds the same people in the same order (the
// names and dates of ImportFilePeople); the same options give the same bytes.

#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct TImportFilesOptions {
  int Patients = 0;
  uint32_t Seed = 1;
  TDateTime Today = 0;  // 0: EncodeDate(2026, 1, 15); cordry's recall appointments fall a week after it
};

// The files, by the importer's layout name: "paso-stream", "paso-mapped", then the
// eleven line layouts in the order the benchmark runs them.
struct TImportFile {
  const char* Layout;
  const char* FileName;
};
extern const TImportFile ImportFiles[13];

// The file of a layout in the folder; empty for a layout not in the table.
QString ImportFilePath(const QString& folder, const QString& layout);

// One person of the files (patient i of every file is person i).
struct TImportPerson {
  QString Surname, Forename;  // capitalised ("Campbell"); the line layouts write them upper case
  int Year = 0, Month = 0, Day = 0;  // the date of birth
  bool Female = false;
};
std::vector<TImportPerson> ImportFilePeople(const TImportFilesOptions& options);

// Writes every file of the table into the folder (made if missing), each whole;
// answers the names written. Raises std::runtime_error when a file cannot be written.
QStringList WriteImportFiles(const QString& folder, const TImportFilesOptions& options);
