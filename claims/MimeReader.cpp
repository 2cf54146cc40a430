/*
 * Turns the bytes of an e-mail message into a flat list of its leaf parts. LeafParts starts walk,
 * which splits the bytes into headers and body, then either cuts a multipart body at its delimiter
 * lines and calls itself for each piece, or appends one part. A leaf's file name comes through
 * parameter and the text decoders, its data through decodeBody. Malformed input raises no error;
 * the helpers fall back to a plainer reading, such as Latin-1 text or characters kept as sent.
 */
#include "claims/MimeReader.h"

#include <QMap>
#include <QStringDecoder>

#include <algorithm>

namespace {

struct THeader {
  QByteArray name;  // lower case
  QByteArray value;
};

struct TEntity {
  QList<THeader> headers;
  QByteArray body;
};

// The end of the header block: the offset of the body, and the header bytes.
TEntity splitEntity(const QByteArray& bytes) {
  TEntity entity;
  qsizetype headerEnd = -1, bodyStart = bytes.size();
  // A leading blank line means there are no headers, which is common for the parts of a multipart.
  if (bytes.startsWith("\r\n")) {
    headerEnd = 0, bodyStart = 2;
  } else if (bytes.startsWith('\n')) {
    headerEnd = 0, bodyStart = 1;
  } else {
    // Looks for a line break followed directly by an empty line, with either line ending. In "A:
    // b\r\n\r\nhi" the break at 5 gives headerEnd 6 and bodyStart 8.
    for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        headerEnd = i + 1, bodyStart = i + 2;
        break;
      }
      if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
        headerEnd = i + 1, bodyStart = i + 3;
        break;
      }
    }
  }
  if (headerEnd < 0) headerEnd = bytes.size();  // headers only
  const QByteArray block = bytes.left(headerEnd);
  entity.body = bodyStart < bytes.size() ? bytes.mid(bodyStart) : QByteArray();
  for (QByteArray line : block.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !entity.headers.isEmpty()) {
      entity.headers.last().value += line;  // unfolded: the line break goes, the blank stays
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    // A line without a colon, or without a name before it, is dropped.
    if (colon <= 0) continue;
    entity.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  return entity;
}

// The first header of the name wins. `name` must be in lower case, as splitEntity stores it, and a
// missing header reads the same as an empty one.
QByteArray headerValue(const TEntity& entity, const char* name) {
  for (const THeader& header : entity.headers)
    if (header.name == name) return header.value;
  return {};
}

QString decodeCharset(const QByteArray& charset, const QByteArray& bytes) {
  auto encoding = QStringConverter::encodingForName(charset.trimmed().constData());
  // Latin-1 maps every byte to a character, so an unknown charset still gives text of the same
  // length.
  if (!encoding) return QString::fromLatin1(bytes);
  QStringDecoder decoder(*encoding);
  return decoder.decode(bytes);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2047 "Q" text: "_" is a blank, "=XX" a byte.
QByteArray decodeQ(const QByteArray& text) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      // An "=" without two hex digits after it stays as it is.
      out += c;
    }
  }
  return out;
}

// Decodes the RFC 2047 encoded words of a text; blanks between two encoded words go.
QString decodeEncodedWords(const QByteArray& text) {
  QString out;
  qsizetype pos = 0;
  bool lastWasWord = false;
  QByteArray pendingBlank;
  while (pos < text.size()) {
    const qsizetype start = text.indexOf("=?", pos);
    if (start < 0) break;
    // The form is =?charset?X?payload?= with a single letter X, hence the test for q2 at q1 + 2.
    // The end is searched from q2 + 1 because a Q payload may begin with "=", and "?=" would then
    // match at q2 itself.
    const qsizetype q1 = text.indexOf('?', start + 2);
    const qsizetype q2 = q1 < 0 ? -1 : text.indexOf('?', q1 + 1);
    const qsizetype end = q2 < 0 ? -1 : text.indexOf("?=", q2 + 1);
    if (q1 < 0 || q2 != q1 + 2 || end < 0) {
      // Not an encoded word: only the text up to and including this "=?" is copied, so that a real
      // word further on is still found.
      out += QString::fromLatin1(text.mid(pos, start + 2 - pos));
      pos = start + 2;
      lastWasWord = false;
      continue;
    }
    const QByteArray between = text.mid(pos, start - pos);
    const bool blankOnly = std::all_of(between.begin(), between.end(), [](char c) { return c == ' ' || c == '\t'; });
    // Long text is split over several words, so the blanks between them are not content:
    // "=?utf-8?Q?a_b?= =?utf-8?Q?c?=" gives "a bc".
    if (!(lastWasWord && blankOnly)) out += QString::fromLatin1(between);
    QByteArray charset = text.mid(start + 2, q1 - start - 2);
    if (const qsizetype star = charset.indexOf('*'); star >= 0) charset.truncate(star);  // RFC 2231 language
    // Setting this bit lower-cases an ASCII letter, so "B" and "b" are treated alike.
    const char kind = char(text[q1 + 1] | 0x20);
    const QByteArray payload = text.mid(q2 + 1, end - q2 - 1);
    if (kind == 'b') {
      out += decodeCharset(charset, QByteArray::fromBase64(payload));
    } else if (kind == 'q') {
      out += decodeCharset(charset, decodeQ(payload));
    } else {
      out += QString::fromLatin1(text.mid(start, end + 2 - start));
    }
    pos = end + 2;
    lastWasWord = true;
  }
  out += QString::fromLatin1(text.mid(pos));
  return out;
}

// The parameters of a structured header ("type/sub; a=b; c=\"d\""), names lower case,
// quoted values unquoted. The first item (the value itself) is left out.
QList<QPair<QByteArray, QByteArray>> parameters(const QByteArray& value) {
  QList<QPair<QByteArray, QByteArray>> result;
  QList<QByteArray> items;
  QByteArray current;
  bool quoted = false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Escaped pairs are kept whole in this pass so that an escaped quote does not flip `quoted`;
    // the backslashes go when the value is unquoted below.
    if (quoted && c == '\\' && i + 1 < value.size()) {
      current += c;
      current += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      items.append(current);
      current.clear();
      continue;
    }
    current += c;
  }
  items.append(current);
  for (qsizetype i = 1; i < items.size(); ++i) {
    const QByteArray item = items[i].trimmed();
    const qsizetype eq = item.indexOf('=');
    if (eq <= 0) continue;
    const QByteArray name = item.left(eq).trimmed().toLower();
    QByteArray raw = item.mid(eq + 1).trimmed();
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"')) {
      QByteArray unquoted;
      for (qsizetype k = 1; k + 1 < raw.size(); ++k) {
        // The bound keeps a backslash just before the closing quote from pulling that quote into
        // the value.
        if (raw[k] == '\\' && k + 2 < raw.size()) ++k;
        unquoted += raw[k];
      }
      raw = unquoted;
    }
    result.append({name, raw});
  }
  return result;
}

QByteArray percentDecode(const QByteArray& text) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of the parameter `name` of a header: RFC 2231 forms ("name*",
// "name*0", "name*1*", ...) assembled and decoded, else the plain one. False when the
// header has neither.
bool parameter(const QByteArray& headerValue, const QByteArray& name, QString& value) {
  const auto params = parameters(headerValue);
  // The map sorts by index, so pieces are joined in numeric order even when the header lists them
  // otherwise.
  QMap<int, QPair<QByteArray, bool>> pieces;  // index -> (text, percent-encoded)
  for (const auto& [key, raw] : params) {
    if (!key.startsWith(name + '*')) continue;
    // "filename*1*" leaves "1*", which is index 1 and percent-encoded; "filename*0" is index 0 and
    // plain.
    QByteArray rest = key.mid(name.size() + 1);
    bool encoded = false;
    if (rest.endsWith('*')) encoded = true, rest.chop(1);
    bool ok = true;
    const int index = rest.isEmpty() ? 0 : rest.toInt(&ok);
    if (rest.isEmpty()) encoded = true;  // "name*=charset'lang'text"
    // The first piece of an index wins. Gaps are not checked: pieces 0 and 2 are simply joined.
    if (!ok || index < 0 || index > 999 || pieces.contains(index)) continue;
    pieces.insert(index, {raw, encoded});
  }
  // The extended forms take precedence over a plain parameter of the same name.
  if (!pieces.isEmpty()) {
    QByteArray charset;
    QByteArray bytes;
    bool first = true;
    for (auto it = pieces.cbegin(); it != pieces.cend(); ++it) {
      QByteArray text = it.value().first;
      if (it.value().second) {
        if (first) {
          const QList<QByteArray> parts = text.split('\'');
          if (parts.size() >= 3) {
            charset = parts[0];
            // Skips charset, language and both apostrophes by length, so apostrophes in the text
            // itself survive: "utf-8'en'a%20b" drops 9 bytes and leaves "a%20b".
            text = text.mid(parts[0].size() + parts[1].size() + 2);
          }
        }
        text = percentDecode(text);
      }
      bytes += text;
      first = false;
    }
    // The charset is applied only after all bytes are joined, since a multi-byte character may be
    // split between two pieces.
    value = charset.isEmpty() ? decodeEncodedWords(bytes) : decodeCharset(charset, bytes);
    return true;
  }
  for (const auto& [key, raw] : params) {
    if (key == name) {
      value = decodeEncodedWords(raw);
      return true;
    }
  }
  return false;
}

QByteArray decodeQuotedPrintable(const QByteArray& body) {
  QByteArray out;
  out.reserve(body.size());
  const QList<QByteArray> lines = body.split('\n');
  for (qsizetype n = 0; n < lines.size(); ++n) {
    QByteArray line = lines[n];
    // The last item of the split has no line break after it, so none is added for it.
    const bool hadBreak = n + 1 < lines.size();
    if (line.endsWith('\r')) line.chop(1);
    line.replace('\r', '\n');
    while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t')) line.chop(1);
    // Trailing blanks are already gone, so an "=" followed only by padding still counts as a soft
    // break.
    bool soft = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c != '=') {
        out += c;
      } else if (i + 1 == line.size()) {
        soft = true;
      } else if (i + 2 < line.size() + 0 && hexValue(line[i + 1]) >= 0 && hexValue(line[i + 2]) >= 0) {
        out += char(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2]));
        i += 2;
      } else {
        out += c;
      }
    }
    // A soft break joins lines: "ab=" followed by "cd" gives "abcd".
    if (hadBreak && !soft) out += '\n';
  }
  return out;
}

QByteArray decodeBody(const TEntity& entity) {
  const QByteArray encoding = headerValue(entity, "content-transfer-encoding").trimmed().toLower();
  if (encoding == "base64") {
    // Keeps only the base64 alphabet; line breaks, stray characters and the "=" padding go, and
    // QByteArray decodes without padding.
    QByteArray compact;
    compact.reserve(entity.body.size());
    for (char c : entity.body)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') compact += c;
    while (compact.size() % 4 == 1) compact.chop(1);  // a lone sextet carries no byte
    return QByteArray::fromBase64(compact);
  }
  if (encoding == "quoted-printable") return decodeQuotedPrintable(entity.body);
  if (encoding == "binary") return entity.body;
  // Text: its line breaks become the local "\n", as a mail reader stores text.
  QByteArray text = entity.body;
  // The pairs must go first; replacing single "\r" before them would turn each "\r\n" into two
  // line breaks.
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  return text;
}

// The bodies between the delimiter lines of a multipart body; empty when there is
// no delimiter line.
QList<QByteArray> multipartBodies(const QByteArray& body, const QByteArray& boundary) {
  QList<QByteArray> parts;
  const QByteArray delimiter = "--" + boundary;
  qsizetype partStart = -1;
  qsizetype lineStart = 0;
  while (lineStart <= body.size()) {
    qsizetype lineEnd = body.indexOf('\n', lineStart);
    // Without a further line break `next` is one past the size, which ends the loop.
    const qsizetype next = lineEnd < 0 ? body.size() + 1 : lineEnd + 1;
    if (lineEnd < 0) lineEnd = body.size();
    if (body.mid(lineStart, delimiter.size()) == delimiter) {
      QByteArray rest = body.mid(lineStart + delimiter.size(), lineEnd - lineStart - delimiter.size());
      const bool closing = rest.startsWith("--");
      if (closing) rest = rest.mid(2);
      // Only blanks may follow the delimiter, so the boundary "a" does not match a line "--ab".
      if (rest.trimmed().isEmpty()) {
        // Before the first delimiter partStart is -1, so the preamble is not stored as a part.
        // With boundary "b", "--b\nhi\n--b--" starts a part at 4, and the closing line at 7 ends
        // it at 6, giving "hi".
        if (partStart >= 0) {
          qsizetype end = lineStart;  // the line break before the delimiter belongs to it
          if (end > partStart && body[end - 1] == '\n') --end;
          if (end > partStart && body[end - 1] == '\r') --end;
          parts.append(body.mid(partStart, end - partStart));
        }
        // Whatever follows the closing line is ignored.
        if (closing) return parts;
        partStart = next;
      }
    }
    lineStart = next;
  }
  // partStart is past the size when the body ends right after a delimiter without a line break; no
  // part is added then.
  if (partStart >= 0 && partStart <= body.size()) parts.append(body.mid(partStart));  // no closing line
  return parts;
}

void walk(const QByteArray& bytes, int depth, QList<TMimePart>& out) {
  const TEntity entity = splitEntity(bytes);
  const QByteArray contentType = headerValue(entity, "content-type");
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  if (type.startsWith("multipart/") && depth < MimeReader::MaxDepth) {
    QString boundary;
    if (parameter(contentType, "boundary", boundary) && !boundary.isEmpty()) {
      const QList<QByteArray> bodies = multipartBodies(entity.body, boundary.toUtf8());
      // Going down before moving on keeps the leaves in message order. A multipart without
      // delimiter lines adds none.
      for (const QByteArray& body : bodies) walk(body, depth + 1, out);
      return;
    }
  }
  // Everything not split above ends here as one leaf: a multipart without a usable boundary or
  // nested too deep, and also an attached message, whose own parts are not opened.
  TMimePart part;
  QString name;
  if (parameter(headerValue(entity, "content-disposition"), "filename", name) ||
      parameter(contentType, "name", name))
    part.fileName = name.trimmed();
  part.data = decodeBody(entity);
  out.append(part);
}

}  // namespace

namespace MimeReader {

QList<TMimePart> LeafParts(const QByteArray& message) {
  QList<TMimePart> parts;
  // The message itself is depth 0, so multiparts at depths 0 to 31 are opened and one at 32
  // becomes a leaf, which bounds the recursion.
  walk(message, 0, parts);
  return parts;
}

}  // namespace MimeReader
