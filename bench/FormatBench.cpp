// The class library's Format and FormatDateTime beside Qt's own formatting of the
// same texts (QString::arg, QDateTime::toString, QString::number), in the same run.
#include "platform/SysUtils.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

const QString Name = QStringLiteral("Smith");

void BM_Format(benchmark::State& state) {
  for (auto _ : state) {
    // The braced arguments fill the placeholders in order: Name for %s, 1234.5 for %m, 3 for %d
    // and 411.5 for %.2f.
    QString s = Format(u"%s owes %m on %d items (%.2f each)", {Name, 1234.5, 3, 411.5});
    // Keeps the compiler from dropping a string that nothing reads.
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Format);

void BM_QtArg_Reference(benchmark::State& state) {
  // Built before the loop, so that making the locale is not timed.
  const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
  for (auto _ : state) {
    // The one call with several arguments replaces every marker in a single pass; the number
    // conversions in it are timed too.
    QString s = QStringLiteral("%1 owes %2 on %3 items (%4 each)")
                    .arg(Name, uk.toCurrencyString(1234.5, QStringLiteral("\u00A3"), 2), QString::number(3),
                         QString::number(411.5, 'f', 2));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QtArg_Reference);

// The whole part counts days from 30 December 1899; the fraction is the time, as .588298611 of 24
// hours is 14.119 hours.
const double When = 45356.588298611;  // Tue 05-Mar-2024 14:07:09

void BM_FormatDateTime(benchmark::State& state) {
  for (auto _ : state) {
    QString s = FormatDateTime(u"ddd dd-mmm-yyyy hh:nn am/pm", When);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatDateTime);

void BM_QDateTimeToString_Reference(benchmark::State& state) {
  // Converted once outside the loop, so only the formatting is measured.
  const QDateTime when = DateTimeToQDateTime(When);
  const QLocale c = QLocale::c();
  for (auto _ : state) {
    // Qt writes the month as MM and the minutes as mm, where FormatDateTime above takes mmm and
    // nn.
    QString s = c.toString(when, QStringLiteral("ddd dd-MMM-yyyy hh:mm ap"));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QDateTimeToString_Reference);

void BM_FloatToStr(benchmark::State& state) {
  for (auto _ : state) {
    QString s = FloatToStr(1234.5678);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FloatToStr);

void BM_QStringNumber_Reference(benchmark::State& state) {
  for (auto _ : state) {
    QString s = QString::number(1234.5678, 'g', 15);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QStringNumber_Reference);

}  // namespace

BENCHMARK_MAIN();
