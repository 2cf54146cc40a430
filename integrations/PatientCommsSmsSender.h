#pragma once
// The SMS gateway: one HTTPS POST of a JSON object per text, its JSON answer read
// into a result; a refusal raises EPatientCommsError.

#include "integrations/SmsIntf.h"
#include "platform/Curl.h"
#include "platform/Exceptions.h"

#include <QString>

class EPatientCommsError : public EArvaleError {
public:
  EPatientCommsError(const QString& message, int32_t statusId) : EArvaleError(message), m_statusId(statusId) {}
  const char* className() const override { return "EPatientCommsError"; }
  int32_t StatusId() const { return m_statusId; }

private:
  int32_t m_statusId;
};

// The gateway's answer, read at once from its text. Text that is not a JSON object, or a
// member of the wrong type (a null MessageId reads 0), raises EConvertError or
// EInvalidCast with the JSON reader's message.
class TPatientCommsResult : public ISmsSendResult {
public:
  explicit TPatientCommsResult(const QByteArray& reply);
  int32_t GetCredits() const override { return m_credits; }
  int32_t GetMessageId() const override { return m_messageId; }
  QString GetStatus() const override { return m_status; }
  int32_t GetStatusId() const override { return m_statusId; }
  bool GetSuccess() const override { return m_success; }
  QString GetErrors() const override { return m_errors; }

private:
  QString m_status;
  bool m_success = false;
  int32_t m_credits = 0;
  int32_t m_messageId = 0;
  int32_t m_statusId = 0;
  QString m_errors;
};

// Where the gateway is: the machine's `Software\Arvale\SMS` values "GatewayURL" (a
// host, with an optional port and scheme; https when it names none) and
// "CustomerSiteId" (the practice's site at the gateway) and "TimeoutSeconds" (how
// long a connection may take, and how long the gateway may send nothing, before the
// text fails). platform/FORMAT.md.
struct TSmsGatewaySettings {
  QString gatewayURL;
  QString customerSiteId;
  int timeoutSeconds = 60;

  static TSmsGatewaySettings FromSettings();
  // Whether a gateway is named (GatewayURL not empty or blank).
  bool IsSetUp() const { return !gatewayURL.trimmed().isEmpty(); }
  // The address of the single-send request: the scheme (https unless the setting
  // names one), the host, then /public/SingleSend.
  QString SingleSendURL() const;
};

class TPatientCommsSmsSender : public ISmsSender {
public:
  static const QString DefaultAPIKey;
  static const QString DefaultPassword;
  static const QString DefaultUsername;

  TPatientCommsSmsSender(const QString& apiKey, const QString& source, const QString& customerSiteId,
                         const QString& password, const QString& username, const TSmsGatewaySettings& gateway,
                         Curl::TlsOptions tls = Curl::TlsOptions::FromSettings());

  std::shared_ptr<IInterface> Send(const QString& mobileNumber, const QString& message) override;
  int32_t GetCredits(const std::shared_ptr<IInterface>& reply) override;

  // The request body: the six members in the gateway's order, compact.
  QByteArray Body(int64_t destination, const QString& message) const;

private:
  QByteArray Post(const QByteArray& body) const;

  const QString m_apiKey, m_source, m_customerSiteId, m_password, m_username, m_url;
  const int m_timeoutSeconds;
  const Curl::TlsOptions m_tls;
};
