#pragma once
// Another system's 113-column patient export: the first line must be its fixed header
// of quoted column names, through which every field is found by name. Each line is a
// new patient of the chosen dentist and hygienist, numbered from the practice's
// patient-number counter, stored in the data file directly without notification.
// Lines are named by their place in the file (the header is line 1).

#include "integrations/HollinsImporter.h"

#include <QHash>

class TQuenbyImporter : public TNamedColumnImporter {
public:
  TQuenbyImporter(QString sourcePath, int32_t dentistID, int32_t hygienistID);

  // The header the first line must equal.
  static const QString& Header();

protected:
  QString NoteName() const override { return QStringLiteral("QuenbyImporter"); }
  // "File is not in the correct format" before any patient; fills the column index.
  void CheckHeader(const QStringList& lines) override;
  bool ParseLine(const QString& line, IDentalPatient& patient) override;
  QString LineError(const QString& message, const QString& line) const override;

private:
  // The field of the column, trimmed; "NULL" in any case reads empty. Raises
  // "No such field \"%s\"." for a name the header lacks.
  QString Column(const QString& name) const;

  int32_t m_hygienistID;
  QHash<QString, qsizetype> m_columns;  // column name -> its place
};

// The export's dates: year-month-day in characters 1-4, 6-7 and 9-10. A text that
// gives no valid date raises "%s\r\n\"%s\" is not a valid date" (the conversion's
// message, the text).
TDateTime QuenbyDate(const QString& text);
// The export's phone numbers: under 3 characters none; a leading "44" dropped; a
// leading "0" added when missing.
QString QuenbyPhone(const QString& text);
