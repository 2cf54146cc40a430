#pragma once
// The window in which the practice manages its dated fee scales: a scale chosen by its
// date is edited in a grid (on a clone, the working copy, until it is saved), its
// amounts in the properties dialog; new scales are made empty or from another's lines,
// a scale is exported to a fee-scale file, an NHS fee file (scrambled) or a plain one
// is loaded and merged into the scale in force at its date, and a scale is deleted.
// Changes go to the data store at once; the rest of the program goes on with the
// scales it loaded until it is started again.

#include "model/decl/FeeScalesIntf.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QMenu;
class QAction;
class QPushButton;
class QTableView;

// "dd-mmm-yyyy", as the lists and questions show a scale's date.
QString FeeScaleDateText(TDateTime date);

// The fee lines of the working copy as a grid: row 0 of the view is the header, so
// data row r (0-based here) is fee line r. Each line is split once when first shown
// and again only when it changes.
class TFeeLinesModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // Column 0 category, 1 treatment code, 2 description, 3 NHS code, then for each fee
  // type its fee and patient charge.
  explicit TFeeLinesModel(const QStringList& feeTypeNames, QObject* parent = nullptr);

  // The scale shown (null: none); every row is split again when first shown.
  void SetFeeScale(std::shared_ptr<IFeeScale2> scale);
  const std::shared_ptr<IFeeScale2>& FeeScale() const { return m_scale; }
  // One row per line, and at least one (with the header, one row more than there are
  // lines and at least two).
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A text that differs from the cell's pads the line with empty fields up to the
  // column and writes it back; the empty row of a scale without lines gets its line
  // first. Calls OnModified then. A fee column takes only an amount or nothing: any
  // other text changes nothing and goes to OnRefused with the reason.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Empty line inserted before row (row = line count appends).
  void InsertLine(int row);
  void DeleteLine(int row);
  // How many lines have been split (for tests of the splitting).
  int SplitCount() const { return m_splits; }

  std::function<void()> OnModified;
  // A fee cell's text refused, with the message saying why.
  std::function<void(const QString& message)> OnRefused;

private:
  const QStringList& fields(int row) const;

  QStringList m_headers;
  std::shared_ptr<IFeeScale2> m_scale;
  mutable std::vector<std::optional<QStringList>> m_rows;
  mutable int m_splits = 0;
};

// The list's entries: each stands for one stored scale, by ID until it is first drawn
// or chosen, then the scale itself.
class TFeeScaleEntries : public QAbstractListModel {
  Q_OBJECT
public:
  struct TEntry {
    int32_t ID = 0;
    std::shared_ptr<IFeeScale2> Scale;
  };

  void SetIDs(const std::vector<int32_t>& ids);
  void Append(std::shared_ptr<IFeeScale2> scale);
  void Remove(int index);
  int Count() const { return int(m_entries.size()); }
  // The entry's scale, loaded through the manager when needed.
  std::shared_ptr<IFeeScale2> Scale(int index);
  bool IsLoaded(int index) const { return bool(m_entries[std::size_t(index)].Scale); }
  int IndexOf(const IFeeScale2* scale) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // The date, loading the entry; empty when it cannot be loaded.
  QVariant data(const QModelIndex& index, int role) const override;

private:
  mutable std::vector<TEntry> m_entries;
  bool m_quiet = false;
};

// A file dialog's question: the class library's filter form ("Fee scale files
// (*.csv)|*.csv|...").
struct TFeeScaleFileRequest {
  QString Folder;
  QString Filter;
  QString DefaultExt;
};

class TFeeScalesForm2 : public QDialog {
  Q_OBJECT
public:
  static constexpr int DesignWidth = 696;
  static constexpr int DesignHeight = 483;
  static constexpr int DefaultRowHeight = 16;

  // The fee-type names give the grid's fee columns; without them the practice's.
  explicit TFeeScalesForm2(QWidget* owner = nullptr, std::optional<QStringList> feeTypeNames = {});
  ~TFeeScalesForm2() override;

  // The list, the latest scale shown.
  void FormCreate();
  // Shows the scale (null: none) unless it is the one shown.
  void ShowFeeScale(const std::shared_ptr<IFeeScale2>& scale);
  // The save prompt: false when the user cancels.
  bool CheckSave();
  void SaveChanges();

  void FeeScalesComboChange(int index);
  void AddButtonClick();
  void InsertButtonClick();
  void DeleteButtonClick();
  void PropertiesItemClick();
  void NewItemClick();
  void ExportItemClick();
  void LoadNHSItemClick();
  void ImportItemClick();
  void DeleteFeeScaleItemClick();
  // Imports a fee-scale file's lines (see the window's comment); everything is checked
  // before anything is stored, and nothing changes when a check fails.
  void ImportLines(const QStringList& lines);
  // Stores the new scale, adds it to the list and chooses it.
  void AddFeeScale(const std::shared_ptr<IFeeScale2>& scale);

  const std::shared_ptr<IFeeScale2>& ChosenFeeScale() const { return m_chosen; }
  const std::shared_ptr<IFeeScale2>& WorkingCopy() const { return m_lines->FeeScale(); }
  bool Modified() const { return m_modified; }
  void SetModified(bool modified) { m_modified = modified; }

  QComboBox* FeeScalesCombo() const { return m_combo; }
  QPushButton* AddButton() const { return m_addButton; }
  QPushButton* InsertButton() const { return m_insertButton; }
  QPushButton* DeleteButton() const { return m_deleteButton; }
  QTableView* Grid() const { return m_grid; }
  TFeeLinesModel* Lines() const { return m_lines; }
  TFeeScaleEntries* Entries() const { return m_entries; }
  QMenu* PopupMenu() const { return m_popup; }
  QAction* NewItem() const { return m_newItem; }
  QAction* ImportItem() const { return m_importItem; }
  QAction* ExportItem() const { return m_exportItem; }
  QAction* LoadNHSItem() const { return m_loadNHSItem; }
  QAction* DeleteFeeScaleItem() const { return m_deleteFeeScaleItem; }
  QAction* PropertiesItem() const { return m_propertiesItem; }

  // Runs the two dialogs modally (exec() unless a test replaces it).
  std::function<int(QDialog&)> RunDialog;
  // The open and the save dialog: true with the chosen file's path.
  std::function<bool(const TFeeScaleFileRequest&, QString& fileName)> ChooseOpenFile;
  std::function<bool(const TFeeScaleFileRequest&, QString& fileName)> ChooseSaveFile;

  // The key of the NHS fee files' scramble.
  static const QByteArray NHSFileKey;
  // A fee file larger than this is no fee file.
  static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

  // Runs the save prompt; the window stays open when it is cancelled.
  void reject() override;

private:
  void updateControls();
  void selectShownEntry();
  void loadFile(const QString& filter, const QString& defaultExt, bool unscramble);
  static QString changesNotice();

  QComboBox* m_combo;
  QPushButton* m_addButton;
  QPushButton* m_insertButton;
  QPushButton* m_deleteButton;
  QTableView* m_grid;
  TFeeLinesModel* m_lines;
  TFeeScaleEntries* m_entries;
  QMenu* m_popup;
  QAction* m_newItem;
  QAction* m_importItem;
  QAction* m_exportItem;
  QAction* m_loadNHSItem;
  QAction* m_deleteFeeScaleItem;
  QAction* m_propertiesItem;

  std::shared_ptr<IFeeScale2> m_chosen;
  bool m_modified = false;
  bool m_choosing = false;
};
