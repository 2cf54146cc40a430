#pragma once
// The health board's patient list: one line per patient, split as the class library's
// comma text (blanks outside quotes separate fields), 8 fields or more; each line a
// new patient of the chosen dentist, saved without notification.

#include "integrations/LineImporter.h"

class TBoardImporter : public TLineImporter {
public:
  TBoardImporter(QString sourcePath, int32_t dentistID);

protected:
  QString NoteName() const override { return QStringLiteral("BoardImport"); }
  bool ParseLine(const QString& line, IDentalPatient& patient) override;

private:
  int32_t m_dentistID;
};
