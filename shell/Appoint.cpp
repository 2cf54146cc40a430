/*
 * Implements a scrolling day view of appointments: a ruler of hours and minutes beside a panel
 * where each appointment is a box spanning whole time slots. The ruler's slot height and count set
 * the geometry, and Layout turns the stored list into the rectangles that painting and hit testing
 * share. The panel forwards paint, mouse and drag events to the book, which selects, resizes,
 * moves or makes appointments and consults its owner through callbacks. A callback may reload the
 * day and free the appointments, so code that goes on with one afterwards finds it again by its
 * reference.
 */
#include "shell/Appoint.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QJsonArray>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

// Stands at global scope because Q_INIT_RESOURCE cannot be used inside a namespace. The book's
// constructor calls it before it loads the drag tab's picture.
static void initShellResources() { Q_INIT_RESOURCE(shell); }

namespace {

const QColor kNavy(0, 0, 128);
const QColor kMaroon(128, 0, 0);
const QColor kGrey(128, 128, 128);

// The tab below the selected box that is dragged to change the length.
constexpr int kDragTabSize = 12;

struct HourMinute {
  int hour = 0;
  int minute = 0;
};

// Seconds are dropped: 10:29:59 counts as 10:29.
HourMinute hourMinuteOf(TDateTime time) {
  int h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(time, h, m, s, ms);
  return {h, m};
}

// The time tip: "9:30am 30mins", "12:15pm 15mins".
QString timeTipText(int hour, int minute, int lengthMinutes) {
  // Noon keeps its 12 and 13 becomes 1, but the hour after midnight is shown as 0, as in "0:30am".
  const char* suffix = hour < 12 ? "am" : "pm";
  const int shown = hour > 12 ? hour - 12 : hour;
  return Format(u"%d:%.2d%s %dmins", {shown, minute, suffix, lengthMinutes});
}

// Only one measurement runs at a time: a measurement resizes the ruler, which lays
// the book out again, which must not measure again.
bool g_measuring = false;

// The frame drawn for an outline: the rectangle less its bottom row (a left edge
// at 0 moved out to -1), framed three pixels wide from one pixel outside it.
QRegion outlineFrame(const QRect& r) {
  QRect a = r;
  a.setBottom(a.bottom() - 1);
  if (a.left() == 0) a.setLeft(-1);
  const QRect outer = a.adjusted(-1, -1, 1, 1);
  return QRegion(outer).subtracted(QRegion(outer.adjusted(3, 3, -3, -3)));
}

// The exclusive bottom edge of a rectangle (top + height).
int bottomEdge(const QRect& r) { return r.y() + r.height(); }

// Draws the outlines above the appointment area: inverted pixels, as a frame drawn
// twice vanishes; painted on a widget of its own so that the area below repaints.
class TOutlineOverlay : public QWidget {
public:
  TOutlineOverlay(TAppointmentWindow* book, QWidget* parent) : QWidget(parent), m_book(book) {
    // Mouse events must pass through to the panel below, which the overlay covers completely.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    m_book->PaintOutlines(p);
  }

private:
  TAppointmentWindow* m_book;
};

}  // namespace

// ===========================================================================
// TTimePanel

TTimePanel::TTimePanel(QWidget* book) : QWidget(book) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  m_hourFont = FontWithCellHeight(QStringLiteral("Times New Roman"), 32, true);
  m_minuteFont = FontWithCellHeight(QStringLiteral("MS Sans Serif"), 16);
  Measure();
}

// Returns true only when something changed, which tells the book to reload. The four accepted
// values divide the hour evenly, into slots of 20, 15, 10 or 5 minutes. Both checks come before
// the first assignment, so a refused call leaves the ruler as it was.
bool TTimePanel::SetGeometry(int slotsPerHour, int firstHour, int lastHour) {
  if (slotsPerHour != 3 && slotsPerHour != 4 && slotsPerHour != 6 && slotsPerHour != 12)
    throw EInvalidOperation(QStringLiteral("Slots per hour must be 3, 4, 6 or 12"));
  if (firstHour < 0 || firstHour > 24 || lastHour < 0 || lastHour > 24)
    throw EInvalidOperation(QStringLiteral("Appointment book hours must be from 0 to 24"));
  if (slotsPerHour == m_slotsPerHour && firstHour == m_firstHour && lastHour == m_lastHour)
    return false;
  m_slotsPerHour = quint8(slotsPerHour);
  m_firstHour = quint8(firstHour);
  m_lastHour = quint8(lastHour);
  m_minutesPerSlot = quint8(60 / slotsPerHour);
  Measure();
  return true;
}

// Not limited to the book's hours: a time before the first hour gives a negative slot, and the
// caller must clamp it. With four slots an hour from 8, 10:30 gives 30 / 15 + 2 * 4 = 10.
int TTimePanel::SlotOfTime(TDateTime time) const {
  const HourMinute t = hourMinuteOf(time);
  return t.minute / m_minutesPerSlot + (t.hour - m_firstHour) * m_slotsPerHour;
}

// Works out the slot count and the text metrics, then sizes the ruler from them and tells the book
// through OnResize. The slot height is the height of the minute font, so the font decides how tall
// the whole day is.
void TTimePanel::Measure() {
  if (g_measuring) return;
  g_measuring = true;
  // Clears the flag on every way out, an exception from OnResize included; left set, it would stop
  // all later measuring.
  struct Reset {
    ~Reset() { g_measuring = false; }
  } reset;

  // A last hour before the first one is a day without hours.
  m_slotCount = quint16(std::max(0, m_lastHour - m_firstHour) * m_slotsPerHour);

  const QFontMetrics hf(m_hourFont);
  m_hourDigitsWidth = hf.horizontalAdvance(QStringLiteral("12"));
  m_hourTextHeight = hf.height();
  m_hourLeading = std::max(0, hf.height() - m_hourFont.pixelSize());
  const QFontMetrics mf(m_minuteFont);
  m_minuteDigitsWidth = mf.horizontalAdvance(QStringLiteral("00"));
  m_minuteTextHeight = mf.height();
  m_halfZeroWidth = mf.horizontalAdvance(QLatin1Char('0')) / 2;
  m_minuteLeading = std::max(0, mf.height() - m_minuteFont.pixelSize());
  m_hourTextRight = m_halfZeroWidth + m_hourDigitsWidth;
  m_minuteLeft = m_hourDigitsWidth + m_halfZeroWidth / 2 + 2 * m_halfZeroWidth;

  if (parentWidget()) {
    // A slot is never less than a pixel high, whatever the font answers.
    m_slotHeight = quint16(std::max(1, m_minuteTextHeight));
    const int w = m_minuteLeft + m_minuteDigitsWidth + m_halfZeroWidth + 2;
    // One pixel less than the slots need, because the slot lines are drawn on the last row of each
    // slot and the final one falls outside. From 8 to 18 with four slots an hour and a slot height
    // of 16, this is 40 * 16 - 1 = 639.
    const int h = std::max(0, m_slotCount * m_slotHeight - 1);
    resize(w, h);
    update();
    if (OnResize) OnResize();
  }
}

void TTimePanel::PaintRuler(QPainter& p, const QRect& clip) const {
  const int w = width();
  p.fillRect(clip, palette().brush(QPalette::Button));
  p.setPen(Qt::black);
  p.drawLine(w - 1, clip.top(), w - 1, clip.bottom());
  p.setPen(kGrey);
  p.drawLine(w - 2, clip.top(), w - 2, clip.bottom());
  p.setPen(Qt::white);
  p.drawLine(0, clip.top(), 0, clip.bottom());

  const int slotHeight = m_slotHeight;
  const int hourHeight = m_slotsPerHour * slotHeight;
  QColor colour = m_firstHour > 11 ? kMaroon : kNavy;
  // Starting at -1 puts the black line of the first hour just above the widget, in step with the
  // boxes, whose top edges also lie one pixel above their slot.
  int y = -1;
  // The last hour is included although no slot follows it: its y equals the ruler's height, so
  // only the grey line at y - 1 shows, as the closing edge on the bottom row.
  for (int h = m_firstHour; h <= m_lastHour; ++h) {
    if (h >= 12) colour = kMaroon;
    if (y + hourHeight + 1 >= clip.top() && y - 1 <= clip.bottom()) {
      if (y + 1 >= clip.top()) {
        p.setPen(kGrey);
        p.drawLine(0, y - 1, w - 2, y - 1);
        p.setPen(Qt::black);
        p.drawLine(0, y, w - 1, y);
        p.setPen(Qt::white);
        p.drawLine(0, y + 1, w - 2, y + 1);
      }
      p.setPen(colour);
      if (y + m_hourTextHeight >= clip.top()) {
        p.setFont(m_hourFont);
        const QRect r(0, y - m_hourLeading + 1, m_hourTextRight, m_hourTextHeight);
        p.drawText(r, Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip,
                   QString::number(h <= 12 ? h : h - 12));
      }
      p.setFont(m_minuteFont);
      int k = 0;
      for (int m = 0; m < 60; m += m_minutesPerSlot, ++k) {
        const int rowTop = y + 1 + k * slotHeight;
        // Rows above the clip are skipped, and the first row below it ends the loop, as rows only
        // go downwards.
        if (rowTop + slotHeight < clip.top()) continue;
        if (rowTop > clip.bottom()) break;
        const QRect r(m_minuteLeft, rowTop, w - m_minuteLeft, m_minuteTextHeight);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                   QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')));
      }
    }
    y += hourHeight;
  }
}

void TTimePanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  PaintRuler(p, event->rect());
}

// ===========================================================================
// TTimeControl

TTimeControl::TTimeControl(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput) {
  // The tip appears while the panel is still tracking a mouse drag, so it must take neither the
  // focus nor the mouse.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::ToolTipBase);
  setFont(QFont(MappedFontFamily(QStringLiteral("MS Sans Serif")), 8));
}

void TTimeControl::SetCaption(const QString& caption) {
  if (caption == m_caption) return;
  m_caption = caption;
  const QFontMetrics fm(font());
  // The window fits itself to the text, so callers must set the caption before they read the width
  // to centre the tip.
  resize(fm.horizontalAdvance(caption) + 6, fm.height() + 4);
  update();
}

void TTimeControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::ToolTipText));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawText(rect(), Qt::AlignCenter, m_caption);
}

// ===========================================================================
// TAppointmentPanel

TAppointmentPanel::TAppointmentPanel(TAppointmentWindow* book, QWidget* parent)
    : QWidget(parent), m_book(book), m_overlay(new TOutlineOverlay(book, this)) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setAcceptDrops(true);
}

void TAppointmentPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  GuardEventHandler([&] { m_book->PaintAppointments(p, event->region()); });
}

void TAppointmentPanel::mousePressEvent(QMouseEvent* event) {
  GuardEventHandler(
      [&] { m_book->MouseDown(event->button(), event->buttons(), event->position().toPoint()); });
}

void TAppointmentPanel::mouseMoveEvent(QMouseEvent* event) {
  GuardEventHandler([&] { m_book->MouseMove(event->buttons(), event->position().toPoint()); });
}

void TAppointmentPanel::mouseReleaseEvent(QMouseEvent* event) {
  GuardEventHandler([&] { m_book->MouseUp(event->button(), event->position().toPoint()); });
}

void TAppointmentPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click opens, then acts as a press.
  GuardEventHandler([&] {
    if (event->button() == Qt::LeftButton) m_book->DblClick();
    m_book->MouseDown(event->button(), event->buttons(), event->position().toPoint());
  });
}

// Only drags that carry the book's own format are let in. The format is a mere marker with no
// data: what is being dragged follows from the drag's source.
void TAppointmentPanel::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasFormat(TAppointmentWindow::DragMimeType())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  GuardEventHandler([&] {
    m_book->DragOver(event->source(), event->position().toPoint(), TDragState::dsDragEnter);
  });
}

void TAppointmentPanel::dragMoveEvent(QDragMoveEvent* event) {
  // No format check is needed here, as Qt sends move and drop events only to a widget that
  // accepted the enter event.
  event->acceptProposedAction();
  GuardEventHandler([&] {
    m_book->DragOver(event->source(), event->position().toPoint(), TDragState::dsDragMove);
  });
}

void TAppointmentPanel::dragLeaveEvent(QDragLeaveEvent*) {
  GuardEventHandler([&] { m_book->DragOver(nullptr, QPoint(), TDragState::dsDragLeave); });
}

void TAppointmentPanel::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  GuardEventHandler([&] { m_book->DragDrop(event->source(), event->position().toPoint()); });
}

void TAppointmentPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay is a plain child outside any layout, so it has to be kept at the panel's size by
  // hand.
  m_overlay->setGeometry(rect());
}

// ===========================================================================
// TAppointmentWindow

QString TAppointmentWindow::DragMimeType() {
  return QStringLiteral("application/x-arvale-appointment-drag");
}

TAppointmentWindow::TAppointmentWindow(QWidget* parent) : QScrollArea(parent) {
  initShellResources();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(false);
  setBackgroundRole(QPalette::Base);
  m_date = ::Date();

  m_content = new QWidget;
  m_content->setBackgroundRole(QPalette::Base);
  m_timePanel = new TTimePanel(m_content);
  // Needs the ruler, which holds the hours, and so comes after its creation.
  UpdateBookTimes();
  m_panel = new TAppointmentPanel(this, m_content);
  m_dragTab = QPixmap(QStringLiteral(":/shell/ZDragTab.xpm"));
  if (m_dragTab.isNull())
    throw EResNotFound(QStringLiteral("\"%1\" icon resource not found").arg("ZDragTab"));
  setWidget(m_content);
  verticalScrollBar()->setTracking(true);
  // Connected only now because Relayout uses the panel and the scroll area's content. The ruler
  // measured itself in its constructor with no handler set, which is why Relayout is called
  // directly below.
  m_timePanel->OnResize = [this] { Relayout(); };
  resize(300, 200);
  Relayout();
}

// Drops the selection without asking or telling the owner, then reports each reference through
// OnFreeApptRef, last one first. The list is cleared only afterwards, so the appointments still
// exist during those calls.
TAppointmentWindow::~TAppointmentWindow() {
  m_timeTip.reset();
  m_selected = nullptr;
  if (OnFreeApptRef) {
    for (auto it = m_wrappers.rbegin(); it != m_wrappers.rend(); ++it) {
      const qint32 ref = (*it)->Ref;
      GuardEventHandler([&] { OnFreeApptRef(this, ref); });
    }
  }
  m_wrappers.clear();
}

quint8 TAppointmentWindow::SlotsPerHour() const { return m_timePanel->SlotsPerHour(); }
quint8 TAppointmentWindow::FirstHour() const { return m_timePanel->FirstHour(); }
quint8 TAppointmentWindow::LastHour() const { return m_timePanel->LastHour(); }
int TAppointmentWindow::SlotCount() const { return m_timePanel->SlotCount(); }

TAppointmentWrapper* TAppointmentWindow::Appointments(int index) const {
  if (index < 0 || index >= AppointmentCount())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  return m_wrappers[size_t(index)].get();
}

// Gives -1 when nothing is selected.
qint32 TAppointmentWindow::SelectedRef() const { return m_selected ? m_selected->Ref : -1; }

TAppointmentWrapper* TAppointmentWindow::FindRef(qint32 ref) const {
  for (const auto& w : m_wrappers)
    if (w->Ref == ref) return w.get();
  return nullptr;
}

// Used after an owner event to learn whether the same appointment is still selected; the pointer
// held before the event may have been freed by a reload.
TAppointmentWrapper* TAppointmentWindow::SelectedIf(qint32 ref) const {
  return m_selected && m_selected->Ref == ref ? m_selected : nullptr;
}

void TAppointmentWindow::UpdateBookTimes() {
  // The start lies one second early (1 / 86400 of a day), so that a time a rounding error short of
  // the opening hour still counts as inside. The end is exclusive: in a book to 18, an appointment
  // at 18:00 is outside.
  m_bookStart = FirstHour() / 24.0 - 1.0 / 86400.0;
  m_bookEnd = LastHour() / 24.0;
}

void TAppointmentWindow::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  Relayout();
}

void TAppointmentWindow::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // A time set before the view had a size could not be scrolled to.
  if (!m_shown) {
    m_shown = true;
    ScrollToTime();
  }
}

// Puts the panel to the right of the ruler and gives both the same height, so that a y on the
// panel names the same slot on the ruler.
void TAppointmentWindow::Relayout() {
  const int rulerWidth = m_timePanel->width();
  const int rulerHeight = m_timePanel->height();
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Room for the scroll bar is kept even while it is hidden, so the boxes do not change width when
  // it appears.
  const int areaWidth = std::max(0, width() - scrollBar - rulerWidth - 2 * frameWidth());
  m_panel->setGeometry(rulerWidth, 0, areaWidth, rulerHeight);
  m_content->resize(rulerWidth + areaWidth, rulerHeight);
  verticalScrollBar()->setSingleStep(m_timePanel->SlotHeight());
  EnsureSlots(SlotCount());
  LayoutAndInvalidate();
}

void TAppointmentWindow::EnsureSlots(int count) {
  // The array only grows; Layout resets every entry before use, so spare ones do no harm.
  if (int(m_slots.size()) < count) m_slots.resize(size_t(count));
}

void TAppointmentWindow::LayoutAndInvalidate() {
  // The drag tab hangs below its box, outside what the layout reports.
  const QRect tabBefore = DragTabRect();
  Layout(m_panel->width(), m_timePanel->SlotHeight());
  if (m_selected) InvalidateArea(QRegion(tabBefore).united(DragTabRect()));
}

// Turns a start and a length into whole slots. The start rounds down and the length rounds up:
// with 15 minute slots from 8, 10:20 for 20 minutes gives slot 140 / 15 = 9 and two slots.
TAppointmentWindow::TSlotRange TAppointmentWindow::CalculateSlot(quint16 length,
                                                                 TDateTime start) const {
  const HourMinute t = hourMinuteOf(start);
  const int first = FirstHour();
  const int last = LastHour();
  // Only the hour is pulled into the book, and the minutes stay: 19:30 in a book from 8 to 18 is
  // placed as 17:30.
  int h = t.hour;
  if (h < first) h = first;
  if (h > last - 1) h = last - 1;
  // After the clamping above this can only be true for a book without hours, where the last hour
  // is not after the first.
  if (h < first || h > last - 1)
    throw EInvalidOperation(
        QStringLiteral("Time outside appointment book range in TAppointmentWindow.CalculateSlot"));
  const int minutesPerSlot = m_timePanel->MinutesPerSlot();
  TSlotRange range;
  range.FirstSlot = ((h - first) * 60 + t.minute) / minutesPerSlot;
  int count = (int(length) + minutesPerSlot - 1) / minutesPerSlot;
  // An appointment that runs past the end of the day is cut at the last slot; its stored length
  // stays whole.
  if (range.FirstSlot + count > SlotCount()) count = SlotCount() - range.FirstSlot;
  range.SlotCount = quint16(std::max(0, count));
  return range;
}

// Places overlapping appointments side by side. One pass counts the appointments in each slot; the
// next takes them in list order and gives each an equal share of the width still free. In a width
// of 300, A in slots 0 and 1 and B in slots 1 and 2: A sees a count of 2 and gets 0 to 150, then B
// starts at 150 with a count of 1 and gets the rest. Returns the area whose boxes changed.
QRegion TAppointmentWindow::Layout(int width, int slotHeight) {
  width = std::max(0, width);
  slotHeight = std::max(1, slotHeight);
  // The boxes may reach beyond the ruler's slots: when SetSlotGeometry shrinks the day, the
  // ruler's resize lays out the old appointments once more before Reload drops them. Going from 40
  // slots to 30 would otherwise index past the array.
  int needed = SlotCount();
  for (const auto& w : m_wrappers) needed = std::max(needed, w->FirstSlot + w->SlotCount);
  EnsureSlots(needed);
  for (auto& s : m_slots) s = TTimeSlot();

  for (const auto& w : m_wrappers)
    for (int i = w->FirstSlot; i < w->FirstSlot + w->SlotCount; ++i) ++m_slots[size_t(i)].Count;

  // Overlapped: the appointment shares a slot with any other, placed before or after.
  for (const auto& w : m_wrappers) {
    w->Overlapped = false;
    for (int i = w->FirstSlot; i < w->FirstSlot + w->SlotCount; ++i)
      if (m_slots[size_t(i)].Count > 1) w->Overlapped = true;
  }

  QRegion changed;
  for (const auto& w : m_wrappers) {
    int left = 0, n = 1;
    for (int i = w->FirstSlot + w->SlotCount - 1; i >= w->FirstSlot; --i) {
      TTimeSlot& s = m_slots[size_t(i)];
      // The box starts right of everything already placed in any of its slots, and shares the
      // remaining width with the largest number still waiting in one of them.
      left = std::max(left, s.NextLeft);
      n = std::max(n, s.Count);
      // Counts this appointment as placed, so those after it divide only among the ones that
      // remain.
      --s.Count;
    }
    // The count includes the appointment itself, so n is at least 1.
    const int column = (width - left) / n;
    QRect r;
    // These coordinates are inclusive, so neighbours share one pixel column and boxes above each
    // other share the slot line. With a slot height of 16, slots 2 and 3 give rows 31 to 63.
    r.setCoords(left, w->FirstSlot * slotHeight - 1, left + column,
                (w->FirstSlot + w->SlotCount) * slotHeight - 1);
    for (int i = w->FirstSlot; i < w->FirstSlot + w->SlotCount; ++i)
      m_slots[size_t(i)].NextLeft = left + column;
    if (r != w->Rect) {
      changed += r;
      if (!w->Rect.isEmpty()) changed += w->Rect;
      w->Rect = r;
    }
  }
  if (!changed.isEmpty()) InvalidateArea(changed);
  return changed;
}

// Gives the start of the slot at y, not the exact minute: with a slot height of 16 and four slots
// an hour from 8, y = 170 is slot 10, so 10:30. A y outside the ruler throws.
TDateTime TAppointmentWindow::TimeAtY(int y) const {
  if (y < 0 || y >= m_timePanel->height())
    throw EInvalidOperation(QStringLiteral("Invalid appointment time"));
  const int slot = y / m_timePanel->SlotHeight();
  const int perHour = SlotsPerHour();
  return EncodeTime(slot / perHour + FirstHour(), (slot % perHour) * m_timePanel->MinutesPerSlot(), 0, 0);
}

// Rounds to the nearest slot edge, with the exact middle going up the page: for a height of 16, 72
// becomes 64 and 73 becomes 80.
int TAppointmentWindow::SnapY(int y) const {
  const int h = m_timePanel->SlotHeight();
  const int r = y % h;
  return y - r + (r > h / 2 ? h : 0);
}

// Searches backwards because later appointments are painted over earlier ones, so on a shared
// border the box on top is hit.
TAppointmentWrapper* TAppointmentWindow::HitTest(QPoint pos) const {
  for (auto it = m_wrappers.rbegin(); it != m_wrappers.rend(); ++it)
    if ((*it)->Rect.contains(pos)) return it->get();
  return nullptr;
}

// --- loading ----------------------------------------------------------------

void TAppointmentWindow::SetOnLoadAppointments(TNotifyEvent handler) {
  m_onLoadAppointments = std::move(handler);
  // Setting the handler loads the day at once.
  Reload();
}

// Empties the book and has the owner fill it again through AddAppointment. Without a handler the
// book stays empty.
void TAppointmentWindow::Reload() {
  ++m_loads;
  ClearAppointments();
  if (!m_onLoadAppointments) return;
  // While this is set, AddAppointment neither lays out nor selects, so the day is laid out once at
  // the end instead of once for each appointment.
  m_loading = true;
  SelectWrapper(nullptr);
  try {
    m_onLoadAppointments(this);
  } catch (...) {
    m_loading = false;
    // The appointments added before the failure stay in the book and still need their rectangles.
    LayoutAndInvalidate();
    throw;
  }
  m_loading = false;
  LayoutAndInvalidate();
}

void TAppointmentWindow::ClearAppointments() {
  SelectWrapper(nullptr);
  // A deselection the owner refused must not leave a freed appointment selected.
  ForgetSelection();
  if (!m_wrappers.empty()) InvalidateArea(m_panel->rect());
  // Frees the appointments, so any pointer to one is dead from here on; the selection has to be
  // gone first.
  m_wrappers.clear();
  m_hiddenCount = 0;
}

void TAppointmentWindow::AddAppointment(quint16 length, qint32 ref, TDateTime start) {
  SelectWrapper(nullptr);
  // An owner that stored the appointment and reloaded the day inside an event
  // (the deselection's, or the one that made the appointment) shows it already.
  if (!m_loading && FindRef(ref)) return;
  // Only the time of day is compared, so the owner is responsible for passing appointments of the
  // right date. Those outside the hours are counted but not stored.
  const TDateTime time = TimeOf(start);
  if (time < m_bookStart || time >= m_bookEnd) {
    ++m_hiddenCount;
    return;
  }
  const TSlotRange range = CalculateSlot(length, start);
  auto wrapper = std::make_unique<TAppointmentWrapper>();
  wrapper->StartTime = start;
  wrapper->Length = length;
  wrapper->Ref = ref;
  wrapper->FirstSlot = range.FirstSlot;
  wrapper->SlotCount = range.SlotCount;
  TAppointmentWrapper* added = wrapper.get();
  m_wrappers.push_back(std::move(wrapper));
  if (!m_loading) {
    // The layout has to come before the selection, which repaints the box and the drag tab at the
    // rectangle set here.
    LayoutAndInvalidate();
    SelectWrapper(added);
  }
}

// Changes an appointment in place and selects it. The result tells whether the selection was
// accepted, not whether the appointment moved: the new values stay even if the owner refuses the
// selection.
bool TAppointmentWindow::MoveAppointment(TAppointmentWrapper* wrapper, quint16 length,
                                         qint32 ref, TDateTime start) {
  // Compares addresses without reading through the pointer, which may belong to an appointment
  // already freed.
  const bool ours = std::any_of(m_wrappers.begin(), m_wrappers.end(),
                                [&](const auto& w) { return w.get() == wrapper; });
  if (!ours) return false;
  const qint32 id = wrapper->Ref;
  SelectWrapper(nullptr);
  // The deselection's events may have reloaded the day.
  wrapper = FindRef(id);
  if (!wrapper) return false;
  if (start != wrapper->StartTime || length != wrapper->Length || ref != wrapper->Ref) {
    // Worked out before any field is changed, as it throws for a book without hours.
    const TSlotRange range = CalculateSlot(length, start);
    wrapper->StartTime = start;
    wrapper->Length = length;
    wrapper->Ref = ref;
    wrapper->FirstSlot = range.FirstSlot;
    wrapper->SlotCount = range.SlotCount;
    LayoutAndInvalidate();
  }
  return SelectWrapper(wrapper);
}

void TAppointmentWindow::RemoveAppointment(qint32 ref) {
  auto it = std::find_if(m_wrappers.begin(), m_wrappers.end(),
                         [&](const auto& w) { return w->Ref == ref; });
  if (it == m_wrappers.end()) return;
  TAppointmentWrapper* wrapper = it->get();
  QRect gone = wrapper->Rect;
  if (wrapper == m_selected) {
    // The drag tab hangs below the box and has to be repainted with it.
    gone.setBottom(gone.bottom() + m_dragTab.height());
    // Drops the selection without the deselection events, so the owner cannot refuse the removal
    // here.
    ForgetSelection();
  }
  // The box's pixels go too, selected or not.
  InvalidateArea(gone);
  // Gone from the book before the owner hears of it: the owner may reload the day
  // inside the event.
  m_wrappers.erase(it);
  if (OnFreeApptRef) OnFreeApptRef(this, ref);
  LayoutAndInvalidate();
}

// --- date and scrolling -----------------------------------------------------

void TAppointmentWindow::SetDate(TDateTime value) {
  if (value == m_date) return;
  const TDateTime old = m_date;
  // Stored before the calls below, so the new day is in place when Reload runs the load handler.
  m_date = value;
  if (DateOf(value) != DateOf(old)) DateChanged();
  if (TimeOf(value) != TimeOf(old)) ScrollToTime();
}

void TAppointmentWindow::DateChanged() { Reload(); }

// Scrolls so that the time in m_date lies near the middle of the view. With 40 slots of 16 pixels
// and a view 200 high, 13 slots are visible, so slot 10 puts slot 4 at the top, at 64.
void TAppointmentWindow::ScrollToTime() {
  const int count = SlotCount();
  // The upper limit is kept at 0 or more because std::clamp needs ordered limits, even in a book
  // without slots.
  int slot = std::clamp(m_timePanel->SlotOfTime(m_date), 0, std::max(0, count - 1));
  if (!parentWidget()) return;
  const int h = m_timePanel->SlotHeight();
  const int visible = (h + viewport()->height() - 1) / h;
  slot = std::max(0, slot - visible / 2);
  // Near the end of the day the view stops at the last slot: with 13 of 40 visible, the top slot
  // is at most 27.
  if (slot + visible > count) slot = std::max(0, count - visible);
  verticalScrollBar()->setValue(h * slot);
}

void TAppointmentWindow::SetSlotGeometry(int slotsPerHour, int firstHour, int lastHour) {
  if (m_timePanel->SetGeometry(slotsPerHour, firstHour, lastHour)) {
    // The limits must match the new hours before Reload, since AddAppointment uses them to decide
    // what to hide.
    UpdateBookTimes();
    Reload();
  }
}

// --- selection --------------------------------------------------------------

bool TAppointmentWindow::DoCanSelectAppt(TAppointmentWrapper* w) {
  bool accept = true;
  if (w && OnCanSelectAppt) OnCanSelectAppt(this, w->StartTime, w->Length, w->Ref, accept);
  return accept;
}

bool TAppointmentWindow::DoCanDeselectAppt(TAppointmentWrapper* w) {
  bool accept = true;
  if (w && OnCanDeselectAppt) OnCanDeselectAppt(this, w->StartTime, w->Length, w->Ref, accept);
  return accept;
}

void TAppointmentWindow::DoApptSelected(TAppointmentWrapper* w) {
  if (OnApptSelected) OnApptSelected(this, w->StartTime, w->Length, w->Ref);
}

void TAppointmentWindow::DoApptDeselected(TAppointmentWrapper* w) {
  if (OnApptDeselected) OnApptDeselected(this, w->StartTime, w->Length, w->Ref);
}

void TAppointmentWindow::DoApptReselected(TAppointmentWrapper* w) {
  if (OnApptReselected) OnApptReselected(this, w->StartTime, w->Length, w->Ref);
}

void TAppointmentWindow::DoApptOpened(TAppointmentWrapper* w) {
  if (OnApptOpened) OnApptOpened(this, w->StartTime, w->Length, w->Ref);
}

// Makes w the selected appointment, or none for null, and returns false if the owner refuses or an
// event disturbs the change. Selecting the current one again only raises the reselected event.
bool TAppointmentWindow::SelectWrapper(TAppointmentWrapper* w) {
  if (w == m_selected) {
    if (w) DoApptReselected(w);
    return true;
  }
  // The owner may reload the day inside any of the events below: after each, the
  // selection must still be the same appointment and the one to select is found
  // again by its reference, else the change stops.
  const bool hadSelection = m_selected != nullptr;
  const qint32 oldRef = hadSelection ? m_selected->Ref : 0;
  const bool selecting = w != nullptr;
  const qint32 newRef = selecting ? w->Ref : 0;
  // Run after each event: the old selection must still stand, or there must still be none, and w
  // is looked up afresh since its old pointer may be dead.
  const auto unchanged = [&] {
    if (hadSelection ? !SelectedIf(oldRef) : m_selected != nullptr) return false;
    if (selecting) w = FindRef(newRef);
    return !selecting || w;
  };
  // Both questions are asked before anything changes, so a refusal leaves the old selection
  // intact.
  if (!DoCanDeselectAppt(m_selected) || !unchanged()) return false;
  if (!DoCanSelectAppt(w) || !unchanged()) return false;
  if (m_selected) {
    DrawDragTab(false);
    InvalidateArea(m_selected->Rect);
    // The old appointment is still the selected one while this event runs.
    DoApptDeselected(m_selected);
    if (!unchanged()) return false;
  }
  m_selected = w;
  if (w) {
    InvalidateArea(w->Rect);
    DrawDragTab(true);
    DoApptSelected(w);
  }
  return true;
}

// Ends the selection at once, with no events and no way for the owner to refuse. A length drag or
// a pending move in progress is ended too, as neither can go on without the selected box.
void TAppointmentWindow::ForgetSelection() {
  if (m_resizing) {
    HideTimeTip();
    // Has to run before the flag is cleared, because the outline's region is empty once no resize
    // is in progress.
    InvalidateOutlines();
    m_resizing = false;
    m_panel->unsetCursor();
  }
  m_dragPending = false;
  if (m_selected) {
    DrawDragTab(false);
    InvalidateArea(m_selected->Rect);
    m_selected = nullptr;
  }
}

// The square that reacts to the mouse, centred under the box and starting on the row just below
// it. The picture may be wider than this square; the painting shifts it left by half the
// difference to keep both centred.
QRect TAppointmentWindow::DragTabRect() const {
  if (!m_selected) return QRect();
  const QRect& r = m_selected->Rect;
  const int iconWidth = m_dragTab.width();
  const int x = r.left() + r.width() / 2 - iconWidth / 2;
  return QRect(x + (iconWidth - kDragTabSize) / 2, bottomEdge(r), kDragTabSize, kDragTabSize);
}

void TAppointmentWindow::DrawDragTab(bool) {
  // Drawing and removing both repaint the tab's place; the paint draws the tab
  // while an appointment is selected and no length is being dragged.
  if (m_selected) InvalidateArea(DragTabRect());
}

void TAppointmentWindow::InvalidateArea(const QRegion& region) { m_panel->update(region); }

// --- painting ---------------------------------------------------------------

void TAppointmentWindow::PaintAppointments(QPainter& painter, const QRegion& clip) {
  const QRect box = clip.boundingRect();
  // The save and restore pairs keep the pen, clip and other settings of one step, the owner's
  // paint handler included, from reaching the next.
  painter.save();
  PaintSlotLines(painter, box);
  painter.restore();
  const TDateTime day = DateOf(m_date);
  // The boxes to paint are taken first: the paint event may reload the day.
  struct Box {
    TDateTime start;
    quint16 length;
    QRect rect;
    qint32 ref;
    bool selected;
  };
  std::vector<Box> boxes;
  for (const auto& w : m_wrappers)
    if (clip.intersects(w->Rect))
      boxes.push_back({w->StartTime, w->Length, w->Rect, w->Ref, w.get() == m_selected});
  for (const Box& b : boxes) {
    painter.save();
    PaintAppointment(painter, day, b.start, b.length, b.rect, b.ref, b.selected);
    painter.restore();
  }
  // Drawn last so that it lies above any box below the selected one.
  if (m_selected && !m_resizing) {
    const QRect tab = DragTabRect();
    if (clip.intersects(tab))
      painter.drawPixmap(tab.left() - (m_dragTab.width() - kDragTabSize) / 2, tab.top(), m_dragTab);
  }
}

void TAppointmentWindow::PaintSlotLines(QPainter& canvas, const QRect& clip) {
  const int h = m_timePanel->SlotHeight();
  const int areaWidth = m_panel->width();
  canvas.setPen(kGrey);
  // Starts one slot before the clip and stops at the first line below it, so a small repaint does
  // not walk the whole day.
  for (int i = std::max(0, clip.top() / h - 1); i < SlotCount(); ++i) {
    // The last row of each slot, the same row as the top edge of a box that starts in the next
    // one: 15 and 31 for a height of 16.
    const int y = (i + 1) * h - 1;
    if (y > clip.bottom()) break;
    if (y >= clip.top()) canvas.drawLine(0, y, areaWidth, y);
  }
  const int x = areaWidth / 2;
  if (x >= clip.left() && x <= clip.right())
    canvas.drawLine(x, std::max(0, clip.top()), x, std::min(m_panel->height(), clip.bottom()));
}

void TAppointmentWindow::PaintAppointment(QPainter& canvas, TDateTime date, TDateTime start,
                                          quint16 length, QRect rect, qint32 ref,
                                          bool selected) {
  // The owner's handler replaces the drawing below entirely.
  if (OnPaintAppointment) {
    OnPaintAppointment(canvas, date, start, length, rect, ref, selected);
    return;
  }
  const QPalette& pal = m_panel->palette();
  QRect r = rect;
  // Pushes the left border out of view, as the ruler already draws an edge there.
  if (r.left() == 0) r.setLeft(-1);
  canvas.setBrush(selected ? pal.highlight() : pal.button());
  canvas.setPen(Qt::black);
  canvas.drawRect(r.adjusted(0, 0, -1, -1));
  canvas.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText));
  canvas.setFont(m_panel->font());
  const QRect textRect(r.left() + 2, r.top(), r.width() - 3, r.height() - 1);
  canvas.setClipRect(textRect, Qt::IntersectClip);
  canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                  QStringLiteral("OnPaintAppointment event not yet set"));
}

QRect TAppointmentWindow::ResizeOutline() const {
  if (!m_selected) return QRect();
  QRect r = m_selected->Rect;
  // m_resizeBottom is exclusive while QRect's bottom is inclusive, hence the 1.
  r.setBottom(m_resizeBottom - 1);
  return r;
}

QRegion TAppointmentWindow::OutlineRegion() const {
  QRegion region;
  if (m_resizing && m_selected) region += outlineFrame(ResizeOutline());
  if (m_dropShowing) region += outlineFrame(m_dropOutline);
  return region;
}

void TAppointmentWindow::PaintOutlines(QPainter& painter) const {
  const QRegion region = OutlineRegion();
  if (region.isEmpty()) return;
  painter.save();
  // The difference with white inverts each pixel. The rectangles of a region do not overlap, so
  // where two frames cross, a pixel is still inverted just once.
  painter.setCompositionMode(QPainter::CompositionMode_Difference);
  for (const QRect& r : region) painter.fillRect(r, Qt::white);
  painter.restore();
}

// Repaints where the outlines are at this moment. A caller that moves one must call this before
// the change, to clear the old place, and again after it, to draw the new.
void TAppointmentWindow::InvalidateOutlines() {
  const QRegion region = OutlineRegion();
  if (!region.isEmpty()) m_panel->Overlay()->update(region);
}

// --- mouse ------------------------------------------------------------------

void TAppointmentWindow::MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos) {
  if (button != Qt::LeftButton) return;
  m_mouseDown = pos;
  // The tab is tested before the boxes because it lies over whatever appointment is below.
  if (m_selected && DragTabRect().contains(pos)) {
    DrawDragTab(false);
    m_resizing = true;
    m_panel->setCursor(Qt::SplitVCursor);
    // The outline starts at the box's own bottom and follows the mouse's movement
    // from the press, so that a press and release alone changes nothing.
    m_resizeBottom = bottomEdge(m_selected->Rect);
    // How far below the edge the tab was grabbed. With the edge at 64 and a press at 69 this is 5,
    // so the mouse at 84 means 79, which snaps to 80.
    m_resizeGrab = pos.y() - m_resizeBottom;
    InvalidateOutlines();
    return;
  }
  // A press on an empty place deselects and also returns true, and a selection event may have
  // cleared the selection, so m_selected is checked as well.
  if (SelectWrapper(HitTest(pos)) && m_selected && (buttons & Qt::LeftButton))
    m_dragPending = true;
}

void TAppointmentWindow::MouseMove(Qt::MouseButtons buttons, QPoint pos) {
  if (m_resizing) {
    if (!m_selected) {
      ForgetSelection();
      return;
    }
    const int h = m_timePanel->SlotHeight();
    // Never shorter than one slot.
    const int y = std::max(SnapY(pos.y() - m_resizeGrab), m_selected->Rect.top() + 1 + h);
    if (y != m_resizeBottom) {
      InvalidateOutlines();
      m_resizeBottom = y;
      InvalidateOutlines();
      ShowTimeTip();
    }
    return;
  }
  if (!m_dragPending) return;
  if (!(buttons & Qt::LeftButton) || !m_selected) {
    m_dragPending = false;
    return;
  }
  // A drag begins only after the platform's usual distance, so a slightly shaky click still just
  // selects.
  if ((pos - m_mouseDown).manhattanLength() >= QApplication::startDragDistance()) {
    // Cleared first, since StartDrag does not return until the drag is over.
    m_dragPending = false;
    StartDrag();
  }
}

// Ends a length drag and offers the new length to the owner; any other release only cancels a
// pending move.
void TAppointmentWindow::MouseUp(Qt::MouseButton button, QPoint) {
  if (button != Qt::LeftButton) return;
  m_dragPending = false;
  if (!m_resizing) return;
  const int bottom = m_resizeBottom;
  HideTimeTip();
  InvalidateOutlines();
  m_panel->unsetCursor();
  m_resizing = false;
  DrawDragTab(true);
  const TAppointmentWrapper* w = m_selected;
  if (!w || bottom == bottomEdge(w->Rect)) return;
  const int h = m_timePanel->SlotHeight();
  // The box's first slot begins at top + 1. With a top of 31, a slot height of 16 and 15 minute
  // slots, a bottom of 80 gives (80 - 32) / 16 = 3 slots, or 45 minutes.
  quint16 length = quint16(m_timePanel->MinutesPerSlot() * ((bottom - (w->Rect.top() + 1)) / h));
  if (length == w->Length) return;
  const qint32 id = w->Ref;
  TDateTime start = w->StartTime;
  // The start, length and reference are passed as references, so the owner can adjust them; the
  // move below uses whatever it leaves there. The appointment itself is untouched until the owner
  // accepts.
  qint32 ref = w->Ref;
  bool accept = true;
  DoMoveAppt(this, start, length, ref, accept);
  // The owner may have reloaded the day inside the event.
  if (TAppointmentWrapper* still = SelectedIf(id); accept && still)
    MoveAppointment(still, length, ref, start);
}

void TAppointmentWindow::DblClick() {
  if (m_selected) DoApptOpened(m_selected);
}

void TAppointmentWindow::ShowTimeTip() {
  if (!m_timeTip) m_timeTip = std::make_unique<TTimeControl>(this);
  const QRect outline = ResizeOutline();
  // The first row of the box's first slot, limited to the ruler because TimeAtY throws outside it.
  // The tip thus shows the slot's time: an appointment at 10:20 in 15 minute slots reads 10:15.
  const int y = std::clamp(outline.top() + 1, 0, std::max(0, m_timePanel->height() - 1));
  const HourMinute t = hourMinuteOf(TimeAtY(y));
  const int h = m_timePanel->SlotHeight();
  // The same sum as in MouseUp, so the tip shows the length that a release would ask for.
  const int minutes = ((m_resizeBottom - (outline.top() + 1)) / h) * m_timePanel->MinutesPerSlot();
  m_timeTip->SetCaption(timeTipText(t.hour, t.minute, minutes));
  const QPoint at = m_panel->mapToGlobal(
      QPoint(outline.left() + outline.width() / 2 - m_timeTip->width() / 2, m_resizeBottom + 4));
  m_timeTip->move(at);
  if (isVisible()) m_timeTip->show();
}

void TAppointmentWindow::HideTimeTip() { m_timeTip.reset(); }

// --- drag and drop ----------------------------------------------------------

void TAppointmentWindow::StartDrag() {
  // The book is the drag's source, which is how DragOver and DragDrop tell a move of its own
  // appointment from something dragged in. Qt deletes the drag object, and the drag owns its data.
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  mime->setData(DragMimeType(), QByteArray());
  drag->setMimeData(mime);
  drag->exec(Qt::MoveAction);
  // exec returns when the drag has ended; a cancelled one may leave its outline on the panel.
  RemoveDropOutline();
}

void TAppointmentWindow::RemoveDropOutline() {
  if (!m_dropShowing) return;
  InvalidateOutlines();
  m_dropShowing = false;
}

// Shows where a drop would land and moves the outline by whole slots. Movement inside one slot
// changes nothing and returns early.
bool TAppointmentWindow::DragOver(QObject* source, QPoint pos, TDragState state) {
  if (state == TDragState::dsDragLeave) {
    RemoveDropOutline();
    HideTimeTip();
    return true;
  }
  const int h = m_timePanel->SlotHeight();
  const int slot = pos.y() / h;
  if (m_dropShowing && slot == m_dropSlot) return true;
  if (m_dropShowing) {
    InvalidateOutlines();
  } else {
    if (source == this && m_selected) {
      // The box itself, moved by whole slots from where it was grabbed.
      m_dropOutline = m_selected->Rect;
      // Begins at the slot of the press, not at the box's top, so the translation below keeps the
      // grip: a box in slots 2 and 3 grabbed in slot 3 and now over slot 5 shifts by two and
      // covers slots 4 and 5.
      m_dropSlot = m_mouseDown.y() / h;
    } else {
      m_dropOutline = QRect(0, slot * h - 1, m_panel->width() + 1, h + 1);
      m_dropSlot = slot;
    }
    m_dropShowing = true;
  }
  m_dropOutline.translate(0, (slot - m_dropSlot) * h);
  m_dropSlot = slot;
  InvalidateOutlines();
  return true;
}

// A drop of the book's own box asks the owner to move it; a drop from any other source asks for a
// new appointment.
void TAppointmentWindow::DragDrop(QObject* source, QPoint pos) {
  RemoveDropOutline();
  HideTimeTip();
  const int h = m_timePanel->SlotHeight();
  bool accept = true;
  if (source == this) {
    const TAppointmentWrapper* w = m_selected;
    if (!w) return;
    const int moved = pos.y() / h - m_mouseDown.y() / h;
    // Dropped back into its own slot: a slip of the hand, not a move. Its start,
    // which may lie inside the slot, stays as it is.
    if (moved == 0) return;
    const qint32 id = w->Ref;
    // Counts from the top of the box, so the new start falls on a slot: 10:20 in 15 minute slots,
    // dragged two slots down, becomes 10:45. If the box's top would leave the ruler, TimeAtY
    // throws and nothing moves.
    TDateTime start = DateOf(m_date) + TimeAtY(moved * h + w->Rect.top() + 1);
    quint16 length = w->Length;
    qint32 ref = w->Ref;
    DoMoveAppt(source, start, length, ref, accept);
    // The owner may have reloaded the day inside the event.
    if (TAppointmentWrapper* still = SelectedIf(id); accept && still)
      MoveAppointment(still, length, ref, start);
  } else {
    TDateTime start = DateOf(m_date) + TimeAtY(pos.y());
    // One slot long with reference 0 is only a proposal, which the handler can replace through its
    // reference parameters.
    quint16 length = m_timePanel->MinutesPerSlot();
    qint32 ref = 0;
    DoMakeAppt(source, start, length, ref, accept);
    if (accept) AddAppointment(length, ref, start);
  }
}

void TAppointmentWindow::DoMakeAppt(QObject* source, TDateTime& startTime, quint16& length,
                                    qint32& ref, bool& accept) {
  // Without a handler accept keeps the caller's value, which is true.
  if (OnMakeAppt) OnMakeAppt(this, source, startTime, length, ref, accept);
}

void TAppointmentWindow::DoMoveAppt(QObject* source, TDateTime& startTime, quint16& length,
                                    qint32& ref, bool& accept) {
  if (OnMoveAppt) OnMoveAppt(this, source, startTime, length, ref, accept);
}

// Describes the book's present state as JSON, with rectangles and the resize edge in screen
// coordinates. What does not apply is marked: -1 for no drop slot or no selection, and null for
// the resize edge or the drag tab.
QJsonObject TAppointmentWindow::WidgetMapDetails() const {
  auto screenRect = [this](const QRect& r) {
    const QPoint p = m_panel->mapToGlobal(r.topLeft());
    return QJsonArray{p.x(), p.y(), r.width(), r.height()};
  };
  auto timeText = [](TDateTime t) { return FormatDateTime(u"hh:nn", t); };
  QJsonArray boxes;
  for (const auto& w : m_wrappers)
    boxes.append(QJsonObject{{QStringLiteral("ref"), w->Ref},
                             {QStringLiteral("start"), timeText(w->StartTime)},
                             {QStringLiteral("length"), w->Length},
                             {QStringLiteral("rect"), screenRect(w->Rect)}});
  const QRect visible(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size());
  const QRect tab = m_selected ? DragTabRect() : QRect();
  return QJsonObject{{QStringLiteral("loads"), m_loads},
                     {QStringLiteral("dropSlot"), m_dropShowing ? m_dropSlot : -1},
                     {QStringLiteral("resizeBottom"),
                      m_resizing ? QJsonValue(m_panel->mapToGlobal(QPoint(0, m_resizeBottom)).y()) : QJsonValue()},{QStringLiteral("dragTab"), tab.isEmpty() ? QJsonValue() : QJsonValue(screenRect(tab))},{QStringLiteral("date"), FormatDateTime(u"yyyy-mm-dd", m_date)},
                     {QStringLiteral("firstHour"), FirstHour()},
                     {QStringLiteral("lastHour"), LastHour()},
                     {QStringLiteral("minutesPerSlot"), m_timePanel->MinutesPerSlot()},
                     {QStringLiteral("slotHeight"), m_timePanel->SlotHeight()},
                     {QStringLiteral("area"), screenRect(m_panel->rect())},
                     {QStringLiteral("visible"), QJsonArray{visible.x(), visible.y(), visible.width(), visible.height()}},
                     {QStringLiteral("selected"), SelectedRef()},
                     {QStringLiteral("appointments"), boxes}};
}
