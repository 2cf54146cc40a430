// arvale-stream: looks into component streams.
//   arvale-stream totext FILE     prints the stream in the class library's text form
//   arvale-stream tobinary FILE   turns that text back into the stream
// Both write to standard output and work on any stream, whatever its classes. A bad
// stream or text ends the program with a message and exit code 1; wrong use, 2.

#include "store/ObjectText.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int usage() {
  std::fputs("usage: arvale-stream totext FILE | tobinary FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) return usage();
  const QString command = args[1];
  if (command != QLatin1String("totext") && command != QLatin1String("tobinary")) return usage();

  QFile file(args[2]);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "arvale-stream: %s: %s\n", qPrintable(args[2]), qPrintable(file.errorString()));
    return 1;
  }
  const QByteArray input = file.readAll();
  QByteArray output;
  try {
    output = command == QLatin1String("totext") ? ObjectBinaryToText(input) : ObjectTextToBinary(input);
  } catch (const Exception& e) {
    std::fprintf(stderr, "arvale-stream: %s: %s\n", qPrintable(args[2]), e.what());
    return 1;
  }
  if (std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stdout) !=
          static_cast<size_t>(output.size()) ||
      std::fflush(stdout) != 0) {
    std::fputs("arvale-stream: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}
