#pragma once
// One side of the store benchmark: the work a row times, done by the practice data
// server (ServerSide.h) or by SQLite holding the same objects (SqliteSide.h). The
// rows (Workload.h) call only this interface, so that both sides do the same work
// on the same inputs.

#include "model/decl/TarvisServerIntf.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The settings a durable save is timed with, besides the plain one. SQLite has no
// counterpart: its side saves as it always does.
enum class TSaveOption { None, WriteChecksums, ServerLogging, AppointmentLog };

class IBenchSide {
public:
  virtual ~IBenchSide() = default;
  virtual std::string Name() const = 0;

  // Every stored appointment's ID, ascending.
  virtual std::vector<int32_t> AppointmentIDs() = 0;
  // The object stored under the ID, decoded; null when there is none.
  virtual std::shared_ptr<IDataObject> Load(int32_t id) = 0;
  // The day view: the member's appointments of the day that are not cancelled, in
  // the order of the staff index, each loaded.
  virtual std::vector<std::shared_ptr<IDataObject>> DayView(uint8_t staffID, TDateTime day) = 0;
  // The week view's blocks, read from the index alone.
  virtual void AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                 TAppointmentBlocks& blocks) = 0;
  // Every entry of the staff index (appointments not cancelled) in index order: the
  // visitor gets each ID with its date-time and duration.
  virtual void FullStaffRange(const std::function<void(int32_t id, double dateTime, double duration)>& visit) = 0;
  // Every stored object, decoded, in the side's own order.
  virtual void ForEachObject(const std::function<void(const IDataObject&)>& visit) = 0;

  // A durable save of one object: a new one (ID 0) gets the next ID.
  virtual void Save(const std::shared_ptr<IDataObject>& object) = 0;
  // Saves inside one update bracket / one transaction.
  virtual void BeginBulk() = 0;
  virtual void EndBulk() = 0;
  // Syncs done so far (0 where the side cannot tell).
  virtual int64_t Syncs() const { return 0; }

  // Closes and opens again, with a save option on (or none).
  virtual void Reopen(TSaveOption option) = 0;
  virtual void Close() = 0;
  virtual void Open() = 0;
  // Asks the kernel to drop the cached pages of the side's files (call when closed).
  virtual void DropCachedPages() = 0;
  // Rebuilds every index from the stored objects and makes it durable (call when
  // closed; closed afterwards).
  virtual void RebuildIndexes() = 0;
};
