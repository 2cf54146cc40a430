/*
 * Manages the fee scales through a working copy: choosing a date clones that scale into
 * TFeeLinesModel, which the grid edits, while m_chosen keeps the listed original. SaveChanges
 * writes the copy's contents into the original and stores that, and m_modified tells CheckSave
 * whether there is anything to ask about. TFeeScaleEntries feeds the combo and loads a scale when
 * it is first needed. New and imported scales both go through AddFeeScale, which stores, lists and
 * then selects them. The methods behind the menu and buttons report trouble by raising, and the
 * connections run them inside GuardEventHandler.
 */
#include "shell/FeeScalesFrm2.h"

#include "model/FeeScales2.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "shell/FeeScalePropertiesFrm.h"
#include "shell/NewFeeScaleFrm.h"
#include "ui/SharedWidgetRoutines.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString DateErrorText =
    QStringLiteral("Invalid fee scale file - first line should be the fee scale date");

// The first fee column; the columns before it are texts.
constexpr int FirstFeeColumn = 4;

// Used by both the import check and the grid's model, so the two agree on which column a field is
// in.
QStringList splitLine(const QString& line) {
  TCommaStrings fields;
  fields.SetCommaText(line);
  return fields;
}

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// A fee field holds an amount or nothing (blanks count as nothing). For any other
// text, the reason it is refused, as a file's check and the grid both say it; empty
// when the text is fine.
QString amountFault(const QString& field) {
  // For example, "12.50" and a field of blanks give an empty answer, while "abc" gives the text
  // "abc" in quotes followed by "is not an amount".
  double value = 0;
  if (isBlank(field) || TryStrToFloat(field.trimmed(), value)) return {};
  return Format(u"\"%s\" is not an amount", {field});
}

// The class library's filter form ("Text (*.txt)|*.txt|...") as Qt's name filters.
QStringList nameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  // The parts are taken in pairs, and a last description without a pattern is dropped. "Fee scale
  // files (*.csv)|*.csv" becomes "Fee scale files (*.csv)": the bracketed part is cut from the
  // description and rebuilt from the pattern. Several patterns are separated by ";" in the input
  // but by spaces in Qt.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString pattern = QString(parts[i + 1]).replace(u';', u' ');
    filters << (description.contains(u'(') ? description.left(description.indexOf(u'(')).trimmed() : description) +
                   QStringLiteral(" (") + pattern + u')';
  }
  return filters;
}

// Answers false and leaves fileName untouched when the user cancels. Opening insists on a file
// that exists; saving accepts a new name.
bool runFileDialog(QWidget* parent, const TFeeScaleFileRequest& request, QString& fileName, bool save) {
  QFileDialog dialog(parent, QString(), request.Folder);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QStringList filters = nameFilters(request.Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!request.DefaultExt.isEmpty()) dialog.setDefaultSuffix(request.DefaultExt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().first();
  return true;
}

// What a fee file's lines hold, checked whole before anything is made of them.
struct TCheckedImport {
  TDateTime Date = 0;
  // File lines (counted from 1) that a merge skips for too few columns.
  QList<int> ShortLines;
};

// The date must be there and every amount a number (or empty); fewer than three
// lines is the list error the scale itself raises.
TCheckedImport checkImport(const QStringList& lines) {
  TCheckedImport checked;
  if (lines.isEmpty()) throw EArvaleError(DateErrorText);
  const QStringList first = splitLine(lines[0]);
  // An empty date would make a scale that applies to every course before it.
  if (first.isEmpty() || first[0].isEmpty() || !TryStrToDate(first[0], checked.Date))
    throw EArvaleError(DateErrorText);
  if (lines.size() < 3) ListIndexError(0);
  for (qsizetype i = 3; i < lines.size(); ++i) {
    const QStringList fields = splitLine(lines[i]);
    // Five fields or fewer make a line short. It is noted rather than refused, but the amounts it
    // does have are still checked below.
    if (fields.size() <= 5) checked.ShortLines << int(i + 1);
    for (qsizetype c = FirstFeeColumn; c < fields.size(); ++c)
      if (const QString fault = amountFault(fields[c]); !fault.isEmpty())
        throw EArvaleError(Format(u"Invalid fee scale file - line %d: %s", {int(i + 1), fault}));
  }
  return checked;
}

}  // namespace

QString FeeScaleDateText(TDateTime date) { return FormatDateTime(u"dd-mmm-yyyy", date); }

// ---------------------------------------------------------------------------------
// TFeeLinesModel

TFeeLinesModel::TFeeLinesModel(const QStringList& feeTypeNames, QObject* parent) : QAbstractTableModel(parent) {
  m_headers << QStringLiteral("Category") << QStringLiteral("Treatment\nCode") << QStringLiteral("Description")
            << QStringLiteral("NHS Code");
  // Each fee type adds two columns after the four texts: type t, counted from 0, has its fee in
  // column 4 + 2t and its patient share in 5 + 2t, so three types give ten columns. Ampersands are
  // taken out of the names so that the headings do not show them.
  for (const QString& name : feeTypeNames) {
    const QString shown = QString(name).remove(u'&');
    m_headers << shown + QStringLiteral("\nFee") << shown + QStringLiteral("\nPatient");
  }
}

// Gives m_rows one empty slot per line of the scale, to be filled by fields when a row is first
// shown. The two must stay the same length, so code that adds or removes a line has to change
// both.
void TFeeLinesModel::SetFeeScale(std::shared_ptr<IFeeScale2> scale) {
  beginResetModel();
  m_scale = std::move(scale);
  m_rows.assign(m_scale ? std::size_t(m_scale->FeeCount()) : 0, std::nullopt);
  endResetModel();
}

int TFeeLinesModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // A row per line; a scale without lines (or none) shows one empty row.
  return std::max(m_scale ? m_scale->FeeCount() : 0, 1);
}

int TFeeLinesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_headers.size());
}

// Splits a line on first use and answers the cached fields, or an empty list for a row without a
// line. The reference points into m_rows: do not hold it while rows are added, removed or reset.
// setData works on a copy of its own.
const QStringList& TFeeLinesModel::fields(int row) const {
  static const QStringList none;
  if (!m_scale || row < 0 || std::size_t(row) >= m_rows.size()) return none;
  std::optional<QStringList>& cached = m_rows[std::size_t(row)];
  if (!cached) {
    cached = splitLine(m_scale->GetFees().Get(row));
    ++m_splits;
  }
  return *cached;
}

QVariant TFeeLinesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    const QStringList& line = fields(index.row());
    // A line with fewer fields than the grid has columns shows empty cells for the rest.
    return index.column() < line.size() ? line[index.column()] : QString();
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

QVariant TFeeLinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size()) return {};
  if (role == Qt::DisplayRole) return m_headers[section];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  return {};
}

Qt::ItemFlags TFeeLinesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Without a scale the single empty row can be selected but not typed into.
  if (m_scale) result |= Qt::ItemIsEditable;
  return result;
}

// Writes one cell by rebuilding its whole line, since the scale stores lines and not cells. Text
// equal to what is there is turned away early, so opening and closing an editor does not mark the
// scale as modified. A refused amount also changes nothing and is passed to OnRefused.
bool TFeeLinesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!m_scale || !index.isValid() || role != Qt::EditRole) return false;
  const int row = index.row();
  const int column = index.column();
  const QString text = value.toString();
  QStringList line = fields(row);
  if ((column < line.size() ? line[column] : QString()) == text) return false;
  if (column >= FirstFeeColumn)
    if (const QString fault = amountFault(text); !fault.isEmpty()) {
      if (OnRefused) OnRefused(fault);
      return false;
    }
  // The empty row of a scale without lines gets its line first.
  while (m_scale->FeeCount() <= row) {
    // No row insertion is announced to the view, because rowCount already answers 1 for a scale
    // without lines.
    m_scale->InsertLine(m_scale->FeeCount());
    m_rows.emplace_back(std::nullopt);
  }
  while (line.size() <= column) line << QString();
  // The padding above makes this index exist: for a line of 3 fields edited in column 6, four
  // empty fields are added first, giving 7.
  line[column] = text;
  m_scale->SetLine(row, TStringList(line));
  // Split again from the line as written.
  m_rows[std::size_t(row)].reset();
  // The whole row is announced, as the line will be split anew and its other cells are read again
  // too.
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  if (OnModified) OnModified();
  return true;
}

void TFeeLinesModel::InsertLine(int row) {
  if (!m_scale) return;
  // A row past the end becomes an append: with 5 lines, row 9 is taken as 5.
  row = std::clamp(row, 0, m_scale->FeeCount());
  // The first line takes the place of the empty row.
  const bool first = m_scale->FeeCount() == 0;
  // rowCount is 1 both before and after the first line is added. Announcing an insertion then
  // would put the view's row count out of step with the model, so the row is just redrawn.
  if (!first) beginInsertRows(QModelIndex(), row, row);
  m_scale->InsertLine(row);
  m_rows.insert(m_rows.begin() + row, std::nullopt);
  if (first)
    emit dataChanged(index(0, 0), index(0, columnCount() - 1));
  else
    endInsertRows();
}

void TFeeLinesModel::DeleteLine(int row) {
  if (!m_scale || row < 0 || row >= m_scale->FeeCount()) return;
  // The last line leaves the empty row in its place.
  const bool last = m_scale->FeeCount() == 1;
  // The same holds in reverse: going from one line to none, rowCount stays at 1 and no removal may
  // be announced.
  if (!last) beginRemoveRows(QModelIndex(), row, row);
  m_scale->DeleteLine(row);
  m_rows.erase(m_rows.begin() + row);
  if (last)
    emit dataChanged(index(0, 0), index(0, columnCount() - 1));
  else
    endRemoveRows();
}

// ---------------------------------------------------------------------------------
// TFeeScaleEntries

void TFeeScaleEntries::SetIDs(const std::vector<int32_t>& ids) {
  beginResetModel();
  m_entries.clear();
  // Only the IDs are known at this point; Scale fills in the empty pointer.
  for (int32_t id : ids) m_entries.push_back({id, nullptr});
  // A list choosing its first entry on the reset is not drawing it.
  m_quiet = true;
  endResetModel();
  m_quiet = false;
}

void TFeeScaleEntries::Append(std::shared_ptr<IFeeScale2> scale) {
  beginInsertRows(QModelIndex(), Count(), Count());
  // Members in braces are evaluated from left to right, so the ID is read before the pointer is
  // moved away. Keep this order.
  m_entries.push_back({scale->GetID(), std::move(scale)});
  endInsertRows();
}

void TFeeScaleEntries::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  beginRemoveRows(QModelIndex(), index, index);
  m_entries.erase(m_entries.begin() + index);
  endRemoveRows();
}

// Loads the scale on first use and keeps it, so later calls answer the same object, which IndexOf
// relies on. Raises for an index out of range or when there is no manager. If loading raises, the
// entry stays empty and the next call tries again.
std::shared_ptr<IFeeScale2> TFeeScaleEntries::Scale(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  TEntry& entry = m_entries[std::size_t(index)];
  if (!entry.Scale) {
    const std::shared_ptr<IFeeScalesManager> manager = FeeScalesManager();
    if (!manager) throw EArvaleError(QStringLiteral("No fee scales are available"));
    entry.Scale = manager->GetFeeScale(entry.ID);
  }
  return entry.Scale;
}

// Compares objects, not IDs or dates, and loads nothing: an entry that is not loaded yet cannot
// match. Answers -1 for null or no match, which the combo takes as "nothing chosen".
int TFeeScaleEntries::IndexOf(const IFeeScale2* scale) const {
  if (!scale) return -1;
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].Scale.get() == scale) return int(i);
  return -1;
}

int TFeeScaleEntries::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant TFeeScaleEntries::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count() || role != Qt::DisplayRole) return {};
  if (m_quiet && !IsLoaded(index.row())) return QString();
  try {
    // Qt declares data const, yet drawing an entry may have to load its scale for the date, hence
    // the cast.
    return FeeScaleDateText(const_cast<TFeeScaleEntries*>(this)->Scale(index.row())->GetDate());
  } catch (const std::exception&) {
    // An entry that cannot be loaded shows nothing; choosing it says why.
    return QString();
  }
}

// ---------------------------------------------------------------------------------
// TFeeScalesForm2

const QByteArray TFeeScalesForm2::NHSFileKey = QByteArrayLiteral("Qmtrw3hzkapeRVTX7dnsL52");

// Fee type names passed in decide the grid's fee columns; without them they come from the practice
// preferences, and if those cannot be reached the grid has just the four text columns. FormCreate
// must run last, because it shows a scale through the widgets and menu items made before it.
TFeeScalesForm2::TFeeScalesForm2(QWidget* owner, std::optional<QStringList> feeTypeNames) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Manage Fee Scales"));
  RunDialog = [](QDialog& dialog) { return dialog.exec(); };
  ChooseOpenFile = [this](const TFeeScaleFileRequest& request, QString& fileName) {
    return runFileDialog(this, request, fileName, false);
  };
  ChooseSaveFile = [this](const TFeeScaleFileRequest& request, QString& fileName) {
    return runFileDialog(this, request, fileName, true);
  };

  if (!feeTypeNames) {
    feeTypeNames.emplace();
    if (const std::shared_ptr<IMediator> mediator = Mediator())
      if (const std::shared_ptr<IPracticePreferences> prefs = mediator->GetPracticePreferences())
        *feeTypeNames = prefs->GetFeeScaleNames().ToStringList();
  }

  auto* dateLabel = new QLabel(QStringLiteral("Fee Scale Date"));
  m_entries = new TFeeScaleEntries;
  m_entries->setParent(this);
  m_combo = new QComboBox;
  m_combo->setObjectName(QStringLiteral("FeeScalesCombo"));
  // Sized by a date's length, so that showing the list does not load every entry.
  m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_combo->setMinimumContentsLength(12);
  m_combo->setModel(m_entries);
  dateLabel->setBuddy(m_combo);
  m_addButton = new QPushButton(QStringLiteral("Add a row"));
  m_addButton->setObjectName(QStringLiteral("AddButton"));
  m_insertButton = new QPushButton(QStringLiteral("Insert a row"));
  m_insertButton->setObjectName(QStringLiteral("InsertButton"));
  m_deleteButton = new QPushButton(QStringLiteral("Delete row"));
  m_deleteButton->setObjectName(QStringLiteral("DeleteButton"));
  for (QPushButton* button : {m_addButton, m_insertButton, m_deleteButton}) {
    button->setAutoDefault(false);
    button->setEnabled(false);
  }

  m_lines = new TFeeLinesModel(*feeTypeNames, this);
  m_lines->OnModified = [this] { m_modified = true; };
  // A refusal comes while the grid commits its editor (on a key or the focus leaving
  // it): the box waits until that has returned.
  m_lines->OnRefused = [this](const QString& message) {
    // By the time the box is due the form may have been destroyed, so the callback holds a
    // QPointer and checks it.
    ReportAfterEvent(message, [form = QPointer<TFeeScalesForm2>(this), message] {
      if (form) UserInteraction::messageBox(message, form->windowTitle(), MessageKind::Error, MessageButton::Ok);
    });
  };
  m_grid = new QTableView;
  m_grid->setObjectName(QStringLiteral("Grid"));
  m_grid->setModel(m_lines);
  m_grid->verticalHeader()->hide();
  m_grid->verticalHeader()->setMinimumSectionSize(DefaultRowHeight);
  m_grid->verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
  m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Leaves room for two lines of text, as the fee headings break before "Fee" and "Patient".
  m_grid->horizontalHeader()->setFixedHeight(2 * DefaultRowHeight + 4);
  m_grid->horizontalHeader()->setSectionsClickable(false);
  m_grid->horizontalHeader()->setHighlightSections(false);
  m_grid->setShowGrid(true);
  m_grid->setWordWrap(false);
  m_grid->setTabKeyNavigation(true);
  m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
  m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Typing, the edit key or a double click opens the editor; a single click just moves the
  // selection.
  m_grid->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::DoubleClicked);
  const int widths[] = {102, 68, 267};
  // The first three columns have widths of their own; the NHS code and the fee columns get 64.
  for (int c = 0; c < m_lines->columnCount(); ++c) m_grid->setColumnWidth(c, c < 3 ? widths[c] : 64);

  m_popup = new QMenu(this);
  m_newItem = m_popup->addAction(QStringLiteral("&New fee scale..."));
  m_importItem = m_popup->addAction(QStringLiteral("&Import fee scale..."));
  m_importItem->setVisible(false);
  m_exportItem = m_popup->addAction(QStringLiteral("&Export fee scale..."));
  m_popup->addSeparator();
  m_loadNHSItem = m_popup->addAction(QStringLiteral("&Load new NHS fee scale..."));
  m_popup->addSeparator();
  m_deleteFeeScaleItem = m_popup->addAction(QStringLiteral("&Delete fee scale"));
  m_popup->addSeparator();
  m_propertiesItem = m_popup->addAction(QStringLiteral("&Properties..."));
  m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    updateControls();
    m_popup->popup(m_grid->viewport()->mapToGlobal(at));
  });
  const auto guarded = [this](QAction* item, void (TFeeScalesForm2::*handler)()) {
    // Handlers may raise, for instance when no server is connected, and an exception must not
    // travel from a slot into Qt's event loop.
    connect(item, &QAction::triggered, this, [this, handler] { GuardEventHandler([&] { (this->*handler)(); }); });
  };
  guarded(m_newItem, &TFeeScalesForm2::NewItemClick);
  guarded(m_importItem, &TFeeScalesForm2::ImportItemClick);
  guarded(m_exportItem, &TFeeScalesForm2::ExportItemClick);
  guarded(m_loadNHSItem, &TFeeScalesForm2::LoadNHSItemClick);
  guarded(m_deleteFeeScaleItem, &TFeeScalesForm2::DeleteFeeScaleItemClick);
  guarded(m_propertiesItem, &TFeeScalesForm2::PropertiesItemClick);
  connect(m_addButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { AddButtonClick(); }); });
  connect(m_insertButton, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { InsertButtonClick(); }); });
  connect(m_deleteButton, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { DeleteButtonClick(); }); });
  // activated is sent for a choice by the user and not for setCurrentIndex, so selectShownEntry
  // can move the combo without coming back here.
  connect(m_combo, &QComboBox::activated, this,
          [this](int index) { GuardEventHandler([this, index] { FeeScalesComboChange(index); }); });

  auto* top = new QHBoxLayout;
  top->setContentsMargins(8, 0, 8, 0);
  top->addWidget(dateLabel);
  top->addWidget(m_combo);
  top->addSpacing(16);
  top->addWidget(m_addButton);
  top->addWidget(m_insertButton);
  top->addWidget(m_deleteButton);
  top->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->addLayout(top);
  layout->addWidget(m_grid, 1);
  resize(DesignWidth, DesignHeight);
  CenterOnScreen(this);

  FormCreate();
}

TFeeScalesForm2::~TFeeScalesForm2() = default;

// Fills the combo with the manager's IDs and opens the last one. With no manager or no scales the
// grid shows its empty row and the row buttons stay disabled.
void TFeeScalesForm2::FormCreate() {
  const std::shared_ptr<IFeeScalesManager> manager = FeeScalesManager();
  m_entries->SetIDs(manager ? manager->GetIDs() : std::vector<int32_t>{});
  if (m_entries->Count() > 0) ShowFeeScale(m_entries->Scale(m_entries->Count() - 1));
  updateControls();
}

// Makes the given scale the chosen one and hands the grid a clone, so typing does not reach the
// listed scale before SaveChanges. It replaces the old working copy without asking, so callers
// settle unsaved edits first. The clone is made before m_chosen changes: if that fails, the
// earlier scale stays shown.
void TFeeScalesForm2::ShowFeeScale(const std::shared_ptr<IFeeScale2>& scale) {
  // The scale shown already keeps its working copy, edits and all.
  if (scale == m_chosen && (scale || !m_lines->FeeScale())) return;
  std::shared_ptr<IFeeScale2> copy;
  if (scale) {
    copy = std::dynamic_pointer_cast<IFeeScale2>(scale->Clone());
    if (!copy) throw EInvalidCast(QStringLiteral("The fee scale's copy is not a fee scale"));
  }
  m_chosen = scale;
  m_lines->SetFeeScale(std::move(copy));
  selectShownEntry();
  updateControls();
}

void TFeeScalesForm2::selectShownEntry() { m_combo->setCurrentIndex(m_entries->IndexOf(m_chosen.get())); }

void TFeeScalesForm2::updateControls() {
  const bool shown = bool(m_chosen);
  for (QPushButton* button : {m_addButton, m_insertButton, m_deleteButton}) button->setEnabled(shown);
  m_propertiesItem->setEnabled(shown);
  m_exportItem->setEnabled(shown);
  // Deleting needs at least two scales, so that one is left.
  m_deleteFeeScaleItem->setEnabled(m_entries->Count() > 1);
}

QString TFeeScalesForm2::changesNotice() {
  return QStringLiteral("Changes will not take effect until the next time you start Arvale");
}

// Answers whether the caller may go on and leave the shown scale. Nothing modified, Yes and No
// answer true; Cancel answers false. When saving raises, the exception passes through and the
// caller does not go on either.
bool TFeeScalesForm2::CheckSave() {
  if (!m_chosen || !m_modified || !WorkingCopy()) return true;
  const MessageButton answer = UserInteraction::messageBox(
      Format(u"Save changes to fee scale %s?", {FeeScaleDateText(WorkingCopy()->GetDate())}), windowTitle(),
      MessageKind::Confirmation, MessageButton::Yes | MessageButton::No | MessageButton::Cancel);
  if (answer == MessageButton::Yes) {
    SaveChanges();
    return true;
  }
  if (answer == MessageButton::No) {
    m_modified = false;
    return true;
  }
  return false;
}

// Stores the working copy's contents under the chosen scale. The server is looked up before
// anything is changed, so a missing one leaves the scale untouched.
void TFeeScalesForm2::SaveChanges() {
  const std::shared_ptr<IFeeScale2>& working = WorkingCopy();
  if (!m_chosen || !working) return;
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // The chosen scale takes the copy's lines and amounts; a failed save puts its own
  // back, so that memory and the store agree.
  const TStringList oldLines(m_chosen->GetFees().ToStringList());
  const double oldMaxCharge = m_chosen->GetMaxPatientCharge();
  const double oldPriorApproval = m_chosen->GetPriorApproval();
  // The listed object is filled rather than swapped for the copy, so IndexOf still finds it in the
  // combo by its pointer.
  m_chosen->GetFees().Assign(&working->GetFees());
  m_chosen->SetMaxPatientCharge(working->GetMaxPatientCharge());
  m_chosen->SetPriorApproval(working->GetPriorApproval());
  try {
    server->Save(m_chosen, true);
  } catch (...) {
    m_chosen->GetFees().Assign(&oldLines);
    m_chosen->SetMaxPatientCharge(oldMaxCharge);
    m_chosen->SetPriorApproval(oldPriorApproval);
    throw;
  }
  // Reached when the save did not raise. After a failure the flag stays set, so the edits are
  // still there and the question is asked again.
  m_modified = false;
  UserInteraction::messageBox(changesNotice(), windowTitle(), MessageKind::Information, MessageButton::Ok);
}

void TFeeScalesForm2::FeeScalesComboChange(int index) {
  // The combo has already moved to the new entry when this handler runs. The destructor sets it
  // back to m_chosen on every way out: a bad index, a load that raises, or Cancel. After a
  // successful change m_chosen is the new scale, so the same step keeps the new entry.
  struct Reselect {
    TFeeScalesForm2* form;
    ~Reselect() { form->selectShownEntry(); }
  } reselect{this};
  if (index < 0 || index >= m_entries->Count()) return;
  // Loaded before CheckSave, so a scale that cannot be opened is reported without first asking
  // about the edits.
  const std::shared_ptr<IFeeScale2> scale = m_entries->Scale(index);
  if (!CheckSave()) return;
  ShowFeeScale(scale);
}

// Appends a line and opens its first cell for typing. With 5 lines the new one goes in at row 5;
// the count is then 6, and 6 - 1 selects that row.
void TFeeScalesForm2::AddButtonClick() {
  const std::shared_ptr<IFeeScale2>& working = WorkingCopy();
  if (!working) return;
  m_lines->InsertLine(working->FeeCount());
  m_grid->setCurrentIndex(m_lines->index(working->FeeCount() - 1, 0));
  m_grid->setFocus();
  m_grid->edit(m_grid->currentIndex());
}

void TFeeScalesForm2::InsertButtonClick() {
  if (!WorkingCopy()) return;
  // With no current cell the row is -1, which is raised to 0, so the line goes in at the top.
  const int row = std::max(m_grid->currentIndex().row(), 0);
  m_lines->InsertLine(row);
  m_grid->setCurrentIndex(m_lines->index(row, 0));
  m_grid->setFocus();
  m_grid->edit(m_grid->currentIndex());
}

void TFeeScalesForm2::DeleteButtonClick() {
  const std::shared_ptr<IFeeScale2>& working = WorkingCopy();
  if (!working) return;
  const int row = m_grid->currentIndex().row();
  // Also true on the empty row of a scale without lines: row 0 is not below a count of 0, so there
  // is nothing to delete.
  if (row < 0 || row >= working->FeeCount()) return;
  if (UserInteraction::messageBox(QStringLiteral("Are you sure you want to delete this row?"), windowTitle(),
                                  MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  m_lines->DeleteLine(row);
  // The model calls OnModified for edited cells but not for deleted lines, so the flag is set
  // here.
  m_modified = true;
}

// The dialog writes into the working copy when it is accepted, so the two amounts wait there for
// SaveChanges just like edited lines.
void TFeeScalesForm2::PropertiesItemClick() {
  TFeeScalePropertiesForm form(this);
  form.SetFeeScale(WorkingCopy());
  if (RunDialog(form) == QDialog::Accepted && WorkingCopy()) m_modified = true;
}

void TFeeScalesForm2::NewItemClick() {
  TNewFeeScaleForm form(*m_entries, this);
  if (RunDialog(form) != QDialog::Accepted) return;
  // Filled completely before AddFeeScale, which stores it at once.
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(form.GetDate());
  if (const std::shared_ptr<IFeeScale2> basedOn = form.BasedOn()) {
    // Every line whole, fees included; the scale's maximum patient charge and
    // prior-approval limit are not copied and stay at the new scale's defaults.
    scale->GetFees().Assign(&basedOn->GetFees());
  } else {
    scale->GetFees().Add(QString());
  }
  AddFeeScale(scale);
}

// Saves before listing, so a save that raises leaves the combo without an entry that is not in the
// store. The scale is listed as the object just saved and need not be loaded again.
void TFeeScalesForm2::AddFeeScale(const std::shared_ptr<IFeeScale2>& scale) {
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  server->Save(scale, true);
  m_entries->Append(scale);
  updateControls();
  // Selecting goes through the combo's handler, which asks about unsaved edits of the scale shown
  // so far. On Cancel the new scale remains stored and listed, while the earlier one stays in the
  // grid.
  FeeScalesComboChange(m_entries->Count() - 1);
}

// Exports the working copy, so edits not saved yet are in the file. Exporting does not count as
// saving: m_modified keeps its value.
void TFeeScalesForm2::ExportItemClick() {
  const std::shared_ptr<IFeeScale2>& working = WorkingCopy();
  if (!working) return;
  // Refused before a file is asked for.
  CheckFeeScaleFileDate(*working);
  QString fileName;
  if (!ChooseSaveFile({QCoreApplication::applicationDirPath(),
                       QStringLiteral("Fee scale files (*.csv)|*.csv|Any file (*.*)|*.*"), QStringLiteral("csv")},
                      fileName))
    return;
  working->SaveToFile(fileName);
}

// Asks for a file, reads it whole within MaxFileSize and passes its lines to ImportLines.
// Cancelling the file dialog ends it quietly; other trouble raises.
void TFeeScalesForm2::loadFile(const QString& filter, const QString& defaultExt, bool unscramble) {
  QString fileName;
  if (!ChooseOpenFile({QCoreApplication::applicationDirPath(), filter + QStringLiteral("|Any file (*.*)|*.*"),
                       defaultExt},
                      fileName))
    return;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
  if (file.size() > MaxFileSize)
    throw EArvaleError(Format(u"%s is too large to be a fee scale file", {fileName}));
  // One byte more than allowed is asked for, so a file that turns out longer than its reported
  // size is noticed instead of being cut off and taken as complete.
  QByteArray bytes = file.read(MaxFileSize + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > MaxFileSize)
    throw EFOpenError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
  // Changes the bytes in place, and must come before they are split into lines.
  if (unscramble) ScrambleText(bytes, NHSFileKey);
  TStringList lines;
  lines.SetTextBytes(bytes);
  ImportLines(lines.ToStringList());
}

void TFeeScalesForm2::LoadNHSItemClick() {
  loadFile(QStringLiteral("New NHS fee scale files (*.nhf)|*.nhf"), QStringLiteral("nhf"), true);
}

void TFeeScalesForm2::ImportItemClick() {
  loadFile(QStringLiteral("Fee scale files (*.csv)|*.csv"), QStringLiteral("csv"), false);
}

// Makes a new list entry from a file's lines. The whole file is checked first, so a bad one is
// refused before any question is asked or any scale made. If a scale of the same date exists, Yes
// merges the file into a copy of it, No builds a scale from the file alone, and any other answer
// ends the import with nothing stored.
void TFeeScalesForm2::ImportLines(const QStringList& lines) {
  const TCheckedImport checked = checkImport(lines);
  const std::shared_ptr<IFeeScalesManager> manager = FeeScalesManager();
  const std::shared_ptr<IFeeScale2> existing = manager ? manager->FeeScaleAtDate(checked.Date) : nullptr;
  std::shared_ptr<IFeeScale2> target;
  bool merge = false;
  if (existing) {
    const MessageButton answer = UserInteraction::messageBox(
        Format(u"Merge data from existing fee scale dated %s", {DateToText(existing->GetDate())}), windowTitle(),
        MessageKind::Confirmation, MessageButton::Yes | MessageButton::No | MessageButton::Cancel);
    if (answer != MessageButton::Yes && answer != MessageButton::No) return;
    merge = answer == MessageButton::Yes;
    if (merge) {
      // A copy: the scale the manager holds stays as it is stored, for this session's
      // look-ups and for the list.
      target = std::dynamic_pointer_cast<IFeeScale2>(existing->Clone());
      if (!target) throw EInvalidCast(QStringLiteral("The fee scale's copy is not a fee scale"));
      // Done on the copy before the lines are merged in; the existing scale is not touched.
      target->Reset();
    }
  }
  if (!target) target = std::make_shared<TFeeScale2>();
  target->LoadFromLines(TStringList(lines), merge);
  AddFeeScale(target);
  if (merge && !checked.ShortLines.isEmpty()) {
    // The first lines, and how many more, so that the box fits the screen.
    constexpr int Listed = 20;
    // With 23 short lines, 20 numbers are listed and the last of them gets " and 3 more" added.
    // The list holds at least one number here, so last() is valid.
    QStringList numbers;
    for (int line : checked.ShortLines.mid(0, Listed)) numbers << QString::number(line);
    if (checked.ShortLines.size() > Listed)
      numbers.last() += Format(u" and %d more", {int(checked.ShortLines.size() - Listed)});
    UserInteraction::messageBox(
        Format(u"These lines of the file were left out because they have too few columns: %s",
               {numbers.join(QStringLiteral(", "))}),
        windowTitle(), MessageKind::Warning, MessageButton::Ok);
  }
  UserInteraction::messageBox(changesNotice(), windowTitle(), MessageKind::Information, MessageButton::Ok);
}

void TFeeScalesForm2::DeleteFeeScaleItemClick() {
  if (m_entries->Count() <= 1 || !WorkingCopy()) return;
  if (UserInteraction::messageBox(
          Format(u"Are you sure you want to delete fee scale %s?", {FeeScaleDateText(WorkingCopy()->GetDate())}),
          windowTitle(), MessageKind::Confirmation, MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  // The position is needed after the removal, to choose the neighbour to show next, so it is taken
  // while the scale is still listed.
  const int index = m_entries->IndexOf(m_chosen.get());
  if (index < 0) return;
  const std::shared_ptr<IFeeScalesManager> manager = FeeScalesManager();
  if (!manager) throw EArvaleError(QStringLiteral("No fee scales are available"));
  // The stored record first: when it cannot be deleted the list stays as it is.
  manager->Remove(m_chosen->GetID());
  m_entries->Remove(index);
  // The deleted scale's edits are given up and its working copy released before another is chosen.
  // Otherwise CheckSave would offer to save a scale that is gone. With m_chosen null, the combo
  // also shows no choice if the next scale cannot be loaded.
  m_modified = false;
  m_chosen.reset();
  m_lines->SetFeeScale(nullptr);
  updateControls();
  // Shows the entry that moved into the gap, or the new last one: of three scales, deleting index
  // 2 leaves two, and min(2, 1) picks index 1.
  FeeScalesComboChange(std::min(index, m_entries->Count() - 1));
  UserInteraction::messageBox(changesNotice(), windowTitle(), MessageKind::Information, MessageButton::Ok);
}

void TFeeScalesForm2::reject() {
  // Closing, Escape and the close box all come here.
  bool close = false;
  // close starts as false and becomes true when CheckSave allows it, so Cancel or a save that
  // raises keeps the dialog open with its edits.
  GuardEventHandler([&] { close = CheckSave(); });
  if (close) QDialog::reject();
}
