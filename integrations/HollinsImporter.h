#pragma once
// Comma-separated patient exports with a header line, split by TCommaStrings with
// every field read trimmed: THollinsImporter skips the header, TFerrandImporter
// requires its fixed 18-column header. Patients go to the data file directly, without
// notification.

#include "integrations/LineImporter.h"

#include "model/decl/TarvisIntf.h"

// The frame the two share: the chosen dentist, fields read trimmed.
class TNamedColumnImporter : public TLineImporter {
public:
  TNamedColumnImporter(QString sourcePath, int32_t dentistID);

protected:
  int HeaderLines() const override { return 1; }
  bool SavesDirect() const override { return true; }
  // Splits the line; Field then reads its fields trimmed, empty past the end.
  void Split(const QString& line) { m_fields.SetCommaText(line); }
  QString Field(qsizetype index) const { return FieldAt(m_fields, index).trimmed(); }
  uint8_t Dentist() const;

private:
  int32_t m_dentistID;
  TCommaStrings m_fields;
};

class THollinsImporter : public TNamedColumnImporter {
public:
  using TNamedColumnImporter::TNamedColumnImporter;

protected:
  QString NoteName() const override { return QStringLiteral("HollinsImporter"); }
  bool ParseLine(const QString& line, IDentalPatient& patient) override;
};
