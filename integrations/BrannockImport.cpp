/*
 * Fills a patient from one line of comma text by column position, up to column 19. Unlike an
 * import for one chosen dentist, the patient number and the dentist both come from the line
 * itself.
 */
#include "integrations/BrannockImport.h"

#include "integrations/ImportMapping.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "platform/SharedRoutines.h"
#include "store/KeyTexts.h"

#include <algorithm>

bool TBrannockImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  const QStringList fields = SplitCommaText(line);
  auto field = [&fields](qsizetype index) { return FieldAt(fields, index); };
  patient.SetCode(keytexts::TextToInteger(field(0)));
  patient.SetTitle(CapitaliseWords(field(1)));
  patient.SetForename(CapitaliseWords(field(2)));
  patient.SetSurname(CapitaliseWords(field(3)));
  patient.SetAddress(JoinAddress({CapitaliseWords(field(4)), CapitaliseWords(field(5)), CapitaliseWords(field(6)),
                                  CapitaliseWords(field(7))}));
  patient.SetPostcode(field(8));
  patient.SetHomePhone(field(9));
  patient.SetDOB(TextToDate(field(10)));
  patient.SetSex(field(11).startsWith(u'F', Qt::CaseInsensitive) ? TSex::sexFemale : TSex::sexMale);
  const TDateTime a = TextToDate(field(12));
  const TDateTime b = TextToDate(field(13));
  patient.SetInitialAcceptanceDate(std::max(a, b));
  patient.SetAcceptanceDate(b);
  patient.SetDentist(StaffIDFromText(field(19)));
  // The present status is read first, so only the recall flag changes and the other flags keep
  // their values.
  TDentalStatus status = patient.GetDentalStatus();
  if (IsYesField(field(15))) status.Include(TDentalState::dsRecall);
  else status.Exclude(TDentalState::dsRecall);
  patient.SetDentalStatus(status);
  patient.SetNotes(field(16));
  patient.SetFullDenture(IsYesField(field(17)));
  // An empty field counts as 0 without reaching the conversion, and 0 or less becomes 6: "" and
  // "0" give 6 months, "12" gives 12.
  const int32_t months = field(18).isEmpty() ? 0 : keytexts::TextToInteger(field(18));
  patient.SetDentistRecall(months <= 0 ? 6 : months);
  return true;
}
