#pragma once
// The practice data server's side of the store benchmark: TTarvisLocalServer over
// the generated data file, the way the full program opens it.

#include "bench/store/BenchSide.h"

#include <QString>

class TTarvisLocalServer;

class TServerSide final : public IBenchSide {
public:
  // Opens the server over the data file (its key file beside it).
  explicit TServerSide(const QString& dataFileName);
  ~TServerSide() override;

  std::string Name() const override { return "arvale"; }
  std::vector<int32_t> AppointmentIDs() override;
  std::shared_ptr<IDataObject> Load(int32_t id) override;
  std::vector<std::shared_ptr<IDataObject>> DayView(uint8_t staffID, TDateTime day) override;
  void AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                         TAppointmentBlocks& blocks) override;
  void FullStaffRange(const std::function<void(int32_t, double, double)>& visit) override;
  void ForEachObject(const std::function<void(const IDataObject&)>& visit) override;
  void Save(const std::shared_ptr<IDataObject>& object) override;
  void BeginBulk() override;
  void EndBulk() override;
  int64_t Syncs() const override;
  void Reopen(TSaveOption option) override;
  void Close() override;
  void Open() override;
  void DropCachedPages() override;
  void RebuildIndexes() override;

  QString KeyFileName() const;

private:
  QString m_dataFileName;
  std::shared_ptr<TTarvisLocalServer> m_server;
  int64_t m_closedSyncs = 0;  // syncs of the servers opened before this one
};

// The settings a save option stands for, written where the server reads them.
void WriteSaveOption(TSaveOption option);
