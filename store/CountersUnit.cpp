#include "store/CountersUnit.h"

#include "store/ComponentStream.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

ARVALE_DEFINE_CLASS(TCounters)

TCounters::TCounters() { SetID(FixedID); }

int32_t& TCounters::counter(TCounterType type) {
  const auto index = static_cast<unsigned>(type);
  if (index >= CounterCount)
    throw ERangeError(QStringLiteral("Counter type %1 out of range").arg(index));
  return m_counters[index];
}

bool TCounters::RaiseCounter(TCounterType type, int32_t value) {
  int32_t& c = counter(type);
  if (c >= value) return false;
  c = value;
  return true;
}

int32_t TCounters::NextValue(TCounterType type) {
  int32_t& c = counter(type);
  // Wraps like the stored int32 it is, without undefined behaviour.
  c = static_cast<int32_t>(static_cast<uint32_t>(c) + 1u);
  return c;
}

int32_t TCounters::GetValue(TCounterType type) const {
  return const_cast<TCounters*>(this)->counter(type);
}

void TCounters::SetValue(TCounterType type, int32_t value) { counter(type) = value; }

void TCounters::DefineProperties(TFiler& filer) {
  TDataObject::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Counters", [this](QByteArrayView bytes) { readCounters(bytes); },
      [this](QByteArray& bytes) { writeCounters(bytes); }, true);
}

void TCounters::readCounters(QByteArrayView bytes) {
  // The block: the byte count n of the counters that follow, then the counters. The
  // first min(n, 20) bytes overwrite the counters from the first; the rest of a longer
  // block is skipped; counters a shorter one does not reach keep their values.
  if (bytes.size() < 4)
    throw EPropertyDataError(QStringLiteral("A block of %1 bytes holds no length").arg(bytes.size()));
  int32_t n;
  std::memcpy(&n, bytes.data(), 4);
  n = qFromLittleEndian(n);
  // A damaged length is an error, not a block without counters: read as 0, the
  // counters would hand out numbers that are already in use.
  if (n < 0 || n > bytes.size() - 4)
    throw EPropertyDataError(QStringLiteral("Invalid length %1 in a block of %2 bytes").arg(n).arg(bytes.size()));
  const QByteArrayView data = bytes.sliced(4, std::min<qsizetype>(n, sizeof(m_counters)));
  unsigned char raw[sizeof(m_counters)];
  for (int i = 0; i < CounterCount; ++i)
    for (int b = 0; b < 4; ++b)
      raw[4 * i + b] = static_cast<unsigned char>(static_cast<uint32_t>(m_counters[i]) >> (8 * b));
  if (!data.isEmpty()) std::memcpy(raw, data.data(), static_cast<size_t>(data.size()));
  for (int i = 0; i < CounterCount; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(raw[4 * i + b]) << (8 * b);
    m_counters[i] = static_cast<int32_t>(v);
  }
}

void TCounters::writeCounters(QByteArray& bytes) const {
  const auto append32 = [&bytes](uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes.append(static_cast<char>(v >> (8 * b)));
  };
  append32(sizeof(m_counters));
  for (int32_t c : m_counters) append32(static_cast<uint32_t>(c));
}
