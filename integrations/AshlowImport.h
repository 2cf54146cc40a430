#pragma once
// Another system's comma-separated patient export: a header line, then one line per
// patient split with TCommaStrings (commas only, quoted fields); each line a new
// patient of the chosen dentist numbered from the practice's patient-number counter,
// saved without notification.

#include "integrations/LineImporter.h"

class TAshlowImporter : public TLineImporter {
public:
  TAshlowImporter(QString sourcePath, int32_t dentistID);

  QString DoneName(const QString& objectFileName) override;

protected:
  QString NoteName() const override { return QStringLiteral("AshlowImport"); }
  int HeaderLines() const override { return 1; }
  bool ParseLine(const QString& line, IDentalPatient& patient) override;

private:
  int32_t m_dentistID;
};
