/*
 * Passes the claim files of a folder to the eDental services one after another. The constructor
 * fetches and starts the services, which SendFiles then uses, and a registered maker lets the EDI
 * processor create the transport by its kind.
 */
#include "claims/eDentalEdiTransport.h"

#include "claims/EdiTestTransport.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/eDentalIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

TeDentalEdiTransport::TeDentalEdiTransport(TLogCallback log) : TLogger(std::move(log)) {
  const auto mediator = Mediator();
  if (!mediator) throw EArvaleError(QStringLiteral("The eDental services are not available in this program"));
  m_services = mediator->GeteDentalServices();
  m_services->Start();
}

TeDentalEdiTransport::~TeDentalEdiTransport() = default;

void TeDentalEdiTransport::SendFiles(const QString& folder, const TFileSentEvent& onFileSent) {
  const QString base = EdiFolderWithDelimiter(folder);
  const QString pattern = base + Mask;
  CodeSite().LogText(Format(u"TeDentalEdiTransport.SendFiles( '%s' )", {pattern}));
  Log(QStringLiteral("Sending eDental claims in files matching ") + pattern);
  for (const QString& name : EdiOutboxFiles(base, Mask)) {
    const QString path = base + name;
    CodeSite().LogText(Format(u"Sending %s", {path}));
    Log(QStringLiteral("Sending file ") + name);
    // An exception here skips the callback below, so a file is reported only after its call has
    // returned normally.
    m_services->SendClaimFile(path);
    if (onFileSent) onFileSent(path);
  }
}

void RegistereDentalEdiTransport() {
  // The maker's second argument is not used by this transport.
  RegisterEdiTransport(TEdiTransportKind::EDental, [](const TLogCallback& log, const QString&) -> std::shared_ptr<IEdiTransport> {
    return std::make_shared<TeDentalEdiTransport>(log);
  });
}
