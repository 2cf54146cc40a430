// The month calendar, driven without being shown. The month table comes from
// Python's calendar module (fixtures/make_month_table.py).

#include "shell/OrrinCal.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <QFile>
#include <QImage>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shelltest::isoDate;

namespace {

TDateTime date(int y, int m, int d) { return EncodeDate(y, m, d); }

// A calendar that counts its date-changed events.
struct CountingCalendar {
  // Declared with the counter it feeds: the handler set below captures this struct's address, so
  // the struct has to stay where it was built for as long as the calendar can raise events.
  TOrrinCalendar calendar;
  int changes = 0;
  CountingCalendar() {
    calendar.OnDateChanged = [this](QObject* sender) {
      // The sender must be the outer calendar even when the change began in the day grid, as it
      // does when a test calls days().SetDay(16).
      EXPECT_EQ(sender, &calendar);
      ++changes;
    };
  }
  TOrrinCalendarDays& days() { return *calendar.Days(); }
};

// Each table line holds nine fields split by single spaces: year, month, rows, first column, days
// in the month, then the dates reached by moving 1, -1, 6 and -6 months from the month's last day.
TEST(OrrinCalendarMonths, RowsAndStepsMatchPythonsCalendarFrom1900To2100) {
  QFile file(testsupport::fixturePath(QStringLiteral("shell"), QStringLiteral("month_table.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  TOrrinCalendarDays days;
  int months = 0;
  while (!file.atEnd()) {
    const QString line = QString::fromLatin1(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char(' '));
    // Fatal rather than EXPECT, because the code below reads up to f[8] and a short line would
    // index past the end of the list.
    ASSERT_EQ(f.size(), 9) << line.toStdString();
    const int year = f[0].toInt(), month = f[1].toInt();
    SCOPED_TRACE(line.toStdString());
    days.SetDate(date(year, month, 1));
    EXPECT_EQ(days.Rows(), f[2].toInt());
    EXPECT_EQ(days.FirstColumn(), f[3].toInt());
    EXPECT_EQ(days.DaysInShownMonth(), f[4].toInt());
    const int last = f[4].toInt();
    const int steps[4] = {1, -1, 6, -6};
    for (int i = 0; i < 4; ++i) {
      // MoveMonths changes the grid's own date, so every step starts again from the last day.
      // Starting there also tests the shortening of the day: 31 January plus one month has to land
      // on 28 or 29 February.
      days.SetDate(date(year, month, last));
      days.MoveMonths(steps[i]);
      EXPECT_EQ(isoDate(days.Date()), f[5 + i]) << "moving " << steps[i];
    }
    ++months;
  }
  // 1900 to 2100 inclusive is 201 years, or 2412 months. Without this count an empty or truncated
  // table would pass, as the loop would simply check less.
  EXPECT_EQ(months, 201 * 12);
}

TEST(OrrinCalendarMonths, MovingMonths) {
  struct Case {
    TDateTime from;
    int months;
    const char* to;
  };
  // The day is kept where the target month has it and otherwise cut to that month's last day.
  // Month counts carry across years in both directions: March 2024 less 15 months is March 2023
  // less 3, which gives December 2022.
  const Case cases[] = {
      {date(2021, 1, 31), 1, "2021-02-28"},  {date(2024, 1, 31), 1, "2024-02-29"},
      {date(2023, 8, 31), 6, "2024-02-29"},  {date(2022, 8, 31), 6, "2023-02-28"},
      {date(2024, 3, 15), -6, "2023-09-15"}, {date(2024, 3, 15), -15, "2022-12-15"},
      {date(2024, 3, 15), 25, "2026-04-15"}, {date(2024, 12, 31), 1, "2025-01-31"},
      {date(2024, 1, 1), -1, "2023-12-01"},  {date(2000, 2, 29), 12, "2001-02-28"},
  };
  for (const Case& c : cases) {
    TOrrinCalendarDays days;
    days.SetDate(c.from);
    days.MoveMonths(c.months);
    EXPECT_EQ(isoDate(days.Date()), c.to) << isoDate(c.from).toStdString() << " " << c.months;
  }
}

TEST(OrrinCalendarMonths, DayMonthAndYearSetters) {
  TOrrinCalendarDays days;
  days.SetDate(date(2024, 2, 10));
  days.SetDay(29);
  EXPECT_EQ(isoDate(days.Date()), "2024-02-29");
  // February 2024 has 29 days, so 30 is the first value too high. The upper bound quoted in the
  // message comes from the month shown, not from a fixed 31.
  for (int bad : {0, 30, -1}) {
    try {
      days.SetDay(bad);
      ADD_FAILURE() << bad;
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(e.message(), "Day must be in range 1 to 29");
    }
  }
  try {
    days.SetMonth(TMonth(12));
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.message(), "Month outside valid range");
  }
  // Unlike MoveMonths, which takes 29 February 2000 to 28 February 2001, SetYear does not shorten
  // the day: it throws, and the next check shows that the old date survives.
  EXPECT_THROW(days.SetYear(2023), EConvertError);  // 29 February 2023
  EXPECT_EQ(isoDate(days.Date()), "2024-02-29");
  // 2028 is a leap year, so the 29th stays valid through the year change before the month is
  // moved.
  days.SetYear(2028);
  days.SetMonth(TMonth::March);
  EXPECT_EQ(isoDate(days.Date()), "2028-03-29");
  EXPECT_EQ(days.Month(), TMonth::March);
  EXPECT_EQ(days.Year(), 2028);
  EXPECT_EQ(days.Day(), 29);
}

// ---------------------------------------------------------------------------

TEST(OrrinCalendarClicks, APressChoosesTheDayUnderTheMouse) {
  TOrrinCalendarDays days;
  // Seven columns of 30 pixels leave 4 spare on the right, and six rows of 20 fill the height
  // exactly.
  shelltest::resizeWidget(days, 7 * 30 + 4, 6 * 20);
  days.SetDate(date(2022, 5, 10));  // Sunday the 1st; 31 days; 6 rows
  // The 1st sits in column 6, so 6 + 31 = 37 cells are needed, more than five rows hold. The 20
  // pixel row height used below is true only with six rows.
  ASSERT_EQ(days.Rows(), 6);
  const int rowHeight = 20;
  const int columnWidth = 30;
  struct Case {
    int column, row;
    int day;
  };
  // The day is row * 7 + column - 5, held within 1 to 31. Column 3, row 2 gives 14 + 3 - 5 = 12,
  // while column 2, row 5 gives 32 and becomes 31. Column 7 means x = 213, the last pixel, and
  // counts as column 6: 7 + 6 - 5 = 8.
  const Case cases[] = {
      {0, 0, 1},  // before the first day
      {6, 0, 1},  {0, 1, 2}, {3, 2, 12}, {1, 5, 31},
      {2, 5, 31},  // after the last day
      {7, 1, 8},   // the spare pixels right of Sunday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    days.MouseDown(Qt::LeftButton, QPoint(c.column * columnWidth + 3,
                                          c.row * rowHeight + rowHeight / 2));
    EXPECT_EQ(days.Day(), c.day);
  }
  // This point is in the cell of the 12th, so the day staying at 8 from the last case shows that
  // the right button chooses nothing.
  days.MouseDown(Qt::RightButton, QPoint(columnWidth * 3 + 1, rowHeight * 2 + 1));
  EXPECT_EQ(days.Day(), 8);
}

TEST(OrrinCalendarClicks, AGridTooSmallForItsColumnsIgnoresClicks) {
  // Six pixels cannot give seven columns a pixel each, nor three pixels six rows. The 10th must
  // survive; a click held to the nearest day would have chosen another.
  for (const QSize size : {QSize(6, 100), QSize(100, 3), QSize(0, 0)}) {
    TOrrinCalendarDays days;
    shelltest::resizeWidget(days, size.width(), size.height());
    days.SetDate(date(2022, 5, 10));
    days.MouseDown(Qt::LeftButton, QPoint(2, 2));
    EXPECT_EQ(days.Day(), 10);
  }
}

TEST(OrrinCalendarClicks, ClicksReachTheGridThroughQt) {
  CountingCalendar c;
  c.calendar.SetDate(date(2024, 3, 15));
  c.changes = 0;
  TOrrinCalendarDays& days = c.days();
  // The point comes from the grid's own rectangle for the 20th, so the test needs no knowledge of
  // the calendar's layout and checks that NumberRect and the mouse handling agree.
  const QPointF p = days.NumberRect(20).center();
  QMouseEvent press(QEvent::MouseButtonPress, p, days.mapToGlobal(p), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers the press before it returns, so the results can be checked without running
  // an event loop.
  QCoreApplication::sendEvent(&days, &press);
  EXPECT_EQ(isoDate(c.calendar.Date()), "2024-03-20");
  EXPECT_EQ(c.changes, 1);
  EXPECT_EQ(c.calendar.Title()->Caption(), "March 2024");
}

// ---------------------------------------------------------------------------

TEST(OrrinCalendarEvents, OneEventPerChangeNoneForTheSameDate) {
  CountingCalendar c;
  c.calendar.SetDate(date(2024, 3, 15));
  EXPECT_EQ(c.changes, 1);
  c.calendar.SetDate(date(2024, 3, 15));
  EXPECT_EQ(c.changes, 1);
  c.days().SetDay(15);
  EXPECT_EQ(c.changes, 1);
  c.days().SetDay(16);
  EXPECT_EQ(c.changes, 2);
  // A move of zero months ends on the same date, so it raises no event; nor does the refused day
  // below.
  c.days().MoveMonths(0);
  EXPECT_EQ(c.changes, 2);
  EXPECT_THROW(c.days().SetDay(40), EInvalidOperation);
  EXPECT_EQ(c.changes, 2);
}

TEST(OrrinCalendarEvents, ButtonsMoveAndTheTitleFollows) {
  CountingCalendar c;
  c.calendar.SetDate(date(2024, 3, 15));
  c.changes = 0;
  struct Case {
    int button;
    const char* date;
    const char* title;
  };
  // The order matters, as each click starts from the date the previous one left: back six months,
  // forward six, back one, forward one.
  const Case cases[] = {{0, "2023-09-15", "September 2023"},
                        {3, "2024-03-15", "March 2024"},
                        {1, "2024-02-15", "February 2024"},
                        {2, "2024-03-15", "March 2024"}};
  int expected = 0;
  for (const Case& k : cases) {
    c.calendar.Button(k.button)->click();
    EXPECT_EQ(isoDate(c.calendar.Date()), k.date);
    EXPECT_EQ(c.calendar.Title()->Caption(), k.title);
    EXPECT_EQ(c.changes, ++expected);
  }
  EXPECT_EQ(c.calendar.Button(0)->toolTip(), "Back 6 months");
  EXPECT_EQ(c.calendar.Button(1)->toolTip(), "Previous month");
  EXPECT_EQ(c.calendar.Button(2)->toolTip(), "Next month");
  EXPECT_EQ(c.calendar.Button(3)->toolTip(), "Forward 6 months");
  EXPECT_FALSE(c.calendar.Button(0)->icon().isNull());
}

TEST(OrrinCalendarEvents, TheTitleReturnsToToday) {
  // 0.9999 of a day is about nine seconds before midnight, so rounding the time instead of
  // dropping it would give 1 March. The clock is fixed before the calendar is built because a new
  // calendar already shows today.
  testsupport::FixedClock clock(date(2024, 2, 29) + 0.9999);
  CountingCalendar c;
  EXPECT_EQ(isoDate(c.calendar.Date()), "2024-02-29");
  c.calendar.SetDate(date(1999, 12, 31));
  c.changes = 0;
  EXPECT_EQ(c.calendar.Title()->toolTip(), "Return to today");
  c.calendar.Title()->Click();
  EXPECT_EQ(isoDate(c.calendar.Date()), "2024-02-29");
  EXPECT_EQ(c.changes, 1);
  EXPECT_EQ(c.calendar.Title()->Caption(), "February 2024");
}

// The title sits in a raised outer bevel with a lowered one inside it: look at the
// pixels at the middle of each edge, ring by ring.
TEST(OrrinCalendarTitle, TheTitleHasARaisedOuterAndALoweredInnerBevel) {
  TOrrinCalendar calendar;
  TDatePanel& title = *calendar.Title();
  const QPalette& pal = title.palette();
  const QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark);
  // If the two palette colours were equal, the checks below could not tell a raised edge from a
  // lowered one.
  ASSERT_NE(light, dark);
  QImage image(title.size(), QImage::Format_RGB32);
  // Magenta marks pixels that the title leaves unpainted, so a missing edge shows up as a wrong
  // colour.
  image.fill(Qt::magenta);
  title.render(&image);
  const int w = title.width(), h = title.height();
  struct Case {
    const char* what;
    QPoint at;
    QColor colour;
  };
  // Raised means light at the top and left and dark at the bottom and right; lowered is the
  // reverse. Offset 0 is the outer ring and offset 1 the inner one.
  const Case cases[] = {
      {"outer top", {w / 2, 0}, light},        {"outer left", {0, h / 2}, light},
      {"outer bottom", {w / 2, h - 1}, dark},  {"outer right", {w - 1, h / 2}, dark},
      {"inner top", {w / 2, 1}, dark},         {"inner left", {1, h / 2}, dark},
      {"inner bottom", {w / 2, h - 2}, light}, {"inner right", {w - 2, h / 2}, light},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image.pixelColor(c.at).name(), c.colour.name()) << c.what;
  // Each bevel is one pixel wide, so the contents begin two pixels in on every side.
  EXPECT_EQ(title.contentsRect(), title.rect().adjusted(2, 2, -2, -2));
}

// Month names are English whatever the machine's locale (this suite also runs
// under de_DE.UTF-8).
TEST(OrrinCalendarTitle, StylesShowTheDateInEnglish) {
  TDatePanel title;
  title.SetDate(date(2024, 3, 5));
  struct Case {
    TDatePanel::dpStyles style;
    const char* text;
  };
  const Case cases[] = {{TDatePanel::dpStyles::dpsAll, "5 March 2024"},
                        {TDatePanel::dpStyles::dpsMonth, "March"},
                        {TDatePanel::dpStyles::dpsMonthYear, "March 2024"},
                        {TDatePanel::dpStyles::dpsYear, "2024"}};
  // One panel serves all the styles and its date is not set again, so SetStyle alone has to
  // refresh the caption.
  for (const Case& c : cases) {
    title.SetStyle(c.style);
    EXPECT_EQ(title.Caption(), c.text);
  }
  // The loop left the year style in force, so a new date must be shown through it: 24 December
  // 2023 reads just 2023.
  title.SetDate(date(2023, 12, 24));
  EXPECT_EQ(title.Caption(), "2023");
}

}  // namespace
