#pragma once
// The EDI run's transport of practices that claim through eDental: each eDental claim
// file waiting in the Outbox is handed to the eDental services, which send it through
// the eDental adapter. Answers come back through the adapter, not through here.

#include "claims/EdiProcessorIntf.h"
#include "claims/Logger.h"

class IeDentalServices;

class TeDentalEdiTransport : public TLogger, public IEdiTransport {
public:
  static inline const QString Mask = QStringLiteral("*.json");

  // Made on the main thread: fetches the mediator's eDental services (made there on
  // first use) and starts them; SendFiles uses them from the run's worker.
  explicit TeDentalEdiTransport(TLogCallback log);
  ~TeDentalEdiTransport() override;

  bool Connect() override { return true; }
  void Disconnect() override {}
  // Every "*.json" file of the folder in name order: SendClaimFile, then onFileSent.
  // An error of either ends the loop; the files after it stay for the next run.
  void SendFiles(const QString& folder, const TFileSentEvent& onFileSent) override;
  void ReceiveFiles(const QString&, const QString&) override {}
  bool IsAsync() override { return false; }

private:
  std::shared_ptr<IeDentalServices> m_services;
};

// Registers the transport's maker with the EDI processor's factory; the programs'
// start-up calls it.
void RegistereDentalEdiTransport();
