#include "platform/testsupport/CodeSiteTestViewer.h"

#include "platform/CSIntf.h"

#include <QFile>

#include <cstring>
#include <map>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

CodeSiteTestViewer::CodeSiteTestViewer(const QString& socketPath, int32_t answer)
    : m_path(socketPath), m_answer(answer) {
  const QByteArray path = QFile::encodeName(socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<size_t>(path.size()) >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ::unlink(path.constData());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  if (::pipe(m_wake) != 0) {
    ::close(fd);
    return;
  }
  m_listen = fd;
  m_thread = std::thread([this] { run(); });
}

CodeSiteTestViewer::~CodeSiteTestViewer() { stop(); }

void CodeSiteTestViewer::stop() {
  if (m_thread.joinable()) {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
    m_thread.join();
  }
  if (m_listen >= 0) {
    ::close(m_listen);
    ::unlink(QFile::encodeName(m_path).constData());
  }
  m_listen = -1;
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
  std::map<int, QByteArray> clients;  // connection -> bytes not yet taken
  for (;;) {
    std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
    for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) clients[client];
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      bool drop = n <= 0;
      QByteArray& pending = clients[fd];
      if (n > 0) pending.append(buffer, n);
      QByteArray frame;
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
          std::lock_guard guard(m_lock);
          m_frames.push_back(frame);
          answer = m_answer;
          silent = m_silent;
        }
        m_changed.notify_all();
        if (!silent) {
          unsigned char reply[4];
          for (int b = 0; b < 4; ++b) reply[b] = static_cast<unsigned char>(static_cast<uint32_t>(answer) >> (8 * b));
          if (::send(fd, reply, 4, MSG_NOSIGNAL) != 4) drop = true;
        }
      }
      if (drop) {
        ::close(fd);
        clients.erase(fd);
      }
    }
  }
  for (const auto& [fd, pending] : clients) ::close(fd);
}
