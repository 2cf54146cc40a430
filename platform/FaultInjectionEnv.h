#pragma once
// A file layer for tests that stands in front of another (normally the real one)
// and can be told to fail. It keeps, for every file written through it, what each
// write since that file's last sync overwrote, so that powerCut() can take back the
// writes that a power cut would lose.
//
// Faults are counted over every file opened through this env, from the moment they
// are set:
//   failWriteAt(k)    the k-th next write raises EFileError (k = 1: the next one);
//                     torn = true lets the first half of its bytes reach the file;
//   failSyncAt(k)     the k-th next sync raises, and makes nothing durable;
//   dieAfter(k)       after k more writes, truncations and syncs, every operation on
//                     any file raises, as if the process had stopped there;
//   powerCut(...)     the machine loses power: every write not yet synced is undone
//                     (or, with keep > 0, each one independently survives with that
//                     probability, as disks reorder writes); the files opened before
//                     stay dead; new opens work again.
// Renames and removals pass through and count as durable (Env::renameFile syncs the
// folder itself).

#include "platform/Env.h"

#include <QHash>
#include <QByteArray>
#include <memory>
#include <vector>

class FaultInjectionEnv final : public Env {
public:
  explicit FaultInjectionEnv(Env* base = Env::defaultEnv());
  ~FaultInjectionEnv() override;

  std::unique_ptr<StoreFile> openFile(const QString& path, unsigned flags) override;
  bool fileExists(const QString& path) override;
  void renameFile(const QString& from, const QString& to) override;
  void removeFile(const QString& path) override;
  void syncFolder(const QString& folder) override;

  void failWriteAt(int k, bool torn = false);
  void failSyncAt(int k);
  void dieAfter(int k);
  void clearFaults();
  void powerCut(double keep = 0.0, uint32_t seed = 1);

  // Counts of the writes and syncs that reached the files (failed ones excluded).
  int writeCount() const { return m_writes; }
  int syncCount() const { return m_syncs; }

  // The writes and truncations of one file not yet made durable.
  int unsyncedWrites(const QString& path) const;
  // The reads of one file so far, and the bytes they asked for.
  int readCount(const QString& path) const;
  int64_t bytesRead(const QString& path) const;

private:
  class File;
  struct Undo {
    bool truncation;     // else a write
    int64_t offset;      // start of the write, or the new size
    int64_t length;      // bytes written (writes)
    QByteArray before;   // the bytes that were there, as far as the file reached
    int64_t sizeBefore;  // the file size before
  };
  struct FileState {
    int64_t syncedSize = 0;
    std::vector<Undo> undo;
    int reads = 0;
    int64_t bytesRead = 0;
  };

  FileState& state(const QString& path);
  // Raises when the process is "dead"; otherwise counts one mutating operation.
  void beforeMutation(const QString& path);
  void checkAlive(const QString& path) const;

  Env* m_base;
  QHash<QString, FileState> m_files;
  int m_failWriteAt = 0;
  bool m_tornWrite = false;
  int m_failSyncAt = 0;
  int m_dieAfter = -1;
  bool m_dead = false;
  unsigned m_epoch = 0;  // raised by powerCut: files of an older epoch are dead
  int m_writes = 0;
  int m_syncs = 0;
};
