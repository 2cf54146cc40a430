/*
 * Holds the shared dentist lookup and the reader for one column layout. ParseLine must call Split
 * before Field, since Field reads whatever line was split last. Columns are taken by position.
 */
#include "integrations/HollinsImporter.h"

#include "integrations/ImportMapping.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/SharedRoutines.h"

TNamedColumnImporter::TNamedColumnImporter(QString sourcePath, int32_t dentistID)
    : TLineImporter(std::move(sourcePath)), m_dentistID(dentistID) {}

// Goes through text to use the range check of StaffIDFromText: an ID of 300 raises EConvertError,
// where a plain cast to a byte would give 44.
uint8_t TNamedColumnImporter::Dentist() const { return StaffIDFromText(QString::number(m_dentistID)); }

bool THollinsImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  Split(line);
  // The check pass draws no number.
  if (Storing()) patient.SetCode(NextPatientNumber());
  patient.SetDentist(Dentist());
  patient.SetFeeType(3);
  patient.SetTitle(Field(0));
  patient.SetSurname(CapitaliseWords(Field(1)));
  patient.SetForename(CapitaliseWords(Field(2)));
  patient.SetNotes(QStringLiteral("Pat ID=") + Field(3));
  patient.SetAddress(JoinAddress({Field(4), Field(5), Field(6), Field(7), Field(8)}));
  patient.SetPostcode(Field(9));
  patient.SetDOB(TextToDate(Field(10)));
  patient.SetInitialAcceptanceDate(TextToDate(Field(12)));
  patient.SetSex(Field(0).toUpper() == u"MR" ? TSex::sexMale : TSex::sexFemale);
  return true;
}
