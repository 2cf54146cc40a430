#pragma once
// The "Appointments" page of the patient window: every appointment of the patient,
// newest first, in a list whose rows are read from the data server when first shown
// and kept while the list of IDs stays; "&Goto appointment" takes the main window's
// appointment book to the chosen one and closes the patient window as OK would.

#include "patient/PatientTabReg.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPixmap>
#include <QStringList>

#include <optional>
#include <vector>

class QAction;
class QPushButton;
class QTreeView;

// What one row shows: the caption (the date, or the row's failure), the other
// columns' texts and the status image (-1: none).
struct TApptHistoryRow {
  QString Caption;
  QStringList SubItems;
  int ImageIndex = -1;
};

// The rows over the patient's appointment IDs, the last ID first.
class TApptHistoryModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;

  // Replaces the IDs (in the data server's order) and forgets the rows read.
  void SetIDs(std::vector<int32_t> ids);
  const std::vector<int32_t>& IDs() const { return m_ids; }
  // The appointment shown in the row: the ID at count - 1 - row.
  int32_t IDAt(int row) const;
  // The row, read on first use: "Appt %d not found" for an appointment no longer
  // stored; any other failure's message as the caption.
  const TApptHistoryRow& Row(int row) const;
  // How many rows were read from the data server since the IDs were set.
  int RowsRead() const { return m_rowsRead; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // One image per appointment status, in status order.
  static const QList<QPixmap>& ApptImages();

private:
  static TApptHistoryRow ReadRow(int32_t id);

  std::vector<int32_t> m_ids;
  mutable std::vector<std::optional<TApptHistoryRow>> m_rows;
  mutable int m_rowsRead = 0;
};

class TApptHistoryForm : public TPatientTabForm {
  Q_OBJECT
public:
  static const QString Caption;  // "Appointments"

  TApptHistoryForm(QWidget* owner, QWidget* parentControl);

  TApptHistoryModel& Rows() const { return *m_model; }
  QTreeView* ApptHistoryListView() const { return m_list; }
  QAction* GotoAction() const { return m_gotoAction; }
  QPushButton* GotoButton() const { return m_gotoButton; }

  // The row's texts and image.
  const TApptHistoryRow& ApptHistoryListViewData(int row) const { return m_model->Row(row); }
  // Goto: with a selected row and the window's state, the appointment is loaded
  // ("Object %d does not exist" when it is gone), the calendar moved to its day, the
  // current staff member set to its member (not for 0), and the window closed as OK.
  void ApptHistoryListViewDblClick();
  // Goto is enabled only while a row is selected.
  void GotoActionUpdate();

protected:
  // The patient's appointment IDs; none for a patient not stored yet.
  void PatientChanged() override;
public:
  // One of the listed appointments (moved, changed or deleted): the list read afresh.
  void StoredObjectChanged(int32_t id) override;
protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  int SelectedRow() const;

  TApptHistoryModel* m_model;
  QTreeView* m_list;
  QAction* m_gotoAction;
  QPushButton* m_gotoButton;
};

// Registers the page into the tabs under its caption.
void RegisterApptHistoryTab(IPatientTabs& tabs);
