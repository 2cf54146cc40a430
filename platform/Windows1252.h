#pragma once
// Windows-1252, the code page of every stored and wire text. Our own table, so that
// the result never depends on the machine's locale or codecs. The five bytes that the
// code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 ... U+009D
// and back, so that any stored byte string round-trips.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace Windows1252 {

// The byte written in place of a character that has no Windows-1252 form, where a
// byte is all there is room for (index keys).
constexpr char Substitute = '?';

QString decode(QByteArrayView bytes);

// Encodes text; characters with no Windows-1252 form become Substitute. When
// `lossless` is given it is set to whether every character had a form.
QByteArray encode(QStringView text, bool* lossless = nullptr);

// Encodes text for an HTML page that declares Windows-1252 or iso-8859-1: a character
// with no Windows-1252 form becomes its numeric character reference ("&#945;" for
// alpha; a character beyond the 16-bit range by its code point, a lone surrogate as
// "&#65533;"), so that nothing is lost.
QByteArray encodeHtml(QStringView text);

// Whether every character of the text has a Windows-1252 form.
bool canEncode(QStringView text);

// The character of one byte, and the byte of one character (-1 when none).
char16_t toUnicode(unsigned char byte);
int fromUnicode(char16_t ch);

}  // namespace Windows1252
