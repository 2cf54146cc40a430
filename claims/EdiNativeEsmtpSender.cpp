/*
 * Mails claim files one by one over a libcurl SMTP handle. Execute sets what all messages share
 * (server, login, sender, recipients), then sendFile builds the headers and two MIME parts for
 * each file, performs the transfer and reports the file as sent. The handle keeps only pointers to
 * the lists and the MIME tree, so these must live as long as it may use them.
 */
#include "claims/EdiNativeEsmtpSender.h"

#include "platform/SysUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>

namespace {

// The owned pieces of one message, freed on every path.
struct TMessageParts {
  // Both free functions accept null, so a message given up halfway is released correctly.
  curl_mime* mime = nullptr;
  curl_slist* headers = nullptr;
  ~TMessageParts() {
    curl_mime_free(mime);
    curl_slist_free_all(headers);
  }
};

// The file in base64, in lines of 76 characters joined by CR LF, as libcurl's own
// encoder writes a part. Encoded here because that encoder hands the upload 256 bytes
// of the file at a time: a claim file of a megabyte went out as thousands of small TLS
// records, each a write of its own.
QByteArray Base64Lines(const QByteArray& data) {
  // 200 encoded characters become lines of 76, 76 and 48 with two breaks between them, 204 bytes
  // in all. No break follows the last line.
  constexpr qsizetype LineLength = 76;
  const QByteArray encoded = data.toBase64();
  QByteArray lines;
  lines.reserve(encoded.size() + encoded.size() / LineLength * 2);
  for (qsizetype at = 0; at < encoded.size(); at += LineLength) {
    if (at > 0) lines += "\r\n";
    lines.append(encoded.constData() + at, std::min(LineLength, encoded.size() - at));
  }
  return lines;
}

struct TRecipientList {
  curl_slist* list = nullptr;
  ~TRecipientList() { curl_slist_free_all(list); }
};

// SMTP wants the addresses of the envelope in angle brackets.
QByteArray angle(const QString& address) { return "<" + address.toUtf8() + ">"; }

}  // namespace

// The base class is built before the members, so the parameters are read here before they are
// moved away.
TEdiNativeEsmtpSender::TEdiNativeEsmtpSender(std::shared_ptr<IEdiEmailSenderParameters> parameters)
    : TEdiSslBase(parameters->OnLog(), parameters->OnFileSent()), m_parameters(std::move(parameters)) {}

TEdiNativeEsmtpSender::~TEdiNativeEsmtpSender() = default;

void TEdiNativeEsmtpSender::Execute() {
  const QString host = m_parameters->Host().trimmed();
  const int port = m_parameters->Port();
  const QString address = Format(u"%s:%d", {host, port});
  Log(Format(u"Connecting to SMTP server %s using the built-in client", {address}));
  // The recipients' list must outlive the handle, which holds it until it ends.
  TRecipientList recipients;
  Curl::THandle handle;
  PrepareHandle(handle, address);
  CURL* curl = handle.Get();
  const QByteArray url = Format(u"smtp://%s:%d", {host, port}).toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  // The transfer fails if the server does not offer STARTTLS, rather than going on unencrypted.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  const QByteArray user = m_parameters->Username().toUtf8();
  const QByteArray password = m_parameters->Password().toUtf8();
  // Without a user name no login is set up at all.
  if (!user.isEmpty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
  }
  const QByteArray from = angle(m_parameters->SenderEmail().trimmed());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
  for (const QString& recipient : EdiRecipients(m_parameters->RecipientEmail()))
    recipients.list = curl_slist_append(recipients.list, angle(recipient).constData());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.list);
  try {
    Log(QStringLiteral("Sending files..."));
    for (const QString& path : m_parameters->Files()) {
      // A path that is no longer a file is passed over without an error and is not reported as
      // sent.
      if (!QFileInfo(path).isFile()) continue;
      // Using the same handle again lets libcurl keep the connection open between messages.
      sendFile(handle, path, address);
    }
  } catch (...) {
    Log(QStringLiteral("Disconnecting from SMTP server"));
    throw;
  }
  Log(QStringLiteral("Disconnecting from SMTP server"));
}

void TEdiNativeEsmtpSender::sendFile(Curl::THandle& handle, const QString& path, const QString& address) {
  CURL* curl = handle.Get();
  const QString name = QFileInfo(path).fileName();
  TMessageParts parts;
  const QByteArray fromHeader = "From: " + m_parameters->SenderEmail().trimmed().toUtf8();
  const QByteArray toHeader = "To: " + EdiRecipients(m_parameters->RecipientEmail()).join(QStringLiteral(", ")).toUtf8();
  const QByteArray subject = "Subject: EDI Transmission: " + name.toUtf8();
  const QByteArray date =
"Date: " + DateTimeToQDateTime(Now()).toString(Qt::RFC2822Date).toLatin1();
  for (const QByteArray& header : {fromHeader, toHeader, subject, date, QByteArray("MIME-Version: 1.0")})
    parts.headers = curl_slist_append(parts.headers, header.constData());
  parts.mime = curl_mime_init(curl);
  curl_mimepart* text = curl_mime_addpart(parts.mime);
  const QByteArray body = "Attachment: " + name.toUtf8() + "\r\n";
  curl_mime_data(text, body.constData(), size_t(body.size()));
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mimepart* file = curl_mime_addpart(parts.mime);
  QFile source(path);
  if (!source.open(QIODevice::ReadOnly)) throw EEdiProcessorError(Format(u"Cannot read %s", {path}));
  const QByteArray contents = source.readAll();
  // readAll signals a failure only through error(), so without this check a file read in part
  // would be sent as if complete.
  if (source.error() != QFileDevice::NoError) throw EEdiProcessorError(Format(u"Cannot read %s", {path}));
  const QByteArray encoded = Base64Lines(contents);
  curl_mime_data(file, encoded.constData(), size_t(encoded.size()));
  const QByteArray fileName = name.toUtf8();
  curl_mime_filename(file, fileName.constData());
  curl_mime_type(file, "application/octet-stream");
  // The content is encoded already, so the header only declares it and libcurl is not asked to
  // encode again. The final 1 hands the list to the MIME part, which frees it.
  curl_mime_headers(file, curl_slist_append(nullptr, "Content-Transfer-Encoding: base64"), 1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, parts.headers);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, parts.mime);
  Log(QStringLiteral("Sending ") + name);
  try {
    handle.Perform();
  } catch (const ECurlError& e) {
    // The handle outlives this message's parts, so its pointers to them are cleared before they
    // are freed, here and after a success.
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    const QString text = Format(u"SMTP server %s: %s", {address, e.message()});
    // The trust error is told apart so that callers can recognise a refused server by type.
    if (dynamic_cast<const ECurlTrustError*>(&e)) throw EEdiServerNotTrusted(text);
    throw EEdiProcessorError(text);
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // Reached only when the transfer succeeded, so a file that failed is never reported.
  FileSent(path);
}
