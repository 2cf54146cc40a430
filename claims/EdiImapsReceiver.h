#pragma once
// The receiver of response files: every named attachment of every message in the
// practice's mailboxes (a name with "[" is a server folder and is skipped), fetched
// over IMAP with implicit TLS and saved into the EDI inbox under a name of its own,
// never replacing a file there. A message is flagged deleted only when all its named
// attachments were saved; the mailbox's CLOSE then expunges it.

#include "claims/EdiSslBase.h"

#include <QList>
#include <QString>

class TEdiImapsReceiver : public TEdiSslBase {
public:
  // `folder` is the inbox (ending with '/'); the N3 values are those of the receive's
  // start.
  TEdiImapsReceiver(const QString& folder, const TN3Values& n3, TLogCallback log);
  ~TEdiImapsReceiver() override;

  void Execute() override;

  // The name an attachment is saved under: the part after the last "/" or "\",
  // control characters removed, blanks trimmed, cut to 255 bytes of UTF-8 with its
  // extension kept. Empty when nothing usable is left ("", ".", "..").
  static QString SafeFileName(const QString& attachmentName);

private:
  class TConnection;
  void receiveMailbox(TConnection& connection, const QByteArray& name, const QString& shown);
  // The selected mailbox's messages not marked deleted, of the `exists` it holds.
  static QList<int> undeletedMessages(TConnection& connection, int exists);
  void receiveMessage(TConnection& connection, int number, const QString& mailbox);

  QString m_folder;
  TN3Values m_n3;
};
