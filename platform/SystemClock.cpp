/*
 * Keeps one process-wide clock behind a mutex. Callers get a shared pointer, so a clock replaced
 * by another thread lives until its last user lets go.
 */
#include "platform/SystemClock.h"

#include <mutex>

namespace {

class UnchangedClock : public ISystemClock {
public:
  void SetSystemTime(const QDateTime&) override {}
};

std::mutex g_mutex;
std::shared_ptr<ISystemClock> g_clock;

}  // namespace

namespace SystemClock {

std::shared_ptr<ISystemClock> current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_clock) g_clock = std::make_shared<UnchangedClock>();
  return g_clock;
}

std::shared_ptr<ISystemClock> set(std::shared_ptr<ISystemClock> clock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Null if no clock was ever asked for or set.
  auto previous = std::move(g_clock);
  g_clock = clock ? std::move(clock) : std::make_shared<UnchangedClock>();
  return previous;
}

}  // namespace SystemClock
