/*
 * Stores the grid as a vector of rows, each holding exactly m_colCount cells. Changing either
 * count restores that width, which the unchecked indexing behind contains() relies on. Text and
 * row-count signals go out only when the value really differs.
 */
#include "ui/StringGrid.h"

#include <algorithm>

TStringGrid::TStringGrid(int colCount, int rowCount, QObject* parent)
    : QObject(parent), m_colCount(std::max(colCount, 0)) {
  SetRowCount(rowCount);
}

void TStringGrid::SetColCount(int count) {
  m_colCount = std::max(count, 0);
  // Going from 5 columns to 3 keeps the texts of columns 0 to 2; widening adds empty ones.
  for (RowData& row : m_rows) row.cells.resize(size_t(m_colCount));
}

void TStringGrid::SetRowCount(int count) {
  count = std::max(count, 0);
  if (count == RowCount()) return;
  m_rows.resize(size_t(count));
  // A row just added has no cells yet, so reading it would run past its end without this.
  for (RowData& row : m_rows) row.cells.resize(size_t(m_colCount));
  emit RowCountChanged(count);
}

QString TStringGrid::Cell(int col, int row) const {
  return contains(col, row) ? m_rows[size_t(row)].cells[size_t(col)] : QString();
}

void TStringGrid::SetCell(int col, int row, const QString& text) {
  if (!contains(col, row)) return;
  QString& cell = m_rows[size_t(row)].cells[size_t(col)];
  if (cell == text) return;
  cell = text;
  emit CellChanged(col, row);
}

TPersistent* TStringGrid::Object(int row) const {
  return row >= 0 && row < RowCount() ? m_rows[size_t(row)].object : nullptr;
}

void TStringGrid::SetObject(int row, TPersistent* object) {
  if (row >= 0 && row < RowCount()) m_rows[size_t(row)].object = object;
}

void TStringGrid::SetCurrentCell(int col, int row) {
  m_col = col;
  m_row = row;
}

void TStringGrid::InvalidateCell(int col, int row) {
  if (contains(col, row)) emit CellInvalidated(col, row);
}
