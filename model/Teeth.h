#pragma once
// The dental chart of one course: 64 cells, a row of planned and a row of completed
// treatment per jaw, each course item drawn as an icon on its tooth's cell. The
// chart follows the course as an observer, hit-tests and selects cells with the
// mouse and draws onto any paint device. It touches no window: the page hands it
// mouse input with its client rectangle and a painter, and repaints what the chart
// asks for through OnInvalidate.

#include "model/decl/TreatmentCourseIntf.h"
#include "model/ChartButtons.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class TTeeth;
class TTreatment;
class TTreatmentObserver;

// Keys held and the button pressed, as the page passes them with mouse input.
ARVALE_ENUM(TShiftStateKey, ssShift, ssAlt, ssCtrl)
ARVALE_SET(TShiftState, TShiftStateKey)
enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// A course item on a cell, with the icon it had when it was placed.
struct TTreatmentInfo {
  std::shared_ptr<TTreatment> Treatment;
  int32_t IconID = 0;
};

class TTooth {
public:
  static constexpr int Size = 32;
  // Tooth type of a tooth the course has not set.
  static constexpr uint8_t InitialState = 3;

  TTooth(TTeeth& teeth, QRect rect, int tooth, bool completed);

  // Left, top, and right and bottom one past the last pixel.
  const QRect& Rect() const { return m_rect; }
  int Left() const { return m_rect.left(); }
  int Top() const { return m_rect.top(); }
  int Right() const { return m_rect.left() + m_rect.width(); }
  int Bottom() const { return m_rect.top() + m_rect.height(); }
  int Tooth() const { return m_tooth; }
  int Quadrant() const { return m_tooth / 10; }
  // In a completed row (the two middle rows).
  bool Completed() const { return m_completed; }
  // An incisor or canine (last digit below 4).
  bool Front() const { return m_tooth % 10 < 4; }
  bool Selected() const { return m_selected; }
  uint8_t State() const { return m_state; }
  // Repaints the cell only when the old or the new state is 0.
  void SetState(uint8_t state);
  const std::vector<TTreatmentInfo>& Entries() const { return m_entries; }
  // Each entry's item Text, with the item.
  void ListTreatments(TObjectLines& lines) const;

private:
  friend class TTeeth;
  TTeeth& m_teeth;
  QRect m_rect;
  int m_tooth;
  bool m_completed;
  bool m_selected = false;
  uint8_t m_state = InitialState;
  std::vector<TTreatmentInfo> m_entries;
};

class TTeeth {
public:
  static constexpr int CellCount = 64;
  static constexpr int RowLength = 16;
  static constexpr int Pitch = 37;
  static constexpr int MidlineGap = 7;
  static constexpr int RowTops[4] = {2, 40, 104, 142};
  // Where the tooth numbers are written, between the jaws.
  static constexpr QRect LabelStrip{2, 72, 587, 32};
  // Icon drawn on a completed-row cell of a tooth that is not there (state 0).
  static constexpr int32_t NotPresentIcon = 9029;
  // How far the pointer moves, in x or in y, before a press becomes a drag.
  static constexpr int DragThreshold = 4;

  // Draws one icon at (X, Y), the cell's top-left corner; Treatment is null for the
  // not-present icon.
  using TDrawTreatmentEvent =
      std::function<void(TTooth& cell, QPainter& canvas, TTreatment* treatment, int32_t iconID, int x, int y)>;
  // Asks for Rect to be repainted; an empty rectangle means the whole chart.
  using TInvalidateEvent = std::function<void(TTeeth& sender, const QRect& rect)>;

  // pictures: the tooth pictures, 0 of a front tooth, 1 of the others (see
  // ToothPictures); a missing one is not drawn.
  explicit TTeeth(std::vector<QImage> pictures = ToothPictures());
  // Leaves the course's observers.
  ~TTeeth();
  TTeeth(const TTeeth&) = delete;
  TTeeth& operator=(const TTeeth&) = delete;

  // The two pictures the chart draws its teeth with: the model's resources
  // ":/teeth/front.png" and ":/teeth/back.png".
  static std::vector<QImage> ToothPictures();

  TDrawTreatmentEvent OnDrawTreatment;
  TInvalidateEvent OnInvalidate;

  int Count() const { return CellCount; }
  // EListError for an index outside 0 to 63.
  TTooth& GetTooth(int index) const;
  // The first cell holding the point; null when none does.
  TTooth* ToothAtPoint(QPoint point) const;
  // The cell of a tooth (deciduous numbers on their permanent place) in the
  // completed or the planned row; null when there is none.
  TTooth* FindCell(int tooth, bool completed) const;

  const std::shared_ptr<ITreatmentCourse>& GetCourse() const { return m_course; }
  // The observer the chart follows its course with.
  std::shared_ptr<ITreatmentObserver> Observer() const;
  // Leaves the old course's observers, joins the new one's, then Refresh.
  void SetCourse(const std::shared_ptr<ITreatmentCourse>& course);
  // Every cell drops its entries; with a course, the completed row takes the course's
  // tooth types and every item is placed again.
  void Refresh();

  bool GetSelectedOnly() const { return m_selectedOnly; }
  void SetSelectedOnly(bool value);
  // Only the two completed rows drawn (a baseline chart); the whole chart is repainted
  // when the view changes.
  bool GetBaselineView() const { return m_baselineView; }
  void SetBaselineView(bool value);

  // The chart layout the page shows beside the chart; the chart only keeps it.
  const std::shared_ptr<IChartLayout>& GetLayout() const { return m_layout; }
  void SetLayout(const std::shared_ptr<IChartLayout>& layout) { m_layout = layout; }

  // client: the page's client area, in the chart's coordinates.
  void MouseDown(const QRect& client, int x, int y, TShiftState shift, TMouseButton button);
  void MouseMove(const QRect& client, int x, int y);
  void MouseUp(const QRect& client, TShiftState shift);
  bool Dragging() const { return m_dragging; }
  // From the press point to the current point (right and bottom exclusive).
  QRect DragRect() const;

  // Every cell (only the selected ones when the filter is on, only the completed rows
  // in the baseline view); the tooth labels when
  // there is a course; the drag rectangle while a drag is on.
  void Draw(QPainter& canvas, ITreatmentCourse* course) const;

private:
  friend class TTooth;
  void invalidate(const QRect& rect);
  void place(const std::shared_ptr<TTreatment>& item);
  // Takes the item from every cell holding it.
  void removeEverywhere(const TTreatment& item);
  void treatmentChanged(TTreatment& item, uint8_t kind, TTreatmentChanges changes);
  void select(TTooth& cell, bool selected);
  void clearSelection();
  void drawCell(QPainter& canvas, TTooth& cell) const;
  void drawLabels(QPainter& canvas, ITreatmentCourse& course) const;

  std::vector<std::unique_ptr<TTooth>> m_cells;
  std::vector<QImage> m_pictures;
  std::shared_ptr<ITreatmentCourse> m_course;
  std::shared_ptr<TTreatmentObserver> m_observer;
  std::shared_ptr<IChartLayout> m_layout;
  bool m_selectedOnly = false;
  bool m_baselineView = false;
  bool m_pressed = false;
  bool m_dragging = false;
  QPoint m_pressPoint;
  QPoint m_currentPoint;
};
