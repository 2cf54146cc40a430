#pragma once
// The IDs a reminder run starts from: staff members by type, and one day's appointments
// of every dentist and hygienist.

#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

class TIdListUtilities {
public:
  static void AppendIDs(std::vector<int32_t>& target, const std::vector<int32_t>& source) {
    target.insert(target.end(), source.begin(), source.end());
  }
};

class TStaffUtilities {
public:
  // The mediator's staff of the types, dentists first, then hygienists, then other
  // staff, each in list order, whatever order the types are given in.
  static std::vector<int32_t> GetStaffIDs(std::initializer_list<TStaffType> types);
};

class TAppointmentUtilities {
public:
  // The day's appointments (cancelled ones are not among them) of every dentist, then
  // every hygienist, each member's in start order.
  static std::vector<int32_t> GetDayAppointmentIDs(TDateTime day);
};
