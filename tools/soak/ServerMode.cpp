// Server mode: a client saves through the proxy (the client program's data server)
// to arvale-server on loopback; the server is killed with SIGKILL at a random moment,
// started again on the same folder, and every save the client was told had succeeded
// must read back; a save that failed is absent or at its new state.

#include "SoakCheck.h"
#include "SoakLedger.h"
#include "SoakModes.h"

#include "model/claims/EdiTransmission.h"
#include "platform/Application.h"
#include "platform/UserInteraction.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

namespace soak {

namespace {

class QuietNotice : public IServerShutdownNotice {
public:
  void Show() override {}
};

// arvale-server over the folder, on free ports; its log goes to server.log there.
class ServerChild {
public:
  ServerChild(const QString& tool, const QString& home) {
    m_process.setProgram(tool);
    m_process.setArguments({QStringLiteral("--home"), home, QStringLiteral("--port-base"), QStringLiteral("0")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ARVALE_SETTINGS"), home + QStringLiteral("/settings"));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardErrorFile(home + QStringLiteral("/server.log"), QIODevice::Append);
    m_process.start();
    if (!m_process.waitForStarted()) throw Exception(QStringLiteral("%1 does not start").arg(tool));
    while (!m_process.canReadLine())
      if (!m_process.waitForReadyRead(60000))
        throw Exception(QStringLiteral("arvale-server gave no port base (see %1/server.log)").arg(home));
    m_portBase = static_cast<uint16_t>(m_process.readLine().trimmed().toUInt());
  }
  ~ServerChild() {
    if (m_process.state() == QProcess::NotRunning) return;
    ::kill(pid(), SIGTERM);
    if (!m_process.waitForFinished(30000)) m_process.kill();
    m_process.waitForFinished();
  }
  pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
  uint16_t portBase() const { return m_portBase; }
  // After a kill from elsewhere: waits for the end; answers whether SIGKILL ended it.
  bool killed() {
    m_process.waitForFinished(60000);
    return m_process.exitStatus() == QProcess::CrashExit;
  }

private:
  QProcess m_process;
  uint16_t m_portBase = 0;
};

std::shared_ptr<TTarvisProxyServer> connect(uint16_t portBase) {
  auto proxy = TTarvisProxyServer::Create();
  auto transport = TWinsockProxyTransport::Create(portBase);
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  transport->SetTimeouts(10000, 200);
  proxy->SetTransport(transport);
  return proxy;
}

ObjectState stateOf(IDataObject& object) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  object.SaveToStream(buffer);
  return {object.GetRevision(), crcOf(buffer.data())};
}

// The state a save will give the record: its next revision.
ObjectState nextStateOf(TEdiTransmission& record) {
  record.SetRevision(record.GetRevision() + 1);
  const ObjectState state = stateOf(record);
  record.SetRevision(record.GetRevision() - 1);
  return state;
}

using Records = std::map<int32_t, std::shared_ptr<TEdiTransmission>>;

// Loads every record the client was told of and holds it against the ledger;
// answers what read back (and, when given, keeps the records as they read back).
std::map<int32_t, ObjectState> readBack(TTarvisProxyServer& proxy, const Ledger& ledger, ModeFigures& figures,
                                        const QString& where, Records* records = nullptr) {
  std::map<int32_t, ObjectState> found;
  for (int32_t id : ledger.ids()) {
    const auto object = proxy.Load(id);
    const ObjectState state = object ? stateOf(*object) : ObjectState::absent();
    ++figures.objectsChecked;
    if (!ledger.allowed(id).count(state)) {
      ++figures.objectsLost;
      figures.problems << where + QStringLiteral(": record %1 reads back at revision %2, which the client was not told")
                                      .arg(id).arg(state.revision);
    }
    found[id] = state;
    if (records && object) (*records)[id] = std::dynamic_pointer_cast<TEdiTransmission>(object);
    else if (records) records->erase(id);
  }
  return found;
}

}  // namespace

ModeFigures runServerKills(const ModeOptions& options) {
  ModeFigures figures;
  figures.mode = QStringLiteral("server");
  emptyFolder(options.folder);
  QDir().mkpath(options.folder + QStringLiteral("/settings"));
  RegisterTarvisServerClasses();
  const auto previousNotice = ServerShutdownNotice::set(std::make_shared<QuietNotice>());
  const auto previousTerminate = Application::SetTerminateHandler([] {});
  std::mt19937 random(options.seed);
  Ledger ledger;
  Records records;  // as the client last saved them
  try {
    for (int round = 1; round <= options.runs; ++round) {
      const QString where = QStringLiteral("server kill %1 (seed %2)").arg(round).arg(options.seed);
      auto server = std::make_unique<ServerChild>(options.serverTool, options.folder);
      auto proxy = connect(server->portBase());
      Application::ResetTerminated();

      // Check what reads back against what the client was told.
      const std::map<int32_t, ObjectState> found = readBack(*proxy, ledger, figures, where, &records);
      if (!figures.ok()) break;
      if (round > 1) ++figures.survived;
      ledger.settle(found);

      // Saves until the server goes away under them.
      const int delayMs = int(random() % uint32_t(std::max(1, options.maxDelayMs) + 1));
      const pid_t pid = server->pid();
      std::thread killer([pid, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
      });
      QElapsedTimer clock;
      clock.start();
      bool failed = false;
      while (!failed && clock.elapsed() < 60000) {
        const int roll = int(random() % 100);
        try {
          if (records.empty() || roll < 40) {
            auto r = std::make_shared<TEdiTransmission>();
            r->SetSerialNo(int32_t(random() % 100000));
            r->SetFileNameOnly(QString(int(random() % 300), QChar(u'a' + int(random() % 26))));
            proxy->Save(r, false);
            // A new ID: above every record the client was told of, and new.
            if (r->GetID() <= ledger.highestAcknowledgedID() || records.count(r->GetID()))
              figures.problems << where + QStringLiteral(": a new record got ID %1, at or below acknowledged %2")
                                              .arg(r->GetID()).arg(ledger.highestAcknowledgedID());
            ledger.changed(r->GetID(), stateOf(*r), false);
            records[r->GetID()] = r;
          } else {
            auto it = records.begin();
            std::advance(it, long(random() % records.size()));
            const int32_t id = it->first;
            if (roll < 85) {
              TEdiTransmission& r = *it->second;
              r.SetSerialNo(int32_t(random() % 100000));
              r.SetFileNameOnly(QString(int(random() % 300), QChar(u'a' + int(random() % 26))));
              ledger.changing(id, nextStateOf(r));
              proxy->Save(it->second, false);
              ledger.changed(id, stateOf(r), false);
            } else {
              ledger.changing(id, ObjectState::absent());
              proxy->Delete(id);
              ledger.changed(id, ObjectState::absent(), false);
              records.erase(it);
            }
          }
        } catch (const std::exception&) {
          failed = true;
        }
        if (!figures.ok()) break;
      }
      killer.join();
      ++figures.runs;
      if (!server->killed()) figures.problems << where + QStringLiteral(": the server was not killed");
      if (!failed) figures.problems << where + QStringLiteral(": no save failed after the kill");
      proxy->SetTransport(nullptr);
      proxy.reset();
      QCoreApplication::processEvents();
      if (!figures.ok()) break;
      if (options.verbose) std::fprintf(stderr, "%s: %zu records\n", qPrintable(where), records.size());
      // The last round's kill is checked by one more start.
      if (round == options.runs) {
        auto again = std::make_unique<ServerChild>(options.serverTool, options.folder);
        auto check = connect(again->portBase());
        readBack(*check, ledger, figures, where);
        check->SetTransport(nullptr);
        if (figures.ok()) ++figures.survived;
      }
    }
  } catch (const std::exception& e) {
    figures.problems << QStringLiteral("server mode (seed %1): %2").arg(options.seed).arg(QString::fromUtf8(e.what()));
  }
  Application::SetTerminateHandler(previousTerminate);
  ServerShutdownNotice::set(previousNotice);
  return figures;
}

}  // namespace soak
