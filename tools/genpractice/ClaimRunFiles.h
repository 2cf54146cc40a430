#pragma once
// The board's answers to a generated practice's claim run, as files the practice
// receives (FORMAT.md here): written from the answers' documented layout, not by the
// program's own writers, so that reading them tests the program's readers.

#include "tools/genpractice/PracticeGenerator.h"

#include <QString>
#include <QStringList>

// The folder beside the practice's "Server" folder that holds them.
QString ClaimRunFolder(const QString& baseFolder);

// The response codes the rejections name, with their texts (as the broadcast sends them).
struct TResponseCode {
  const char* code;
  const char* text;
};
extern const TResponseCode ClaimRunResponseCodes[3];

// Writes the four files (each whole) into the folder, made if missing; the names
// written come back in the order a practice reads them. Raises std::runtime_error
// when a file cannot be written.
QStringList WriteClaimRunFiles(const QString& folder, const TPracticeGeneratorResult& result);
