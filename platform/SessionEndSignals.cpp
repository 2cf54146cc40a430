/*
 * Turns SIGTERM and SIGHUP into an ordinary call on the event loop: the signal handler writes a
 * byte to a pipe, and a socket notifier on the other end runs the callback. The write end is
 * global, so one object at a time can be served.
 */
#include "platform/SessionEndSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_writeEnd = -1;

void onSignal(int) {
  // Only what is safe in a handler: one byte into the pipe.
  if (g_writeEnd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
  }
}

}  // namespace

struct TSessionEndSignals::TImpl {
  int pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void()> handler;
  bool called = false;
};

TSessionEndSignals::TSessionEndSignals(std::function<void()> handler) : m_impl(std::make_unique<TImpl>()) {
  m_impl->handler = std::move(handler);
  if (::pipe2(m_impl->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_writeEnd = m_impl->pipe[1];
  m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->pipe[0], QSocketNotifier::Read);
  TImpl* impl = m_impl.get();
  QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [impl] {
    char buffer[16];
    // The pipe is non-blocking, so draining stops once it is empty.
    while (::read(impl->pipe[0], buffer, sizeof buffer) > 0) {
    }
    if (impl->called || !impl->handler) return;
    // Set before the call, so a signal handled while the callback runs does not start it again.
    impl->called = true;
    impl->handler();
  });
  // Installed last, when pipe and notifier are ready.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

TSessionEndSignals::~TSessionEndSignals() {
  // Default handling returns before the pipe closes.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  g_writeEnd = -1;
  m_impl->notifier.reset();
  for (int fd : m_impl->pipe)
    if (fd >= 0) ::close(fd);
}
