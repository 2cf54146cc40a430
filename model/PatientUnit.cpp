/*
 * Declares how the patient record is streamed and holds the few methods that do more than read or
 * set a field. After a record is read, Loaded repairs a date of birth that lies in the future.
 * WriteRow exports one row whose values must stand in the order of BaseColumnNames: its 17 writes
 * fill 21 columns, because WriteAddress stands for Address1 to Address5. A change to one of the
 * two needs the same change in the other.
 */
#include "model/PatientUnit.h"

#include "model/PracticeRoutines.h"
#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"

// Stream order. The doubles and dates are written when not zero, the texts when not
// empty, the ordinals without a declared default always.
ARVALE_DEFINE_CLASS(TBasePatient,
  prop<&TBasePatient::m_surname>("Surname"),
  prop<&TBasePatient::m_forename>("Forename"),
  prop<&TBasePatient::m_maidenName>("MaidenName"),
  prop<&TBasePatient::m_initials>("Initials"),
  prop<&TBasePatient::m_title>("Title"),
  prop<&TBasePatient::m_address>("Address"),
  prop<&TBasePatient::m_postcode>("Postcode"),
  prop<&TBasePatient::m_homePhone>("HomePhone"),
  prop<&TBasePatient::m_workPhone>("WorkPhone"),
  prop<&TBasePatient::m_mobilePhone>("MobilePhone"),
  prop<&TBasePatient::m_email>("Email"),
  prop<&TBasePatient::m_notes>("Notes"),
  prop<&TBasePatient::m_code>("Code").Default(0),
  prop<&TBasePatient::m_lastVisit>("LastVisit").AsDateTime(),
  prop<&TBasePatient::m_openingBalance>("OpeningBalance"),
  prop<&TBasePatient::m_outstandingBalance>("OutstandingBalance"),
  prop<&TBasePatient::m_dentist>("Dentist").Default(0),
  prop<&TBasePatient::m_hygienist>("Hygienist").Default(0),
  prop<&TBasePatient::m_DOB>("DOB").AsDateTime(),
  prop<&TBasePatient::m_sex>("Sex"),
  prop<&TBasePatient::m_treatmentCourseID>("TreatmentCourseID"),
  prop<&TBasePatient::m_recallDate>("RecallDate").AsDateTime(),
  prop<&TBasePatient::m_careType>("CareType"),
  prop<&TBasePatient::m_status>("Status"),
  prop<&TBasePatient::m_exemptions>("Exemptions"),
  prop<&TBasePatient::m_active>("Active").Default(true))

const QStringList& TBasePatient::BaseColumnNames() {
  static const QStringList names = {
      "Code", "Dentist", "Surname", "FirstName", "Title", "Sex", "DOB", "Address1", "Address2",
      "Address3", "Address4", "Address5", "Postcode", "LastVisit", "RecallDate", "HomePhone",
      "WorkPhone", "DentistName", "Hygienist", "HygienistName", "OutstandingBalance"};
  return names;
}

void TBasePatient::SetOpeningBalance(double value) {
  // Setting the value already held is no change, so OpeningBalanceChanged is not called for it.
  // When it is called, the field already has the new value.
  if (value == m_openingBalance) return;
  m_openingBalance = value;
  OpeningBalanceChanged();
}

QString TBasePatient::GetFullName() const {
  // The title brings its own space, so without one the name starts at the forename: "Dr Ann Lee"
  // or "Ann Lee".
  return Format(u"%s%s %s", {m_title.isEmpty() ? QString() : m_title + u' ', m_forename, m_surname});
}

int32_t TBasePatient::AgeOn(TDateTime day) const {
  int birthYear, birthMonth, birthDay, year, month, dayOfMonth;
  DecodeDate(m_DOB, birthYear, birthMonth, birthDay);
  DecodeDate(day, year, month, dayOfMonth);
  int32_t age = year - birthYear;
  // Born 15 June 1980, a patient is 39 on 14 June 2020 and 40 the day after. One born on 29
  // February turns a year older on 1 March in a common year.
  if (month < birthMonth || (month == birthMonth && dayOfMonth < birthDay)) --age;
  return age;
}

void TBasePatient::Loaded() {
  TDataObject::Loaded();
  if (m_DOB > Date()) {
    int year, month, day;
    DecodeDate(m_DOB, year, month, day);
    TDateTime moved = 0;
    // A year read as 2068 becomes 1968. If the earlier date cannot be encoded, the date of birth
    // stays as read. Any time of day is carried over as the fraction.
    if (year > 2000 && TryEncodeDate(year - 100, month, day, moved))
      m_DOB = moved + (m_DOB - Trunc(m_DOB));
  }
}

namespace {

// The member's name; empty for 0, a member not in the list, or no staff list.
QString staffMemberName(const std::shared_ptr<IStaff>& staff, int32_t id) {
  if (!staff || id == 0) return {};
  TStaffMember* member = staff->FindByID(id);
  return member ? member->Name : QString();
}

}  // namespace

void TBasePatient::WriteRow(IExporter& exporter) {
  auto mediator = Mediator();
  // Without a mediator or a staff list the name columns are written empty, so the later columns
  // keep their places.
  auto staff = mediator ? mediator->GetStaff() : nullptr;
  exporter.WriteInteger(m_code);
  exporter.WriteString(staff ? staff->GetStaffName(m_dentist) : QString());
  exporter.WriteString(m_surname);
  exporter.WriteString(m_forename);
  exporter.WriteString(m_title);
  exporter.WriteString(SexName(m_sex));
  exporter.WriteDate(m_DOB);
  exporter.WriteAddress(m_address);
  exporter.WriteString(m_postcode);
  exporter.WriteDate(m_lastVisit);
  exporter.WriteDate(m_recallDate);
  exporter.WriteString(m_homePhone);
  exporter.WriteString(m_workPhone);
  exporter.WriteString(staffMemberName(staff, m_dentist));
  exporter.WriteInteger(m_hygienist);
  exporter.WriteString(staffMemberName(staff, m_hygienist));
  // Uses the virtual getter rather than the field, so a subclass that overrides it has its own
  // figure exported.
  exporter.WriteMoney(GetOutstandingBalance());
}
