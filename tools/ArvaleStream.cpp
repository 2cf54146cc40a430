// arvale-stream: looks into component streams.
//   arvale-stream totext FILE      prints the stream in the class library's text form
//   arvale-stream tobinary FILE    turns that text back into the stream
//   arvale-stream dump FILE        reads the stream through the program's classes and
//                                  prints what they hold as JSON (store/FORMAT.md)
//   arvale-stream reencode FILE OUT  reads it the same way and writes it back to OUT
//                                  with the program's writer
// totext and tobinary work on any stream, whatever its classes, and end with exit
// code 1 on a bad stream or text. dump and reencode know every class the program
// stores; a stream they refuse ends with the reader's message and exit code 2.
// A file that cannot be read or written: 1; wrong use: 2.

#include "dataserver/TarvisServer.h"
#include "platform/AtomicFile.h"
#include "store/ObjectText.h"
#include "store/StreamDump.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int usage() {
  std::fputs("usage: arvale-stream totext FILE | tobinary FILE | dump FILE | reencode FILE OUT\n", stderr);
  return 2;
}

bool writeOut(const QByteArray& output) {
  if (std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stdout) !=
          static_cast<size_t>(output.size()) ||
      std::fflush(stdout) != 0) {
    std::fputs("arvale-stream: cannot write the output\n", stderr);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return usage();
  const QString command = args[1];
  const bool structural = command == QLatin1String("totext") || command == QLatin1String("tobinary");
  if (structural || command == QLatin1String("dump")) {
    if (args.size() != 3) return usage();
  } else if (command == QLatin1String("reencode")) {
    if (args.size() != 4) return usage();
  } else {
    return usage();
  }

  QFile file(args[2]);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "arvale-stream: %s: %s\n", qPrintable(args[2]), qPrintable(file.errorString()));
    return 1;
  }
  const QByteArray input = file.readAll();

  if (structural) {
    QByteArray output;
    try {
      output = command == QLatin1String("totext") ? ObjectBinaryToText(input) : ObjectTextToBinary(input);
    } catch (const Exception& e) {
      std::fprintf(stderr, "arvale-stream: %s: %s\n", qPrintable(args[2]), e.what());
      return 1;
    }
    return writeOut(output) ? 0 : 1;
  }

  RegisterTarvisServerClasses();
  std::vector<std::shared_ptr<TComponent>> objects;
  QByteArray output;
  try {
    objects = ReadRootComponents(input);
    output = command == QLatin1String("dump") ? PropertyDumpJson(objects) : RootComponentsToBytes(objects);
  } catch (const Exception& e) {
    std::fprintf(stderr, "arvale-stream: %s: %s\n", qPrintable(args[2]), e.what());
    return 2;
  }
  if (command == QLatin1String("dump")) return writeOut(output) ? 0 : 1;
  try {
    AtomicFile::write(args[3], output);
  } catch (const Exception& e) {
    std::fprintf(stderr, "arvale-stream: %s\n", e.what());
    return 1;
  }
  return 0;
}
