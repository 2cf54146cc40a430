/*
 * Gives the benchmark two sides to time through the same calls: a local data server on a file, and
 * a client proxy that talks to a server on this machine. The shared queries in TTarvisSide go
 * through Server(), which each side answers with its own object. The local side can be closed and
 * reopened to change save settings, drop cached pages or rebuild keys, and its sync count carries
 * on across that. The proxy side refuses work on files and can record its traffic instead.
 */
#include "bench/store/ServerSide.h"

#include "bench/RecordingTransport.h"
#include "bench/store/BenchSystem.h"
#include "platform/Registry.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace {

const QString StaffIndex = QStringLiteral("ApptByStaffDateDuration");
const QString PatientIndex = QStringLiteral("ApptByPatientIDDate");
constexpr int MaxInt = 2147483647;

// Creates the key when it is missing. The value goes into the settings this process uses at the
// time, so a fresh home must be set up before.
void writeBool(HKEY root, const QString& key, const QString& name, bool value) {
  TRegistry registry;
  registry.SetRootKey(root);
  if (!registry.OpenKey(key, true)) throw std::runtime_error("cannot write the benchmark's settings");
  registry.WriteBool(name, value);
}

}  // namespace

// Writes all three switches each time, so that the option chosen before is turned off. At most one
// is on afterwards, and none for TSaveOption::None.
void WriteSaveOption(TSaveOption option) {
  const QString settings = QStringLiteral("Software\\Arvale\\Settings");
  writeBool(HKEY_CURRENT_USER, settings, QStringLiteral("WriteChecksums"), option == TSaveOption::WriteChecksums);
  writeBool(HKEY_CURRENT_USER, settings, QStringLiteral("ServerLogging"), option == TSaveOption::ServerLogging);
  writeBool(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Arvale\\Debugging"), QStringLiteral("AppointmentLog"),
            option == TSaveOption::AppointmentLog);
}

// --- What both servers answer --------------------------------------------------------

std::vector<int32_t> TTarvisSide::AppointmentIDs() {
  // The bounds span every 32-bit patient ID and dates from -1e9 to 1e9. The lowest ID is written
  // as -MaxInt - 1 because 2147483648 does not fit an int.
  auto rows = Server().QueryRawKeyData(PatientIndex, {-MaxInt - 1, -1e9}, {MaxInt, 1e9}, -1, 0);
  std::vector<int32_t> ids;
  ids.reserve(size_t(rows->GetCount()));
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    ids.push_back(rows->GetObjectID());
  }
  // Sorted by ID, so that lists from two sides can be compared whatever order the index gave.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::shared_ptr<IDataObject> TTarvisSide::Load(int32_t id) { return Server().Load(id); }

// One query lists the IDs, then each object is fetched by its own call; the objects keep the order
// of the list.
std::vector<std::shared_ptr<IDataObject>> TTarvisSide::DayView(uint8_t staffID, TDateTime day) {
  std::vector<std::shared_ptr<IDataObject>> objects;
  for (int32_t id : Server().ListStaffDayAppointments(staffID, day)) objects.push_back(Server().Get(id));
  return objects;
}

void TTarvisSide::AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                    TAppointmentBlocks& blocks) {
  Server().GetAppointmentBlocks(staffIDs, from, to, blocks);
}

void TTarvisSide::FullStaffRange(const std::function<void(int32_t, double, double)>& visit) {
  auto rows = Server().QueryRawKeyData(StaffIndex, {0, 0.0, 0.0}, {255, 1e9, 1e9}, -1, 0);
  // Looked up once before the loop: the two references read whichever row SetPosition chose last.
  // They belong to rows and must not outlive it. A property of another type makes the cast throw
  // std::bad_cast.
  auto& dateTime = dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("DateTime")));
  auto& duration = dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("Duration")));
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    visit(rows->GetObjectID(), double(dateTime.GetValue()), double(duration.GetValue()));
  }
}

void TTarvisSide::Save(const std::shared_ptr<IDataObject>& object) { Server().Save(object, true); }

// --- The local server ----------------------------------------------------------------

TServerSide::TServerSide(const QString& dataFileName) : m_dataFileName(dataFileName) { Open(); }

TServerSide::~TServerSide() { Close(); }

// Throws between Close and Open, so a query on a closed side fails clearly instead of following a
// null pointer.
ITarvisServer& TServerSide::Server() {
  if (!m_server) throw std::logic_error("the data server is closed");
  return *m_server;
}

// Does nothing when a server is already open, so changed settings or files need a Close first.
void TServerSide::Open() {
  if (m_server) return;
  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  m_server = TTarvisLocalServer::Create(m_dataFileName, options);
  // Create makes it the process-wide server; the benchmark holds it itself.
  SetDataServer(nullptr);
}

void TServerSide::Close() {
  if (!m_server) return;
  // Taken before the reset, since the count goes away with the server.
  m_closedSyncs += m_server->GetDataFile().syncCount();
  m_server.reset();
}

// Arvale.str gives Arvale.key: the last dot and what follows it are replaced.
QString TServerSide::KeyFileName() const {
  return m_dataFileName.left(m_dataFileName.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".key");
}

// Needs an open server, as do BeginBulk and EndBulk.
void TServerSide::ForEachObject(const std::function<void(const IDataObject&)>& visit) {
  m_server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                     int64_t, const TBlockHeader&) { visit(*object); });
}

void TServerSide::BeginBulk() { m_server->BeginUpdate(); }

void TServerSide::EndBulk() { m_server->EndUpdate(); }

// Syncs over all openings: 5 from closed servers and 3 from the open one give 8. Callers timing a
// phase take the difference of two readings.
int64_t TServerSide::Syncs() const { return m_closedSyncs + (m_server ? m_server->GetDataFile().syncCount() : 0); }

// The option is written while the server is closed, so that the next one starts with it.
void TServerSide::Reopen(TSaveOption option) {
  Close();
  WriteSaveOption(option);
  Open();
}

void TServerSide::DropCachedPages() {
  for (const QString& name : {m_dataFileName, KeyFileName()}) DropFilePages(name);
}

// Call it on a closed side. With a server open, Open would return at once and nothing would be
// built anew. The side is closed again afterwards.
void TServerSide::RebuildIndexes() {
  QFile::remove(KeyFileName());
  Open();
  Close();
}

// --- The client proxy ----------------------------------------------------------------

TProxySide::TProxySide(uint16_t portBase) {
  auto transport = TWinsockProxyTransport::Create(portBase);
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  // The recorder wraps the real transport and is what the proxy gets, so the proxy's traffic
  // passes through it.
  m_transport = std::make_shared<bench::RecordingTransport>(transport);
  m_proxy = TTarvisProxyServer::Create();
  m_proxy->SetTransport(m_transport);
}

TProxySide::~TProxySide() {
  // Detaches the transport from the proxy before the members are destroyed.
  if (m_proxy) m_proxy->SetTransport(nullptr);
}

ITarvisServer& TProxySide::Server() { return *m_proxy; }

void TProxySide::ForEachObject(const std::function<void(const IDataObject&)>&) {
  throw std::logic_error("a client cannot walk every object");
}

// Asking for no option is accepted and does nothing, so code shared by both sides can call it; the
// connection stays as it is.
void TProxySide::Reopen(TSaveOption option) {
  if (option != TSaveOption::None) throw std::logic_error("the save settings are the server's");
}

void TProxySide::Close() { throw std::logic_error("a client has no files to close"); }
void TProxySide::Open() { throw std::logic_error("a client has no files to open"); }
void TProxySide::DropCachedPages() { throw std::logic_error("a client has no files"); }
void TProxySide::RebuildIndexes() { throw std::logic_error("a client has no keys to rebuild"); }

void TProxySide::StartRecording() { m_transport->start(); }

std::vector<bench::Exchange> TProxySide::StopRecording() { return m_transport->stop(); }

void TProxySide::StartTrips() { m_transport->startTrips(); }

// Returned by reference and not copied, so copy the pairs if they are needed after this side is
// gone.
const std::vector<std::pair<qsizetype, qsizetype>>& TProxySide::StopTrips() { return m_transport->stopTrips(); }
