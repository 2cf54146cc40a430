#include "store/CountersUnit.h"

#include "platform/Coding.h"
#include "store/ComponentStream.h"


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

namespace {
// The block starts with the int32 byte count of the counters that follow.
constexpr qsizetype LengthSize = sizeof(int32_t);
}  // namespace

void TCounters::readCounters(QByteArrayView bytes) {
  // The block: the byte count n of the counters that follow, then the counters. The
  // first min(n, 20) bytes overwrite the counters from the first; the rest of a longer
  // block is skipped; counters a shorter one does not reach keep their values.
  if (bytes.size() < LengthSize)
    throw EPropertyDataError(QStringLiteral("A block of %1 bytes holds no length").arg(bytes.size()));
  const int32_t n = Coding::DecodeFixed<int32_t>(bytes.data());
  // A damaged length is an error, not a block without counters: read as 0, the
  // counters would hand out numbers that are already in use.
  if (n < 0 || n > bytes.size() - LengthSize)
    throw EPropertyDataError(QStringLiteral("Invalid length %1 in a block of %2 bytes").arg(n).arg(bytes.size()));
  const QByteArrayView data = bytes.sliced(LengthSize, std::min<qsizetype>(n, sizeof(m_counters)));
  char raw[sizeof(m_counters)];
  for (int i = 0; i < CounterCount; ++i) Coding::EncodeFixed(raw + sizeof(int32_t) * i, m_counters[i]);
  if (!data.isEmpty()) std::memcpy(raw, data.data(), static_cast<size_t>(data.size()));
  for (int i = 0; i < CounterCount; ++i) m_counters[i] = Coding::DecodeFixed<int32_t>(raw + sizeof(int32_t) * i);
}

void TCounters::writeCounters(QByteArray& bytes) const {
  Coding::PutFixed<int32_t>(bytes, sizeof(m_counters));
  for (int32_t c : m_counters) Coding::PutFixed(bytes, c);
}
