/*
 * Collects the staff IDs of the wanted types from the mediator, then asks the data server for the
 * day's appointments of one staff member after another and joins the lists.
 */
#include "integrations/DayAppointments.h"

#include "model/decl/TarvisServerIntf.h"

#include <algorithm>

std::vector<int32_t> TStaffUtilities::GetStaffIDs(std::initializer_list<TStaffType> types) {
  std::vector<int32_t> ids;
  std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  // This fixed list, not the caller's, sets the order, and a type given twice still adds its staff
  // once.
  for (TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff}) {
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    for (int i = 0; i < staff->CountOfType(type); ++i) ids.push_back(staff->GetOfType(type, i)->ID);
  }
  return ids;
}

std::vector<int32_t> TAppointmentUtilities::GetDayAppointmentIDs(TDateTime day) {
  std::vector<int32_t> ids;
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  for (int32_t staffID : TStaffUtilities::GetStaffIDs({TStaffType::stDentist, TStaffType::stHygienist}))
    TIdListUtilities::AppendIDs(ids, server->ListStaffDayAppointments(static_cast<uint8_t>(staffID), day));
  return ids;
}
