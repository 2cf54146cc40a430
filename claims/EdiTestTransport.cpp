/*
 * Stands in for a real connection by listing the files that match a mask and reporting each as
 * sent through the callback. Connect succeeds at once and nothing is received. The registered
 * maker builds one transport per call from the log and mask it is given.
 */
#include "claims/EdiTestTransport.h"

#include "platform/CSIntf.h"
#include "platform/SysUtils.h"

#include <QDir>

// Either delimiter counts, so "out" becomes "out/" while "out/" and "out\" stay as they are.
QString EdiFolderWithDelimiter(const QString& folder) {
  if (folder.endsWith(u'/') || folder.endsWith(u'\\')) return folder;
  return folder + u'/';
}

QStringList EdiOutboxFiles(const QString& folder, const QString& mask) {
  QDir dir(folder);
  dir.setNameFilters({mask});
  // Name filters ignore case unless told otherwise; hidden files are claim files too.
  return dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEdiTestTransport::TEdiTestTransport(QString mask, TLogCallback log) : TLogger(std::move(log)), m_mask(std::move(mask)) {}

bool TEdiTestTransport::Connect() {
  CodeSite().LogText(QStringLiteral("TEdiTestTransport.Connect called"));
  return true;
}

void TEdiTestTransport::Disconnect() { CodeSite().LogText(QStringLiteral("TEdiTestTransport.Disconnect called")); }

void TEdiTestTransport::SendFiles(const QString& folder, const TFileSentEvent& onFileSent) {
  const QString base = EdiFolderWithDelimiter(folder);
  const QString pattern = base + m_mask;
  CodeSite().LogText(Format(u"TEdiTestTransport.SendFiles( '%s' )", {pattern}));
  Log(QStringLiteral("Sending files matching ") + pattern);
  // The names are all listed before the first callback, so a callback that moves its file away
  // does not disturb the loop. An exception from it ends the loop, and the files after it are not
  // reported.
  for (const QString& name : EdiOutboxFiles(base, m_mask)) {
    const QString path = base + name;
    CodeSite().LogText(Format(u"Simulated send of %s", {path}));
    Log(QStringLiteral("Sending file ") + name);
    if (onFileSent) onFileSent(path);
  }
}

void RegisterEdiTestTransport() {
  RegisterEdiTransport(TEdiTransportKind::Test, [](const TLogCallback& log, const QString& mask) -> std::shared_ptr<IEdiTransport> {
    return std::make_shared<TEdiTestTransport>(mask, log);
  });
}
