#pragma once
// The week at a glance: the booked time of one or two staff selections from Monday
// to Saturday as coloured blocks, one column per member within each day and one row
// per appointment slot. A click picks a member, a day and a slot time; Goto (or a
// double click) closes the window with OK so that the book can go there.

#include "platform/SysUtils.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>

#include <array>
#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QHeaderView;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QToolButton;

class TWeekAtAGlanceForm : public QDialog {
  Q_OBJECT
public:
  // Group codes of the selections; any other value from GroupFirst on means nobody.
  static constexpr int32_t AllStaff = 0x7FFFFFFC;
  static constexpr int32_t Dentists = 0x7FFFFFFE;
  static constexpr int32_t Hygienists = 0x7FFFFFFD;
  static constexpr int32_t GroupFirst = 0x7FFFFF9B;
  static constexpr int DayCount = 6;

  // One appointment's rows in its member's column, and where it is drawn.
  struct Cell {
    int FirstRow = 0;
    int RowCount = 0;
    QRect Rect;
  };
  struct Column {
    int32_t StaffID = 0;
    QColor Colour;
    std::vector<Cell> Cells;
  };

  explicit TWeekAtAGlanceForm(QWidget* owner = nullptr);

  // Shows the week of the date, Monday to Saturday; a Sunday shows the next week.
  void SetWeek(TDateTime date);
  void SetFirstHour(int hour);
  void SetLastHour(int hour);
  void SetStaff(const std::vector<int32_t>& staffIDs);
  // A staff ID or a group code for the first selection.
  void SetSelection(int32_t selection);
  void SetSelection2(int32_t selection);

  int32_t ChosenStaffID() const { return m_chosenStaffID; }
  TDateTime ChosenDateTime() const { return m_chosenDateTime; }

  // The members of a selection: visible dentists and/or hygienists for a group, the
  // ID itself for a member.
  static std::vector<int32_t> MembersOf(int32_t selection);

  TDateTime WeekStart() const { return m_weekStart; }
  int RowCount() const { return m_rowCount; }
  int RowHeight() const { return m_rowHeight; }
  int RulerWidth() const { return m_rulerWidth; }
  int DayWidth() const { return m_dayWidth; }
  int StaffColWidth() const { return m_staffColWidth; }
  const std::vector<int32_t>& StaffIDs() const { return m_staffIDs; }
  const std::array<std::vector<Column>, DayCount>& Week() const { return m_week; }
  QRect Highlight() const { return m_highlight; }
  // Queries of the data server made so far (one for each change the user sees).
  int LoadCount() const { return m_loadCount; }

  // A press on the grid at the point (paint box coordinates).
  void PaintBoxMouseDown(const QPoint& point);
  void PaintBoxDblClick();

  QToolButton* LeftBtn() const { return m_leftBtn; }
  QToolButton* RightBtn() const { return m_rightBtn; }
  QLabel* DatePanel() const { return m_datePanel; }
  QPushButton* GotoButton() const { return m_gotoButton; }
  QComboBox* StaffCombo() const { return m_staffCombo; }
  QComboBox* Staff2Combo() const { return m_staff2Combo; }
  QCheckBox* Staff2CheckBox() const { return m_staff2CheckBox; }
  QHeaderView* Header() const { return m_header; }
  QWidget* PaintBox() const { return m_paintBox; }

  // Draws the ruler, the grid, the blocks and the highlight frame.
  void PaintGrid(QImage& buffer) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void showWeek();
  void loadWeek();
  void layoutGrid();
  void placeCells();
  QRect hitTest(const QPoint& point);
  void setHighlight(QRect rect);
  void dateChangeClick(int days);
  void staffComboClick();
  void staff2ComboClick();
  void staff2CheckBoxClick();
  void updateStaff2Controls();
  void syncCombos();
  void rebuildStaff();
  void fillCombos();

  QToolButton* m_leftBtn;
  QLabel* m_datePanel;
  QToolButton* m_rightBtn;
  QPushButton* m_gotoButton;
  QComboBox* m_staffCombo;
  QComboBox* m_staff2Combo;
  QCheckBox* m_staff2CheckBox;
  QWidget* m_area;
  QHeaderView* m_header;
  QStandardItemModel* m_headerModel;
  QWidget* m_paintBox;

  std::vector<int32_t> m_staffIDs;
  TDateTime m_weekStart = 0;
  int m_firstHour = 8;
  int m_lastHour = 20;
  int m_slotsPerHour = 6;
  int m_minutesPerSlot = 10;
  int m_rowCount = 72;
  int m_rulerWidth = 0;
  int m_staffColWidth = 0;
  int m_dayWidth = 0;
  int m_rowHeight = 1;
  int m_hourHeight = 6;
  std::array<std::vector<Column>, DayCount> m_week;
  int32_t m_selection1 = AllStaff;
  int32_t m_selection2 = AllStaff;
  QRect m_highlight;
  int32_t m_chosenStaffID = 0;
  TDateTime m_chosenDateTime = 0;
  QList<QPixmap> m_swatches;
  int m_loadCount = 0;
  bool m_loaded = false;
};
