/*
 * Fills a new patient from one comma-separated line by fixed column positions, without a check on
 * the number of fields. Columns 5 to 8 are not read. TLineImporter supplies the lines and tells
 * through Storing() which pass is under way, so the same parsing serves both passes.
 */
#include "integrations/AshlowImport.h"

#include "integrations/ImportMapping.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/SharedRoutines.h"

TAshlowImporter::TAshlowImporter(QString sourcePath, int32_t dentistID)
    : TLineImporter(std::move(sourcePath)), m_dentistID(dentistID) {}

QString TAshlowImporter::DoneName(const QString& /*objectFileName*/) { return QStringLiteral("Arvale database"); }

bool TAshlowImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  TCommaStrings fields;
  fields.SetCommaText(line);
  // The check pass draws no number.
  if (Storing()) patient.SetCode(NextPatientNumber());
  patient.SetDentist(StaffIDFromText(QString::number(m_dentistID)));
  patient.SetFeeType(1);
  patient.SetTitle(FieldAt(fields, 0));
  patient.SetForename(CapitaliseWords(FieldAt(fields, 1)));
  patient.SetSurname(MacSurname(FieldAt(fields, 2)));
  // Only "F", in either case and with blanks around it, gives female; other text and an empty
  // field give male.
  patient.SetSex(FieldAt(fields, 3).trimmed().toUpper() == u"F" ? TSex::sexFemale : TSex::sexMale);
  patient.SetDOB(TextToDate(FieldAt(fields, 4)));
  patient.SetAddress(JoinAddress({FieldAt(fields, 9), FieldAt(fields, 10), FieldAt(fields, 11), FieldAt(fields, 12)}));
  patient.SetPostcode(FieldAt(fields, 13));
  patient.SetHomePhone(FieldAt(fields, 14));
  patient.SetWorkPhone(FieldAt(fields, 15));
  return true;
}
