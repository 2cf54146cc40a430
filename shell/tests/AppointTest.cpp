// The appointment book control, driven without being shown through a fake owner
// that loads appointments, records every event and answers the "can" events.

#include "shell/Appoint.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "shell/tests/ShellTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A function, not a constant: a namespace-scope date would be computed before the
// date routines' own constants exist.
TDateTime day15() { return EncodeDate(2024, 3, 15); }
// A macro, so that kDay reads like a constant but calls day15() wherever it is used.
#define kDay day15()

TDateTime at(int hour, int minute, TDateTime day = day15()) {
  return day + EncodeTime(hour, minute, 0, 0);
}

// In these format strings nn stands for the minutes.
QString hhnn(TDateTime t) { return FormatDateTime(u"hh:nn", t); }

// A book that also tells what it lays out, invalidates and starts to drag.
class TestBook : public TAppointmentWindow {
public:
  // Counts the layouts, so that a test can tell one pass over a whole load from one pass for each
  // appointment.
  int layouts = 0;
  // Adds up the areas the book wants repainted; tests empty it before the step they look at.
  QRegion invalidated;
  int dragsStarted = 0;

  QRegion Layout(int width, int slotHeight) override {
    ++layouts;
    return TAppointmentWindow::Layout(width, slotHeight);
  }

protected:
  void InvalidateArea(const QRegion& region) override {
    invalidated += region;
    TAppointmentWindow::InvalidateArea(region);
  }
  // Does not call the base class, so no real drag with its own event loop begins. The tests call
  // DragOver and DragDrop themselves.
  void StartDrag() override { ++dragsStarted; }
};

// One appointment as the owner stores it, with the length in minutes.
struct Appt {
  TDateTime start;
  quint16 length;
  qint32 ref;
};

// The owner: keeps appointments of any day, loads those of the book's day, logs.
class FakeOwner {
public:
  std::vector<Appt> appointments;
  QStringList log;
  int loads = 0;
  bool refuseSelect = false, refuseDeselect = false, refuseMove = false, refuseMake = false;
  // The reference handed out for an appointment the book asks to have made.
  qint32 madeRef = 99;
  QObject* lastSource = nullptr;
  QList<qint32> painted;
  // Like a real owner: stores the moves and makes it accepts.
  bool storesChanges = false;
  // The event ("Move", "CanSelect", ...) inside which the owner reloads the day,
  // the first time the book raises it.
  QString reloadInside;
  // Makes the reload happen once only; a test that wants another one sets it back to false.
  bool reloaded = false;

  // Hooks up the events but not the loading, which load() does. The handlers keep this object's
  // address, so it must stay where it is while the book can raise them.
  explicit FakeOwner(TAppointmentWindow& book) : m_book(book) {
    book.OnApptSelected = record("Selected");
    book.OnApptDeselected = record("Deselected");
    book.OnApptReselected = record("Reselected");
    book.OnApptOpened = record("Opened");
    book.OnCanSelectAppt = [this](QObject*, TDateTime, quint16, qint32 ref, bool& accept) {
      log << QStringLiteral("CanSelect %1").arg(ref);
      // accept is only ever turned to false; otherwise the value the book passed in stands.
      if (refuseSelect) accept = false;
      raised("CanSelect");
    };
    book.OnCanDeselectAppt = [this](QObject*, TDateTime, quint16, qint32 ref, bool& accept) {
      log << QStringLiteral("CanDeselect %1").arg(ref);
      if (refuseDeselect) accept = false;
      raised("CanDeselect");
    };
    book.OnFreeApptRef = [this](QObject*, qint32 ref) {
      log << QStringLiteral("Free %1").arg(ref);
      raised("Free");
    };
    book.OnMoveAppt = [this](QObject*, QObject* source, TDateTime& start, quint16& length,
                             qint32& ref, bool& accept) {
      lastSource = source;
      // Logged before the decision, so a refused move still leaves its line in the log.
      log << QStringLiteral("Move %1 %2 %3").arg(ref).arg(hhnn(start)).arg(length);
      if (refuseMove) accept = false;
      // Stored before raised() may reload the day, so that the reload already finds the new time
      // and length.
      if (storesChanges && accept)
        for (Appt& a : appointments)
          if (a.ref == ref) a = {start, length, ref};
      raised("Move");
    };
    book.OnMakeAppt = [this](QObject*, QObject* source, TDateTime& start, quint16& length,
                             qint32& ref, bool& accept) {
      lastSource = source;
      log << QStringLiteral("Make %1 %2 %3 %4")
                 .arg(shelltest::isoDate(start), hhnn(start))
                 .arg(length)
                 .arg(ref);
      if (refuseMake) accept = false;
      // The book passes 0 as the reference of a new appointment; the owner's number replaces it
      // before the appointment is stored.
      ref = madeRef;
      if (storesChanges && accept) appointments.push_back({start, length, ref});
      raised("Make");
    };
    book.OnPaintAppointment = [this](QPainter&, TDateTime, TDateTime, quint16, QRect, qint32 ref,
                                      bool) {
      painted << ref;
      raised("Paint");
    };
  }

  // Setting the handler makes the book load at once, so one call of load() adds one to loads and
  // replaces the boxes of an earlier load.
  void load() {
    m_book.SetOnLoadAppointments([this](QObject*) {
      ++loads;
      for (const Appt& a : appointments)
        if (DateOf(a.start) == DateOf(m_book.Date())) m_book.AddAppointment(a.length, a.ref, a.start);
    });
  }

  // Returns the log and empties it, so that each check sees just the events since the last one.
  QStringList take() {
    QStringList taken = log;
    log.clear();
    return taken;
  }

private:
  // Makes the handler for the four events that only report. It keeps the pointer what, which is
  // fine for the string literals passed in.
  TSelectedEvent record(const char* what) {
    return [this, what](QObject*, TDateTime start, quint16 length, qint32 ref) {
      log << QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(what)).arg(ref).arg(hhnn(start)).arg(length);
      raised(what);
    };
  }

  void raised(const char* event) {
    if (reloaded || reloadInside != QLatin1String(event)) return;
    // Set before Reload(), because the reload raises events itself, Free among them, and would
    // otherwise come back in here.
    reloaded = true;
    m_book.Reload();
  }

  TAppointmentWindow& m_book;
};

class AppointmentBook : public ::testing::Test {
protected:
  // owner takes a reference to book, so book has to be declared first. The date is set while no
  // load handler exists, and the size is fixed to give the boxes a known area.
  AppointmentBook() : owner(book) {
    book.SetDate(kDay);
    shelltest::resizeWidget(book, 400, 500);
  }
  // The owner goes first: the book's destruction must not call into it.
  ~AppointmentBook() override { book.OnFreeApptRef = nullptr; }

  // Loads the given appointments and forgets the events so far.
  void load(std::vector<Appt> appts) {
    owner.appointments = std::move(appts);
    owner.load();
    owner.take();
    book.invalidated = QRegion();
  }

  // Finds the box of a reference and throws when there is none, which fails the test. The result
  // holds only until the next reload, which replaces the boxes.
  const TAppointmentWrapper& wrapper(qint32 ref) const {
    for (int i = 0; i < book.AppointmentCount(); ++i)
      if (book.Appointments(i)->Ref == ref) return *book.Appointments(i);
    throw std::runtime_error("no such appointment");
  }

  // Depends on the font in use, so the tests work out their points from it instead of using fixed
  // pixels.
  int slotHeight() const { return book.TimePanel()->SlotHeight(); }

  // A point inside an appointment's box, `slot` slots below its first.
  QPoint inBox(qint32 ref, int slot = 0) const {
    // A box starts one pixel above its first slot, hence the 1. With slots 13 high and a first
    // slot of 6 the top is 77, and slot 1 of the box gives 77 + 1 + 13 + 6 = 97, the middle of
    // slot 7 (91 to 103).
    const QRect r = wrapper(ref).Rect;
    return QPoint(r.left() + 4, r.top() + 1 + slot * slotHeight() + slotHeight() / 2);
  }

  // The middle of a slot of the day, whether or not a box is there. At six slots an hour from
  // 8:00, slot 40 is 14:40.
  QPoint atSlot(int slot) const { return QPoint(10, slot * slotHeight() + slotHeight() / 2); }

  void click(QPoint p) {
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, p);
    book.MouseUp(Qt::LeftButton, p);
  }

  TestBook book;
  FakeOwner owner;
};

// ---------------------------------------------------------------------------
// Geometry and ruler

TEST(TimePanelGeometry, SlotsFollowTheGeometry) {
  struct Case {
    int perHour, first, last;
    int slotTotal, minutesPerSlot;
  };
  // The slot total is hours times slots per hour: 9 to 17 at 3 gives 24 slots of 60 / 3 = 20
  // minutes. A day from 9 to 9 has no slots but keeps its 10 minutes per slot.
  const Case cases[] = {{3, 9, 17, 24, 20}, {4, 8, 20, 48, 15}, {6, 8, 20, 72, 10},
                        {12, 8, 20, 144, 5}, {6, 9, 9, 0, 10},  {6, 13, 20, 42, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 per hour %2-%3").arg(c.perHour).arg(c.first).arg(c.last).toStdString());
    QWidget book;
    TTimePanel ruler(&book);
    ruler.SetGeometry(c.perHour, c.first, c.last);
    EXPECT_EQ(ruler.SlotCount(), c.slotTotal);
    EXPECT_EQ(ruler.MinutesPerSlot(), c.minutesPerSlot);
    EXPECT_GE(ruler.SlotHeight(), 1);
    EXPECT_EQ(ruler.SlotHeight(), QFontMetrics(ruler.MinuteFont()).height());
    // One pixel less than the slots together, and never below 0: without slots the sum would be
    // -1.
    EXPECT_EQ(ruler.height(), std::max(0, c.slotTotal * ruler.SlotHeight() - 1));
    EXPECT_GT(ruler.width(), ruler.MinuteLeft());
  }
}

TEST(TimePanelGeometry, OnlyThreeFourSixOrTwelveSlotsPerHour) {
  QWidget book;
  TTimePanel ruler(&book);
  // A valid geometry unlike the one being tried comes first, so the checks after each refusal show
  // that nothing of it was taken over. From 9 to 18 at 4 an hour makes 36 slots.
  ruler.SetGeometry(4, 9, 18);
  for (int perHour : {0, 1, 2, 5, 7, 10, 24, 60}) {
    try {
      ruler.SetGeometry(perHour, 8, 20);
      ADD_FAILURE() << perHour << " accepted";
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(e.message(), "Slots per hour must be 3, 4, 6 or 12");
    }
    EXPECT_EQ(ruler.SlotsPerHour(), 4);
    EXPECT_EQ(ruler.FirstHour(), 9);
    EXPECT_EQ(ruler.LastHour(), 18);
    EXPECT_EQ(ruler.SlotCount(), 36);
  }
}

TEST(TimePanelGeometry, HoursBeyondTheDayAreRefused) {
  QWidget book;
  TTimePanel ruler(&book);
  EXPECT_THROW(ruler.SetGeometry(6, 8, 25), EInvalidOperation);
  EXPECT_THROW(ruler.SetGeometry(6, -1, 20), EInvalidOperation);
  // Still the ruler's initial last hour, so neither refused call changed it.
  EXPECT_EQ(ruler.LastHour(), 20);
  EXPECT_TRUE(ruler.SetGeometry(6, 0, 24));
  EXPECT_EQ(ruler.SlotCount(), 144);
  // A last hour before the first is a day without hours.
  EXPECT_TRUE(ruler.SetGeometry(6, 18, 9));
  EXPECT_EQ(ruler.SlotCount(), 0);
}

// SetGeometry returns whether something changed, and OnResize runs only in that case.
TEST(TimePanelGeometry, TheSameGeometryTwiceMeasuresNothing) {
  QWidget book;
  TTimePanel ruler(&book);
  int resizes = 0;
  ruler.OnResize = [&] { ++resizes; };
  EXPECT_TRUE(ruler.SetGeometry(3, 9, 17));
  EXPECT_EQ(resizes, 1);
  EXPECT_FALSE(ruler.SetGeometry(3, 9, 17));
  EXPECT_EQ(resizes, 1);
}

TEST(TimePanelGeometry, SlotOfTimeCountsFromTheFirstHour) {
  QWidget book;
  TTimePanel ruler(&book);  // 6 per hour from 8
  EXPECT_EQ(ruler.SlotOfTime(EncodeTime(8, 0, 0, 0)), 0);
  // 9:35 is 95 minutes after 8:00, which is nine whole slots of 10 minutes and part of the tenth,
  // so the index is 9.
  EXPECT_EQ(ruler.SlotOfTime(EncodeTime(9, 35, 0, 0)), 9);
  EXPECT_EQ(ruler.SlotOfTime(EncodeTime(7, 0, 0, 0)), -6);
  // The date is ignored and the result is not held within the day: 21:00 is 13 hours after 8:00,
  // or slot 78, though the last slot is 71. In the same way 7:00 gives -6.
  EXPECT_EQ(ruler.SlotOfTime(kDay + EncodeTime(21, 0, 0, 0)), 78);
}

// Hour labels are navy before noon and maroon from 12 on: look at the pixels of
// each hour's label.
TEST(TimePanelGeometry, HourLabelsAreNavyBeforeNoonAndMaroonAfter) {
  struct Case {
    int first;
    int last;
  };
  // The second range starts after noon, which shows that the colour follows the hour itself and
  // not the place on the ruler.
  for (const Case c : {Case{8, 20}, Case{13, 20}}) {
    QWidget book;
    TTimePanel ruler(&book);
    ruler.SetGeometry(3, c.first, c.last);
    QImage image(ruler.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    ruler.PaintRuler(p, image.rect());
    p.end();
    const int hourHeight = 3 * ruler.SlotHeight();
    for (int h = c.first; h < c.last; ++h) {
      SCOPED_TRACE(h);
      int blue = 0, red = 0;
      // The scan leaves out a few pixels at the upper and lower edge of the hour, so that the
      // neighbouring hours do not count.
      const int top = (h - c.first) * hourHeight + 2;
      for (int y = top; y < top + hourHeight - 3 && y < image.height(); ++y)
        for (int x = 1; x < ruler.HourTextRight(); ++x) {
          const QColor px = image.pixelColor(x, y);
          // A difference of more than 60 picks out the blue or red pixels of a label; black, white
          // and grey have equal parts and count for neither.
          if (px.blue() > px.red() + 60) ++blue;
          if (px.red() > px.blue() + 60) ++red;
        }
      if (h < 12) {
        EXPECT_GT(blue, 0);
        EXPECT_EQ(red, 0);
      } else {
        EXPECT_GT(red, 0);
        EXPECT_EQ(blue, 0);
      }
    }
  }
}

TEST_F(AppointmentBook, SetSlotGeometryReloadsOnlyWhenItChanges) {
  load({{at(9, 0), 30, 1}});
  EXPECT_EQ(owner.loads, 1);
  // This is the geometry the book already has, so it must not ask the owner for the day again.
  book.SetSlotGeometry(6, 8, 20);
  EXPECT_EQ(owner.loads, 1);
  book.SetSlotGeometry(4, 8, 20);
  EXPECT_EQ(owner.loads, 2);
  // With slots of 15 minutes, 9:00 is 60 / 15 = slot 4, and 30 minutes take two slots.
  EXPECT_EQ(wrapper(1).FirstSlot, 4);
  EXPECT_EQ(wrapper(1).SlotCount, 2);
  // A refused geometry throws before anything is reloaded, and the four slots an hour stay.
  EXPECT_THROW(book.SetSlotGeometry(5, 8, 20), EInvalidOperation);
  EXPECT_EQ(owner.loads, 2);
  EXPECT_EQ(book.SlotsPerHour(), 4);
}

// ---------------------------------------------------------------------------
// Loading and slots

TEST_F(AppointmentBook, AppointmentsTakeTheSlotsTheyTouch) {
  struct Case {
    const char* what;
    TDateTime start;
    quint16 length;
    bool shown;
    int firstSlot;
    int slotTotal;
  };
  // The slot count comes from the length, rounded up: 25 minutes take three slots of 10, while 10
  // minutes from 9:05 take one. It is cut at the end of the day, so 19:50 for an hour keeps only
  // slot 71. A start 1e-9 of a day early, under a tenth of a millisecond, still counts as 8:00.
  const Case cases[] = {
      {"at the first hour", at(8, 0), 10, true, 0, 1},
      {"a minute before the first hour", at(7, 59), 10, false, 0, 0},
      {"a few milliseconds early", kDay + EncodeTime(8, 0, 0, 0) - 1e-9, 10, true, 0, 1},
      {"25 minutes", at(9, 0), 25, true, 6, 3},
      {"no length", at(9, 0), 0, true, 6, 0},
      {"inside a slot", at(9, 5), 10, true, 6, 1},
      {"past the end of the day", at(19, 50), 60, true, 71, 1},
      {"at the last hour", at(20, 0), 10, false, 0, 0},
      {"later on the day", at(22, 0), 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load({{c.start, c.length, 7}});
    ASSERT_EQ(book.AppointmentCount(), c.shown ? 1 : 0);
    // An appointment whose start lies outside the hours gets no box but is counted as hidden.
    EXPECT_EQ(book.HiddenCount(), c.shown ? 0 : 1);
    if (!c.shown) continue;
    EXPECT_EQ(wrapper(7).FirstSlot, c.firstSlot);
    EXPECT_EQ(wrapper(7).SlotCount, c.slotTotal);
  }
}

TEST_F(AppointmentBook, AnAppointmentWithoutLengthIsAOnePixelLineAcrossTheArea) {
  load({{at(9, 0), 0, 1}});
  const QRect r = wrapper(1).Rect;
  EXPECT_EQ(r.height(), 1);
  // The line lies where the top edge of an ordinary box would be, one pixel above slot 6.
  EXPECT_EQ(r.top(), 6 * slotHeight() - 1);
  EXPECT_EQ(r.left(), 0);
  EXPECT_EQ(r.width(), book.AppointmentPanel()->width() + 1);
}

TEST_F(AppointmentBook, ReloadLaysOutOnceAndSelectsNothing) {
  std::vector<Appt> appts;
  // Spreads 50 appointments over the hours 8 to 19, some of them overlapping, all starting within
  // the shown day.
  for (int i = 0; i < 50; ++i) appts.push_back({at(8 + i % 12, (i * 10) % 60), 20, i + 1});
  owner.appointments = appts;
  book.layouts = 0;
  owner.load();
  // Adding 50 appointments must not lay the book out 50 times; the layout waits until the owner
  // has finished loading.
  EXPECT_EQ(book.layouts, 1);
  EXPECT_EQ(book.AppointmentCount(), 50);
  EXPECT_EQ(book.SelectedRef(), -1);
  EXPECT_THAT(owner.take(), ElementsAre());
}

TEST_F(AppointmentBook, ADayWithoutHoursShowsNothingAndRaisesOnSlots) {
  load({{at(9, 0), 30, 1}});
  // The change of hours reloads the day by itself; with no slots left, the appointment moves to
  // the hidden count.
  book.SetSlotGeometry(6, 9, 9);
  EXPECT_EQ(book.SlotCount(), 0);
  EXPECT_EQ(book.AppointmentCount(), 0);
  EXPECT_EQ(book.HiddenCount(), 1);
  try {
    // Asking for a slot directly is an error in a day without hours, whereas loading such an
    // appointment merely hides it.
    book.CalculateSlot(10, at(9, 0));
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.message(), "Time outside appointment book range in TAppointmentWindow.CalculateSlot");
  }
}

// ---------------------------------------------------------------------------
// Side-by-side layout

TEST(AppointmentLayout, OverlappingAppointmentsShareTheWidth) {
  struct Box {
    int left, right;  // right edge exclusive
    bool overlapped;
  };
  struct Case {
    const char* what;
    std::vector<Appt> appts;
    int width;
    std::vector<Box> boxes;
  };
  // Columns divide the width equally, and each box reaches one pixel into the next so that they
  // share a border: three over 300 run 0 to 101, 100 to 201 and 200 to 301. The box at 9:40 reuses
  // the second column, which is free from 9:20. With no width a box is still one pixel wide.
  const Case cases[] = {
      {"three over the same slots",
       {{at(9, 0), 30, 1}, {at(9, 0), 30, 2}, {at(9, 0), 30, 3}},
       300,
       {{0, 101, true}, {100, 201, true}, {200, 301, true}}},
      {"two over the same slots", {{at(9, 0), 30, 1}, {at(9, 0), 30, 2}}, 300,
       {{0, 151, true}, {150, 301, true}}},
      {"apart", {{at(9, 0), 30, 1}, {at(10, 0), 30, 2}}, 300, {{0, 301, false}, {0, 301, false}}},
      {"a short one beside a long one starts right of it",
       {{at(9, 0), 60, 1}, {at(9, 0), 20, 2}, {at(9, 40), 20, 3}},
       300,
       {{0, 151, true}, {150, 301, true}, {150, 301, true}}},
      {"no width", {{at(9, 0), 30, 1}, {at(9, 0), 30, 2}}, 0, {{0, 1, true}, {0, 1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAppointmentWindow book;
    book.SetDate(kDay);
    book.SetOnLoadAppointments([&](QObject*) {
      for (const Appt& a : c.appts) book.AddAppointment(a.length, a.ref, a.start);
    });
    // Layout takes the width and the slot height as arguments, so the expected pixels do not
    // depend on a font or on the widget's size.
    book.Layout(c.width, 10);
    ASSERT_EQ(book.AppointmentCount(), int(c.boxes.size()));
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      SCOPED_TRACE(i);
      const TAppointmentWrapper* w = book.Appointments(int(i));
      EXPECT_EQ(w->Rect.left(), c.boxes[i].left);
      EXPECT_EQ(w->Rect.left() + w->Rect.width(), c.boxes[i].right);
      // For 9:00 with three slots of 10 pixels the first slot is 6, so the top is 59, the lower
      // edge is 90 and the height is 31.
      EXPECT_EQ(w->Rect.top(), w->FirstSlot * 10 - 1);
      EXPECT_EQ(w->Rect.top() + w->Rect.height(), (w->FirstSlot + w->SlotCount) * 10);
      EXPECT_EQ(w->Overlapped, c.boxes[i].overlapped);
    }
  }
}

// The region that Layout returns covers the boxes that changed, so a second call with the same
// measures returns nothing.
TEST(AppointmentLayout, LaysOutAtAnyScaleAndReportsWhatChanged) {
  TAppointmentWindow book;
  book.SetDate(kDay);
  book.SetOnLoadAppointments([&](QObject*) {
    book.AddAppointment(30, 1, at(9, 0));
    book.AddAppointment(30, 2, at(9, 0));
  });
  const QRegion printer = book.Layout(4800, 120);
  // Two columns of 4800 are 2400 wide plus the shared border pixel. With slots of 120 the top is
  // 719 and three slots give a height of 361.
  EXPECT_EQ(book.Appointments(0)->Rect, QRect(0, 6 * 120 - 1, 2401, 3 * 120 + 1));
  EXPECT_EQ(book.Appointments(1)->Rect, QRect(2400, 6 * 120 - 1, 2401, 3 * 120 + 1));
  EXPECT_TRUE(printer.contains(book.Appointments(1)->Rect));
  EXPECT_TRUE(book.Layout(4800, 120).isEmpty());
  // A slot height of 0 is taken as one pixel.
  book.Layout(300, 0);
  // Three slots of one pixel and the border make 4.
  EXPECT_EQ(book.Appointments(0)->Rect.height(), 4);
}

// ---------------------------------------------------------------------------
// Selection

TEST_F(AppointmentBook, ClickSelectsReselectsAndDeselects) {
  load({{at(9, 0), 30, 1}, {at(11, 0), 30, 2}});
  click(inBox(1));
  EXPECT_THAT(owner.take(), ElementsAre("CanSelect 1", "Selected 1 09:00 30"));
  // Another slot of the box already selected: the book asks no permission and only reports the
  // repeated click.
  click(inBox(1, 2));
  EXPECT_THAT(owner.take(), ElementsAre("Reselected 1 09:00 30"));
  click(inBox(2));
  // Both questions come before either report, so a refusal of the second would leave the first
  // selection untouched.
  EXPECT_THAT(owner.take(), ElementsAre("CanDeselect 1", "CanSelect 2", "Deselected 1 09:00 30",
                                        "Selected 2 11:00 30"));
  EXPECT_EQ(book.SelectedRef(), 2);
  book.DblClick();
  EXPECT_THAT(owner.take(), ElementsAre("Opened 2 11:00 30"));
  // Slot 40, at 14:40, is empty, so the click only clears the selection. The double click that
  // follows then has nothing to open.
  click(atSlot(40));
  EXPECT_THAT(owner.take(), ElementsAre("CanDeselect 2", "Deselected 2 11:00 30"));
  EXPECT_EQ(book.SelectedRef(), -1);
  book.DblClick();
  // The right button does not select, not even on a box.
  book.MouseDown(Qt::RightButton, Qt::RightButton, inBox(1));
  EXPECT_THAT(owner.take(), IsEmpty());
}

TEST_F(AppointmentBook, RefusedSelectionChangesNothing) {
  load({{at(9, 0), 30, 1}, {at(11, 0), 30, 2}});
  owner.refuseSelect = true;
  click(inBox(1));
  EXPECT_THAT(owner.take(), ElementsAre("CanSelect 1"));
  EXPECT_EQ(book.SelectedRef(), -1);

  owner.refuseSelect = false;
  click(inBox(1));
  owner.take();
  owner.refuseDeselect = true;
  click(inBox(2));
  // Once the owner refuses to let go of the first appointment, it is not asked about the second at
  // all.
  EXPECT_THAT(owner.take(), ElementsAre("CanDeselect 1"));
  EXPECT_EQ(book.SelectedRef(), 1);
}

// A reload frees every appointment even when the owner refuses to let the
// selected one go; nothing may stay selected.
TEST_F(AppointmentBook, AReloadClearsASelectionTheOwnerWouldKeep) {
  load({{at(9, 0), 30, 1}});
  click(inBox(1));
  owner.refuseDeselect = true;
  // The reload replaces the box, so a selection kept here would point at something that is gone,
  // whatever the owner answers.
  book.Reload();
  EXPECT_EQ(book.SelectedRef(), -1);
  EXPECT_EQ(book.Selected(), nullptr);
  click(inBox(1));
  EXPECT_EQ(book.SelectedRef(), 1);
}

TEST_F(AppointmentBook, ASelectionChangeRepaintsJustTheTwoBoxes) {
  load({{at(9, 0), 30, 1}, {at(11, 0), 30, 2}, {at(13, 0), 30, 3}, {at(15, 0), 30, 4}});
  click(inBox(1));
  // Forgets the area of the first click, so that only the change from 1 to 3 is measured.
  book.invalidated = QRegion();
  click(inBox(3));
  const QRegion dirty = book.invalidated;
  EXPECT_TRUE(dirty.contains(wrapper(1).Rect));
  EXPECT_TRUE(dirty.contains(wrapper(3).Rect));
  EXPECT_FALSE(dirty.intersects(wrapper(2).Rect));
  EXPECT_FALSE(dirty.intersects(wrapper(4).Rect));

  QImage image(book.AppointmentPanel()->size(), QImage::Format_RGB32);
  QPainter p(&image);
  owner.painted.clear();
  // Painting with the collected region must reach just the old and the new selection; appointments
  // 2 and 4 are not painted again.
  book.PaintAppointments(p, dirty);
  EXPECT_THAT(owner.painted, ElementsAre(1, 3));
}

// ---------------------------------------------------------------------------
// Moving by dragging

TEST_F(AppointmentBook, DraggingKeepsTheGrabOffset) {
  load({{at(9, 0), 30, 1}});
  // The pointer is at 9:10, ten minutes into the box. This distance is kept, so dropping at 9:40
  // gives a start of 9:30.
  const QPoint press = inBox(1, 1);  // grabbed by its second slot
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
  EXPECT_THAT(owner.take(), ElementsAre("CanSelect 1", "Selected 1 09:00 30"));
  const QPoint drop = press + QPoint(0, 3 * slotHeight());
  book.DragOver(&book, press, TDragState::dsDragEnter);
  book.DragOver(&book, drop, TDragState::dsDragMove);
  // The outline is the box, three slots further down.
  EXPECT_TRUE(book.OutlineRegion().boundingRect().contains(
      wrapper(1).Rect.translated(0, 3 * slotHeight()).adjusted(0, 0, 0, -1)));
  book.DragDrop(&book, drop);
  // The book deselects and selects again around a move: the first report carries the old start,
  // the second the new one.
  EXPECT_THAT(owner.take(), ElementsAre("Move 1 09:30 30", "CanDeselect 1", "Deselected 1 09:00 30",
                                        "CanSelect 1", "Selected 1 09:30 30"));
  EXPECT_EQ(owner.lastSource, &book);
  EXPECT_EQ(wrapper(1).StartTime, at(9, 30));
  EXPECT_EQ(wrapper(1).FirstSlot, 9);
  EXPECT_TRUE(book.OutlineRegion().isEmpty());
}

TEST_F(AppointmentBook, DroppingOutsideTheBookRaisesAndChangesNothing) {
  load({{at(8, 10), 30, 1}, {at(19, 30), 30, 2}});
  struct Case {
    const char* what;
    qint32 ref;
    int grabbedSlot;  // of the box
    int dropY;
  };
  // The first box starts in slot 1 and is held by its third slot, so a drop on slot 0 would start
  // it two slots before the day. The second is dropped two slots below the area.
  const Case cases[] = {
      {"grabbed low, dropped on the first slot", 1, 2, slotHeight() / 2},
      {"below the area", 2, 0, book.AppointmentPanel()->height() + 2 * slotHeight()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint press = inBox(c.ref, c.grabbedSlot);
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
    owner.take();
    // The time is copied, as the box is compared with it after the drop.
    const TDateTime before = wrapper(c.ref).StartTime;
    try {
      book.DragDrop(&book, QPoint(press.x(), c.dropY));
      ADD_FAILURE() << "no error";
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(e.message(), "Invalid appointment time");
    }
    // The error comes before the owner is asked, so no Move event may be in the log.
    EXPECT_THAT(owner.take(), IsEmpty());
    EXPECT_EQ(wrapper(c.ref).StartTime, before);
  }
}

TEST_F(AppointmentBook, TheOwnerDecidesAMove) {
  load({{at(9, 0), 30, 1}});
  const QPoint press = inBox(1);
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
  owner.refuseMove = true;
  book.DragDrop(&book, press + QPoint(0, 2 * slotHeight()));
  // A refused move leaves both the start and the selection as they were.
  EXPECT_EQ(wrapper(1).StartTime, at(9, 0));
  EXPECT_EQ(book.SelectedRef(), 1);

  // Without an owner's event the move is applied at once.
  book.OnMoveAppt = nullptr;
  book.DragDrop(&book, press + QPoint(0, 2 * slotHeight()));
  EXPECT_EQ(wrapper(1).StartTime, at(9, 20));
}

// An owner that stores the move and reloads the day at once, inside the event:
// the book must not touch the appointment it held before the reload (a departure
// recorded in the project's decisions, entry 40).
TEST_F(AppointmentBook, AnOwnerThatReloadsInsideTheMoveEventIsSafe) {
  for (const bool resize : {false, true}) {
    SCOPED_TRACE(resize ? "resize" : "drag");
    load({{at(9, 0), 30, 1}});
    // Replaces the recording handler: the day is stored and reloaded while the book is still in
    // the middle of the move.
    book.OnMoveAppt = [&](QObject*, QObject*, TDateTime& start, quint16& length, qint32& ref, bool&) {
      owner.appointments = {{start, length, ref}};
      book.Reload();
    };
    click(inBox(1));
    if (resize) {
      const QPoint press = book.DragTabRect().center();
      book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
      book.MouseMove(Qt::LeftButton, press + QPoint(0, 2 * slotHeight()));
      book.MouseUp(Qt::LeftButton, press + QPoint(0, 2 * slotHeight()));
    } else {
      book.DragDrop(&book, inBox(1) + QPoint(0, 2 * slotHeight()));
    }
    ASSERT_EQ(book.AppointmentCount(), 1);
    // Two slots of 10 minutes: the drag moves the start from 9:00 to 9:20, the resize lengthens 30
    // minutes to 50.
    EXPECT_EQ(wrapper(1).StartTime, resize ? at(9, 0) : at(9, 20));
    EXPECT_EQ(wrapper(1).Length, resize ? 50 : 30);
    // The reload cleared the selection, and the book does not select the moved appointment again
    // afterwards.
    EXPECT_EQ(book.SelectedRef(), -1);
  }
}

// The owner may reload the day inside any event the book raises (a departure
// recorded in the project's decisions, entry 40). With several appointments the
// reload puts new ones where the freed ones were, so a book that went on with an
// appointment it held by address would change or show the wrong one, and under
// the sanitizers it reads freed memory. Whatever the event, the book then shows
// the day as the owner stored it, each appointment once, and selects only one of
// the boxes it shows.
TEST_F(AppointmentBook, AnOwnerMayReloadTheDayInsideEveryEventOfAnAction) {
  enum class Action { Resize, Drag, DropFromElsewhere, Click, Remove, Paint };
  struct Case {
    Action action;
    const char* what;
    std::vector<const char*> events;
  };
  // The events of a move in the order in which the book raises them; the test runs the action anew
  // for each and reloads inside that one.
  const std::vector<const char*> moveEvents = {"Move", "CanDeselect", "Deselected", "CanSelect",
                                               "Selected"};
  const Case cases[] = {
      {Action::Resize, "resize", moveEvents},
      {Action::Drag, "drag", moveEvents},
      {Action::DropFromElsewhere, "drop from another control",
       {"Make", "CanDeselect", "Deselected", "CanSelect", "Selected"}},
      {Action::Click, "click on another", {"CanDeselect", "CanSelect", "Deselected", "Selected"}},
      {Action::Remove, "remove", {"Free"}},
      {Action::Paint, "paint", {"Paint"}},
  };
  // A bare QObject will do, since the book needs the source only to tell a drop from elsewhere
  // from one of its own.
  QObject patientCombo;
  // The boxes and the owner's list may be in different orders, so both are sorted before they are
  // compared.
  const auto sorted = [](std::vector<std::tuple<qint32, QString, int>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const Case& c : cases) {
    for (const char* event : c.events) {
      SCOPED_TRACE(QStringLiteral("%1, reloaded inside %2").arg(c.what, event).toStdString());
      load({{at(9, 0), 30, 1}, {at(11, 0), 30, 2}, {at(14, 0), 30, 3}});
      owner.storesChanges = true;
      owner.reloaded = false;
      // The selecting click comes before reloadInside is set, since its own CanSelect and Selected
      // events would otherwise use up the one reload.
      click(inBox(1));
      owner.reloadInside = event;
      switch (c.action) {
        case Action::Resize: {
          const QPoint press = book.DragTabRect().center();
          book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
          book.MouseMove(Qt::LeftButton, press + QPoint(0, 2 * slotHeight()));
          book.MouseUp(Qt::LeftButton, press + QPoint(0, 2 * slotHeight()));
          break;
        }
        case Action::Drag:
          book.DragDrop(&book, inBox(1) + QPoint(0, 2 * slotHeight()));
          break;
        case Action::DropFromElsewhere:
          // Slot 50 is 16:20, clear of the three appointments.
          book.DragDrop(&patientCombo, atSlot(50));
          break;
        case Action::Click:
          click(inBox(2));
          break;
        case Action::Remove:
          // The owner drops its own record first; otherwise the reload inside the Free event would
          // bring appointment 2 back.
          owner.appointments.erase(owner.appointments.begin() + 1);
          book.RemoveAppointment(2);
          break;
        case Action::Paint: {
          QImage image(book.AppointmentPanel()->size(), QImage::Format_RGB32);
          QPainter p(&image);
          book.PaintAppointments(p, image.rect());
          break;
        }
      }
      owner.reloadInside.clear();
      // Shows that the event was really raised; without this check a case could pass with no
      // reload at all.
      EXPECT_TRUE(owner.reloaded);
      std::vector<std::tuple<qint32, QString, int>> shown, stored;
      for (int i = 0; i < book.AppointmentCount(); ++i) {
        const TAppointmentWrapper* w = book.Appointments(i);
        // Times are compared as text in hours and minutes, so tiny rounding differences between
        // the dates do not matter.
        shown.emplace_back(w->Ref, hhnn(w->StartTime), w->Length);
      }
      for (const Appt& a : owner.appointments) stored.emplace_back(a.ref, hhnn(a.start), a.length);
      EXPECT_EQ(sorted(shown), sorted(stored));
      if (book.Selected()) {
        bool isShown = false;
        // Compares addresses: the selection must be one of the boxes now held, not merely one with
        // the same reference.
        for (int i = 0; i < book.AppointmentCount(); ++i)
          isShown |= book.Appointments(i) == book.Selected();
        EXPECT_TRUE(isShown);
      }
    }
  }
  owner.storesChanges = false;
}

// A slip of the hand that drops an appointment back into its own slot moves
// nothing: no event, and a start inside the slot is not snapped to the slot's
// start (a departure recorded in the project's decisions, entry 40). A box has no
// column of its own to move to, so a drop beside it in its own slot is the same.
TEST_F(AppointmentBook, ADropIntoItsOwnSlotMovesNothing) {
  struct Case {
    const char* what;
    int dx, dy;         // from the press
    bool overTheOther;  // dropped over the box beside it instead
    bool moves;
  };
  // The press is in the middle of a slot, so half a slot less one pixel down, or half a slot up,
  // stays inside it. Only the last case reaches another slot.
  const Case cases[] = {
      {"twelve pixels sideways", 12, 0, false, false},
      {"down inside the slot", 0, slotHeight() / 2 - 1, false, false},
      {"up inside the slot", -3, -(slotHeight() / 2), false, false},
      {"beside its box, over the other one", 0, 0, true, false},
      {"a slot down", 0, slotHeight(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load({{at(9, 5), 30, 1}, {at(9, 0), 60, 2}});
    const QPoint press = inBox(1, 1);
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
    owner.take();
    // The case over the other box makes sense only when appointment 1 lies to the left of
    // appointment 2.
    ASSERT_LT(wrapper(1).Rect.right(), wrapper(2).Rect.center().x());
    QPoint drop = press + QPoint(c.dx, c.dy);
    if (c.overTheOther) drop.setX(wrapper(2).Rect.center().x());
    book.DragOver(&book, drop, TDragState::dsDragEnter);
    book.DragDrop(&book, drop);
    EXPECT_EQ(owner.take().isEmpty(), !c.moves);
    // A real move snaps to the slot: one slot down from 9:05 gives 9:10 and not 9:15, while an
    // unmoved appointment keeps its 9:05.
    EXPECT_EQ(hhnn(wrapper(1).StartTime), QString::fromLatin1(c.moves ? "09:10" : "09:05"));
    EXPECT_EQ(book.SelectedRef(), 1);
    EXPECT_TRUE(book.OutlineRegion().isEmpty());
  }
}

TEST_F(AppointmentBook, ADragStartsOnlyPastTheThreshold) {
  load({{at(9, 0), 30, 1}});
  const QPoint press = inBox(1);
  // The distance comes from the application's settings, so the test reads it. One pixel less
  // starts nothing, and exactly this distance starts the drag.
  const int threshold = QApplication::startDragDistance();
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
  book.MouseMove(Qt::LeftButton, press + QPoint(0, threshold - 1));
  EXPECT_EQ(book.dragsStarted, 0);
  book.MouseMove(Qt::LeftButton, press + QPoint(0, threshold));
  EXPECT_EQ(book.dragsStarted, 1);
  // Moving on with the button held must not start a second drag for the same press.
  book.MouseMove(Qt::LeftButton, press + QPoint(0, 2 * threshold));
  EXPECT_EQ(book.dragsStarted, 1);
  // A click on empty space drags nothing.
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, atSlot(50));
  book.MouseMove(Qt::LeftButton, atSlot(52));
  EXPECT_EQ(book.dragsStarted, 1);
}

// ---------------------------------------------------------------------------
// Changing the length with the drag tab

TEST_F(AppointmentBook, TheDragTabChangesTheLength) {
  struct Case {
    int perHour;
    TDateTime start;
    quint16 length;
    int slotsMoved;
    const char* tip;
    const char* move;  // the owner's event, or "" for none
    quint16 newLength;
  };
  // The new length is the old one plus the slots moved: 10 + 2 * 10 = 30 minutes. Five slots up
  // from 30 minutes would fall below zero and stops at one slot, 10 minutes. The start never
  // changes.
  const Case cases[] = {
      {6, at(9, 30), 10, +2, "9:30am 30mins", "Move 1 09:30 30", 30},
      {6, at(9, 0), 30, -1, "9:00am 20mins", "Move 1 09:00 20", 20},
      {6, at(9, 0), 30, -5, "9:00am 10mins", "Move 1 09:00 10", 10},  // one slot at least
      {4, at(12, 15), 30, -1, "12:15pm 15mins", "Move 1 12:15 15", 15},
      {4, at(11, 45), 15, +1, "11:45am 30mins", "Move 1 11:45 30", 30},
      {12, at(14, 5), 5, +3, "2:05pm 20mins", "Move 1 14:05 20", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    // The geometry is set before loading, as the slot height and the length of a slot both depend
    // on it.
    book.SetSlotGeometry(c.perHour, 8, 20);
    load({{c.start, c.length, 1}});
    click(inBox(1));
    owner.take();
    const QRect tab = book.DragTabRect();
    const QPoint press = tab.center();
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
    EXPECT_TRUE(book.Resizing());
    book.MouseMove(Qt::LeftButton, press + QPoint(0, c.slotsMoved * slotHeight()));
    // Stops the case here if there is no tip, because the next line reads from it.
    ASSERT_NE(book.TimeTip(), nullptr);
    EXPECT_EQ(book.TimeTip()->Caption(), c.tip);
    book.MouseUp(Qt::LeftButton, press + QPoint(0, c.slotsMoved * slotHeight()));
    // The tip exists only during the resize; the release removes it.
    EXPECT_EQ(book.TimeTip(), nullptr);
    EXPECT_FALSE(book.Resizing());
    // The owner is asked first, then the book deselects with the old length and selects with the
    // new one.
    EXPECT_THAT(owner.take(), ElementsAre(c.move, "CanDeselect 1",
                                          QStringLiteral("Deselected 1 %1 %2").arg(hhnn(c.start)).arg(c.length),
                                          "CanSelect 1",
                                          QStringLiteral("Selected 1 %1 %2").arg(hhnn(c.start)).arg(c.newLength)));
    EXPECT_EQ(wrapper(1).Length, c.newLength);
  }
}

// A press on the tab and a release without moving (or moving less than half a
// slot) leaves the length alone, even one that is not a whole number of slots.
TEST_F(AppointmentBook, APressAndReleaseOnTheTabChangesNothing) {
  load({{at(9, 0), 25, 1}});
  click(inBox(1));
  owner.take();
  const QRect tab = book.DragTabRect();
  // The corners are tried as well as the middle, since the length must not depend on where the tab
  // was caught.
  for (const QPoint press : {tab.topLeft(), tab.center(), tab.bottomRight()}) {
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
    book.MouseMove(Qt::LeftButton, press + QPoint(0, slotHeight() / 2 - 1));
    book.MouseUp(Qt::LeftButton, press);
    EXPECT_THAT(owner.take(), IsEmpty());
    // 25 minutes fill two and a half slots; a release that rounded the length would make it 30.
    EXPECT_EQ(wrapper(1).Length, 25);
  }
  // Down a slot and back again is no change either.
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, tab.center());
  // The length follows the pointer's distance from the press at the release, so going down a slot
  // and back ends at no change.
  book.MouseMove(Qt::LeftButton, tab.center() + QPoint(0, slotHeight()));
  book.MouseMove(Qt::LeftButton, tab.center());
  book.MouseUp(Qt::LeftButton, tab.center());
  EXPECT_THAT(owner.take(), IsEmpty());
}

TEST_F(AppointmentBook, AReloadDuringAResizeEndsIt) {
  load({{at(9, 0), 30, 1}});
  click(inBox(1));
  const QPoint press = book.DragTabRect().center();
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
  book.MouseMove(Qt::LeftButton, press + QPoint(0, slotHeight()));
  book.Reload();
  // Drops the events of the reload itself, so that the last check sees only what the later move
  // and release raise.
  owner.take();
  book.MouseMove(Qt::LeftButton, press + QPoint(0, 2 * slotHeight()));
  book.MouseUp(Qt::LeftButton, press + QPoint(0, 2 * slotHeight()));
  EXPECT_FALSE(book.Resizing());
  EXPECT_EQ(book.TimeTip(), nullptr);
  EXPECT_THAT(owner.take(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Dropping from other controls

TEST_F(AppointmentBook, ADropFromAnotherControlMakesAnAppointment) {
  load({});
  QObject patientCombo;
  // Slot 6 * 6 + 2 = 38 starts 380 minutes after 8:00, which is 14:20.
  const int slot = (14 - 8) * 6 + 2;  // 14:20
  const QPoint p(30, slot * slotHeight() + 1);
  book.DragOver(&patientCombo, p, TDragState::dsDragEnter);
  // A box in this slot would start at the slot's top less one pixel; the outline lies one pixel
  // further out.
  EXPECT_EQ(book.OutlineRegion().boundingRect().top(), slot * slotHeight() - 2);
  book.DragDrop(&patientCombo, p);
  // A dropped appointment is offered with the length of one slot and the reference 0. The number
  // 99 is the owner's answer, and the new box is selected at once.
  EXPECT_THAT(owner.take(), ElementsAre("Make 2024-03-15 14:20 10 0", "CanSelect 99",
                                        "Selected 99 14:20 10"));
  EXPECT_EQ(owner.lastSource, &patientCombo);
  ASSERT_EQ(book.AppointmentCount(), 1);
  EXPECT_EQ(wrapper(99).StartTime, at(14, 20));
  EXPECT_EQ(book.SelectedRef(), 99);

  owner.refuseMake = true;
  book.DragDrop(&patientCombo, p);
  // After a refusal only the appointment from the first drop is there.
  EXPECT_EQ(book.AppointmentCount(), 1);
}

// The Qt events of the appointment area reach the same handlers.
TEST_F(AppointmentBook, TheAreaPassesOnQtInput) {
  load({{at(9, 0), 30, 1}});
  QWidget* area = book.AppointmentPanel();
  const QPointF p = inBox(1);
  QMouseEvent press(QEvent::MouseButtonPress, p, area->mapToGlobal(p), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(area, &press);
  EXPECT_THAT(owner.take(), ElementsAre("CanSelect 1", "Selected 1 09:00 30"));

  auto* mime = new QMimeData;
  // The data is empty: the type alone marks the drag as one for the book.
  mime->setData(TAppointmentWindow::DragMimeType(), QByteArray());
  // Slot 30 starts 300 minutes after 8:00, and two pixels further down is still inside it.
  const QPoint target(20, 30 * slotHeight() + 2);  // 13:00
  QDragEnterEvent enter(target, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(area, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(target), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(area, &drop);
  // Appointment 1 was selected by the press above, so it is let go before the new one is selected.
  EXPECT_THAT(owner.take(), ElementsAre("Make 2024-03-15 13:00 10 0", "CanDeselect 1",
                                        "Deselected 1 09:00 30", "CanSelect 99",
                                        "Selected 99 13:00 10"));
  delete mime;

  // Other drags are refused at the door.
  QMimeData text;
  text.setText("x");
  QDragEnterEvent other(target, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(area, &other);
  EXPECT_FALSE(other.isAccepted());
}

// An error in a Qt event handler (a drop below the book) goes to the
// application's exception handler instead of unwinding through the event loop.
TEST_F(AppointmentBook, ErrorsOfQtInputReachTheApplicationsHandler) {
  load({});
  QStringList errors;
  // The handler writes into errors, a local of this test, so it must not stay installed once the
  // test has ended.
  const TExceptionHandler previous = SetApplicationExceptionHandler(
      [&](const std::exception& e) { errors << dynamic_cast<const Exception&>(e).message(); });
  // A guard, so that the earlier handler comes back even if the test is left early.
  const auto restore = qScopeGuard([&] { SetApplicationExceptionHandler(previous); });
  QMimeData mime;
  mime.setData(TAppointmentWindow::DragMimeType(), QByteArray());
  // Five pixels below the area, where no slot exists for a new appointment.
  const QPointF below(20, book.AppointmentPanel()->height() + 5);
  QDragEnterEvent enter(below.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(book.AppointmentPanel(), &enter);
  QDropEvent drop(below, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(book.AppointmentPanel(), &drop);
  // Exactly one message: the drag entering at this point is no error, only the drop is.
  EXPECT_EQ(errors, QStringList({"Invalid appointment time"}));
  EXPECT_THAT(owner.take(), IsEmpty());
  EXPECT_EQ(book.AppointmentCount(), 0);
}

// ---------------------------------------------------------------------------
// Date, removal, destruction

TEST_F(AppointmentBook, TheSameDayOnlyScrollsAnotherDayReloads) {
  QWidget window;
  book.setParent(&window);
  // The book belongs to the fixture. It must leave the window before the window is destroyed,
  // which would otherwise delete it as a child; the guard, declared later, runs first.
  const auto release = qScopeGuard([&] { book.setParent(nullptr); });
  // Appointment 2 is on the next day and is skipped by this load, which shows later that the other
  // day was really fetched.
  load({{at(9, 0), 30, 1}, {at(9, 0, kDay + 1), 30, 2}});
  window.show();
  EXPECT_EQ(owner.loads, 1);
  book.SetDate(at(17, 0));
  // 17:00 on the same day only moves the scroll bar; the owner is not asked again.
  EXPECT_EQ(owner.loads, 1);
  EXPECT_GT(book.verticalScrollBar()->value(), 0);
  book.SetDate(at(17, 0));
  EXPECT_EQ(owner.loads, 1);
  book.SetDate(at(8, 0, kDay + 1));
  EXPECT_EQ(owner.loads, 2);
  // 8:00 is the first hour, so the view is back at the top.
  EXPECT_EQ(book.verticalScrollBar()->value(), 0);
  ASSERT_EQ(book.AppointmentCount(), 1);
  EXPECT_EQ(book.Appointments(0)->Ref, 2);
}

TEST_F(AppointmentBook, RemovingFiresOnlyTheFreeEvent) {
  load({{at(9, 0), 30, 1}, {at(9, 0), 30, 2}, {at(12, 0), 30, 3}});
  click(inBox(2));
  owner.take();
  // A copy, as the box itself is gone after the removal.
  const QRect removedBox = wrapper(3).Rect;
  book.invalidated = QRegion();
  book.RemoveAppointment(3);
  EXPECT_TRUE(book.invalidated.contains(removedBox));
  // Appointment 2 is the selected one, yet its removal raises neither CanDeselect nor Deselected;
  // the selection is simply empty afterwards.
  book.RemoveAppointment(2);
  EXPECT_THAT(owner.take(), ElementsAre("Free 3", "Free 2"));
  EXPECT_EQ(book.SelectedRef(), -1);
  ASSERT_EQ(book.AppointmentCount(), 1);
  // Appointment 1 shared the width with the removed one and now gets all of it, so removing lays
  // the day out again.
  EXPECT_EQ(wrapper(1).Rect.width(), book.AppointmentPanel()->width() + 1);
  // An unknown reference is ignored without an event or an error.
  book.RemoveAppointment(42);
  EXPECT_THAT(owner.take(), IsEmpty());
}

TEST(AppointmentBookLifetime, DestructionFreesReferencesLastToFirst) {
  // Declared outside the inner block, because the book's destructor still writes to it through the
  // handler.
  QStringList freed;
  {
    TAppointmentWindow book;
    book.SetDate(kDay);
    book.OnFreeApptRef = [&](QObject*, qint32 ref) { freed << QString::number(ref); };
    book.SetOnLoadAppointments([&](QObject*) {
      book.AddAppointment(10, 1, at(9, 0));
      book.AddAppointment(10, 2, at(10, 0));
      book.AddAppointment(10, 3, at(11, 0));
    });
  }
  EXPECT_THAT(freed, ElementsAre("3", "2", "1"));
}

}  // namespace
