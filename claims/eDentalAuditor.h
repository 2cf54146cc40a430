#pragma once
// The eDental audit log: what happened on the eDental channel, one line per event,
// to the debug log and (Debug lines only when the user's "AuditDebugMessages" is on)
// appended to a text file that several running copies of the program may share.
// FORMAT.md beside this file, "eDental audit log".

#include "model/decl/TarvisIntf.h"

#include <QFile>
#include <QString>

#include <mutex>

enum class TAuditLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };
enum class TAuditDirection { General = 0, Sending = 1, Receiving = 2 };

class IeDentalAuditor : public virtual IInterface {
public:
  virtual void Log(TAuditLevel level, TAuditDirection direction, const QString& text) = 0;
};

class TeDentalAuditor : public IeDentalAuditor {
public:
  // The name of the lock file in the common application-data folder that serialises
  // appends between processes.
  static const QString& LockName();  // "Arvale_FDF8CC92-7505-43EB-8511-308F9A44BEC1"

  // Reads the debug flag once, now. The file is created on the first line written.
  explicit TeDentalAuditor(const QString& path);
  ~TeDentalAuditor() override;

  // "[level direction] text" to the debug log; unless it is a Debug line with the flag
  // off, "dd-mmm-yyyy HH:nn " + that + CR LF appended to the file as UTF-8. A line
  // that cannot be written is noted in the debug log and dropped: logging never
  // fails the caller.
  void Log(TAuditLevel level, TAuditDirection direction, const QString& text) override;

  // The composed line, "[%s %s] %s" with the five- and nine-character names.
  static QString ComposeLine(TAuditLevel level, TAuditDirection direction, const QString& text);
  bool DebugMessages() const { return m_debugMessages; }

private:
  void append(const QByteArray& line);

  QString m_path;
  bool m_debugMessages = false;
  std::mutex m_lock;  // the file between this process's threads
  QFile m_file;
};
