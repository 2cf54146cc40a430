#include "claims/Edi.h"

#include "claims/DpdUtils.h"
#include "model/claims/EdiHelper.h"
#include "model/decl/EdiExceptions.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QSet>

namespace {

// The Outbox below the EDI folder, both made when missing; a final '/'.
QString outboxFolder() {
  const QString outbox = TDpdUtils::EdiSubFolder(QStringLiteral("Outbox"));
  if (!ForceFolder(outbox)) throw EInOutError(Format(u"Cannot create folder %s", {outbox}));
  return outbox;
}

// The names in the folder, lower case: a name that differs only in case is the same
// file once the folder is copied to the practice's other computers.
QSet<QString> waitingNames(const QString& folder) {
  QSet<QString> names;
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) names.insert(entry.toLower());
  return names;
}

bool allEdifactNamesWaiting(const QSet<QString>& waiting) {
  for (int32_t number = 0; number < TEdi::EdifactNameCount; ++number)
    if (!waiting.contains(TEdi::EdifactFileName(number).toLower())) return false;
  return true;
}

}  // namespace

QString TEdi::EdifactFileName(int32_t fileNumber) {
  const int32_t number = (fileNumber % EdifactNameCount + EdifactNameCount) % EdifactNameCount;
  return Format(u"A0DPD%.3d.snd", {number});
}

QString TEdi::EDentalFileName(int32_t serialNo) { return Format(u"eDental-%.8d.json", {serialNo}); }

void TEdi::NewOutboxFile(TEdiTransport transport, int32_t serialNo, QString& path, int32_t& fileNumber) {
  const QString outbox = outboxFolder();
  const QSet<QString> waiting = waitingNames(outbox);
  if (transport == TEdiTransport::etEDental) {
    // Its name is the transmission's serial number, which another number cannot change.
    const QString name = EDentalFileName(serialNo);
    if (waiting.contains(name.toLower()))
      throw EEdiError(Format(u"The claim file %s%s is already waiting in the EDI outbox", {outbox, name}));
    fileNumber = TCountersHelper::NextEdiFileNumber();
    path = outbox + name;
    return;
  }
  if (allEdifactNamesWaiting(waiting))
    throw EEdiError(Format(u"The EDI outbox %s is full: all %d claim file names are waiting to be sent",
                           {outbox, EdifactNameCount}));
  // A file numbered 1000 earlier that is still waiting keeps its name.
  QString name;
  do {
    fileNumber = TCountersHelper::NextEdiFileNumber();
    name = EdifactFileName(fileNumber);
  } while (waiting.contains(name.toLower()));
  path = outbox + name;
}

void TEdi::EdiFolder(QString& path) { path = TDpdUtils::DefaultEdiFolder(); }

bool TEdi::IsWaitingInOutbox(const QString& fileName) {
  if (fileName.trimmed().isEmpty()) return false;
  const QSet<QString> waiting = waitingNames(TDpdUtils::EdiSubFolder(QStringLiteral("Outbox")));
  const QString name = fileName.toLower();
  return waiting.contains(name) || waiting.contains(name + QString::fromUtf16(BuildingSuffix));
}

void RegisterEdiSupport() { SetEdiSupport(std::make_shared<TEdi>()); }
