#pragma once
// The periodontal chart: per sextant the interdental cleaning, brushing and CPITN
// scores of the upper and lower jaw, per tooth the pocket text, around a fixed row of
// tooth positions. The user types into the cells through an in-place editor and moves
// with Tab, Shift+Tab, Up and Down; every change is reported with its row kind and
// the sextant or tooth number. The chart holds only texts.
//
// Rows, top to bottom: 0 "Interdental", 1 "Brushing", 2 "CPITN" (upper sextants 1-3),
// 3 "Pockets" (teeth 1-16), 4 "Charting" (fixed), 5 "Pockets" (teeth 32 down to 17),
// 6 "CPITN", 7 "Brushing", 8 "Interdental" (lower sextants 6, 5, 4). Row kinds: 0
// interdental, 1 brushing, 2 CPITN, 3 pockets. Sextant cells span tooth columns 1-5,
// 6-11 and 12-16.

#include "platform/Exceptions.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLineEdit>

#include <array>
#include <functional>

ARVALE_DECLARE_EXCEPTION(EPerioError, Exception);

class TPerioChart;

// Where the chart's parts lie in a client area of the given size.
struct TPerioLayout {
  int ColWidth = 1;   // of each tooth column
  int X0 = 0;         // left of tooth column 1
  int TitleX = 2;     // left of the row titles
  int RowHeight = 1;
  int TopMargin = 0;
};
// Never a column width or row height below 1, so that every press finds a cell.
TPerioLayout PerioLayout(int width, int height, int widestTitle);

// The in-place editor: borderless, centred, no tab stop; Tab, Shift+Tab, Up and Down
// go to its chart.
class TPerioEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TPerioEdit(TPerioChart& chart);

protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  TPerioChart& m_chart;
};

// Lays out and repaints its chart when the title font changes.
class TChangeNotifier {
public:
  explicit TChangeNotifier(TPerioChart& chart) : m_chart(chart) {}
  void Changed();

private:
  TPerioChart& m_chart;
};

class TPerioChart : public QFrame {
  Q_OBJECT
public:
  using TPerioChangeEvent = std::function<void(TPerioChart* sender, int rowType, int index)>;
  static constexpr int RowCount = 9;
  static constexpr int FixedRow = 4;

  explicit TPerioChart(QWidget* parent = nullptr);
  // Makes the editor on first use (the chart's own unless overridden).
  virtual TPerioEdit* CreateEditor();
  // A cell was changed by typing: OnChange when set.
  virtual void Change(int rowType, int index);

  // The kind of the row (0-3); EPerioError for the fixed row.
  int RowKind(int row) const;
  // 3 in sextant rows, 16 in tooth rows, 0 in the fixed row; the row range error
  // outside 0-8.
  int CellCount(int row) const;

  // Cell access by (cell, row): the range errors outside the row's cells. Setting a
  // cell repaints it; when the editor is on it, the editor's text is replaced too,
  // which reports a change as typing does.
  QString Cells(int col, int row) const;
  void SetCells(int col, int row, const QString& text);

  // Sextants 1-6 as values (shown as perio scores), teeth 1-32 as texts.
  int Interdental(int sextant) const;
  void SetInterdental(int sextant, int value);
  int Brushing(int sextant) const;
  void SetBrushing(int sextant, int value);
  int Cpitn(int sextant) const;
  void SetCpitn(int sextant, int value);
  QString PocketText(int tooth) const;
  void SetPocketText(int tooth, const QString& text);

  // The cell (column of a tooth row, sextant cell of a sextant row) and row at a point
  // of the widget; column 0 in the title column.
  void HitTest(const QPoint& pos, int& col, int& row) const;
  // Opens the cell for editing (column 0 as 1).
  void OpenCell(int col, int row);
  void HideEditor();
  int CurrentCol() const { return m_col; }
  int CurrentRow() const { return m_row; }
  TPerioEdit* Editor() const { return m_editor; }
  const TPerioLayout& Layout() const { return m_layout; }
  // The rectangle of a cell in widget coordinates.
  QRect CellRect(int col, int row) const;

  const QFont& TitleFont() const { return m_titleFont; }
  void SetTitleFont(const QFont& font);
  const QColor& TitleColor() const { return m_titleColor; }
  void SetTitleColor(const QColor& color);
  const QColor& LineColor() const { return m_lineColor; }
  void SetLineColor(const QColor& color);
  const QColor& Color() const { return m_color; }
  void SetColor(const QColor& color);
  const TPerioChangeEvent& OnChange() const { return m_onChange; }
  void SetOnChange(TPerioChangeEvent handler) { m_onChange = std::move(handler); }

  // The chart's key handling (the editor hands it Tab, Shift+Tab, Up and Down).
  // True when the key was one of those.
  bool ChartKey(int key, Qt::KeyboardModifiers modifiers);
  // Lays the chart out for its present size and fonts.
  void LayoutChart();

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool event(QEvent* e) override;

private:
  friend class TPerioEdit;
  void EditorTextChanged(const QString& text);
  int SextantCellOf(int column) const;
  int EditorLength(int row, const QString& text) const;
  static int FirstColumnOf(int cell);
  static int UpperRow(int kind) { return kind; }
  static int LowerRow(int kind) { return 8 - kind; }
  void CheckRow(int row) const;
  void CheckCell(int col, int row) const;
  int SextantValue(int kind, int sextant) const;
  void SetSextantValue(int kind, int sextant, int value);
  void SextantCell(int kind, int sextant, int& col, int& row) const;
  void ToothCell(int tooth, int& col, int& row) const;
  void Leave(bool forward);

  std::array<std::array<QString, 17>, RowCount> m_cells;
  int m_row = 0;
  int m_col = 1;
  TPerioEdit* m_editor = nullptr;
  bool m_muted = false;
  bool m_layingOut = false;
  bool m_refocusing = false;
  TPerioLayout m_layout;
  QFont m_titleFont;
  QColor m_titleColor, m_lineColor, m_color;
  TChangeNotifier m_titleFontNotifier{*this};
  TPerioChangeEvent m_onChange;
};
