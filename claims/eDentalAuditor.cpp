/*
 * Writes audit events to two places: every line goes to the debug log, and those that pass the
 * debug-flag test go on to a shared text file. Log composes the line and append writes it under
 * two locks, a mutex for this process's threads and a lock file for other processes. The file
 * stays open between lines and is reopened only after a failed open or write.
 */
#include "claims/eDentalAuditor.h"

#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/InterProcessFileLock.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <QDir>

#include <cstring>

namespace {

// Names are padded to five characters so that the columns of the file line up; Warn with Receiving
// composes as "[Warn  Receiving] text".
const char* levelName(TAuditLevel level) {
  switch (level) {
    case TAuditLevel::Debug: return "Debug";
    case TAuditLevel::Info: return "Info ";
    case TAuditLevel::Warn: return "Warn ";
    case TAuditLevel::Error: return "Error";
  }
  return "?????";
}

const char* directionName(TAuditDirection direction) {
  switch (direction) {
    case TAuditDirection::General: return "General  ";
    case TAuditDirection::Sending: return "Sending  ";
    case TAuditDirection::Receiving: return "Receiving";
  }
  return "?????????";
}

// Runs in the constructor's initialiser list, so a registry failure must end as false here, or no
// auditor could be made.
bool readDebugFlag() {
  try {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(TeDentalUtils::EdiSettingsKey())) return false;
    if (!registry.ValueExists(QStringLiteral("AuditDebugMessages"))) return false;
    return registry.ReadBool(QStringLiteral("AuditDebugMessages"), false);
  } catch (...) {
    return false;  // unreadable means off
  }
}

}  // namespace

const QString& TeDentalAuditor::LockName() {
  static const QString name = QStringLiteral("Arvale_FDF8CC92-7505-43EB-8511-308F9A44BEC1");
  return name;
}

TeDentalAuditor::TeDentalAuditor(const QString& path) : m_path(path), m_debugMessages(readDebugFlag()) {}

TeDentalAuditor::~TeDentalAuditor() = default;

QString TeDentalAuditor::ComposeLine(TAuditLevel level, TAuditDirection direction, const QString& text) {
  return Format(u"[%s %s] %s",
                {QString::fromLatin1(levelName(level)), QString::fromLatin1(directionName(direction)), text});
}

void TeDentalAuditor::Log(TAuditLevel level, TAuditDirection direction, const QString& text) {
  const QString line = ComposeLine(level, direction, text);
  CodeSite().LogText(line);
  // Tested after the debug log has its line, so the flag keeps Debug lines out of the file only.
  if (level == TAuditLevel::Debug && !m_debugMessages) return;
  append((FormatDateTime(u"dd-mmm-yyyy HH:nn", Now()) + QLatin1Char(' ') + line + QStringLiteral("\r\n")).toUtf8());
}

// Failures are reported to CodeSite rather than through Log, which would come back into this
// method.
void TeDentalAuditor::append(const QByteArray& line) {
  try {
    const std::lock_guard<std::mutex> guard(m_lock);
    // Taken after the mutex, so this process's threads queue there and only one at a time goes for
    // the file lock. Both are released when the try block is left, by the early returns too.
    const InterProcessFileLock processLock(GetCommonAppDataPath() + QLatin1Char('/') + LockName());
    if (processLock.error() != 0) {
      CodeSite().LogError(Format(u"eDental audit log: cannot lock %s (%s)",
                                 {LockName(), QString::fromLocal8Bit(std::strerror(processLock.error()))}));
      return;
    }
    // Opened for appending: every write lands at the end of the file as it is then,
    // whatever other processes appended meanwhile; never truncated.
    if (!m_file.isOpen()) {
      m_file.setFileName(m_path);
      if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        CodeSite().LogError(Format(u"eDental audit log: cannot open %s (%s)", {m_path, m_file.errorString()}));
        return;
      }
    }
    // The flush belongs inside the lock: without it the text could stay in the buffer and reach
    // the file after another process has taken its turn.
    if (m_file.write(line) != line.size() || !m_file.flush()) {
      CodeSite().LogError(Format(u"eDental audit log: cannot write %s (%s)", {m_path, m_file.errorString()}));
      m_file.close();  // opened again for the next line
    }
  } catch (const std::exception& e) {
    CodeSite().LogError(Format(u"eDental audit log: %s", {QString::fromLocal8Bit(e.what())}));
  } catch (...) {
    CodeSite().LogError(QStringLiteral("eDental audit log: a line could not be written"));
  }
}
