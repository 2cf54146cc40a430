// arvale-fake-calculator: the NHS fee calculator's stand-in as the JSON services
// component's program. It reads request frames on its standard input and answers in
// frames on its standard output (platform/FORMAT.md, "JSON services component
// frames"); tools/fakecalculator/FORMAT.md says what it answers. It ends at the end of
// its input.

#include "tools/fakecalculator/FakeCalculator.h"
#include "model/ModelClasses.h"
#include "platform/Coding.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

bool readExactly(char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, data, size);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool writeAll(const QByteArray& bytes) {
  const char* data = bytes.constData();
  size_t size = size_t(bytes.size());
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  RegisterModelClasses();
  TFakeCalculator calculator;
  for (;;) {
    char header[JsonInterop::FrameHeaderSize];
    if (!readExactly(header, sizeof header)) return 0;
    const quint32 length = Coding::DecodeFixed<quint32>(header);
    const char kind = header[4];
    if (length > JsonInterop::MaxFrameText || (kind != JsonInterop::FrameInitialise && kind != JsonInterop::FrameProcess)) {
      std::fprintf(stderr, "arvale-fake-calculator: a bad frame (kind %d, %u bytes)\n", int(kind), length);
      return 2;
    }
    QByteArray text(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(text.data(), length)) return 2;
    const QString request = QString::fromUtf8(text);
    TFakeAction action =
        kind == JsonInterop::FrameInitialise ? calculator.Initialise(request) : calculator.Process(request);
    // The arguments it was started with, one per line, so that tests see how they came.
    if (kind == JsonInterop::FrameInitialise) {
      QString line = QStringLiteral("Fake calculator arguments:");
      for (const QString& argument : QCoreApplication::arguments().mid(1)) line += u'\n' + argument;
      action.Logs.prepend(line);
    }
    for (const QString& line : action.Logs)
      if (!writeAll(JsonInterop::EncodeFrame(JsonInterop::FrameLog, line))) return 2;
    switch (action.What) {
      case TFakeAction::Stall:
        for (;;) ::pause();
      case TFakeAction::Exit:
        return action.ExitCode;
      case TFakeAction::Garbage:
        if (!writeAll(QByteArray("\xff\xff\xff\x7fZ garbage", 14))) return 2;
        break;
      case TFakeAction::Answer:
        if (!writeAll(JsonInterop::EncodeFrame(JsonInterop::FrameResult, action.Text))) return 2;
        break;
    }
  }
}
