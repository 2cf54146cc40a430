#pragma once
// Another system's fixed-column patient list: only lines whose third character is "0"
// are read; the patient found by the number in columns 3-10 is updated, else a new
// one made (the number is not written to it); saved with notification. Dentist
// initials are mapped to staff IDs by "Initials.txt" beside the source.

#include "integrations/ImportMapping.h"
#include "integrations/LineImporter.h"

#include <optional>

class TLintockImporter : public TLineImporter {
public:
  using TLineImporter::TLineImporter;

protected:
  QString NoteName() const override { return QStringLiteral("LintockImport"); }
  bool ReadsLine(const QString& line) const override;
  std::shared_ptr<IDentalPatient> ExistingPatient(const QString& line) override;
  bool ParseLine(const QString& line, IDentalPatient& patient) override;
  // Errors go on as they are, without the line.
  QString LineError(const QString& /*message*/, const QString& /*line*/) const override { return QString(); }
  bool NotifiesSaves() const override { return true; }
  void OpenMappings() override;
  void WriteMappings() override;

private:
  std::optional<TImportMapping> m_initials;
};
