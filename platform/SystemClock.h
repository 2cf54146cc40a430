#pragma once
// The computer's clock, which the network data server may ask a client to set. The
// program never sets the clock of a Linux machine (that needs the administrator and
// would move every other program's time): the default clock leaves it alone, and the
// caller logs what it was asked. Tests register a recording clock.

#include <QDateTime>

#include <memory>

class ISystemClock {
public:
  virtual ~ISystemClock() = default;
  // Sets the clock to a valid moment in UTC; failures are the clock's own concern.
  virtual void SetSystemTime(const QDateTime& utc) = 0;
};

namespace SystemClock {

// The registered clock, or the default that sets nothing. Safe from any thread.
std::shared_ptr<ISystemClock> current();
// Registers a clock; nullptr restores the default. Answers the previous one.
std::shared_ptr<ISystemClock> set(std::shared_ptr<ISystemClock> clock);

}  // namespace SystemClock
