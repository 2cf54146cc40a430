/*
 * Converts a component stream to indented text and back, with one class in an unnamed namespace
 * for each direction. Both are recursive-descent passes over a borrowed byte view: object,
 * property and value methods call one another, move a shared position forward and append to m_out.
 * The binary reader dispatches on type bytes and stops its lists at a zero byte, while the text
 * reader works from one current token and writes those type bytes and zeros. Recursion is capped
 * by kMaxStreamDepth in both. Failure is an exception, so a caller gets the complete result or
 * none.
 */
#include "store/ObjectText.h"

#include "platform/Coding.h"
#include "store/ComponentStream.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// ---------------------------------------------------------------------------
// Binary to text

class BinaryToText {
public:
  // Keeps a view and copies nothing, so the caller's bytes must outlive this object.
  explicit BinaryToText(QByteArrayView in) : m_in(in) {}

  QByteArray run() {
    // The size is tested first so that memcmp does not read past a shorter input.
    if (m_in.size() < 4 || std::memcmp(m_in.data(), kFilerSignature, 4) != 0)
      fail(0, "Invalid stream format");
    m_pos = 4;
    object("", 0);
    return m_out;
  }

  // Whether a component starts at the position (and its list goes on validly).
  static bool componentAt(QByteArrayView in, qsizetype pos, int depth) {
    // The probe is a second reader over the same bytes with its own position, so the caller's
    // m_pos stays where it was whatever the outcome.
    BinaryToText probe(in);
    probe.m_pos = pos;
    probe.m_emit = false;
    try {
      // object() takes names of any bytes, so the names are checked here first. Otherwise a plain
      // value whose type byte happened to work as a length could pass for a component.
      if (!probe.identifierAt(pos)) return false;
      probe.object("", depth);
      return true;
    } catch (const EReadError&) {
      return false;
    }
  }

private:
  [[noreturn]] void fail(qsizetype at, const QString& reason) const {
    throw EReadError(QStringLiteral("Invalid stream at offset %1: %2").arg(at).arg(reason));
  }
  [[noreturn]] void fail(qsizetype at, const char* reason) const { fail(at, QString::fromLatin1(reason)); }
  // Throws at the end of the input instead of returning 0, so the loops that wait for a zero byte
  // stop with an error on a truncated stream.
  uint8_t peek() const {
    if (m_pos >= m_in.size()) fail(m_pos, "Stream read error");
    return static_cast<uint8_t>(m_in[m_pos]);
  }
  // Bounds-checks and consumes n bytes, returning a pointer into the input itself. The test
  // subtracts from the size rather than adding to m_pos, so a huge n cannot overflow it, and m_pos
  // never passes the end.
  const char* need(qsizetype n) {
    if (n < 0 || n > m_in.size() - m_pos) fail(m_pos, "Stream read error");
    const char* p = m_in.data() + m_pos;
    m_pos += n;
    return p;
  }
  uint8_t byte() { return static_cast<uint8_t>(*need(1)); }
  template <class T>
  T le() {
    return Coding::DecodeFixed<T>(need(sizeof(T)));
  }
  // Reads a 32-bit count of elements of `unit` bytes and checks it against what is left before
  // anything is allocated. Dividing avoids an overflow of n * unit: with 7 bytes left and unit 2,
  // a count of 3 passes and 4 fails. The error names the offset of the count itself.
  int32_t length(int unit = 1) {
    const qsizetype at = m_pos;
    const int32_t n = le<int32_t>();
    if (n < 0 || n > (m_in.size() - m_pos) / unit) fail(at, "Invalid length");
    return n;
  }
  // One length byte and then that many bytes, hence at most 255. The result is a copy, and a zero
  // length gives an empty array, which the set loop in value() uses as its end mark.
  QByteArray sstr() {
    const uint8_t n = byte();
    return QByteArray(need(n), n);
  }
  // Whether a component header can start at `pos`: a filer-flag prefix, or a class
  // name and a (possibly empty) name that are identifiers.
  bool identifierAt(qsizetype pos) const {
    qsizetype p = pos;
    if (p < m_in.size() && (static_cast<uint8_t>(m_in[p]) & 0xF0) == 0xF0) return true;
    for (int part = 0; part < 2; ++part) {
      if (p >= m_in.size()) return false;
      const int n = static_cast<uint8_t>(m_in[p]);
      if (p + 1 + n > m_in.size()) return false;
      // Part 0 is the class name and must not be empty; part 1 is the component's name and may be.
      // The bytes 2 'T' 'A' 0 therefore pass as an unnamed component of class TA.
      if (n == 0 && part == 0) return false;
      for (int i = 0; i < n; ++i) {
        const char c = m_in[p + 1 + i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                        (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
      }
      p += 1 + n;
    }
    return true;
  }

  // In a probe the text is dropped here, but the arguments are still evaluated, so reads inside
  // them, such as sstr(), move m_pos just as in a real run.
  void out(const QByteArray& s) {
    if (m_emit) m_out.append(s);
  }
  void out(const char* s) {
    if (m_emit) m_out.append(s);
  }
  void line(const QByteArray& s) {
    out(s);
    out("\n");
  }

  // Expects the type byte to be consumed already; `at` is that byte's offset, for the error
  // message. The signed casts extend the sign, so the single byte 0xFF gives -1.
  int64_t integer(uint8_t type, qsizetype at) {
    switch (type) {
      case vaInt8: return static_cast<int8_t>(byte());
      case vaInt16: return le<int16_t>();
      case vaInt32: return le<int32_t>();
      case vaInt64: return le<int64_t>();
      default: fail(at, "Integer expected");
    }
  }

  // Reads an optional flag prefix, the class name, the name, the properties and then the children.
  // Properties and children each end with their own zero byte, so a component with neither closes
  // with two zeros.
  void object(const QByteArray& indent, int depth) {
    if (depth > kMaxStreamDepth) fail(m_pos, "Components nest too deep");
    uint8_t flags = 0;
    int64_t childPos = 0;
    // A high nibble of F marks a flag prefix; other values are the length of the class name. In
    // the low nibble, 1 means inherited, 4 inline, and 2 that a child position follows as a typed
    // integer.
    if ((peek() & 0xF0) == 0xF0) {
      flags = byte() & 0x0F;
      if (flags & 2) {
        const qsizetype at = m_pos;
        childPos = integer(byte(), at);
      }
    }
    const QByteArray cls = sstr();
    const QByteArray name = sstr();
    // The stream holds the class before the name and the text shows them the other way round.
    // Class TButton, name Ok and child position 3 give "object Ok: TButton[3]".
    QByteArray head = indent;
    head += (flags & 1) ? "inherited " : (flags & 4) ? "inline " : "object ";
    if (!name.isEmpty()) head += name + ": ";
    head += cls;
    if (flags & 2) head += "[" + QByteArray::number(childPos) + "]";
    line(head);
    props(indent + "  ", depth);
    while (peek() != 0) object(indent + "  ", depth + 1);
    byte();
    line(indent + "end");
  }

  // A property starts with the length of its name, so a zero there ends the list. value() finishes
  // the line that is begun here.
  void props(const QByteArray& indent, int depth) {
    while (peek() != 0) {
      out(indent + sstr() + " = ");
      const qsizetype at = m_pos;
      value(byte(), indent, depth, at);
    }
    byte();
  }

  // Writes one value whose type byte has been consumed, and ends its line. Nested calls get a
  // larger depth, which bounds the recursion on hostile or damaged nesting.
  void value(uint8_t type, const QByteArray& indent, int depth, qsizetype at) {
    if (depth > kMaxStreamDepth) fail(at, "Values nest too deep");
    switch (type) {
      case vaList: {
        out("(");
        // Nothing in the stream tells a component in a list from a plain value: the first byte may
        // be a class name's length or a value type. That is why each element is tested below. The
        // line break waits for a first element, so an empty list closes on the same line.
        bool first = true;
        for (;;) {
          if (peek() == 0) break;
          if (first) {
            out("\n");
            first = false;
          }
          // A component in a list (a persistent list's items): probed by parsing
          // it; inside a probe, by its header alone, so probing stays linear.
          const bool isComponent = m_emit ? componentAt(m_in, m_pos, depth + 1) : identifierAt(m_pos);
          if (isComponent) {
            object(indent + "  ", depth + 1);
          } else {
            out(indent + "  ");
            const qsizetype elementAt = m_pos;
            value(byte(), indent + "  ", depth + 1, elementAt);
          }
        }
        byte();
        line(indent + ")");
        return;
      }
      case vaInt8: case vaInt16: case vaInt32: case vaInt64:
        line(QByteArray::number(static_cast<qlonglong>(integer(type, at))));
        return;
      // An extended gets no suffix; the parser takes a float without one as this type.
      case vaExtended:
        line(extendedText(Extended80::Decode(reinterpret_cast<const unsigned char*>(need(10)))));
        return;
      case vaString: {
        const uint8_t n = byte();
        line(bytesText(QByteArrayView(need(n), n)));
        return;
      }
      case vaLString: {
        const int32_t n = length();
        line(bytesText(QByteArrayView(need(n), n)));
        return;
      }
      case vaIdent: line(sstr()); return;
      case vaFalse: line("False"); return;
      case vaTrue: line("True"); return;
      case vaNil: line("nil"); return;
      case vaBinary: {
        int32_t todo = length();
        line("{");
        // Up to 32 bytes go on a line, so 70 bytes give lines of 32, 32 and 6. An empty block
        // still prints both braces.
        while (todo > 0) {
          const int now = std::min<int32_t>(todo, 32);
          todo -= now;
          line(indent + "  " + QByteArray(need(now), now).toHex().toUpper());
        }
        line(indent + "}");
        return;
      }
      case vaSet: {
        out("[");
        bool first = true;
        // The empty string that ends the set is consumed by the loop's own sstr(), so no further
        // byte() is needed, unlike in the list and collection cases.
        for (QByteArray s = sstr(); !s.isEmpty(); s = sstr()) {
          if (!first) out(", ");
          first = false;
          out(s);
        }
        line("]");
        return;
      }
      case vaCollection: {
        out("<");
        while (peek() != 0) {
          // Ends the line left open by "<" or by the previous item's "end". The last "end" stays
          // open so that ">" lands right behind it.
          line(indent);
          out(indent + "  item");
          const qsizetype itemAt = m_pos;
          const uint8_t t = byte();
          // An item may carry an order number before its vaList byte. If the first byte is not
          // vaList, it must be an integer type, and vaList has to follow the number.
          if (t != vaList) {
            out("[" + QByteArray::number(static_cast<qlonglong>(integer(t, itemAt))) + "]");
            if (byte() != vaList) fail(m_pos - 1, "List expected");
          }
          line("");
          props(indent + "    ", depth + 1);
          out(indent + "  end");
        }
        byte();
        line(">");
        return;
      }
      case vaSingle: {
        const float f = le<float>();
        if (!std::isfinite(f)) {
          line(doubleText(f) + "s");
          return;
        }
        char buf[64];
        // Nine significant digits are enough to get the same single back. No ".0" is needed as in
        // doubleText(), because the suffix alone makes the parser read "2s" as a float.
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
        line(QByteArray(buf) + "s");
        return;
      }
      case vaCurrency: {
        const int64_t scaled = le<int64_t>();
        // The magnitude is taken in unsigned arithmetic because the lowest int64 has no positive
        // counterpart. The sign is printed separately, since a small value has a zero whole part:
        // -5 becomes "-0.0005c" and 12345 becomes "1.2345c".
        const uint64_t mag = scaled < 0 ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                      static_cast<unsigned long long>(mag / 10000), static_cast<unsigned long long>(mag % 10000));
        line(QByteArray(buf) + "c");
        return;
      }
      case vaDate: line(doubleText(le<double>()) + "d"); return;
      case vaDouble: line(doubleText(le<double>()) + "f"); return;
      case vaWString: {
        const int32_t n = length(2);
        // The count is in 16-bit units. It is widened before doubling so that the product cannot
        // overflow 32 bits.
        const char* p = need(qsizetype{n} * 2);
        std::u16string units(static_cast<size_t>(n), u'\0');
        bool anyAbove255 = false;
        for (int32_t i = 0; i < n; ++i) {
          units[static_cast<size_t>(i)] = Coding::DecodeFixed<char16_t>(p + 2 * i);
          anyAbove255 = anyAbove255 || units[static_cast<size_t>(i)] > 255;
        }
        // Units above 255 make the parser choose a wide string by themselves. If there are none,
        // charsText() is asked to mark the codes from 128 up.
        line(charsText(units, !anyAbove255 && n > 0));
        return;
      }
      case vaUTF8String: {
        const int32_t n = length();
        const QString s = QString::fromUtf8(need(n), n);
        // The text is written in UTF-16 units, so a character beyond U+FFFF comes out as two #
        // codes.
        std::u16string units(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
        line(charsText(units, false));
        return;
      }
      default:
        // The size of an unknown type is unknown too, so the reader cannot skip it and go on.
        fail(at, QStringLiteral("Unknown value type %1").arg(type));
    }
  }

  static QByteArray doubleText(double v) {
    // Signed, so that a suffix may follow ("+Nand", "-Infs").
    if (std::isnan(v)) return std::signbit(v) ? "-Nan" : "+Nan";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
    char buf[64];
    // Seventeen significant digits identify a double exactly, at the price of forms such as
    // 0.10000000000000001 for 0.1.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    QByteArray s(buf);
    // Keep it a number with a point or exponent, as the parser expects of a float.
    if (!s.contains('.') && !s.contains('e')) s += ".0";
    return s;
  }

  // As the class library prints an extended: sign or blank, 21 digits, E, 4-digit
  // exponent (" 1.50000000000000000000E+0000"); infinities and NaN right-aligned in
  // the same 29 characters. A NaN as the processor makes it (sign set) is "Nan"; one
  // with the sign clear, which Free Pascal prints as "Nan" too, is "+Nan" here, so
  // that the text gives back its bytes.
  static QByteArray extendedText(long double v) {
    if (std::isnan(v)) return QByteArray(std::signbit(v) ? "Nan" : "+Nan").rightJustified(29);
    if (std::isinf(v)) return QByteArray(v < 0 ? "-Inf" : "+Inf").rightJustified(29);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.20Le", v);
    QByteArray s(buf);
    // printf pads the exponent to two digits only, so it is cut off and written again with four:
    // 1.5 arrives as "1.50000000000000000000e+00" and leaves with "E+0000". The blank in place of
    // a plus sign keeps positive and negative numbers equally wide.
    const qsizetype e = s.indexOf('e');
    QByteArray mantissa = s.left(e);
    const int exponent = std::atoi(s.constData() + e + 1);
    if (!mantissa.startsWith('-')) mantissa.prepend(' ');
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "E%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + ebuf;
  }

  // Printable ASCII in quotes (quotes doubled), every other byte as #nnn.
  static QByteArray bytesText(QByteArrayView bytes) {
    std::u16string units;
    units.reserve(static_cast<size_t>(bytes.size()));
    // The cast to uint8_t prevents sign extension: byte 0xE9 must become 233, not 0xFFE9.
    for (char c : bytes) units.push_back(static_cast<uint8_t>(c));
    return charsText(units, false);
  }

  // Builds the literal unit by unit, adding a quote mark whenever it changes between quotable
  // characters and # codes. The units of it's and a line feed give 'it''s'#10. With markWide, 233
  // is written #$00E9 instead of #233, and the lexer takes four hex digits as a sign of a wide
  // string.
  static QByteArray charsText(const std::u16string& units, bool markWide) {
    if (units.empty()) return "''";
    QByteArray res;
    bool inString = false;
    for (char16_t w : units) {
      QByteArray piece;
      bool quoted;
      if (w == u'\'') {
        piece = "''";
        quoted = true;
      } else if (w >= 32 && w < 127) {
        piece = QByteArray(1, static_cast<char>(w));
        quoted = true;
      } else {
        if (markWide && w >= 128) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "#$%04X", static_cast<unsigned>(w));
          piece = buf;
        } else {
          piece = "#" + QByteArray::number(static_cast<unsigned>(w));
        }
        quoted = false;
      }
      if (quoted != inString) {
        res += '\'';
        inString = quoted;
      }
      res += piece;
    }
    if (inString) res += '\'';
    return res;
  }

  QByteArrayView m_in;
  // Offset of the next unread byte.
  qsizetype m_pos = 0;
  QByteArray m_out;
  // False in a probe, where the structure is parsed for validity and no text is kept.
  bool m_emit = true;
};

// ---------------------------------------------------------------------------
// Text to binary

enum class Tok { End, Symbol, Integer, Float, String, Char };

// Which fields hold something depends on kind; the rest keep their defaults.
struct Token {
  Tok kind = Tok::End;
  // For a decimal float it also holds the digits without the suffix, from which currency() works.
  // It stays empty for infinities and NaN.
  QByteArray text;        // symbol, or the punctuation character
  int64_t integer = 0;
  long double real = 0;
  char suffix = 0;        // s c d f after a number
  std::u16string chars;   // string
  bool wide = false;      // a #$hhhh code or a character above 255
  int line = 1;
};

// Keeps one token of lookahead. A parsing method starts with its first token in m_tok and returns
// with the token after its construct there, so a caller can test m_tok at once. Bytes are written
// as the text is read, without a tree in between.
class TextToBinary {
public:
  explicit TextToBinary(QByteArrayView in) : m_in(in) {}

  QByteArray run() {
    // Loads the first token, which object() expects to find in m_tok.
    next();
    m_out.append(kFilerSignature, 4);
    object(0);
    if (m_tok.kind != Tok::End) fail("Text after the last end");
    return m_out;
  }

private:
  // Reports the line on which the current token starts, even if the lexer has since moved further
  // down.
  [[noreturn]] void fail(const QString& reason) const {
    throw EParserError(QStringLiteral("Line %1: %2").arg(m_tok.line).arg(reason));
  }

  // ---- lexer
  int peekc(qsizetype off = 0) const {
    // Returns -1 past the end, which matches none of the character classes, so scanning loops stop
    // by themselves. Bytes come back unsigned, as std::isxdigit requires.
    return m_pos + off < m_in.size() ? static_cast<uint8_t>(m_in[m_pos + off]) : -1;
  }
  static bool identStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  // The dot makes a qualified name such as Unit1.Item a single symbol.
  static bool identChar(int c) { return identStart(c) || (c >= '0' && c <= '9') || c == '.'; }
  static bool digit(int c) { return c >= '0' && c <= '9'; }

  void next() {
    while (peekc() == ' ' || peekc() == '\t' || peekc() == '\r' || peekc() == '\n') {
      if (peekc() == '\n') ++m_line;
      ++m_pos;
    }
    // A fresh token clears the suffix, the wide mark and the characters of the last one. At the
    // end of the text it stays Tok::End, however often next() is called.
    m_tok = Token();
    m_tok.line = m_line;
    const int c = peekc();
    if (c < 0) return;
    if (identStart(c)) {
      const qsizetype start = m_pos;
      while (identChar(peekc())) ++m_pos;
      m_tok.kind = Tok::Symbol;
      m_tok.text = m_in.sliced(start, m_pos - start).toByteArray();
      return;
    }
    if (c == '\'' || c == '#') {
      lexString();
      return;
    }
    // A sign starts a number only if a digit or a letter follows at once, the letter being for
    // +Inf and -Nan. Before a blank or a quote it stays punctuation, which stringValue() needs to
    // join strings.
    if (digit(c) || ((c == '-' || c == '+') && (digit(peekc(1)) || identStart(peekc(1)))) || c == '$') {
      lexNumber();
      return;
    }
    ++m_pos;
    m_tok.kind = Tok::Char;
    m_tok.text = QByteArray(1, static_cast<char>(c));
  }

  // Gathers adjoining quoted runs and # codes into one token: 'ab'#13'c' is four characters. The
  // first byte that starts neither ends it, blanks included.
  void lexString() {
    m_tok.kind = Tok::String;
    for (;;) {
      if (peekc() == '\'') {
        ++m_pos;
        for (;;) {
          const int c = peekc();
          // A quoted run cannot cross a line break, so m_line needs no update in here.
          if (c < 0 || c == '\n' || c == '\r') fail("Unterminated string");
          ++m_pos;
          if (c == '\'') {
            if (peekc() == '\'') {
              ++m_pos;
              m_tok.chars.push_back(u'\'');
              continue;
            }
            break;
          }
          // Each input byte becomes one unit, so a byte above 127 does not make the string wide.
          m_tok.chars.push_back(static_cast<char16_t>(c));
        }
      } else if (peekc() == '#') {
        ++m_pos;
        uint32_t code = 0;
        if (peekc() == '$') {
          ++m_pos;
          int n = 0;
          while (std::isxdigit(peekc())) {
            code = code * 16 + static_cast<uint32_t>(QByteArray(1, static_cast<char>(peekc())).toUInt(nullptr, 16));
            ++m_pos;
            if (++n > 4) fail("Character code too large");
          }
          if (n == 0) fail("Character code expected");
          // Exactly four digits mark the string as wide even for a small code: #$00E9 is wide and
          // #$E9 is not. This is how the marks from charsText() are recognised.
          m_tok.wide = m_tok.wide || n == 4;
        } else {
          int n = 0;
          while (digit(peekc())) {
            code = code * 10 + static_cast<uint32_t>(peekc() - '0');
            ++m_pos;
            // Checked after each digit, so the code is refused long before 32 bits could overflow.
            if (++n > 5 || code > 0xFFFF) fail("Character code too large");
          }
          if (n == 0) fail("Character code expected");
        }
        if (code > 255) m_tok.wide = true;
        m_tok.chars.push_back(static_cast<char16_t>(code));
      } else {
        return;
      }
    }
  }

  void lexNumber() {
    const qsizetype start = m_pos;
    if (peekc() == '-' || peekc() == '+') ++m_pos;
    if (identStart(peekc())) {  // +Inf, -Inf, +Nan, -Nan, with a suffix or not
      while (identChar(peekc())) ++m_pos;
      const QByteArray word = m_in.sliced(start, m_pos - start).toByteArray();
      QByteArray lower = word.toLower();
      // The signed word has four characters, so a fifth can only be the type suffix, as in
      // "+infs".
      if (lower.size() == 5 && QByteArrayView("scdf").contains(lower.back())) {
        m_tok.suffix = lower.back();
        lower.chop(1);
      }
      m_tok.kind = Tok::Float;
      if (lower == "+inf") m_tok.real = std::numeric_limits<long double>::infinity();
      else if (lower == "-inf") m_tok.real = -std::numeric_limits<long double>::infinity();
      else if (lower == "-nan") m_tok.real = -std::numeric_limits<long double>::quiet_NaN();
      else if (lower == "+nan") m_tok.real = std::numeric_limits<long double>::quiet_NaN();
      else fail(QStringLiteral("Invalid number %1").arg(QString::fromLatin1(word)));
      return;
    }
    if (peekc() == '$') {
      ++m_pos;
      const qsizetype hs = m_pos;
      while (std::isxdigit(peekc())) ++m_pos;
      bool ok = false;
      // Parsed as unsigned so that all 64 bits can be given: $FFFFFFFFFFFFFFFF becomes -1. A lone
      // $ has no digits and fails the conversion.
      const uint64_t v = m_in.sliced(hs, m_pos - hs).toByteArray().toULongLong(&ok, 16);
      if (!ok) fail("Invalid number");
      m_tok.kind = Tok::Integer;
      m_tok.integer = static_cast<int64_t>(v);
      if (m_in[start] == '-') m_tok.integer = static_cast<int64_t>(uint64_t(0) - v);
      return;
    }
    bool isFloat = false;
    while (digit(peekc())) ++m_pos;
    // The dot belongs to the number only if a digit follows. In "1." it is left over, and the
    // identChar() test below rejects it.
    if (peekc() == '.' && digit(peekc(1))) {
      isFloat = true;
      ++m_pos;
      while (digit(peekc())) ++m_pos;
    }
    if ((peekc() == 'e' || peekc() == 'E') &&
        (digit(peekc(1)) || ((peekc(1) == '-' || peekc(1) == '+') && digit(peekc(2))))) {
      isFloat = true;
      // Skips the e together with the sign or first digit behind it, whichever the condition
      // found; the loop takes the remaining digits.
      m_pos += 2;
      while (digit(peekc())) ++m_pos;
    }
    const QByteArray text = m_in.sliced(start, m_pos - start).toByteArray();
    const int s = peekc();
    if (s == 's' || s == 'S' || s == 'c' || s == 'C' || s == 'd' || s == 'D' || s == 'f' || s == 'F') {
      m_tok.suffix = static_cast<char>(std::tolower(s));
      ++m_pos;
    }
    if (identChar(peekc())) fail(QStringLiteral("Invalid number %1").arg(QString::fromLatin1(text)));
    // A suffix makes a float even of plain digits, so "2s" goes on to the code below and "2" ends
    // here.
    if (!isFloat && m_tok.suffix == 0) {
      bool ok = false;
      m_tok.integer = text.toLongLong(&ok);
      if (!ok) fail(QStringLiteral("Integer out of range: %1").arg(QString::fromLatin1(text)));
      m_tok.kind = Tok::Integer;
      return;
    }
    m_tok.kind = Tok::Float;
    m_tok.text = text;
    m_tok.real = std::strtold(text.constData(), nullptr);
  }

  bool isChar(char c) const { return m_tok.kind == Tok::Char && m_tok.text.size() == 1 && m_tok.text[0] == c; }
  bool isSymbol(const char* s) const {
    return m_tok.kind == Tok::Symbol && QByteArrayView(m_tok.text).compare(s, Qt::CaseInsensitive) == 0;
  }
  void expectChar(char c) {
    if (!isChar(c)) fail(QStringLiteral("'%1' expected").arg(QLatin1Char(c)));
    next();
  }
  QByteArray expectSymbol(const char* what) {
    if (m_tok.kind != Tok::Symbol) fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
    // Copied before next() replaces the token.
    QByteArray s = m_tok.text;
    next();
    return s;
  }

  // ---- writer
  void byte(uint8_t b) { m_out.append(static_cast<char>(b)); }
  // Writes the value in the host's byte order, so the stream is little-endian as long as the host
  // is.
  template <class T>
  void le(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    m_out.append(b, sizeof(T));
  }
  void sstr(const QByteArray& s) {
    // The length has to fit the single byte in front of the name.
    if (s.size() > 255) fail("Name longer than 255 characters");
    byte(static_cast<uint8_t>(s.size()));
    m_out.append(s);
  }
  // The text holds just the number, so the type is the narrowest that fits: 127 is a vaInt8, 200 a
  // vaInt16 and 40000 a vaInt32.
  void integer(int64_t v) {
    if (v >= -128 && v <= 127) { byte(vaInt8); le(static_cast<int8_t>(v)); }
    else if (v >= -32768 && v <= 32767) { byte(vaInt16); le(static_cast<int16_t>(v)); }
    else if (v >= INT32_MIN && v <= INT32_MAX) { byte(vaInt32); le(static_cast<int32_t>(v)); }
    else { byte(vaInt64); le(v); }
  }

  // These words end the property loop of a component, so they cannot serve as property names
  // there.
  bool atObject() const { return isSymbol("object") || isSymbol("inherited") || isSymbol("inline"); }

  void object(int depth) {
    if (depth > kMaxStreamDepth) fail("Components nest too deep");
    uint8_t flags = isSymbol("inherited") ? 1 : isSymbol("inline") ? 4 : 0;
    if (!atObject()) fail("object expected");
    next();
    QByteArray name;
    // The first symbol may be the name or the class; only a following colon tells. Without one it
    // was the class and the name stays empty.
    QByteArray cls = expectSymbol("Class name");
    if (isChar(':')) {
      next();
      name = cls;
      cls = expectSymbol("Class name");
    }
    // Optional, so that an explicit [0] is still written and not taken for a missing position.
    std::optional<int64_t> childPos;
    if (isChar('[')) {
      next();
      if (m_tok.kind != Tok::Integer) fail("Child position expected");
      childPos = m_tok.integer;
      next();
      expectChar(']');
      flags |= 2;
    }
    // The prefix is left out when no flag is set. "inherited" with [3] gives 0xF3, then the
    // integer 3, then the class name.
    if (flags) {
      byte(0xF0 | flags);
      if (childPos) integer(*childPos);
    }
    sstr(cls);
    sstr(name);
    while (!atObject() && !isSymbol("end")) property(depth);
    byte(0);
    while (atObject()) object(depth + 1);
    if (!isSymbol("end")) fail("end expected");
    next();
    byte(0);
  }

  void property(int depth) {
    const QByteArray name = expectSymbol("Property name");
    // A symbol has at least one character, so this length byte is never the zero that would end
    // the property list.
    sstr(name);
    expectChar('=');
    value(depth);
  }

  void value(int depth) {
    if (depth > kMaxStreamDepth) fail("Values nest too deep");
    switch (m_tok.kind) {
      case Tok::Integer:
        integer(m_tok.integer);
        next();
        return;
      case Tok::Float:
        floatValue();
        next();
        return;
      case Tok::String:
        // Moves past its own tokens, because it must look behind the string for a "+". A next()
        // here would lose a token.
        stringValue();
        return;
      case Tok::Symbol: {
        // A reference into the current token, so next() has to wait until the word has been
        // written.
        const QByteArray& s = m_tok.text;
        if (s.compare("True", Qt::CaseInsensitive) == 0) byte(vaTrue);
        else if (s.compare("False", Qt::CaseInsensitive) == 0) byte(vaFalse);
        else if (s.compare("nil", Qt::CaseInsensitive) == 0) byte(vaNil);
        else if (s.compare("Nan", Qt::CaseInsensitive) == 0) {
          // The NaN the processor makes: its sign is set.
          byte(vaExtended);
          extended(-std::numeric_limits<long double>::quiet_NaN());
        } else {
          byte(vaIdent);
          sstr(s);
        }
        next();
        return;
      }
      case Tok::Char:
        break;
      case Tok::End:
        fail("Value expected");
    }
    if (isChar('[')) {
      next();
      byte(vaSet);
      if (!isChar(']')) {
        for (;;) {
          // A member is required after each comma, so a trailing comma is an error.
          sstr(expectSymbol("Set member"));
          if (isChar(']')) break;
          expectChar(',');
        }
      }
      byte(0);
      next();
    } else if (isChar('(')) {
      // Elements stand side by side without separators. Each starts with a word that opens a
      // component or with a value, and the depth grows by one for either.
      next();
      byte(vaList);
      while (!isChar(')')) {
        if (m_tok.kind == Tok::End) fail("')' expected");
        if (atObject()) object(depth + 1);
        else value(depth + 1);
      }
      byte(0);
      next();
    } else if (isChar('<')) {
      next();
      byte(vaCollection);
      while (!isChar('>')) {
        if (!isSymbol("item")) fail("item expected");
        next();
        if (isChar('[')) {
          next();
          if (m_tok.kind != Tok::Integer) fail("Item order expected");
          // The order number goes before the vaList byte, where value() of the other class looks
          // for it.
          integer(m_tok.integer);
          next();
          expectChar(']');
        }
        byte(vaList);
        while (!isSymbol("end")) {
          if (m_tok.kind == Tok::End) fail("end expected");
          property(depth + 1);
        }
        next();
        byte(0);
      }
      byte(0);
      next();
    } else if (isChar('{')) {
      // Works on raw bytes from m_pos, which stands right behind the brace because the lexer has
      // read nothing further. Calling next() first would turn hex digits into tokens.
      binary();
      next();
    } else {
      fail(QStringLiteral("Invalid value %1").arg(QString::fromLatin1(m_tok.text)));
    }
  }

  void extended(long double v) {
    unsigned char b[10];
    Extended80::Encode(v, b);
    m_out.append(reinterpret_cast<const char*>(b), 10);
  }

  void floatValue() {
    const long double v = m_tok.real;
    switch (m_tok.suffix) {
      case 's': byte(vaSingle); le(ToSingleSafe(v)); break;
      case 'd': byte(vaDate); le(ToDoubleSafe(v)); break;
      case 'f': byte(vaDouble); le(ToDoubleSafe(v)); break;
      case 'c': {
        byte(vaCurrency);
        // Uses the digits as written, not m_tok.real, so no binary rounding gets into the amount.
        le(currency(m_tok.text));
        break;
      }
      default: byte(vaExtended); extended(v); break;
    }
  }

  // Exactly, from the decimal text (at most four decimals).
  int64_t currency(const QByteArray& text) {
    QByteArray t = text;
    // Infinities and NaN with a "c" suffix arrive here with no text.
    if (t.isEmpty()) fail("Invalid currency value");
    const bool negative = t.startsWith('-');
    if (negative || t.startsWith('+')) t.remove(0, 1);
    const qsizetype dot = t.indexOf('.');
    QByteArray whole = dot < 0 ? t : t.left(dot);
    QByteArray frac = dot < 0 ? QByteArray() : t.mid(dot + 1);
    if (frac.size() > 4 || t.contains('e') || t.contains('E')) fail("Invalid currency value");
    // Padding to four places makes the fraction a count of ten-thousandths. For "-1.5", "5"
    // becomes 5000, the magnitude is 1 * 10000 + 5000, and the result is -15000.
    frac = frac.leftJustified(4, '0');
    bool ok1 = false, ok2 = false;
    const qulonglong w = whole.isEmpty() ? (ok1 = true, 0) : whole.toULongLong(&ok1);
    const qulonglong f = frac.toULongLong(&ok2);
    // This limit on the whole part keeps w * 10000 + f within 64 unsigned bits. The exact test
    // follows, and it allows negatives one more, as int64 does.
    if (!ok1 || !ok2 || w > 922337203685477ull) fail("Invalid currency value");
    const qulonglong mag = w * 10000 + f;
    if (mag > (negative ? 9223372036854775808ull : 9223372036854775807ull)) fail("Invalid currency value");
    return negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  }

  // Joins pieces linked by "+", which may stand on separate lines. One wide piece makes the whole
  // string wide.
  void stringValue() {
    std::u16string chars = m_tok.chars;
    bool wide = m_tok.wide;
    next();
    while (isChar('+')) {
      next();
      if (m_tok.kind != Tok::String) fail("String expected");
      chars += m_tok.chars;
      wide = wide || m_tok.wide;
      next();
    }
    if (wide) {
      if (chars.size() > static_cast<size_t>(INT32_MAX)) fail("String too long");
      byte(vaWString);
      le(static_cast<int32_t>(chars.size()));
      for (char16_t c : chars) le(static_cast<uint16_t>(c));
      return;
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(chars.size()));
    // Loses nothing: a code above 255 would have set the wide mark, and a quoted character comes
    // from a single byte.
    for (char16_t c : chars) bytes.append(static_cast<char>(c));
    if (bytes.size() <= 255) {
      byte(vaString);
      byte(static_cast<uint8_t>(bytes.size()));
    } else {
      byte(vaLString);
      le(static_cast<int32_t>(bytes.size()));
    }
    m_out.append(bytes);
  }

  void binary() {
    // The hex digits up to the closing brace, blanks and line breaks ignored.
    QByteArray digits;
    for (;;) {
      const int c = peekc();
      if (c < 0) fail("'}' expected");
      ++m_pos;
      if (c == '}') break;
      // These bytes bypass next(), so line breaks are counted here to keep later error messages
      // right.
      if (c == '\n') ++m_line;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (!std::isxdigit(c)) fail("Invalid binary data");
      digits.append(static_cast<char>(c));
    }
    // Two digits make a byte, and blanks may stand even between them, so the count is checked once
    // all are gathered.
    if (digits.size() % 2) fail("Invalid binary data");
    const QByteArray bytes = QByteArray::fromHex(digits);
    byte(vaBinary);
    le(static_cast<int32_t>(bytes.size()));
    m_out.append(bytes);
  }

  QByteArrayView m_in;
  // Stands just behind the current token, not at its start.
  qsizetype m_pos = 0;
  int m_line = 1;
  Token m_tok;
  QByteArray m_out;
};

}  // namespace

// The reader lives for this call alone, and the returned array owns its bytes, so the input may be
// released afterwards.
QByteArray ObjectBinaryToText(QByteArrayView stream) { return BinaryToText(stream).run(); }

QByteArray ObjectTextToBinary(QByteArrayView text) { return TextToBinary(text).run(); }
