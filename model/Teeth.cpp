/*
 * Keeps the cells' treatment lists in step with a course and turns mouse input into a selection.
 * Refresh rebuilds the lists from the course; after that, treatmentChanged moves single items as
 * the observer reports them, and both put items on cells through place. Repaint requests go out
 * through invalidate, which does nothing until OnInvalidate is set, while the painting itself
 * happens in Draw. A mouse gesture runs from MouseDown through MouseMove to MouseUp and shares the
 * press point, the current point and the pressed and dragging flags.
 */
#include "model/Teeth.h"

#include "model/Treatments.h"
#include "model/TreatmentObserver.h"
#include "platform/Exceptions.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace {

// The teeth of a row, left to right: 18 to 11 then 21 to 28 above, 48 to 41 then 31
// to 38 below.
int toothOfColumn(bool upper, int column) {
  // Upper column 0 gives 10 + 8 - 0 = 18 and column 7 gives 11; lower column 8 gives 30 + 8 - 7 =
  // 31 and column 15 gives 38.
  if (column < 8) return (upper ? 10 : 40) + 8 - column;
  return (upper ? 20 : 30) + column - 7;
}

// Deciduous teeth on the place of the permanent ones.
int permanentPlace(int tooth) { return tooth > 50 ? tooth - 40 : tooth; }

// Label colours of tooth types 0 to 3.
const QColor LabelColours[4] = {QColor(0x80, 0x80, 0x80), QColor(0x80, 0x00, 0x00), QColor(0xFF, 0x00, 0x00),
                                QColor(0x00, 0x00, 0x80)};

}  // namespace

// --- TTooth -----------------------------------------------------------------------

TTooth::TTooth(TTeeth& teeth, QRect rect, int tooth, bool completed)
    : m_teeth(teeth), m_rect(rect), m_tooth(tooth), m_completed(completed) {}

// A change between two nonzero states asks for no repaint, because drawCell only tests whether the
// state is 0.
void TTooth::SetState(uint8_t state) {
  if (state == m_state) return;
  const uint8_t old = std::exchange(m_state, state);
  if (old == 0 || state == 0) m_teeth.invalidate(m_rect);
}

// Each line gets a plain pointer, which does not keep the item alive: the cell's entry does that.
void TTooth::ListTreatments(TObjectLines& lines) const {
  lines.clear();
  for (const TTreatmentInfo& entry : m_entries) lines.append({entry.Treatment->GetText(), entry.Treatment.get()});
}

// --- TTeeth -----------------------------------------------------------------------

TTeeth::TTeeth(std::vector<QImage> pictures) : m_pictures(std::move(pictures)) {
  m_cells.reserve(CellCount);
  for (int row = 0; row < 4; ++row) {
    const bool upper = row < 2;
    // The completed rows are the inner ones, at tops 40 and 104, directly above and below the
    // label strip.
    const bool completed = row == 1 || row == 2;
    for (int column = 0; column < RowLength; ++column) {
      // Columns 7 and 8 start at 261 and 305. With cells 32 wide that leaves 12 pixels at the
      // midline, against 5 between other neighbours.
      const int x = 2 + column * Pitch + (column >= 8 ? MidlineGap : 0);
      // Cells are allocated one by one, so a reference or pointer handed out by GetTooth or
      // FindCell stays good for the chart's life.
      m_cells.push_back(std::make_unique<TTooth>(*this, QRect(x, RowTops[row], TTooth::Size, TTooth::Size),
                                                 toothOfColumn(upper, column), completed));
    }
  }
  // The callback captures this, so the observer must leave the course before the chart is
  // destroyed. SetCourse and the destructor both see to that.
  m_observer = std::make_shared<TTreatmentObserver>(
      nullptr, [this](TTreatmentObserver&, TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
        treatmentChanged(item, kind, changes);
      });
}

TTeeth::~TTeeth() {
  // The course keeps its observers: one left behind would call into a freed chart.
  if (m_course) m_course->RemoveObserver(m_observer);
}

std::shared_ptr<ITreatmentObserver> TTeeth::Observer() const { return m_observer; }

std::vector<QImage> TTeeth::ToothPictures() {
  // Premultiplied, as painters draw them without converting each time.
  return {QImage(QStringLiteral(":/teeth/front.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied),
          QImage(QStringLiteral(":/teeth/back.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied)};
}

TTooth& TTeeth::GetTooth(int index) const {
  if (index < 0 || index >= CellCount) throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  return *m_cells[std::size_t(index)];
}

// The cells do not overlap, so at most one can match. A point in the gaps between them gives null.
TTooth* TTeeth::ToothAtPoint(QPoint point) const {
  for (const auto& cell : m_cells)
    if (cell->m_rect.contains(point)) return cell.get();
  return nullptr;
}

// Tooth 55 is looked up as 15. A number such as 19 has no cell in either row.
TTooth* TTeeth::FindCell(int tooth, bool completed) const {
  const int place = permanentPlace(tooth);
  for (const auto& cell : m_cells)
    if (cell->m_tooth == place && cell->m_completed == completed) return cell.get();
  return nullptr;
}

// Setting the course it already has does nothing, not even a refresh. A null course takes the
// chart off the old one and empties its cells.
void TTeeth::SetCourse(const std::shared_ptr<ITreatmentCourse>& course) {
  if (course == m_course) return;
  if (m_course) m_course->RemoveObserver(m_observer);
  m_course = course;
  if (m_course) m_course->AddObserver(m_observer);
  Refresh();
}

void TTeeth::Refresh() {
  for (const auto& cell : m_cells) {
    // Cells that were empty need no repaint here; if an item lands on one below, place asks for
    // it.
    if (cell->m_entries.empty()) continue;
    cell->m_entries.clear();
    invalidate(cell->m_rect);
  }
  if (!m_course) return;
  // Planned cells are left out and keep their initial state, so the not-present icon does not
  // replace their entries.
  for (const auto& cell : m_cells)
    if (cell->m_completed) cell->SetState(m_course->GetToothType(cell->m_tooth));
  for (int i = 0; i < m_course->TreatmentCount(); ++i) place(m_course->GetTreatment(i));
}

// Puts an item on at most one cell, chosen by its tooth and completion. Free-text items, items
// without a tooth and numbers that have no cell are skipped silently.
void TTeeth::place(const std::shared_ptr<TTreatment>& item) {
  if (!item || item->GetStatus().Contains(TTreatmentState::tsFreeText)) return;
  const int tooth = permanentPlace(item->GetTooth());
  if (tooth <= 0) return;
  TTooth* cell = FindCell(tooth, item->GetComplete());
  if (!cell) return;
  // An item already on the cell is not added again, otherwise its icon would be drawn twice and
  // its text listed twice.
  for (const TTreatmentInfo& entry : cell->m_entries)
    if (entry.Treatment == item) return;
  // The icon is fixed at this moment. A later icon change shows only once the item is placed
  // again.
  cell->m_entries.push_back({item, item->GetIconID()});
  invalidate(cell->m_rect);
}

void TTeeth::removeEverywhere(const TTreatment& item) {
  for (const auto& cell : m_cells) {
    auto& entries = cell->m_entries;
    // Items are matched by address, not by content, so two alike treatments on one tooth stay
    // separate.
    const auto end = std::remove_if(entries.begin(), entries.end(),
                                    [&](const TTreatmentInfo& entry) { return entry.Treatment.get() == &item; });
    if (end == entries.end()) continue;
    entries.erase(end, entries.end());
    invalidate(cell->m_rect);
  }
}

void TTeeth::treatmentChanged(TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
  if (kind == TTreatmentCollection::KindDeleted) {
    removeEverywhere(item);
    return;
  }
  // Other kinds, such as an added item, change nothing here. A new item reaches the chart when a
  // tooth or status change is reported for it, or at the next Refresh.
  if (kind != TTreatmentCollection::KindChanged) return;
  // Wherever the item was drawn, it goes where its tooth and completion now put it:
  // the previous tooth an item reports is already the new one after a change inside
  // an update, and a completion may come with a tooth change.
  if (!changes.Contains(TTreatmentChange::Tooth) && !changes.Contains(TTreatmentChange::Status)) return;
  // The removal comes first: place looks only at the target cell and would leave the entry on the
  // old one. It also lets an item that stays on its cell pick up its current icon.
  removeEverywhere(item);
  place(std::static_pointer_cast<TTreatment>(item.shared_from_this()));
}

void TTeeth::invalidate(const QRect& rect) {
  if (OnInvalidate) OnInvalidate(*this, rect);
}

void TTeeth::SetSelectedOnly(bool value) {
  if (value == m_selectedOnly) return;
  m_selectedOnly = value;
  invalidate(QRect());
}

void TTeeth::SetBaselineView(bool value) {
  if (value == m_baselineView) return;
  m_baselineView = value;
  invalidate(QRect());
}

// --- selection --------------------------------------------------------------------

void TTeeth::select(TTooth& cell, bool selected) {
  if (cell.m_selected == selected) return;
  cell.m_selected = selected;
  // The selection frame reaches one pixel outside the cell, so the cell's own rectangle would
  // leave traces of it when the selection goes.
  invalidate(cell.m_rect.adjusted(-2, -2, 2, 2));
}

void TTeeth::clearSelection() {
  for (const auto& cell : m_cells) select(*cell, false);
}

// The two points may lie in either order, so the smaller coordinates become the corner. A press at
// (30, 25) dragged to (10, 10) gives a rectangle at (10, 10), 20 wide and 15 high.
QRect TTeeth::DragRect() const {
  const QPoint topLeft(std::min(m_pressPoint.x(), m_currentPoint.x()), std::min(m_pressPoint.y(), m_currentPoint.y()));
  const QPoint bottomRight(std::max(m_pressPoint.x(), m_currentPoint.x()),
                           std::max(m_pressPoint.y(), m_currentPoint.y()));
  return QRect(topLeft.x(), topLeft.y(), bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y());
}

// A left press changes the selection at once and also prepares a drag; the drag begins only in
// MouseMove. A right press on a selected cell leaves a selection of several cells whole, elsewhere
// it selects just the cell hit or nothing.
void TTeeth::MouseDown(const QRect&, int x, int y, TShiftState shift, TMouseButton button) {
  const QPoint point(x, y);
  TTooth* cell = ToothAtPoint(point);
  if (button == TMouseButton::mbLeft) {
    m_pressPoint = m_currentPoint = point;
    m_pressed = true;
    m_dragging = false;
    const bool adding = shift.Contains(ssShift);
    // Shift wins when both keys are held, so the cell is added and not toggled.
    const bool toggling = shift.Contains(ssCtrl) && !adding;
    if (!adding && !toggling) clearSelection();
    if (cell) select(*cell, toggling ? !cell->m_selected : true);
  } else if (button == TMouseButton::mbRight) {
    if (cell && cell->m_selected) return;
    clearSelection();
    if (cell) select(*cell, true);
  }
}

void TTeeth::MouseMove(const QRect& client, int x, int y) {
  if (!m_pressed) return;
  if (!m_dragging) {
    // Differences of far-away points are taken in 64 bits.
    const int64_t dx = int64_t{x} - m_pressPoint.x(), dy = int64_t{y} - m_pressPoint.y();
    // A move of 4 pixels in both directions is still a click; 5 in either one starts the drag.
    if (std::abs(dx) <= DragThreshold && std::abs(dy) <= DragThreshold) return;
    m_dragging = true;
  } else {
    // The old outline must be repainted before the current point moves, or it would stay on
    // screen. The extra pixel is there because a one-pixel pen draws the right and bottom edges
    // just past the rectangle.
    invalidate(DragRect().adjusted(0, 0, 1, 1));
  }
  const QRect area = client.normalized();
  // The upper limit is one past the last pixel, to suit the exclusive right and bottom of
  // DragRect. The inner max keeps the limits in order, which std::clamp requires.
  m_currentPoint = QPoint(std::clamp(x, area.left(), std::max(area.left(), area.left() + area.width())),
                          std::clamp(y, area.top(), std::max(area.top(), area.top() + area.height())));
  invalidate(DragRect().adjusted(0, 0, 1, 1));
}

// A release without a drag changes no selection, as MouseDown has already done the work. After a
// drag the flags are cleared but the two points remain, so DragRect still gives the final
// rectangle.
void TTeeth::MouseUp(const QRect&, TShiftState shift) {
  const bool dragged = m_dragging;
  m_pressed = false;
  m_dragging = false;
  if (!dragged) return;
  const QRect dragRect = DragRect();
  invalidate(dragRect.adjusted(0, 0, 1, 1));
  if (shift.Contains(ssCtrl)) {
    // Ctrl without Shift replaces the selection, including the toggle made at the press. With
    // Shift, the cells are added to what is selected.
    if (!shift.Contains(ssShift)) clearSelection();
    shift.Exclude(ssCtrl);
  }
  // Touching a cell is enough; it need not lie wholly inside the rectangle.
  for (const auto& cell : m_cells)
    if (cell->m_rect.intersects(dragRect)) select(*cell, true);
}

// --- drawing ----------------------------------------------------------------------

void TTeeth::Draw(QPainter& canvas, ITreatmentCourse* course) const {
  // The two filters combine: with both on, only selected cells of the completed rows are drawn.
  for (const auto& cell : m_cells)
    if ((!m_selectedOnly || cell->m_selected) && (!m_baselineView || cell->m_completed)) drawCell(canvas, *cell);
  // Labels read tooth types from the course passed in, while the cells use the states and entries
  // already stored in the chart.
  if (course) drawLabels(canvas, *course);
  if (m_dragging) {
    canvas.save();
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(Qt::black, 1, Qt::DotLine));
    canvas.drawRect(DragRect());
    canvas.restore();
  }
}

// Paints from back to front: tooth picture, then icons, then the selection frame, so the frame is
// not covered.
void TTeeth::drawCell(QPainter& canvas, TTooth& cell) const {
  const std::size_t picture = cell.Front() ? 0 : 1;
  if (picture < m_pictures.size()) canvas.drawImage(cell.m_rect.topLeft(), m_pictures[picture]);
  if (OnDrawTreatment) {
    // An absent tooth in a completed row shows only the not-present icon; its entries stay in the
    // list but are not drawn.
    if (cell.m_completed && cell.m_state == 0) {
      OnDrawTreatment(cell, canvas, nullptr, NotPresentIcon, cell.Left(), cell.Top());
    } else {
      // A copy: the handler may change the course, and with it the entries.
      const std::vector<TTreatmentInfo> entries = cell.m_entries;
      for (const TTreatmentInfo& entry : entries)
        OnDrawTreatment(cell, canvas, entry.Treatment.get(), entry.IconID, cell.Left(), cell.Top());
    }
  }
  if (cell.m_selected) {
    // Two pixels wide, around the cell enlarged by 1.
    const QRect outer = cell.m_rect.adjusted(-1, -1, 1, 1);
    canvas.save();
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Qt::red);
    // For a cell at (2, 2) the outer rectangle covers pixels 1 to 34. The left bar takes 1 and 2
    // and the right bar 33 and 34, so one pixel lies outside the cell and one inside.
    canvas.drawRect(QRect(outer.left(), outer.top(), outer.width(), 2));
    canvas.drawRect(QRect(outer.left(), outer.bottom() - 1, outer.width(), 2));
    canvas.drawRect(QRect(outer.left(), outer.top(), 2, outer.height()));
    canvas.drawRect(QRect(outer.right() - 1, outer.top(), 2, outer.height()));
    canvas.restore();
  }
}

void TTeeth::drawLabels(QPainter& canvas, ITreatmentCourse& course) const {
  canvas.save();
  QFont font = canvas.font();
  font.setBold(true);
  canvas.setFont(font);
  const QFontMetrics metrics(font);
  const int w = metrics.horizontalAdvance(QStringLiteral("1"));
  // The text height of "A": the font's line height, as the class library measures it.
  const int h = metrics.height();
  // Centres a one-digit label over its column: with a digit 7 wide, x0 is 2 + 26 / 2 = 15.
  const int x0 = LabelStrip.left() + (33 - w) / 2;
  const QColor highlight =
      qGuiApp ? QGuiApplication::palette().color(QPalette::Light) : QColor(Qt::white);

  const auto drawLabel = [&](int x, int y, int position, uint8_t type) {
    // Types above 3 are shown as 3, which also keeps the index into LabelColours in range.
    const uint8_t shown = std::min<uint8_t>(type, 3);
    // Types 1 and 2 get letters counted from the midline, A for position 1 to H for position 8;
    // the others get the number.
    const QString text = shown == 1 || shown == 2 ? QString(QChar(u'A' + position - 1)) : QString::number(position);
    QFont labelFont = font;
    labelFont.setStrikeOut(shown == 0);
    canvas.setFont(labelFont);
    canvas.setBackgroundMode(Qt::TransparentMode);
    const int baseline = y + metrics.ascent();
    // A tooth of type 0 is struck out, with a light copy one pixel down and right. The copy is
    // drawn first so that the coloured text lies over it.
    if (shown == 0) {
      canvas.setPen(highlight);
      canvas.drawText(x + 1, baseline + 1, text);
    }
    canvas.setPen(LabelColours[shown]);
    canvas.drawText(x, baseline, text);
  };

  for (int column = 0; column < RowLength; ++column) {
    const int x = x0 + column * Pitch + (column >= 8 ? MidlineGap : 0);
    // Positions count outwards from the midline: column 0 gives 8, columns 7 and 8 give 1, and
    // column 15 gives 8.
    const int position = column < 8 ? 8 - column : column - 7;
    const uint8_t upper = course.GetToothType(toothOfColumn(true, column));
    const uint8_t lower = course.GetToothType(toothOfColumn(false, column));
    // One label serves both jaws when their types agree, otherwise two are stacked. With h = 16
    // the single label starts at 72 + 9 = 81, the pair at 73 and 89.
    if (upper == lower) {
      drawLabel(x, LabelStrip.top() + (26 - h / 2) / 2, position, upper);
    } else {
      const int y = LabelStrip.top() + (26 - h / 2 - h) / 2;
      drawLabel(x, y, position, upper);
      drawLabel(x, y + h, position, lower);
    }
  }
  canvas.restore();
}
