/*
 * Runs a small socket server on one thread, which polls a wake pipe, the listener and the
 * connected clients. Received bytes gather per client until whole frames can be cut off; each
 * frame is stored under the lock, waiting tests are notified, and a four-byte answer goes back
 * unless silence is set. The test's thread reads results and changes the answer through the same
 * lock.
 */
#include "platform/testsupport/CodeSiteTestViewer.h"

#include "platform/CSIntf.h"

#include <QFile>

#include <map>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// A leftover socket file would make binding fail, so it is removed first. If listening or the pipe
// fails, m_listen stays empty and no thread starts; the thread comes last because it uses both.
CodeSiteTestViewer::CodeSiteTestViewer(const QString& socketPath, int32_t answer)
    : m_path(socketPath), m_answer(answer) {
  ::unlink(QFile::encodeName(socketPath).constData());
  int error = 0;
  TOwnedFd listener = Sockets::ListenLocal(socketPath, error);
  if (!listener || ::pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_listen = std::move(listener);
  m_thread = std::thread([this] { run(); });
}

CodeSiteTestViewer::~CodeSiteTestViewer() { stop(); }

// The byte in the pipe ends the poll, which has no timeout. The join must come before the
// descriptors are closed, as the thread still polls them. A second call, such as the destructor's,
// finds no thread to join and the pipe ends already at -1.
void CodeSiteTestViewer::stop() {
  if (m_thread.joinable()) {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
    m_thread.join();
  }
  if (m_listen) {
    m_listen.Close();
    ::unlink(QFile::encodeName(m_path).constData());
  }
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void CodeSiteTestViewer::setAnswer(int32_t answer) {
  std::lock_guard guard(m_lock);
  m_answer = answer;
}

void CodeSiteTestViewer::setSilent(bool silent) {
  std::lock_guard guard(m_lock);
  m_silent = silent;
}

std::vector<QByteArray> CodeSiteTestViewer::frames() const {
  std::lock_guard guard(m_lock);
  return m_frames;
}

QByteArray CodeSiteTestViewer::stream() const {
  QByteArray all;
  // frames() takes the lock and returns a copy, so this method must not hold the lock itself.
  for (const QByteArray& frame : frames()) all += frame;
  return all;
}

bool CodeSiteTestViewer::waitForFrames(size_t n, int timeoutMs) const {
  std::unique_lock guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= n; });
}

int CodeSiteTestViewer::badFrames() const {
  std::lock_guard guard(m_lock);
  return m_badFrames;
}

void CodeSiteTestViewer::run() {
  struct TClient {
    TOwnedFd fd;
    QByteArray pending;  // bytes not yet taken
  };
  std::map<int, TClient> clients;  // by descriptor
  for (;;) {
    // Rebuilt each round because clients come and go: index 0 is the wake pipe, 1 the listener,
    // and clients start at 2.
    std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen.Get(), POLLIN, 0}};
    for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      TOwnedFd client = Sockets::Accept(m_listen.Get());
      if (client) {
        // Read before the move, which leaves `client` without its descriptor.
        const int fd = client.Get();
        clients[fd].fd = std::move(client);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      char buffer[65536];
      const Sockets::TIoResult got = Sockets::ReceiveSome(fd, buffer, sizeof buffer);
      bool drop = !got.Ok();
      QByteArray& pending = clients[fd].pending;
      pending.append(buffer, got.Done);
      QByteArray frame;
      // One read may bring several frames or only part of one, so frames are taken until the rest
      // is incomplete; that rest waits for the next read.
      while (!drop) {
        const TCSFrameRead read = TakeCSFrame(pending, frame);
        if (read == TCSFrameRead::Incomplete) break;
        if (read == TCSFrameRead::Bad) {
          std::lock_guard guard(m_lock);
          ++m_badFrames;
          drop = true;
          break;
        }
        int32_t answer;
        bool silent;
        {
          // The frame is stored and the answer settings copied in one step; the lock is released
          // before the send, which may block.
          std::lock_guard guard(m_lock);
          m_frames.push_back(frame);
          answer = m_answer;
          silent = m_silent;
        }
        m_changed.notify_all();
        if (!silent) {
          unsigned char reply[4];
          // Lowest byte first: 1 goes out as 01 00 00 00.
          for (int b = 0; b < 4; ++b) reply[b] = static_cast<unsigned char>(static_cast<uint32_t>(answer) >> (8 * b));
          if (!Sockets::SendAll(fd, reinterpret_cast<const char*>(reply), 4).Ok()) drop = true;
        }
      }
      // Done last, because `pending` refers into the entry being erased.
      if (drop) clients.erase(fd);
    }
  }
}
