/*
 * Cuts the bytes received from an IMAP server into whole responses and reads what they say.
 * TakeResponse works on the growing receive buffer and moves one response off its front; Tokens
 * then splits such a response, and ListName and FetchBody check the token order they expect.
 * TaggedStatus needs no tokens and looks at the first two words only. Nothing is remembered
 * between calls, so the caller's buffer is the only state that carries over.
 */
#include "claims/ImapAnswer.h"

namespace ImapAnswer {

namespace {

// The literal length announced at the end of a line ("{123}" or "{123+}"): -1 when
// none, -2 when it is too long or not a number.
qint64 literalAtEnd(const QByteArray& pending, qsizetype lineStart, qsizetype lineEnd) {
  qsizetype end = lineEnd;
  if (end > lineStart && pending[end - 1] == '\r') --end;
  if (end <= lineStart || pending[end - 1] != '}') return -1;
  const qsizetype open = pending.lastIndexOf('{', end - 1);
  if (open < lineStart) return -1;
  QByteArray digits = pending.mid(open + 1, end - 1 - open - 1);
  if (digits.endsWith('+')) digits.chop(1);
  // The cap of 12 characters keeps toLongLong far from overflow; empty braces count as ordinary
  // text.
  if (digits.isEmpty() || digits.size() > 12) return digits.isEmpty() ? -1 : -2;
  // A short text with another character in it, such as "{abc}", announces nothing, so the line
  // simply ends the response.
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  const qint64 size = digits.toLongLong();
  return size > MaxLiteral ? -2 : size;
}

// Brackets are allowed, which keeps "BODY[]" one atom, while a closing parenthesis right after an
// atom still becomes its own token.
bool atomChar(char c) {
  return c != ' ' && c != '(' && c != ')' && c != '{' && c != '"' && c != '\r' && c != '\n';
}

}  // namespace

TTake TakeResponse(QByteArray& pending, QByteArray& response, QString& reason) {
  // Example: in "* 1 FETCH (BODY[] {5}\r\nhello)\r\n" the first line break is at 22, so the scan
  // resumes at 23 + 5 = 28, on the ")". That line announces no literal, so 29 bytes are returned
  // and 31 removed.
  qsizetype lineStart = 0;
  for (;;) {
    const qsizetype lineEnd = pending.indexOf('\n', lineStart);
    // Incomplete leaves `pending` untouched; the next call scans again from the front once more
    // bytes have been appended.
    if (lineEnd < 0) return TTake::Incomplete;
    const qint64 literal = literalAtEnd(pending, lineStart, lineEnd);
    if (literal == -2) {
      reason = QStringLiteral("The IMAP server announced a literal that is too long");
      return TTake::Bad;
    }
    if (literal < 0) {
      qsizetype end = lineEnd;
      if (end > 0 && pending[end - 1] == '\r') --end;
      response = pending.left(end);
      pending.remove(0, lineEnd + 1);
      return TTake::Whole;
    }
    // The literal must be here in full before it is skipped, because line breaks inside it do not
    // end the response.
    if (pending.size() - (lineEnd + 1) < literal) return TTake::Incomplete;
    lineStart = lineEnd + 1 + qsizetype(literal);
  }
}

bool Tokens(const QByteArray& response, QList<TToken>& tokens) {
  tokens.clear();
  qsizetype i = 0;
  const qsizetype n = response.size();
  while (i < n) {
    const char c = response[i];
    if (c == ' ' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '(') {
      tokens.append({TTokenKind::Open, {}});
      ++i;
    } else if (c == ')') {
      tokens.append({TTokenKind::Close, {}});
      ++i;
    } else if (c == '"') {
      QByteArray text;
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = response[i++];
        // A backslash makes the next character plain text, so an escaped quote does not close the
        // string.
        if (d == '\\' && i < n) {
          text += response[i++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          text += d;
        }
      }
      if (!closed) return false;
      tokens.append({TTokenKind::String, text});
    } else if (c == '{') {
      // A literal is taken by its byte count, so quotes, parentheses and line breaks inside it
      // never become tokens.
      const qsizetype close = response.indexOf('}', i);
      if (close < 0) return false;
      QByteArray digits = response.mid(i + 1, close - i - 1);
      if (digits.endsWith('+')) digits.chop(1);
      bool ok = false;
      const qint64 size = digits.toLongLong(&ok);
      if (!ok || size < 0 || size > MaxLiteral) return false;
      qsizetype start = close + 1;
      if (start < n && response[start] == '\r') ++start;
      if (start >= n || response[start] != '\n') return false;
      ++start;
      if (n - start < size) return false;
      tokens.append({TTokenKind::String, response.mid(start, qsizetype(size))});
      i = start + qsizetype(size);
    } else {
      // The branches above take every character that atomChar refuses, so at least one byte is
      // consumed here and the outer loop cannot stall.
      const qsizetype start = i;
      while (i < n && atomChar(response[i])) ++i;
      const QByteArray atom = response.mid(start, i - start);
      // Only an unquoted NIL becomes Nil; a quoted "NIL" was already stored as a String.
      tokens.append({atom.compare("NIL", Qt::CaseInsensitive) == 0 ? TTokenKind::Nil : TTokenKind::Atom, atom});
    }
  }
  return true;
}

bool ListName(const QByteArray& response, QByteArray& name) {
  QList<TToken> tokens;
  if (!Tokens(response, tokens)) return false;
  if (tokens.size() < 2 || tokens[0].kind != TTokenKind::Atom || tokens[0].text != "*" ||
      tokens[1].kind != TTokenKind::Atom || tokens[1].text.compare("LIST", Qt::CaseInsensitive) != 0)
    return false;
  // For * LIST (\Noselect) "/" "Mail" the flags open at token 2 and close at 4, the delimiter is 5
  // and the name 6.
  qsizetype i = 2;
  if (i >= tokens.size() || tokens[i].kind != TTokenKind::Open) return false;
  while (i < tokens.size() && tokens[i].kind != TTokenKind::Close) ++i;
  ++i;  // past the flags
  // The delimiter is NIL when the server has no hierarchy for the name.
  if (i >= tokens.size() || (tokens[i].kind != TTokenKind::String && tokens[i].kind != TTokenKind::Nil)) return false;
  ++i;  // past the delimiter
  if (i >= tokens.size() || (tokens[i].kind != TTokenKind::String && tokens[i].kind != TTokenKind::Atom)) return false;
  name = tokens[i].text;
  return true;
}

bool FetchBody(const QByteArray& response, int& number, QByteArray& body) {
  QList<TToken> tokens;
  if (!Tokens(response, tokens)) return false;
  if (tokens.size() < 4 || tokens[0].text != "*" || tokens[1].kind != TTokenKind::Atom ||
      tokens[2].text.compare("FETCH", Qt::CaseInsensitive) != 0 || tokens[3].kind != TTokenKind::Open)
    return false;
  bool ok = false;
  number = tokens[1].text.toInt(&ok);
  if (!ok) return false;
  // Other attributes, such as FLAGS with its own parentheses, are stepped over token by token
  // until the body's atom turns up.
  for (qsizetype i = 4; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == TTokenKind::Atom && tokens[i].text.compare("BODY[]", Qt::CaseInsensitive) == 0) {
      if (tokens[i + 1].kind == TTokenKind::String) {
        body = tokens[i + 1].text;
        return true;
      }
      // A NIL body is a success with empty data, unlike a response that has no BODY[] at all.
      if (tokens[i + 1].kind == TTokenKind::Nil) {
        body.clear();
        return true;
      }
      return false;
    }
  }
  return false;
}

bool TaggedStatus(const QByteArray& response, QByteArray& tag, QByteArray& status) {
  // "*" starts an untagged response and "+" a request to continue a command.
  if (response.startsWith('*') || response.startsWith('+')) return false;
  const qsizetype space = response.indexOf(' ');
  if (space <= 0) return false;
  tag = response.left(space);
  // "A0001 OK done" gives the tag "A0001" and the status "OK"; without a second space the status
  // runs to the end.
  qsizetype end = response.indexOf(' ', space + 1);
  if (end < 0) end = response.size();
  status = response.mid(space + 1, end - space - 1).toUpper();
  return true;
}

QString DecodeMailboxName(const QByteArray& name) {
  QString out;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (uchar(c) >= 0x80) return QString::fromLatin1(name);
    if (c != '&') {
      out += QLatin1Char(c);
      continue;
    }
    const qsizetype end = name.indexOf('-', i + 1);
    if (end < 0) return QString::fromLatin1(name);
    // "&-" stands for a plain ampersand.
    if (end == i + 1) {
      out += u'&';
    } else {
      QByteArray b64 = name.mid(i + 1, end - i - 1);
      // The modified alphabet writes "," where base64 has "/"; the check below then needs to know
      // only the standard one.
      b64.replace(',', '/');
      for (char d : b64)
        if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z') || (d >= '0' && d <= '9') || d == '+' || d == '/'))
          return QString::fromLatin1(name);
      const QByteArray utf16 = QByteArray::fromBase64(b64);
      if (utf16.size() % 2 != 0) return QString::fromLatin1(name);
      // The bytes are big-endian UTF-16: "&AOk-" decodes to 00 E9, which is "é". A surrogate pair
      // needs no joining, as QString stores the same units.
      for (qsizetype k = 0; k + 1 < utf16.size(); k += 2)
        out += QChar(char16_t((uchar(utf16[k]) << 8) | uchar(utf16[k + 1])));
    }
    i = end;
  }
  return out;
}

QByteArray QuotedName(const QByteArray& name) {
  QByteArray out = "\"";
  for (char c : name) {
    // Quote and backslash would otherwise end or alter the string, so a"b is sent as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace ImapAnswer
