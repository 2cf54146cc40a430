#pragma once
// The IMAP server's answers as the IMAP receiver reads them (RFC 3501): whole
// response lines with their literals taken from the bytes received so far, split
// into tokens, and the two untagged answers the receiver uses: a LIST line's mailbox
// name and a FETCH line's message body.

#include <QByteArray>
#include <QList>
#include <QString>

namespace ImapAnswer {

// The longest literal accepted (a message or a name); a longer one is refused.
inline constexpr qint64 MaxLiteral = 256ll << 20;

enum class TTake { Incomplete, Whole, Bad };

// Moves the first whole response (its line, with every literal it announces and the
// lines after them) from the front of `pending` into `response`, without the final
// CRLF. Bad (with the reason) for a literal longer than MaxLiteral.
TTake TakeResponse(QByteArray& pending, QByteArray& response, QString& reason);

enum class TTokenKind { Atom, String, Nil, Open, Close };

struct TToken {
  TTokenKind kind;
  QByteArray text;  // atoms as sent; strings and literals with their contents
};

// The tokens of a response. False when it cannot be split (an unclosed quote, a
// literal whose bytes are missing).
bool Tokens(const QByteArray& response, QList<TToken>& tokens);

// A "* LIST (flags) delimiter name" line: the name as sent (still in modified UTF-7).
bool ListName(const QByteArray& response, QByteArray& name);

// A "* n FETCH (... BODY[] body ...)" line: the message number and the body.
bool FetchBody(const QByteArray& response, int& number, QByteArray& body);

// The tag and status of a tagged line ("A0001 OK ..."): false for an untagged line.
bool TaggedStatus(const QByteArray& response, QByteArray& tag, QByteArray& status);

// A mailbox name in modified UTF-7 (RFC 3501 5.1.3) as text; a name that is not
// valid modified UTF-7 is taken as Latin-1.
QString DecodeMailboxName(const QByteArray& name);

// A mailbox name as a quoted string of a command.
QByteArray QuotedName(const QByteArray& name);

}  // namespace ImapAnswer
