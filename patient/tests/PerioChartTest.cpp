// The periodontal chart, driven offscreen: its layout, presses and keys moving the
// editor between cells and out of the chart, the sextant and tooth mapping, change
// reports, typed lengths and the range errors.

#include "patient/PerioChart.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The expected numbers follow from nine rows, sixteen tooth columns and the widest title. For 485
// by 299 with a title of 61, (485 - 61) / 16 gives columns of 26, the titles keep 485 - 16 * 26 =
// 69, and a title starts at (69 - 61) / 2 = 4. Rows are 299 / 9 = 33 high, and half of the
// remainder 2 is the top margin.
TEST(PerioLayoutTest, ColumnsTitlesAndRowsNeverCollapse) {
  const struct {
    // Sizes are those inside the chart's frame. Columns and rows stop shrinking at 1, so at width
    // 10 the tooth columns start at 10 - 16 = -6, left of the chart, and the title offset stays at
    // 2 rather than going negative.
    const char* name;
    int width, height, widestTitle;
    int colWidth, x0, titleX, rowHeight, topMargin;
  } cases[] = {
      {"the usual chart", 485, 299, 61, 26, 69, 4, 33, 1},
      {"titles wider than their share", 485, 90, 90, 24, 101, 5, 10, 0},
      {"a narrow chart keeps columns of 1", 50, 90, 61, 1, 34, 2, 10, 0},
      {"narrower than the titles alone", 10, 90, 61, 1, -6, 2, 10, 0},
      {"a short chart keeps rows of 1", 485, 5, 61, 26, 69, 4, 1, 2},
      {"nothing at all", 0, 0, 0, 1, -16, 2, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPerioLayout l = PerioLayout(c.width, c.height, c.widestTitle);
    EXPECT_EQ(l.ColWidth, c.colWidth);
    EXPECT_EQ(l.X0, c.x0);
    EXPECT_EQ(l.TitleX, c.titleX);
    EXPECT_EQ(l.RowHeight, c.rowHeight);
    EXPECT_EQ(l.TopMargin, c.topMargin);
  }
}

// A chart between two edits in a shown window, so that focus moves as it would.
class PerioChartTest : public ::testing::Test {
public:
  // Tab leaves the chart for a neighbour in the window's focus order, so the edits must sit on
  // either side of it: before, chart, after.
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(chart);
    layout->addWidget(after);
    // The frame takes one pixel on each side, which leaves 485 by 299 for the cells, the size of
    // the first layout case.
    chart->setFixedSize(487, 301);
    // Reports are kept in the order they arrive as (kind, index) pairs, so a test can check both
    // how many there were and what the last one said.
    chart->SetOnChange([this](TPerioChart* sender, int kind, int index) {
      EXPECT_EQ(sender, chart);
      reports.push_back({kind, index});
    });
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has keyboard focus only while its window is active, so without this wait the focus
    // checks in the tests could fail for reasons unrelated to the chart.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // The middle of tooth column `column` (0: the title column) of a row.
  QPoint pointOf(int column, int row) const {
    const TPerioLayout& l = chart->Layout();
    const int x = column == 0 ? l.X0 / 2 : l.X0 + (column - 1) * l.ColWidth + l.ColWidth / 2;
    return chart->contentsRect().topLeft() + QPoint(x, l.TopMargin + row * l.RowHeight + l.RowHeight / 2);
  }
  void press(int column, int row) { QTest::mouseClick(chart, Qt::LeftButton, {}, pointOf(column, row)); }
  // True only if the editor exists, is shown, has the focus and stands on this cell. An editor
  // that is null, as it may be before a cell is opened, counts as not editing.
  bool editing(int col, int row) const {
    return chart->Editor() && chart->Editor()->isVisible() && chart->Editor()->hasFocus() &&
           chart->CurrentCol() == col && chart->CurrentRow() == row;
  }

  // The layout makes this window the parent of the three widgets below, so destroying it deletes
  // them. Deleting them separately as well would free them twice.
  QWidget window;
  QLineEdit* before = new QLineEdit;
  TPerioChart* chart = new TPerioChart;
  QLineEdit* after = new QLineEdit;
  std::vector<std::pair<int, int>> reports;
};

// Sextant and tooth rows have 3 and 16 cells, so vertical moves convert the column. Going up from
// row 6 to row 5, cell 3 lands on column 14, the middle of columns 12 to 16. Going down from row
// 5, column 9 lands in cell 2. Tab runs on from the last cell of a row to the first of the next,
// passing over row 4.
TEST_F(PerioChartTest, PressesAndKeysMoveTheEditorAndLeaveTheChart) {
  const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
    // The editor is looked up when the case runs, not when the table is built, since no cell has
    // been opened at that point.
    return [k, modifiers](PerioChartTest& t) { QTest::keyClick(t.chart->Editor(), k, modifiers); };
  };
  const auto pressAt = [](int column, int row) { return [column, row](PerioChartTest& t) { t.press(column, row); }; };
  enum Result { Cell, Before, After, Nothing };
  const struct {
    const char* name;
    int startCol, startRow;  // the cell open first (col 0: none)
    std::function<void(PerioChartTest&)> act;
    Result result;
    // The cell expected to be open afterwards, read only when the result is Cell.
    int col, row;
  } cases[] = {
      {"fifth tooth column of a sextant row", 0, 0, pressAt(5, 1), Cell, 1, 1},
      {"sixth tooth column of a sextant row", 0, 0, pressAt(6, 1), Cell, 2, 1},
      {"twelfth tooth column of a sextant row", 0, 0, pressAt(12, 8), Cell, 3, 8},
      {"a tooth column of a tooth row", 0, 0, pressAt(9, 5), Cell, 9, 5},
      {"the fixed row opens nothing", 2, 2, pressAt(3, 4), Nothing, 0, 0},
      {"a title opens nothing", 2, 2, pressAt(0, 3), Nothing, 0, 0},
      {"Tab from pocket 16 of row 3", 16, 3, key(Qt::Key_Tab), Cell, 1, 5},
      {"Tab within a sextant row", 1, 7, key(Qt::Key_Tab), Cell, 2, 7},
      {"Tab from cell 3 of row 0", 3, 0, key(Qt::Key_Tab), Cell, 1, 1},
      {"Shift+Tab from pocket 1 of row 5", 1, 5, key(Qt::Key_Backtab, Qt::ShiftModifier), Cell, 16, 3},
      {"Shift+Tab from cell 1 of row 3", 1, 3, key(Qt::Key_Backtab, Qt::ShiftModifier), Cell, 3, 2},
      {"Tab from cell 3 of row 8 leaves forward", 3, 8, key(Qt::Key_Tab), After, 0, 0},
      {"Shift+Tab from row 0 leaves backward", 1, 0, key(Qt::Key_Backtab, Qt::ShiftModifier), Before, 0, 0},
      {"Down from column 9 of row 5", 9, 5, key(Qt::Key_Down), Cell, 2, 6},
      {"Up from cell 3 of row 6", 3, 6, key(Qt::Key_Up), Cell, 14, 5},
      {"Down from cell 1 of row 2", 1, 2, key(Qt::Key_Down), Cell, 3, 3},
      {"Up from column 5 of row 3", 5, 3, key(Qt::Key_Up), Cell, 1, 2},
      {"Down from column 7 of row 3 skips the fixed row", 7, 3, key(Qt::Key_Down), Cell, 7, 5},
      {"Up in row 0 stays", 2, 0, key(Qt::Key_Up), Cell, 2, 0},
      {"Down in row 8 stays", 2, 8, key(Qt::Key_Down), Cell, 2, 8},
      {"focus to another control hides the editor", 2, 7, [](PerioChartTest& t) { t.after->setFocus(); }, After, 0, 0},
      {"focus from outside opens the current cell", 2, 7,
       [](PerioChartTest& t) {
         // Leaving hides the editor but keeps the current cell, so focus coming back must reopen
         // cell 2 of row 7 rather than start at the first cell.
         t.after->setFocus();
         t.chart->setFocus(Qt::TabFocusReason);
       },
       Cell, 2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Moving the focus out of the chart closes the editor left open by the previous case, so a
    // case with no start cell begins without one.
    before->setFocus();
    if (c.startCol > 0) {
      chart->OpenCell(c.startCol, c.startRow);
      ASSERT_TRUE(editing(c.startCol, c.startRow));
    }
    c.act(*this);
    switch (c.result) {
      case Cell: EXPECT_TRUE(editing(c.col, c.row)) << chart->CurrentCol() << "," << chart->CurrentRow(); break;
      case Before: EXPECT_TRUE(before->hasFocus()); break;
      case After: EXPECT_TRUE(after->hasFocus()); break;
      case Nothing: break;
    }
    // For a press that opens nothing this is the whole check: the editor open at 2, 2 must be
    // gone.
    if (c.result != Cell) {
      EXPECT_FALSE(chart->Editor()->isVisible());
    }
  }
  // Moving between cells without typing changes no value, so none of the cases above may have
  // produced a report.
  EXPECT_TRUE(reports.empty());
}

// The last tooth column is the hardest to hit. With columns of 1 in a contents width of 58, they
// start at 58 - 16 = 42, and column 16 is the single pixel at 42 + 15 = 57, the last one inside.
TEST_F(PerioChartTest, ANarrowOrShortChartStillOpensTheCellPressed) {
  const struct {
    int width, height;
  } sizes[] = {{60, 301}, {487, 12}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    chart->setFixedSize(s.width, s.height);
    // The new size has to reach the chart before pointOf reads the layout, or the press would be
    // aimed using the old columns.
    QApplication::processEvents();
    ASSERT_EQ(chart->contentsRect().size(), QSize(s.width - 2, s.height - 2));
    // Both sizes press the same cell, so without hiding the editor the second check could pass on
    // what the first press left open.
    chart->HideEditor();
    press(16, 5);
    EXPECT_TRUE(editing(16, 5));
  }
}

// Only the direction of the change is checked, because the width of a title in pixels depends on
// the fonts installed.
TEST_F(PerioChartTest, AWiderTitleFontWidensTheTitleColumn) {
  const int x0 = chart->Layout().X0;
  QFont wide = chart->TitleFont();
  wide.setPixelSize(40);
  chart->SetTitleFont(wide);
  EXPECT_GT(chart->Layout().X0, x0);
}

TEST_F(PerioChartTest, TypingStoresTheCellAndReportsItsSextantOrTooth) {
  const struct {
    int col, row;
    const char* typed;
    const char* stored;  // at most the row's length
    // The kind is the one RowKind gives for the row. The index is a sextant or tooth number, which
    // runs backwards in the lower half: cell 3 of row 8 is sextant 7 - 3 = 4, and cell 1 of row 5
    // is tooth 33 - 1 = 32.
    int kind, index;
  } cases[] = {
      {1, 0, "2", "2", 0, 1}, {3, 8, "1", "1", 0, 4}, {1, 8, "12", "1", 0, 6},  {2, 7, "3", "3", 1, 5},
      {3, 6, "3", "3", 2, 4}, {1, 2, "12", "12", 2, 1}, {2, 6, "123", "12", 2, 5}, {5, 3, "4", "4", 3, 5},
      {16, 5, "56", "56", 3, 17}, {1, 5, "789", "78", 3, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cell " << c.col << " of row " << c.row);
    chart->OpenCell(c.col, c.row);
    // Dropped after opening the cell, so that what is left comes from the typing alone.
    reports.clear();
    QTest::keyClicks(chart->Editor(), QString::fromLatin1(c.typed));
    EXPECT_EQ(chart->Cells(c.col, c.row), c.stored);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(c.kind, c.index));
  }
  // Return and the Tab character never reach the text.
  chart->OpenCell(4, 3);
  QTest::keyClick(chart->Editor(), Qt::Key_Return);
  QTest::keyClick(chart->Editor(), Qt::Key_Enter);
  EXPECT_EQ(chart->Cells(4, 3), "");
}

// Values 0 to 9 appear as digits in these cases, 10 as "0", 11 as "X" and the value above 12 as
// "-". No cell is opened here, so the setters must stay silent.
TEST_F(PerioChartTest, ValuesMapToTheirCells) {
  chart->SetCpitn(4, 3);
  EXPECT_EQ(chart->Cells(3, 6), "3");
  chart->SetInterdental(6, 10);
  EXPECT_EQ(chart->Cells(1, 8), "0");
  chart->SetBrushing(2, 11);
  EXPECT_EQ(chart->Cells(2, 1), "X");
  EXPECT_EQ(chart->Brushing(2), 11);  // what is shown reads back as itself
  chart->SetCpitn(1, 200);            // a stored value above 12
  EXPECT_EQ(chart->Cells(1, 2), "-");
  chart->SetPocketText(17, QStringLiteral("4"));
  EXPECT_EQ(chart->Cells(16, 5), "4");
  chart->SetPocketText(1, QStringLiteral("5"));
  EXPECT_EQ(chart->Cells(1, 3), "5");
  EXPECT_EQ(chart->PocketText(32), "");
  EXPECT_TRUE(reports.empty());
  const int kinds[] = {0, 1, 2, 3, 3, 2, 1, 0};
  for (int row = 0, i = 0; row < 9; ++row) {
    // Row 4 has no kind and asking for it raises an error. The index into kinds moves on only for
    // the other eight rows, which mirror each other around it.
    if (row == 4) continue;
    EXPECT_EQ(chart->RowKind(row), kinds[i++]) << row;
  }
}

TEST_F(PerioChartTest, SettingTheEditorsCellReportsItOthersReportNothing) {
  chart->OpenCell(3, 6);
  // Sextant 1 is in row 2 and tooth 14 in row 3, while the editor stands on cell 3 of row 6, which
  // is sextant 4. Neither call touches its cell.
  chart->SetCpitn(1, 5);
  chart->SetPocketText(14, QStringLiteral("3"));
  EXPECT_TRUE(reports.empty());
  chart->SetCpitn(4, 2);
  EXPECT_EQ(chart->Editor()->text(), "2");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(2, 4));
  // A text longer than the cell takes (from older data) is shown and reported whole.
  chart->OpenCell(9, 3);
  chart->SetPocketText(9, QStringLiteral("123"));
  EXPECT_EQ(chart->Editor()->text(), "123");
  EXPECT_EQ(chart->PocketText(9), "123");
  EXPECT_EQ(reports.back(), std::make_pair(3, 9));
  // Opening the cell again must not cut the text to the two characters that typing allows.
  chart->OpenCell(9, 3);
  EXPECT_EQ(chart->Editor()->text(), "123");
  chart->OpenCell(3, 6);
  // Keeps just the first report, so that a size of 2 below proves exactly one more was made.
  reports.resize(1);
  // Also while the editor is hidden.
  chart->HideEditor();
  chart->SetCpitn(4, 4);
  EXPECT_EQ(reports.size(), 2u);
  // Disabling the chart hides its editor.
  chart->OpenCell(1, 0);
  chart->setEnabled(false);
  EXPECT_FALSE(chart->Editor()->isVisible());
}

// Sextant and tooth numbers are turned into a cell first, and the error names that cell: sextant 7
// becomes column 7 - 7 = 0 of row 6, and tooth 33 becomes column 33 - 33 = 0 of row 5. The fixed
// row has no cells, hence its empty range 1..0.
TEST_F(PerioChartTest, IndexesOutsideTheirRangesRaiseTheRangeErrors) {
  const struct {
    const char* name;
    std::function<void(TPerioChart&)> act;
    const char* message;
  } cases[] = {
      {"row 9", [](TPerioChart& c) { c.Cells(1, 9); }, "Row 9 not in range 0..8"},
      {"row -1", [](TPerioChart& c) { c.Cells(1, -1); }, "Row -1 not in range 0..8"},
      {"set row -1", [](TPerioChart& c) { c.SetCells(1, -1, "1"); }, "Row -1 not in range 0..8"},
      {"kind of row -1", [](TPerioChart& c) { c.RowKind(-1); }, "Row -1 not in range 0..8"},
      {"cell 4 of a sextant row", [](TPerioChart& c) { c.Cells(4, 0); }, "Col 4 not in range 1..3 for row 0"},
      {"cell 17 of a tooth row", [](TPerioChart& c) { c.Cells(17, 3); }, "Col 17 not in range 1..16 for row 3"},
      {"cell 0", [](TPerioChart& c) { c.SetCells(0, 5, "1"); }, "Col 0 not in range 1..16 for row 5"},
      {"the fixed row holds no cells", [](TPerioChart& c) { c.Cells(1, 4); }, "Col 1 not in range 1..0 for row 4"},
      {"sextant 7", [](TPerioChart& c) { c.Cpitn(7); }, "Col 0 not in range 1..3 for row 6"},
      {"sextant 0", [](TPerioChart& c) { c.SetBrushing(0, 1); }, "Col 0 not in range 1..3 for row 1"},
      {"tooth 33", [](TPerioChart& c) { c.PocketText(33); }, "Col 0 not in range 1..16 for row 5"},
      {"tooth 0", [](TPerioChart& c) { c.SetPocketText(0, "1"); }, "Col 0 not in range 1..16 for row 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.act(*chart);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), c.message);
      // The handler would also catch a derived class, so the name is compared to make sure that a
      // range error is a plain Exception.
      EXPECT_STREQ(e.className(), "Exception");
    }
  }
  try {
    // Row 4 is within 0..8 but has no kind, so it raises EPerioError instead of the range error
    // that row -1 gives.
    chart->RowKind(4);
    ADD_FAILURE() << "no error";
  } catch (const EPerioError& e) {
    EXPECT_EQ(e.message(), "4 is a fixed (tooth) row");
  }
}

}  // namespace
