// The cost of a debug message: switched off (what every call site pays when no
// viewer listens), beside the formatting it skips, and switched on with a viewer on
// the same computer (a whole round trip per message).

#include "platform/CSIntf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kFormat = QStringLiteral("Rekeying exception %s on dataref %d: %s");
const QString kClass = QStringLiteral("EBTreeError");
const QString kMessage = QStringLiteral("Duplicate key");

void BM_SwitchedOff_LogText(benchmark::State& state) {
  TCodeSite site;
  site.SetEnabled(false);
  const QString text = QStringLiteral("Setting errors corrected to true");
  for (auto _ : state) site.LogText(text);
}
BENCHMARK(BM_SwitchedOff_LogText);

void BM_SwitchedOff_LogFormat(benchmark::State& state) {
  TCodeSite site;
  site.SetEnabled(false);
  int dataRef = 0;
  for (auto _ : state) site.LogFormat(kFormat, kClass, ++dataRef, kMessage);
}
BENCHMARK(BM_SwitchedOff_LogFormat);

// Reference: the formatting that a switched-off client does not do.
void BM_Reference_FormatOnly(benchmark::State& state) {
  int dataRef = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Format(kFormat, {kClass, ++dataRef, kMessage}));
}
BENCHMARK(BM_Reference_FormatOnly);

// A viewer that answers every frame, on its own thread.
class Echo {
public:
  explicit Echo(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(m_listen, 4);
    m_thread = std::thread([this] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      std::vector<char> buffer(1 << 20);
      for (;;) {
        unsigned char header[8];
        if (!readAll(fd, header, 8)) break;
        const uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        if (length > buffer.size() || !readAll(fd, buffer.data(), length)) break;
        const unsigned char answer[4] = {1, 0, 0, 0};
        if (::send(fd, answer, 4, MSG_NOSIGNAL) != 4) break;
      }
      ::close(fd);
    });
  }
  ~Echo() {
    m_thread.join();
    ::close(m_listen);
  }

private:
  static bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::recv(fd, p, size, 0);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  int m_listen = -1;
  std::thread m_thread;
};

void BM_ToAViewer_LogFormat(benchmark::State& state) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("codesite.sock")));
  qputenv("ARVALE_CODESITE_SOCKET", path);
  {
    Echo viewer(path);
    TCodeSite site;
    int dataRef = 0;
    for (auto _ : state) site.LogFormat(kFormat, kClass, ++dataRef, kMessage);
    if (!site.Enabled()) state.SkipWithError("the viewer could not be reached");
  }  // the client disconnects and closes; the viewer ends
  qunsetenv("ARVALE_CODESITE_SOCKET");
}
BENCHMARK(BM_ToAViewer_LogFormat);

}  // namespace

BENCHMARK_MAIN();
