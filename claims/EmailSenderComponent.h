#pragma once
// The e-mail sender component: the outside program that sends claim files when the
// built-in SMTP client cannot. IEmailSenderComponent is what the program calls; its
// binding runs the program registered for the component's class like the JSON
// services component (platform/JsonInterop.h), in the same frames: Initialise
// carries the six settings as a JSON array, answered "OK"; Process carries a file's
// path, answered with the send's result ("OK" or an error text). platform/FORMAT.md
// gives the frames.

#include "platform/JsonInterop.h"

#include <QString>

#include <functional>
#include <memory>

class IEmailSenderComponent {
public:
  virtual ~IEmailSenderComponent() = default;
  // Raises EComError when the component refuses the settings or cannot be reached.
  virtual void Initialize(const QString& host, int port, const QString& userName, const QString& password,
                          const QString& sender, const QString& recipient) = 0;
  // "OK" (in any case) when the file went; otherwise the reason.
  virtual QString SendFile(const QString& path) = 0;
};

namespace EmailSenderComponent {

inline constexpr char16_t ClassID[] = u"{A32F494B-9A01-4108-8B94-7FA37FF89E36}";
inline constexpr char16_t InterfaceID[] = u"{73F3CF50-C6F8-4A26-AF23-C38353D67776}";
// What errors call it.
inline constexpr char16_t Name[] = u"E-mail sender component";

using TCreator = std::function<std::shared_ptr<IEmailSenderComponent>()>;

// Makes the component on the calling thread, which alone may use it: through the
// creator set (tests), else by starting its registered program. EComError
// "E-mail sender component is not installed (class {...} is not registered)" when
// none is registered.
std::shared_ptr<IEmailSenderComponent> Create();
// Replaces how Create makes it; an empty creator restores the registered program.
void SetCreator(TCreator creator);

// The Initialise text of the settings: ["host", port, "user", "password", "sender",
// "recipient"].
QString SettingsText(const QString& host, int port, const QString& userName, const QString& password,
                     const QString& sender, const QString& recipient);

}  // namespace EmailSenderComponent

// The binding over the registered program.
class TEmailSenderComponentProcess : public IEmailSenderComponent {
public:
  explicit TEmailSenderComponentProcess(std::shared_ptr<IJsonInterop> interop);

  void Initialize(const QString& host, int port, const QString& userName, const QString& password,
                  const QString& sender, const QString& recipient) override;
  QString SendFile(const QString& path) override;

private:
  std::shared_ptr<IJsonInterop> m_interop;
};
