#pragma once
// A stored enumeration declared as a scoped enum: its values are written to the
// component stream by name like those of ARVALE_ENUM, but the names stay inside the
// type, so that two enumerations whose values share a prefix (ptCash / ptNHS,
// stNone / stDentist, tsPrepared / tsEstimate) never meet in one scope.
//
//   ARVALE_SCOPED_ENUM(TStaffType, stDentist, stHygienist, stStaff)
//   TStaffType::stDentist

#include "store/TypInfo.h"

#define ARVALE_SCOPED_ENUM(Name, ...)                                       \
  enum class Name : uint8_t { __VA_ARGS__ };                                \
  inline const TEnumInfo& ArvaleEnumInfo(Name) {                            \
    static const TEnumInfo& info = *new TEnumInfo(#Name, #__VA_ARGS__);     \
    return info;                                                            \
  }
