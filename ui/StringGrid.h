#pragma once
// A grid of texts as a window keeps it: columns and rows of cells, row 0 and column
// 0 being headers where a window says so, an object kept beside each row (in column
// 0), the current cell and whether its in-place editor is open. It holds what a grid
// control shows, so that the code that fills it runs without a window; the control
// repaints from the signals.

#include <QObject>
#include <QString>

#include <vector>

class TPersistent;

class TStringGrid : public QObject {
  Q_OBJECT
public:
  explicit TStringGrid(int colCount = 5, int rowCount = 5, QObject* parent = nullptr);

  int ColCount() const { return m_colCount; }
  void SetColCount(int count);
  int RowCount() const { return int(m_rows.size()); }
  // New rows are empty; rows beyond the count are dropped with their objects.
  void SetRowCount(int count);

  // Empty outside the grid.
  QString Cell(int col, int row) const;
  // Nothing outside the grid.
  void SetCell(int col, int row, const QString& text);
  // The object kept with the row (not owned); null outside the grid.
  TPersistent* Object(int row) const;
  void SetObject(int row, TPersistent* object);

  int Col() const { return m_col; }
  int Row() const { return m_row; }
  void SetCurrentCell(int col, int row);
  // Whether the current cell's in-place editor is open.
  bool EditorMode() const { return m_editorMode; }
  void SetEditorMode(bool value) { m_editorMode = value; }

  // Asks the control to repaint a cell whose text did not change (its picture did).
  void InvalidateCell(int col, int row);

signals:
  void CellChanged(int col, int row);
  void CellInvalidated(int col, int row);
  void RowCountChanged(int count);

private:
  struct RowData {
    std::vector<QString> cells;
    TPersistent* object = nullptr;
  };
  bool contains(int col, int row) const { return col >= 0 && col < m_colCount && row >= 0 && row < RowCount(); }

  int m_colCount;
  std::vector<RowData> m_rows;
  int m_col = 0;
  int m_row = 0;
  bool m_editorMode = false;
};
