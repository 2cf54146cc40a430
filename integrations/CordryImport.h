#pragma once
// Another practice's comma-text patient export, read with the line parser frame of
// TVarleyImporter: fields past the end of a line read empty; a recall with a time not
// long past becomes a 5-minute recall appointment with the patient's dentist.

#include "integrations/VarleyImport.h"

class TCordryImporter : public TVarleyImporter {
public:
  using TVarleyImporter::TVarleyImporter;

  // The source practice's three dentists' initials, giving staff IDs 1, 2 and 3: the
  // current user's settings key "Software\Arvale\Import", value "CordryDentists",
  // comma text (FORMAT.md). None set: every patient gets dentist 1.
  static QStringList DentistInitials();

protected:
  QString NoteName() const override { return QStringLiteral("CordryImport"); }
  void OpenMappings() override { m_dentists = DentistInitials(); }
  bool ParseLine(const QString& line, IDentalPatient& patient) override;

private:
  QStringList m_dentists;
};
