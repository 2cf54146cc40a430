#pragma once
// Comma-text patient lists read by a line parser: the lines are split as the class
// library's comma text (blanks outside quotes separate fields) and each line given to
// the virtual ParseLine, whose patients are saved without notification.
// TVarleyImporter reads a 32-field layout itself; TBrannockImporter (BrannockImport)
// and TCordryImporter replace only ParseLine.

#include "integrations/LineImporter.h"

class TVarleyImporter : public TLineImporter {
public:
  using TLineImporter::TLineImporter;

protected:
  QString NoteName() const override { return QStringLiteral("VarleyImport"); }
  // 32 fields or more; a line whose record status (field 16) is not "A" in any case
  // is counted and not stored.
  bool ParseLine(const QString& line, IDentalPatient& patient) override;
};

// "Y" and the like: a field whose first character is "1", "T", "t", "Y" or "y".
bool IsYesField(const QString& field);
