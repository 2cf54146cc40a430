#pragma once
// The month calendar of the main window: one month as a grid of day numbers with
// Monday in the first column, a title with month and year (a click returns to
// today), weekday headings and four buttons that move by six months or one month.
// Choosing a day, moving months or setting the date from code raises one
// date-changed event.
//
// Every part works without being shown: the grid lays itself out from its size
// and font whenever it is asked, and the mouse handling is a public operation that
// the Qt event handler only calls.

#include "platform/SysUtils.h"
#include "ui/Events.h"

#include <QFrame>
#include <QString>
#include <QWidget>

class QToolButton;

enum class TMonth {
  January, February, March, April, May, June,
  July, August, September, October, November, December
};

// Days in a month (1 to 12) of a year.
int DaysInMonth(int year, int month);

// The grid of day numbers.
class TOrrinCalendarDays : public QWidget {
  Q_OBJECT
public:
  explicit TOrrinCalendarDays(QWidget* parent = nullptr);

  TDateTime Date() const { return m_date; }
  void SetDate(TDateTime value);
  int Day() const { return m_day; }
  // 1 to the days of the shown month, else EInvalidOperation.
  void SetDay(int day);
  TMonth Month() const { return TMonth(m_month); }
  void SetMonth(TMonth month);
  int Year() const { return m_year; }
  void SetYear(int year);
  // Moves by whole months (negative: back), keeping the day where the month has
  // it and taking the month's last day otherwise.
  void MoveMonths(int months);

  TNotifyEvent OnDateChanged;

  int DaysInShownMonth() const { return m_daysInMonth; }
  // Column of the month's first day: 0 = Monday ... 6 = Sunday.
  int FirstColumn() const { return m_firstColumn; }
  int Rows() const;

  // A press at `pos` (grid coordinates): the left button chooses the day there.
  void MouseDown(Qt::MouseButton button, QPoint pos);

  void Paint(QPainter& painter);
  // Where day `day`'s number is drawn: the box of the text "00" at its place.
  QRect NumberRect(int day) const;

protected:
  virtual void DateChanged();
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  void UpdateLayout() const;
  QRect HighlightRect(int day) const;

  TDateTime m_date = 0;
  int m_day = 1;
  int m_month = -1;  // 0 = January; -1 until the first date is taken
  int m_year = 1995;
  int m_daysInMonth = 31;
  int m_firstColumn = 0;

  // Layout, derived from the size and the font whenever it is needed.
  mutable int m_rows = 5, m_rowHeight = 0, m_columnWidth = 0, m_numberRight = 0,
              m_numberTop = 0;
};

// The title: the date as text in one of four styles, framed by a raised outer
// bevel and a lowered inner one.
class TDatePanel : public QFrame {
  Q_OBJECT
public:
  enum class dpStyles { dpsAll, dpsMonth, dpsMonthYear, dpsYear };

  explicit TDatePanel(QWidget* parent = nullptr);
  TDateTime Date() const { return m_date; }
  void SetDate(TDateTime value);
  dpStyles Style() const { return m_style; }
  void SetStyle(dpStyles style);
  const QString& Caption() const { return m_caption; }

  TNotifyEvent OnClick;
  void Click();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void UpdateCaption();

  TDateTime m_date = 0;
  dpStyles m_style = dpStyles::dpsAll;
  QString m_caption;
};

// The weekday letters above the grid.
class TDayHeadings : public QWidget {
  Q_OBJECT
public:
  explicit TDayHeadings(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

// The calendar: title, buttons, headings and grid.
class TOrrinCalendar : public QFrame {
  Q_OBJECT
public:
  explicit TOrrinCalendar(QWidget* parent = nullptr);

  TDateTime Date() const;
  void SetDate(TDateTime value);

  // Raised after the grid's date changed, whatever the cause.
  TNotifyEvent OnDateChanged;

  TOrrinCalendarDays* Days() const { return m_days; }
  TDatePanel* Title() const { return m_title; }
  TDayHeadings* Headings() const { return m_headings; }
  // The four buttons: back 6 months, previous month, next month, forward 6 months.
  QToolButton* Button(int index) const { return m_buttons[index]; }

protected:
  virtual void DateChanged();
  void resizeEvent(QResizeEvent* event) override;

private:
  void LayoutChildren();
  void Navigate(int months);

  TOrrinCalendarDays* m_days;
  TDatePanel* m_title;
  TDayHeadings* m_headings;
  QFrame* m_bevel;
  QToolButton* m_buttons[4];
};
