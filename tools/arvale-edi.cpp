// arvale-edi: builds a GP17 claim file from a practice's courses without a window.
//
//   arvale-edi --base FOLDER --out FOLDER --serial N [--site TEXT] [--test]
//              [--at yyyy-mm-ddThh:nn]
//              (--course COURSESID:COURSEID ... | --dentist ID --from DATE --to DATE)
//
// The interchange's sender is the site number given, or without --site the one of
// the practice's stored EDI preferences, as the preparation window takes it.
// The courses are the ones named, or the claimable courses of the dentist completed
// from DATE to DATE (yyyy-mm-dd, both included) as the "CourseByEdiReady" index lists
// them. Each is loaded with its patient, priced by the legacy NHS rules engine and
// claimed under the list number and PIN of the patient's dentist; the file
// "A0DPD%.3d.snd" of the serial modulo 1000 goes into the out folder when at least one
// claim was built (no counter is drawn). One line per course: "COURSESID:COURSEID
// built", or the error log's line. Nothing is stored, but a course without an EDI
// reference draws one from the practice's counter as the program does: run it on a
// copy. Exit code 0 when every course was built, 1 when some failed, 2 for bad usage
// or data that cannot be read.
//
//   arvale-edi receive --base FOLDER [--at yyyy-mm-ddThh:nn] FILE...
//
// Processes the response files as the EDI run's Inbox pass does (edi/EdiReceive.h,
// its output in edi/FORMAT.md).

#include "claims/EdiDentist.h"
#include "claims/EdiErrorLogger.h"
#include "claims/GP17EdiBuilder.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/NHSRules.h"
#include "model/StaffUnit.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/Exceptions.h"
#include "platform/TextLog.h"
#include "tools/edi/EdiReceive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: arvale-edi --base FOLDER --out FOLDER --serial N [--site TEXT] [--test] [--at yyyy-mm-ddThh:nn]\n"
               "                  (--course COURSESID:COURSEID ... | --dentist ID --from yyyy-mm-dd --to yyyy-mm-dd)\n"
               "       arvale-edi receive --base FOLDER [--at yyyy-mm-ddThh:nn] FILE...\n");
  return 2;
}

void say(const QString& text) {
  std::printf("%s\n", qPrintable(text));
  std::fflush(stdout);
}

struct CourseRef {
  int32_t CoursesID = 0;
  int32_t CourseID = 0;
};

std::optional<TDateTime> dateArg(const QString& text, const QString& format) {
  const QDateTime value = QDateTime::fromString(text, format);
  if (!value.isValid()) return std::nullopt;
  return QDateTimeToDateTime(value);
}

// The claimable courses of the dentist completed in the range, in index order.
std::vector<CourseRef> readyCourses(int32_t dentist, TDateTime from, TDateTime to) {
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  const auto rows = DataServer()->QueryRawKeyData(QStringLiteral("CourseByEdiReady"), {dentist, double(from), 0},
                                                  {dentist, double(to) + 1, maxInt}, -1, 0);
  std::vector<CourseRef> refs;
  for (int32_t row = 0; row < rows->GetCount(); ++row) {
    rows->SetPosition(row);
    auto* completed = dynamic_cast<TRawFloatInfo*>(&rows->PropertyByName(QStringLiteral("CompletionDate")));
    auto* id = dynamic_cast<TRawIntegerInfo*>(&rows->PropertyByName(QStringLiteral("ID")));
    if (!completed || !id) throw EArvaleError(QStringLiteral("The course index holds no completion date or course number"));
    if (double(completed->GetValue()) >= double(to) + 1) continue;
    refs.push_back({rows->GetObjectID(), id->GetValue()});
  }
  return refs;
}

// The site number of the stored EDI preferences; without them, that of new ones
// (nothing is stored here).
QString StoredSiteNumber() {
  const auto stored = std::dynamic_pointer_cast<IEdiPreferences>(DataServer()->Load(TEdiPreferences::FixedID));
  return stored ? stored->GetSiteNumber() : TEdiPreferences().GetSiteNumber();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (app.arguments().value(1) == u"receive") return RunEdiReceive(app.arguments().mid(2));
  QString base, out, site, at, from, to;
  std::optional<int32_t> serial, dentist;
  bool test = false, siteGiven = false;
  std::vector<CourseRef> named;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    const auto value = [&]() -> std::optional<QString> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    const auto number = [&]() -> std::optional<int32_t> {
      const auto text = value();
      bool ok = false;
      const int32_t n = text ? text->toInt(&ok) : 0;
      return ok ? std::optional<int32_t>(n) : std::nullopt;
    };
    if (arg == u"--test") {
      test = true;
    } else if (arg == u"--serial") {
      if (!(serial = number()) || *serial < 0) return usage();
    } else if (arg == u"--dentist") {
      if (!(dentist = number())) return usage();
    } else if (arg == u"--course") {
      const auto text = value();
      const QStringList parts = text ? text->split(u':') : QStringList();
      bool ok1 = false, ok2 = false;
      if (parts.size() != 2) return usage();
      named.push_back({parts[0].toInt(&ok1), parts[1].toInt(&ok2)});
      if (!ok1 || !ok2) return usage();
    } else {
      if (arg == u"--site") siteGiven = true;
      QString* target = arg == u"--base" ? &base : arg == u"--out" ? &out : arg == u"--site" ? &site
                      : arg == u"--at" ? &at : arg == u"--from" ? &from : arg == u"--to" ? &to : nullptr;
      const auto text = target ? value() : std::nullopt;
      if (!text) return usage();
      *target = *text;
    }
  }
  const bool byDentist = dentist.has_value();
  if (base.isEmpty() || out.isEmpty() || !serial || byDentist == !named.empty() ||
      (byDentist && (from.isEmpty() || to.isEmpty())) || (!byDentist && (!from.isEmpty() || !to.isEmpty())))
    return usage();
  const auto fromDate = byDentist ? dateArg(from, QStringLiteral("yyyy-MM-dd")) : std::optional<TDateTime>(0);
  const auto toDate = byDentist ? dateArg(to, QStringLiteral("yyyy-MM-dd")) : std::optional<TDateTime>(0);
  const auto moment = at.isEmpty() ? std::optional<TDateTime>(0) : dateArg(at, QStringLiteral("yyyy-MM-ddTHH:mm"));
  if (!fromDate || !toDate || !moment) return usage();
  if (!at.isEmpty()) SetClock([when = *moment] { return when; });

  base = QFileInfo(base).absoluteFilePath();
  qputenv("ARVALE_HOME", QFile::encodeName(base));
  if (!QFileInfo::exists(QDir(base).filePath(QStringLiteral("Server/Arvale.str")))) {
    std::fprintf(stderr, "arvale-edi: %s holds no practice (Server/Arvale.str)\n", qPrintable(base));
    return 2;
  }
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "arvale-edi: cannot make the folder %s\n", qPrintable(out));
    return 2;
  }

  int status = 0;
  try {
    TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    InstallNhsRules();
    // The site number the preparation window claims under, unless one is given.
    if (!siteGiven) site = StoredSiteNumber();
    const auto staff = std::dynamic_pointer_cast<IStaff>(DataServer()->Load(TStaff::FixedID));
    if (!staff) throw EArvaleError(QStringLiteral("The practice has no staff list"));

    const std::vector<CourseRef> refs = byDentist ? readyCourses(*dentist, *fromDate, *toDate) : named;
    auto logger = std::make_shared<TEdiErrorLogger>();
    TGP17EdiBuilder builder(logger, test, *serial, site);
    int failed = 0;
    for (const CourseRef& ref : refs) {
      const QString name = Format(u"%d:%d", {ref.CoursesID, ref.CourseID});
      std::shared_ptr<IDentalPatient> patient;
      std::shared_ptr<ITreatmentCourse> course;
      try {
        const auto courses = std::dynamic_pointer_cast<ICourses>(DataServer()->Load(ref.CoursesID));
        if (!courses) throw EArvaleError(Format(u"%d is not a courses container", {ref.CoursesID}));
        TDentalPatientBundle bundle;
        bundle.LoadPatient(courses->GetPatientID());
        patient = bundle.GetDentalPatient();
        const auto loaded = bundle.GetCourses();
        course = loaded ? loaded->FindCourse(ref.CourseID) : nullptr;
        if (!patient || !course) throw EArvaleError(Format(u"course %s not found", {name}));
        const TEdiDentistNumbers numbers = EdiDentistNumbers(*staff, patient->GetDentist());
        if (builder.BuildCourse(patient, course, numbers.ListNumber, numbers.Pin)) {
          say(name + QStringLiteral(" built"));
          continue;
        }
      } catch (const Exception& e) {
        if (patient && course) {
          logger->LogCourseError(e.message(), patient, course);
        } else {
          say(name + QStringLiteral(" - ") + e.message());
          ++failed;
          continue;
        }
      }
      say(logger->Lines().last());
      ++failed;
    }
    if (builder.MessageCount() > 0)
      builder.SaveToFile(QDir(out).filePath(Format(u"A0DPD%.3d.snd", {*serial % 1000})));
    status = failed > 0 ? 1 : 0;
    NhsRulesObserver().reset();
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    NhsRulesObserver().reset();
    SetDataServer(nullptr);
    std::fprintf(stderr, "arvale-edi: %s (%s)\n", qPrintable(ExceptionMessage(e)), qPrintable(ExceptionClassName(e)));
    return 2;
  }
  return status;
}
