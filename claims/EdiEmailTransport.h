#pragma once
// The N3 transport: claim files go to the Division's mailbox as e-mail attachments,
// one message each; responses are fetched from the practice's mailbox into the
// inbox. Made on the main thread; every call but the constructor comes on the run's
// worker thread, each making its own senders or receiver.

#include "claims/EdiProcessorIntf.h"
#include "claims/Logger.h"

#include <QStringList>

#include <functional>
#include <memory>

class IEdiPreferences;
struct TN3Values;

class TEdiEmailTransport : public TLogger, public IEdiTransport {
public:
  // `n3` gives the N3 values when a send or receive starts.
  TEdiEmailTransport(std::function<TN3Values()> n3, TLogCallback log);
  // Over the EDI preferences' N3 settings.
  TEdiEmailTransport(std::shared_ptr<IEdiPreferences> preferences, TLogCallback log);
  ~TEdiEmailTransport() override;

  bool Connect() override { return true; }
  void Disconnect() override {}
  // Every "*.snd" file of the folder (the extension in any case), in name order;
  // nothing is made when there is none.
  void SendFiles(const QString& folder, const TFileSentEvent& onFileSent) override;
  // Every named attachment goes into the folder; the mask is not used.
  void ReceiveFiles(const QString& folder, const QString& mask) override;
  bool IsAsync() override { return false; }

  // The files SendFiles sends from the folder.
  static QStringList FilesToSend(const QString& folder);

private:
  std::function<TN3Values()> m_n3;
};

// Registers the transport's maker with the EDI processor's factory (over the
// cached EDI preferences); the programs' start-up calls it.
void RegisterEdiEmailTransport();
