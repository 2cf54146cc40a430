/*
 * Chained calls append typed values to one byte buffer, which then converts to a QByteArray.
 */
#pragma once
// Builds component-stream bytes by hand for fixtures, independently of TWriter.

#include <QByteArray>
#include <cstdint>
#include <cstring>

#include "platform/testsupport/Hex.h"

class StreamBytes {
public:
  StreamBytes& sig() { m_b.append("TPF0"); return *this; }
  StreamBytes& u8(int v) { m_b.append(static_cast<char>(v)); return *this; }
  // The length goes in front as a single byte, so a string can have at most 255 bytes.
  StreamBytes& str(const QByteArray& s) { u8(static_cast<int>(s.size())); m_b.append(s); return *this; }
  StreamBytes& i16(int16_t v) { return le(v); }
  StreamBytes& i32(int32_t v) { return le(v); }
  StreamBytes& i64(int64_t v) { return le(v); }
  StreamBytes& f32(float v) { return le(v); }
  StreamBytes& f64(double v) { return le(v); }
  StreamBytes& hex(const char* h) { m_b.append(testsupport::hex(h)); return *this; }
  StreamBytes& raw(const QByteArray& b) { m_b.append(b); return *this; }
  // A property name and an integer value in the smallest form.
  StreamBytes& int8(const QByteArray& name, int v) { return str(name).u8(2).u8(v); }
  StreamBytes& end() { return u8(0); }
  operator QByteArray() const { return m_b; }
  const QByteArray& bytes() const { return m_b; }

private:
  // The value's bytes are copied in the machine's own order: on a little-endian machine i16(258)
  // appends 02 01.
  template <class T>
  StreamBytes& le(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    m_b.append(b, sizeof(T));
    return *this;
  }
  QByteArray m_b;
};
