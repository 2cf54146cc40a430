#pragma once
// The EDI folder object: where the EDI files live and how a new outgoing claim file is
// named. One object is published through SetEdiSupport (EdiExceptions.h) by the unit
// that implements it.

#include "store/DataObjects.h"

#include <QString>

#include <cstdint>

enum class TEdiTransport : uint8_t;  // model/claims/EdiPrefs.h

class IEdi : public virtual IInterface {
public:
  // The path of the next outgoing claim file in the Outbox (the folders made when
  // missing) and the EDI file number taken for it; the file is not created.
  virtual void NewOutboxFile(TEdiTransport transport, int32_t serialNo, QString& path, int32_t& fileNumber) = 0;
  // The EDI folder.
  virtual void EdiFolder(QString& path) = 0;
  // Whether the Outbox still holds the outgoing claim file of that name (in any case),
  // whole or still being written by a build; an empty name is never there.
  virtual bool IsWaitingInOutbox(const QString& fileName) = 0;
};
