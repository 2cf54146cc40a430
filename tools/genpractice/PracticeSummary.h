#pragma once
// What arvale-genpractice made, written beside the practice ("practice.summary" in its
// base folder) so that every benchmark over the practice knows its options, its staff,
// its patients and its days without generating it again. Format: FORMAT.md here.

#include "tools/genpractice/PracticeGenerator.h"

#include <QString>

struct TPracticeSummary {
  TPracticeGeneratorOptions Options;  // OnProgress is never stored
  TPracticeGeneratorResult Result;
};

// The summary's file in a practice's base folder.
QString PracticeSummaryFile(const QString& baseFolder);

// Writes the summary whole (replacing any earlier one).
void WritePracticeSummary(const QString& baseFolder, const TPracticeSummary& summary);

// Reads the summary; raises std::runtime_error naming the file and the line when it is
// missing, unreadable, or a line is not what the format says.
TPracticeSummary ReadPracticeSummary(const QString& baseFolder);
