/*
 * Collects response files over one IMAP session. Execute lists the mailboxes, receiveMailbox
 * selects one and closes it again, and receiveMessage fetches a message, saves its named
 * attachments and flags it. They share one TConnection, which sends a command and reads until the
 * answer with the same tag, so commands run strictly one after another. Message numbers refer to
 * the selected mailbox, so SEARCH, FETCH and STORE must stay between its SELECT and CLOSE.
 * Protocol failures are raised as EEdiProcessorError and end the run, while an attachment that
 * cannot be saved only keeps its message on the server.
 */
#include "claims/EdiImapsReceiver.h"

#include "claims/ImapAnswer.h"
#include "claims/MimeReader.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

#include <curl/curl.h>
#include <poll.h>

// One logged-in IMAP connection: libcurl connects, makes the TLS session and logs in
// (CONNECT_ONLY); the commands and their answers then go over that session.
class TEdiImapsReceiver::TConnection {
public:
  // The handle is held by reference and must outlive the connection; Execute declares it first for
  // that reason. The address serves only the error texts.
  TConnection(Curl::THandle& handle, QString address, int responseMs)
      : m_handle(handle), m_address(std::move(address)), m_responseMs(responseMs) {}

  // Must succeed before the first Command, which needs both the logged-in session and the socket
  // found here.
  void Open() {
    // With this option Perform returns once the login is done and leaves the connection open for
    // curl_easy_send and curl_easy_recv.
    curl_easy_setopt(m_handle.Get(), CURLOPT_CONNECT_ONLY, 1L);
    try {
      m_handle.Perform();
    } catch (const ECurlError& e) {
      throw EEdiProcessorError(Format(u"IMAP server %s: %s", {m_address, e.message()}));
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    // libcurl still owns the socket. It is wanted here only for poll, as curl_easy_send and
    // curl_easy_recv do not wait by themselves.
    curl_easy_getinfo(m_handle.Get(), CURLINFO_ACTIVESOCKET, &socket);
    if (socket == CURL_SOCKET_BAD) throw EEdiProcessorError(Format(u"IMAP server %s: no connection", {m_address}));
    m_socket = socket;
  }

  // Sends the command and reads until its tagged answer; the untagged answers come
  // back. Raises unless the answer is OK.
  QList<QByteArray> Command(const QByteArray& command) {
    // Each command gets a new tag: the first is A0001, the twelfth A0012. Past 9999 the number
    // simply grows longer, since the padding cuts nothing.
    const QByteArray tag = "A" + QByteArray::number(++m_tagNumber).rightJustified(4, '0');
    sendAll(tag + ' ' + command + "\r\n");
    QList<QByteArray> untagged;
    for (;;) {
      const QByteArray response = readResponse();
      QByteArray responseTag, status;
      // A tagged answer that carries some other tag does not end the loop; it is handed back among
      // the untagged ones.
      if (ImapAnswer::TaggedStatus(response, responseTag, status) && responseTag == tag) {
        if (status != "OK") {
          // The error names only the verb, so "FETCH 3 BODY.PEEK[]" is reported as FETCH. A
          // command without a blank, such as LOGOUT, is taken whole.
          const QByteArray verb = command.left(command.indexOf(' ') < 0 ? command.size() : command.indexOf(' '));
          throw EEdiProcessorError(Format(u"IMAP server %s refused %s: %s",
                                          {m_address, QString::fromLatin1(verb), QString::fromUtf8(response)}));
        }
        return untagged;
      }
      untagged.append(response);
    }
  }

private:
  // Waits at most for what is left of the time limit: with a limit of 30000 ms and 12000 elapsed,
  // poll gets 18000. The result of poll is not needed, because the callers try the transfer again
  // and come back here, where a spent limit raises.
  void waitFor(short events, const QElapsedTimer& since) {
    const qint64 left = m_responseMs - since.elapsed();
    if (left <= 0) throw EEdiProcessorError(Format(u"IMAP server %s did not answer in time", {m_address}));
    pollfd fd{int(m_socket), events, 0};
    ::poll(&fd, 1, int(left));
  }

  void sendAll(const QByteArray& bytes) {
    // One limit covers the whole command; partial progress does not extend it.
    QElapsedTimer since;
    since.start();
    qsizetype offset = 0;
    while (offset < bytes.size()) {
      size_t sent = 0;
      const CURLcode code = curl_easy_send(m_handle.Get(), bytes.constData() + offset, size_t(bytes.size() - offset), &sent);
      if (code == CURLE_AGAIN) {
        waitFor(POLLOUT, since);
        continue;
      }
      if (code != CURLE_OK) connectionLost(code);
      // curl_easy_send may take only part of the bytes, so the next round goes on from the first
      // one not yet sent.
      offset += qsizetype(sent);
    }
  }

  QByteArray readResponse() {
    QElapsedTimer since;
    since.start();
    for (;;) {
      QByteArray response;
      QString reason;
      // The buffer is tried before the network, because one read can bring several responses. What
      // lies beyond the first stays in m_pending for the next call.
      const ImapAnswer::TTake take = ImapAnswer::TakeResponse(m_pending, response, reason);
      if (take == ImapAnswer::TTake::Whole) return response;
      if (take == ImapAnswer::TTake::Bad) throw EEdiProcessorError(Format(u"IMAP server %s: %s", {m_address, reason}));
      char buffer[65536];
      size_t received = 0;
      const CURLcode code = curl_easy_recv(m_handle.Get(), buffer, sizeof buffer, &received);
      if (code == CURLE_AGAIN) {
        waitFor(POLLIN, since);
        continue;
      }
      if (code != CURLE_OK) connectionLost(code);
      // A successful read of zero bytes means that the server has ended the connection; without
      // this test the loop would spin.
      if (received == 0) throw EEdiProcessorError(Format(u"IMAP server %s closed the connection", {m_address}));
      m_pending.append(buffer, qsizetype(received));
      // The limit measures silence, not the whole response: a large message may take longer than
      // m_responseMs as long as bytes keep coming.
      since.restart();
    }
  }

  [[noreturn]] void connectionLost(CURLcode code) {
    throw EEdiProcessorError(Format(u"IMAP server %s: %s", {m_address, QString::fromLatin1(curl_easy_strerror(code))}));
  }

  Curl::THandle& m_handle;
  QString m_address;
  int m_responseMs;
  curl_socket_t m_socket = CURL_SOCKET_BAD;
  QByteArray m_pending;
  int m_tagNumber = 0;
};

TEdiImapsReceiver::TEdiImapsReceiver(const QString& folder, const TN3Values& n3, TLogCallback log)
    : TEdiSslBase(std::move(log), {}), m_folder(folder), m_n3(n3) {}

TEdiImapsReceiver::~TEdiImapsReceiver() = default;

QString TEdiImapsReceiver::SafeFileName(const QString& attachmentName) {
  QString name = attachmentName;
  // The later of the two separators counts, whichever system wrote the name: "in/a\b.edi" becomes
  // "b.edi".
  const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (cut >= 0) name = name.mid(cut + 1);
  QString clean;
  for (const QChar c : name)
    if (c.unicode() >= 0x20 && c.unicode() != 0x7F && !(c.unicode() >= 0x80 && c.unicode() < 0xA0)) clean += c;
  // Trimming follows the removal of control characters, so blanks that stood behind them go too,
  // and the test for "." and ".." sees the final name.
  clean = clean.trimmed();
  if (clean.isEmpty() || clean == u"." || clean == u"..") return QString();
  // The limit counts bytes, not characters: 200 letters of two bytes each make 400 and are too
  // long.
  constexpr qsizetype MaxBytes = 255;
  if (clean.toUtf8().size() <= MaxBytes) return clean;
  // A dot in first place starts no extension, so a name like ".profile" is all base.
  const qsizetype dot = clean.lastIndexOf(u'.');
  QString extension = dot > 0 ? clean.mid(dot) : QString();
  if (extension.toUtf8().size() > 32) extension.clear();  // not an extension worth keeping
  QString base = extension.isEmpty() ? clean : clean.left(dot);
  // Only the base shrinks: 300 letters "a" with ".edi" end as 251 letters and the 4 bytes of the
  // extension. Where a cut would split a surrogate pair, its other half goes as well, so no broken
  // character is left.
  while (!base.isEmpty() && (base + extension).toUtf8().size() > MaxBytes) {
    base.chop(1);
    if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
  }
  return base + extension;
}

void TEdiImapsReceiver::Execute() {
  const QString host = m_n3.EmailServer.trimmed();
  // The settings are checked before anything is logged or connected, so a bad one raises without
  // reaching a server.
  EdiEmail::CheckServer(host, m_n3.ImapPort, QStringLiteral("The IMAP port"));
  EdiEmail::CheckNoLineBreak(host, QStringLiteral("e-mail server"));
  const QString address = Format(u"%s:%d", {host, m_n3.ImapPort});
  Log(QStringLiteral("Connecting to IMAP server"));
  Curl::THandle handle;
  PrepareHandle(handle, address);
  const QByteArray url = Format(u"imaps://%s:%d/", {host, m_n3.ImapPort}).toUtf8();
  curl_easy_setopt(handle.Get(), CURLOPT_URL, url.constData());
  const QByteArray user = m_n3.Username.toUtf8();
  const QByteArray password = m_n3.Password.toUtf8();
  curl_easy_setopt(handle.Get(), CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(handle.Get(), CURLOPT_PASSWORD, password.constData());
  TConnection connection(handle, address, Timeouts().responseMs);
  try {
    connection.Open();
    // The two lists run in step: names holds the form the server sent, which SELECT must repeat,
    // and shown the decoded form for the log and the "[" test.
    QList<QByteArray> names;
    QStringList shown;
    for (const QByteArray& response : connection.Command("LIST \"\" \"*\"")) {
      QByteArray name;
      if (!ImapAnswer::ListName(response, name)) continue;
      names.append(name);
      shown.append(ImapAnswer::DecodeMailboxName(name));
    }
    Log(QStringLiteral("Found mailboxes ") + shown.join(QStringLiteral(", ")));
    for (qsizetype i = 0; i < names.size(); ++i) {
      // A line break or NUL cannot stand in a quoted IMAP string, and a break would end the
      // command early, so such a mailbox is passed over.
      if (shown[i].contains(u'[') || names[i].contains('\r') || names[i].contains('\n') || names[i].contains('\0')) {
        Log(QStringLiteral("Ignoring ") + shown[i]);
        continue;
      }
      Log(QStringLiteral("Retrieving messages from ") + shown[i]);
      receiveMailbox(connection, names[i], shown[i]);
    }
  } catch (...) {
    // After a failure no LOGOUT is sent, as the session itself may be what broke.
    Log(QStringLiteral("Disconnecting from IMAP server"));
    throw;
  }
  Log(QStringLiteral("Disconnecting from IMAP server"));
  try {
    connection.Command("LOGOUT");
  } catch (const Exception&) {
    // The responses are saved; a server that drops the line at LOGOUT changes nothing.
  }
}

void TEdiImapsReceiver::receiveMailbox(TConnection& connection, const QByteArray& name, const QString& shown) {
  int exists = 0;
  for (const QByteArray& response : connection.Command("SELECT " + ImapAnswer::QuotedName(name))) {
    QList<ImapAnswer::TToken> tokens;
    // The size comes as "* 12 EXISTS", three tokens with the number in the middle. Without such a
    // line exists stays 0 and no message is looked for.
    if (ImapAnswer::Tokens(response, tokens) && tokens.size() == 3 && tokens[0].text == "*" &&
        tokens[2].text.compare("EXISTS", Qt::CaseInsensitive) == 0)
      exists = tokens[1].text.toInt();
  }
  try {
    // The numbers are collected once before the loop. Flagging a message does not renumber the
    // others; only the expunge at CLOSE does.
    for (const int number : undeletedMessages(connection, exists)) receiveMessage(connection, number, shown);
  } catch (...) {
    try {
      // CLOSE is tried after an error too, so that messages already saved and flagged leave the
      // server even though a later one failed.
      connection.Command("CLOSE");
    } catch (const Exception&) {
      // The first error is the one to report.
    }
    throw;
  }
  connection.Command("CLOSE");
}

QList<int> TEdiImapsReceiver::undeletedMessages(TConnection& connection, int exists) {
  // A message marked deleted was saved by a run that ended before its CLOSE could
  // expunge it: taken already, it is left for this run's CLOSE.
  QList<int> numbers;
  // An empty mailbox needs no SEARCH.
  if (exists <= 0) return numbers;
  for (const QByteArray& response : connection.Command("SEARCH UNDELETED")) {
    QList<ImapAnswer::TToken> tokens;
    if (!ImapAnswer::Tokens(response, tokens) || tokens.size() < 2 || tokens[0].text != "*" ||
        tokens[1].text.compare("SEARCH", Qt::CaseInsensitive) != 0)
      continue;
    // The numbers start at the third token: "* SEARCH 2 5 9" in a mailbox of 7 gives 2 and 5, as 9
    // lies outside it.
    for (qsizetype i = 2; i < tokens.size(); ++i) {
      bool ok = false;
      const int number = tokens[i].text.toInt(&ok);
      if (ok && number >= 1 && number <= exists) numbers << number;
    }
  }
  // The server need not list them in order; sorting makes the messages come in mailbox order.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void TEdiImapsReceiver::receiveMessage(TConnection& connection, int number, const QString& mailbox) {
  QByteArray message;
  bool found = false;
  // PEEK fetches the whole message without marking it as read.
  for (const QByteArray& response : connection.Command("FETCH " + QByteArray::number(number) + " BODY.PEEK[]")) {
    int fetched = 0;
    QByteArray body;
    // A server may send FETCH data about other messages unasked, so the number must match.
    if (ImapAnswer::FetchBody(response, fetched, body) && fetched == number) {
      message = body;
      found = true;
    }
  }
  if (!found) {
    Log(Format(u"Message %d of %s kept: the server sent no body", {number, mailbox}));
    return;
  }
  int saved = 0, failed = 0;
  for (const TMimePart& part : MimeReader::LeafParts(message)) {
    // Parts without a file name, such as the message text, count neither as saved nor as failed.
    if (part.fileName.trimmed().isEmpty()) continue;
    const QString name = SafeFileName(part.fileName);
    if (name.isEmpty()) {
      Log(Format(u"Message %d of %s: the attachment \"%s\" has no usable file name and is not saved",
                 {number, mailbox, part.fileName}));
      ++failed;
      continue;
    }
    // Caught for each attachment, so that one failure does not stop the others of the message.
    try {
      CodeSite().LogText(QStringLiteral("Saving attachment ") + name);
      const UniqueName target = UniqueFileName(m_folder, name);
      AtomicFile::write(target.path, part.data);
      Log(QStringLiteral("Received ") + target.name);
      ++saved;
    } catch (const Exception& e) {
      Log(Format(u"Message %d of %s: the attachment %s could not be saved: %s", {number, mailbox, name, e.message()}));
      ++failed;
    }
  }
  // Both conditions matter: two saved and one failed keeps the message, and so does a message
  // without any named attachment.
  if (saved > 0 && failed == 0) {
    connection.Command("STORE " + QByteArray::number(number) + " +FLAGS (\\Deleted)");
  } else {
    Log(Format(u"Message %d of %s is kept on the server", {number, mailbox}));
  }
}
