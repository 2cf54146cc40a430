#pragma once
// The window in which reception finds a patient by number or by surname. The main
// window makes it once and keeps it, so the last search is still there when it is
// opened again.

#include <QAbstractTableModel>
#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeView;

// The found patients as the list shows them: one row per ID, a row's patient loaded
// from the data server only when the list asks for the row, its texts kept until the
// window is shown again.
class TFindPatientRows : public QAbstractTableModel {
  Q_OBJECT
public:
  enum { ColCode, ColForename, ColSurname, ColDOB, ColDentist, ColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  // Replaces the rows (the caller brackets it with the model's reset).
  void SetIDs(std::vector<int32_t> ids);
  int32_t IDAt(int row) const;
  // Forgets the kept texts: each row's patient is read again when the list next asks
  // for the row.
  void ReadAgain();
  // Reads of a row's patient so far.
  int LoadedRowCount() const { return m_loaded; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  friend class TFindPatientForm;

private:
  using Texts = std::array<QString, ColumnCount>;
  const Texts& textsOf(int row) const;

  std::vector<int32_t> m_ids;
  mutable std::vector<std::optional<Texts>> m_texts;
  mutable int m_loaded = 0;
};

class TFindPatientForm : public QDialog {
  Q_OBJECT
public:
  explicit TFindPatientForm(QWidget* owner = nullptr);

  // The data-server ID of the selected row; 0 when no row is selected.
  int32_t SelectedPatientID() const;

  // Searches again for the boxes' texts; changes made while a search runs are ignored.
  void Search();

  // What the Help button does; unset, the application's help (ui/ApplicationHelp.h).
  std::function<void()> OnHelp;

  QLineEdit* InitialEdit() const { return m_initialEdit; }
  QLineEdit* FindEdit() const { return m_findEdit; }
  QTreeView* ListView() const { return m_listView; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  QPushButton* HelpButton() const { return m_helpButton; }
  const TFindPatientRows& Rows() const { return *m_rows; }

protected:
  // The rows are read again (a patient may have changed since they were read), the
  // find box gets the focus with its text selected.
  void showEvent(QShowEvent* event) override;
  // Up and Down in either box move the list's selection.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::vector<int32_t> findIDs() const;
  void selectRow(int row);
  void updateOK();

  QLineEdit* m_initialEdit;
  QLineEdit* m_findEdit;
  QTreeView* m_listView;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
  QPushButton* m_helpButton;
  TFindPatientRows* m_rows;
  bool m_searching = false;
};
