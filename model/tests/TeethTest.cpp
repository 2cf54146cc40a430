// The chart model: its cells, how it follows a course's items, and selection with the
// mouse, each step with the repaints it asks for.

#include "model/Teeth.h"

#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/TreatmentObserver.h"
#include "model/Treatments.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <climits>

// Lists shown readably when a comparison fails.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << "[" << list.join(u' ').toStdString() << "]"; }
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to sit in the
// namespace of Qt's own types.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }
QT_END_NAMESPACE

namespace {

// A rectangle as left,top-right,bottom (right and bottom one past the last pixel).
QString rectText(const QRect& r) {
  // A null rectangle has neither width nor height. The chart passes one when everything is to be
  // repainted, as the selected-only and baseline switches do.
  if (r.isNull()) return QStringLiteral("all");
  // QRect::right() and bottom() name the last pixel inside, so the edges are computed from the
  // size: a cell at 2,2 of 32 by 32 pixels becomes "2,2-34,34".
  return QStringLiteral("%1,%2-%3,%4").arg(r.left()).arg(r.top()).arg(r.left() + r.width()).arg(r.top() + r.height());
}

// A cell as its tooth and row: "45p" planned, "45c" completed.
QString cellText(const TTooth* cell) {
  // A failed lookup gets a text as well, so the tables can hold hits and misses in the same
  // column.
  if (!cell) return QStringLiteral("none");
  return QString::number(cell->Tooth()) + (cell->Completed() ? u'c' : u'p');
}

// Holds one chart whose repaint requests are recorded as text in the order they come. Tests
// compare the whole list, so an additional, lacking or reordered repaint fails, not just a wrong
// rectangle.
class TeethTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterModelClasses();
    teeth.OnInvalidate = [this](TTeeth&, const QRect& rect) { repaints << rectText(rect); };
  }
  // The repaints asked for since the last call.
  QStringList takeRepaints() { return std::exchange(repaints, {}); }
  // The repaint of a cell's rectangle (enlarged by `by`).
  QString cellRepaint(int tooth, bool completed, int by = 0) const {
    // FindCell's result is used unchecked, so the tooth has to be one the chart has. With `by` 2
    // the cell 18p, "2,2-34,34", gives "0,0-36,36".
    return rectText(teeth.FindCell(tooth, completed)->Rect().adjusted(-by, -by, by, by));
  }
  // The cells holding the item.
  QStringList cellsOf(const TTreatment* item) const {
    // Cells are visited by index, which fixes the order of the result. An item held twice is
    // listed twice, so comparing with a single cell also rules out duplicates.
    QStringList cells;
    for (int i = 0; i < teeth.Count(); ++i)
      for (const TTreatmentInfo& entry : teeth.GetTooth(i).Entries())
        if (entry.Treatment.get() == item) cells << cellText(&teeth.GetTooth(i));
    return cells;
  }
  QStringList selected() const {
    QStringList cells;
    for (int i = 0; i < teeth.Count(); ++i)
      if (teeth.GetTooth(i).Selected()) cells << cellText(&teeth.GetTooth(i));
    return cells;
  }

  TTeeth teeth{{}};
  QStringList repaints;
};

}  // namespace

// Indexes run row by row: planned upper, completed upper, completed lower, planned lower. Cells
// are 32 pixels wide and 37 apart, so index 7 starts at 2 + 7 * 37 = 261. The midline adds 7 more
// pixels: index 8 starts at 261 + 44 = 305.
TEST_F(TeethTest, CellsLieInFourRowsOfSixteen) {
  const struct {
    int index;
    const char* cell;
    const char* rect;
  } cases[] = {
      {0, "18p", "2,2-34,34"},      {7, "11p", "261,2-293,34"},     {8, "21p", "305,2-337,34"},
      {16, "18c", "2,40-34,72"},    {23, "11c", "261,40-293,72"},   {24, "21c", "305,40-337,72"},
      {32, "48c", "2,104-34,136"},  {47, "38c", "564,104-596,136"}, {48, "48p", "2,142-34,174"},
      {55, "41p", "261,142-293,174"}, {63, "38p", "564,142-596,174"},
  };
  for (const auto& c : cases) {
    const TTooth& cell = teeth.GetTooth(c.index);
    EXPECT_EQ(cellText(&cell), c.cell) << c.index;
    EXPECT_EQ(rectText(cell.Rect()), c.rect) << c.index;
    EXPECT_EQ(cell.Quadrant(), cell.Tooth() / 10);
    EXPECT_EQ(cell.State(), TTooth::InitialState);
    EXPECT_FALSE(cell.Selected());
  }
  // Indexes 4 and 5 are teeth 14 and 13, the two sides of the border between back and front teeth.
  EXPECT_TRUE(teeth.GetTooth(0).Front() == false && teeth.GetTooth(5).Front() && teeth.GetTooth(4).Front() == false);
  EXPECT_THROW(teeth.GetTooth(64), EListError);
  EXPECT_THROW(teeth.GetTooth(-1), EListError);
  // A deciduous tooth shares the cell of the permanent one 40 below it, so 85 is found as 45.
  // Position 9 exists in no quadrant and finds nothing.
  EXPECT_EQ(cellText(teeth.FindCell(85, false)), "45p");
  EXPECT_EQ(cellText(teeth.FindCell(19, true)), "none");
}

// The right and bottom edges are outside a cell: 33,33 still hits 18p and 34,34 does not. The next
// column starts at 39, the completed row at 40, and the midline gap covers 293 to 304. The extreme
// coordinates show that the hit test copes with the whole int range.
TEST_F(TeethTest, ToothAtPointOnEdgesAndGaps) {
  const struct {
    int x, y;
    const char* cell;
  } cases[] = {
      {2, 2, "18p"},     {33, 33, "18p"},   {34, 34, "none"},  {34, 10, "none"}, {38, 10, "none"},
      {39, 10, "17p"},   {1, 10, "none"},   {10, 1, "none"},   {10, 36, "none"}, {10, 40, "18c"},
      {292, 71, "11c"},  {293, 50, "none"}, {304, 50, "none"}, {305, 40, "21c"}, {10, 80, "none"},
      {563, 150, "none"}, {595, 173, "38p"}, {596, 173, "none"}, {595, 174, "none"},
      {INT_MIN, INT_MIN, "none"}, {INT_MAX, INT_MAX, "none"}, {-5, 20, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(cellText(teeth.ToothAtPoint(QPoint(c.x, c.y))), c.cell) << c.x << "," << c.y;
}

TEST_F(TeethTest, FollowsTheItemsOfACourse) {
  auto course = std::make_shared<TTreatmentCourse>();
  // Age 40 gives positions 1 to 8 of each quadrant type 3. Teeth 16 and 26 then get 0 and 1, to
  // tell a change that repaints from one that does not.
  course->AssignToothFlags(nullptr, 40);
  ASSERT_EQ(course->GetToothType(11), 3);
  course->SetToothType(16, 0);
  course->SetToothType(26, 1);
  // A planned item before the chart is given the course.
  auto first = course->NewTreatment();
  first->SetTooth(85);
  first->SetIconID(7);

  teeth.SetCourse(course);
  // Tooth 16 falls to state 0 and is repainted. Tooth 26 goes to 1, which asks for nothing. The
  // item's cell follows after the teeth.
  EXPECT_EQ(takeRepaints(), QStringList({cellRepaint(16, true), cellRepaint(45, false)}));
  EXPECT_EQ(teeth.FindCell(16, true)->State(), 0);
  EXPECT_EQ(teeth.FindCell(26, true)->State(), 1);
  // Tooth types reach the completed row only: the planned cell of 26 does not take the 1.
  EXPECT_EQ(teeth.FindCell(26, false)->State(), 3);
  ASSERT_EQ(cellsOf(first.get()), QStringList({"45p"}));
  EXPECT_EQ(teeth.FindCell(45, false)->Entries()[0].IconID, 7);

  // Filled by the first step and captured by reference in the later ones. It also keeps the item
  // alive after the course deletes it, so the last step can still look for it in the cells.
  std::shared_ptr<TTreatment> item;
  const auto completed = [](TTreatment& t) {
    TTreatmentStatus status = t.GetStatus();
    status.Include(TTreatmentState::tsComplete);
    t.SetStatus(status);
  };
  // Each step starts from what the one before left, so the rows can't be reordered. The expected
  // repaints are worked out before any step runs, which is possible because they depend on the
  // cells' positions alone. A move repaints the old cell first, then the new one.
  const struct {
    const char* step;
    std::function<void()> change;
    QStringList cells;
    QStringList repaints;
  } steps[] = {
      {"a new item on tooth 36", [&] { item = course->NewTreatment(); item->SetTooth(36); }, {"36p"},
       {cellRepaint(36, false)}},
      {"completed: to the completed row", [&] { completed(*item); }, {"36c"},
       {cellRepaint(36, false), cellRepaint(36, true)}},
      {"its icon changes: kept as placed", [&] { item->SetIconID(12); }, {"36c"}, {}},
      {"tooth changed inside an update", [&] {
         // The chart hears of the grouped changes at EndUpdate, so tooth and text together cost
         // one move: 36c and 37c are each repainted once.
         item->BeginUpdate();
         item->SetTooth(37);
         item->SetText(QStringLiteral("1411"));
         item->EndUpdate();
       }, {"37c"}, {cellRepaint(36, true), cellRepaint(37, true)}},
      {"tooth and completion changed together", [&] {
         // Row and tooth change together. Reported one by one, the item would pass through a cell
         // in between, 47c or 37p, with repaints of its own.
         item->BeginUpdate();
         item->SetTooth(47);
         item->SetComplete(false);
         item->Changed(TTreatmentChange::Status);
         item->EndUpdate();
       }, {"47p"}, {cellRepaint(37, true), cellRepaint(47, false)}},
      {"free text", [&] {
         // A free-text item has no place in the chart, even with a valid tooth, so just the cell
         // it leaves is repainted.
         item->BeginUpdate();
         TTreatmentStatus status = item->GetStatus();
         status.Include(TTreatmentState::tsFreeText);
         item->SetStatus(status);
         item->EndUpdate();
       }, {}, {cellRepaint(47, false)}},
      {"coded again, on tooth 0", [&] {
         // The tooth is still 47 when the status is set. Without the update the item could first
         // come back to 47p before tooth 0 takes it out.
         item->BeginUpdate();
         item->SetStatus(TTreatmentStatus{TTreatmentState::tsEstimate});
         item->SetTooth(0);
         item->EndUpdate();
       }, {}, {}},
      {"tooth 9", [&] { item->SetTooth(9); }, {}, {}},
      {"tooth 19", [&] { item->SetTooth(19); }, {}, {}},
      {"tooth 99", [&] { item->SetTooth(99); }, {}, {}},
      {"tooth -12", [&] { item->SetTooth(-12); }, {}, {}},
      {"tooth INT_MAX", [&] { item->SetTooth(INT_MAX); }, {}, {}},
      {"deciduous 64", [&] { item->SetTooth(64); }, {"24p"}, {cellRepaint(24, false)}},
      {"deleted", [&] { course->DeleteTreatment(course->TreatmentCount() - 1); }, {}, {cellRepaint(24, false)}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    EXPECT_EQ(cellsOf(item.get()), s.cells);
    EXPECT_EQ(takeRepaints(), s.repaints);
  }
  // The first item has stayed where it was, once.
  EXPECT_EQ(cellsOf(first.get()), QStringList({"45p"}));
  // Refresh empties the cells and fills them again, so 45p is repainted twice, for the removal and
  // for the return, and the item is still there only once.
  teeth.Refresh();
  EXPECT_EQ(cellsOf(first.get()), QStringList({"45p"}));
  EXPECT_EQ(takeRepaints(), QStringList({cellRepaint(45, false), cellRepaint(45, false)}));

  // Another course: the old one is left, the cells are emptied and filled again.
  auto other = std::make_shared<TTreatmentCourse>();
  other->AssignToothFlags(nullptr, 40);
  teeth.SetCourse(other);
  // Clearing the cells repaints 45p. In the new course tooth 16 rises from 0 to 3 and is
  // repainted, while 26 goes from 1 to 3 without a repaint.
  EXPECT_EQ(takeRepaints(), QStringList({cellRepaint(45, false), cellRepaint(16, true)}));
  // The old course and its item are still alive here, so silence means that the chart has really
  // stopped observing.
  first->SetTooth(46);
  EXPECT_TRUE(takeRepaints().isEmpty());
  EXPECT_TRUE(cellsOf(first.get()).isEmpty());
  teeth.SetCourse(nullptr);
}

TEST_F(TeethTest, StateChangesRepaintOnlyToOrFromZero) {
  TTooth& cell = *teeth.FindCell(21, true);
  // Traced from the initial state, which is not 0: 3 and 1 ask for nothing, 1 to 0 repaints, 0 to
  // 0 does not, 0 to 2 repaints, 2 to 3 does not.
  const struct {
    uint8_t state;
    bool repaint;
  } steps[] = {{3, false}, {1, false}, {0, true}, {0, false}, {2, true}, {3, false}};
  for (const auto& s : steps) {
    cell.SetState(s.state);
    EXPECT_EQ(takeRepaints().size(), s.repaint ? 1 : 0) << int(s.state);
    EXPECT_EQ(cell.State(), s.state);
  }
  teeth.SetSelectedOnly(true);
  // The repeated value is no change, so three calls give two full repaints.
  teeth.SetSelectedOnly(true);
  teeth.SetSelectedOnly(false);
  EXPECT_EQ(takeRepaints(), QStringList({"all", "all"}));
}

TEST_F(TeethTest, AFreedChartLeavesItsCourse) {
  auto course = std::make_shared<TTreatmentCourse>();
  std::weak_ptr<ITreatmentObserver> observer;
  {
    TTeeth chart{{}};
    chart.SetCourse(course);
    // Held weakly, so that the test itself doesn't keep the observer alive. It expires only if
    // neither the chart nor the course still owns it.
    observer = chart.Observer();
  }
  EXPECT_TRUE(observer.expired());
  // Changes after it is gone reach nobody.
  course->NewTreatment()->SetTooth(11);
}

TEST_F(TeethTest, ListsTheItemsOfACell) {
  auto course = std::make_shared<TTreatmentCourse>();
  teeth.SetCourse(course);
  for (const char* text : {"1411", "2101"}) {
    auto item = course->NewTreatment();
    item->BeginUpdate();
    item->SetText(QString::fromLatin1(text));
    item->SetTooth(14);
    item->EndUpdate();
  }
  // The old line has to disappear: ListTreatments replaces the contents rather than appending to
  // them.
  TObjectLines lines{{QStringLiteral("stale"), nullptr}};
  teeth.FindCell(14, false)->ListTreatments(lines);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].first, "1411");
  EXPECT_EQ(lines[1].first, "2101");
  EXPECT_EQ(lines[1].second, course->GetTreatment(1).get());
  teeth.SetCourse(nullptr);
}

TEST_F(TeethTest, TreatmentObserverForwardsToItsHandlers) {
  TTreatmentCourse course;
  TTreatment item;
  QStringList calls;
  TTreatmentObserver both(
      [&](TTreatmentObserver& sender, ITreatmentCourse& c, uint8_t kind, TCourseChanges changes) {
        // Kind and change bits stand side by side without a space: the final "18" is kind 1 and
        // bits 8, and the "2256" of the item is kind 2 and bits 256.
        calls << QStringLiteral("course %1 %2 %3").arg(&sender == &both).arg(&c == &course).arg(kind) +
                     QString::number(changes.Bits());
      },
      [&](TTreatmentObserver& sender, TTreatment& t, uint8_t kind, TTreatmentChanges changes) {
        calls << QStringLiteral("item %1 %2 %3").arg(&sender == &both).arg(&t == &item).arg(kind) +
                     QString::number(changes.Bits());
      });
  both.CourseChanged(course, 1, TCourseChanges{ccTeeth});
  both.TreatmentChanged(course, item, 2, TTreatmentChanges{TTreatmentChange::Tooth});
  // Either handler may be null. These two calls must add nothing to the list.
  TTreatmentObserver empty(nullptr, nullptr);
  empty.CourseChanged(course, 1, {});
  empty.TreatmentChanged(course, item, 1, {});
  EXPECT_EQ(calls, QStringList({"course 1 1 18", "item 1 1 2256"}));
}

namespace {
// One mouse event of a sequence.
struct MouseStep {
  char kind;  // 'd' down, 'm' move, 'u' up
  int x, y;
  // Passed on for a press and a release. MouseMove takes no shift state, so on a move it has no
  // effect.
  TShiftState shift;
  TMouseButton button = TMouseButton::mbLeft;
};
}  // namespace

TEST_F(TeethTest, SelectsWithTheMouse) {
  const QRect client(0, 0, 600, 180);
  const TShiftState none, shift{ssShift}, ctrl{ssCtrl}, both{ssShift, ssCtrl};
  // A selection change repaints the cell with a margin of 2 pixels on each side.
  const auto cell = [&](int tooth, bool completed) { return cellRepaint(tooth, completed, 2); };
  const TMouseButton right = TMouseButton::mbRight;
  // The rubber band includes both end points, so 10,10 to 15,10 is "10,10-16,11". Each band
  // appears twice, once when shown and once when it is replaced or dropped. A plain press has
  // already cleared the old selection, so its release just adds cells. A release with Ctrl clears
  // first, repainting the cells it deselects, and one with Shift and Ctrl keeps them.
  const struct {
    const char* name;
    std::vector<MouseStep> steps;
    QStringList selected;
    QStringList repaints;
  } cases[] = {
      {"click", {{'d', 10, 10, none}, {'u', 0, 0, none}}, {"18p"}, {cell(18, false)}},
      {"click in a gap", {{'d', 36, 10, none}, {'u', 0, 0, none}}, {}, {}},
      {"click, then another", {{'d', 10, 10, none}, {'u', 0, 0, none}, {'d', 45, 10, none}, {'u', 0, 0, none}},
       {"17p"}, {cell(18, false), cell(18, false), cell(17, false)}},
      {"Shift-click adds", {{'d', 10, 10, none}, {'u', 0, 0, none}, {'d', 45, 50, shift}, {'u', 0, 0, shift}},
       {"18p", "17c"}, {cell(18, false), cell(17, true)}},
      {"Ctrl toggles", {{'d', 10, 10, none}, {'d', 45, 10, ctrl}, {'d', 10, 10, ctrl}, {'d', 10, 10, ctrl}},
       {"18p", "17p"}, {cell(18, false), cell(17, false), cell(18, false), cell(18, false)}},
      {"Shift with Ctrl adds", {{'d', 10, 10, none}, {'d', 10, 10, both}}, {"18p"}, {cell(18, false)}},
      {"moves of 4 pixels are no drag", {{'d', 10, 10, none}, {'m', 14, 6, none}, {'m', 6, 14, none}, {'u', 0, 0, none}},
       {"18p"}, {cell(18, false)}},
      {"a move of 5 pixels starts a drag",
       {{'d', 10, 10, none}, {'m', 14, 10, none}, {'m', 15, 10, none}, {'m', 80, 50, none}, {'u', 0, 0, none}},
       {"18p", "17p", "16p", "18c", "17c", "16c"},
       {cell(18, false), "10,10-16,11", "10,10-16,11", "10,10-81,51", "10,10-81,51", cell(17, false),
        cell(16, false), cell(18, true), cell(17, true), cell(16, true)}},
      {"Ctrl-drag replaces the selection",
       {{'d', 270, 10, none}, {'u', 0, 0, none}, {'d', 10, 10, ctrl}, {'m', 40, 20, ctrl}, {'u', 0, 0, ctrl}},
       {"18p", "17p"},
       {cell(11, false), cell(18, false), "10,10-41,21", "10,10-41,21", cell(18, false), cell(11, false),
        cell(18, false), cell(17, false)}},
      {"Shift-Ctrl-drag adds",
       {{'d', 270, 10, none}, {'u', 0, 0, none}, {'d', 10, 10, both}, {'m', 40, 20, both}, {'u', 0, 0, both}},
       {"18p", "17p", "11p"},
       {cell(11, false), cell(18, false), "10,10-41,21", "10,10-41,21", cell(17, false)}},
      {"a drag is clamped to the client area",
       {{'d', 590, 170, none}, {'m', 100000, 100000, none}, {'m', INT_MAX, INT_MIN, none}, {'u', 0, 0, none}},
       {"28p", "28c", "38c", "38p"},
       {cell(38, false), "590,170-601,181", "590,170-601,181", "590,0-601,171", "590,0-601,171", cell(28, false),
        cell(28, true), cell(38, true)}},
      {"moves without a press do nothing", {{'m', 100, 100, none}, {'u', 0, 0, none}}, {}, {}},
      {"right button on a selected cell", {{'d', 10, 10, none}, {'d', 45, 10, shift}, {'d', 10, 10, none, right}},
       {"18p", "17p"}, {cell(18, false), cell(17, false)}},
      {"right button on another cell",
       {{'d', 10, 10, none}, {'d', 45, 10, shift}, {'d', 82, 10, none, right}},
       {"16p"}, {cell(18, false), cell(17, false), cell(18, false), cell(17, false), cell(16, false)}},
      {"right button outside every cell", {{'d', 10, 10, none}, {'d', -50, INT_MAX, none, right}}, {},
       {cell(18, false), cell(18, false)}},
      {"the right button starts no drag", {{'d', 10, 10, none, right}, {'m', 80, 80, none}, {'u', 0, 0, none}}, {"18p"},
       {cell(18, false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTeeth chart{{}};
    QStringList asked;
    chart.OnInvalidate = [&](TTeeth&, const QRect& rect) { asked << rectText(rect); };
    for (const MouseStep& s : c.steps) {
      if (s.kind == 'd') chart.MouseDown(client, s.x, s.y, s.shift, s.button);
      else if (s.kind == 'm') chart.MouseMove(client, s.x, s.y);
      else chart.MouseUp(client, s.shift);
    }
    // Some sequences end without a release. A press alone is not yet a drag; that takes a move of
    // at least 5 pixels.
    EXPECT_FALSE(chart.Dragging());
    QStringList cells;
    for (int i = 0; i < chart.Count(); ++i)
      if (chart.GetTooth(i).Selected()) cells << cellText(&chart.GetTooth(i));
    EXPECT_EQ(cells, c.selected);
    EXPECT_EQ(asked, c.repaints);
  }
}

TEST_F(TeethTest, BaselineViewDrawsOnlyTheCompletedRows) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetToothType(26, 3);
  teeth.SetCourse(course);
  // One planned item on 16 and one completed on 26, so each kind of row has an icon to draw.
  for (const bool complete : {false, true}) {
    auto item = course->NewTreatment();
    item->BeginUpdate();
    item->SetText(QStringLiteral("1411"));
    if (complete) item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetTooth(complete ? 26 : 16);
    item->EndUpdate();
  }
  // The cells whose icons one paint draws, with the selected-only filter as given.
  const auto drawn = [this](bool selectedOnly) {
    QStringList cells;
    teeth.OnDrawTreatment = [&](TTooth& cell, QPainter&, TTreatment* item, int32_t, int, int) {
      if (item) cells << cellText(&cell);
    };
    teeth.SetSelectedOnly(selectedOnly);
    QImage image(640, 180, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    teeth.Draw(painter, nullptr);
    // The handler refers to the local list and must not outlive this call.
    teeth.OnDrawTreatment = nullptr;
    return cells;
  };
  // Drops the repaints of the setup, so the first step can show that setting the value already
  // held asks for none.
  takeRepaints();
  const struct {
    bool baseline;
    bool selectedOnly;
    QStringList cells;
    QStringList repaints;
  } steps[] = {
      {false, false, {"16p", "26c"}, {}},
      {true, false, {"26c"}, {"all"}},
      {true, false, {"26c"}, {}},
      {false, false, {"16p", "26c"}, {"all"}},
  };
  for (const auto& s : steps) {
    teeth.SetBaselineView(s.baseline);
    EXPECT_EQ(takeRepaints(), s.repaints) << s.baseline;
    EXPECT_EQ(teeth.GetBaselineView(), s.baseline);
    EXPECT_EQ(drawn(s.selectedOnly), s.cells) << s.baseline;
  }
  // Both filters at once: a selected cell of a planned row stays hidden.
  teeth.MouseDown({}, teeth.FindCell(16, false)->Left() + 1, teeth.FindCell(16, false)->Top() + 1, {},
                  TMouseButton::mbLeft);
  // The press selected 16p, a planned cell. The baseline view hides its row and the selected-only
  // filter hides 26c, so together they leave nothing. Without the baseline view 16p comes back.
  teeth.SetBaselineView(true);
  EXPECT_TRUE(drawn(true).isEmpty());
  teeth.SetBaselineView(false);
  EXPECT_EQ(drawn(true), QStringList({"16p"}));
  teeth.SetSelectedOnly(false);
  teeth.SetCourse(nullptr);
}
