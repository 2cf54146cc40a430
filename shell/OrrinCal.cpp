/*
 * Draws a month calendar and lets the user pick a day, step by months or return to today.
 * TOrrinCalendarDays owns the date: clicks and month steps end in its SetDate, which stores the
 * parts, repaints and then reports the change. TOrrinCalendar passes that report on and copies the
 * date to the title itself. The headings and the numbers share one column rule, so they line up as
 * long as both widgets have the same width and font.
 */
#include "shell/OrrinCal.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE may not be used inside one.
static void initShellResources() { Q_INIT_RESOURCE(shell); }

namespace {

const QColor kNavy(0, 0, 128);
const QColor kMaroon(128, 0, 0);

constexpr int kMargin = 6;
constexpr int kButtonSize = 22;

const char* const kHeadings[7] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Column of the weekday of `value`: 0 = Monday ... 6 = Sunday.
int mondayColumn(TDateTime value) { return (DayOfWeek(value) + 5) % 7; }

// The column width and the right edge of a number in column 0 for a row of seven
// columns across `width`: the box of "99" centred in its column, the spare pixels
// split on both sides.
void columnRule(int width, const QFontMetrics& fm, int& columnWidth, int& numberRight) {
  // With a width of 229 and "99" 14 pixels wide, a column is 32, 5 pixels are spare and 2 of them
  // go to the left: the right edge is 2 + 32 - 9 = 25.
  columnWidth = width / 7;
  numberRight = (width % 7) / 2 + columnWidth -
                (columnWidth - fm.horizontalAdvance(QStringLiteral("99"))) / 2;
}

// One ring of a panel's bevel along the edge of `r`, which then shrinks by a pixel:
// the top and left edges in `topLeft`, the bottom and right ones (and the
// top-right and bottom-left corners) in `bottomRight`.
void bevelRing(QPainter& p, QRect& r, const QColor& topLeft, const QColor& bottomRight) {
  p.setPen(topLeft);
  p.drawLine(r.bottomLeft(), r.topLeft());
  p.drawLine(r.topLeft(), r.topRight());
  p.setPen(bottomRight);
  p.drawLine(r.topRight(), r.bottomRight());
  p.drawLine(r.bottomRight(), r.bottomLeft());
  r.adjust(1, 1, -1, -1);
}

QPixmap glyph(const char* name) {
  QPixmap pixmap(QStringLiteral(":/shell/%1.xpm").arg(QLatin1String(name)));
  if (pixmap.isNull())
    throw EResNotFound(Format(u"Resource %s not found", {name}));
  return pixmap;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // 2000 is a leap year and 1900 is not. A month outside 1 to 12 has already been answered with 0.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// ===========================================================================
// TOrrinCalendarDays

TOrrinCalendarDays::TOrrinCalendarDays(QWidget* parent) : QWidget(parent) {
  SetDate(::Date());
}

// The 6 rounds up to whole weeks: 31 days starting on a Sunday need (31 + 6 + 6) / 7 = 6 rows, 28
// days starting on a Monday need 4.
int TOrrinCalendarDays::Rows() const { return (m_daysInMonth + m_firstColumn + 6) / 7; }

void TOrrinCalendarDays::SetDate(TDateTime value) {
  if (value == m_date && m_month >= 0) return;
  const int oldDay = m_day;
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  m_date = value;
  // m_month counts from 0, the decoded month from 1.
  if (month - 1 == m_month && year == m_year) {
    // Same month: only the old and the new day change their look.
    update(HighlightRect(oldDay));
    m_day = day;
    update(HighlightRect(day));
  } else {
    m_day = day;
    m_month = month - 1;
    m_year = year;
    m_daysInMonth = DaysInMonth(year, month);
    // Needed, with the month's length, before UpdateLayout, which divides the height by the rows
    // worked out from both. A month starting on a Wednesday gets 2, for two empty cells before day
    // 1.
    m_firstColumn = mondayColumn(EncodeDate(year, month, 1));
    UpdateLayout();
    update();
  }
  // Comes last, so a handler that reads the calendar finds the new date.
  DateChanged();
}

void TOrrinCalendarDays::SetDay(int day) {
  if (day < 1 || day > m_daysInMonth)
    throw EInvalidOperation(Format(u"Day must be in range 1 to %d", {m_daysInMonth}));
  SetDate(EncodeDate(m_year, m_month + 1, day));
}

void TOrrinCalendarDays::SetMonth(TMonth month) {
  const int index = int(month);
  if (index == m_month) return;
  if (index < 0 || index > 11) throw EInvalidOperation(QStringLiteral("Month outside valid range"));
  SetDate(EncodeDate(m_year, index + 1, m_day));
}

void TOrrinCalendarDays::SetYear(int year) { SetDate(EncodeDate(year, m_month + 1, m_day)); }

void TOrrinCalendarDays::MoveMonths(int months) {
  if (months == 0) return;
  // Division and remainder both round towards zero, so the index stays within -11 to 22 and one
  // correction is enough. March 2024 less 6 months: 2 - 6 = -4, which becomes 8, September 2023.
  int index = m_month + months % 12;
  int year = m_year + months / 12;
  if (index < 0) {
    index += 12;
    --year;
  } else if (index > 11) {
    index -= 12;
    ++year;
  }
  // 31 August moved forward 6 months becomes the last day of February. The shorter day is then the
  // stored one, so moving back gives the 28th or 29th of August.
  const int day = std::min(m_day, DaysInMonth(year, index + 1));
  SetDate(EncodeDate(year, index + 1, day));
}

void TOrrinCalendarDays::DateChanged() {
  if (OnDateChanged) OnDateChanged(this);
}

// Worked out again before each paint, hit test and rectangle, so a new size or font needs no
// handling of its own.
void TOrrinCalendarDays::UpdateLayout() const {
  const QFontMetrics fm(font());
  m_rows = Rows();
  m_rowHeight = height() / m_rows;
  columnRule(width(), fm, m_columnWidth, m_numberRight);
  m_numberTop = (m_rowHeight - fm.height()) / 2 + 1;
}

QRect TOrrinCalendarDays::NumberRect(int day) const {
  UpdateLayout();
  const QFontMetrics fm(font());
  // Cells count from 0 at the top left. With the 1st in column 2, day 6 is cell 7: column 0 of the
  // second row.
  const int cell = day + m_firstColumn - 1;
  const int right = m_numberRight + (cell % 7) * m_columnWidth;
  const int top = m_numberTop + (cell / 7) * m_rowHeight;
  const int w = fm.horizontalAdvance(QStringLiteral("00"));
  return QRect(right - w, top, w, fm.height());
}

QRect TOrrinCalendarDays::HighlightRect(int day) const {
  // SetDate repaints just this area when the day changes within a month, so whatever Paint draws
  // for the chosen day must stay inside it.
  return NumberRect(day).adjusted(-2, -1, 2, 1);
}

void TOrrinCalendarDays::MouseDown(Qt::MouseButton button, QPoint pos) {
  if (button != Qt::LeftButton) return;
  UpdateLayout();
  // A grid too small for its columns or rows has no day under the mouse.
  if (m_columnWidth <= 0 || m_rowHeight <= 0) return;
  // The few spare pixels right of the last column belong to Sunday.
  const int column = std::min(pos.x() / m_columnWidth, 6);
  const int row = pos.y() / m_rowHeight;
  // With the 1st in column 2, a click on column 4 of the second row gives 4 - 2 + 7 = 9, day 10.
  // Empty cells before the 1st choose day 1, those after the end the last day.
  const int k = column - m_firstColumn + row * 7;
  SetDay(k < 0 ? 1 : std::min(k + 1, m_daysInMonth));
}

void TOrrinCalendarDays::mousePressEvent(QMouseEvent* event) {
  // The OnDateChanged handler runs within this call too, so what it throws also reaches the guard.
  GuardEventHandler([&] { MouseDown(event->button(), event->position().toPoint()); });
}

void TOrrinCalendarDays::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Paint(p);
}

void TOrrinCalendarDays::Paint(QPainter& p) {
  UpdateLayout();
  const QPalette& pal = palette();
  p.setFont(font());
  p.setPen(pal.color(QPalette::WindowText));
  for (int d = 1; d <= m_daysInMonth; ++d)
    p.drawText(NumberRect(d), Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip,
               QString::number(d));

  int todayYear = 0, todayMonth = 0, todayDay = 0;
  DecodeDate(::Date(), todayYear, todayMonth, todayDay);
  if (todayYear == m_year && todayMonth == m_month + 1) {
    // One pixel outside the highlight on each side, so the frame still shows when today is the
    // chosen day.
    const QRect r = NumberRect(todayDay).adjusted(-3, -2, 3, 2);
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  }

  // Painted last: the fill covers the number drawn in the loop, which is then drawn again in the
  // highlight's text colour.
  p.fillRect(HighlightRect(m_day), pal.brush(QPalette::Highlight));
  p.setPen(pal.color(QPalette::HighlightedText));
  p.drawText(NumberRect(m_day), Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip,
             QString::number(m_day));
}

// ===========================================================================
// TDatePanel

TDatePanel::TDatePanel(QWidget* parent) : QFrame(parent) {
  // The two bevel rings are painted here; the text stays inside them.
  setFrameStyle(QFrame::NoFrame);
  // As wide as the two bevel rings, one pixel each.
  setContentsMargins(2, 2, 2, 2);
  SetDate(::Date());
  UpdateCaption();
}

void TDatePanel::SetDate(TDateTime value) {
  m_date = value;
  UpdateCaption();
}

void TDatePanel::SetStyle(dpStyles style) {
  m_style = style;
  UpdateCaption();
}

void TDatePanel::UpdateCaption() {
  const char16_t* format = u"d mmmm yyyy";
  switch (m_style) {
    case dpStyles::dpsAll: format = u"d mmmm yyyy"; break;
    case dpStyles::dpsMonth: format = u"mmmm"; break;
    case dpStyles::dpsMonthYear: format = u"mmmm yyyy"; break;
    case dpStyles::dpsYear: format = u"yyyy"; break;
  }
  m_caption = FormatDateTime(format, m_date);
  update();
}

void TDatePanel::Click() {
  if (OnClick) OnClick(this);
}

void TDatePanel::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the panel cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    GuardEventHandler([&] { Click(); });
}

void TDatePanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  // A raised outer bevel with a lowered one inside it.
  const QPalette& pal = palette();
  QRect ring = rect();
  // Each call shrinks the ring, which puts the second bevel inside the first.
  bevelRing(p, ring, pal.color(QPalette::Light), pal.color(QPalette::Dark));
  bevelRing(p, ring, pal.color(QPalette::Dark), pal.color(QPalette::Light));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

// ===========================================================================
// TDayHeadings

TDayHeadings::TDayHeadings(QWidget* parent) : QWidget(parent) {}

void TDayHeadings::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  int columnWidth = 0, right = 0;
  columnRule(width(), fm, columnWidth, right);
  p.setPen(palette().color(QPalette::WindowText));
  for (int i = 0; i < 7; ++i) {
    const int r = right + i * columnWidth;
    // The box ends at the right edge of the numbers, so a heading sits flush right above its
    // column.
    p.drawText(QRect(r - columnWidth, 1, columnWidth, fm.height()),
               Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip, QLatin1String(kHeadings[i]));
  }
}

// ===========================================================================
// TOrrinCalendar

TOrrinCalendar::TOrrinCalendar(QWidget* parent) : QFrame(parent) {
  // Must come before the glyphs are loaded below, or their images may not be found.
  initShellResources();
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(2);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  pal.setColor(QPalette::WindowText, kMaroon);
  setPalette(pal);

  m_days = new TOrrinCalendarDays(this);
  m_days->setObjectName(QStringLiteral("CalendarDays"));
  // Connected after the days have set themselves to today, so that first date is not reported.
  m_days->OnDateChanged = [this](QObject*) { DateChanged(); };

  static const struct {
    const char* glyph;
    const char* hint;
    int months;
  } buttons[4] = {{"Calendar6Left", "Back 6 months", -6},
                  {"Calendar1Left", "Previous month", -1},
                  {"Calendar1Right", "Next month", 1},
                  {"Calendar6Right", "Forward 6 months", 6}};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QToolButton(this);
    b->setAutoRaise(true);
    const QPixmap pixmap = glyph(buttons[i].glyph);
    b->setIcon(QIcon(pixmap));
    b->setIconSize(pixmap.size());
    b->setToolTip(QString::fromLatin1(buttons[i].hint));
    b->setFocusPolicy(Qt::NoFocus);
    const int months = buttons[i].months;
    connect(b, &QToolButton::clicked, this, [this, months] {
      GuardEventHandler([&] { Navigate(months); });
    });
    // The order matters: LayoutChildren puts buttons 0 and 1 left of the title, 2 and 3 right of
    // it.
    m_buttons[i] = b;
  }

  m_title = new TDatePanel(this);
  m_title->SetStyle(TDatePanel::dpStyles::dpsMonthYear);
  m_title->setToolTip(QStringLiteral("Return to today"));
  m_title->SetDate(m_days->Date());
  m_title->OnClick = [this](QObject*) { SetDate(::Date()); };

  m_headings = new TDayHeadings(this);
  QPalette headings = m_headings->palette();
  headings.setColor(QPalette::WindowText, kNavy);
  m_headings->setPalette(headings);

  m_bevel = new QFrame(this);
  m_bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);

  resize(241, 151);
  // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
  // All the children must exist by now.
  LayoutChildren();
}

TDateTime TOrrinCalendar::Date() const { return m_days->Date(); }

void TOrrinCalendar::SetDate(TDateTime value) {
  m_days->SetDate(value);
  // The days' report does not touch the title, so it is set here, after OnDateChanged has run. A
  // click on a day needs no such step: it stays within the month the title shows.
  m_title->SetDate(value);
}

void TOrrinCalendar::DateChanged() {
  if (OnDateChanged) OnDateChanged(this);
}

void TOrrinCalendar::Navigate(int months) {
  m_days->MoveMonths(months);
  // Read back from the days, since the move may have shortened the day.
  m_title->SetDate(m_days->Date());
}

void TOrrinCalendar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  LayoutChildren();
}

void TOrrinCalendar::LayoutChildren() {
  const int w = width();
  const int h = height();
  m_buttons[0]->setGeometry(kMargin, kMargin, kButtonSize, kButtonSize);
  m_buttons[1]->setGeometry(kMargin + kButtonSize + kMargin, kMargin, kButtonSize, kButtonSize);
  const int fourth = w - kButtonSize - kMargin;
  const int third = fourth - kMargin - kButtonSize;
  m_buttons[3]->setGeometry(fourth, kMargin, kButtonSize, kButtonSize);
  m_buttons[2]->setGeometry(third, kMargin, kButtonSize, kButtonSize);
  // right() is the last pixel inside the button, hence the 1. At a width of 241 the title starts
  // at 62 and gets 185 - 6 - 62 = 117 pixels.
  const int titleLeft = m_buttons[1]->geometry().right() + 1 + kMargin;
  m_title->setGeometry(titleLeft, kMargin, std::max(0, third - kMargin - titleLeft), kButtonSize);

  const int headingsTop = kMargin + kButtonSize + 3;
  const int headingsHeight = QFontMetrics(m_headings->font()).height() + 2;
  m_headings->setGeometry(kMargin, headingsTop, std::max(0, w - 2 * kMargin), headingsHeight);
  const int bevelTop = headingsTop + headingsHeight;
  m_bevel->setGeometry(kMargin, bevelTop, std::max(0, w - 2 * kMargin), 3);
  const int daysTop = bevelTop + 3;
  // The days take whatever height is left; a window too small gives them 0, not a negative size.
  m_days->setGeometry(kMargin, daysTop, std::max(0, w - 2 * kMargin),
                      std::max(0, h - kMargin - daysTop));
}
