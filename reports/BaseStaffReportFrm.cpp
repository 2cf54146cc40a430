/*
 * Runs a report window: two days, a list of staff to tick and a table of rows. A changed tick or
 * day leads to Rebuild, which clears the rows, calls AddStaffRows for each ticked ID and gives the
 * model the new count. The model stores no report data; it asks the form through FillRow when the
 * view needs a row and keeps a bounded cache of the texts. Initialise must follow construction, as
 * it sets the days and fills the staff list; until then a changed day is stored without a rebuild.
 * The export helpers choose a file, write it whole and offer a merge letter.
 */
#include "reports/BaseStaffReportFrm.h"

#include "integrations/CSVExporter.h"
#include "model/decl/ExportIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/AtomicFile.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "reports/CountedEnumerator.h"
#include "ui/DateEdit.h"
#include "ui/NameControls.h"
#include "ui/ReportDialogs.h"
#include "ui/SharedWidgetRoutines.h"

#include <QPointer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Filled rows kept at most; a screen holds far fewer.
constexpr size_t KeptRows = 1024;
// Each list item carries its staff ID under this role, so ticks are read by ID and do not depend
// on the name shown or the position.
constexpr int StaffIDRole = Qt::UserRole;

// The list's design widths are in pixels of the system font the window was drawn
// for; they grow with the width of the font actually drawn.
int ScaledWidth(const QWidget& widget, int designWidth) {
  // An average character of 7 pixels gives 1.4, so a design width of 40 becomes 56. Fonts of 5
  // pixels or narrower keep the design width, and adding 0.5 rounds to the nearest pixel.
  const double scale = std::max(1.0, widget.fontMetrics().averageCharWidth() / 5.0);
  return static_cast<int>(designWidth * scale + 0.5);
}

}  // namespace

// ---------------------------------------------------------------------------
// TReportRowsModel

void TReportRowsModel::SetColumns(const QList<TReportColumn>& columns) {
  // The cached texts go too, since they were filled for the old columns. The row count stays as it
  // was.
  beginResetModel();
  m_columns = columns;
  m_filled.clear();
  endResetModel();
}

void TReportRowsModel::SetRowCount(int count) {
  beginResetModel();
  // A negative count is taken as 0, because rowCount must not answer less.
  m_rows = std::max(0, count);
  m_filled.clear();
  endResetModel();
}

// Cuts the model off from its form: with no rows the view has nothing to ask for, and Row answers
// empty texts instead of calling the form.
void TReportRowsModel::Detach() {
  beginResetModel();
  m_form = nullptr;
  m_rows = 0;
  m_filled.clear();
  endResetModel();
}

// For rows whose texts changed while their number did not. Unlike a reset, dataChanged lets the
// view keep its selection and scroll position. Without rows or columns there is no valid index to
// name, so nothing is sent.
void TReportRowsModel::Refill() {
  m_filled.clear();
  if (m_rows > 0 && !m_columns.isEmpty()) emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

// A valid parent is a row, and rows have no children: the tree view shows a flat table.
int TReportRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int TReportRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// Answers a row's texts, asking the form on the first request only. The reference points into the
// cache and holds until the cache is next emptied, so use it before asking for another row; for
// the same reason FillRow must not reset the model.
const TReportRow& TReportRowsModel::Row(int row) const {
  auto found = m_filled.find(row);
  if (found != m_filled.end()) return found->second;
  // A full cache is emptied whole instead of row by row: with 1024 rows kept, the next new row
  // starts again from one. Rows still on screen are filled again when they are next painted.
  if (m_filled.size() >= KeptRows) m_filled.clear();
  // The entry exists before it is filled, so a row whose filling fails is not tried again at each
  // paint, only after the cache is emptied.
  TReportRow& texts = m_filled[row];
  ++m_fills;
  if (!m_form) return texts;
  try {
    m_form->FillRow(row, texts);
  } catch (...) {
    // A row shows what was filled before the failure; painting goes on.
  }
  return texts;
}

QVariant TReportRowsModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the current count, so an index from before a shorter report gets an
  // empty answer.
  if (!index.isValid() || index.row() >= m_rows || index.column() >= m_columns.size()) return {};
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(m_columns[index.column()].Alignment | Qt::AlignVCenter);
  // Other roles stop here, so a row is filled only when its text is wanted.
  if (role != Qt::DisplayRole) return {};
  const TReportRow& row = Row(index.row());
  if (index.column() == 0) return row.Caption;
  // Column 0 is the caption, so column 3 reads SubItems[2]. A row with fewer texts than columns
  // shows blanks in the rest.
  return index.column() - 1 < row.SubItems.size() ? row.SubItems[index.column() - 1] : QString();
}

QVariant TReportRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size()) return {};
  if (role == Qt::DisplayRole) return m_columns[section].Caption;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(m_columns[section].Alignment | Qt::AlignVCenter);
  return {};
}

// ---------------------------------------------------------------------------
// TBaseStaffReportForm

TBaseStaffReportForm::TBaseStaffReportForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Report"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  resize(596, 378);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  m_dateStrip = new QWidget(this);
  auto* strip = new QHBoxLayout(m_dateStrip);
  strip->setContentsMargins(8, 6, 8, 6);
  m_fromLabel = new QLabel(QStringLiteral("Report from"), m_dateStrip);
  m_fromPicker = new TDateEdit(m_dateStrip);
  m_toLabel = new QLabel(QStringLiteral("to"), m_dateStrip);
  m_toPicker = new TDateEdit(m_dateStrip);
  for (TDateEdit* picker : {m_fromPicker, m_toPicker}) {
    // A typed day counts when the picker is left or Enter is pressed, not per digit.
    picker->setKeyboardTracking(false);
    // The filter sees Enter and the loss of focus on the pickers, the two moments when typed text
    // is checked.
    picker->installEventFilter(this);
  }
  m_fromLabel->setBuddy(m_fromPicker);
  m_toLabel->setBuddy(m_toPicker);
  strip->addWidget(m_fromLabel);
  strip->addWidget(m_fromPicker);
  strip->addWidget(m_toLabel);
  strip->addWidget(m_toPicker);
  strip->addStretch(1);
  main->addWidget(m_dateStrip);

  m_splitter = new QSplitter(Qt::Horizontal, this);
  auto* left = new QWidget(m_splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(6, 4, 2, 4);
  auto* staffLabel = m_staffLabel = new QLabel(QStringLiteral("&For staff"), left);
  m_staffList = new QListWidget(left);
  staffLabel->setBuddy(m_staffList);
  m_allBtn = new QPushButton(QStringLiteral("&All"), left);
  m_noneBtn = new QPushButton(QStringLiteral("&None"), left);
  // Push buttons in a dialog are auto-default and would take Enter while focused; switching that
  // off here and on Close leaves Enter to the Export button.
  for (QPushButton* button : {m_allBtn, m_noneBtn}) button->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  buttons->addWidget(m_allBtn, 1);  // each half the panel's width
  buttons->addWidget(m_noneBtn, 1);
  leftLayout->addWidget(staffLabel);
  leftLayout->addWidget(m_staffList, 1);
  leftLayout->addLayout(buttons);

  auto* right = new QWidget(m_splitter);
  m_rightLayout = new QVBoxLayout(right);
  m_rightLayout->setContentsMargins(2, 4, 6, 4);
  m_previewLabel = new QLabel(QStringLiteral("Preview"), right);
  m_listView = new QTreeView(right);
  m_model = new TReportRowsModel(*this);
  // The form owns the model from here on, which is why the destructor has to detach it.
  m_model->setParent(this);
  m_listView->setModel(m_model);
  m_listView->setRootIsDecorated(false);
  m_listView->setItemsExpandable(false);
  // Only the rows on screen are asked for: every row has the same height.
  m_listView->setUniformRowHeights(true);
  m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_listView->setAllColumnsShowFocus(true);
  m_listView->header()->setStretchLastSection(false);
  m_buttonRow = new QWidget(right);
  auto* row = new QHBoxLayout(m_buttonRow);
  row->setContentsMargins(0, 4, 0, 0);
  m_progressBar = new QProgressBar(m_buttonRow);
  m_progressBar->hide();
  m_okButton = new QPushButton(QStringLiteral("&Export..."), m_buttonRow);
  m_okButton->setDefault(true);
  // Stays disabled until there are rows; Initialise and Rebuild set it from RowCount.
  m_okButton->setEnabled(false);
  m_closeButton = new QPushButton(QStringLiteral("Close"), m_buttonRow);
  m_closeButton->setAutoDefault(false);
  row->addWidget(m_progressBar, 1);
  row->addStretch(0);
  row->addWidget(m_okButton);
  row->addWidget(m_closeButton);
  m_rightLayout->addWidget(m_previewLabel);
  m_rightLayout->addWidget(m_listView, 1);
  m_rightLayout->addWidget(m_buttonRow);

  m_splitter->addWidget(left);
  m_splitter->addWidget(right);
  // Only the right side stretches, so a wider window gives its space to the table and the staff
  // list keeps its width.
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setSizes({138, 596 - 138});
  main->addWidget(m_splitter, 1);

  m_statusBar = new QStatusBar(this);
  m_statusBar->setSizeGripEnabled(false);
  for (int i = 0; i < 2; ++i) {
    m_statusPanels[i] = new QLabel(m_statusBar);
    m_statusPanels[i]->setMinimumWidth(i == 0 ? 120 : 200);
    // The index doubles as the stretch: panel 0 keeps its size and panel 1, which shows progress
    // messages, takes the rest.
    m_statusBar->addWidget(m_statusPanels[i], i);
  }
  main->addWidget(m_statusBar);

  SetColumns({{QStringLiteral("Staff"), 40}});

  connect(m_allBtn, &QPushButton::clicked, this, [this] { setAllTicked(true); });
  connect(m_noneBtn, &QPushButton::clicked, this, [this] { setAllTicked(false); });
  // itemChanged comes for each changed item, so code that changes items itself blocks the list's
  // signals, or it would rebuild once per item.
  connect(m_staffList, &QListWidget::itemChanged, this, [this] { Rebuild(); });
  connect(m_fromPicker, &QDateEdit::dateChanged, this, [this] { pickerChanged(m_fromPicker, m_from); });
  connect(m_toPicker, &QDateEdit::dateChanged, this, [this] { pickerChanged(m_toPicker, m_to); });
  // One edit can send both dateChanged and editingFinished; the second call finds the day already
  // stored and does not rebuild again.
  connect(m_fromPicker, &QDateEdit::editingFinished, this, [this] { pickerChanged(m_fromPicker, m_from); });
  connect(m_toPicker, &QDateEdit::editingFinished, this, [this] { pickerChanged(m_toPicker, m_to); });
  connect(m_okButton, &QPushButton::clicked, this, [this] {
    // The second picker is asked only when the first has nothing to refuse, so one click reports
    // at most one message.
    if (!refuseTypedText(m_fromPicker) && !refuseTypedText(m_toPicker)) Export();
  });
  connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

TBaseStaffReportForm::~TBaseStaffReportForm() {
  // The controls go with the window's widget part, after this part: a picker losing
  // the focus then must not reach the report any more.
  for (QObject* control : std::initializer_list<QObject*>{m_fromPicker, m_toPicker, m_staffList, m_allBtn, m_noneBtn,
                                                          m_okButton, m_closeButton})
    disconnect(control, nullptr, this, nullptr);
  // The model and the view are child objects, deleted only after this destructor; a paint or a
  // query in between must not reach FillRow.
  m_model->Detach();
}

// Sets the days before the staff list and leaves everyone unticked, so no staff rows are collected
// yet. The flag comes last: from then on a changed day rebuilds the report.
void TBaseStaffReportForm::Initialise() {
  CenterOnScreen(this);
  InitialiseDates();
  fillStaffList();
  BeforeShowRows();
  UpdateStatus();
  EnableExport(RowCount() > 0);
  m_initialised = true;
}

void TBaseStaffReportForm::SetColumns(const QList<TReportColumn>& columns) {
  // The model comes first: its reset gives the header its sections, and only existing sections can
  // be resized. A width of 0 or less counts as 50.
  m_model->SetColumns(columns);
  for (int i = 0; i < columns.size(); ++i)
    m_listView->header()->resizeSection(i, ScaledWidth(*m_listView, columns[i].Width > 0 ? columns[i].Width : 50));
}

// Replaces one column by setting the whole list again, so all columns return to their design
// widths, including those the user has dragged. An index out of range changes nothing.
void TBaseStaffReportForm::SetColumn(int index, const TReportColumn& column) {
  QList<TReportColumn> columns = m_model->Columns();
  if (index < 0 || index >= columns.size()) return;
  columns[index] = column;
  SetColumns(columns);
}

TStaffTypes TBaseStaffReportForm::StaffKinds() const { return TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist}; }

QString TBaseStaffReportForm::ItemWord(bool singular) const {
  return singular ? QStringLiteral("item") : QStringLiteral("items");
}

QString TBaseStaffReportForm::StatusText() {
  const int count = RowCount();
  // Only a count of exactly 1 takes the singular: "1 item", but "0 items".
  return Format(u"%d %s", {count, ItemWord(count == 1)});
}

void TBaseStaffReportForm::UpdateStatus() {
  m_statusPanels[0]->setText(StatusText());
  // Removes the last progress message, which would otherwise stand beside the count of a newer
  // report.
  m_statusPanels[1]->clear();
}

// Covers the current month from its first to its last day: on 14 February 2024 that is 1 to 29
// February.
void TBaseStaffReportForm::InitialiseDates() {
  int year = 0, month = 0, day = 0;
  DecodeDate(Date(), year, month, day);
  const TDateTime first = EncodeDate(year, month, 1);
  const TDateTime last = EncodeDate(year, month, DateTimeToQDate(first).daysInMonth());
  m_from = first;
  m_to = last;
  // With signals blocked pickerChanged does not run, so the stored days are set directly above and
  // no rebuild starts.
  const QSignalBlocker blockFrom(m_fromPicker), blockTo(m_toPicker);
  m_fromPicker->setDate(DateTimeToQDate(first));
  m_toPicker->setDate(DateTimeToQDate(last));
}

void TBaseStaffReportForm::Export() {}

void TBaseStaffReportForm::EnableExport(bool enabled) { m_okButton->setEnabled(enabled); }

// Collects the rows anew for the ticked staff, in list order. The model stands at 0 rows while
// BeforeShowRows runs, so the view cannot ask for a row meanwhile; RowCount is read again
// afterwards, so a change made there is counted.
void TBaseStaffReportForm::Rebuild() {
  ++m_rebuilds;
  ClearRows();
  for (int32_t staffID : TickedStaff()) AddStaffRows(staffID);
  m_model->SetRowCount(0);
  BeforeShowRows();
  m_model->SetRowCount(RowCount());
  UpdateStatus();
  EnableExport(RowCount() > 0);
}

void TBaseStaffReportForm::BeforeShowRows() {}

QList<int32_t> TBaseStaffReportForm::TickedStaff() const {
  QList<int32_t> ids;
  for (int i = 0; i < m_staffList->count(); ++i) {
    const QListWidgetItem* item = m_staffList->item(i);
    if (item->checkState() == Qt::Checked) ids << item->data(StaffIDRole).toInt();
  }
  return ids;
}

// Changes the tick without rebuilding, so that several can be set in a row; the caller runs
// Rebuild afterwards. Answers false when the ID is not in the list.
bool TBaseStaffReportForm::SetStaffTicked(int32_t staffID, bool ticked) {
  for (int i = 0; i < m_staffList->count(); ++i) {
    QListWidgetItem* item = m_staffList->item(i);
    if (item->data(StaffIDRole).toInt() != staffID) continue;
    const QSignalBlocker block(m_staffList);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    return true;
  }
  return false;
}

void TBaseStaffReportForm::fillStaffList() {
  // Each item added and set up below would otherwise send itemChanged and rebuild the report.
  const QSignalBlocker block(m_staffList);
  m_staffList->clear();
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  // Without a mediator or its staff the list stays empty, and so does the report.
  if (!staff) return;
  TStaffList lines;
  staff->ListStaff(StaffKinds(), lines, true);
  for (const TStaffListEntry& line : lines) {
    // Given the list as parent, the item is appended to it and owned by it.
    auto* item = new QListWidgetItem(ShownName(line.Name), m_staffList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(StaffIDRole, line.ID);
  }
  // Makes the first line current for the keyboard; it does not tick it.
  if (m_staffList->count() > 0) m_staffList->setCurrentRow(0);
}

void TBaseStaffReportForm::setAllTicked(bool ticked) {
  {
    // Blocked so that ticking 12 staff costs one rebuild and not 12. The inner braces lift the
    // block before Rebuild runs.
    const QSignalBlocker block(m_staffList);
    for (int i = 0; i < m_staffList->count(); ++i) m_staffList->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  m_staffList->viewport()->update();
  Rebuild();
}

// setDate sends a signal only when the day differs from the one shown, so pickerChanged is also
// called directly; when the signal has already stored the day, that call does nothing. A day set
// before Initialise is replaced by InitialiseDates.
void TBaseStaffReportForm::SetFromDate(TDateTime day) { m_fromPicker->setDate(DateTimeToQDate(day)); pickerChanged(m_fromPicker, m_from); }

void TBaseStaffReportForm::SetToDate(TDateTime day) { m_toPicker->setDate(DateTimeToQDate(day)); pickerChanged(m_toPicker, m_to); }

// The reference is to m_from or m_to, whichever belongs to the picker. The report is rebuilt only
// for a day that differs from the stored one.
void TBaseStaffReportForm::pickerChanged(TDateEdit* picker, TDateTime& stored) {
  // A typed text that is no date leaves the report as it was.
  if (refuseTypedText(picker)) return;
  const TDateTime day = QDateToDateTime(picker->date());
  if (day == stored) return;
  stored = day;
  if (m_initialised) Rebuild();
}

bool TBaseStaffReportForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_fromPicker || watched == m_toPicker) {
    // The type is tested first, as only a key event may be cast to QKeyEvent.
    const bool enter = event->type() == QEvent::KeyPress &&
                       (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
    // The event goes on to the picker; the refusal follows it.
    if (enter || event->type() == QEvent::FocusOut) refuseTypedText(static_cast<TDateEdit*>(watched));
  }
  return QDialog::eventFilter(watched, event);
}

// Answers true when the picker refuses its text, so that callers stop. The message is handed to
// ReportAfterEvent and not shown here, as a message box opened inside a key or focus event would
// itself move the focus.
bool TBaseStaffReportForm::refuseTypedText(TDateEdit* picker) {
  const QString message = picker->Refusal();
  if (message.isEmpty()) return false;
  // The window may be closed before the message is due; the QPointer is then null and nothing is
  // shown. The text is captured by value for the same reason.
  ReportAfterEvent(message, [form = QPointer<TBaseStaffReportForm>(this), message] {
    if (form) UserInteraction::messageBox(message, form->windowTitle(), MessageKind::Error, MessageButton::Ok);
  });
  return true;
}

// Remembers only the last member looked up, which suits rows that come grouped by staff. A change
// of the staff object or of the ID looks again; a member not found is remembered as null too.
TStaffMember* TBaseStaffReportForm::cachedMember(int32_t staffID) {
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  if (staff != m_cachedStaff || staffID != m_cachedID) {
    m_cachedStaff = staff;
    m_cachedID = staffID;
    // A member who has left the practice keeps its ID on patients and payments: it
    // is looked up without raising, and shown by its number.
    m_cachedMember = staff ? staff->FindByID(staffID) : nullptr;
  }
  return m_cachedMember;
}

// Falls back on the number for a missing member and for one without initials: ID 17 is then shown
// as "17".
QString TBaseStaffReportForm::StaffInitials(int32_t staffID) {
  const TStaffMember* member = cachedMember(staffID);
  const QString text = member ? member->GetInitials() : QString();
  return text.isEmpty() ? QString::number(staffID) : text;
}

QString TBaseStaffReportForm::StaffName(int32_t staffID) {
  const TStaffMember* member = cachedMember(staffID);
  const QString text = member ? member->Name : QString();
  return text.isEmpty() ? QString::number(staffID) : text;
}

void TBaseStaffReportForm::ShowProgressMessage(const QString& text) {
  m_statusPanels[1]->setText(text);
  // Painted at once, because the callers go on working without returning to the event loop, where
  // an ordinary update would wait.
  m_statusBar->repaint();
}

QString TBaseStaffReportForm::StatusPanel(int index) const {
  return index >= 0 && index < 2 ? m_statusPanels[index]->text() : QString();
}

void TBaseStaffReportForm::SetStatusPanel(int index, const QString& text) {
  if (index >= 0 && index < 2) m_statusPanels[index]->setText(text);
}

// Ends each line with CR LF on every platform, so the file does not depend on where it was
// written. An empty text gives an empty line.
void TBaseStaffReportForm::WriteLine(QIODevice& stream, const QString& text) {
  if (!text.isEmpty()) stream.write(text.toUtf8());
  stream.write("\r\n", 2);
}

TBaseStaffReportForm::TProgressGuard::TProgressGuard(TBaseStaffReportForm& form, int count, const QString& caption)
    : m_bar(form.m_progressBar), m_window(caption, count) {
  // Steps count from 0, so 10 items give the range 0 to 9; the lower bound keeps a count of 0 from
  // giving -1.
  m_bar->setRange(0, std::max(0, count - 1));
  m_bar->setValue(0);
  m_bar->show();
  // Draws the bar before the work starts, since the work holds up the event loop.
  form.repaint();
}

// Runs on an exception as well, so a failed export does not leave the bar on the form.
TBaseStaffReportForm::TProgressGuard::~TProgressGuard() { m_bar->hide(); }

void TBaseStaffReportForm::TProgressGuard::Step(int done) {
  // The bar moves on each 256th step only, to spend little time on drawing: with 600 items it
  // stands at 512 until Finish takes it to the end. The progress window is told of each step.
  if (done % 256 == 0) m_bar->setValue(done);
  m_window.Step(done);
}

void TBaseStaffReportForm::TProgressGuard::Finish() {
  m_bar->setValue(m_bar->maximum());
  m_window.Finish();
}

bool TBaseStaffReportForm::ChooseExportFile(const QString& templateKey, const QString& defaultFileName,
                                            QString& fileName) {
  QString folder = TemplatesFolder(templateKey);
  DataSubFolder(folder);
  TSaveDialogRequest request;
  request.Title = QStringLiteral("Export to");
  request.Folder = folder;
  request.FileName = defaultFileName;
  // Either filter gives the same comma-separated content.
  request.Filter = QStringLiteral("Text files (*.txt)|*.txt|Comma-separated files (*.csv)|*.csv");
  request.DefaultExt = QStringLiteral("txt");
  TSaveDialogAnswer answer;
  // A cancelled dialog leaves the caller's fileName untouched.
  if (!ReportDialogs().Save(this, request, answer)) return false;
  fileName = answer.FileName;
  return true;
}

void TBaseStaffReportForm::WriteExportFile(const QString& fileName, const QByteArray& content) {
  ShowProgressMessage(QStringLiteral("Writing export file..."));
  try {
    AtomicFile::write(fileName, content);
  } catch (const Exception& e) {
    ShowProgressMessage(Format(u"Error %s creating %s", {e.message(), fileName}));
    // Raised again after the status bar has shown it, so that the caller stops: ExportMailMerge
    // then offers no letter for a file that was not written.
    throw;
  }
  ShowProgressMessage(Format(u"%s created", {fileName}));
}

void TBaseStaffReportForm::OfferMergeLetter(const QString& templateKey, const QString& defaultTemplate) {
  const QString templates = TemplatesFolder(templateKey);
  QString document = GetTemplateFileName(templateKey, defaultTemplate);
  // A remembered letter that is no longer there: the default one is offered.
  if (document.isEmpty() || !QFileInfo::exists(templates + u'/' + QFileInfo(document).fileName()))
    document = defaultTemplate;
  // The choice is remembered only when the dialog is confirmed.
  if (ReportDialogs().ChooseDocument(templates, document, QStringLiteral("Open Merge Letter")))
    SetTemplateFileName(templateKey, document);
}

// The patients go to the key's templates data folder ("Templates/<key>/Data") as the
// comma-separated rows of the patient exporter; the file is first built in memory and
// then replaces the chosen file whole, so that a failed write leaves an existing file
// as it was. Then the key's mail-merge letter is offered.
void TBaseStaffReportForm::ExportMailMerge(IIDEnumerator& patients, const QString& defaultFileName,
                                           const QString& defaultTemplate, const QString& templateKey) {
  QString fileName;
  // Asked before any patient is loaded, so cancelling costs no work.
  if (!ChooseExportFile(templateKey, defaultFileName, fileName)) return;
  {
    // Declared before the exporter, which is built on it, so that it also outlives it. The block
    // ends before the letter is offered, which hides the progress bar by then.
    QByteArray content;
    TCSVExporter exporter(content);
    ShowProgressMessage(QStringLiteral("Preparing patient data..."));
    TProgressGuard progress(*this, patients.Count(), QStringLiteral("Preparing patient data..."));
    const auto server = DataServer();
    int done = 0;
    while (patients.MoveNext()) {
      const auto object = server ? server->Load(patients.Current()) : nullptr;
      // Only an object that is both exportable and a patient gives a row. An ID that loads nothing
      // fails the cast and is skipped, but still counts as a step, so progress keeps pace with the
      // patients' count.
      if (auto exportable = std::dynamic_pointer_cast<IExportable>(object))
        if (std::dynamic_pointer_cast<IPatient>(object)) exporter.Export(*exportable);
      progress.Step(++done);
    }
    progress.Finish();
    WriteExportFile(fileName, content);
  }
  OfferMergeLetter(templateKey, defaultTemplate);
}
