/*
 * Turns each non-empty line of the source text into a new patient, which is written before the
 * next line is parsed. DoImport drives the run: it sets up the two mappings, lets parseLine fill
 * the patient with their help, and writes both mappings back at the end, also when the run fails.
 * A failed line uses up its ID as well, so the IDs written can have gaps.
 */
#include "integrations/WysdomImport.h"

#include "integrations/LineImporter.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"
#include "store/KeyTexts.h"
#include "store/TypInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The patients also shown in the debug log.
constexpr int32_t LoggedPatients = 9;

// The line's fields, each quoted so that only commas separate them.
QStringList quotedFields(const QString& line) {
  // A quote inside a field would end the quoting added below too early, so the whole line is
  // refused.
  if (line.contains(u'"')) throw EArvaleError(QStringLiteral("A field holds a double quote"));
  QString quoted = line;
  // Each comma becomes quote, comma, quote, and the return adds the outer pair: 12,Van Dyk,Ann
  // turns into "12","Van Dyk","Ann", which keeps the blank in the surname.
  quoted.replace(u',', QStringLiteral("\",\""));
  return SplitCommaText(u'"' + quoted + u'"');
}

// Only the first letter decides, in either case. An empty field gives a null character, which
// matches no branch and so ends as NHS, like any unknown text.
void setPlan(IDentalPatient& patient, const QString& field) {
  const QChar letter = field.isEmpty() ? QChar() : field[0].toUpper();
  if (letter == u'D') {
    patient.SetPatientType(TPatientType::ptDenplan);
    patient.SetFeeType(2);
  } else if (letter == u'I') {
    patient.SetPatientType(TPatientType::ptHDP);
    patient.SetFeeType(5);
  } else if (letter == u'P') {
    patient.SetPatientType(TPatientType::ptPrivate);
    patient.SetFeeType(4);
  } else {
    patient.SetPatientType(TPatientType::ptNHS);
    patient.SetFeeType(1);
  }
}

}  // namespace

TDateTime WysdomDate(const QString& text) {
  QString date = text.trimmed();
  date.replace(u'.', u'/');
  if (date.isEmpty()) return 0;
  // The count of slashes tells which parts are given: "2024" becomes "01/01/2024" and "3.2024"
  // becomes "01/3/2024". Text with two or more slashes goes to TextToDate unchanged.
  const qsizetype slashes = date.count(u'/');
  if (slashes == 0) date.prepend(QStringLiteral("01/01/"));
  else if (slashes == 1) date.prepend(QStringLiteral("01/"));
  return TextToDate(date);
}

void TWysdomImporter::DoImport() {
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
  // The whole text is gone once split: only the lines are held.
  const QStringList lines = ReadFileText(SourcePath()).split(lineEnd);
  const QDir folder = QFileInfo(SourcePath()).dir();
  m_initials.emplace(folder.filePath(QStringLiteral("Wysdom Initials.txt")));
  m_exemptions.emplace(folder.filePath(QStringLiteral("Wysdom Exemptions.txt")));
  m_lastID = 0;
  auto writeMappings = [this] {
    m_initials->Write();
    m_exemptions->Write();
  };
  try {
    for (const QString& line : lines) {
      if (line.isEmpty()) continue;
      const int32_t id = ++m_lastID;
      auto patient = std::make_shared<TDentalPatient>();
      patient->SetNewPatientValues();
      // Declared outside the try so that the error message can name the patient. It is still 0
      // when the line fails before its first field is converted.
      int32_t code = 0;
      try {
        parseLine(line, *patient, code);
      } catch (const Exception& error) {
        const QString message = Format(u"Exception on patient with code %d - %s", {code, error.message()});
        WriteAppLog(message);
        const QString question = Format(u"%s - Continue?", {message});
        // Any answer but Yes throws out of the loop to the outer handler, which writes the
        // mappings before the error passes on.
        if (UserInteraction::messageBox(question, QString(), MessageKind::Error,
                                        MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
          throw Exception(message);
        RecordObject(patient->GetClassName(), false);
        continue;
      }
      patient->SetID(id);
      if (id <= LoggedPatients) CodeSite().LogObject(QStringLiteral("TPatient"), patient.get());
      WriteObject(*patient);
      RecordObject(patient->GetClassName(), true);
    }
  } catch (...) {
    try {
      writeMappings();
    } catch (...) {  // the run's own error is the one to report
    }
    throw;
  }
  writeMappings();
}

void TWysdomImporter::parseLine(const QString& line, IDentalPatient& patient, int32_t& code) {
  // Refused as the other line importers refuse it: the comma text would end the line there.
  try {
    RefuseNulByte(line);
  } catch (Exception& error) {
    // The exception is caught by non-const reference, so the bare throw passes on the same object
    // with the offending line added to its message.
    error.setMessage(Format(u"%s: %s", {error.message(), ShownLine(line)}));
    throw;
  }
  const QStringList fields = quotedFields(line);
  auto field = [&fields](qsizetype index) { return FieldAt(fields, index); };
  // Read before the other fields, so that a failure in a later one is reported with the patient's
  // number.
  code = keytexts::TextToInteger(field(0));
  patient.SetCode(code);
  patient.SetSurname(CapitaliseWords(field(1)));
  patient.SetForename(CapitaliseWords(field(2)));
  patient.SetTitle(CapitaliseWords(field(3)));
  // Anything that does not start with F, an empty field included, is taken as male.
  patient.SetSex(field(4).trimmed().startsWith(u'F', Qt::CaseInsensitive) ? TSex::sexFemale : TSex::sexMale);
  patient.SetDOB(WysdomDate(field(5)));
  patient.SetAddress(JoinAddress({CapitaliseWords(field(6)), CapitaliseWords(field(7)), CapitaliseWords(field(8))}));
  patient.SetPostcode(field(9).trimmed().toUpper());
  patient.SetHomePhone(field(10).trimmed());
  setPlan(patient, field(12));

  const QString exemption = field(13);
  // Both marks need their trailing blank, and the amount is whatever follows the first blank in
  // the field: "AG3 25.50" leaves "25.50" to convert.
  if (exemption.contains(QStringLiteral("AG3 ")) || exemption.contains(QStringLiteral("L "))) {
    patient.SetExemptionType(etAG3);
    double pounds = 0;
    try {
      pounds = double(keytexts::TextToFloat(exemption.mid(exemption.indexOf(u' ') + 1)));
    } catch (const EConvertError&) {  // no amount: 0
    }
    patient.SetAG3Amount(pounds);
  } else if (exemption.isEmpty()) {  // no exemption: nothing to map
    patient.SetExemptionType(etNone);
  } else {
    const QString value = m_exemptions->Take(exemption, QStringLiteral("?"));
    // "?" stands for a text without a mapping and leaves the patient without an exemption. Any
    // other answer has to name a TExemptionType value, or the line fails.
    if (value == u"?") {
      patient.SetExemptionType(etNone);
    } else {
      const int ordinal = EnumInfoOf<TExemptionType>().Ordinal(value.toLatin1());
      if (ordinal < 0) throw EConvertError(Format(u"\"%s\" is not a valid TExemptionType", {value}));
      patient.SetExemptionType(TExemptionType(ordinal));
    }
  }

  // Upper case makes "ab" and "AB" ask for the same mapping. An answer of "?" stores dentist 0.
  const QString initials = field(14).toUpper();
  const QString dentist = m_initials->Take(initials, QStringLiteral("?"));
  patient.SetDentist(dentist == u"?" ? uint8_t(0) : StaffIDFromText(dentist));
  patient.SetRecallDate(WysdomDate(field(16)));
  patient.SetLastVisit(WysdomDate(field(17)));
}
