// arvale-import: runs an importer of another practice system's data on a practice's
// base folder, offscreen, with no window to answer: what the user would answer in the
// program is given as options.
//
//   arvale-import [--progress] [--save-log FILE] BASE-FOLDER IMPORTER SOURCE
//
//   paso          the mapped PASO importer: the export into the practice's data server
//                 ("Import from PASO..."); --save-log FILE is the answer to its save
//                 dialog (without it the log is not saved)
//   paso-stream   the object-stream PASO importer: the export into BASE-FOLDER/Import.str
//
//   --progress    prints "caption position maximum" lines on standard output as the
//                 work goes on (one for each percent done)
//
// The data file is "Server/Arvale.str" below the base folder. The program's messages
// go to standard error. Exit code 0 when the import ran, 1 when it failed (the message
// on standard error), 2 for bad arguments.

#include "dataserver/TarvisServer.h"
#include "integrations/PASOImport.h"
#include "integrations/PASOImport2.h"
#include "integrations/PASOImport2Frm.h"
#include "platform/Exceptions.h"
#include "platform/TextLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: arvale-import [--progress] [--save-log FILE] BASE-FOLDER IMPORTER SOURCE\n"
               "  IMPORTER: paso | paso-stream\n");
  return 2;
}

void say(const QString& text) {
  std::printf("%s\n", qPrintable(text));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bool showProgress = false;
  QString logFile;
  QStringList rest;
  const QStringList arguments = app.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == u"--progress") showProgress = true;
    else if (arg == u"--save-log" && i + 1 < arguments.size()) logFile = QFileInfo(arguments[++i]).absoluteFilePath();
    else if (arg.startsWith(u"--")) return usage();
    else rest << arg;
  }
  if (rest.size() != 3) return usage();
  const QString base = QFileInfo(rest[0]).absoluteFilePath();
  const QString importerName = rest[1];
  const QString source = QFileInfo(rest[2]).absoluteFilePath();
  if (importerName != u"paso" && importerName != u"paso-stream") return usage();

  qputenv("ARVALE_HOME", QFile::encodeName(base));
  if (!QFileInfo::exists(QDir(base).filePath(QStringLiteral("Server/Arvale.str")))) {
    std::fprintf(stderr, "arvale-import: %s holds no practice (Server/Arvale.str)\n", qPrintable(base));
    return 1;
  }

  // A line whenever the caption or the percentage done changes.
  auto progress = [lastCaption = QString(), lastPercent = int64_t(-1)](const QString& caption, int64_t position,
                                                                      int64_t maximum) mutable {
    const int64_t percent = maximum > 0 ? position * 100 / maximum : 0;
    if (caption == lastCaption && percent == lastPercent) return;
    lastCaption = caption;
    lastPercent = percent;
    say(Format(u"%s %d %d", {caption, position, maximum}));
  };

  try {
    TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    if (importerName == u"paso") {
      auto importer = std::make_shared<TPASOImporter2>(source);
      importer->SetChooseLogFile([logFile] { return logFile; });
      if (showProgress) importer->SetOnProgress(progress);
      std::shared_ptr<IImportReader> reader = importer;
      reader->Execute();
      say(Format(u"%s imported", {source}));
    } else {
      auto importer = std::make_shared<TPASOImporter>(source);
      std::shared_ptr<IImportReader> reader = importer;
      reader->Execute();
      say(Format(u"%s read into %s", {source, TImporter::ObjectFilePath()}));
    }
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    SetDataServer(nullptr);
    std::fprintf(stderr, "arvale-import: %s (%s)\n", qPrintable(ExceptionMessage(e)),
                 qPrintable(ExceptionClassName(e)));
    return 1;
  }
  return 0;
}
