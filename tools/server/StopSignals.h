#pragma once
// SIGTERM and SIGINT stop arvale-server cleanly: while a TStopSignalTarget lives, they
// call its server's Stop (which only wakes the serving loop, and is safe in a signal
// handler). Make it after the server and around its Run, so that it goes first on
// every way out, a Run that throws included: a signal that comes while the server is
// being destroyed, or after, is caught and reaches nothing.

class TWireServer;

class TStopSignalTarget {
public:
  // Catches the two signals from now on (for the rest of the process) and aims them
  // at the server.
  explicit TStopSignalTarget(TWireServer& server);
  ~TStopSignalTarget();
  TStopSignalTarget(const TStopSignalTarget&) = delete;
  TStopSignalTarget& operator=(const TStopSignalTarget&) = delete;

  // The server the signals reach now; none while no target lives.
  static TWireServer* Current();
};
