/*
 * Fills a new patient from one line of comma text, taking columns by position and giving the
 * patient the dentist chosen for the whole import.
 */
#include "integrations/BoardImport.h"

#include "integrations/ImportMapping.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"

TBoardImporter::TBoardImporter(QString sourcePath, int32_t dentistID)
    : TLineImporter(std::move(sourcePath)), m_dentistID(dentistID) {}

bool TBoardImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  const QStringList fields = SplitCommaText(line);
  // Column 7 is the highest one read, so eight fields keep the direct indexing below in range; a
  // shorter line throws before the patient is changed.
  if (fields.size() < 8) throw EArvaleError(QStringLiteral("Line has less than 8 fields"));
  patient.SetDentist(StaffIDFromText(QString::number(m_dentistID)));
  patient.SetFeeType(1);
  patient.SetSurname(MacSurname(fields[1]));
  patient.SetForename(CapitaliseWords(fields[2]));
  patient.SetDOB(TextToDate(fields[3]));
  patient.SetSex(fields[4].trimmed().toUpper() == u"F" ? TSex::sexFemale : TSex::sexMale);
  patient.SetAcceptanceDate(TextToDate(fields[6]));
  patient.SetInitialAcceptanceDate(TextToDate(fields[7]));
  return true;
}
