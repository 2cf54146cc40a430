// arvale-import: runs an importer of another practice system's data on a practice's
// base folder, offscreen, with no window to answer: what the user would answer in the
// program is given as options.
//
//   arvale-import [--progress [--step]] [--replace-staff] [--save-log FILE] [--dentist N]
//                 BASE-FOLDER IMPORTER SOURCE
//
//   paso          the mapped PASO importer: the export into the practice's data server
//                 ("Import from PASO..."); --save-log FILE is the answer to its save
//                 dialog (without it the log is not saved)
//   paso-stream   the object-stream PASO importer: the export into BASE-FOLDER/Import.str
//   lintock       the fixed-column patient list into the data server
//   board         the health board's patient list into the data server (--dentist N)
//   ashlow        the comma-separated patient list with a header line (--dentist N)
//   hollins, ferrand  comma-separated patient lists with a header line (--dentist N)
//   varley, brannock  comma-text patient lists read by a line parser
//   quenby        the 113-column patient export (--dentist N, --hygienist N)
//   cordry        the comma-text patient list with recall appointments
//   wysdom        the 18-field patient list into BASE-FOLDER/Import.str; a failing
//                 line's question is answered No (the run ends)
//   clockwork     the 512-byte-record patient file into the data server
//
//   --replace-staff  the answer Yes to "Replace the practice's staff members?", asked
//                 when the practice's staff list has members (without it: No, and
//                 the practice's staff list is kept)
//   --dentist N   the staff ID of the dentist chosen for the new patients (default 1)
//   --hygienist N the staff ID of the hygienist chosen (quenby; default 0, none)
//   --progress    prints "caption position maximum" lines on standard output as the
//                 work goes on (one for each percent done)
//   --step        with --progress: after each progress line, waits for a line on
//                 standard input (a test stops the tool at a known point of its work)
//
// The data file is "Server/Arvale.str" below the base folder. The program's messages
// go to standard error. Exit code 0 when the import ran, 1 when it failed (the message
// on standard error), 2 for bad arguments.

#include "dataserver/TarvisServer.h"
#include "integrations/PASOImport.h"
#include "integrations/PASOImport2.h"
#include "integrations/PASOImport2Frm.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/ClockworkImport.h"
#include "integrations/CordryImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/QuenbyImporter.h"
#include "integrations/WysdomImport.h"
#include "integrations/VarleyImport.h"
#include "integrations/LintockImport.h"
#include "platform/Exceptions.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: arvale-import [--progress [--step]] [--replace-staff] [--save-log FILE] [--dentist N] BASE-FOLDER "
               "IMPORTER SOURCE\n"
               "  IMPORTER: paso | paso-stream | lintock | board | ashlow | hollins | ferrand | varley | brannock\n"
               "            | quenby | cordry | wysdom | clockwork\n");
  return 2;
}

using TProgressLine = std::function<void(const QString&, int64_t, int64_t)>;

// A progress window (the data server's key-file rebuild, the record-file importer's):
// with --progress its moves are printed, else they go nowhere.
class TNoProgress : public IProgressWindow {
public:
  explicit TNoProgress(TProgressLine line) : m_line(std::move(line)) {}
  void SetCaption(const QString& caption) override {
    m_caption = caption;
    tell();
  }
  void SetMin(int) override {}
  void SetMax(int value) override { m_max = value; }
  int GetMax() const override { return m_max; }
  void SetPosition(int value) override {
    m_position = value;
    tell();
  }
  int GetPosition() const override { return m_position; }
  void StepIt() override { SetPosition(m_position + 1); }

private:
  void tell() {
    if (m_line) m_line(m_caption, m_position, m_max);
  }
  TProgressLine m_line;
  QString m_caption;
  int m_max = 100, m_position = 0;
};

// The program's messages on standard error; a question answered as the options say.
class TOptionAnswers : public IUserInteraction {
public:
  explicit TOptionAnswers(bool yes) : m_yes(yes) {}
  void SetProgressLine(TProgressLine line) { m_line = std::move(line); }
  MessageButton ShowMessageBox(const QString& text, const QString&, MessageKind kind, MessageButtons buttons) override {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (kind == MessageKind::Confirmation && buttons.testFlag(MessageButton::Yes))
      return m_yes ? MessageButton::Yes : MessageButton::No;
    return buttons.testFlag(MessageButton::Ok) ? MessageButton::Ok : MessageButton::None;
  }
  std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString&) override {
    return std::make_unique<TNoProgress>(m_line);
  }
  ModifierKeys HeldModifierKeys() override { return ModifierKey::None; }
  void BeginBusy() override {}
  void EndBusy() override {}

private:
  bool m_yes;
  TProgressLine m_line;
};

void say(const QString& text) {
  std::printf("%s\n", qPrintable(text));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bool showProgress = false;
  bool step = false;
  bool replaceStaff = false;
  QString logFile;
  int32_t dentist = 1;
  int32_t hygienist = 0;
  QStringList rest;
  const QStringList arguments = app.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == u"--progress") showProgress = true;
    else if (arg == u"--step") step = true;
    else if (arg == u"--replace-staff") replaceStaff = true;
    else if (arg == u"--save-log" && i + 1 < arguments.size()) logFile = QFileInfo(arguments[++i]).absoluteFilePath();
    else if (arg == u"--dentist" && i + 1 < arguments.size()) {
      bool ok = false;
      dentist = arguments[++i].toInt(&ok);
      if (!ok) return usage();
    } else if (arg == u"--hygienist" && i + 1 < arguments.size()) {
      bool ok = false;
      hygienist = arguments[++i].toInt(&ok);
      if (!ok) return usage();
    } else if (arg.startsWith(u"--")) return usage();
    else rest << arg;
  }
  if (rest.size() != 3) return usage();
  const QString base = QFileInfo(rest[0]).absoluteFilePath();
  const QString importerName = rest[1];
  const QString source = QFileInfo(rest[2]).absoluteFilePath();
  const QStringList lineImporters = {QStringLiteral("lintock"), QStringLiteral("board"),   QStringLiteral("ashlow"),
                                     QStringLiteral("hollins"), QStringLiteral("ferrand"), QStringLiteral("varley"),
                                     QStringLiteral("brannock"), QStringLiteral("quenby"), QStringLiteral("cordry")};
  if (importerName != u"paso" && importerName != u"paso-stream" && importerName != u"wysdom" &&
      importerName != u"clockwork" && !lineImporters.contains(importerName))
    return usage();

  const auto answers = std::make_shared<TOptionAnswers>(replaceStaff);
  UserInteraction::set(answers);
  qputenv("ARVALE_HOME", QFile::encodeName(base));
  if (!QFileInfo::exists(QDir(base).filePath(QStringLiteral("Server/Arvale.str")))) {
    std::fprintf(stderr, "arvale-import: %s holds no practice (Server/Arvale.str)\n", qPrintable(base));
    return 1;
  }

  // A line whenever the caption or the percentage done changes.
  auto progress = [step, lastCaption = QString(), lastPercent = int64_t(-1)](const QString& caption, int64_t position,
                                                                            int64_t maximum) mutable {
    const int64_t percent = maximum > 0 ? position * 100 / maximum : 0;
    if (caption == lastCaption && percent == lastPercent) return;
    lastCaption = caption;
    lastPercent = percent;
    say(Format(u"%s %d %d", {caption, position, maximum}));
    if (step) {
      char answer[16];
      if (!std::fgets(answer, sizeof answer, stdin)) step = false;  // no driver: run on
    }
  };

  if (showProgress) answers->SetProgressLine(progress);

  try {
    TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    if (importerName == u"paso") {
      auto importer = std::make_shared<TPASOImporter2>(source);
      importer->SetChooseLogFile([logFile] { return logFile; });
      if (showProgress) importer->SetOnProgress(progress);
      std::shared_ptr<IImportReader> reader = importer;
      reader->Execute();
      say(Format(u"%s imported", {source}));
    } else if (lineImporters.contains(importerName)) {
      std::shared_ptr<TLineImporter> importer;
      if (importerName == u"lintock") importer = std::make_shared<TLintockImporter>(source);
      else if (importerName == u"board") importer = std::make_shared<TBoardImporter>(source, dentist);
      else if (importerName == u"ashlow") importer = std::make_shared<TAshlowImporter>(source, dentist);
      else if (importerName == u"hollins") importer = std::make_shared<THollinsImporter>(source, dentist);
      else if (importerName == u"ferrand") importer = std::make_shared<TFerrandImporter>(source, dentist);
      else if (importerName == u"varley") importer = std::make_shared<TVarleyImporter>(source);
      else if (importerName == u"quenby") importer = std::make_shared<TQuenbyImporter>(source, dentist, hygienist);
      else if (importerName == u"cordry") importer = std::make_shared<TCordryImporter>(source);
      else importer = std::make_shared<TBrannockImporter>(source);
      if (showProgress) importer->SetOnProgress(progress);
      importer->Execute();
      say(Format(u"%s imported", {source}));
    } else if (importerName == u"clockwork") {
      const int32_t count = TClockworkImporter(source).Execute();
      say(Format(u"%d patients successfully imported", {count}));
    } else if (importerName == u"wysdom") {
      auto importer = std::make_shared<TWysdomImporter>(source);
      importer->Execute();
      say(Format(u"%s read into %s", {source, TImporter::ObjectFilePath()}));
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
