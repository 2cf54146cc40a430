/*
 * Draws and edits a nine-row chart whose texts live in one array indexed by row and by cell,
 * counted from 1. One set of layout numbers places the painting, the cell rectangles and the mouse
 * hits, so LayoutChart runs again on a new size or title font. A press, a key or incoming focus
 * leads to OpenCell, which moves a single shared editor onto a cell and records that cell as
 * current. Typed text flows from the editor's textChanged signal through EditorTextChanged into
 * the array, and leaves through Change as a row kind with a sextant or tooth number.
 */
#include "patient/PerioChart.h"

#include "model/eDentalUtils.h"
#include "platform/SysUtils.h"
#include "ui/WindowsColors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The titles mirror around row 4, which lets LayoutChart find the widest one from rows 0 to 4
// alone.
const char* const kTitles[TPerioChart::RowCount] = {"Interdental", "Brushing", "CPITN",    "Pockets",    "Charting",
                                                    "Pockets",     "CPITN",    "Brushing", "Interdental"};
constexpr uint32_t kBtnFace = 0x8000000F;
constexpr uint32_t kWindow = 0x80000005;

// These rows hold one cell per tooth; the other editable rows hold three sextant cells.
bool IsToothRow(int row) { return row == 3 || row == 5; }

// The height a line of text takes in the font, as the height of "0" is measured.
int TextHeight(const QFont& font) { return QFontMetrics(font).height(); }

// A raised block: highlight on top and left, shadow on bottom and right.
void DrawRaised(QPainter& painter, const QRect& r, const QColor& face, const QPalette& palette) {
  painter.fillRect(r, face);
  painter.setPen(palette.color(QPalette::Light));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(palette.color(QPalette::Dark));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
}

// A groove across at y from x1 to x2 (or down at x when vertical).
void DrawGroove(QPainter& painter, QPoint from, QPoint to, bool vertical, const QPalette& palette) {
  painter.setPen(palette.color(QPalette::Dark));
  painter.drawLine(from, to);
  painter.setPen(palette.color(QPalette::Light));
  const QPoint step = vertical ? QPoint(1, 0) : QPoint(0, 1);
  painter.drawLine(from + step, to + step);
}

}  // namespace

// Whole pixels are shared out and the remainders go to the title column and the margins. With
// width 238, height 578 and a widest title of 70, 164 pixels are left for teeth: ColWidth is 10,
// X0 is 238 - 160 = 78 and TitleX is 4. RowHeight is 64, and the 2 pixels left over give a
// TopMargin of 1.
TPerioLayout PerioLayout(int width, int height, int widestTitle) {
  TPerioLayout layout;
  const int teeth = width - widestTitle - 4;
  layout.ColWidth = std::max(1, teeth / 16);  // a multiple of 16 shared by 16
  layout.X0 = width - 16 * layout.ColWidth;
  layout.TitleX = std::max(2, (layout.X0 - widestTitle) / 2);
  layout.RowHeight = std::max(1, height / TPerioChart::RowCount);
  layout.TopMargin = std::max(0, height % TPerioChart::RowCount) / 2;
  return layout;
}

// ---- TPerioEdit

TPerioEdit::TPerioEdit(TPerioChart& chart) : QLineEdit(&chart), m_chart(chart) {
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setFocusPolicy(Qt::ClickFocus);
  hide();
}

// Qt uses Tab and Backtab for focus traversal in QWidget::event, before keyPressEvent would see
// them, so they have to be caught here to move between cells.
bool TPerioEdit::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      m_chart.ChartKey(key->key(), key->modifiers());
      return true;
    }
  }
  return QLineEdit::event(e);
}

void TPerioEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
    m_chart.ChartKey(e->key(), e->modifiers());
    return;
  }
  // Tab, line feed and carriage return never go into the text.
  const QString text = e->text();
  if (text == QLatin1String("\t") || text == QLatin1String("\n")) return;
  QLineEdit::keyPressEvent(e);
}

void TPerioEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  QWidget* now = QApplication::focusWidget();
  // The editor stays open when focus goes to the chart, which hides it itself where needed, and
  // when no widget of the application has focus, as after switching to another program.
  if (now && now != &m_chart && now != this) hide();
}

// ---- TChangeNotifier

void TChangeNotifier::Changed() {
  // The title width decides X0 and the column width, so a repaint alone would draw the new font
  // into the old columns.
  m_chart.LayoutChart();
  m_chart.update();
}

// ---- TPerioChart

TPerioChart::TPerioChart(QWidget* parent)
    : QFrame(parent),
      m_titleFont(font()),
      m_titleColor(ColorToQColor(kBtnFace)),
      m_lineColor(ColorToQColor(kBtnFace)),
      m_color(ColorToQColor(kWindow)) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer erases the background, so paintEvent must fill the whole client area on each
  // paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(240, 580);
  // A hidden widget gets its resize event only when it is shown, so the layout is computed here
  // for callers that use it earlier.
  LayoutChart();
}

TPerioEdit* TPerioChart::CreateEditor() { return new TPerioEdit(*this); }

void TPerioChart::Change(int rowType, int index) {
  if (m_onChange) m_onChange(this, rowType, index);
}

void TPerioChart::CheckRow(int row) const {
  if (row < 0 || row > 8) throw Exception(Format(u"Row %d not in range %d..%d", {row, 0, 8}));
}

int TPerioChart::CellCount(int row) const {
  CheckRow(row);
  // A count of 0 leaves no valid column, so CheckCell refuses every cell of the fixed row.
  if (row == FixedRow) return 0;
  return IsToothRow(row) ? 16 : 3;
}

int TPerioChart::RowKind(int row) const {
  CheckRow(row);
  if (row == FixedRow) throw EPerioError(Format(u"%d is a fixed (tooth) row", {row}));
  // Lower rows mirror the upper ones: row 5 gives kind 3 and row 8 gives kind 0.
  return row < FixedRow ? row : 8 - row;
}

void TPerioChart::CheckCell(int col, int row) const {
  const int count = CellCount(row);
  if (col < 1 || col > count)
    throw Exception(Format(u"Col %d not in range %d..%d for row %d", {col, 1, count, row}));
}

QString TPerioChart::Cells(int col, int row) const {
  CheckCell(col, row);
  return m_cells[row][col];
}

void TPerioChart::SetCells(int col, int row, const QString& text) {
  CheckCell(col, row);
  m_cells[row][col] = text;
  update(CellRect(col, row));
  // m_row and m_col keep naming the editor's last cell while it is hidden, so its text is kept in
  // step then too. Setting a different text fires textChanged and so ends in Change.
  if (m_editor && m_row == row && m_col == col) {
    // The limit is raised before the text goes in, because QLineEdit cuts a text to the limit in
    // force.
    m_editor->setMaxLength(EditorLength(row, text));
    m_editor->setText(text);
  }
}

// Lower sextants run from right to left: sextant 4 is cell 3 and sextant 6 is cell 1 of the lower
// row.
void TPerioChart::SextantCell(int kind, int sextant, int& col, int& row) const {
  // Sextants outside 1-6 land outside cells 1-3 and raise the cell range error.
  if (sextant <= 3) {
    row = UpperRow(kind);
    col = sextant;
  } else {
    row = LowerRow(kind);
    col = 7 - sextant;
  }
}

// The lower teeth also run backwards: tooth 17 is column 16 of row 5 and tooth 32 is column 1.
// Teeth 0 and 33 both give column 0, which the cell check in Cells and SetCells then refuses.
void TPerioChart::ToothCell(int tooth, int& col, int& row) const {
  if (tooth <= 16) {
    row = 3;
    col = tooth;
  } else {
    row = 5;
    col = 33 - tooth;
  }
}

int TPerioChart::SextantValue(int kind, int sextant) const {
  int col = 0, row = 0;
  SextantCell(kind, sextant, col, row);
  return TeDentalUtils::ParsePerioValue(Cells(col, row));
}

void TPerioChart::SetSextantValue(int kind, int sextant, int value) {
  int col = 0, row = 0;
  SextantCell(kind, sextant, col, row);
  SetCells(col, row, TeDentalUtils::PerioValueText(value));
}

int TPerioChart::Interdental(int sextant) const { return SextantValue(0, sextant); }
void TPerioChart::SetInterdental(int sextant, int value) { SetSextantValue(0, sextant, value); }
int TPerioChart::Brushing(int sextant) const { return SextantValue(1, sextant); }
void TPerioChart::SetBrushing(int sextant, int value) { SetSextantValue(1, sextant, value); }
int TPerioChart::Cpitn(int sextant) const { return SextantValue(2, sextant); }
void TPerioChart::SetCpitn(int sextant, int value) { SetSextantValue(2, sextant, value); }

QString TPerioChart::PocketText(int tooth) const {
  int col = 0, row = 0;
  ToothCell(tooth, col, row);
  return Cells(col, row);
}

void TPerioChart::SetPocketText(int tooth, const QString& text) {
  int col = 0, row = 0;
  ToothCell(tooth, col, row);
  SetCells(col, row, text);
}

// CPITN and pocket cells take two characters, interdental and brushing cells one. RowKind raises
// the error for the fixed row.
int TPerioChart::EditorLength(int row, const QString& text) const {
  // A longer text already in the cell is shown whole: the editor would cut it short
  // and report the shortened text as typed.
  return std::max(RowKind(row) >= 2 ? 2 : 1, int(text.size()));
}

int TPerioChart::SextantCellOf(int column) const { return column <= 5 ? 1 : column <= 11 ? 2 : 3; }

int TPerioChart::FirstColumnOf(int cell) { return cell == 1 ? 1 : cell == 2 ? 6 : 12; }

// Column 0 means the title column. The arguments are not checked here, and the fixed row is
// measured like a tooth row, with 16 single columns. In a sextant row cell 2 covers tooth columns
// 6 to 11, so it is six columns wide.
QRect TPerioChart::CellRect(int col, int row) const {
  const QPoint origin = contentsRect().topLeft();
  const int top = m_layout.TopMargin + row * m_layout.RowHeight;
  int left = 0, width = m_layout.X0;
  if (col > 0) {
    int first = col, last = col;
    if (!IsToothRow(row) && row != FixedRow) {
      first = FirstColumnOf(col);
      last = col == 1 ? 5 : col == 2 ? 11 : 16;
    }
    left = m_layout.X0 + (first - 1) * m_layout.ColWidth;
    width = (last - first + 1) * m_layout.ColWidth;
  }
  return QRect(origin + QPoint(left, top), QSize(width, m_layout.RowHeight));
}

void TPerioChart::HitTest(const QPoint& pos, int& col, int& row) const {
  const QPoint p = pos - contentsRect().topLeft();
  // Points in the margins or beyond the edges count as the nearest row. The division relies on
  // PerioLayout keeping the row height at 1 or more.
  row = std::clamp((p.y() - m_layout.TopMargin) / m_layout.RowHeight, 0, 8);
  if (p.x() < m_layout.X0) {
    col = 0;
    return;
  }
  col = std::clamp((p.x() - m_layout.X0) / m_layout.ColWidth + 1, 1, 16);
  if (!IsToothRow(row) && row != FixedRow) col = SextantCellOf(col);
}

void TPerioChart::HideEditor() {
  if (!m_editor) return;
  // Hiding a focused widget makes Qt pass the focus on to another one, so the chart takes it
  // first. The flag stops focusInEvent from reopening the cell that is just being closed.
  if (m_editor->hasFocus()) {
    m_refocusing = true;
    setFocus(Qt::OtherFocusReason);
    m_refocusing = false;
  }
  m_editor->hide();
}

// The order matters: the old editor position is closed, the target is checked, and only then is
// the editor filled, recorded as current, shown and focused. A refused cell leaves m_row and m_col
// as they were, with the editor hidden.
void TPerioChart::OpenCell(int col, int row) {
  HideEditor();
  if (!m_editor) {
    m_editor = CreateEditor();
    connect(m_editor, &QLineEdit::textChanged, this, &TPerioChart::EditorTextChanged);
  }
  if (col == 0) col = 1;
  CheckCell(col, row);
  // m_row and m_col still name the previous cell while the new text is loaded. Unmuted,
  // textChanged would write that text into the previous cell and report it as typed.
  m_muted = true;
  try {
    const QRect cell = CellRect(col, row);
    const int h = TextHeight(font());
    m_editor->setFont(font());
    m_editor->setGeometry(cell.left() + 1, cell.top() + (m_layout.RowHeight - h + 1) / 2, cell.width() - 1, h);
    m_editor->setMaxLength(EditorLength(row, m_cells[row][col]));
    m_editor->setText(m_cells[row][col]);
    m_editor->selectAll();
    m_row = row;
    m_col = col;
  } catch (...) {
    // Without this reset a failure would leave the chart deaf to typing until the next successful
    // open.
    m_muted = false;
    throw;
  }
  m_muted = false;
  m_editor->show();
  m_editor->setFocus(Qt::OtherFocusReason);
}

void TPerioChart::EditorTextChanged(const QString& text) {
  if (m_muted) return;
  m_cells[m_row][m_col] = text;
  update(CellRect(m_col, m_row));
  const int kind = RowKind(m_row);
  int index;
  // Turns the cell back into the outside number, the reverse of ToothCell and SextantCell: row 5,
  // column 16 is tooth 17, and row 6, cell 3 is sextant 4.
  if (kind == 3)
    index = m_row == 3 ? m_col : 33 - m_col;
  else
    index = m_row < FixedRow ? m_col : 7 - m_col;
  Change(kind, index);
}

void TPerioChart::Leave(bool forward) {
  // Focus returns to the chart first, so the traversal starts from the chart and not from the
  // editor inside it.
  HideEditor();
  QWidget::focusNextPrevChild(forward);
}

// Moves start from the current cell, whether or not the editor is open. Tab walks the cells row by
// row and skips the fixed row: from row 3, column 16 it goes to row 5, column 1. Past the last
// cell, or before the first with Shift+Tab, focus leaves the chart.
bool TPerioChart::ChartKey(int key, Qt::KeyboardModifiers modifiers) {
  int row = m_row, col = m_col;
  const bool backTab = key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier));
  if (backTab) {
    if (--col < 1) {
      if (--row == FixedRow) --row;
      // This test must come before CellCount, which raises the range error for row -1.
      if (row < 0) {
        Leave(false);
        return true;
      }
      col = CellCount(row);
    }
  } else if (key == Qt::Key_Tab) {
    if (++col > CellCount(row)) {
      if (++row == FixedRow) ++row;
      if (row > 8) {
        Leave(true);
        return true;
      }
      col = 1;
    }
  } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
    // On the outermost rows the key is used up without moving, so the editor stays as it is.
    if (key == Qt::Key_Up ? row == 0 : row == 8) return true;
    row += key == Qt::Key_Up ? -1 : 1;
    if (row == FixedRow) row += key == Qt::Key_Up ? -1 : 1;
    // Moving between row types converts the column. Tooth column 8 becomes sextant cell 2; the
    // other way, cells 1, 2 and 3 lead to tooth columns 3, 8 and 14, near the middle of their
    // span.
    if (IsToothRow(m_row) && !IsToothRow(row))
      col = SextantCellOf(col);
    else if (!IsToothRow(m_row) && IsToothRow(row))
      col = FirstColumnOf(col) + 2;
  } else {
    return false;
  }
  OpenCell(col, row);
  return true;
}

bool TPerioChart::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    // Caught before Qt's own focus traversal; with Ctrl or Alt held the key goes on to the base
    // class.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      ChartKey(key->key(), key->modifiers());
      return true;
    }
  }
  return QFrame::event(e);
}

void TPerioChart::keyPressEvent(QKeyEvent* e) {
  if (!ChartKey(e->key(), e->modifiers())) QFrame::keyPressEvent(e);
}

void TPerioChart::mousePressEvent(QMouseEvent* e) {
  HideEditor();
  int col = 0, row = 0;
  HitTest(e->position().toPoint(), col, row);
  // A press on a title or on the fixed row only closes the editor.
  if (col > 0 && row != FixedRow) OpenCell(col, row);
  QFrame::mousePressEvent(e);
}

void TPerioChart::focusInEvent(QFocusEvent* e) {
  QFrame::focusInEvent(e);
  // Focus arriving from elsewhere reopens the last current cell, which is row 0, cell 1 at the
  // start.
  if (!m_refocusing) OpenCell(m_col, m_row);
}

void TPerioChart::changeEvent(QEvent* e) {
  QFrame::changeEvent(e);
  // A disabled chart must not keep an open editor.
  if (e->type() == QEvent::EnabledChange && !isEnabled()) HideEditor();
  if (e->type() == QEvent::FontChange) {
    LayoutChart();
    update();
  }
}

void TPerioChart::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  LayoutChart();
}

void TPerioChart::LayoutChart() {
  if (m_layingOut) return;
  m_layingOut = true;
  const QFontMetrics titles(m_titleFont);
  int widest = 0;
  for (int row = 0; row <= FixedRow; ++row)
    widest = std::max(widest, titles.horizontalAdvance(QString::fromLatin1(kTitles[row])));
  const QRect client = contentsRect();
  m_layout = PerioLayout(client.width(), client.height(), widest);
  m_layingOut = false;
}

void TPerioChart::SetTitleFont(const QFont& font) {
  m_titleFont = font;
  m_titleFontNotifier.Changed();
}

void TPerioChart::SetTitleColor(const QColor& color) {
  m_titleColor = color;
  update();
}

void TPerioChart::SetLineColor(const QColor& color) {
  m_lineColor = color;
  update();
}

void TPerioChart::SetColor(const QColor& color) {
  m_color = color;
  update();
}

void TPerioChart::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  QPainter painter(this);
  const QRect client = contentsRect();
  painter.setClipRect(client);
  // From here on coordinates are relative to the client area, while CellRect answers in widget
  // coordinates.
  painter.translate(client.topLeft());
  const TPerioLayout& l = m_layout;
  const int w = client.width(), h = client.height();
  const int bottom = l.TopMargin + RowCount * l.RowHeight;
  const QPalette& pal = palette();
  painter.fillRect(QRect(0, 0, w, h), m_color);

  painter.setPen(QPen(m_lineColor, 1, Qt::SolidLine));
  for (int row = 1; row < RowCount; ++row) {
    const int y = l.TopMargin + row * l.RowHeight;
    painter.drawLine(0, y, w, y);
  }
  for (int col = 1; col <= 16; ++col) {
    const int x = l.X0 + (col - 1) * l.ColWidth;
    // The sextant borders run the full height; the other tooth lines cross only rows 3 to 5.
    if (col == 1 || col == 6 || col == 12)
      painter.drawLine(x, 0, x, h);
    else
      painter.drawLine(x, l.TopMargin + 3 * l.RowHeight, x, l.TopMargin + 6 * l.RowHeight);
  }

  // The title column: the top margin and row 0, rows 1 to 7, row 8 and the bottom margin.
  const int row1 = l.TopMargin + l.RowHeight, row8 = l.TopMargin + 8 * l.RowHeight;
  // The title blocks are painted after the grid and cover the row lines that were drawn across the
  // full width.
  DrawRaised(painter, QRect(0, 0, l.X0, row1), m_titleColor, pal);
  DrawRaised(painter, QRect(0, row1, l.X0, row8 - row1), m_titleColor, pal);
  // Only the boundaries inside the middle block need grooves; those at rows 1 and 8 show through
  // the edges of the raised blocks.
  for (int row = 2; row <= 7; ++row) {
    const int y = l.TopMargin + row * l.RowHeight - 1;
    DrawGroove(painter, QPoint(2, y), QPoint(l.X0 - 3, y), false, pal);
  }
  DrawRaised(painter, QRect(0, row8, l.X0, std::max(bottom, h) - row8), m_titleColor, pal);

  painter.setFont(m_titleFont);
  painter.setPen(pal.color(QPalette::ButtonText));
  for (int row = 0; row < RowCount; ++row) {
    const QRect r(l.TitleX, l.TopMargin + row * l.RowHeight, std::max(1, l.X0 - l.TitleX), l.RowHeight);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kTitles[row]));
  }

  // The Charting band: "8" ... "1", "1" ... "8".
  const QRect band(l.X0, l.TopMargin + FixedRow * l.RowHeight, 16 * l.ColWidth, l.RowHeight);
  DrawRaised(painter, band.adjusted(0, 0, -1, -1), m_titleColor, pal);
  for (int col = 2; col <= 16; ++col) {
    const int x = l.X0 + (col - 1) * l.ColWidth - 1;
    DrawGroove(painter, QPoint(x, band.top() + 2), QPoint(x, band.bottom() - 2), true, pal);
  }
  painter.setPen(pal.color(QPalette::ButtonText));
  for (int col = 1; col <= 16; ++col) {
    const QRect r(l.X0 + (col - 1) * l.ColWidth, band.top(), l.ColWidth, l.RowHeight);
    // Counts outward from the midline: column 1 shows 8, columns 8 and 9 both show 1, and column
    // 16 shows 8.
    painter.drawText(r, Qt::AlignCenter, QString::number(col <= 8 ? 9 - col : col - 8));
  }

  painter.setFont(font());
  painter.setPen(pal.color(QPalette::Text));
  const int textHeight = TextHeight(font());
  for (int row = 0; row < RowCount; ++row) {
    if (row == FixedRow) continue;
    const int count = IsToothRow(row) ? 16 : 3;
    for (int col = 1; col <= count; ++col) {
      if (m_cells[row][col].isEmpty()) continue;
      // Takes off the client offset, which the painter's translation would otherwise add a second
      // time.
      const QRect cell = CellRect(col, row).translated(-client.topLeft());
      const QRect r(cell.left() + 2, cell.top() + (l.RowHeight - textHeight + 1) / 2, cell.width() - 2, textHeight);
      painter.drawText(r, Qt::AlignCenter, m_cells[row][col]);
    }
  }
}
