#pragma once
// The reader of the e-mail messages the IMAP receiver fetches: every leaf part of a
// message (nested multiparts walked in order) with its file name and its decoded
// bytes. Transfer encodings base64, quoted-printable and 7bit/8bit/binary; the
// line breaks of text (quoted-printable, 7bit, 8bit or none given) become "\n", the
// bytes of base64 and binary parts stay as they are. The file name is the Content-Disposition "filename"
// parameter (RFC 2231 continuations and charsets decoded), else the Content-Type
// "name" parameter; RFC 2047 encoded words in either are decoded, and the result is
// trimmed. Bytes that are not a well-formed message still give parts: a message
// without a Content-Type is one text part, a multipart without a boundary is one
// part, bad base64 characters are skipped.

#include <QByteArray>
#include <QList>
#include <QString>

struct TMimePart {
  QString fileName;  // empty when the part names no file
  QByteArray data;   // the decoded body
};

namespace MimeReader {

// The deepest multipart nesting that is walked; deeper parts are taken as leaves.
inline constexpr int MaxDepth = 32;

QList<TMimePart> LeafParts(const QByteArray& message);

}  // namespace MimeReader
