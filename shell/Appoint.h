#pragma once
// The one-day appointment book control and its companions.
//
// TAppointmentWindow shows one day of one appointment book as a column of time
// slots beside a time ruler. It knows nothing of stored appointments: its owner
// feeds it (start, length in minutes, opaque reference) triples while it loads,
// paints each box through an event and stores the changes the user makes (select,
// open, move, resize, drop) from the events it raises. The owner may reload the
// day inside any of those events; the book then goes on only with the appointments
// it still shows, found again by their references.
//
// All behaviour is reachable without showing the control: the mouse and drag
// handlers are public operations that the Qt event handlers of the appointment
// area only translate into, layout works at any width and slot height, and the
// painting routines draw into any QPainter.

#include "platform/SysUtils.h"
#include "ui/Events.h"

#include <QFont>
#include <QJsonObject>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class TAppointmentWindow;

// ---------------------------------------------------------------------------
// Events of the book. Sender is always the book control.

using TSelectedEvent =
    std::function<void(QObject* sender, TDateTime startTime, quint16 length, qint32 ref)>;
using TCanSelectEvent = std::function<void(QObject* sender, TDateTime startTime, quint16 length,
                                           qint32 ref, bool& accept)>;
using TApptPaintEvent =
    std::function<void(QPainter& canvas, TDateTime date, TDateTime startTime, quint16 length,
                       QRect rect, qint32 ref, bool selected)>;
using TFreeApptRef = std::function<void(QObject* sender, qint32 ref)>;
using TMakeApptEvent = std::function<void(QObject* sender, QObject* source, TDateTime& startTime,
                                          quint16& length, qint32& ref, bool& accept)>;

enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };

// ---------------------------------------------------------------------------
// The time ruler at the left of the book: holds the day's slot geometry, measures
// the slot height from its fonts and paints the hour and minute labels.

class TTimePanel : public QWidget {
  Q_OBJECT
public:
  explicit TTimePanel(QWidget* book);

  // Sets the geometry; true when anything changed. Slots per hour must be 3, 4, 6
  // or 12 (EInvalidOperation otherwise, nothing changed).
  bool SetGeometry(int slotsPerHour, int firstHour, int lastHour);

  // The slot of a time of day; may be negative or past the last slot.
  int SlotOfTime(TDateTime time) const;

  // Recomputes the metrics and the ruler's size, then calls OnResize.
  void Measure();

  // Paints the ruler's part inside `clip` (ruler coordinates).
  void PaintRuler(QPainter& painter, const QRect& clip) const;

  quint8 FirstHour() const { return m_firstHour; }
  quint8 LastHour() const { return m_lastHour; }
  quint8 SlotsPerHour() const { return m_slotsPerHour; }
  quint8 MinutesPerSlot() const { return m_minutesPerSlot; }
  quint16 SlotHeight() const { return m_slotHeight; }
  quint16 SlotCount() const { return m_slotCount; }

  const QFont& HourFont() const { return m_hourFont; }
  const QFont& MinuteFont() const { return m_minuteFont; }
  int HourTextRight() const { return m_hourTextRight; }
  int MinuteLeft() const { return m_minuteLeft; }

  // Called after every size change of the ruler.
  std::function<void()> OnResize;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  quint8 m_firstHour = 8;
  quint8 m_lastHour = 20;
  quint8 m_slotsPerHour = 6;
  quint8 m_minutesPerSlot = 10;
  quint16 m_slotHeight = 16;
  quint16 m_slotCount = 72;
  QFont m_hourFont;
  QFont m_minuteFont;
  int m_hourDigitsWidth = 0, m_hourTextHeight = 0, m_hourLeading = 0;
  int m_minuteDigitsWidth = 0, m_minuteTextHeight = 0, m_halfZeroWidth = 0, m_minuteLeading = 0;
  int m_hourTextRight = 0, m_minuteLeft = 0;
};

// The small floating window that shows the start and length of an appointment
// while its length is dragged. It never takes input.

class TTimeControl : public QWidget {
  Q_OBJECT
public:
  explicit TTimeControl(QWidget* owner);
  const QString& Caption() const { return m_caption; }
  // Sets the text and sizes the window to it.
  void SetCaption(const QString& caption);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString m_caption;
};

// ---------------------------------------------------------------------------

// One appointment as the book holds it.
struct TAppointmentWrapper {
  TDateTime StartTime = 0;
  quint16 Length = 0;  // minutes
  QRect Rect;          // in appointment-area coordinates; empty until laid out
  qint32 Ref = 0;
  int FirstSlot = 0;
  quint16 SlotCount = 0;
  bool Overlapped = false;  // shares some slot with another appointment
};

// One slot's bookkeeping during a layout.
struct TTimeSlot {
  int Count = 0;     // appointments covering the slot still to be placed
  int NextLeft = 0;  // first free x in the slot
};

// The appointment area right of the ruler. It has no behaviour of its own: it
// paints through the book and hands its mouse and drag input to the book.
class TAppointmentPanel : public QWidget {
  Q_OBJECT
public:
  explicit TAppointmentPanel(TAppointmentWindow* book, QWidget* parent);
  // The transparent layer above the area that shows the outlines.
  QWidget* Overlay() const { return m_overlay; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  TAppointmentWindow* m_book;
  QWidget* m_overlay;
};

// ---------------------------------------------------------------------------

class TAppointmentWindow : public QScrollArea {
  Q_OBJECT
public:
  explicit TAppointmentWindow(QWidget* parent = nullptr);
  ~TAppointmentWindow() override;

  // The MIME type of everything that may be dropped on a book: this control's own
  // drags and the drags other controls start to make an appointment. The drop's
  // source object is what OnMakeAppt receives.
  static QString DragMimeType();

  // The owner's number for the book: the staff member of a book that is not the
  // main window's own (0 until set).
  qint32 Tag() const { return m_tag; }
  void SetTag(qint32 tag) { m_tag = tag; }

  // The day shown (day part) and the time to scroll to (time part).
  TDateTime Date() const { return m_date; }
  void SetDate(TDateTime value);

  quint8 SlotsPerHour() const;
  quint8 FirstHour() const;
  quint8 LastHour() const;
  int SlotCount() const;
  // Changes the geometry (see TTimePanel::SetGeometry); reloads when it changed.
  void SetSlotGeometry(int slotsPerHour, int firstHour, int lastHour);

  const TNotifyEvent& OnLoadAppointments() const { return m_onLoadAppointments; }
  // Assigning the load event reloads at once.
  virtual void SetOnLoadAppointments(TNotifyEvent handler);

  TSelectedEvent OnApptSelected, OnApptDeselected, OnApptReselected, OnApptOpened;
  TCanSelectEvent OnCanSelectAppt, OnCanDeselectAppt;
  TApptPaintEvent OnPaintAppointment;
  TFreeApptRef OnFreeApptRef;
  TMakeApptEvent OnMakeAppt, OnMoveAppt;

  virtual void Reload();
  // Outside a load, an appointment whose reference the book shows already is not
  // added a second time.
  virtual void AddAppointment(quint16 length, qint32 ref, TDateTime start);
  virtual bool MoveAppointment(TAppointmentWrapper* wrapper, quint16 length, qint32 ref,
                               TDateTime start);
  virtual void RemoveAppointment(qint32 ref);

  struct TSlotRange {
    int FirstSlot = 0;
    quint16 SlotCount = 0;
  };
  TSlotRange CalculateSlot(quint16 length, TDateTime start) const;

  qint32 SelectedRef() const;
  const TAppointmentWrapper* Selected() const { return m_selected; }
  int AppointmentCount() const { return int(m_wrappers.size()); }
  TAppointmentWrapper* Appointments(int index) const;
  // Appointments given while loading or added that lie outside the book's hours and
  // so are not shown; counted since the last reload so that the owner can warn.
  int HiddenCount() const { return m_hiddenCount; }

  // Lays the appointments out side by side for an area `width` pixels wide with
  // slots `slotHeight` high (any scale: the day sheets lay out at printer scale)
  // and returns the area that changed.
  virtual QRegion Layout(int width, int slotHeight);

  // The time of day at a y of the appointment area; EInvalidOperation "Invalid
  // appointment time" outside the book.
  TDateTime TimeAtY(int y) const;

  // Input of the appointment area (area coordinates).
  void MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos);
  void MouseMove(Qt::MouseButtons buttons, QPoint pos);
  void MouseUp(Qt::MouseButton button, QPoint pos);
  void DblClick();
  // Answers whether the drop would be accepted (always).
  bool DragOver(QObject* source, QPoint pos, TDragState state);
  void DragDrop(QObject* source, QPoint pos);

  // Paints the area's part inside `clip`: slot lines, boxes, the drag tab.
  virtual void PaintAppointments(QPainter& painter, const QRegion& clip);
  // Paints the outlines of a resize or a drag in progress (drawn over the area).
  void PaintOutlines(QPainter& painter) const;
  // The region the outlines cover.
  QRegion OutlineRegion() const;

  TTimePanel* TimePanel() const { return m_timePanel; }
  TAppointmentPanel* AppointmentPanel() const { return m_panel; }
  // The time tip while a length is dragged, else null.
  TTimeControl* TimeTip() const { return m_timeTip.get(); }
  bool Resizing() const { return m_resizing; }
  QRect DragTabRect() const;

  // Places the ruler and the area after a size change of the control or the ruler.
  void Relayout();

  // What the widget map (ui/WidgetMap.h) tells of the book: the day, the slot
  // geometry, the area's screen origin and the boxes with their screen rectangles.
  Q_INVOKABLE QJsonObject WidgetMapDetails() const;

protected:
  virtual void DateChanged();
  virtual void ScrollToTime();
  virtual void ClearAppointments();
  virtual bool DoCanSelectAppt(TAppointmentWrapper* wrapper);
  virtual bool DoCanDeselectAppt(TAppointmentWrapper* wrapper);
  virtual void DoApptSelected(TAppointmentWrapper* wrapper);
  virtual void DoApptDeselected(TAppointmentWrapper* wrapper);
  virtual void DoApptReselected(TAppointmentWrapper* wrapper);
  virtual void DrawDragTab(bool draw);
  virtual void PaintAppointment(QPainter& canvas, TDateTime date, TDateTime start, quint16 length,
                                QRect rect, qint32 ref, bool selected);
  virtual void DoApptOpened(TAppointmentWrapper* wrapper);
  virtual void PaintSlotLines(QPainter& canvas, const QRect& clip);
  virtual void DoMakeAppt(QObject* source, TDateTime& startTime, quint16& length, qint32& ref,
                          bool& accept);
  virtual void DoMoveAppt(QObject* source, TDateTime& startTime, quint16& length, qint32& ref,
                          bool& accept);

  // Every invalidation of the area goes through here.
  virtual void InvalidateArea(const QRegion& region);
  // Starts dragging the selected appointment (a QDrag of DragMimeType()).
  virtual void StartDrag();

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  // The appointment with reference `ref`, or null.
  TAppointmentWrapper* FindRef(qint32 ref) const;
  // The selection when it is the appointment `ref`, else null. The book holds no
  // appointment across an event it raises: the owner may reload the day inside
  // it, and a new appointment may then sit where a freed one was.
  TAppointmentWrapper* SelectedIf(qint32 ref) const;
  bool SelectWrapper(TAppointmentWrapper* wrapper);
  void ForgetSelection();
  TAppointmentWrapper* HitTest(QPoint pos) const;
  int SnapY(int y) const;
  void UpdateBookTimes();
  void LayoutAndInvalidate();
  void EnsureSlots(int count);
  QRect ResizeOutline() const;
  void SetOutlines(bool resizeShown, bool dropShown);
  void InvalidateOutlines();
  void ShowTimeTip();
  void HideTimeTip();
  void RemoveDropOutline();

  TDateTime m_date = 0;
  qint32 m_tag = 0;
  bool m_shown = false;  // scrolled to the time once the view has its size
  TTimePanel* m_timePanel = nullptr;
  QWidget* m_content = nullptr;
  TAppointmentPanel* m_panel = nullptr;
  std::vector<std::unique_ptr<TAppointmentWrapper>> m_wrappers;
  std::vector<TTimeSlot> m_slots;
  QPixmap m_dragTab;
  TNotifyEvent m_onLoadAppointments;

  TAppointmentWrapper* m_selected = nullptr;
  bool m_loading = false;
  int m_loads = 0;  // reloads since the book was made (the widget map's "loads")
  int m_hiddenCount = 0;
  TDateTime m_bookStart = 0, m_bookEnd = 0;  // fractions of a day

  bool m_resizing = false;
  int m_resizeBottom = 0;
  int m_resizeGrab = 0;  // press y less the box's bottom
  QPoint m_mouseDown;
  bool m_dragPending = false;

  QRect m_dropOutline;
  bool m_dropShowing = false;
  int m_dropStartSlot = 0;
  int m_dropSlot = 0;

  std::unique_ptr<TTimeControl> m_timeTip;
};
