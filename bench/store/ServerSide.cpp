#include "bench/store/ServerSide.h"

#include "platform/Registry.h"
#include "store/practice/TarvisServer.h"

#include "bench/store/BenchSystem.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace {

const QString StaffIndex = QStringLiteral("ApptByStaffDateDuration");
const QString PatientIndex = QStringLiteral("ApptByPatientIDDate");
constexpr int MaxInt = 2147483647;

void writeBool(HKEY root, const QString& key, const QString& name, bool value) {
  TRegistry registry;
  registry.SetRootKey(root);
  if (!registry.OpenKey(key, true)) throw std::runtime_error("cannot write the benchmark's settings");
  registry.WriteBool(name, value);
}

}  // namespace

void WriteSaveOption(TSaveOption option) {
  const QString settings = QStringLiteral("Software\\Arvale\\Settings");
  writeBool(HKEY_CURRENT_USER, settings, QStringLiteral("WriteChecksums"), option == TSaveOption::WriteChecksums);
  writeBool(HKEY_CURRENT_USER, settings, QStringLiteral("ServerLogging"), option == TSaveOption::ServerLogging);
  writeBool(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Arvale\\Debugging"), QStringLiteral("AppointmentLog"),
            option == TSaveOption::AppointmentLog);
}

TServerSide::TServerSide(const QString& dataFileName) : m_dataFileName(dataFileName) { Open(); }

TServerSide::~TServerSide() { Close(); }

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
  m_closedSyncs += m_server->GetDataFile().syncCount();
  m_server.reset();
}

QString TServerSide::KeyFileName() const {
  return m_dataFileName.left(m_dataFileName.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".key");
}

std::vector<int32_t> TServerSide::AppointmentIDs() {
  std::vector<int32_t> ids = m_server->ListByKeyRange(PatientIndex, {-MaxInt - 1, 0}, {MaxInt, 1e9}, -1, 0);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::shared_ptr<IDataObject> TServerSide::Load(int32_t id) { return m_server->Load(id); }

std::vector<std::shared_ptr<IDataObject>> TServerSide::DayView(uint8_t staffID, TDateTime day) {
  std::vector<std::shared_ptr<IDataObject>> objects;
  for (int32_t id : m_server->ListStaffDayAppointments(staffID, day)) objects.push_back(m_server->Get(id));
  return objects;
}

void TServerSide::AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                    TAppointmentBlocks& blocks) {
  m_server->GetAppointmentBlocks(staffIDs, from, to, blocks);
}

void TServerSide::FullStaffRange(const std::function<void(int32_t, double, double)>& visit) {
  auto rows = m_server->QueryRawKeyData(StaffIndex, {0, 0.0, 0.0}, {255, 1e9, 1e9}, -1, 0);
  auto& dateTime = dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("DateTime")));
  auto& duration = dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("Duration")));
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    visit(rows->GetObjectID(), double(dateTime.GetValue()), double(duration.GetValue()));
  }
}

void TServerSide::ForEachObject(const std::function<void(const IDataObject&)>& visit) {
  m_server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                     int64_t, const TBlockHeader&) { visit(*object); });
}

void TServerSide::Save(const std::shared_ptr<IDataObject>& object) { m_server->Save(object, true); }

void TServerSide::BeginBulk() { m_server->BeginUpdate(); }

void TServerSide::EndBulk() { m_server->EndUpdate(); }

int64_t TServerSide::Syncs() const { return m_closedSyncs + (m_server ? m_server->GetDataFile().syncCount() : 0); }

void TServerSide::Reopen(TSaveOption option) {
  Close();
  WriteSaveOption(option);
  Open();
}

void TServerSide::DropCachedPages() {
  for (const QString& name : {m_dataFileName, KeyFileName()}) DropFilePages(name);
}

void TServerSide::RebuildIndexes() {
  QFile::remove(KeyFileName());
  Open();
  Close();
}
