/*
 * Holds one process-wide help handler behind a mutex.
 */
#include "ui/ApplicationHelp.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
TApplicationHelpHandler g_handler;

}  // namespace

TApplicationHelpHandler SetApplicationHelpHandler(TApplicationHelpHandler handler) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_handler, std::move(handler));
}

bool ApplicationHelpRequest() {
  TApplicationHelpHandler handler;
  {
    // Only the copy is made under the lock, so a running handler can install another without
    // deadlock.
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  if (!handler) return false;
  handler();
  return true;
}
