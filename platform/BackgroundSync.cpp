#include "platform/BackgroundSync.h"

TBackgroundSync::TBackgroundSync(std::function<bool()> sync, std::function<void()> failed)
    : m_sync(std::move(sync)), m_failed(std::move(failed)) {
  m_thread = std::thread([this] { run(); });
}

TBackgroundSync::~TBackgroundSync() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void TBackgroundSync::request() {
  {
    std::lock_guard lock(m_lock);
    ++m_requested;
  }
  m_wake.notify_one();
}

bool TBackgroundSync::wait() {
  std::unique_lock lock(m_lock);
  const uint64_t target = m_requested;
  m_done.wait(lock, [&] { return m_synced >= target; });
  const bool ok = !m_failedSinceWait;
  m_failedSinceWait = false;
  return ok;
}

void TBackgroundSync::run() {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [&] { return m_stop || m_requested > m_synced; });
    if (m_requested == m_synced) return;  // stopping, nothing left to sync
    // Every request made until now is covered by the sync about to begin: the bytes
    // they stand for were written before they were made.
    const uint64_t covered = m_requested;
    lock.unlock();
    bool ok = false;
    try {
      ok = m_sync();
    } catch (...) {
      ok = false;
    }
    if (!ok && m_failed) {
      try {
        m_failed();
      } catch (...) {
      }
    }
    lock.lock();
    m_synced = covered;
    if (!ok) m_failedSinceWait = true;
    m_done.notify_all();
  }
}
