#pragma once
// The local day an instant falls in, and today's date kept between readings of the
// computer's clock. Every local-time conversion makes the C library check the zone
// file on disk (a stat of /etc/localtime, with its path walk, whenever TZ is not set),
// and Date() runs for every patient read: a pass over all patients would pay that
// system call twice a patient. The cache asks the zone rules again only when the clock
// leaves the day it found, goes back, or a second has passed since (so that a change
// of the machine's zone is seen within a second).

#include <QtGlobal>

#include <functional>

struct TLocalDay {
  double Date = 0;        // the day as a date-time value (no time part)
  qint64 StartUtcMs = 0;  // its first instant, milliseconds since 1970 (UTC)
  qint64 EndUtcMs = 0;    // the first instant of the next day
};

// The local day that holds the instant, by the machine's zone rules; a day of a
// change to or from summer time is 23 or 25 hours long.
TLocalDay LocalDayAt(qint64 utcMs);

// Today's date for instants read from a clock, not thread-safe (one a thread).
class TLocalDayCache {
public:
  using Rules = std::function<TLocalDay(qint64 utcMs)>;
  static constexpr qint64 KeepMs = 1000;

  explicit TLocalDayCache(Rules rules = LocalDayAt) : m_rules(std::move(rules)) {}

  // The date of the local day holding the instant.
  double DateAt(qint64 utcMs);

private:
  Rules m_rules;
  TLocalDay m_day;
  qint64 m_readAt = 0;
  bool m_held = false;
};
