#pragma once
// The test transport: reports every waiting claim file of its mask as sent without
// sending anything, so that the Outbox-to-Sent path (with the records the EDI
// processor updates) runs without a connection. The factory makes it while the
// current user's "EdiTestMode" switch is on.

#include "claims/EdiProcessorIntf.h"
#include "claims/Logger.h"

#include <QStringList>

// The names of the regular files in the folder that match the mask (case ignored), in
// name order; directories and dot entries are not listed.
QStringList EdiOutboxFiles(const QString& folder, const QString& mask);
// The folder with a trailing '/' added when it ends with no delimiter.
QString EdiFolderWithDelimiter(const QString& folder);

class TEdiTestTransport : public TLogger, public IEdiTransport {
public:
  // mask: "*.json" when the preferences name the eDental transport, "*.snd" otherwise.
  TEdiTestTransport(QString mask, TLogCallback log);

  bool Connect() override;
  void Disconnect() override;
  // Logs the pattern, then reports each file of the mask sent, in name order.
  void SendFiles(const QString& folder, const TFileSentEvent& onFileSent) override;
  void ReceiveFiles(const QString&, const QString&) override {}
  bool IsAsync() override { return false; }

  const QString& Mask() const { return m_mask; }

private:
  QString m_mask;
};

// Registers the test transport's maker with the EDI processor's factory; the
// programs' start-up calls it.
void RegisterEdiTestTransport();
