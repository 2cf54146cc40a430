#include "platform/LocalDay.h"
#include "platform/SysUtils.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace {

constexpr qint64 DayMs = 86400000;
constexpr double UnixDay = 25569;  // 1 January 1970 as a date-time value

// Today's date kept between readings: the zone rules are asked again only when the
// clock leaves the day found, goes back, or a second has passed; the date changes at
// the local midnight to the millisecond. Rules of a zone an hour ahead of UTC.
TEST(LocalDay, TheZoneRulesAreAskedAgainOnlyWhenTheDayOrTheSecondIsOver) {
  constexpr qint64 Offset = 3600000;
  int asked = 0;
  TLocalDayCache today([&](qint64 utcMs) {
    ++asked;
    const qint64 day = (utcMs + Offset) / DayMs;
    return TLocalDay{UnixDay + double(day), day * DayMs - Offset, (day + 1) * DayMs - Offset};
  });
  const qint64 day = 20000;                             // 4 October 2024
  const qint64 noon = day * DayMs + DayMs / 2 - Offset;  // local 12:00
  const qint64 midnight = (day + 1) * DayMs - Offset;    // local 00:00 the next day
  const double date = UnixDay + double(day);
  struct Step {
    const char* what;
    qint64 utcMs;
    double date;
    int asked;
  };
  const std::vector<Step> steps = {
      {"the first reading", noon, date, 1},
      {"within the second", noon + 999, date, 1},
      {"a second on", noon + 1000, date, 2},
      {"the clock set back", noon + 500, date, 3},
      {"just before midnight", midnight - 400, date, 4},
      {"the last millisecond of the day", midnight - 1, date, 4},
      {"midnight, within the second", midnight, date + 1, 5},
      {"after midnight", midnight + 10, date + 1, 5},
      {"set back over midnight", midnight - 1, date, 6},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(today.DateAt(step.utcMs), step.date) << step.what;
    EXPECT_EQ(asked, step.asked) << step.what;
  }
}

// Restores the process's zone setting.
class ZoneSetting {
public:
  explicit ZoneSetting(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ZoneSetting() {
    if (m_had)
      qputenv("TZ", m_old);
    else
      qunsetenv("TZ");
    tzset();
  }

private:
  bool m_had;
  QByteArray m_old;
};

// Today as the computer's clock gives it, and the machine's rules: the local day of an
// instant, a day when summer time starts 23 hours long and one when it ends 25.
TEST(LocalDay, TheMachinesRulesGiveTheLocalDayWithItsLength) {
  // Today, whichever side of midnight the readings fall.
  const QDate before = QDate::currentDate();
  const TDateTime today = Date();
  const QDate after = QDate::currentDate();
  EXPECT_TRUE(today == QDateToDateTime(before) || today == QDateToDateTime(after));

  if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/Europe/London"))) GTEST_SKIP() << "no zone data";
  ZoneSetting london(":Europe/London");
  struct Case {
    QDateTime utc;
    QDate local;
    int hours;
  };
  const auto utc = [](int y, int m, int d, int h, int mi) { return QDateTime(QDate(y, m, d), QTime(h, mi), Qt::UTC); };
  const std::vector<Case> cases = {
      {utc(2024, 3, 31, 0, 30), QDate(2024, 3, 31), 23},   // 00:30 GMT, the day summer time starts
      {utc(2024, 3, 31, 23, 30), QDate(2024, 4, 1), 24},   // 00:30 BST
      {utc(2024, 6, 10, 22, 59), QDate(2024, 6, 10), 24},  // 23:59 BST
      {utc(2024, 6, 10, 23, 0), QDate(2024, 6, 11), 24},   // midnight BST
      {utc(2024, 10, 26, 23, 30), QDate(2024, 10, 27), 25},  // 00:30 BST, the day summer time ends
      {utc(2024, 10, 27, 23, 59), QDate(2024, 10, 27), 25},  // 23:59 GMT
      {utc(2024, 12, 31, 23, 59), QDate(2024, 12, 31), 24},
  };
  for (const Case& c : cases) {
    const qint64 at = c.utc.toMSecsSinceEpoch();
    const TLocalDay day = LocalDayAt(at);
    const QString what = c.utc.toString(Qt::ISODate);
    EXPECT_EQ(day.Date, QDateToDateTime(c.local)) << what.toStdString();
    EXPECT_LE(day.StartUtcMs, at) << what.toStdString();
    EXPECT_GT(day.EndUtcMs, at) << what.toStdString();
    EXPECT_EQ(day.EndUtcMs - day.StartUtcMs, qint64(c.hours) * 3600000) << what.toStdString();
  }
}

}  // namespace
