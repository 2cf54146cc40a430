#pragma once
// What the wire-protocol fuzz targets share: blocks built around fuzzed bodies with
// their framing fixed up, and the checks that stop a run with a finding.

#include "wire/WireProtocol.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace WireFuzz {

// Stops the run: a finding.
[[noreturn]] inline void Fail(const char* what, QByteArrayView detail = {}) {
  std::fprintf(stderr, "wire fuzz finding: %s\n", what);
  if (!detail.isEmpty()) std::fprintf(stderr, "  %s\n", detail.toByteArray().toHex(' ').constData());
  std::abort();
}

inline void Check(bool condition, const char* what, QByteArrayView detail = {}) {
  if (!condition) Fail(what, detail);
}

inline QByteArrayView View(const uint8_t* data, size_t size) {
  return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A block: the header with the signature, the length of the whole block, `mark` at
// +12 and `code` at +16, then the body.
inline QByteArray Block(uint8_t code, QByteArrayView body, uint32_t mark = 0) {
  QByteArray block;
  Wire::PutU32(block, Wire::Signature);
  Wire::PutU32(block, static_cast<uint32_t>(Wire::HeaderSize + body.size()));
  Wire::PutU32(block, 0);
  Wire::PutU32(block, mark);
  Wire::PutU8(block, code);
  Wire::PutZeros(block, 3);
  block.append(body.data(), body.size());
  return block;
}

// A block encoded again from what was decoded out of `original` must give its bytes:
// from `from` on, the encoded block may not be longer, and each of its bytes equals
// the original's, or is a zero where the original holds a reserved or spare byte
// (those are written as zeros and never read). `skip(i)` names bytes left out of the
// comparison.
template <class Skip>
void CheckSameBytes(QByteArrayView original, QByteArrayView encoded, qsizetype from, const char* what, Skip skip) {
  if (encoded.size() > original.size()) Fail(what, encoded);
  for (qsizetype i = from; i < encoded.size(); ++i)
    if (encoded[i] != original[i] && encoded[i] != 0 && !skip(i)) Fail(what, encoded);
}
inline void CheckSameBytes(QByteArrayView original, QByteArrayView encoded, qsizetype from, const char* what) {
  CheckSameBytes(original, encoded, from, what, [](qsizetype) { return false; });
}

}  // namespace WireFuzz
