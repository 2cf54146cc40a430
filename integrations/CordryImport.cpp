/*
 * Turns one line of a comma-text patient export into a patient's fields and, when the line gives a
 * recall with a time, into a recall appointment as well. OpenMappings loads the dentists' initials
 * before lines are parsed, and a name's place in that list is the staff ID that ParseLine gives
 * the patient. The frame calls ParseLine for passes that store and passes that do not; Storing()
 * tells them apart.
 */
#include "integrations/CordryImport.h"

#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "store/KeyTexts.h"

namespace {

// Recalls this many days back or more are past: no appointment.
constexpr double RecallWindowDays = 100;

// Compares the whole title, so "MRS" matches but "Mrs." does not; the caller trims it first. A
// title outside the list, an empty one included, makes the patient male.
bool isFemaleTitle(const QString& title) {
  for (const char* female : {"Miss", "Ms", "Mrs", "Lady", "Dame", "Madam"})
    if (title.compare(QString::fromLatin1(female), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QStringList TCordryImporter::DentistInitials() {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY::CurrentUser);
  if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Import")) ||
      !registry.ValueExists(QStringLiteral("CordryDentists")))
    return {};
  QStringList initials = SplitCommaText(registry.ReadString(QStringLiteral("CordryDentists")));
  for (QString& each : initials) each = each.trimmed();
  // mid takes what there is when fewer than three are set, so the list may be shorter than three.
  return initials.mid(0, 3);
}

bool TCordryImporter::ParseLine(const QString& line, IDentalPatient& patient) {
  const QStringList fields = SplitCommaText(line);
  auto field = [&fields](qsizetype index) { return FieldAt(fields, index); };
  patient.SetCode(keytexts::TextToInteger(field(0)));
  // With the initials AB, CD, EF, "cd" gives dentist 2; blank or unknown initials keep 1. The loop
  // runs on after a match, so of two equal entries the later one counts.
  uint8_t dentist = 1;
  const QString initials = field(1).trimmed();
  for (qsizetype i = 0; i < m_dentists.size(); ++i)
    if (!initials.isEmpty() && initials.compare(m_dentists[i], Qt::CaseInsensitive) == 0) dentist = uint8_t(i + 1);
  patient.SetDentist(dentist);
  patient.SetTitle(CapitaliseWords(field(4)));
  patient.SetSex(isFemaleTitle(field(4).trimmed()) ? TSex::sexFemale : TSex::sexMale);
  patient.SetSurname(CapitaliseWords(field(2)));
  patient.SetForename(CapitaliseWords(field(3)));
  patient.SetDOB(TextToDate(field(5)));
  patient.SetAddress(JoinAddress({CapitaliseWords(field(6)), CapitaliseWords(field(7)), CapitaliseWords(field(8)),
                                  CapitaliseWords(field(9))}));
  patient.SetPostcode(field(27));
  patient.SetHomePhone(field(10));
  patient.SetWorkPhone(field(11));
  patient.SetInitialAcceptanceDate(TextToDate(field(41)));
  patient.SetAcceptanceDate(TextToDate(field(42)));
  patient.SetLapseDate(TextToDate(field(43)));
  patient.SetFeeType(1);
  patient.SetNumber(field(31));
  patient.SetOpeningBalance(double(keytexts::TextToFloat(field(12)) + keytexts::TextToFloat(field(13)) +
                                   keytexts::TextToFloat(field(14))));
  const TDateTime recall = TextToDate(field(21));
  // A time is a fraction of a day: hour 14 and minute 30 give 870/1440, about 0.604. Two empty
  // fields give 0, which the test below takes as no time, as it does midnight.
  const TDateTime time =
      keytexts::TextToInteger(field(25)) / 24.0 + keytexts::TextToInteger(field(26)) / 1440.0;
  if (time != 0 && recall > Date() - RecallWindowDays) {
    // The patient's ID is drawn before the store pass, so the appointment can name it
    // without a save of the patient ahead of the frame's: a run stopped between the two
    // saves leaves only objects at their noted revisions, which the next run deletes.
    DrawPatientID(patient, 1);
    // Drawn outside the Storing() test, so a pass that stores and one that does not ask for the
    // same IDs for this line.
    const int32_t appointmentID = NewObjectID();
    if (Storing()) {
      auto appointment = std::make_shared<TAppointment>();
      appointment->SetID(appointmentID);
      appointment->SetStaffID(patient.GetDentist());
      appointment->SetPatientID(patient.GetID());
      appointment->SetDate(recall);
      appointment->SetTime(time);
      appointment->SetDuration(5.0 / 1440.0);
      appointment->SetRecall(true);
      Server().Save(appointment, false);
    }
    // The appointment now carries the recall, so the patient's own recall date is cleared;
    // otherwise the date stays on the patient.
    patient.SetRecallDate(0);
  } else {
    patient.SetRecallDate(recall);
  }
  return true;
}
