#pragma once
// A debug-log viewer for tests: listens on a socket path on its own thread, takes
// every frame from any number of clients, keeps the frames and answers each with a
// chosen result (or never, to play a viewer that hangs).

#include "platform/Socket.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CodeSiteTestViewer {
public:
  explicit CodeSiteTestViewer(const QString& socketPath, int32_t answer = 1);
  ~CodeSiteTestViewer();
  CodeSiteTestViewer(const CodeSiteTestViewer&) = delete;
  CodeSiteTestViewer& operator=(const CodeSiteTestViewer&) = delete;

  bool listening() const { return m_listen.Valid(); }
  void setAnswer(int32_t answer);
  void setSilent(bool silent);  // takes frames but answers none

  // Every frame taken so far (length, kind, packet), in the order they came.
  std::vector<QByteArray> frames() const;
  // The frames' bytes laid end to end.
  QByteArray stream() const;
  // Waits until at least n frames have come; false on timeout. The default deadline
  // bounds a hang: it holds for senders slowed by a loaded machine.
  bool waitForFrames(size_t n, int timeoutMs = 60000) const;
  // Frames that broke the framing rules (the connection was dropped).
  int badFrames() const;

  // Stops listening and closes every connection.
  void stop();

private:
  void run();

  QString m_path;
  TOwnedFd m_listen;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<QByteArray> m_frames;
  int32_t m_answer;
  bool m_silent = false;
  int m_badFrames = 0;
};
