/*
 * Fills a patient from one line of an 18-column file. CheckHeader compares the first line as a
 * whole, which is why ParseLine can take its fields by fixed position after Split.
 */
#include "integrations/FerrandImporter.h"

#include "model/DentalPatient.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "store/KeyTexts.h"

namespace {

const QString Header = QStringLiteral(
    "PatientID,Surname,FirstName,Title,Address,Address2,Town,Postcode,Telephone,WorkTelephone,Mobile,DateOfBirth,Sex,"
    "Category,PrivateType,Adult,Recall Interval,RecallDate");

}  // namespace

void TFerrandImporter::CheckHeader(const QStringList& lines) {
  if (lines.isEmpty() || lines.first() != Header) throw EArvaleError(QStringLiteral("File is not in the correct format"));
}

bool TFerrandImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  Split(line);
  // A number that does not convert raises EConvertError out of ParseLine, unlike the recall
  // interval below, which has a default.
  patient.SetCode(keytexts::TextToInteger(Field(0)));
  patient.SetDentist(Dentist());
  // The Adult column is tested first: FALSE gives 1 even when PrivateType is MORAY. Otherwise
  // MORAY gives 3 and anything else, empty included, gives 4.
  if (Field(15).toUpper() == u"FALSE") patient.SetFeeType(1);
  else if (Field(14).toUpper() == u"MORAY") patient.SetFeeType(3);
  else patient.SetFeeType(4);
  patient.SetSurname(CapitaliseWords(Field(1)));
  patient.SetForename(CapitaliseWords(Field(2)));
  patient.SetTitle(Field(3));
  patient.SetAddress(JoinAddress({Field(4), Field(5), Field(6)}));
  patient.SetPostcode(Field(7));
  patient.SetDOB(TextToDate(Field(11)));
  patient.SetSex(Field(12).toUpper() == u"FALSE" ? TSex::sexFemale : TSex::sexMale);
  patient.SetHomePhone(Field(8));
  patient.SetWorkPhone(Field(9));
  QString mobile = Field(10);
  if (!mobile.isEmpty()) {
    // For example, 7700900123 is noted as 07700900123, and a number that already starts with 0 is
    // unchanged.
    if (!mobile.startsWith(u'0')) mobile.prepend(u'0');
    patient.SetNotes(patient.GetNotes() + QStringLiteral("\r\nMobile: ") + mobile);
  }
  int32_t months = 6;
  try {
    months = keytexts::TextToInteger(Field(16));
  } catch (const EConvertError&) {  // 6 when it does not convert
  }
  patient.SetDentistRecall(months);
  patient.SetRecallDate(TextToDate(Field(17)));
  return true;
}
