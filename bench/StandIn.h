#pragma once
// A generated practice in a temporary home, and the network data server stand-in
// (arvale-server) serving it, for the benchmarks that go through the client proxy.
// The including target defines ARVALE_SERVER_TOOL, the stand-in's program.

#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "platform/SysUtils.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace bench {

// The settings, the data files and the logs stay in the home folder.
inline void UseBenchHome(const QString& home) {
  qputenv("ARVALE_HOME", home.toUtf8());
  qputenv("ARVALE_SETTINGS", QDir(home).filePath("settings").toUtf8());
}

// The practice to generate: staff, years and appointments a day from the first three
// arguments when given, else the defaults; the same seed and day in every run.
inline TPracticeGeneratorOptions PracticeOptionsFromArgs(int argc, char** argv, int staff, int years, int perDay) {
  TPracticeGeneratorOptions options;
  options.Staff = argc > 1 ? std::atoi(argv[1]) : staff;
  options.Years = argc > 2 ? std::atoi(argv[2]) : years;
  options.AppointmentsPerDay = argc > 3 ? std::atoi(argv[3]) : perDay;
  options.Seed = 42;
  options.Today = EncodeDate(2026, 1, 15);
  return options;
}

// A local server on a copy of the practice under home/Server (the stand-in holds the
// file itself), in home/local.
inline std::shared_ptr<TTarvisLocalServer> OpenLocalCopy(const QString& home) {
  const QString copyFolder = QDir(home).filePath("local");
  QDir().mkpath(copyFolder);
  for (const char* name : {"Arvale.str", "Arvale.key"})
    QFile::copy(QDir(home).filePath(QStringLiteral("Server/") + name), QDir(copyFolder).filePath(name));
  return TTarvisLocalServer::Create(QDir(copyFolder).filePath("Arvale.str"));
}

// Starts the stand-in on the home folder with the ports the system picks and returns
// the port base it prints. Its error output goes to errorFile, else to this process's.
inline int StartStandIn(QProcess& stand, const QString& home, int timeoutMs, const QString& errorFile = {}) {
  stand.setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
  stand.setArguments({"--home", home, "--port-base", "0"});
  if (errorFile.isEmpty()) stand.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  else stand.setStandardErrorFile(errorFile);
  stand.start();
  if (!stand.waitForReadyRead(timeoutMs)) throw std::runtime_error("arvale-server did not start");
  bool ok = false;
  const int portBase = QString::fromUtf8(stand.readLine()).trimmed().toInt(&ok);
  if (!ok) throw std::runtime_error("arvale-server printed no port base");
  return portBase;
}

// The client program's transport to the stand-in on loopback.
inline std::shared_ptr<TWinsockProxyTransport> StandInTransport(int portBase) {
  auto transport = TWinsockProxyTransport::Create(uint16_t(portBase));
  transport->SetServerAddress("127.0.0.1");
  return transport;
}

}  // namespace bench
