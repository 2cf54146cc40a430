/*
 * Hands claim files to an external e-mail program over the JSON interop channel. Create uses the
 * creator that was set, or else starts the registered local server. The process class sends the
 * settings in Initialize and a path in SendFile, so Initialize comes first.
 */
#include "claims/EmailSenderComponent.h"

#include "model/JsonServices.h"
#include "platform/CSIntf.h"
#include "platform/SysUtils.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace EmailSenderComponent {

namespace {

std::mutex creatorLock;
TCreator currentCreator;

}  // namespace

std::shared_ptr<IEmailSenderComponent> Create() {
  // The creator is copied under the lock but called after its release, since a creator calling
  // SetCreator would otherwise block on a mutex its own thread holds.
  TCreator creator;
  {
    std::lock_guard<std::mutex> guard(creatorLock);
    creator = currentCreator;
  }
  if (creator) return creator();
  return std::make_shared<TEmailSenderComponentProcess>(
      StartLocalServer(QString::fromUtf16(ClassID), QString::fromUtf16(Name)));
}

void SetCreator(TCreator creator) {
  std::lock_guard<std::mutex> guard(creatorLock);
  currentCreator = std::move(creator);
}

QString SettingsText(const QString& host, int port, const QString& userName, const QString& password,
                     const QString& sender, const QString& recipient) {
  // The port stays a JSON number, and dump escapes quotes and backslashes, so a password may
  // contain them.
  const nlohmann::json settings = nlohmann::json::array(
      {host.toStdString(), port, userName.toStdString(), password.toStdString(), sender.toStdString(),
       recipient.toStdString()});
  return QString::fromStdString(settings.dump());
}

}  // namespace EmailSenderComponent

TEmailSenderComponentProcess::TEmailSenderComponentProcess(std::shared_ptr<IJsonInterop> interop)
    : m_interop(std::move(interop)) {}

void TEmailSenderComponentProcess::Initialize(const QString& host, int port, const QString& userName,
                                              const QString& password, const QString& sender,
                                              const QString& recipient) {
  const QString result = m_interop->Initialise(
      EmailSenderComponent::SettingsText(host, port, userName, password, sender, recipient),
      [](const QString& text) { CodeSite().LogText(QStringLiteral("E-mail sender: ") + text); });
  if (result.compare(QLatin1String("OK"), Qt::CaseInsensitive) != 0)
    throw EComError(Format(u"%s refused its settings: %s", {QString::fromUtf16(EmailSenderComponent::Name), result}));
}

// An error text raises nothing here, unlike in Initialize; the caller must compare the answer with
// "OK".
QString TEmailSenderComponentProcess::SendFile(const QString& path) { return m_interop->Process(path); }
