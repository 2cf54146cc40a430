/*
 * Finds patients by code or by surname with an optional initial, and lets the user choose one from
 * a list. An edit in either field runs the search again, which puts only the matching IDs into the
 * model; a patient's texts are read from the data server when the view first asks for that row,
 * then cached. The selected row decides whether OK is enabled, and its ID is the dialog's result.
 * The model's IDs and cached texts are parallel vectors and must be replaced together, inside a
 * model reset.
 */
#include "shell/FindPatient.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "ui/ApplicationHelp.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------------------
// TFindPatientRows

void TFindPatientRows::SetIDs(std::vector<int32_t> ids) {
  // Emits no model signals itself, so the caller must bracket it with beginResetModel and
  // endResetModel, as Search does. Each ID gets an empty cache slot, which keeps both vectors the
  // same length.
  m_ids = std::move(ids);
  m_texts.assign(m_ids.size(), std::nullopt);
  m_loaded = 0;
}

int32_t TFindPatientRows::IDAt(int row) const {
  // A row outside the list gives 0, which updateOK takes as nothing selected.
  return row >= 0 && row < static_cast<int>(m_ids.size()) ? m_ids[static_cast<size_t>(row)] : 0;
}

// Drops the cached texts but keeps the IDs and their order, so the selection survives and rows are
// read again as they are painted. An empty list emits nothing, since its last row would be -1.
void TFindPatientRows::ReadAgain() {
  std::fill(m_texts.begin(), m_texts.end(), std::nullopt);
  if (!m_ids.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int TFindPatientRows::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and reporting rows under it would give the tree
  // view children to show.
  return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

int TFindPatientRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Returns the row's cached texts, filling them on first use. The row must be in range, which data
// checks beforehand. The reference stays good only until SetIDs or ReadAgain replaces the slot.
const TFindPatientRows::Texts& TFindPatientRows::textsOf(int row) const {
  std::optional<Texts>& cached = m_texts[static_cast<size_t>(row)];
  if (cached) return *cached;
  const int32_t id = m_ids[static_cast<size_t>(row)];
  Texts texts;
  try {
    const std::shared_ptr<IDataServer> server = DataServer();
    const auto patient = server ? std::dynamic_pointer_cast<IPatient>(server->Get(id)) : nullptr;
    // A missing server, a missing object and an object of another kind all end here and share the
    // fallback row below.
    if (!patient) throw std::runtime_error("not a patient");
    texts[ColCode] = QString::number(patient->GetCode());
    texts[ColForename] = patient->GetForename();
    texts[ColSurname] = patient->GetSurname();
    const TDateTime dob = patient->GetDOB();
    // A zero date means no date of birth is held, so the column stays empty.
    if (dob != 0) texts[ColDOB] = FormatDateTime(u"dd-mmm-yyyy", dob);
    texts[ColDentist] = QString::number(patient->GetDentist());
  } catch (const std::exception& e) {
    // Deleted since the search, or unreadable: the row shows its ID and is kept, so
    // repaints neither read nor log it again.
    texts = Texts{};
    texts[ColCode] = QString::number(id);
    WriteAppLogFormat(u"Find patient: patient %d cannot be shown: %s", {id, QString::fromUtf8(e.what())});
  }
  // Counts failed reads too, because their fallback row is cached just the same.
  ++m_loaded;
  cached = std::move(texts);
  return *cached;
}

QVariant TFindPatientRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return textsOf(index.row())[static_cast<size_t>(index.column())];
  if (role == Qt::TextAlignmentRole && index.column() == ColDentist)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return {};
}

QVariant TFindPatientRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    static const char* const names[ColumnCount] = {"Code", "First name", "Surname", "DOB", "Dentist"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
  }
  if (role == Qt::TextAlignmentRole && section == ColDentist)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return {};
}

// ---------------------------------------------------------------------------
// TFindPatientForm

TFindPatientForm::TFindPatientForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                         Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Find Patient"));
  setSizeGripEnabled(true);

  auto* initialLabel = new QLabel(QStringLiteral("&Initial"));
  m_initialEdit = new QLineEdit;
  m_initialEdit->setObjectName(QStringLiteral("InitialEdit"));
  m_initialEdit->setMaxLength(1);
  m_initialEdit->setFixedWidth(m_initialEdit->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 12);
  initialLabel->setBuddy(m_initialEdit);
  auto* findLabel = new QLabel(QStringLiteral("&Find"));
  m_findEdit = new QLineEdit;
  m_findEdit->setObjectName(QStringLiteral("FindEdit"));
  findLabel->setBuddy(m_findEdit);
  auto* top = new QHBoxLayout;
  top->addWidget(initialLabel);
  top->addWidget(m_initialEdit);
  top->addSpacing(8);
  top->addWidget(findLabel);
  top->addWidget(m_findEdit, 1);

  m_rows = new TFindPatientRows(this);
  m_listView = new QTreeView;
  m_listView->setObjectName(QStringLiteral("ListView"));
  m_listView->setRootIsDecorated(false);
  m_listView->setItemsExpandable(false);
  m_listView->setUniformRowHeights(true);  // the view asks for the rows it shows only
  m_listView->setAllColumnsShowFocus(true);
  m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_listView->setModel(m_rows);
  m_listView->header()->setStretchLastSection(false);
  m_listView->header()->setSectionsMovable(false);
  const QFontMetrics metrics = m_listView->fontMetrics();
  const int average = metrics.averageCharWidth();
  m_listView->setColumnWidth(TFindPatientRows::ColCode, average * 10);
  m_listView->setColumnWidth(TFindPatientRows::ColForename, std::max(100, average * 16));
  m_listView->setColumnWidth(TFindPatientRows::ColSurname, std::max(100, average * 16));
  m_listView->setColumnWidth(TFindPatientRows::ColDOB,
                             std::max(90, metrics.horizontalAdvance(QStringLiteral("30-Sep-2000")) + 16));
  m_listView->setColumnWidth(TFindPatientRows::ColDentist, average * 10);

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  // Enter in an edit field presses OK. Help and Cancel give up autoDefault below so that they
  // don't take over as the default button when focused.
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  m_helpButton = new QPushButton(QStringLiteral("Help"));
  m_helpButton->setObjectName(QStringLiteral("HelpButton"));
  m_helpButton->setAutoDefault(false);
  m_cancelButton->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_helpButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_listView, 1);
  layout->addLayout(buttons);
  int listWidth = 0;
  for (int c = 0; c < TFindPatientRows::ColumnCount; ++c) listWidth += m_listView->columnWidth(c);
  resize(listWidth + 40, metrics.height() * 22);

  connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_helpButton, &QPushButton::clicked, this, [this] {
    GuardEventHandler([this] {
      if (OnHelp)
        OnHelp();
      else
        ApplicationHelpRequest();
    });
  });
  connect(m_initialEdit, &QLineEdit::textChanged, this, &TFindPatientForm::Search);
  connect(m_findEdit, &QLineEdit::textChanged, this, &TFindPatientForm::Search);
  // The selection model comes into being with setModel, so this connection has to follow that
  // call.
  connect(m_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFindPatientForm::updateOK);
  connect(m_listView, &QAbstractItemView::doubleClicked, this, [this] {
    if (m_okButton->isEnabled()) accept();
  });
  // Lets Up and Down move through the list while the focus is still in an edit field.
  m_initialEdit->installEventFilter(this);
  m_findEdit->installEventFilter(this);

  // With the find field empty this yields no rows and leaves OK disabled. It uses the model, the
  // view and the OK button, so it must come after they are made.
  Search();
}

// Text that parses whole as a 32-bit number is looked up as a patient code, ignoring the initial:
// " 12 " finds code 12 and gives one ID or none. Anything else, including a number too large such
// as 99999999999, goes to the surname search.
std::vector<int32_t> TFindPatientForm::findIDs() const {
  const QString text = m_findEdit->text().trimmed();
  if (text.isEmpty()) return {};
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) return {};
  bool isNumber = false;
  const int32_t code = text.toInt(&isNumber, 10);
  if (isNumber) {
    const auto patient = server->FindPatientByCode(code);
    if (!patient) return {};
    return {patient->GetID()};
  }
  const QString initial = m_initialEdit->text();
  // An empty initial is passed as a null QChar. The surname goes as typed, not trimmed.
  return server->ListPatientsBySurname(initial.isEmpty() ? QChar() : initial.at(0), m_findEdit->text());
}

void TFindPatientForm::Search() {
  // A nested call would begin a second reset inside the first, so it returns at once.
  if (m_searching) return;
  m_searching = true;
  // The destructor ends the reset and clears the flag even when findIDs throws; otherwise the
  // views would stay in mid-reset and later searches would be ignored. updateOK is called directly
  // because a reset clears the selection without emitting selectionChanged.
  struct Done {
    TFindPatientForm* form;
    ~Done() {
      form->m_rows->endResetModel();
      form->m_searching = false;
      form->updateOK();
    }
  };
  m_rows->beginResetModel();
  {
    Done done{this};
    // Emptied first so that a failing search leaves an empty list, not the previous matches.
    m_rows->SetIDs({});
    m_rows->SetIDs(findIDs());
  }
  if (m_rows->rowCount() > 0) selectRow(0);
  updateOK();
}

void TFindPatientForm::selectRow(int row) {
  const QModelIndex index = m_rows->index(row, 0);
  // Sets the current row and the selection together, so keyboard movement in the list goes on from
  // the selected row.
  m_listView->selectionModel()->setCurrentIndex(index,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_listView->scrollTo(index);
}

void TFindPatientForm::updateOK() { m_okButton->setEnabled(SelectedPatientID() != 0); }

int32_t TFindPatientForm::SelectedPatientID() const {
  const QModelIndexList rows = m_listView->selectionModel()->selectedRows();
  return rows.isEmpty() ? 0 : m_rows->IDAt(rows.first().row());
}

void TFindPatientForm::showEvent(QShowEvent* event) {
  // Patients may have changed while the dialog was hidden; their texts are read afresh, but the
  // search is not repeated.
  m_rows->ReadAgain();
  QDialog::showEvent(event);
  m_findEdit->setFocus();
  m_findEdit->selectAll();
}

bool TFindPatientForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == m_initialEdit || watched == m_findEdit) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down;
    // Only these three modifiers are tested, since some platforms report arrow keys with the
    // keypad modifier set.
    if (arrow && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
      const QModelIndexList rows = m_listView->selectionModel()->selectedRows();
      if (!rows.isEmpty()) {
        const int step = key->key() == Qt::Key_Up ? -1 : 1;
        // Clamping stops at the ends: with 3 rows, Down on row 2 gives 3 and is held at 2. A
        // selected row implies at least one row, so the upper bound is never negative.
        selectRow(std::clamp(rows.first().row() + step, 0, m_rows->rowCount() - 1));
        m_listView->setFocus();
      }
      // The key is consumed even when nothing is selected, so the edit field doesn't see plain Up
      // or Down.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
