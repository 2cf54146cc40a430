#pragma once
// The practice data server's sides of the store benchmark: TServerSide runs the rows
// on TTarvisLocalServer over the generated data file, the way the full program opens
// it; TProxySide runs them through TTarvisProxyServer against arvale-server on
// loopback, the way the client program does. Both answer the rows through
// ITarvisServer alone (TTarvisSide).

#include "bench/PingPong.h"
#include "bench/store/BenchSide.h"

#include <QString>

class TTarvisLocalServer;
class TTarvisProxyServer;
namespace bench {
class RecordingTransport;
}

class TTarvisSide : public IBenchSide {
public:
  std::vector<int32_t> AppointmentIDs() override;
  std::shared_ptr<IDataObject> Load(int32_t id) override;
  std::vector<std::shared_ptr<IDataObject>> DayView(uint8_t staffID, TDateTime day) override;
  void AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                         TAppointmentBlocks& blocks) override;
  void FullStaffRange(const std::function<void(int32_t, double, double)>& visit) override;
  void Save(const std::shared_ptr<IDataObject>& object) override;

protected:
  virtual ITarvisServer& Server() = 0;
};

class TServerSide final : public TTarvisSide {
public:
  // Opens the server over the data file (its key file beside it).
  explicit TServerSide(const QString& dataFileName);
  ~TServerSide() override;

  std::string Name() const override { return "arvale"; }
  void ForEachObject(const std::function<void(const IDataObject&)>& visit) override;
  void BeginBulk() override;
  void EndBulk() override;
  int64_t Syncs() const override;
  void Reopen(TSaveOption option) override;
  void Close() override;
  void Open() override;
  void DropCachedPages() override;
  void RebuildIndexes() override;

  QString KeyFileName() const;

protected:
  ITarvisServer& Server() override;

private:
  QString m_dataFileName;
  std::shared_ptr<TTarvisLocalServer> m_server;
  int64_t m_closedSyncs = 0;  // syncs of the servers opened before this one
};

// A client of arvale-server: each operation one or more round trips. Only what a
// client program can do: no pass over every object, no bracket (the server brackets
// each request), no files of its own.
class TProxySide final : public TTarvisSide {
public:
  // Connects to arvale-server on 127.0.0.1 at the port base.
  explicit TProxySide(uint16_t portBase);
  ~TProxySide() override;

  std::string Name() const override { return "proxy"; }
  void ForEachObject(const std::function<void(const IDataObject&)>& visit) override;
  void BeginBulk() override {}
  void EndBulk() override {}
  // Only the plain saves: the settings are the server's.
  void Reopen(TSaveOption option) override;
  void Close() override;
  void Open() override;
  void DropCachedPages() override;
  void RebuildIndexes() override;

  // The exchanges of the operations between the two calls: the requests as sent, with
  // the sizes of their replies.
  void StartRecording();
  std::vector<bench::Exchange> StopRecording();
  // Lighter: only the sizes (request, reply) of the round trips between the calls.
  void StartTrips();
  const std::vector<std::pair<qsizetype, qsizetype>>& StopTrips();

protected:
  ITarvisServer& Server() override;

private:
  std::shared_ptr<bench::RecordingTransport> m_transport;
  std::shared_ptr<TTarvisProxyServer> m_proxy;
};

// The settings a save option stands for, written where the server reads them.
void WriteSaveOption(TSaveOption option);
