/*
 * Sends a text message through an HTTP gateway and turns the JSON reply into a result object. The
 * registry settings supply the URL and timeout, which the sender copies when it is built. A send
 * converts the mobile number to digits, builds the JSON body, posts it and parses the reply; a bad
 * number, a reply of the wrong shape or a status other than 1 throws. The credit count is read
 * afterwards from the result that a send returned.
 */
#include "integrations/PatientCommsSmsSender.h"

#include "integrations/SmsUtilities.h"
#include "model/JsonUtils.h"
#include "platform/CSIntf.h"
#include "platform/Registry.h"

#include <curl/curl.h>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

// A missing member gives an empty string, but null or another type throws the JSON library's type
// error, which the result's constructor converts.
QString jsonString(const TJsonValue& reply, const char* name) {
  auto it = reply.find(name);
  return it == reply.end() ? QString() : QString::fromStdString(it->get<std::string>());
}

// A missing member reads as the type's empty value; null only where it is allowed.
template <class T> T jsonValue(const TJsonValue& reply, const char* name, bool nullAllowed = false) {
  auto it = reply.find(name);
  if (it == reply.end() || (nullAllowed && it->is_null())) return T{};
  return it->get<T>();
}

// The JSON library's type error for a value that is not an object.
void requireObject(const TJsonValue& value) {
  // Looking up a key by name throws for anything that is not an object, so the call is made only
  // for its exception.
  if (!value.is_object()) (void)value.at("");
}

// libcurl may call this several times for one reply, so each piece is appended. Returning less
// than the full size would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
  return size * count;
}

// Digits only, as a 64-bit whole number; the class library's conversion error else.
int64_t toInt64(const QString& text) {
  // The digit check turns away signs and spaces that toLongLong would accept, such as "+44". The
  // empty test is needed because all_of is true for no characters; a number too big for 64 bits
  // clears ok in the conversion.
  bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  const qlonglong value = ok ? text.toLongLong(&ok) : 0;
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return value;
}

}  // namespace

const QString TPatientCommsSmsSender::DefaultAPIKey = QStringLiteral("d41e07c2-9b3a-4f58-8e61-2c7a95b0f3d4");
const QString TPatientCommsSmsSender::DefaultPassword = QStringLiteral("Tq7vLm2X");
const QString TPatientCommsSmsSender::DefaultUsername = QStringLiteral("ARVALE1");

// Reads the reply's members and turns the JSON library's exceptions into EConvertError, so callers
// need not know that library. ParseObject runs outside the try, so its own errors pass through
// unchanged.
TPatientCommsResult::TPatientCommsResult(const QByteArray& reply) {
  const TJsonValue json = TJsonUtils::ParseObject(QString::fromUtf8(reply));
  try {
    m_statusId = jsonValue<int32_t>(json, "StatusId");
    m_credits = jsonValue<int32_t>(json, "Credits");
    // MessageId is the one number that may be null; it then reads as 0, the same as when it is
    // missing.
    m_messageId = jsonValue<int32_t>(json, "MessageId", true);
    m_success = jsonValue<bool>(json, "Success");
    m_status = jsonString(json, "Status");
    auto errors = json.find("Errors");
    if (errors != json.end()) {
      // items() would also walk an array or a single value, so anything but an object, null
      // included, is turned away first.
      requireObject(*errors);
      // Each text entry becomes one line: a member "Destination" with the value "Invalid" adds
      // "Destination (Invalid)." and CR LF. Entries of other types are skipped.
      for (const auto& [name, value] : errors->items())
        if (value.is_string())
          m_errors += QString::fromStdString(name) + QStringLiteral(" (") +
                      QString::fromStdString(value.get<std::string>()) + QStringLiteral(").\r\n");
    }
  } catch (const nlohmann::json::exception& e) {
    throw EConvertError(QStringLiteral("Invalid JSON reply: %1").arg(QString::fromUtf8(e.what())));
  }
}

TSmsGatewaySettings TSmsGatewaySettings::FromSettings() {
  TSmsGatewaySettings settings;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY::LocalMachine);
  if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\SMS"))) {
    settings.gatewayURL = registry.ReadString(QStringLiteral("GatewayURL"));
    settings.customerSiteId = registry.ReadString(QStringLiteral("CustomerSiteId"));
    settings.timeoutSeconds = registry.ReadInteger(QStringLiteral("TimeoutSeconds"), settings.timeoutSeconds);
    // To libcurl a 0 means its own default for connecting and no low-speed check at all, so 0 and
    // negative values fall back to the built-in timeout.
    if (settings.timeoutSeconds <= 0) settings.timeoutSeconds = TSmsGatewaySettings{}.timeoutSeconds;
  }
  return settings;
}

// Trailing slashes are cut before the path is added, so "gw//" and "gw" give the same URL. A
// setting that names its own scheme keeps it; otherwise https is put in front.
QString TSmsGatewaySettings::SingleSendURL() const {
  QString url = gatewayURL.trimmed();
  while (url.endsWith(u'/')) url.chop(1);
  if (!url.contains(QStringLiteral("://"))) url.prepend(QStringLiteral("https://"));
  return url + QStringLiteral("/public/SingleSend");
}

// Only the URL and the timeout are taken from the gateway settings; the site ID sent is the
// separate argument, not the one in the settings.
TPatientCommsSmsSender::TPatientCommsSmsSender(const QString& apiKey, const QString& source,
                                               const QString& customerSiteId, const QString& password,
                                               const QString& username, const TSmsGatewaySettings& gateway,
                                               Curl::TlsOptions tls)
    : m_apiKey(apiKey),
      m_source(source),
      m_customerSiteId(customerSiteId),
      m_password(password),
      m_username(username),
      m_url(gateway.SingleSendURL()),
      m_timeoutSeconds(gateway.timeoutSeconds),
      m_tls(std::move(tls)) {}

QByteArray TPatientCommsSmsSender::Body(int64_t destination, const QString& message) const {
  // The ordered type writes the members in the order they are added here; the plain json type
  // would sort them by name.
  nlohmann::ordered_json body;
  body["APIKey"] = m_apiKey.toStdString();
  body["Username"] = m_username.toStdString();
  body["Source"] = m_source.toStdString();
  body["Destination"] = destination;
  body["CustomerSiteId"] = m_customerSiteId.toStdString();
  body["Message"] = message.toStdString();
  return QByteArray::fromStdString(body.dump());
}

std::shared_ptr<IInterface> TPatientCommsSmsSender::Send(const QString& mobileNumber, const QString& message) {
  // Converted first, so a number that is not all digits throws before anything is posted.
  const int64_t destination = toInt64(TSmsUtilities::ToInternationalNumber(mobileNumber));
  const QByteArray body = Body(destination, message);
  CodeSite().LogText(QStringLiteral("SMS JSON: \r\n") + QString::fromUtf8(body));
  auto result = std::make_shared<TPatientCommsResult>(Post(body));
  // StatusId alone decides; the Success flag is not looked at. A reply without a StatusId reads as
  // 0 and so throws too.
  if (result->GetStatusId() != 1)
    throw EPatientCommsError(result->GetStatus() + QStringLiteral(". ") + result->GetErrors(), result->GetStatusId());
  return result;
}

// Gives 0 for a null reply or an object of another kind, so 0 does not prove that the credits have
// run out.
int32_t TPatientCommsSmsSender::GetCredits(const std::shared_ptr<IInterface>& reply) {
  auto result = std::dynamic_pointer_cast<ISmsSendResult>(reply);
  return result ? result->GetCredits() : 0;
}

QByteArray TPatientCommsSmsSender::Post(const QByteArray& body) const {
  Curl::THandle handle;
  CURL* curl = handle.Get();
  const QByteArray url = m_url.toUtf8();
  const QByteArray user = m_username.toUtf8();
  const QByteArray password = m_password.toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the bytes, so body must stay alive and unchanged
  // until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_slist* headers = nullptr;
  // "Expect:" with no value stops libcurl from adding its own Expect header, which would have it
  // wait for a go-ahead before sending a larger body.
  for (const char* header : {"Content-Type: application/json", "Accept: */*", "Accept-Encoding: *", "Expect:"})
    headers = curl_slist_append(headers, header);
  // The list must outlive the transfer, so it is freed on leaving the function, also when an
  // exception passes through.
  struct FreeHeaders {
    curl_slist* list;
    ~FreeHeaders() { curl_slist_free_all(list); }
  } freeHeaders{headers};
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
  // An HTTP status of 400 or more fails the transfer, so an error page is not taken for a JSON
  // reply.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // A gateway that stops answering must not hold the run for good.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_timeoutSeconds));
  // Gives up when less than 1 byte a second moves for the whole timeout. There is no limit on the
  // total time, so a slow reply that keeps moving is let through.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_timeoutSeconds));
  QByteArray reply;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  handle.ApplyTls(m_tls, m_url, [](const QString& line) { CodeSite().LogWarning(line); });
  handle.Perform();
  return reply;
}
