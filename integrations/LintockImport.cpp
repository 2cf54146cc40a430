/*
 * Fills a patient from one line of fixed-column text. A line passes the filter on its third
 * character, its number looks up a stored patient, and the parser copies column ranges into
 * whichever patient it is handed. The initials mapping is shared by the calls: it has to be opened
 * before lines are parsed, because parsing takes staff IDs from it, and is written back
 * afterwards.
 */
#include "integrations/LintockImport.h"

#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "store/KeyTexts.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Columns count from 1, so column 71 is line[70]. A column past the end of a short line gives
// false and is not read.
bool isDigit(const QString& line, int column) {
  return column >= 1 && column <= line.size() && line[column - 1] >= u'0' && line[column - 1] <= u'9';
}

}  // namespace

bool TLintockImporter::ReadsLine(const QString& line) const { return line.size() >= 3 && line[2] == u'0'; }

std::shared_ptr<IDentalPatient> TLintockImporter::ExistingPatient(const QString& line) {
  const int32_t code = keytexts::TextToInteger(Columns(line, 3, 10));
  return std::dynamic_pointer_cast<IDentalPatient>(Server().FindPatientByCode(code));
}

bool TLintockImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  patient.SetTitle(CapitaliseWords(Columns(line, 15, 24)));
  patient.SetForename(CapitaliseWords(Columns(line, 31, 31)));
  patient.SetSurname(CapitaliseWords(Columns(line, 41, 70)));
  // Columns 71-74 hold month and year: "0305" becomes "01/03/05", the first of that month. A month
  // outside 1 to 12 leaves the recall date as it was.
  if (isDigit(line, 71) && isDigit(line, 72)) {
    const int month = Columns(line, 71, 72).toInt();
    if (month >= 1 && month <= 12)
      patient.SetRecallDate(TextToDate(Format(u"01/%s/%s", {Columns(line, 71, 72), Columns(line, 73, 74)})));
  }
  if (isDigit(line, 81)) patient.SetLastVisit(TextToDate(Columns(line, 81, 88)));
  const QString opening = Columns(line, 90, 101).trimmed();
  if (!opening.isEmpty()) patient.SetOpeningBalance(double(keytexts::TextToFloat(opening)));
  const QString sex = Columns(line, 106, 106);
  patient.SetSex(sex == u"F" || sex == u"f" ? TSex::sexFemale : TSex::sexMale);
  if (isDigit(line, 114)) patient.SetDOB(TextToDate(Columns(line, 114, 121)));
  patient.SetAddress(JoinAddress({CapitaliseWords(Columns(line, 126, 158)), CapitaliseWords(Columns(line, 160, 192)),
                                  CapitaliseWords(Columns(line, 194, 226)), CapitaliseWords(Columns(line, 228, 260))}));
  patient.SetHomePhone(Columns(line, 262, 286).trimmed());
  const QString initials = Columns(line, 313, 314).trimmed();
  // A patient that already has a dentist keeps it, whatever the line says.
  if (patient.GetDentist() == 0 && !initials.isEmpty()) {
    uint8_t dentist = 0;
    try {
      dentist = StaffIDFromText(m_initials->Take(initials, QStringLiteral("0")));
    } catch (const EConvertError&) {  // a value that is no staff ID gives none
    }
    patient.SetDentist(dentist);
  }
  patient.SetFeeType(1);
  return true;
}

void TLintockImporter::OpenMappings() {
  m_initials.emplace(QFileInfo(SourcePath()).dir().filePath(QStringLiteral("Initials.txt")));
}

void TLintockImporter::WriteMappings() {
  // The mapping is empty until OpenMappings has run; then there is nothing to write.
  if (m_initials) m_initials->Write();
}
