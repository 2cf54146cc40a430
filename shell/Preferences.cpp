/*
 * Runs the preferences dialog: five pages chosen from an icon list, working on staff, appointment
 * and practice settings handed in by the setters. EditPreferences loads the objects, fills the
 * form, runs it and saves after OK. Appointment settings are written into their object as the user
 * picks them, while practice fields and the dentists' order wait for Button1Click. On the staff
 * page everything goes through selectMember, which keeps the lists, the tree and the details frame
 * on one member. Staff entries hold plain pointers into the staff object, so that object must
 * outlive them.
 */
#include "shell/Preferences.h"

#include "model/Appointments.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "store/KeyTexts.h"
#include "shell/EditCategoryFrm.h"
#include "shell/StaffDetailsFram.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"
#include "ui/WindowsColors.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QShortcut>
#include <QShowEvent>
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The position in this array is the page number: the icon list's rows, the notebook's pages and
// the icons in pageIcon all use the same order, so an entry can only be moved in all of them
// together.
const char* const kPageNames[] = {"General Settings", "Practice Staff", "Appointment Book", "Appointment Categories",
                                  "Reports"};
// The first three tabs match the values of TStaffType, the indexes of m_lists and those of
// m_roots, and the code casts freely between them. "All" must stay last, because its index is the
// one that has a tree in place of a list.
const char* const kTabNames[] = {"Dentists", "Hygienists", "Staff", "All"};
const char* const kStaffDesc[] = {
    "Set up the details of the dentists and any associates who work in the practice.",
    "Set up the details of the hygienists who work in the practice.",
    "Set up the details of the practice manager, nurses and other general staff who work in the practice.",
    "Alternative view of the practice staff which allows you to view them all and set them up together."};
const char* const kStaffType[] = {"Dentists", "Hygienists", "Staff", "All Staff"};
const char* const kRowNames[] = {"Normal", "Checked In", "Checked Out", "Failed"};
// Rows 2 and 3 name their own states.
const char* const kColourHints[] = {"Set the colour of a normal appointment", "Set the colour of an checked-in appointment",
                                    "Set the colour of a checked-out appointment",
                                    "Set the colour of a failed appointment"};
const char* const kBorderHints[] = {"Set the colour of a normal appointment's border",
                                    "Set the colour of a checked in appointment's border",
                                    "Set the colour of a checked out appointment's border",
                                    "Set the colour of a failed appointment's border"};

// Holds the member's address as a void pointer; the entry does not own the member. The tree's
// three root nodes never get this value, so memberOf returns null for them, and selecting a root
// shows no member.
constexpr int kMemberRole = Qt::UserRole + 1;

TStaffMember* memberOf(const QListWidgetItem* entry) {
  return entry ? static_cast<TStaffMember*>(entry->data(kMemberRole).value<void*>()) : nullptr;
}
TStaffMember* memberOf(const QTreeWidgetItem* node) {
  return node ? static_cast<TStaffMember*>(node->data(0, kMemberRole).value<void*>()) : nullptr;
}

QLabel* heading(const char* text) {
  auto* label = new QLabel(QString::fromLatin1(text));
  label->setWordWrap(true);
  return label;
}

constexpr int kPageIconSize = 32;

// At the list's icon size: a style that has the picture only smaller (the computer,
// 16 pixels) would otherwise show it at half the size of the others.
QIcon pageIcon(int page) {
  static const QStyle::StandardPixmap icons[] = {QStyle::SP_ComputerIcon, QStyle::SP_DirHomeIcon,
                                                 QStyle::SP_FileDialogDetailedView, QStyle::SP_DirIcon,
                                                 QStyle::SP_FileDialogContentsView};
  const QIcon icon = QApplication::style()->standardIcon(icons[page]);
  // QIcon::pixmap may return a picture smaller than the size asked for but does not enlarge one,
  // hence the scaling below. A null picture or one that is already wide enough leaves the icon as
  // it was.
  QPixmap picture = icon.pixmap(kPageIconSize, kPageIconSize);
  if (picture.isNull() || picture.width() >= kPageIconSize) return icon;
  return QIcon(picture.scaled(kPageIconSize, kPageIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// The dialogs and outside questions are callbacks set to working defaults here, so a caller can
// replace them before the form is run. ChooseColour and InputQuery change their argument only when
// they return true; a cancelled dialog leaves the value as it was. CurrentPracticePreferences
// prefers the mediator's object and falls back to the one given to the form.
TPreferencesForm::TPreferencesForm(QWidget* owner)
    : TNotificationForm(owner),
      ChooseColour([](QColor& colour, QWidget* parent) {
        const QColor chosen = QColorDialog::getColor(colour, parent);
        if (!chosen.isValid()) return false;
        colour = chosen;
        return true;
      }),
      InputQuery([this](const QString& caption, const QString& prompt, QString& value) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, value, &ok);
        if (ok) value = text;
        return ok;
      }),
      RunDialog([](QDialog& dialog) { return dialog.exec(); }),
      UsesEDentalTransport([] { return false; }),
      IsEdiComputer([] { return true; }),
      CurrentPracticePreferences([this] {
        auto mediator = Mediator();
        auto current = mediator ? mediator->GetPracticePreferences() : nullptr;
        return current ? current : m_practicePrefs;
      }) {
  setWindowTitle(QStringLiteral("Arvale Preferences"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_listView = new QListWidget;
  m_listView->setObjectName(QStringLiteral("ListView"));
  m_listView->setViewMode(QListView::IconMode);
  m_listView->setFlow(QListView::TopToBottom);
  m_listView->setMovement(QListView::Static);
  m_listView->setIconSize(QSize(kPageIconSize, kPageIconSize));
  m_listView->setGridSize(QSize(104, 72));
  m_listView->setWordWrap(true);
  m_listView->setFixedWidth(112);
  QPalette grey = m_listView->palette();
  grey.setColor(QPalette::Base, QColor(128, 128, 128));
  grey.setColor(QPalette::Text, Qt::white);
  m_listView->setPalette(grey);
  for (int i = 0; i < 5; ++i) new QListWidgetItem(pageIcon(i), QString::fromLatin1(kPageNames[i]), m_listView);

  m_notebook = new QStackedWidget;
  m_notebook->setObjectName(QStringLiteral("Notebook"));
  // All five pages must exist before the build functions run, since each of them lays out the
  // widget it finds at its own page number.
  for (int i = 0; i < 5; ++i) m_notebook->addWidget(new QWidget);
  buildGeneralPage(m_notebook->widget(pgGeneral));
  buildStaffPage(m_notebook->widget(pgStaff));
  buildAppointmentPage(m_notebook->widget(pgAppointment));
  buildCategoriesPage(m_notebook->widget(pgCategories));
  buildReportsPage(m_notebook->widget(pgReports));

  m_button1 = new QPushButton(QStringLiteral("OK"));
  m_button1->setObjectName(QStringLiteral("Button1"));
  m_button1->setDefault(true);
  m_button2 = new QPushButton(QStringLiteral("Cancel"));
  m_button2->setObjectName(QStringLiteral("Button2"));
  m_button3 = new QPushButton(QStringLiteral("Help"));
  m_button3->setObjectName(QStringLiteral("Button3"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_button1);
  buttons->addWidget(m_button2);
  buttons->addWidget(m_button3);
  auto* body = new QHBoxLayout;
  body->addWidget(m_listView);
  body->addWidget(m_notebook, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  setFixedSize(598, 513);

  connect(m_button1, &QPushButton::clicked, this, &TPreferencesForm::Button1Click);
  connect(m_button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_button3, &QPushButton::clicked, this, &TPreferencesForm::Button3Click);
  connect(m_listView, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) ShowPage(row);
  });

  // Gives the EDI button and label a first state from the default callbacks. EditPreferences calls
  // it again once its prepare step may have replaced them.
  RefreshEdiMachine();
  m_listView->setCurrentRow(pgGeneral);
  // Called directly as well, because the list emits nothing when the row is already current.
  ShowPage(pgGeneral);
}

TPreferencesForm::~TPreferencesForm() = default;

// ---------------------------------------------------------------------------------
// Pages

void TPreferencesForm::buildGeneralPage(QWidget* page) {
  m_practiceNameEdit = new QLineEdit;
  m_practiceNameEdit->setObjectName(QStringLiteral("PracticeNameEdit"));
  m_practicePhoneEdit = new QLineEdit;
  m_practicePhoneEdit->setObjectName(QStringLiteral("PracticePhoneEdit"));
  m_practiceAddressMemo = new QPlainTextEdit;
  m_practiceAddressMemo->setObjectName(QStringLiteral("PracticeAddressMemo"));
  m_practiceAddressMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_practiceAddressMemo->setTabChangesFocus(true);
  m_feeScaleNamesMemo = new QPlainTextEdit;
  m_feeScaleNamesMemo->setObjectName(QStringLiteral("FeeScaleNamesMemo"));
  m_feeScaleNamesMemo->setTabChangesFocus(true);
  m_defaultBinSpin = new QSpinBox;
  m_defaultBinSpin->setObjectName(QStringLiteral("DefaultBinSpin"));
  // The range is that of int16_t, because Button1Click narrows the value to that type when it
  // stores the bin.
  m_defaultBinSpin->setRange(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
  m_ediMachineBtn = new QPushButton(QStringLiteral("Use this computer for EDI transmissions"));
  m_ediMachineBtn->setObjectName(QStringLiteral("EdiMachineBtn"));
  m_ediMachineLabel = new QLabel;
  m_ediMachineLabel->setObjectName(QStringLiteral("EdiMachineLabel"));
  connect(m_ediMachineBtn, &QPushButton::clicked, this, &TPreferencesForm::EdiMachineBtnClick);

  auto* nameLabel = new QLabel(QStringLiteral("Practice &Name"));
  nameLabel->setBuddy(m_practiceNameEdit);
  auto* phoneLabel = new QLabel(QStringLiteral("Practice P&hone Number"));
  phoneLabel->setBuddy(m_practicePhoneEdit);
  auto* addressLabel = new QLabel(QStringLiteral("&Practice Address"));
  addressLabel->setBuddy(m_practiceAddressMemo);
  auto* feeLabel = new QLabel(QStringLiteral("&Fee Scale Names"));
  feeLabel->setBuddy(m_feeScaleNamesMemo);
  auto* binLabel = new QLabel(QStringLiteral("&Default Printer Bin"));
  binLabel->setBuddy(m_defaultBinSpin);
  auto* grid = new QGridLayout;
  grid->addWidget(nameLabel, 0, 0);
  grid->addWidget(m_practiceNameEdit, 0, 1);
  grid->addWidget(phoneLabel, 1, 0);
  grid->addWidget(m_practicePhoneEdit, 1, 1);
  grid->addWidget(addressLabel, 2, 0, Qt::AlignTop);
  grid->addWidget(m_practiceAddressMemo, 2, 1);
  grid->addWidget(feeLabel, 3, 0, Qt::AlignTop);
  grid->addWidget(m_feeScaleNamesMemo, 3, 1);
  grid->addWidget(binLabel, 4, 0);
  grid->addWidget(m_defaultBinSpin, 4, 1, Qt::AlignLeft);
  m_ediMachineLabel->setWordWrap(true);
  m_ediMachineBtn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* edi = new QVBoxLayout;
  edi->addWidget(m_ediMachineBtn);
  edi->addWidget(m_ediMachineLabel);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(heading("Set up the general preferences of the way that Arvale works."));
  layout->addLayout(grid, 1);
  layout->addLayout(edi);
}

void TPreferencesForm::buildStaffPage(QWidget* page) {
  m_tabControl = new QTabBar;
  m_tabControl->setObjectName(QStringLiteral("TabControl"));
  for (const char* name : kTabNames) m_tabControl->addTab(QString::fromLatin1(name));
  m_staffDescLabel = new QLabel;
  m_staffDescLabel->setObjectName(QStringLiteral("StaffDescLabel"));
  m_staffDescLabel->setWordWrap(true);
  m_staffTypeLabel = new QLabel;
  m_staffTypeLabel->setObjectName(QStringLiteral("StaffTypeLabel"));
  QFont bold = m_staffTypeLabel->font();
  bold.setBold(true);
  m_staffTypeLabel->setFont(bold);

  m_staffNotebook = new QStackedWidget;
  m_staffNotebook->setObjectName(QStringLiteral("StaffNotebook"));
  m_staffNotebook->setFixedWidth(170);
  const char* listNames[] = {"DentistsListbox", "HygienistsListbox", "StaffListbox"};
  for (int i = 0; i < 3; ++i) {
    m_lists[i] = new QListWidget;
    m_lists[i]->setObjectName(QString::fromLatin1(listNames[i]));
    m_staffNotebook->addWidget(m_lists[i]);
    // The pointer is copied into the lambda so that each handler knows its own list;
    // StaffListboxClick compares it with the list on show.
    QListWidget* list = m_lists[i];
    connect(list, &QListWidget::currentRowChanged, this, [this, list](int) { StaffListboxClick(list); });
  }
  // Dentists are put in order by dragging them.
  m_lists[tbDentists]->setDragEnabled(true);
  m_lists[tbDentists]->setAcceptDrops(true);
  m_lists[tbDentists]->setDragDropMode(QAbstractItemView::DragDrop);
  // Drag and drop events of an item view arrive at its viewport, not at the list itself.
  // eventFilter handles them there, so that a drop goes through MoveDentist and its question
  // instead of Qt's own row move.
  m_lists[tbDentists]->viewport()->installEventFilter(this);
  m_allTree = new QTreeWidget;
  m_allTree->setObjectName(QStringLiteral("AllStaffTreeView"));
  m_allTree->setHeaderHidden(true);
  m_allTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int i = 0; i < 3; ++i) {
    // The roots stay for the life of the tree. fillStaff removes only their children, so the
    // pointers in m_roots remain valid when the staff is replaced.
    m_roots[i] = new QTreeWidgetItem(m_allTree, QStringList{QString::fromLatin1(kTabNames[i])});
  }
  m_staffNotebook->addWidget(m_allTree);
  connect(m_allTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { AllStaffTreeViewChange(current); });

  m_addStaffButton = new QPushButton(QStringLiteral("&Add"));
  m_addStaffButton->setObjectName(QStringLiteral("AddStaffButton"));
  m_addAnyStaffButton = new QPushButton(QStringLiteral("&Add"));
  m_addAnyStaffButton->setObjectName(QStringLiteral("AddAnyStaffButton"));
  m_addAnyStaffButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowDown));
  m_addStaffPopup = new QMenu(this);
  m_addStaffPopup->setObjectName(QStringLiteral("AddStaffPopup"));
  m_addStaffPopup->addAction(QStringLiteral("Cancel"));
  m_addStaffPopup->addSeparator();
  const char* adds[] = {"Add a &Dentist", "Add a &Hygienist", "Add a &Staff member"};
  // The loop index becomes the staff type, so the captions above must keep the order of
  // TStaffType. "Cancel" has no handler and merely closes the menu.
  for (int i = 0; i < 3; ++i)
    connect(m_addStaffPopup->addAction(QString::fromLatin1(adds[i])), &QAction::triggered, this,
            [this, i] { AddStaffOfType(static_cast<TStaffType>(i)); });
  connect(m_addAnyStaffButton, &QPushButton::clicked, this, &TPreferencesForm::AddAnyStaffButtonClick);
  m_hiddenCheckBox = new QCheckBox(QStringLiteral("&Hidden"));
  m_hiddenCheckBox->setObjectName(QStringLiteral("HiddenCheckBox"));
  connect(m_addStaffButton, &QPushButton::clicked, this, &TPreferencesForm::AddStaffButtonClick);

  m_details = new TStaffDetailsFrame;
  m_details->setObjectName(QStringLiteral("StaffDetailsFrame"));
  m_details->ShowPinButton(true);
  // The details frame reports each name change here, and nameChanged copies it to the member and
  // to the captions in the list and the tree.
  m_details->OnNameChange = [this](QObject*, const QString& name) { nameChanged(name); };
  m_details->OnIDClick = [this](QObject*) { ChangeStaffID(); };

  auto* left = new QVBoxLayout;
  left->addWidget(m_staffTypeLabel);
  left->addWidget(m_staffNotebook, 1);
  auto* leftButtons = new QHBoxLayout;
  leftButtons->addWidget(m_addStaffButton);
  leftButtons->addWidget(m_addAnyStaffButton);
  leftButtons->addWidget(m_hiddenCheckBox);
  left->addLayout(leftButtons);
  auto* row = new QHBoxLayout;
  row->addLayout(left);
  row->addWidget(m_details, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_tabControl);
  layout->addWidget(m_staffDescLabel);
  layout->addLayout(row, 1);
  connect(m_tabControl, &QTabBar::currentChanged, this, &TPreferencesForm::TabControlChange);
  // Ctrl+Tab and Ctrl+Shift+Tab step through the staff tabs while the page shows.
  for (const auto& [keys, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), 3}}) {
    auto* shortcut = new QShortcut(keys, page);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // A copy: a structured binding cannot be captured by every compiler.
    const int delta = step;
    connect(shortcut, &QShortcut::activated, this, [this, delta] {
      m_tabControl->setCurrentIndex((m_tabControl->currentIndex() + delta) % m_tabControl->count());
    });
  }
  // Needs the lists, the tree, both Add buttons and the details frame, so it comes after they are
  // built.
  TabControlChange();
  selectMember(nullptr);
  // selectMember returns early when the member asked for is the one already shown, null included.
  // With no member yet it would leave these two controls enabled, so they are disabled here.
  m_hiddenCheckBox->setEnabled(false);
  m_details->setEnabled(false);
}

void TPreferencesForm::buildAppointmentPage(QWidget* page) {
  m_slotLengthCombo = new QComboBox;
  m_slotLengthCombo->setObjectName(QStringLiteral("SlotLengthCombo"));
  m_slotLengthCombo->addItems({QStringLiteral("5 minutes"), QStringLiteral("10 minutes"), QStringLiteral("15 minutes")});
  m_firstHourCombo = new QComboBox;
  m_firstHourCombo->setObjectName(QStringLiteral("FirstHourCombo"));
  m_lastHourCombo = new QComboBox;
  m_lastHourCombo->setObjectName(QStringLiteral("LastHourCombo"));
  // The two lists are offset by one: row 8 is 08:00 in the first and 09:00 in the second, which
  // starts at 01:00 and ends at 24:00. The hour is kept as the entry's data, so the click handlers
  // need not know the offset.
  for (int hour = 0; hour < 24; ++hour) m_firstHourCombo->addItem(Format(u"%.2d:00", {hour}), hour);
  for (int hour = 1; hour <= 24; ++hour) m_lastHourCombo->addItem(Format(u"%.2d:00", {hour}), hour);
  // Written when the user picks an entry, not when one is shown.
  connect(m_slotLengthCombo, &QComboBox::activated, this, &TPreferencesForm::SlotLengthComboClick);
  connect(m_firstHourCombo, &QComboBox::activated, this, &TPreferencesForm::FirstHourComboClick);
  connect(m_lastHourCombo, &QComboBox::activated, this, &TPreferencesForm::LastHourComboClick);

  auto* form = new QFormLayout;
  auto addRow = [form](const char* text, QWidget* field) {
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setBuddy(field);
    form->addRow(label, field);
  };
  addRow("Default &Slot Length", m_slotLengthCombo);
  addRow("&From Hour", m_firstHourCombo);
  addRow("&To Hour", m_lastHourCombo);

  auto* colours = new QGroupBox(QStringLiteral("Colours"));
  auto* grid = new QGridLayout(colours);
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(QString::fromLatin1(kRowNames[i])), i, 0);
    auto* box = new QFrame;
    // The object names with the row number are how RowControl finds these widgets later. Changing
    // a pattern here without changing its callers makes RowControl throw.
    box->setObjectName(Format(u"ApptColor%d", {i}));
    box->setFrameStyle(QFrame::Box | QFrame::Plain);
    box->setFixedSize(48, 20);
    box->setAutoFillBackground(true);
    auto* button = new QToolButton;
    button->setObjectName(Format(u"ApptColorButton%d", {i}));
    button->setText(QStringLiteral("..."));
    button->setToolTip(QString::fromLatin1(kColourHints[i]));
    button->setProperty("tag", i);
    connect(button, &QToolButton::clicked, this, [this, i] { ApptColorClick(i); });
    grid->addWidget(box, i, 1);
    grid->addWidget(button, i, 2);
    auto* panel = new QWidget;
    panel->setObjectName(Format(u"BorderPanel%d", {i}));
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new QLabel(QStringLiteral("Border")));
    auto* border = new QFrame;
    border->setObjectName(Format(u"ApptBorder%d", {i}));
    border->setFrameStyle(QFrame::Box | QFrame::Plain);
    border->setFixedSize(48, 20);
    border->setAutoFillBackground(true);
    auto* borderButton = new QToolButton;
    borderButton->setObjectName(Format(u"ApptBorderButton%d", {i}));
    borderButton->setText(QStringLiteral("..."));
    borderButton->setToolTip(QString::fromLatin1(kBorderHints[i]));
    borderButton->setProperty("tag", i);
    connect(borderButton, &QToolButton::clicked, this, [this, i] { BorderColorClick(i); });
    panelLayout->addWidget(border);
    panelLayout->addWidget(borderButton);
    auto* check = new QCheckBox(QStringLiteral("Border"));
    check->setObjectName(Format(u"ApptBorderChk%d", {i}));
    check->setVisible(false);
    grid->addWidget(panel, i, 3);
    grid->addWidget(check, i, 4);
  }
  grid->setColumnStretch(5, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(heading("Set up the Arvale appointment book."));
  layout->addLayout(form);
  layout->addWidget(colours);
  layout->addStretch(1);
}

void TPreferencesForm::buildCategoriesPage(QWidget* page) {
  m_categoriesTree = new QTreeWidget;
  m_categoriesTree->setObjectName(QStringLiteral("CategoriesTreeView"));
  m_categoriesTree->setHeaderHidden(true);
  m_categoriesTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Both objects are watched because key presses go to the tree, while context menu requests made
  // with the mouse go to its viewport.
  m_categoriesTree->installEventFilter(this);
  m_categoriesTree->viewport()->installEventFilter(this);
  m_categoriesPopup = new QMenu(this);
  m_categoriesPopup->setObjectName(QStringLiteral("CategoriesPopup"));
  m_addCategoryItem = m_categoriesPopup->addAction(QStringLiteral("&Add a category..."));
  m_propertiesItem = m_categoriesPopup->addAction(QStringLiteral("&Properties..."));
  connect(m_addCategoryItem, &QAction::triggered, this, &TPreferencesForm::AddCategoryItemClick);
  connect(m_propertiesItem, &QAction::triggered, this, &TPreferencesForm::Properties1Click);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(heading("Set up appointment categories."));
  layout->addWidget(m_categoriesTree, 1);
}

void TPreferencesForm::buildReportsPage(QWidget* page) {
  m_failedSpinEdit = new QSpinBox;
  m_failedSpinEdit->setObjectName(QStringLiteral("FailedSpinEdit"));
  // Whole months, without negative values; Button1Click stores the number as it stands.
  m_failedSpinEdit->setRange(0, 999);
  auto* label = new QLabel(QStringLiteral("Failed to &return"));
  label->setBuddy(m_failedSpinEdit);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(m_failedSpinEdit);
  row->addWidget(new QLabel(QStringLiteral("months")));
  row->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(row);
  layout->addStretch(1);
}

// ---------------------------------------------------------------------------------
// The objects

void TPreferencesForm::SetStaff(const std::shared_ptr<IStaff>& staff) {
  if (staff == m_staff) return;
  // The old member is let go while the old staff object is still held: selectMember writes the
  // Hidden box back into that member, which may be gone once m_staff is replaced.
  selectMember(nullptr);
  m_staff = staff;
  fillStaff();
  TabControlChange();
}

void TPreferencesForm::fillStaff() {
  // Signals are blocked while the entries are replaced. Otherwise clearing or filling a list would
  // report current rows and select members halfway through. Clearing comes before the test for a
  // null staff, so setting no staff leaves the lists and the tree empty.
  for (QListWidget* list : m_lists) {
    const QSignalBlocker block(list);
    list->clear();
  }
  {
    const QSignalBlocker block(m_allTree);
    for (QTreeWidgetItem* root : m_roots) qDeleteAll(root->takeChildren());
  }
  if (!m_staff) return;
  for (int type = 0; type < 3; ++type) {
    const auto staffType = static_cast<TStaffType>(type);
    QListWidget* list = m_lists[type];
    const QSignalBlocker block(list);
    const QSignalBlocker blockTree(m_allTree);
    for (int i = 0; i < m_staff->CountOfType(staffType); ++i) {
      TStaffMember* member = m_staff->GetOfType(staffType, i);
      // Each member gets one entry in the list of its type and one node in the tree, both with the
      // same pointer. entryOfMember and nodeOfMember rely on this to find the pair again.
      auto* entry = new QListWidgetItem(ShownName(member->Name), list);
      entry->setData(kMemberRole, QVariant::fromValue<void*>(member));
      auto* node = new QTreeWidgetItem(m_roots[type], QStringList{ShownName(member->Name)});
      node->setData(0, kMemberRole, QVariant::fromValue<void*>(member));
    }
    // Makes the first entry current without selecting its member, as signals are still blocked.
    // TabControlChange, which SetStaff calls next, shows the member of the visible tab.
    if (list->count() > 0) list->setCurrentRow(0);
  }
  m_allTree->expandAll();
}

void TPreferencesForm::SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>& prefs) {
  // Setting the same object again does nothing, so values changed inside it from elsewhere are not
  // reloaded.
  if (prefs == m_appointmentPrefs) return;
  m_appointmentPrefs = prefs;
  m_details->Categories = prefs;
  // Filled now, so that the member shown first keeps its branch.
  m_details->FillCategoryCombo();
  loadAppointmentPrefs();
}

void TPreferencesForm::loadAppointmentPrefs() {
  if (!m_appointmentPrefs) return;
  // The preferences hold slots per hour and the list shows minutes, so the entry is found by
  // looking for the count in SlotsPerHourOfEntry, whose order must match the list.
  const int perHour = m_appointmentPrefs->GetSlotsPerHour();
  int entry = 1;  // "10 minutes" for a value the list does not offer
  for (int i = 0; i < 3; ++i)
    if (SlotsPerHourOfEntry[i] == perHour) entry = i;
  m_slotLengthCombo->setCurrentIndex(entry);
  // An hour outside the lists selects nothing.
  const int first = m_appointmentPrefs->GetFirstHour();
  m_firstHourCombo->setCurrentIndex(first >= 0 && first < 24 ? first : -1);
  const int last = m_appointmentPrefs->GetLastHour();
  // The To list starts at 1, so hour 18 is row 17 and hour 24 is row 23. Hour 0 or 25 gives row
  // -1, which leaves the box without a choice.
  m_lastHourCombo->setCurrentIndex(last >= 1 && last <= 24 ? last - 1 : -1);
  for (int i = 0; i < 4; ++i) {
    setBoxColour(RowControl("ApptColor%d", i), m_appointmentPrefs->GetStateColour(i));
    const bool border = m_appointmentPrefs->GetStateBorder(i);
    // The border colour box is shown only for states that have a border, but its colour is loaded
    // for the hidden ones too.
    RowControl("BorderPanel%d", i)->setVisible(border);
    static_cast<QCheckBox*>(RowControl("ApptBorderChk%d", i))->setChecked(border);
    setBoxColour(RowControl("ApptBorder%d", i), m_appointmentPrefs->GetStateBorderColour(i));
  }
  FillTreeView(*m_categoriesTree, *m_appointmentPrefs->GetRootCategory(), false);
  m_categoriesTree->expandToDepth(0);
  // Marks the category box on the staff page as out of date, or refills it at once if that page is
  // on show.
  categoriesChanged();
}

void TPreferencesForm::SetPracticePreferences(const std::shared_ptr<IPracticePreferences>& prefs) {
  if (prefs == m_practicePrefs) return;
  m_practicePrefs = prefs;
  loadPracticePreferences();
}

void TPreferencesForm::loadPracticePreferences() {
  if (!m_practicePrefs) return;
  m_practiceNameEdit->setText(m_practicePrefs->GetPracticeName());
  m_practicePhoneEdit->setText(m_practicePrefs->GetPracticePhoneNumber());
  m_practiceAddressMemo->setPlainText(m_practicePrefs->GetPracticeAddress().ToStringList().join(u'\n'));
  m_feeScaleNamesMemo->setPlainText(m_practicePrefs->GetFeeScaleNames().ToStringList().join(u'\n'));
  // Button1Click writes the fee scale names only if this flag is set, so the text just loaded must
  // not count as an edit.
  m_feeScaleNamesMemo->document()->setModified(false);
  m_defaultBinSpin->setValue(m_practicePrefs->GetDefaultBin());
  m_failedSpinEdit->setValue(m_practicePrefs->GetFailedMonths());
}

void TPreferencesForm::Notify(uint8_t kind) {
  // Only the EDI state is refreshed. The practice fields are not reloaded, so a change made
  // elsewhere does not overwrite what the user is typing.
  if (kind == IMediator::ckPracticePreferences) RefreshEdiMachine();
}

// ---------------------------------------------------------------------------------
// Handlers

void TPreferencesForm::ShowPage(int page) {
  if (page < 0 || page >= m_notebook->count()) return;
  // Category changes made on another page reach the staff page's box only now, just before it is
  // shown. Clearing the flag avoids a refill on later visits when nothing has changed.
  if (page == pgStaff && m_categoriesChanged) {
    m_details->FillCategoryCombo();
    m_categoriesChanged = false;
  }
  m_notebook->setCurrentIndex(page);
  if (m_listView->currentRow() != page) {
    // Needed when the page is changed from code. The signal is blocked because currentRowChanged
    // would call ShowPage again.
    const QSignalBlocker block(m_listView);
    m_listView->setCurrentRow(page);
  }
}

void TPreferencesForm::Button3Click() {
  UserInteraction::messageBox(QStringLiteral("Help not yet implemented"), windowTitle(), MessageKind::Information,
                              MessageButton::Ok);
}

void TPreferencesForm::Button1Click() {
  // Checked before anything is stored, and equal hours are refused as well: 9 to 9 throws, 9 to 10
  // passes. An exception here or below leaves the dialog open, because accept() is the last step.
  if (m_appointmentPrefs && m_appointmentPrefs->GetFirstHour() >= m_appointmentPrefs->GetLastHour())
    throw EArvaleError(QStringLiteral("From Hour on the Appointment Book page must be before To Hour"));
  m_details->Store();
  // Only the member on show can have an unsaved Hidden box; selectMember stored those of the
  // members shown earlier.
  storeHidden();
  requireStaffNames();
  if (auto* staff = dynamic_cast<TStaff*>(m_staff.get())) {
    for (int type = 0; type < 3; ++type) {
      TCollection& collection = staff->GetList(static_cast<TStaffType>(type));
      QListWidget* list = m_lists[type];
      // Puts the collection into the order of the list. At step i the places before i are already
      // settled, so a member is only ever moved forward. With C, A, B in the list and A, B, C in
      // the collection, step 0 finds C at 2 and calls Move(2, 0). Order is then written for each
      // member, moved or not, as its row plus the base of its type.
      for (int i = 0; i < list->count(); ++i) {
        TStaffMember* member = memberOf(list->item(i));
        const int at = member->GetIndex();
        if (at != i) collection.Move(at, i);
        member->Order = i + StaffOrderBase[type];
      }
    }
  }
  // Asked for now and not taken from m_practicePrefs, so the values go into the object that the
  // mediator holds when OK is pressed. EditPreferences uses the same callback to decide which
  // object to save.
  if (auto prefs = CurrentPracticePreferences()) {
    if (m_feeScaleNamesMemo->document()->isModified()) {
      TStringList names;
      names.SetText(m_feeScaleNamesMemo->toPlainText());
      prefs->SetFeeScaleNames(names);
    }
    prefs->SetPracticeName(m_practiceNameEdit->text().trimmed());
    prefs->SetPracticePhoneNumber(m_practicePhoneEdit->text().trimmed());
    TStringList address;
    address.SetText(m_practiceAddressMemo->toPlainText());
    prefs->SetPracticeAddress(address);
    prefs->SetDefaultBin(static_cast<int16_t>(m_defaultBinSpin->value()));
    prefs->SetFailedMonths(m_failedSpinEdit->value());
  }
  accept();
}

// A member without a name (the one shown first, then the lists in order) is shown on
// the staff page, and the details frame refuses it as the set-up wizard does.
void TPreferencesForm::requireStaffNames() {
  // The member on show comes first, so the user is not sent to another one while the current one
  // also lacks a name. It may be null, which the search skips, and it appears a second time
  // through its list, which does no harm.
  std::vector<TStaffMember*> members = {m_member};
  for (QListWidget* list : m_lists)
    for (int i = 0; i < list->count(); ++i) members.push_back(memberOf(list->item(i)));
  const auto nameless = std::find_if(members.begin(), members.end(),
                                     [](const TStaffMember* m) { return m && !StaffNameGiven(m->Name); });
  if (nameless == members.end()) return;
  TStaffMember* member = *nameless;
  ShowPage(pgStaff);
  // On the "All" tab the member is picked in the tree and the tab stays as it is. On the other
  // tabs the one for the member's type is opened before its entry is made current, since
  // StaffListboxClick ignores a list that is not on show.
  if (m_tabControl->currentIndex() == tbAll) {
    m_allTree->setCurrentItem(nodeOfMember(member));
  } else if (QListWidgetItem* entry = entryOfMember(member)) {
    m_tabControl->setCurrentIndex(typeOfMember(member));
    entry->listWidget()->setCurrentItem(entry);
  }
  // Does nothing if the signals above have already selected the member. It is needed when the
  // entry was current before, because then no signal is sent.
  selectMember(member);
  m_details->RequireName();
}

void TPreferencesForm::TabControlChange() {
  // A tab bar with no current tab reports -1, which is treated as the first tab.
  const int tab = std::max(0, m_tabControl->currentIndex());
  m_staffDescLabel->setText(QString::fromLatin1(kStaffDesc[tab]));
  m_staffTypeLabel->setText(QString::fromLatin1(kStaffType[tab]));
  // The notebook is switched before a member is selected, because the list and tree handlers
  // compare their sender with the widget on show. Its pages are the three lists and then the tree,
  // so the tab number serves as the page number.
  m_staffNotebook->setCurrentIndex(tab);
  m_addStaffButton->setVisible(tab != tbAll);
  m_addAnyStaffButton->setVisible(tab == tbAll);
  if (tab == tbAll)
    selectMember(memberOf(m_allTree->currentItem()));
  else
    selectMember(memberOf(m_lists[tab]->currentItem()));
}

void TPreferencesForm::StaffListboxClick(QListWidget* list) {
  // A hidden list may change its current row too, for example when an entry is removed. Without
  // this test that would replace the member shown for the visible tab.
  if (m_staffNotebook->currentWidget() != list) return;
  selectMember(memberOf(list->currentItem()));
}

void TPreferencesForm::AllStaffTreeViewChange(QTreeWidgetItem* node) {
  if (node != m_allTree->currentItem() || m_staffNotebook->currentWidget() != m_allTree) return;
  selectMember(memberOf(node));
}

void TPreferencesForm::AddStaffButtonClick() {
  const int tab = m_tabControl->currentIndex();
  // Does nothing on the "All" tab, where the type comes from the popup menu instead.
  if (tab >= 0 && tab < tbAll) AddStaffOfType(static_cast<TStaffType>(tab));
}

// The menu opens beside the button's caption and glyph, level with its middle, and
// does not hold up the caller.
void TPreferencesForm::AddAnyStaffButtonClick() {
  QPushButton* button = m_addAnyStaffButton;
  const QString caption = QString(button->text()).remove(QLatin1Char('&'));
  const int glyphSpacing = 4;
  const int content = button->fontMetrics().horizontalAdvance(caption) + glyphSpacing + button->iconSize().width();
  const QRect bounds = button->geometry();
  // Caption and glyph are taken as centred in the button, so their right edge lies half the
  // content width past the middle. With left 200, width 100, a caption of 24 and an icon of 16,
  // the content is 24 + 4 + 16 = 44 and the menu opens at 200 + 50 + 22 + 2 = 274. The point is in
  // the parent's coordinates, as geometry() is, so the parent maps it.
  const QPoint at(bounds.left() + bounds.width() / 2 + content / 2 + 2, bounds.top() + bounds.height() / 2 - 11);
  m_addStaffPopup->popup(button->parentWidget()->mapToGlobal(at));
}

// The new member exists in the staff object before it has any entry on the page. If a later step
// throws, the catch block takes back both the entries and the member, so that no half-added member
// is left for OK to save.
void TPreferencesForm::AddStaffOfType(TStaffType type) {
  if (!m_staff) return;
  const int t = static_cast<int>(type);
  TStaffMember* member = m_staff->NewOfType(type);
  QListWidgetItem* entry = nullptr;
  QTreeWidgetItem* node = nullptr;
  try {
    entry = new QListWidgetItem(ShownName(member->Name), m_lists[t]);
    // The pointer is attached before the entry is made current, because the handler for the
    // current row reads it to find the member.
    entry->setData(kMemberRole, QVariant::fromValue<void*>(member));
    node = new QTreeWidgetItem(m_roots[t], QStringList{ShownName(member->Name)});
    node->setData(0, kMemberRole, QVariant::fromValue<void*>(member));
    m_roots[t]->setExpanded(true);
    const int tab = m_tabControl->currentIndex();
    if (tab == t) m_lists[t]->setCurrentItem(entry);
    if (tab == tbAll) m_allTree->setCurrentItem(node);
    // Covers a call made while another type's tab is showing, where neither line above applies.
    // When one of them has already selected the member, this returns at once.
    selectMember(member);
    m_details->FocusName();
  } catch (...) {
    // The order matters: the details frame lets go of the member first, then the entries that
    // point to it are deleted, and the member itself goes last. Deleting a list or tree item also
    // takes it out of its widget, and an entry not yet created is null, which delete accepts.
    if (m_member == member) selectMember(nullptr);
    delete entry;
    delete node;
    if (auto* staff = dynamic_cast<TStaff*>(m_staff.get())) {
      TCollection& collection = staff->GetList(type);
      collection.Delete(member->GetIndex());
    }
    throw;
  }
}

// Moves the row at `from` so that it ends at row `to`: in A, B, C, D a move from 0 to 2 gives B,
// C, A, D. A target outside the list means the last row, while a source outside it is ignored.
// Only the list changes here; Button1Click carries the order over to the staff collection.
void TPreferencesForm::MoveDentist(int from, int to) {
  QListWidget* list = m_lists[tbDentists];
  if (from < 0 || from >= list->count() || from == to) return;
  if (to < 0 || to >= list->count()) to = list->count() - 1;
  // Tested again after the target is adjusted: dropping the last of four rows on empty space turns
  // -1 into 3, and the user should not be asked about a move that changes nothing.
  if (from == to) return;
  if (UserInteraction::messageBox(QStringLiteral("Are you sure you want to move that staff member?"), windowTitle(),
                                  MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  // Taking out the current row would otherwise make its neighbour current and select that member
  // for a moment.
  const QSignalBlocker block(list);
  QListWidgetItem* entry = list->takeItem(from);
  list->insertItem(to, entry);
  list->setCurrentItem(entry);
}

bool TPreferencesForm::eventFilter(QObject* watched, QEvent* event) {
  QListWidget* dentists = m_lists[tbDentists];
  if (watched == dentists->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      // Drag enter and drag move events derive from QDropEvent, so one cast serves both. Only a
      // drag that began in this list is accepted, and returning true keeps the list's own handling
      // out.
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->source() == dentists) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->source() == dentists) {
        const QModelIndex under = dentists->indexAt(drop->position().toPoint());
        // Pressing an entry to drag it has made it current, so the current row is the one being
        // moved. A drop below the last entry has no index and counts as the last row.
        MoveDentist(dentists->currentRow(), under.isValid() ? under.row() : dentists->count() - 1);
      }
      // The row has already been moved by MoveDentist. If the drop ended as a move, the list that
      // started the drag would remove its selected row afterwards; the ignore action prevents
      // that.
      drop->setDropAction(Qt::IgnoreAction);
      drop->accept();
      return true;
    }
  }
  // Shift+F10 asks for the menu as the menu key does; only some platforms turn it into
  // a context menu request themselves.
  if (watched == m_categoriesTree && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
      // Builds the request that the menu key would cause and passes it to this same filter. The
      // keyboard branch takes its place from the current node, so the position given here is not
      // used.
      QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), m_categoriesTree->mapToGlobal(QPoint()));
      return eventFilter(m_categoriesTree, &request);
    }
  }
  if ((watched == m_categoriesTree || watched == m_categoriesTree->viewport()) &&
      event->type() == QEvent::ContextMenu) {
    auto* menu = static_cast<QContextMenuEvent*>(event);
    QTreeWidgetItem* node = nullptr;
    QPoint at;
    if (menu->reason() == QContextMenuEvent::Keyboard) {
      node = m_categoriesTree->currentItem();
      if (node) at = m_categoriesTree->viewport()->mapToGlobal(m_categoriesTree->visualItemRect(node).bottomLeft());
    } else {
      // The position is mapped from global coordinates because the event may have come to the tree
      // or to its viewport, whose origins can differ.
      node = m_categoriesTree->itemAt(m_categoriesTree->viewport()->mapFromGlobal(menu->globalPos()));
      if (node) m_categoriesTree->setCurrentItem(node);  // a right click selects
      at = menu->globalPos();
    }
    if (node) showCategoriesMenu(at);  // no menu on empty space
    return true;
  }
  return TNotificationForm::eventFilter(watched, event);
}

void TPreferencesForm::showEvent(QShowEvent* event) {
  TNotificationForm::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window. Centring then would undo a move made by the user.
  if (!event->spontaneous()) CenterOnScreen(this);
}

void TPreferencesForm::showCategoriesMenu(const QPoint& at) {
  QTreeWidgetItem* node = m_categoriesTree->currentItem();
  m_addCategoryItem->setEnabled(node != nullptr);
  // The menu acts on the current node, so eventFilter must make the clicked node current before
  // calling this. A node without a category has no properties to edit.
  m_propertiesItem->setEnabled(CategoryOfNode(node) != nullptr);
  m_categoriesPopup->popup(at);
}

// Turns a pattern and a row into an object name, so "ApptColor%d" with 2 gives "ApptColor2", and
// searches all children of the form. It throws instead of returning null, so callers use the
// result without a test.
QWidget* TPreferencesForm::RowControl(const char* pattern, int row) const {
  const QString name = Format(QString::fromLatin1(pattern), {row});
  auto* control = findChild<QWidget*>(name);
  if (!control) throw EArvaleError(Format(u"Component %s not found", {name}));
  return control;
}

void TPreferencesForm::setBoxColour(QWidget* box, uint32_t colour) {
  // The number is kept as a property beside the palette colour, so boxColour returns just what was
  // set and not a value converted back from a QColor.
  box->setProperty("colour", QVariant::fromValue<uint32_t>(colour));
  QPalette palette = box->palette();
  palette.setColor(QPalette::Window, ColorToQColor(colour));
  box->setPalette(palette);
}

uint32_t TPreferencesForm::boxColour(QWidget* box) const { return box->property("colour").value<uint32_t>(); }

void TPreferencesForm::ApptColorClick(int row) {
  if (!m_appointmentPrefs) return;
  QWidget* box = RowControl("ApptColor%d", row);
  QColor colour = ColorToQColor(boxColour(box));
  if (ChooseColour(colour, this)) setBoxColour(box, QColorToColor(colour));
  // Written even when the colour dialog was cancelled; the box then still has its old colour, so
  // the same value is stored again. The change goes into the preferences object at once, and
  // EditPreferences saves that object only after OK.
  m_appointmentPrefs->SetStateColour(row, boxColour(box));
}

void TPreferencesForm::BorderColorClick(int row) {
  if (!m_appointmentPrefs) return;
  QWidget* box = RowControl("ApptBorder%d", row);
  QColor colour = ColorToQColor(boxColour(box));
  if (ChooseColour(colour, this)) setBoxColour(box, QColorToColor(colour));
  m_appointmentPrefs->SetStateBorderColour(row, boxColour(box));
}

void TPreferencesForm::SlotLengthComboClick(int entry) {
  if (m_appointmentPrefs && entry >= 0 && entry < 3) m_appointmentPrefs->SetSlotsPerHour(SlotsPerHourOfEntry[entry]);
}

void TPreferencesForm::FirstHourComboClick(int entry) {
  // The hour comes from the entry's data and not from its row. From Hour may pass To Hour for the
  // moment, so the user can change the two in either order; Button1Click makes the comparison.
  if (m_appointmentPrefs && entry >= 0) m_appointmentPrefs->SetFirstHour(m_firstHourCombo->itemData(entry).toInt());
}

void TPreferencesForm::LastHourComboClick(int entry) {
  if (m_appointmentPrefs && entry >= 0) m_appointmentPrefs->SetLastHour(m_lastHourCombo->itemData(entry).toInt());
}

void TPreferencesForm::AddCategoryItemClick() {
  QTreeWidgetItem* node = m_categoriesTree->currentItem();
  TCategory* parent = CategoryOfNode(node);
  if (!parent || !m_appointmentPrefs) return;
  std::shared_ptr<TCategory> category = TCategory::Create(parent);
  bool added = false;
  // The new category is tied to its parent while it is being edited, so leaving by Cancel or by an
  // exception must detach it. Locals are destroyed in reverse order: the editor goes first, then
  // this guard runs, and only then is the category pointer released.
  const auto release = qScopeGuard([&] {
    if (!added) parent->RemoveComponent(category.get());
  });
  // The ID is assigned first because the suggested name contains it: ID 12 gives "New category
  // (12)".
  m_appointmentPrefs->AssignNextCategoryID(*category);
  category->Text = Format(u"New category (%d)", {category->ID});
  TEditCategoryForm editor;
  editor.SetCategories(m_appointmentPrefs);
  editor.SetCategory(category.get());
  if (RunDialog(editor) != QDialog::Accepted) return;
  FillTreeView(*m_categoriesTree, *category, false, {}, node);
  // Set only after the tree has its node, so that a failure while filling the tree still detaches
  // the category.
  added = true;
  node->setExpanded(true);
  categoriesChanged();
}

void TPreferencesForm::Properties1Click() {
  QTreeWidgetItem* node = m_categoriesTree->currentItem();
  TCategory* category = CategoryOfNode(node);
  if (!category || !m_appointmentPrefs) return;
  TEditCategoryForm editor;
  editor.SetCategories(m_appointmentPrefs);
  editor.SetCategory(category);
  if (RunDialog(editor) != QDialog::Accepted) return;
  // The caption is built again from the category after the editor was accepted. The node itself
  // stays, and with it the selection and the open branches.
  node->setText(0, FormatNameWithNumber(*category));
  categoriesChanged();
}

void TPreferencesForm::categoriesChanged() {
  // Refills the details frame's category box at once only while the staff page is showing.
  // Otherwise it sets a flag that ShowPage acts on, so several edits on the categories page cost
  // one refill.
  if (m_notebook->currentIndex() == pgStaff) {
    m_details->FillCategoryCombo();
  } else {
    m_categoriesChanged = true;
  }
}

void TPreferencesForm::RefreshEdiMachine() {
  if (UsesEDentalTransport && UsesEDentalTransport()) {
    m_ediMachineBtn->setVisible(false);
    m_ediMachineLabel->setVisible(false);
    return;
  }
  m_ediMachineBtn->setVisible(true);
  m_ediMachineLabel->setVisible(true);
  // Without a callback this computer counts as the EDI computer, which disables the button. The
  // button is enabled only where choosing this computer would change something.
  const bool isEdiComputer = !IsEdiComputer || IsEdiComputer();
  m_ediMachineBtn->setEnabled(!isEdiComputer);
  m_ediMachineLabel->setText(Format(u"This %s be used for EDI transmissions",
                                    {isEdiComputer ? QStringLiteral("is the computer to")
                                                   : QStringLiteral("computer cannot")}));
}

void TPreferencesForm::EdiMachineBtnClick() {
  // The button and label are not updated here; that happens when Notify reports a change of the
  // practice preferences.
  if (ChooseEdiComputer) ChooseEdiComputer();
}

// ---------------------------------------------------------------------------------
// Members

int TPreferencesForm::typeOfMember(const TStaffMember* member) const {
  // The hygienist test comes first, so an object that matches both types counts as a hygienist.
  // Whatever matches neither, a null pointer included, is reported as general staff.
  if (dynamic_cast<const THygienist*>(member)) return tbHygienists;
  if (dynamic_cast<const TDentist*>(member)) return tbDentists;
  return tbStaff;
}

QListWidgetItem* TPreferencesForm::entryOfMember(const TStaffMember* member) const {
  if (!member) return nullptr;
  QListWidget* list = m_lists[typeOfMember(member)];
  for (int i = 0; i < list->count(); ++i)
    if (memberOf(list->item(i)) == member) return list->item(i);
  return nullptr;
}

QTreeWidgetItem* TPreferencesForm::nodeOfMember(const TStaffMember* member) const {
  if (!member) return nullptr;
  // The current node is tried first, which saves walking the tree in the common case. The roots
  // carry no member and the argument is not null here, so a root cannot match.
  if (memberOf(m_allTree->currentItem()) == member) return m_allTree->currentItem();
  for (QTreeWidgetItemIterator it(m_allTree); *it; ++it)
    if (memberOf(*it) == member) return *it;
  return nullptr;
}

void TPreferencesForm::storeHidden() {
  // The box says "Hidden" and the member holds Visible, so the value is inverted here and again
  // when selectMember loads it.
  if (m_member) m_member->Visible = !m_hiddenCheckBox->isChecked();
}

// The one place where the member on show changes. The Hidden box must be stored before m_member is
// replaced, or its state would go to the new member. Null is allowed: it clears and disables the
// details. The early return lets handlers and code both ask for the same member without loading it
// twice.
void TPreferencesForm::selectMember(TStaffMember* member) {
  if (member == m_member) return;
  storeHidden();
  m_member = member;
  m_details->SetStaffMember(member);
  m_hiddenCheckBox->setChecked(member && !member->Visible);
  m_hiddenCheckBox->setEnabled(member != nullptr);
  m_details->setEnabled(member != nullptr);
  QListWidgetItem* entry = entryOfMember(member);
  m_memberList = entry ? entry->listWidget() : nullptr;
  // The list, row and node of the member are looked up once it is set. A member without an entry,
  // or null, gives a null list and row -1.
  m_memberIndex = entry ? m_memberList->row(entry) : -1;
  m_memberNode = nodeOfMember(member);
}

void TPreferencesForm::nameChanged(const QString& name) {
  if (!m_member) return;
  // The member keeps the name as typed, while the captions get the ShownName form. Both the list
  // entry and the tree node are changed, as either may be on show when the user switches tabs.
  m_member->Name = name;
  if (QListWidgetItem* entry = entryOfMember(m_member)) entry->setText(ShownName(name));
  if (QTreeWidgetItem* node = nodeOfMember(m_member)) node->setText(0, ShownName(name));
}

void TPreferencesForm::ChangeStaffID() {
  // Works only while Shift and Ctrl are both held, so an ordinary click on the ID does nothing.
  if (!m_member || !m_staff || !ShiftAndCtrlDown()) return;
  if (UserInteraction::messageBox(
          QStringLiteral("WARNING: changing a staff ID may cause all sorts of problems!\r\rAre you sure you want to "
                         "continue?"),
          windowTitle(), MessageKind::Confirmation, MessageButton::Ok | MessageButton::Cancel) != MessageButton::Ok)
    return;
  QString text = QString::number(m_member->ID);
  if (!InputQuery(QStringLiteral("Change Staff ID"), QStringLiteral("ID"), text)) return;
  const int32_t id = keytexts::TextToInteger(text);
  // The unchanged number leaves quietly before the checks; otherwise FindByID would find this very
  // member and report its ID as taken.
  if (id == m_member->ID) return;
  // Appointments hold staff numbers in one byte.
  if (id < 1 || id > 255) throw EArvaleError(Format(u"A staff ID must be from 1 to 255, not %d", {id}));
  if (TStaffMember* other = m_staff->FindByID(id))
    throw EArvaleError(Format(u"ID %d is already assigned to %s", {id, other->Name}));
  m_member->ID = id;
  // The last ID is only ever raised: with 25 as the last, a new ID of 40 makes it 40, while an ID
  // of 10 leaves it at 25.
  if (auto* staff = dynamic_cast<TStaff*>(m_staff.get()); staff && staff->GetLastID() < id) staff->SetLastID(id);
}

// ---------------------------------------------------------------------------------
// The File menu's routine

namespace {

template <class I, class T>
std::shared_ptr<I> loadCopy(ITarvisServer& server, int32_t id) {
  // A record that is absent or of another type gives a null cast, and a newly made default object
  // is used in its place. The form can therefore be opened before anything has been saved.
  auto record = std::dynamic_pointer_cast<I>(server.Load(id));
  return record ? record : std::make_shared<T>();
}

}  // namespace

// Loads, edits and saves the three settings objects, returning true only after OK. `run` can stand
// in for the modal loop, and `prepare` can replace the form's callbacks before any data is set. On
// any other result it returns before the mediator is given the edited objects and before the
// server saves anything.
bool EditPreferences(const std::function<int(TPreferencesForm& form)>& run,
                     const std::function<void(TPreferencesForm& form)>& prepare) {
  auto mediator = Mediator();
  auto server = TarvisServer();
  if (!mediator || !server) throw EArvaleError(QStringLiteral("Not connected to the data server"));
  auto appointmentPrefs = loadCopy<IAppointmentPrefs, TAppointmentPrefs>(*server, TAppointmentPrefs::FixedID);
  auto staff = loadCopy<IStaff, TStaff>(*server, TStaff::FixedID);
  TPreferencesForm form;
  if (prepare) prepare(form);
  form.RefreshEdiMachine();
  // Appointment preferences go in before the staff, because SetStaff shows the first dentist at
  // once and the details frame needs its category box filled by then.
  form.SetAppointmentPrefs(appointmentPrefs);
  form.SetStaff(staff);
  form.SetPracticePreferences(mediator->GetPracticePreferences());
  const int result = run ? run(form) : form.exec();
  if (result != QDialog::Accepted) return false;
  // OK wrote into the practice preferences the mediator held at that moment.
  auto practicePrefs = form.CurrentPracticePreferences();
  mediator->SetStaff(staff);
  mediator->SetAppointmentPrefs(appointmentPrefs);
  server->Save(staff, true);
  server->Save(appointmentPrefs, true);
  server->Save(practicePrefs, true);
  return true;
}
