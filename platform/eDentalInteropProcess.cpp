/*
 * Runs the child program over a socket pair and turns each request into one frame sent and one
 * reply frame awaited. The public calls take m_callLock and go through call, which starts an ended
 * program again, and exchange, which sends and waits; readLoop, on its own thread, hands the reply
 * over in m_reply under m_lock. Where both locks are needed, m_callLock is taken first. m_lock
 * must be free when stop joins the reader, because the reader takes it to finish. A broken
 * exchange ends in fail, which stops the program before it throws.
 */
#include "platform/eDentalInteropProcess.h"

#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace EDentalInterop;

namespace {

QString name() { return QString::fromUtf16(Name); }

}  // namespace

CoEDentalInterop::CoEDentalInterop(const QString& program, const QStringList& arguments, int silenceMs)
    : m_program(program), m_arguments(arguments), m_silenceMs(silenceMs) {
  std::lock_guard calls(m_callLock);
  start();
}

CoEDentalInterop::~CoEDentalInterop() {
  std::lock_guard calls(m_callLock);
  stop(true);
}

void CoEDentalInterop::SetSilenceMs(int silenceMs) {
  std::lock_guard lock(m_lock);
  m_silenceMs = silenceMs;
}

qint64 CoEDentalInterop::ProcessId() const {
  std::lock_guard lock(m_lock);
  return m_ended ? 0 : m_pid;
}

void CoEDentalInterop::start() {
  // One socket pair serves as the program's input and output: our writes never raise
  // SIGPIPE (MSG_NOSIGNAL) and the program's end shows as the end of its output.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw EComError(Format(u"%s could not be started: %s", {name(), QString::fromLocal8Bit(std::strerror(errno))}));
  std::vector<QByteArray> texts;
  texts.push_back(QFile::encodeName(m_program));
  for (const QString& argument : m_arguments) texts.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  // The pointers lead into the buffers of texts, which must stay unchanged until the spawn call
  // has returned.
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, so the message below is made
  // from rc.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With our copy of the child's end closed, the read on fds[0] can meet the end of output once
  // the child is gone.
  if (rc != 0) {
    ::close(fds[0]);
    throw EComError(Format(u"%s %s could not be started: %s",
                           {name(), m_program, QString::fromLocal8Bit(std::strerror(rc))}));
  }
  m_fd = fds[0];
  {
    // These are reset before the reader starts; done later, they could wipe out an end or a reply
    // it has already reported.
    std::lock_guard lock(m_lock);
    m_pid = pid;
    m_ended = false;
    m_hasReply = false;
    m_readFailure.clear();
  }
  m_reader = std::thread([this, fd = m_fd] { readLoop(fd); });
}

// Reaps the program if m_pid still names one, then joins the reader, and closes the descriptor
// last so that its number cannot be reused while the reader still reads from it. With ask, the
// program gets 200 waits of 10 ms, about two seconds, before it is killed. The caller must not
// hold m_lock and must not be the reader thread, which would be joining itself.
void CoEDentalInterop::stop(bool ask) {
  qint64 pid;
  {
    std::lock_guard lock(m_lock);
    pid = m_pid;
  }
  if (pid > 0) {
    bool reaped = false;
    if (ask) {
      // End of input asks the program to end; one that does not is killed.
      ::shutdown(m_fd, SHUT_WR);
      for (int i = 0; i < 200 && !reaped; ++i) {
        if (::waitpid(pid_t(pid), nullptr, WNOHANG) == pid_t(pid)) reaped = true;
        else ::usleep(10000);
      }
    }
    if (!reaped) {
      ::kill(pid_t(pid), SIGKILL);
      while (::waitpid(pid_t(pid), nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);  // the reader meets the end
  if (m_reader.joinable()) m_reader.join();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  std::lock_guard lock(m_lock);
  m_pid = 0;
  m_ended = true;
  m_hasReply = false;
}

QString CoEDentalInterop::endedText() {
  // The program closed its output: it is ending, or has ended.
  qint64 pid;
  {
    std::lock_guard lock(m_lock);
    pid = m_pid;
  }
  QString how = QStringLiteral("it closed its output");
  int status = 0;
  pid_t got = 0;
  // waitpid answers 0 while the child still runs. One that outlasts the two seconds keeps the
  // general wording and is left for stop to kill.
  for (int i = 0; i < 200 && pid > 0 && (got = ::waitpid(pid_t(pid), &status, WNOHANG)) == 0; ++i) ::usleep(10000);
  if (pid > 0 && got == pid_t(pid)) {
    std::lock_guard lock(m_lock);
    // The system may give a reaped ID to another process, so stop must no longer signal it.
    m_pid = 0;  // reaped
    how = WIFEXITED(status) ? Format(u"exit code %d", {WEXITSTATUS(status)}) : QStringLiteral("it crashed");
  }
  return Format(u"%s ended during the call (%s)", {name(), how});
}

// The reason is built before the call, so endedText can still collect an exit status that stop
// would otherwise reap unseen.
void CoEDentalInterop::fail(const QString& reason) {
  stop(false);
  throw EComError(reason);
}

void CoEDentalInterop::readLoop(int fd) {
  QByteArray pending;
  char buffer[65536];
  QString failure;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // One read may bring part of a frame or several frames; what is incomplete stays in pending
    // for the next read.
    pending.append(buffer, n);
    for (;;) {
      char kind = 0;
      QString text, reason;
      const JsonInterop::TFrameRead read = JsonInterop::TakeFrame(
          pending, kind, text, reason, std::string_view(FromProgramKinds, sizeof FromProgramKinds));
      if (read == JsonInterop::TFrameRead::Incomplete) break;
      if (read == JsonInterop::TFrameRead::Bad) {
        failure = Format(u"%s sent %s", {name(), reason});
        break;
      }
      if (kind == FrameCallback) {
        TEDentalCallback callback;
        {
          std::lock_guard lock(m_lock);
          // Copied so that the callback runs without m_lock, which callers need meanwhile.
          callback = m_callback;
        }
        if (callback) {
          // An exception leaving the thread's function would end the whole process through
          // std::terminate.
          try {
            callback(text);
          } catch (const std::exception& e) {
            CodeSite().LogError(QStringLiteral("eDental interop callback failed: ") + ExceptionMessage(e));
          }
        }
      } else if (kind == FrameLog) {
        CodeSite().LogText(QStringLiteral("eDental interop: ") + text);
      } else {
        std::lock_guard lock(m_lock);
        m_reply = TReply{kind, std::move(text)};
        m_hasReply = true;
        m_replied.notify_all();
      }
    }
    if (!failure.isEmpty()) break;
  }
  // The failure and the end are set together, so a woken caller sees both. After a bad frame the
  // program may still run, but nobody reads it any more, which counts as ended.
  std::lock_guard lock(m_lock);
  m_readFailure = failure;
  m_ended = true;
  m_replied.notify_all();
}

CoEDentalInterop::TReply CoEDentalInterop::call(char kind, const QString& text) {
  bool running;
  {
    std::lock_guard lock(m_lock);
    running = m_pid > 0 && !m_ended;
  }
  if (!running) {
    // Also needed for a program that has already gone: it joins the old reader, and start may not
    // assign to a std::thread that is still joinable.
    stop(false);
    start();
    // A new process knows nothing of the practice data the last one was given.
    if (kind != FrameInitialize && m_initialized) {
      const TReply reply = exchange(FrameInitialize, m_practiceData);
      if (reply.Kind != FrameResult)
        fail(Format(u"%s refused its practice data after it was started again: %s", {name(), reply.Text}));
    }
  }
  return exchange(kind, text);
}

CoEDentalInterop::TReply CoEDentalInterop::exchange(char kind, const QString& text) {
  const QByteArray frame = JsonInterop::EncodeFrame(kind, text);
  int silenceMs;
  {
    std::lock_guard lock(m_lock);
    // Cleared before sending, because the reply can arrive before the wait below begins.
    m_hasReply = false;
    silenceMs = m_silenceMs;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(silenceMs);
  for (qsizetype sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(m_fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EPIPE || errno == ECONNRESET) fail(endedText());
      fail(Format(u"%s could not be sent a request: %s", {name(), QString::fromLocal8Bit(std::strerror(errno))}));
    }
    sent += n;
  }
  std::unique_lock lock(m_lock);
  m_replied.wait_until(lock, deadline, [this] { return m_hasReply || m_ended; });
  // The reply is looked at before the end, so a program that answers and exits at once still has
  // its answer counted.
  if (m_hasReply) {
    m_hasReply = false;
    return std::move(m_reply);
  }
  const QString failure = m_readFailure;
  const bool ended = m_ended;
  // fail and endedText take m_lock themselves, and stop waits for the reader, which may need it
  // too.
  lock.unlock();
  if (!failure.isEmpty()) fail(failure);
  if (ended) fail(endedText());
  fail(Format(u"%s did not answer within %s", {name(), JsonInterop::WaitText(silenceMs)}));
}

void CoEDentalInterop::Initialize(const QString& practiceData, TEDentalCallback callback) {
  std::lock_guard calls(m_callLock);
  {
    std::lock_guard lock(m_lock);
    // Set before the request goes out, since answers may come as soon as the program has the data.
    m_callback = std::move(callback);
  }
  // If the call fails this stays false, and a later restart does not send the former practice
  // data.
  m_initialized = false;
  const TReply reply = call(FrameInitialize, practiceData);
  if (reply.Kind != FrameResult) throw EComError(Format(u"%s failed the call: %s", {name(), reply.Text}));
  m_practiceData = practiceData;
  m_initialized = true;
}

std::optional<QString> CoEDentalInterop::Send(const QString& request) {
  std::lock_guard calls(m_callLock);
  const TReply reply = call(FrameSend, request);
  if (reply.Kind == FrameResult) return std::nullopt;
  if (reply.Kind == FrameRefusal) return reply.Text;
  throw EComError(Format(u"%s failed the call: %s", {name(), reply.Text}));
}

QString CoEDentalInterop::FunctionRequest(const QString& request) {
  std::lock_guard calls(m_callLock);
  const TReply reply = call(FrameFunctionRequest, request);
  if (reply.Kind != FrameResult) throw EComError(Format(u"%s failed the call: %s", {name(), reply.Text}));
  return reply.Text;
}
