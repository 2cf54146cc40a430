/*
 * Hands SIGTERM and SIGINT to one server through a process-wide atomic pointer, which the handler
 * reads and the target object sets and clears.
 */
#include "tools/server/StopSignals.h"

#include "tools/server/WireServer.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<TWireServer*> g_target{nullptr};
static_assert(std::atomic<TWireServer*>::is_always_lock_free, "read in a signal handler");

extern "C" void stopTarget(int) {
  if (TWireServer* server = g_target.load()) server->Stop();
}

}  // namespace

TStopSignalTarget::TStopSignalTarget(TWireServer& server) {
  // Stored before the handler is installed, so the first signal caught already finds the server.
  g_target.store(&server);
  struct sigaction action{};
  action.sa_handler = stopTarget;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

TStopSignalTarget::~TStopSignalTarget() { g_target.store(nullptr); }

TWireServer* TStopSignalTarget::Current() { return g_target.load(); }
