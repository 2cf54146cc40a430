/*
 * Sends the files through up to two senders in turn, sharing a set of the paths already reported
 * sent. Execute runs the SMTP sender unless the registry setting excludes it, then the component
 * if the first did not succeed. Each run goes through tryOne, which passes on only the unreported
 * files and turns an ordinary failure into a logged false.
 */
#include "claims/EdiCompositeEsmtpSender.h"

#include "claims/EdiDotNetEsmtpSender.h"
#include "claims/EdiNativeEsmtpSender.h"
#include "claims/EdiSslBase.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

namespace {

// A missing key or a missing value both answer false, which leaves both senders in use.
bool dotNetOnly() {
  TMyRegistry registry;
  const QString key = QStringLiteral("\\") + QString::fromUtf16(TEdiCompositeEsmtpSender::SettingsKey);
  if (!registry.OpenKeyReadOnly(key)) return false;
  const QString value = QString::fromUtf16(TEdiCompositeEsmtpSender::DotNetOnlyValue);
  return registry.ValueExists(value) && registry.ReadBool(value, false);
}

}  // namespace

TEdiCompositeEsmtpSender::TEdiCompositeEsmtpSender(std::shared_ptr<TEdiEmailSenderParameters> parameters)
    : m_parameters(std::move(parameters)) {}

TEdiCompositeEsmtpSender::~TEdiCompositeEsmtpSender() = default;

bool TEdiCompositeEsmtpSender::tryOne(
    const std::function<std::unique_ptr<IEdiEmailer>(std::shared_ptr<IEdiEmailSenderParameters>)>& make) {
  // Worked out afresh for each sender. With files a, b and c, if the first sender reports a and
  // then fails, the second is given b and c.
  QStringList remaining;
  for (const QString& file : m_parameters->Files())
    if (!m_reported.contains(file)) remaining.append(file);
  const IEdiTransport::TFileSentEvent onFileSent = m_parameters->OnFileSent();
  // A file counts as reported once the report starts: it went, whatever the report does.
  auto parameters = m_parameters->With(remaining, [this, onFileSent](const QString& path) {
    m_reported.insert(path);
    if (onFileSent) onFileSent(path);
  });
  try {
    make(parameters)->Execute();
    return true;
  } catch (const EEdiServerNotTrusted& e) {
    // Final: the component would hand the same server the password and the claims.
    if (const TLogCallback log = m_parameters->OnLog()) log(QStringLiteral("Error: ") + e.message());
    // Rethrown, because an answer of false would make Execute go on to the component.
    throw;
  } catch (const Exception& e) {
    if (const TLogCallback log = m_parameters->OnLog()) log(QStringLiteral("Error: ") + e.message());
    return false;
  }
}

void TEdiCompositeEsmtpSender::Execute() {
  m_parameters->Check();
  const bool onlyComponent = dotNetOnly();
  if (onlyComponent) {
    if (const TLogCallback log = m_parameters->OnLog())
      log(Format(u"Only trying .Net emailer owing to registry setting (HKCU\\%s\\%s)",
                 {QString::fromUtf16(SettingsKey), QString::fromUtf16(DotNetOnlyValue)}));
  }
  // Reset so that an earlier Execute on this object does not count as success. The reported paths
  // are kept, so a repeated call leaves those files out.
  m_succeeded = false;
  if (!onlyComponent)
    m_succeeded = tryOne([](std::shared_ptr<IEdiEmailSenderParameters> parameters) -> std::unique_ptr<IEdiEmailer> {
      return std::make_unique<TEdiNativeEsmtpSender>(std::move(parameters));
    });
  if (!m_succeeded)
    m_succeeded = tryOne([](std::shared_ptr<IEdiEmailSenderParameters> parameters) -> std::unique_ptr<IEdiEmailer> {
      return std::make_unique<TEdiDotNetEsmtpSender>(std::move(parameters));
    });
  // The senders' own errors have gone only to the log callback, so this general text is what the
  // caller receives.
  if (!m_succeeded) throw EEdiProcessorError(QStringLiteral("Send files failed."));
}
