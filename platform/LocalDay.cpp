#include "platform/LocalDay.h"

#include "platform/SysUtils.h"

#include <QDateTime>

TLocalDay LocalDayAt(qint64 utcMs) {
  const QDate date = QDateTime::fromMSecsSinceEpoch(utcMs).date();
  TLocalDay day;
  day.Date = QDateToDateTime(date);
  day.StartUtcMs = QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch();
  day.EndUtcMs = QDateTime(date.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
  return day;
}

double TLocalDayCache::DateAt(qint64 utcMs) {
  const bool fresh = m_held && utcMs >= m_readAt && utcMs - m_readAt < KeepMs;
  if (fresh && utcMs >= m_day.StartUtcMs && utcMs < m_day.EndUtcMs) return m_day.Date;
  m_day = m_rules(utcMs);
  m_readAt = utcMs;
  // Bounds that do not hold the instant (a midnight the zone skips) are not trusted:
  // the next call asks again.
  m_held = utcMs >= m_day.StartUtcMs && utcMs < m_day.EndUtcMs;
  return m_day.Date;
}
