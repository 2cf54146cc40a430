// arvale-codesite-viewer: a small debug-log viewer. Listens where the program's
// debug-logging client looks for its viewer, takes the packets of any number of
// clients and prints each as one line (details indented below it).
//
//   arvale-codesite-viewer [--socket PATH] [--exit-after-idle SECONDS]
//
// The socket's folder is made with mode 0700; a folder that another user owns or
// that others can enter is refused, and so is a client run by another user.

#include "platform/CSIntf.h"
#include "platform/Coding.h"
#include "platform/Socket.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An unknown kind gives nullptr, which describe turns into "kind N", so such a packet is still
// printed.
const char* kindName(uint32_t kind) {
  switch (kind) {
    case csmPlain: return "message";
    case csmWarning: return "warning";
    case csmError: return "error";
    case csmObject: return "object";
    case csmStringList: return "list";
    case csmLevel1: return "level 1";
    case csmEnterMethod: return "enter";
    case csmExitMethod: return "exit";
    case csmLevel2: return "level 2";
    case csmPricing: return "pricing";
    case csmJson: return "json";
    case csmClaim: return "claim";
    case csmUseCase: return "use case";
    case csmConnect: return "connect";
    case csmDisconnect: return "disconnect";
    default: return nullptr;
  }
}

QString describe(const TCSPacket& p) {
  // The constant turns the packet's day count into a Julian day: day 1 becomes 1721426, which
  // QDate shows as 0001-01-01. Being a qint64, it also makes the sum 64 bits wide.
  const QDate date = QDate::fromJulianDay(p.TimeStamp.Date + qint64(1721425));
  // A value outside one day, such as 86400000, gives an invalid time and prints as "?".
  const QTime time = QTime::fromMSecsSinceStartOfDay(p.TimeStamp.Time);
  const char* name = kindName(p.Kind);
  // This form of arg fills the places in one pass, so a "%1" inside an application name is printed
  // as it stands.
  QString line = QStringLiteral("%1 %2 [%3] %4 %5/%6")
                     .arg(date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("day %1").arg(p.TimeStamp.Date),
                          time.isValid() ? time.toString(QStringLiteral("HH:mm:ss.zzz")) : QStringLiteral("?"),
                          name ? QString::fromLatin1(name) : QStringLiteral("kind %1").arg(p.Kind),
                          p.AppName.isEmpty() ? QStringLiteral("-") : p.AppName, QString::number(p.ProcessId),
                          QString::number(p.ThreadId));
  if (p.Kind == csmConnect || p.Kind == csmDisconnect)
    line += QStringLiteral(" %1 on %2").arg(p.ConnectionId, p.ComputerName.isEmpty() ? QStringLiteral("-") : p.ComputerName);
  if (!p.Category.isEmpty()) line += QStringLiteral(" <%1>").arg(p.Category);
  if (!p.Source.isEmpty()) line += QStringLiteral(" %1:").arg(p.Source);
  line += QLatin1Char(' ') + p.Text;
  QString details = p.Details;
  // With the line ends made uniform and one final newline cut, "a\r\nb\r\n" gives two indented
  // lines and no empty third one.
  details.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (details.endsWith(QLatin1Char('\n'))) details.chop(1);
  if (!details.isEmpty())
    for (const QString& detail : details.split(QLatin1Char('\n'))) line += QStringLiteral("\n    ") + detail;
  return line;
}

int fail(const QString& message) {
  std::fprintf(stderr, "arvale-codesite-viewer: %s\n", message.toLocal8Bit().constData());
  return 1;
}

// Makes the socket's folder (mode 0700) or checks that it is this user's alone.
bool prepareFolder(const QString& socketPath, QString& error) {
  const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).absolutePath());
  // One folder level is made, so the parent must exist. A folder that is already there goes on to
  // the checks below.
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    error = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat info{};
  // lstat does not follow links, so a symbolic link is refused even when it points to a folder.
  if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = QStringLiteral("%1 is not a folder").arg(QFile::decodeName(folder));
    return false;
  }
  // The mask picks out the group and other bits: 0750 leaves 050 and is refused, while 0700 leaves
  // nothing and passes.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    error = QStringLiteral("refusing %1: it must belong to this user with mode 0700").arg(QFile::decodeName(folder));
    return false;
  }
  return true;
}

// Returns an empty descriptor with error filled in when it cannot listen. The folder must have
// passed prepareFolder first.
TOwnedFd listenOn(const QString& socketPath, QString& error) {
  const QByteArray path = QFile::encodeName(socketPath);
  // The path needs room for its closing zero, hence >=: where sun_path has 108 bytes, 107 fit and
  // 108 do not.
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof sockaddr_un::sun_path) {
    error = QStringLiteral("socket path too long: %1").arg(socketPath);
    return {};
  }
  struct stat info{};
  if (::lstat(path.constData(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      error = QStringLiteral("%1 exists and is not a socket").arg(socketPath);
      return {};
    }
    // A socket file can outlast the viewer that made it. If a connection succeeds, a viewer is
    // alive and this one gives way; if not, the file is removed, because binding to an existing
    // path fails.
    int probeError = 0;
    if (Sockets::ConnectLocal(socketPath, probeError)) {
      error = QStringLiteral("another viewer already listens on %1").arg(socketPath);
      return {};
    }
    ::unlink(path.constData());
  }
  int listenError = 0;
  // The socket file is created under this mask, so group and others get no access to it. The mask
  // belongs to the whole process and is put back at once.
  const mode_t old = ::umask(077);
  TOwnedFd listener = Sockets::ListenLocal(socketPath, listenError);
  ::umask(old);
  if (!listener)
    error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, Sockets::ErrorText(listenError));
  return listener;
}

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  QString socketPath = CodeSiteSocketPath();
  int idleSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socketPath = QFile::decodeName(argv[++i]);
    } else if (arg == "--exit-after-idle" && i + 1 < argc) {
      bool ok = false;
      idleSeconds = QByteArray(argv[++i]).toInt(&ok);
      // Zero is refused because idleSeconds uses it to mean that there is no limit.
      if (!ok || idleSeconds <= 0) return fail(QStringLiteral("--exit-after-idle needs a number of seconds"));
    } else {
      std::fprintf(stderr, "usage: arvale-codesite-viewer [--socket PATH] [--exit-after-idle SECONDS]\n");
      return 2;
    }
  }

  QString error;
  if (!prepareFolder(socketPath, error)) return fail(error);
  const TOwnedFd listener = listenOn(socketPath, error);
  if (!listener) return fail(error);
  // Ctrl+C and SIGTERM stop the viewer. They are held back except while it waits in
  // ppoll, so that one that comes between the check of g_stop and the wait still
  // ends the wait instead of being noticed only at the next packet or the idle limit.
  struct sigaction action{};
  // Ignoring SIGPIPE, below, lets a send to a client that has gone return an error instead of
  // ending the process.
  action.sa_handler = onSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // whileWaiting receives the mask from before the block, less the two stop signals, so ppoll lets
  // them in even if the parent process had blocked them.
  sigset_t stopSignals, whileWaiting;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &stopSignals, &whileWaiting);
  sigdelset(&whileWaiting, SIGINT);
  sigdelset(&whileWaiting, SIGTERM);
  const timespec idleLimit{idleSeconds, 0};

  std::printf("listening on %s\n", QFile::encodeName(socketPath).constData());
  std::fflush(stdout);

  struct TClient {
    TOwnedFd fd;
    QByteArray pending;  // bytes not yet taken
  };
  std::map<int, TClient> clients;  // by descriptor
  while (!g_stop) {
    // Entry 0 is the listener and clients start at 1. The list is built anew for each wait, so a
    // client accepted in this round is first read in the next.
    std::vector<pollfd> fds{{listener.Get(), POLLIN, 0}};
    for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
    const int ready = ::ppoll(fds.data(), fds.size(), idleSeconds > 0 ? &idleLimit : nullptr, &whileWaiting);
    if (ready < 0) continue;  // a signal
    // The limit applies to a single wait, so any event starts it afresh, and clients that stay
    // connected but silent do not hold the viewer open.
    if (ready == 0) break;    // idle long enough
    if (fds[0].revents & POLLIN) {
      TOwnedFd client = Sockets::Accept(listener.Get());
      // A connection from another user is closed when the local descriptor goes out of scope.
      if (client && Sockets::PeerUid(client.Get()) == ::geteuid()) {
        // The number is read before the move, which takes the descriptor away from the local
        // variable.
        const int fd = client.Get();
        clients[fd].fd = std::move(client);
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // A hang-up or an error counts as well as data: the read that follows reports it, and the
      // client is dropped.
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      char buffer[65536];
      const Sockets::TIoResult got = Sockets::ReceiveSome(fd, buffer, sizeof buffer);
      bool drop = !got.Ok();
      // This refers into the map, so the client is erased only after the loop has finished with
      // it.
      QByteArray& pending = clients[fd].pending;
      pending.append(buffer, got.Done);
      QByteArray frame;
      // One read may bring several frames or part of one. Whole frames are taken in turn and an
      // unfinished rest waits in pending for the next read.
      while (!drop) {
        const TCSFrameRead read = TakeCSFrame(pending, frame);
        if (read == TCSFrameRead::Incomplete) break;
        if (read == TCSFrameRead::Bad) {
          std::fprintf(stderr, "arvale-codesite-viewer: dropping a client: frame length %u\n",
                       Coding::DecodeFixed<uint32_t>(pending.constData() + csFrameLengthAt));
          drop = true;
          break;
        }
        TCSPacket packet;
        QString why;
        // The kind stands both in the frame header and in the packet, and the two must agree. When
        // only that check fails, why is empty and the message below says so.
        const bool good = DecodeCSPacket(QByteArrayView(frame).sliced(csFrameHeaderSize), packet, &why) &&
                          packet.Kind == Coding::DecodeFixed<uint32_t>(frame.constData() + csFrameKindAt);
        if (!good) {
          std::fprintf(stderr, "arvale-codesite-viewer: dropping a client: %s\n",
                       why.isEmpty() ? "frame and packet kinds differ" : why.toLocal8Bit().constData());
          drop = true;
          break;
        }
        // The line is printed and flushed before the answer goes out, so a client that has its
        // answer knows that its packet was shown.
        std::printf("%s\n", describe(packet).toLocal8Bit().constData());
        std::fflush(stdout);
        char answer[csAnswerSize];
        Coding::EncodeFixed(answer, int32_t{1});
        if (!Sockets::SendAll(fd, answer, sizeof answer).Ok()) drop = true;
      }
      if (drop) clients.erase(fd);
    }
  }
  clients.clear();
  ::unlink(QFile::encodeName(socketPath).constData());
  return 0;
}
