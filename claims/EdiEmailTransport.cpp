/*
 * Joins the EDI processor to the e-mail workers: each send or receive reads the mail settings
 * afresh, builds a worker on the stack and runs it to its end. Log lines of the workers come back
 * through this object's own log. A failure travels to the caller as the worker's exception, since
 * nothing here catches it.
 */
#include "claims/EdiEmailTransport.h"

#include "claims/EdiCompositeEsmtpSender.h"
#include "claims/EdiEmailer.h"
#include "claims/EdiImapsReceiver.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"

#include <QDir>

TEdiEmailTransport::TEdiEmailTransport(std::function<TN3Values()> n3, TLogCallback log)
    : TLogger(std::move(log)), m_n3(std::move(n3)) {}

// The lambda holds a share of the preferences and reads them on each call, so a changed setting
// takes effect at the next send or receive.
TEdiEmailTransport::TEdiEmailTransport(std::shared_ptr<IEdiPreferences> preferences, TLogCallback log)
    : TEdiEmailTransport([preferences] { return TN3Values::Of(preferences->GetN3Preferences()); }, std::move(log)) {}

TEdiEmailTransport::~TEdiEmailTransport() = default;

QStringList TEdiEmailTransport::FilesToSend(const QString& folder) {
  QStringList files;
  // Hidden and system files are asked for by flag, because QDir would otherwise leave them out of
  // the list.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& entry : entries)
    if (entry.fileName().endsWith(QLatin1String(".snd"), Qt::CaseInsensitive)) files.append(entry.absoluteFilePath());
  return files;
}

void TEdiEmailTransport::SendFiles(const QString& folder, const TFileSentEvent& onFileSent) {
  const QStringList files = FilesToSend(folder);
  if (files.isEmpty()) return;
  // The log callback captures this object, so the parameters must not be used after the transport
  // is gone.
  auto parameters = std::make_shared<TEdiEmailSenderParameters>(onFileSent, files, m_n3(),
                                                                [this](const QString& text) { Log(text); });
  TEdiCompositeEsmtpSender(parameters).Execute();
}

void TEdiEmailTransport::ReceiveFiles(const QString& folder, const QString& /*mask*/) {
  TEdiImapsReceiver(folder, m_n3(), [this](const QString& text) { Log(text); }).Execute();
}

void RegisterEdiEmailTransport() {
  RegisterEdiTransport(TEdiTransportKind::Email, [](const TLogCallback& log, const QString&) -> std::shared_ptr<IEdiTransport> {
    return std::make_shared<TEdiEmailTransport>(TCountersHelper::CachedEdiPreferences(), log);
  });
}
