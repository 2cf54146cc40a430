/*
 * Moves a cursor from -1 up to Count(), where it stays, and refuses reads at both of those ends.
 */
#include "reports/CountedEnumerator.h"

#include "platform/Exceptions.h"

int32_t TCountedEnumerator::Current() {
  if (m_index < 0 || m_index >= Count()) throw EArvaleError(QStringLiteral("Enumerator before start or after end"));
  return CurrentValue();
}

bool TCountedEnumerator::MoveNext() {
  const int32_t count = Count();
  if (m_index < count) ++m_index;
  return m_index < count;
}
