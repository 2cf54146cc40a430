// arvale-genpractice: writes a generated practice through the practice data server
// into a base folder ("Server/Arvale.str" below it), for tests, benchmarks and trying
// the program out.
//
//   arvale-genpractice [--staff N] [--years N] [--appointments-per-day N] [--seed N]
//                      [--patients N] [--today YYYY-MM-DD] [--claim-percent N] [--chart-layout]
//                      [--import-files FOLDER] [--fee-scale-files FOLDER] BASE-FOLDER
//
// Appointments are booked, then edited as a practice does (re-saved, grown, some
// deleted), so that the data file has the free blocks and the order of a file in
// use. The same options give the same objects. The data file must not exist yet,
// and the folder's file system must have room for the practice (checked first).
// The board's answers to the month's claim run go into "Claims" in the base folder.
// --import-files: other systems' exports of as many patients (the same seed and today),
// one per importer, are written into FOLDER (tools/genpractice/FORMAT.md).
// --chart-layout: a chart layout of everyday treatment buttons (a practice of its own
// starts with none), for trying the charting page.
// --fee-scale-files: the practice's NHS fee scale as a fee-scale file (model/FORMAT.md)
// in FOLDER, where the NHS fee calculator (or its stand-in) reads its scales.
// What was made is written last, to "practice.summary" in the base folder (the
// benchmarks read it; tools/genpractice/FORMAT.md): a folder without it is unfinished.

#include "dataserver/TarvisServer.h"
#include "tools/genpractice/ClaimRunFiles.h"
#include "tools/genpractice/ImportFiles.h"
#include "tools/genpractice/PracticeGenerator.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: arvale-genpractice [--staff N] [--years N] [--appointments-per-day N] [--seed N]\n"
               "                          [--patients N] [--today YYYY-MM-DD] [--claim-percent N] [--chart-layout]\n"
               "                          [--import-files FOLDER] [--fee-scale-files FOLDER] BASE-FOLDER\n");
  return 2;
}

bool number(const QString& text, int minimum, int maximum, int& out) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < minimum || value > maximum) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  TPracticeGeneratorOptions options;
  QString base;
  QString importFolder;
  QString feeScaleFolder;
  for (int i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    int value = 0;
    if (arg == "--staff" && hasValue && number(args[++i], 1, 250, value)) options.Staff = value;
    else if (arg == "--years" && hasValue && number(args[++i], 0, 50, value)) options.Years = value;
    else if (arg == "--appointments-per-day" && hasValue && number(args[++i], 0, 60, value))
      options.AppointmentsPerDay = value;
    else if (arg == "--patients" && hasValue && number(args[++i], 0, 10000000, value)) options.Patients = value;
    else if (arg == "--claim-percent" && hasValue && number(args[++i], 0, 50, value)) options.ClaimPercent = value;
    else if (arg == "--chart-layout") options.ChartLayout = true;
    else if (arg == "--seed" && hasValue && number(args[++i], 0, 2147483647, value)) options.Seed = uint32_t(value);
    else if (arg == "--today" && hasValue) {
      const QDate date = QDate::fromString(args[++i], Qt::ISODate);
      if (!date.isValid()) return usage();
      options.Today = QDateToDateTime(date);
    } else if (arg == "--import-files" && hasValue && importFolder.isEmpty()) importFolder = args[++i];
    else if (arg == "--fee-scale-files" && hasValue && feeScaleFolder.isEmpty()) feeScaleFolder = args[++i];
    else if (!arg.startsWith("--") && base.isEmpty()) base = arg;
    else return usage();
  }
  if (base.isEmpty()) return usage();

  const QString fileName = QDir(base).filePath(QStringLiteral("Server/Arvale.str"));
  if (QFileInfo::exists(fileName)) {
    std::fprintf(stderr, "arvale-genpractice: %s exists already\n", qPrintable(fileName));
    return 1;
  }
  const QString noRoom = FreeSpaceProblem(base, EstimatedPracticeBytes(options));
  if (!noRoom.isEmpty()) {
    std::fprintf(stderr, "arvale-genpractice: %s\n", qPrintable(noRoom));
    return 1;
  }
  QDir().mkpath(QFileInfo(fileName).absolutePath());
  if (isatty(STDERR_FILENO))
    options.OnProgress = [](int64_t done, int64_t total) {
      std::fprintf(stderr, "\r%lld of %lld appointments", static_cast<long long>(done), static_cast<long long>(total));
      if (done >= total) std::fputc('\n', stderr);
    };
  try {
    QElapsedTimer timer;
    timer.start();
    auto server = TTarvisServer::Create(fileName);
    const TPracticeGeneratorResult result = GeneratePractice(*server, options);
    SetDataServer(nullptr);
    server.reset();
    // The board's answers to the claim run, beside the practice.
    if (!result.SentSerials.empty()) WriteClaimRunFiles(ClaimRunFolder(base), result);
    // Other systems' exports of as many patients, for the importers.
    if (!importFolder.isEmpty())
      WriteImportFiles(importFolder, TImportFilesOptions{options.Patients, options.Seed, result.Today});
    // The NHS fee scale where the calculator reads it.
    if (!feeScaleFolder.isEmpty()) WriteFeeScaleFile(feeScaleFolder, result.Today);
    TPracticeSummary summary{options, result};
    summary.Options.OnProgress = nullptr;
    WritePracticeSummary(base, summary);
    if (!result.PatientIDs.empty())
      std::printf("%zu patients with %lld courses (%lld items), %lld payments and %lld notes\n", result.PatientIDs.size(),
                  static_cast<long long>(result.Courses), static_cast<long long>(result.Items),
                  static_cast<long long>(result.Payments), static_cast<long long>(result.Notes));
    std::printf("%lld appointments booked (%lld re-saved, %lld of them grown, %lld deleted; %lld cancelled, %lld "
                "recalls) for %zu staff, %s to %s, in %.1f s: %s\n",
                static_cast<long long>(result.Appointments), static_cast<long long>(result.Resaves),
                static_cast<long long>(result.Grown), static_cast<long long>(result.Deleted),
                static_cast<long long>(result.Cancelled), static_cast<long long>(result.Recalls), result.StaffIDs.size(),
                qPrintable(FormatDateTime(u"yyyy-mm-dd", result.FirstDay)),
                qPrintable(FormatDateTime(u"yyyy-mm-dd", result.LastDay)), timer.elapsed() / 1000.0,
                qPrintable(fileName));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arvale-genpractice: %s\n", e.what());
    return 1;
  }
  return 0;
}
