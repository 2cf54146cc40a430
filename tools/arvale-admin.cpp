// arvale-admin: the support staff's data functions on a practice's base folder, with
// no window: what the user would answer in the program is given as options.
//
//   arvale-admin [--yes] [--progress] BASE-FOLDER COMMAND [FILE]
//
//   anonymise       turns the patients into test data (address, CHI number and birth
//                   date), then clears the data file's unused space; asks nothing
//                   but needs --yes (the answer to the warning)
//   recalc          one run of the due-totals recalculation: the first lists the
//                   patients who owe money in BASE-FOLDER/DuePatients.txt, the next
//                   ones work out the listed patients' balances again
//   export-staff FILE     the staff list into FILE
//   export-layouts [FILE] the chart layouts into FILE (default
//                   BASE-FOLDER/ChartLayouts.mob); needs --yes (the answer to
//                   "Export chart layouts to ...")
//   import FILE     the objects of FILE (written by an export) stored as new ones
//
//   --progress      prints "caption position maximum" lines on standard output as the
//                   work goes on (one for each percent done)
//
// The data file is "Server/Arvale.str" below the base folder. Exit code 0 when the
// command ran, 1 when it failed (the message on standard error) or was not confirmed,
// 2 for bad arguments.

#include "dataserver/TarvisServer.h"
#include "mediator/AdminFunctions.h"
#include "model/StaffUnit.h"
#include "platform/Exceptions.h"
#include "platform/TextLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: arvale-admin [--yes] [--progress] BASE-FOLDER COMMAND [FILE]\n"
               "  COMMAND: anonymise | recalc | export-staff FILE | export-layouts [FILE] | import FILE\n");
  return 2;
}

void say(const QString& text) {
  std::printf("%s\n", qPrintable(text));
  std::fflush(stdout);
}

std::shared_ptr<IStaff> storedStaff() {
  auto staff = std::dynamic_pointer_cast<IStaff>(DataServer()->Load(TStaff::FixedID));
  if (!staff) throw EArvaleError(QStringLiteral("The practice has no staff list"));
  return staff;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool yes = false;
  bool showProgress = false;
  QStringList rest;
  for (const QString& arg : app.arguments().mid(1)) {
    if (arg == u"--yes") yes = true;
    else if (arg == u"--progress") showProgress = true;
    else if (arg.startsWith(u"--")) return usage();
    else rest << arg;
  }
  if (rest.size() < 2) return usage();
  const QString base = QFileInfo(rest[0]).absoluteFilePath();
  const QString command = rest[1];
  const QString file = rest.size() > 2 ? QFileInfo(rest[2]).absoluteFilePath() : QString();
  const bool wantsFile = command == u"export-staff" || command == u"import";
  if (rest.size() > 3 || (wantsFile && file.isEmpty()) ||
      (!wantsFile && command != u"export-layouts" && rest.size() > 2))
    return usage();
  if (command != u"anonymise" && command != u"recalc" && command != u"export-layouts" && !wantsFile) return usage();

  qputenv("ARVALE_HOME", QFile::encodeName(base));
  if (!QFileInfo::exists(QDir(base).filePath(QStringLiteral("Server/Arvale.str")))) {
    std::fprintf(stderr, "arvale-admin: %s holds no practice (Server/Arvale.str)\n", qPrintable(base));
    return 1;
  }

  AdminFunctions::TProgress progress;
  if (showProgress) {
    // A line whenever the caption or the percentage done changes.
    progress = [lastCaption = QString(), lastPercent = int64_t(-1)](const QString& caption, int64_t position,
                                                                   int64_t maximum) mutable {
      const int64_t percent = maximum > 0 ? position * 100 / maximum : 0;
      if (caption == lastCaption && percent == lastPercent) return;
      lastCaption = caption;
      lastPercent = percent;
      say(Format(u"%s %d %d", {caption, position, maximum}));
    };
  }

  int status = 0;
  try {
    TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    if (command == u"anonymise") {
      const std::vector<int32_t> ids = AdminFunctions::ListPatientIDs(progress);
      if (!yes) {
        std::fprintf(stderr, "%s\narvale-admin: not confirmed (--yes); nothing was changed\n",
                     qPrintable(AdminFunctions::AnonymiseQuestion(int(ids.size()))));
        status = 1;
      } else {
        AdminFunctions::AnonymisePatients(ids, AdminFunctions::SystemRandom(), progress);
        AdminFunctions::ClearUnusedSpace(progress);
        say(Format(u"%d patients anonymised", {int(ids.size())}));
      }
    } else if (command == u"recalc") {
      const AdminFunctions::TRecalcDueResult result = AdminFunctions::RecalcDueTotals(*storedStaff(), progress);
      say(result.Created ? Format(u"%d patients listed in %s", {result.Count, result.Path})
                         : AdminFunctions::RecalcDoneText(result.Count));
    } else if (command == u"export-staff") {
      AdminFunctions::ExportStaff(*storedStaff(), file);
      say(QStringLiteral("Staff exported to ") + file);
    } else if (command == u"export-layouts") {
      const QString path = file.isEmpty() ? AdminFunctions::ChartLayoutsPath() : file;
      if (!yes) {
        std::fprintf(stderr, "%s\narvale-admin: not confirmed (--yes); nothing was written\n",
                     qPrintable(AdminFunctions::ExportChartLayoutsQuestion(path)));
        status = 1;
      } else {
        say(Format(u"%d chart layouts exported to %s", {AdminFunctions::ExportChartLayouts(path), path}));
      }
    } else if (command == u"import") {
      say(Format(u"%d objects imported from %s", {AdminFunctions::ImportObjects(file, progress), file}));
    }
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    SetDataServer(nullptr);
    std::fprintf(stderr, "arvale-admin: %s (%s)\n", qPrintable(ExceptionMessage(e)), qPrintable(ExceptionClassName(e)));
    return 1;
  }
  return status;
}
