/*
 * Looks up the dentist and turns the stored settings into claim numbers, testing the staff entry,
 * then the list number, then the PIN, so the user is told of the first unusable one.
 */
#include "claims/EdiDentist.h"

#include "model/decl/EdiExceptions.h"
#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"

#include <limits>

TEdiDentistNumbers EdiDentistNumbers(const IStaff& staff, int32_t dentistID) {
  const auto* dentist = dentistID == 0 ? nullptr : dynamic_cast<const TDentist*>(staff.FindByID(dentistID));
  if (!dentist)
    throw EEdiError(Format(u"Patient's dentist (%d) is not a dentist on the staff list - please choose the "
                           u"patient's dentist on the Personal Details tab",
                           {dentistID}));
  int64_t listNumber = 0;
  bool valid = false;
  for (const QChar c : dentist->NHSNumber) {
    if (c < u'0' || c > u'9') continue;
    listNumber = listNumber * 10 + (c.unicode() - u'0');
    // Tested at each digit, so the 64-bit sum stops long before it could overflow: 2147483647
    // passes, 2147483648 ends the loop as invalid. With no digit at all the flag keeps its initial
    // false.
    valid = listNumber <= std::numeric_limits<int32_t>::max();
    if (!valid) break;
  }
  if (!valid)
    throw EEdiError(Format(u"Dentist %s (%d) does not have a valid NHS list number - please set this using the "
                           u"File | Preferences menu option",
                           {dentist->Name, dentist->ID}));
  if (dentist->EdiPin == 0)
    throw EEdiError(Format(u"Dentist %s (%d) does not have a valid EDI PIN - please set this using the File | "
                           u"Preferences menu option",
                           {dentist->Name, dentist->ID}));
  return {int32_t(listNumber), dentist->EdiPin};
}
