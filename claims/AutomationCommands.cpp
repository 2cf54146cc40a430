/*
 * Carries out the automation commands that choose a test file, fill it with practice details,
 * users and patients, and prepare claims. Each command receives parsed JSON, reads its fields,
 * changes model objects and saves them through the connected server; bad input is reported by
 * throwing. Only the echo and claim commands fill the optional result. The commands share a
 * remembered default dentist, which is looked up on first use and dropped when another test file
 * is chosen. Both patient commands need a visible dentist, so in a practice without one the users
 * have to be set up first.
 */
#include "claims/AutomationCommands.h"

#include "claims/AutomationUnit.h"
#include "claims/eDentalPrepareAccreditationClaim.h"
#include "model/DentalPatient.h"
#include "model/claims/EdiHelper.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/SysUtils.h"
#include "store/CountersUnit.h"

#include <mutex>

using namespace Automation;

namespace {

// 0 means not looked up yet.
int32_t g_defaultDentist = 0;
TMemoSink g_memo;

// The fields "address1" ... "address<count>" that are not blank, as given.
QStringList addressLines(const TJsonValue& data, int count) {
  // Blank fields leave no gap: "1 High Street", "  " and "Leith" give two lines, not three.
  QStringList lines;
  for (int i = 1; i <= count; ++i) {
    const QString line = Text(data, QStringLiteral("address%1").arg(i).toLatin1().constData());
    if (!line.trimmed().isEmpty()) lines << line;
  }
  return lines;
}

int32_t patientCode(const TJsonValue& data, const char* name) {
  const int32_t code = Integer(data, name);
  // 0 is refused as well as negative codes, before a patient object is made.
  if (code <= 0) throw EAutomationError(QStringLiteral("%1 is not a valid patient code.").arg(code));
  return code;
}

std::shared_ptr<IDentalPatient> newDentalPatient() {
  auto patient = std::dynamic_pointer_cast<IDentalPatient>(DentalFactory()->NewPatient());
  // The factory's patient is used through the dental interface, so one that lacks it is refused
  // here instead of being used as a null pointer.
  if (!patient) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return patient;
}

}  // namespace

namespace Automation {

std::vector<TAutomationCommandClass> CommandClasses() {
  // The list is kept by hand: a new command class has to be added here to be returned.
  return {AutomationCommandClass<TEchoCommand>(),          AutomationCommandClass<TUseTestFileCommand>(),
          AutomationCommandClass<TSetUpPracticeCommand>(), AutomationCommandClass<TSetUpUsersCommand>(),
          AutomationCommandClass<TSetUpPatientsCommand>(), AutomationCommandClass<TPrepareClaimCommand>(),
          AutomationCommandClass<TSetUpAccreditationPatientCommand>()};
}

int32_t DefaultDentist() {
  if (g_defaultDentist != 0) return g_defaultDentist;
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  // Takes the first visible dentist in list order and remembers the ID. With 3 hidden and 5 and 7
  // visible the answer is 5, and later calls return 5 without looking at the list. A null staff
  // list skips the loop and ends in the same error as a list with nobody visible.
  for (int i = 0; staff && i < staff->DentistCount(); ++i) {
    if (staff->GetDentist(i)->Visible) return g_defaultDentist = staff->GetDentist(i)->ID;
  }
  throw EAutomationError(QStringLiteral("No visible dentists found."));
}

void ForgetDefaultDentist() { g_defaultDentist = 0; }

// An empty function switches the memo off; Memo then drops its lines.
void SetMemoSink(TMemoSink sink) { g_memo = std::move(sink); }

void Memo(const QString& line) {
  if (g_memo) g_memo(ShownText(line));
}

void Log(const QString& line, bool warning) {
  if (warning)
    CodeSite().LogWarning(ShownText(line));
  else
    CodeSite().LogText(ShownText(line));
}

}  // namespace Automation

void TEchoCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>& result) {
  // A copy of the value is what its text read back would be: the members in their
  // order, the numbers of the same kind and value.
  result = data;
}

void TUseTestFileCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>&) {
  const QString path = AsText(data);
  Log(QStringLiteral("Using data from source path \"%1\"").arg(path));
  // The dentist found in the previous file names nobody in this one.
  ForgetDefaultDentist();
  Mediator()->UseTestFile(path);
  // Comes after UseTestFile, so that it acts on the server connected once the new file is in use.
  ConnectedTarvisServer()->SetCounterValue(TCounterType::ctEdiRef, 100);
}

void TSetUpPracticeCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>&) {
  // Called for its check alone; the value it returns is not used.
  AsObject(data);
  const QString siteId = Text(data, "siteId");
  const QString name = Text(data, "name");
  QStringList lines = addressLines(data, 3);
  const QString postcode = Text(data, "postcode");
  // The postcode becomes the last address line, so two filled lines and a postcode store three
  // entries.
  if (!postcode.trimmed().isEmpty()) lines << postcode;

  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  // The two setters are lambdas because each runs twice, on the copy and later on the live object,
  // and both must get the same values.
  const auto setEdi = [&](IEdiPreferences& edi) {
    edi.SetEdiTransport(TEdiTransport::etEDental);
    edi.SetSiteNumber(siteId);
  };
  const auto setPractice = [&](IPracticePreferences& prefs) {
    prefs.SetPracticeName(name);
    TStrings& address = prefs.GetPracticeAddress();
    address.Clear();
    for (const QString& line : lines) address.Add(line);
  };
  // Both records are changed and stored as copies; the objects the program holds
  // change only once both are stored, so a failed save leaves them as the file has them.
  const std::shared_ptr<IEdiPreferences> edi = TEdiHelper::GetOrCreateEdiPreferences();
  const std::shared_ptr<IPracticePreferences> prefs = Mediator()->GetPracticePreferences();
  auto ediCopy = std::dynamic_pointer_cast<IEdiPreferences>(edi->Clone());
  auto prefsCopy = std::dynamic_pointer_cast<IPracticePreferences>(prefs->Clone());
  // Both casts are checked before anything is changed or saved.
  if (!ediCopy || !prefsCopy) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  setEdi(*ediCopy);
  setPractice(*prefsCopy);
  Log(QStringLiteral("Setting up practice to %1, %2, %3").arg(siteId, name, TCommaStrings(lines).GetCommaText()));
  server->SaveDirect(prefsCopy, true);
  server->SaveDirect(ediCopy, true);
  setEdi(*edi);
  setPractice(*prefs);
}

void TSetUpUsersCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>&) {
  const TJsonValue& users = AsArray(data);
  // Every member goes into a copy first: a bad element leaves the mediator's list
  // and the store as they were.
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  const std::shared_ptr<IStaff> current = Mediator()->GetStaff();
  if (!current) throw EAutomationError(QStringLiteral("No staff list is loaded"));
  auto staff = std::dynamic_pointer_cast<IStaff>(current->Clone());
  if (!staff) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  // Members already in the list are hidden, not removed, so their records stay; the users of the
  // command are added alongside them.
  for (const TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff})
    for (int i = 0; i < staff->CountOfType(type); ++i) staff->GetOfType(type, i)->Visible = false;
  int position = 0;
  for (const TJsonValue& user : users) {
    // Counts from 1 and includes users without a list number, so the number in the pin error is
    // the user's place in the array.
    ++position;
    AsObject(user);
    const QString listNo = Text(user, "listNo");
    const QString name = Text(user, "forename") + u' ' + Text(user, "surname");
    // A user without a list number becomes a plain staff member with only a name; a pin given for
    // one is not read.
    if (listNo.trimmed().isEmpty()) {
      staff->NewStaffMember()->Name = name;
      continue;
    }
    bool ok = false;
    // Spaces around the pin are dropped and leading zeros are lost: " 0042 " is stored as 42. A
    // blank pin sets ok to false and is refused like any other text that is not a number.
    const int32_t pin = Text(user, "pin").trimmed().toInt(&ok);
    // The PIN itself never goes into a message.
    if (!ok) throw EConvertError(QStringLiteral("The pin of user %1 is not a valid integer value").arg(position));
    TDentist* dentist = staff->NewDentist();
    dentist->EdiPin = pin;
    dentist->NHSNumber = listNo;
    dentist->Name = name;
  }
  // Saved before the mediator gets it, so a failed save leaves the program on the old list.
  server->SaveDirect(staff, true);
  Mediator()->SetStaff(staff);
}

void TSetUpPatientsCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>&) {
  const TJsonValue& patients = AsArray(data);
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  // Looked up once, before the loop, so a practice without a visible dentist fails before any
  // patient is stored. This holds for an empty array too.
  const int32_t dentist = DefaultDentist();
  for (const TJsonValue& element : patients) {
    AsObject(element);
    const int32_t code = patientCode(element, "code");
    const QString forename = Text(element, "forename");
    const QString surname = Text(element, "surname");
    // Case and outer spaces do not matter, so " Female " counts as female; any other text, blank
    // included, gives a male patient. The title follows from the same flag.
    const bool female = Text(element, "sex").trimmed().toUpper() == QStringLiteral("FEMALE");
    const TDateTime dob = TextToDate(Text(element, "dob"));
    const std::shared_ptr<IDentalPatient> patient = newDentalPatient();
    patient->SetCode(code);
    patient->SetForename(forename);
    patient->SetSurname(surname);
    patient->SetSex(female ? TSex::sexFemale : TSex::sexMale);
    patient->SetTitle(female ? QStringLiteral("Miss") : QStringLiteral("Mr"));
    patient->SetDOB(dob);
    patient->SetChiNumber(Text(element, "chi"));
    // Up to five address lines become one string with CR LF between them, while the postcode keeps
    // its own field, unlike in the practice address.
    patient->SetAddress(addressLines(element, 5).join(QStringLiteral("\r\n")));
    patient->SetPostcode(Text(element, "postcode"));
    patient->SetAcceptanceDate(Date());
    // Copied from the patient instead of calling Date() again, so the two dates agree even when
    // midnight passes between the lines.
    patient->SetInitialAcceptanceDate(patient->GetAcceptanceDate());
    patient->SetDentist(uint8_t(dentist));
    patient->SetFeeType(1);
    Log(QStringLiteral("Adding patient %1, %2 %3").arg(code).arg(forename, surname));
    // Patients are saved one by one, so when an element throws, those before it are already
    // stored.
    server->SaveDirect(patient, true);
  }
}

void TPrepareClaimCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>& result) {
  // A new preparation object for each command, so it carries nothing over from the claim before.
  // If Prepare throws, the result stays unset.
  TeDentalPrepareAccreditationClaim preparation;
  result = preparation.Prepare(data);
}

void TSetUpAccreditationPatientCommand::Execute(const QString&, const TJsonValue& data, std::optional<TJsonValue>&) {
  AsObject(data);
  const int32_t code = patientCode(data, "code");
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  // Checked before the other fields are read and before a dentist is looked up, so repeating the
  // command for a stored code succeeds without either and leaves that patient as it is.
  if (server->FindPatientByCode(code)) {
    Log(QStringLiteral("Not creating patient with code %1 - already exists").arg(code));
    return;
  }
  const QString useCase = Text(data, "useCase");
  const QString surname = Text(data, "surname");
  const QString searchRef = Text(data, "searchRef");
  // Both dates come as numbers used directly as TDateTime values, not as text like the dob of the
  // patient setup command.
  const TDateTime dob = Number(data, "dob");
  const TDateTime searchDate = Number(data, "searchDate");
  const int32_t dentist = DefaultDentist();
  const std::shared_ptr<IDentalPatient> patient = newDentalPatient();
  const QString forename = QStringLiteral("Accreditation");
  patient->SetCode(code);
  patient->SetForename(forename);
  patient->SetSurname(surname);
  patient->SetSex(TSex::sexFemale);
  patient->SetTitle(QStringLiteral("Miss"));
  patient->SetDOB(dob);
  patient->SetNotes(useCase);
  // The use case marks the patient twice, in the notes and in the street: "A1" gives "A1 Test
  // Street" above "Testville".
  patient->SetAddress(useCase + QStringLiteral(" Test Street\r\nTestville"));
  patient->SetPostcode(QStringLiteral("EH1 1AA"));
  patient->SetAcceptanceDate(Date());
  patient->SetInitialAcceptanceDate(patient->GetAcceptanceDate());
  patient->SetChiSearchRef(searchRef);
  patient->SetChiSearchDate(searchDate);
  patient->SetDentist(uint8_t(dentist));
  patient->SetFeeType(1);
  // The last arg call fills %3 to %6 in one pass, so a surname that itself contains "%5" is not
  // filled in again.
  Log(QStringLiteral("Adding accreditation patient for %1: %2, %3 %4, %5, %6")
                         .arg(useCase)
                         .arg(code)
                         .arg(forename, surname, searchRef, DateToText(searchDate)));
  server->SaveDirect(patient, true);
}
