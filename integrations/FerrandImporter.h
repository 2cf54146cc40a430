#pragma once
// A comma-separated patient export whose first line must be its fixed 18-column
// header, compared whole, case included.

#include "integrations/HollinsImporter.h"

class TFerrandImporter : public TNamedColumnImporter {
public:
  using TNamedColumnImporter::TNamedColumnImporter;

protected:
  QString NoteName() const override { return QStringLiteral("FerrandImporter"); }
  // "File is not in the correct format" before any patient.
  void CheckHeader(const QStringList& lines) override;
  bool ParseLine(const QString& line, IDentalPatient& patient) override;
};
