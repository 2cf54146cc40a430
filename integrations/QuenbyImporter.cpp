/*
 * Turns each line of the export into one dental patient. CheckHeader compares the first line with
 * the built-in header and indexes the column names; ParseLine then splits a line and fetches its
 * fields by name through Column, which needs both that index and the split fields. Small
 * converters turn title codes, dates and phone numbers into the forms the patient record takes.
 * The line number in errors and in the log comes from PhysicalLine.
 */
#include "integrations/QuenbyImporter.h"

#include "integrations/ImportMapping.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "store/KeyTexts.h"

namespace {

// The order is part of the format: Header joins these names as they stand and CheckHeader compares
// the result character for character.
const char* const ColumnNames[] = {
    "a", "a1", "address1", "address2", "address3", "address4", "allow_email", "allow_print", "allow_text",
    "alt_sys_ref", "alt_sys_ref2", "alt_sys_ref3", "alt_sys_ref_text", "alt_sys_ref_text2", "b", "b1",
    "bad_debt_flag", "bleeder", "block_appointments", "born", "business_id", "c", "c1", "check_account", "code", "d",
    "d1", "disabled", "drug_allergy", "drug_dependant", "e", "e1", "email_address", "ethnicity", "f", "f1",
    "fax_number", "forename", "g", "g1", "gender_id", "h", "h1", "hard_of_hearing", "has_photo", "heart_condition",
    "home_number", "i", "i1", "id", "infection_risk", "j", "j1", "k", "k1", "known_as", "l", "l1",
    "last_portal_reg_date", "latex_allergy", "m", "m1", "maiden_name", "medical_risk", "medical_risk_note",
    "mobile_number", "n", "n1", "nervous", "non_drug_allergy", "o", "o1", "occupation", "p", "p1", "password",
    "patient_category_id", "patient_portal_temp_appointment_id", "poor_eyesight", "portal_status", "pregnant", "q",
    "q1", "r", "r1", "referrer2_id", "referrer_id", "regional_reference", "registration_code", "registration_date",
    "s", "s1", "source_id", "status_id", "surname", "t", "t1", "temp_note", "title_id", "u", "u1", "user_id", "v",
    "v1", "w", "w1", "work_number", "x", "x1", "y", "y1", "z", "z1"};
static_assert(std::size(ColumnNames) == 113);

// Text that is not a number converts to 0, so it ends with the unknown codes in the empty title.
QString titleOf(const QString& code) {
  bool ok = false;
  switch (code.toInt(&ok)) {
    case 1396: return QStringLiteral("Mr");
    case 1397: return QStringLiteral("Mrs");
    case 1398: return QStringLiteral("Miss");
    case 1399: return QStringLiteral("Ms");
    case 1400: return QStringLiteral("Dr");
    default: return QString();
  }
}

}  // namespace

const QString& TQuenbyImporter::Header() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const QString header = [] {
    QStringList quoted;
    for (const char* name : ColumnNames) quoted << u'"' + QString::fromLatin1(name) + u'"';
    return quoted.join(u',');
  }();
  return header;
}

// Reads by position only: "2019-03-07" gives 2019, 03 and 07. The separators are not looked at,
// and anything after the tenth character, such as a time, is ignored.
TDateTime QuenbyDate(const QString& text) {
  try {
    // Year, month, day: the first that does not convert is the one named.
    const int32_t year = keytexts::TextToInteger(text.mid(0, 4));
    // Separate statements keep that order; as arguments of one call the conversions could run in
    // any order.
    const int32_t month = keytexts::TextToInteger(text.mid(5, 2));
    const int32_t day = keytexts::TextToInteger(text.mid(8, 2));
    return EncodeDate(year, month, day);
  } catch (const EConvertError& error) {
    // Raised again as the same type, so a handler for conversion errors still catches it, now with
    // the whole text in the message.
    throw EConvertError(Format(u"%s\r\n\"%s\" is not a valid date", {error.message(), text}));
  }
}

// "44123" becomes "123" and then "0123"; "440123" becomes "0123" without a second zero. The length
// check guarantees that at least one character is left once "44" is dropped.
QString QuenbyPhone(const QString& text) {
  if (text.size() < 3) return QString();
  QString number = text.startsWith(QStringLiteral("44")) ? text.mid(2) : text;
  if (!number.startsWith(u'0')) number.prepend(u'0');
  return number;
}

TQuenbyImporter::TQuenbyImporter(QString sourcePath, int32_t dentistID, int32_t hygienistID)
    : TNamedColumnImporter(std::move(sourcePath), dentistID), m_hygienistID(hygienistID) {}

// Must succeed before any line is parsed, since Column finds nothing without the index filled
// here. The comparison is exact: a difference in case, quoting or spacing refuses the file.
void TQuenbyImporter::CheckHeader(const QStringList& lines) {
  if (lines.isEmpty() || lines.first() != Header()) throw EArvaleError(QStringLiteral("File is not in the correct format"));
  m_columns.clear();
  TCommaStrings names;
  names.SetCommaText(lines.first());
  // Places count from 0: "a" is 0, "a1" is 1, "address1" is 2.
  for (qsizetype i = 0; i < names.size(); ++i) m_columns.insert(names[i], i);
}

QString TQuenbyImporter::LineError(const QString& message, const QString& line) const {
  return Format(u"%s\rLine %d: %s", {message, PhysicalLine(), line});
}

// Reads from the line last given to Split. Once the header has passed, a missing name can only
// mean that the caller asked for a column that is not in ColumnNames.
QString TQuenbyImporter::Column(const QString& name) const {
  const auto found = m_columns.constFind(name);
  if (found == m_columns.constEnd()) throw EArvaleError(Format(u"No such field \"%s\".", {name}));
  QString value = Field(*found);
  // Otherwise the word NULL would be stored as if it were a surname, an address line or a note.
  if (value.compare(QStringLiteral("NULL"), Qt::CaseInsensitive) == 0) value.clear();
  CodeSite().LogFormat(QStringLiteral("%s=\"%s\""), name, value);
  return value;
}

bool TQuenbyImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  CodeSite().LogFormat(QStringLiteral("Importing line %d"), PhysicalLine());
  // Has to come before the first Column call, which reads the fields of this line.
  Split(line);
  // The check pass draws no number.
  if (Storing()) patient.SetCode(NextPatientNumber());
  patient.SetDentist(Dentist());
  patient.SetHygienist(StaffIDFromText(QString::number(m_hygienistID)));
  patient.SetFeeType(1);
  patient.SetSurname(CapitaliseWords(Column(QStringLiteral("surname"))));
  patient.SetForename(CapitaliseWords(Column(QStringLiteral("forename"))));
  patient.SetTitle(titleOf(Column(QStringLiteral("title_id"))));
  patient.SetAddress(JoinAddress({Column(QStringLiteral("address1")), Column(QStringLiteral("address2")),
                                  Column(QStringLiteral("address3")), Column(QStringLiteral("address4"))}));
  patient.SetPostcode(Column(QStringLiteral("code")));
  // Only "2" gives female; every other value, an empty one included, gives male.
  patient.SetSex(Column(QStringLiteral("gender_id")) == u"2" ? TSex::sexFemale : TSex::sexMale);
  patient.SetHomePhone(QuenbyPhone(Column(QStringLiteral("home_number"))));
  patient.SetWorkPhone(QuenbyPhone(Column(QStringLiteral("work_number"))));
  patient.SetMobilePhone(QuenbyPhone(Column(QStringLiteral("mobile_number"))));
  patient.SetEmail(Column(QStringLiteral("email_address")));
  // A date that cannot be read raises here, so the line fails instead of giving a patient without
  // an acceptance date.
  const TDateTime registered = QuenbyDate(Column(QStringLiteral("registration_date")));
  patient.SetAcceptanceDate(registered);
  patient.SetInitialAcceptanceDate(registered);
  if (Column(QStringLiteral("medical_risk")) == u"1") {
    // Read, extended and set back, so states the patient already has are kept.
    TDentalStatus status = patient.GetDentalStatus();
    status.Include(TDentalState::dsMedicalAlert);
    patient.SetDentalStatus(status);
  }
  QString notes = Column(QStringLiteral("medical_risk_note"));
  QStringList flags;
  // The column names double as the note's wording, with underscores turned into blanks:
  // "heart_condition" reads "heart condition".
  for (const char* name : {"bleeder", "heart_condition", "latex_allergy", "poor_eyesight"})
    if (Column(QString::fromLatin1(name)) == u"1") flags << QString::fromLatin1(name).replace(u'_', u' ');
  QString joined = flags.join(QStringLiteral(", "));
  // With the note "Asthma" and the heart and latex flags set, the result is "Asthma. Heart
  // condition, latex allergy". The check also protects joined[0], which needs at least one
  // character.
  if (!joined.isEmpty()) {
    joined[0] = joined[0].toUpper();
    if (!notes.isEmpty() && !notes.endsWith(u',') && !notes.endsWith(u'-') && !notes.endsWith(u'.'))
      notes += QStringLiteral(". ");
    notes += joined;
  }
  patient.SetNotes(notes);
  return true;
}
