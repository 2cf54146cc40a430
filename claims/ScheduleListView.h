#pragma once
// The course list of the schedule reconciliation and EDI preparation windows: a
// header of nine sections over an owner-drawn list of TScheduleRows. The tick box
// (the first 14 pixels of a row, or Space) ticks a row; the adjust command, a double
// click or Enter opens the "Schedule Adjustment" dialog for the selected row.

#include <QWidget>

#include <functional>

class QHeaderView;
class QListView;
class QStandardItemModel;
class TScheduleAdjustmentForm;
class TScheduleRows;
class TScheduleRowsModel;

class TScheduleListView : public QWidget {
  Q_OBJECT
public:
  TScheduleListView(TScheduleRows& rows, QWidget* parent = nullptr);

  // The rows were read again: the list shows them.
  void Reload();
  // Repaints every row.
  void Repaint();
  int SelectedRow() const;
  void SelectRow(int row);
  // Toggles the row's tick.
  void ToggleTick(int row);
  void SetAllTicked(bool ticked);
  // The adjustment dialog for the selected row with a course; true when its OK changed
  // the adjustments.
  bool AdjustSelected();
  // Whether a row can be adjusted at all (true unless a window says otherwise).
  void SetAdjustable(bool adjustable) { m_adjustable = adjustable; }
  // A press at the point of the list's viewport, as the mouse makes it.
  void PressAt(const QPoint& point);

  // Runs the adjustment dialog (exec by default; tests answer it).
  std::function<int(TScheduleAdjustmentForm&)> RunAdjustmentDialog;

  QHeaderView* Header() const { return m_header; }
  QListView* List() const { return m_list; }

signals:
  void selectionChanged(bool selected);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void place();
  TScheduleRows& m_rows;
  QHeaderView* m_header;
  QStandardItemModel* m_headerModel;
  QListView* m_list;
  TScheduleRowsModel* m_model;
  bool m_tickPress = false;
  bool m_adjustable = true;
};
