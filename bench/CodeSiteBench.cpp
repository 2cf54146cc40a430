// The cost of a debug message: switched off (what every call site pays when no
// viewer listens), beside the formatting it skips, and switched on with a viewer on
// the same computer (a whole round trip per message).

#include "platform/CSIntf.h"
#include "platform/Coding.h"
#include "platform/Socket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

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
    int error = 0;
    m_listen = Sockets::ListenLocal(QFile::decodeName(path), error, 4);
    m_thread = std::thread([this] {
      const TOwnedFd fd = Sockets::Accept(m_listen.Get());
      std::vector<char> buffer(1 << 20);
      for (;;) {
        char header[csFrameHeaderSize];
        if (!Sockets::ReceiveExactly(fd.Get(), header, sizeof header).Ok()) break;
        const uint32_t length = Coding::DecodeFixed<uint32_t>(header + csFrameLengthAt);
        if (length > buffer.size() || !Sockets::ReceiveExactly(fd.Get(), buffer.data(), length).Ok()) break;
        char answer[csAnswerSize];
        Coding::EncodeFixed(answer, int32_t{1});
        if (!Sockets::SendAll(fd.Get(), answer, sizeof answer).Ok()) break;
      }
    });
  }
  ~Echo() { m_thread.join(); }

private:
  TOwnedFd m_listen;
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
