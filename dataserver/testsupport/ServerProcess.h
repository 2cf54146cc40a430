#pragma once
// For tests of the client side: the network data server stand-in (arvale-server) run
// as a child process. A test program that uses it defines ARVALE_SERVER_TOOL as the
// program's path.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>

namespace testsupport {

// The network data server stand-in (arvale-server) as a child process on free ports of
// 127.0.0.1, over the data of a base folder; its log goes to a file beside the data.
class ServerProcess {
public:
  ServerProcess(const QString& home, const QStringList& extra = {}) : m_log(home + QStringLiteral("/server.log")) {
    m_process.setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
    m_process.setArguments(QStringList{QStringLiteral("--home"), home, QStringLiteral("--port-base"),
                                       QStringLiteral("0")} + extra);
    m_process.setStandardErrorFile(m_log, QIODevice::Append);
    m_process.start();
    EXPECT_TRUE(m_process.waitForStarted());
    while (!m_process.canReadLine())
      if (!m_process.waitForReadyRead(60000)) {
        ADD_FAILURE() << "arvale-server gave no port base; log:\n" << log().toStdString();
        return;
      }
    m_base = static_cast<uint16_t>(m_process.readLine().trimmed().toUInt());
  }
  ~ServerProcess() {
    if (m_process.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(30000)) m_process.kill();
    m_process.waitForFinished();
  }
  uint16_t portBase() const { return m_base; }
  // Ends it at once, as a crash would.
  void crash() {
    m_process.kill();
    m_process.waitForFinished();
  }
  QString log() const {
    QFile file(m_log);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
  }

private:
  QString m_log;
  QProcess m_process;
  uint16_t m_base = 0;
};

}  // namespace testsupport
