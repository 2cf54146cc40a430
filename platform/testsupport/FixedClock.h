#pragma once
// A test's own clock: while it lives, Now() and Date() answer the moment it was given,
// so that a test's expectations do not move at midnight or with the day it runs on.

#include "platform/SysUtils.h"

namespace testsupport {

class FixedClock {
public:
  explicit FixedClock(TDateTime moment) : m_previous(SetClock([moment] { return moment; })) {}
  ~FixedClock() { SetClock(m_previous); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

private:
  TClock m_previous;
};

}  // namespace testsupport
