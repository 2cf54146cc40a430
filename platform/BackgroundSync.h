#pragma once
// Makes a file's written bytes durable on a thread of its own, so that whoever wrote
// them need not wait for the disk. For files whose durability no caller waits on (a
// log beside the store, whose failures never fail the operation it records): the
// writer writes as before and asks for a sync; the thread runs one sync for every
// request made before that sync began, so a burst of writes costs one sync.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TBackgroundSync {
public:
  // sync makes the file durable and answers whether it could; failed is told of each
  // sync that could not (both run on the thread, never under the caller's locks).
  TBackgroundSync(std::function<bool()> sync, std::function<void()> failed);
  // Syncs what was asked for and not yet synced, then stops the thread.
  ~TBackgroundSync();
  TBackgroundSync(const TBackgroundSync&) = delete;
  TBackgroundSync& operator=(const TBackgroundSync&) = delete;

  // Asks for a sync of everything written so far. Never blocks on the disk.
  void request();
  // Waits until every request made before this call has been synced; false when a
  // sync since the last wait failed.
  bool wait();

private:
  void run();

  std::function<bool()> m_sync;
  std::function<void()> m_failed;
  std::mutex m_lock;
  std::condition_variable m_wake, m_done;
  uint64_t m_requested = 0;  // requests made
  uint64_t m_synced = 0;     // requests covered by a finished sync
  bool m_failedSinceWait = false;
  bool m_stop = false;
  std::thread m_thread;
};
