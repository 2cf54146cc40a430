/*
 * Fills a patient from one comma-text line of a fixed layout, where each field is known by its
 * position. ParseLine checks the field count, then the record status, and sets the patient only
 * after both; its result tells the caller whether to store the patient.
 */
#include "integrations/VarleyImport.h"

#include "integrations/ImportMapping.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "store/KeyTexts.h"

namespace {

// Initials such as "J. R.": every blank and control character removed, trailing full
// stops cut off ("J.R").
QString compactInitials(const QString& field) {
  // Blanks go first, so that a stop followed by a blank is also at the end when the stops are cut.
  QString kept;
  for (const QChar c : field)
    if (c.unicode() > u' ') kept += c;
  while (kept.endsWith(u'.')) kept.chop(1);
  return kept;
}

}  // namespace

bool IsYesField(const QString& field) {
  return !field.isEmpty() && QStringView(u"1TtYy").contains(field[0]);
}

bool TVarleyImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  const QStringList fields = SplitCommaText(line);
  // The highest index used below is 31, so this check covers every field access.
  if (fields.size() < 32) throw EArvaleError(QStringLiteral("Line has less than 32 fields"));
  if (fields[16].toUpper() != u"A") return false;
  patient.SetCode(LineCounter());
  // An empty dentist field gives staff 5, while an empty fee type leaves the patient's value
  // alone.
  patient.SetDentist(fields[30].isEmpty() ? uint8_t(5) : StaffIDFromText(fields[30]));
  if (!fields[31].isEmpty()) patient.SetFeeType(keytexts::TextToInteger(fields[31]));
  patient.SetTitle(CapitaliseWords(fields[0]));
  patient.SetSurname(CapitaliseWords(fields[2]));
  patient.SetForename(CapitaliseWords(fields[3]));
  // The initials stand in only when the forename is blank: "J. R." is then stored as "J.R".
  if (patient.GetForename().isEmpty()) patient.SetForename(compactInitials(fields[1]));
  // Anything but "F" or "f", an empty field included, is stored as male.
  patient.SetSex(fields[4].toUpper() == u"F" ? TSex::sexFemale : TSex::sexMale);
  patient.SetDOB(TextToDate(fields[5]));
  patient.SetAddress(JoinAddress({CapitaliseWords(fields[6]), CapitaliseWords(fields[7]), CapitaliseWords(fields[8]),
                                  CapitaliseWords(fields[9])}));
  patient.SetPostcode(fields[10]);
  patient.SetHomePhone(fields[11]);
  patient.SetWorkPhone(fields[12]);
  patient.SetDentistRecall(keytexts::TextToInteger(fields[17]));
  patient.SetLastVisit(TextToDate(fields[19]));
  patient.SetRecallDate(TextToDate(fields[20]));
  patient.SetFullDenture(fields[21].toUpper() == u"Y");
  patient.SetOpeningBalance(double(keytexts::TextToFloat(fields[26])));
  return true;
}
