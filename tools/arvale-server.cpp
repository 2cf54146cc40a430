// arvale-server: the stand-in for the network data server that the client program
// talks to. It serves the wire protocol (wire/FORMAT.md) over the practice data
// server on DIR's data file ("Server/Arvale.str"), on 127.0.0.1 only.
//
//   arvale-server --home DIR [--port-base N] [--version TEXT] [--update FILE]
//                 [--notify-backlog BYTES] [--edental PROGRAM]
//
//   --home DIR             the base folder of the data ("Server/Arvale.str", created
//                          when missing) and of the fee files the "FeeFiles" channel
//                          serves ("FeeFiles/FeeScales", "FeeFiles/FeeInformation")
//   --port-base N          requests on N, notifications on N + 1, the update download
//                          on N + 2 (default 2317); 0 picks three free ports
//   --version TEXT         the version answered to the log-on (default: this build's)
//   --update FILE          the update program sent on N + 2 (none: the connection is
//                          closed)
//   --notify-backlog BYTES the notification bytes held for a client that does not read
//                          them before it is disconnected (default 1048576)
//   --edental PROGRAM      the eDental interop adapter's program: the served
//                          practice's one adapter takes every client's "eDental"
//                          channel requests; the claim and schedule answers are
//                          applied to the served data, and the answers the client
//                          program handles come back to the client that asked as
//                          "eDental" channel notifications (tools/server/
//                          EDentalRelay.h; its limits in README.md) (none: the
//                          channel only answers); a payment schedule's courses are
//                          priced as the programs price them, with the NHS fee
//                          calculator and the "UseLegacyFeeCalculator" switch of
//                          the server's own settings (ARVALE_SETTINGS)
//
// The port base is printed on standard output, alone on the first line, once the
// ports listen; the log and the data server's message boxes go to standard error.
// SIGTERM or SIGINT stops it cleanly: connections closed, data and key files closed.
// Exit codes: 0 after a clean stop, 1 when the data file cannot be served, 2 for bad
// arguments.

#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/VersionInfo.h"
#include "platform/TextLog.h"
#include "dataserver/TarvisServer.h"
#include "tools/server/StopSignals.h"
#include "tools/server/WireServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A reply is built in fresh blocks (the stored stream, then the block around it) that
// are freed as soon as it is sent; a large patient's are some hundreds of KB each.
// glibc would hand the top of the heap back to the system after each such reply and
// take it again for the next, the pages of every large reply faulted in afresh (a
// 310 KB courses container: about 0.05 ms of page faults per load). The server keeps
// freed memory instead, up to the protocol's largest block: blocks below 32 MiB come
// from the heap, and its top is given back only past 64 MiB free.
void keepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "arvale-server: %s\n"
               "usage: arvale-server --home DIR [--port-base N] [--version TEXT] [--update FILE] "
               "[--notify-backlog BYTES] [--edental PROGRAM]\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  keepFreedMemory();
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString home, versionText, updateFile;
  bool hasVersion = false;
  TWireServerOptions options;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& name = args[i];
    if (name == u"--help") return usage("serves the client protocol over a practice data file");
    if (i + 1 >= args.size()) return usage(qPrintable(QStringLiteral("%1 wants a value").arg(name)));
    const QString value = args[++i];
    bool ok = true;
    if (name == u"--home") home = value;
    else if (name == u"--port-base") {
      const uint port = value.toUInt(&ok);
      ok = ok && port <= 65533;
      options.PortBase = static_cast<uint16_t>(port);
    } else if (name == u"--version") {
      versionText = value;
      hasVersion = true;
    } else if (name == u"--update") updateFile = value;
    else if (name == u"--edental") options.EDentalProgram = value;
    else if (name == u"--notify-backlog") {
      options.NotificationBacklog = value.toLongLong(&ok);
      ok = ok && options.NotificationBacklog > 0;
    } else return usage(qPrintable(QStringLiteral("unknown option %1").arg(name)));
    if (!ok) return usage(qPrintable(QStringLiteral("%1: invalid value %2").arg(name, value)));
  }
  if (home.isEmpty()) return usage("--home is missing");

  const QString base = QFileInfo(home).absoluteFilePath();
  qputenv("ARVALE_HOME", QFile::encodeName(base));
  options.Version = hasVersion ? versionText : TVersionInfo().GetValue(QStringLiteral("FileVersion"));
  options.FeeFilesFolder = base + QStringLiteral("/FeeFiles");
  if (!updateFile.isEmpty()) {
    QFile file(updateFile);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "arvale-server: cannot read the update program %s\n", qPrintable(updateFile));
      return 1;
    }
    options.UpdateProgram = file.readAll();
  }

  std::shared_ptr<TTarvisLocalServer> server;
  try {
    QDir().mkpath(base + QStringLiteral("/Server"));
    server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    {
      TWireServer wire(server, options);
      // Goes before the server, also when Run throws.
      const TStopSignalTarget stopSignals(wire);
      std::fprintf(stderr, "arvale-server: serving %s on 127.0.0.1 ports %u to %u\n",
                   qPrintable(TTarvisLocalServer::DataFileName()), unsigned(wire.PortBase()),
                   unsigned(wire.PortBase()) + 2);
      std::printf("%u\n", unsigned(wire.PortBase()));
      std::fflush(stdout);
      wire.Run();
    }
    // The start-up keeps the server as the process-wide one: let that go, so the
    // files close here.
    SetDataServer(nullptr);
    server.reset();
  } catch (const std::exception& e) {
    SetDataServer(nullptr);
    std::fprintf(stderr, "arvale-server: %s (%s)\n", qPrintable(ExceptionMessage(e)),
                 qPrintable(ExceptionClassName(e)));
    return 1;
  }
  std::fprintf(stderr, "arvale-server: stopped\n");
  return 0;
}
