#pragma once
// Another practice's comma-text patient export, read with the line parser frame of
// TVarleyImporter: fields past the end of a line read empty.

#include "integrations/VarleyImport.h"

class TBrannockImporter : public TVarleyImporter {
public:
  using TVarleyImporter::TVarleyImporter;

protected:
  QString NoteName() const override { return QStringLiteral("BrannockImport"); }
  bool ParseLine(const QString& line, IDentalPatient& patient) override;
};
