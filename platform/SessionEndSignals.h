#pragma once
// The end of the user's session as a program on this platform hears it: SIGTERM
// (log-off, shut-down, `kill`) and SIGHUP (the terminal or session went away). While
// a TSessionEndSignals lives, either signal calls its handler once on the main
// thread, from the event loop; afterwards the signals have their default effect again.

#include <functional>
#include <memory>

class TSessionEndSignals {
public:
  explicit TSessionEndSignals(std::function<void()> handler);
  ~TSessionEndSignals();
  TSessionEndSignals(const TSessionEndSignals&) = delete;
  TSessionEndSignals& operator=(const TSessionEndSignals&) = delete;

private:
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};
