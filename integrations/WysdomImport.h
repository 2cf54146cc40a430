#pragma once
// Another system's 18-field comma-separated patient list read into "Import.str": each
// line's fields are quoted before the comma text is split, so blanks stay inside them
// (a field holding a double quote cannot be quoted and fails its line). Object IDs run
// from 1, one per non-empty line. A line that fails is logged and the user asked
// whether to go on; its patient is not written. Dentist initials and exemption texts
// are mapped by "Wysdom Initials.txt" and "Wysdom Exemptions.txt" beside the source.

#include "integrations/ImportMapping.h"
#include "integrations/Importer.h"

#include <optional>

class IDentalPatient;

class TWysdomImporter : public TImporter {
public:
  using TImporter::TImporter;

  void DoImport() override;

private:
  // Fills the patient from the line's fields; `code` gets the patient number once read.
  void parseLine(const QString& line, IDentalPatient& patient, int32_t& code);

  std::optional<TImportMapping> m_initials;
  std::optional<TImportMapping> m_exemptions;
  int32_t m_lastID = 0;
};

// The list's dates: trimmed, "." read as "/"; empty gives none; a year alone is 1
// January, a month and year the first of the month; then read as a short date.
TDateTime WysdomDate(const QString& text);
