#pragma once
// Bytes from hex text for fixtures; needs no test framework, so that test support
// linked into tools can use it too.

#include <QByteArray>
#include <QChar>

namespace testsupport {

// Bytes from hex text; blanks and line breaks are ignored ("54 50 46 30").
inline QByteArray hex(const char* text) {
  QByteArray digits;
  for (const char* p = text; *p; ++p)
    if (!QChar::fromLatin1(*p).isSpace()) digits.append(*p);
  return QByteArray::fromHex(digits);
}

}  // namespace testsupport
