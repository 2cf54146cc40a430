#pragma once
// The window the staff reports share: the staff to report on ticked on the left, a
// date range at the top, the result rows in a list on the right (asked only for the
// rows on screen, each filled when it is painted), an export button and a status bar
// with the row count and progress messages. The result is rebuilt from scratch on
// every change of the ticked staff or of a day.
//
// Make a report window with NewReportForm<T>(...): the creation steps call the
// window's own operations, which a constructor cannot.

#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"
#include "reports/ReportProgress.h"
#include "ui/DateEdit.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>
#include <unordered_map>

class IIDEnumerator;
class QIODevice;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTreeView;
class QVBoxLayout;
class QWidget;
class TBaseStaffReportForm;

// What the list shows of one row: the first column and the ones after it.
struct TReportRow {
  QString Caption;
  QStringList SubItems;
};

struct TReportColumn {
  QString Caption;
  int Width = 0;  // design pixels; 0: the list's default
  Qt::Alignment Alignment = Qt::AlignLeft;
};

// The list's rows: a count, each row filled by the window when the view asks for it.
// Filled rows are kept until the next rebuild (a bounded number of them).
class TReportRowsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TReportRowsModel(TBaseStaffReportForm& form) : m_form(&form) {}
  // The window is going: no row is filled any more.
  void Detach();

  void SetColumns(const QList<TReportColumn>& columns);
  const QList<TReportColumn>& Columns() const { return m_columns; }
  void SetRowCount(int count);
  // Drops the filled rows so that the view asks again.
  void Refill();
  // How many rows were filled since the model was made (for tests and benchmarks).
  int64_t FillCount() const { return m_fills; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The texts of a row, filled when not kept.
  const TReportRow& Row(int row) const;

private:
  TBaseStaffReportForm* m_form;
  QList<TReportColumn> m_columns;
  int m_rows = 0;
  mutable std::unordered_map<int, TReportRow> m_filled;
  mutable int64_t m_fills = 0;
};

class TBaseStaffReportForm : public QDialog {
  Q_OBJECT
public:
  explicit TBaseStaffReportForm(QWidget* parent = nullptr);
  ~TBaseStaffReportForm() override;

  // The creation steps that follow the constructor: the dates, the staff list, the
  // rows' hook, the status and the export button. A derived window adds its own
  // steps after the inherited ones.
  virtual void Initialise();

  // --- the report's operations, in their order
  virtual int RowCount() = 0;
  virtual void ClearRows() = 0;
  virtual void AddStaffRows(int32_t staffID) = 0;
  virtual TStaffTypes StaffKinds() const;
  virtual QString ItemWord(bool singular) const;
  virtual QString StatusText();
  virtual void UpdateStatus();
  virtual void InitialiseDates();
  virtual void Export();
  virtual void EnableExport(bool enabled);
  virtual void Rebuild();
  virtual void BeforeShowRows();

  // The texts of row `row` for the list. Filling a row never raises.
  virtual void FillRow(int row, TReportRow& texts) = 0;

  // --- shared routines
  // The staff member's initials (or name) through a one-member cache; the ID in
  // decimal when they are empty, and also for an ID that no member has (a member who
  // has left the practice): "0" below 1.
  QString StaffInitials(int32_t staffID);
  QString StaffName(int32_t staffID);
  void ShowProgressMessage(const QString& text);
  static void WriteLine(QIODevice& stream, const QString& text);
  // Writes the patients of the enumerator as the mail-merge data file of a letter and
  // then offers the letter: see the .cpp.
  void ExportMailMerge(IIDEnumerator& patients, const QString& defaultFileName, const QString& defaultTemplate,
                       const QString& templateKey);

  // The save dialog of an export, in the key's templates data folder; false when
  // cancelled.
  bool ChooseExportFile(const QString& templateKey, const QString& defaultFileName, QString& fileName);
  // Replaces the file by the content (whole or not at all), with the status messages
  // "Writing export file...", then "%s created" or "Error %s creating %s".
  void WriteExportFile(const QString& fileName, const QByteArray& content);
  // Offers the key's mail-merge letter (the remembered one, else the default) and
  // remembers the one opened.
  void OfferMergeLetter(const QString& templateKey, const QString& defaultTemplate);

  TDateTime From() const { return m_from; }
  TDateTime To() const { return m_to; }
  // Stores the day (without its time) and rebuilds when it differs from the stored one.
  void SetFromDate(TDateTime day);
  void SetToDate(TDateTime day);
  // Ticks the line of the staff ID (without a rebuild); false when none carries it.
  bool SetStaffTicked(int32_t staffID, bool ticked);
  int RebuildCount() const { return m_rebuilds; }

  // --- the controls
  TDateEdit* FromDatePicker() const { return m_fromPicker; }
  TDateEdit* ToDatePicker() const { return m_toPicker; }
  QLabel* FromLabel() const { return m_fromLabel; }
  QLabel* ToLabel() const { return m_toLabel; }
  QLabel* StaffLabel() const { return m_staffLabel; }
  QListWidget* StaffListbox() const { return m_staffList; }
  QPushButton* AllBtn() const { return m_allBtn; }
  QPushButton* NoneBtn() const { return m_noneBtn; }
  QLabel* PreviewLabel() const { return m_previewLabel; }
  QTreeView* ListView() const { return m_listView; }
  TReportRowsModel* Rows() const { return m_model; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CloseButton() const { return m_closeButton; }
  QProgressBar* ProgressBar() const { return m_progressBar; }
  QString StatusPanel(int index) const;
  void SetStatusPanel(int index, const QString& text);

protected:
  // The progress bar over `count` rows, shown while the guard lives, and the progress
  // window with the caption once the work has run a second.
  class TProgressGuard {
  public:
    TProgressGuard(TBaseStaffReportForm& form, int count, const QString& caption);
    ~TProgressGuard();
    void Step(int done);  // moves the bar every so many rows
    void Finish();        // the bar at its end
  private:
    QProgressBar* m_bar;
    TReportProgress m_window;
  };

  void SetColumns(const QList<TReportColumn>& columns);
  // Replaces one column's caption and width.
  void SetColumn(int index, const TReportColumn& column);
  // The right panel's layout: the list stands in it; windows add their own controls.
  QVBoxLayout* RightLayout() const { return m_rightLayout; }
  // The button row under the list (progress bar, stretch, export, close).
  QWidget* ButtonRow() const { return m_buttonRow; }
  // The strip with the date pickers.
  QWidget* DateStrip() const { return m_dateStrip; }
  // The staff IDs of the ticked lines, top to bottom.
  QList<int32_t> TickedStaff() const;
  // A picker's typing ends (Enter, the focus leaving): a text that is no date is refused.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // A picker whose text is no date: its refusal is shown once the current event has
  // been handled; true then.
  bool refuseTypedText(TDateEdit* picker);
  void fillStaffList();
  void setAllTicked(bool ticked);
  void pickerChanged(TDateEdit* picker, TDateTime& stored);
  TStaffMember* cachedMember(int32_t staffID);

  QWidget* m_dateStrip = nullptr;
  QLabel* m_fromLabel = nullptr;
  TDateEdit* m_fromPicker = nullptr;
  QLabel* m_toLabel = nullptr;
  TDateEdit* m_toPicker = nullptr;
  QSplitter* m_splitter = nullptr;
  QLabel* m_staffLabel = nullptr;
  QListWidget* m_staffList = nullptr;
  QPushButton* m_allBtn = nullptr;
  QPushButton* m_noneBtn = nullptr;
  QLabel* m_previewLabel = nullptr;
  QVBoxLayout* m_rightLayout = nullptr;
  QTreeView* m_listView = nullptr;
  TReportRowsModel* m_model = nullptr;
  QWidget* m_buttonRow = nullptr;
  QPushButton* m_okButton = nullptr;
  QPushButton* m_closeButton = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QStatusBar* m_statusBar = nullptr;
  QLabel* m_statusPanels[2] = {nullptr, nullptr};

  // The last staff member looked up: the mediator's staff list it came from, the ID.
  std::shared_ptr<IStaff> m_cachedStaff;
  int32_t m_cachedID = -1;
  TStaffMember* m_cachedMember = nullptr;
  TDateTime m_from = 0;
  TDateTime m_to = 0;
  int m_rebuilds = 0;
  bool m_initialised = false;
};

// Makes a report window and runs its creation steps.
template <class Form, class... Args>
std::unique_ptr<Form> NewReportForm(Args&&... args) {
  auto form = std::make_unique<Form>(std::forward<Args>(args)...);
  form->Initialise();
  return form;
}
