/*
 * Publishes the fields of the two stored test classes under the names that key definitions use,
 * and builds filled objects of them for the index-key tests.
 */
#include "KeyTestClasses.h"

ARVALE_DEFINE_CLASS(TKeyAppointment,
  prop<&TKeyAppointment::StaffID>("StaffID"),
  prop<&TKeyAppointment::DateTime>("DateTime").AsDateTime(),
  prop<&TKeyAppointment::Duration>("Duration"),
  prop<&TKeyAppointment::IsNotCancelled>("IsNotCancelled"))

ARVALE_DEFINE_CLASS(TKeyPatient,
  prop<&TKeyPatient::Surname>("Surname"),
  prop<&TKeyPatient::Forename>("Forename"),
  prop<&TKeyPatient::Code>("Code"))

std::shared_ptr<TKeyPatient> keyPatient(const QString& surname, int32_t code, const QString& forename) {
  auto p = std::make_shared<TKeyPatient>();
  p->Surname = surname;
  p->Code = code;
  p->Forename = forename;
  return p;
}

std::shared_ptr<TKeyAppointment> keyAppointment(int staff, double when, int duration, bool notCancelled) {
  auto a = std::make_shared<TKeyAppointment>();
  // The cast keeps the low eight bits, so a staff of 256 would be stored as 0; Duration below
  // wraps at 65536 in the same way.
  a->StaffID = static_cast<uint8_t>(staff);
  a->DateTime = when;
  a->Duration = static_cast<uint16_t>(duration);
  a->IsNotCancelled = notCancelled;
  return a;
}
