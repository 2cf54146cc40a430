/*
 * Edits one staff member through a set of controls that hold their own copy of the values. Display
 * fills the controls from the member and Store writes them back; SetStaffMember joins the two,
 * storing the old member before it shows the new one. The colour is the one value kept in a field,
 * m_colour, with the panel as its picture. Categories has to be set and FillCategoryCombo run
 * before Display, because Display looks for the member's branch among the entries already listed.
 */
#include "shell/StaffDetailsFram.h"

#include "model/Appointments.h"
#include "platform/SysUtils.h"
#include "shell/PinEditFrm.h"
#include "ui/SharedWidgetRoutines.h"
#include "ui/WindowsColors.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A label that reports clicks.
class ClickLabel : public QLabel {
public:
  std::function<void()> clicked;

protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && clicked) clicked();
    QLabel::mousePressEvent(event);
  }
};

QLabel* buddyLabel(const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text);
  label->setBuddy(buddy);
  return label;
}

// The search starts at 1, so 0 and any value not in the table both end at entry 0, "Use default
// slot length". For example 6 gives entry 2, "10 minutes", while 5 gives entry 0.
int entryOfSlotsPerHour(int32_t slotsPerHour) {
  for (int i = 1; i < int(std::size(TStaffDetailsFrame::SlotsPerHourOfEntry)); ++i)
    if (TStaffDetailsFrame::SlotsPerHourOfEntry[i] == slotsPerHour) return i;
  return 0;
}

// Adds the branches below the category, depth first, captioned by their paths.
void addBranches(QComboBox& combo, const TCategory& category, const QString& path) {
  // A category without children is skipped, so only branches are listed. The first call passes an
  // empty path, which keeps a leading slash off the top level: branch B inside branch A appears as
  // "A/B". Each entry carries the category's ID as its data, and that ID is what Display and Store
  // work with, not the caption.
  for (int i = 0; i < category.ChildCount(); ++i) {
    const TCategory* child = category.GetChild(i);
    if (child->ChildCount() == 0) continue;
    const QString childPath = path.isEmpty() ? child->Text : path + u'/' + child->Text;
    combo.addItem(childPath, child->ID);
    addBranches(combo, *child, childPath);
  }
}

}  // namespace

// The pairs have to be replaced before the single carriage returns. In the other order "a\r\nb"
// would become "a\n\nb" and show an extra blank line.
QString AddressToMemoText(const QString& address) {
  QString text = address;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// Expects bare line feeds, as toPlainText returns them. Text that already held CR LF would come
// out as CR CR LF.
QString MemoTextToAddress(const QString& text) {
  QString address = text;
  address.replace(u'\n', QStringLiteral("\r\n"));
  return address;
}

TStaffDetailsFrame::TStaffDetailsFrame(QWidget* parent)
    : TArvaleStageFrame(parent),
      ChooseColour([](QColor& colour, QWidget* owner) {
        // The dialog returns an invalid colour when cancelled; the caller's colour is then left as
        // it was.
        const QColor chosen = QColorDialog::getColor(colour, owner);
        if (!chosen.isValid()) return false;
        colour = chosen;
        return true;
      }),
      RunDialog([](QDialog& dialog) { return dialog.exec(); }) {
  m_nameEdit = new QLineEdit;
  m_nameEdit->setObjectName(QStringLiteral("NameEdit"));
  auto* idLabel = new ClickLabel;
  idLabel->clicked = [this] { IDLabelClick(); };
  idLabel->setCursor(Qt::PointingHandCursor);
  m_idLabel = idLabel;
  m_idLabel->setObjectName(QStringLiteral("IDLabel"));
  m_initialsEdit = new QLineEdit;
  m_initialsEdit->setObjectName(QStringLiteral("InitialsEdit"));
  m_initialsEdit->setMaxLength(TStaffMember::MaxInitials);
  // Wide enough for four of the letter W, plus 10 pixels for the frame and margins.
  m_initialsEdit->setFixedWidth(m_initialsEdit->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")) + 10);
  m_addressMemo = new QPlainTextEdit;
  m_addressMemo->setObjectName(QStringLiteral("AddressMemo"));
  m_addressMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the next field instead of putting a tab character into the address.
  m_addressMemo->setTabChangesFocus(true);
  m_addressMemo->setFixedHeight(m_addressMemo->fontMetrics().lineSpacing() * 4 + 10);
  m_homePhoneEdit = new QLineEdit;
  m_homePhoneEdit->setObjectName(QStringLiteral("HomePhoneEdit"));
  m_emailEdit = new QLineEdit;
  m_emailEdit->setObjectName(QStringLiteral("EmailEdit"));

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(m_nameEdit, 1);
  nameRow->addWidget(m_idLabel);
  auto* initialsRow = new QHBoxLayout;
  initialsRow->addWidget(m_initialsEdit);
  initialsRow->addStretch(1);

  auto* grid = new QGridLayout;
  grid->addWidget(buddyLabel(QStringLiteral("&Name"), m_nameEdit), 0, 0);
  grid->addLayout(nameRow, 0, 1);
  grid->addWidget(buddyLabel(QStringLiteral("&Initials"), m_initialsEdit), 1, 0);
  grid->addLayout(initialsRow, 1, 1);
  grid->addWidget(buddyLabel(QStringLiteral("Address"), m_addressMemo), 2, 0, Qt::AlignTop);
  grid->addWidget(m_addressMemo, 2, 1);
  grid->addWidget(buddyLabel(QStringLiteral("Telephone"), m_homePhoneEdit), 3, 0);
  grid->addWidget(m_homePhoneEdit, 3, 1);
  grid->addWidget(buddyLabel(QStringLiteral("E-mail"), m_emailEdit), 4, 0);
  grid->addWidget(m_emailEdit, 4, 1);

  // The NHS panel: dentists and hygienists only.
  m_nhsPanel = new QWidget;
  m_nhsPanel->setObjectName(QStringLiteral("NHSPanel"));
  m_nhsNumberEdit = new QLineEdit;
  m_nhsNumberEdit->setObjectName(QStringLiteral("NHSNumberEdit"));
  m_pinBtn = new QPushButton(QStringLiteral("PIN..."));
  m_pinBtn->setObjectName(QStringLiteral("PinBtn"));
  // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then press
  // this one.
  m_pinBtn->setAutoDefault(false);
  m_pinBtn->hide();
  auto* colourBox = new QFrame;
  colourBox->setFrameShape(QFrame::Box);
  // The white box shows as a border 3 pixels wide around the colour panel, so a colour close to
  // the window's background still stands out.
  colourBox->setAutoFillBackground(true);
  QPalette white = colourBox->palette();
  white.setColor(QPalette::Window, Qt::white);
  colourBox->setPalette(white);
  m_colorPanel = new QFrame;
  m_colorPanel->setObjectName(QStringLiteral("ColorPanel"));
  m_colorPanel->setAutoFillBackground(true);
  auto* boxLayout = new QHBoxLayout(colourBox);
  boxLayout->setContentsMargins(3, 3, 3, 3);
  boxLayout->addWidget(m_colorPanel);
  colourBox->setFixedSize(60, m_nhsNumberEdit->sizeHint().height());
  m_colorDialogButton = new QPushButton(QStringLiteral("..."));
  m_colorDialogButton->setObjectName(QStringLiteral("ColorDialogButton"));
  m_colorDialogButton->setAutoDefault(false);
  m_colorDialogButton->setToolTip(QStringLiteral("Set the colour used to identify the dentist/hygienist"));
  m_colorDialogButton->setFixedWidth(m_colorDialogButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
  m_slotLengthCombo = new QComboBox;
  m_slotLengthCombo->setObjectName(QStringLiteral("ApptSlotLengthCombo"));
  // The order must match SlotsPerHourOfEntry, because Store uses the entry's index directly in
  // that table: "15 minutes" is entry 3, which stores 4 slots per hour.
  m_slotLengthCombo->addItems({QStringLiteral("Use default slot length"), QStringLiteral("5 minutes"),
                               QStringLiteral("10 minutes"), QStringLiteral("15 minutes")});

  auto* nhsRow = new QHBoxLayout;
  nhsRow->addWidget(m_nhsNumberEdit, 1);
  nhsRow->addWidget(m_pinBtn);
  auto* colourRow = new QHBoxLayout;
  colourRow->addWidget(colourBox);
  colourRow->addWidget(m_colorDialogButton);
  colourRow->addStretch(1);
  auto* nhsGrid = new QGridLayout(m_nhsPanel);
  nhsGrid->setContentsMargins(0, 0, 0, 0);
  nhsGrid->addWidget(buddyLabel(QStringLiteral("NHS No."), m_nhsNumberEdit), 0, 0);
  nhsGrid->addLayout(nhsRow, 0, 1);
  nhsGrid->addWidget(buddyLabel(QStringLiteral("Colour"), m_colorDialogButton), 1, 0);
  nhsGrid->addLayout(colourRow, 1, 1);
  nhsGrid->addWidget(buddyLabel(QStringLiteral("Appointment Slot Length"), m_slotLengthCombo), 2, 0, 1, 2);
  nhsGrid->addWidget(m_slotLengthCombo, 3, 0, 1, 2);

  // The category panel.
  m_categoryPanel = new QWidget;
  m_categoryPanel->setObjectName(QStringLiteral("ApptCategoryPanel"));
  m_categoryCombo = new QComboBox;
  m_categoryCombo->setObjectName(QStringLiteral("ApptCategoryCombo"));
  auto* categoryLayout = new QVBoxLayout(m_categoryPanel);
  categoryLayout->setContentsMargins(0, 0, 0, 0);
  categoryLayout->addWidget(buddyLabel(QStringLiteral("Appointment Category Branch"), m_categoryCombo));
  categoryLayout->addWidget(m_categoryCombo);

  // The NHS panel's fields line up with those above it.
  int labelWidth = 0;
  // Finds the widest label in the first column of either grid and gives both columns that width.
  // An item that spans both columns is found at column 1 as well and is passed over; otherwise the
  // long slot-length label would push all the fields to the right.
  for (QGridLayout* g : {grid, nhsGrid})
    for (int row = 0; row < g->rowCount(); ++row)
      if (QLayoutItem* item = g->itemAtPosition(row, 0); item && item->widget() && g->itemAtPosition(row, 1) != item)
        labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
  grid->setColumnMinimumWidth(0, labelWidth);
  nhsGrid->setColumnMinimumWidth(0, labelWidth);

  auto* page = new QVBoxLayout(this);
  page->addLayout(grid);
  page->addWidget(m_nhsPanel);
  page->addWidget(m_categoryPanel);
  page->addStretch(1);

  // textEdited fires only for the user's typing, so the setText calls in Display and Clear do not
  // reach OnNameChange.
  connect(m_nameEdit, &QLineEdit::textEdited, this, &TStaffDetailsFrame::NameEditChange);
  connect(m_initialsEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    // setText moves the cursor to the end, so the position is saved and put back; without this,
    // typing in the middle of the initials would jump. setText does not emit textEdited, so the
    // handler does not call itself.
    const int cursor = m_initialsEdit->cursorPosition();
    m_initialsEdit->setText(text.toUpper());
    m_initialsEdit->setCursorPosition(cursor);
  });
  connect(m_colorDialogButton, &QPushButton::clicked, this, &TStaffDetailsFrame::ColorDialogButtonClick);
  connect(m_pinBtn, &QPushButton::clicked, this, &TStaffDetailsFrame::PinBtnClick);

  Clear();
}

// Asking for the member already shown does nothing, so edits in the controls survive; call Display
// to reload them. Store has to run while m_member still points to the old member, which must
// therefore still exist at this point.
void TStaffDetailsFrame::SetStaffMember(TStaffMember* member) {
  if (member == m_member) return;
  BeforeMemberChange();
  m_member = member;
  AfterMemberChange();
}

void TStaffDetailsFrame::StageShown() {
  TArvaleStageFrame::StageShown();
  if (!HasName()) FocusName();
}

// Empties the controls only and leaves m_member set, so a Store that follows while a member is set
// would write the blanks into it.
void TStaffDetailsFrame::Clear() {
  m_idLabel->clear();
  m_nameEdit->clear();
  m_initialsEdit->clear();
  m_addressMemo->clear();
  m_homePhoneEdit->clear();
  m_emailEdit->clear();
  m_nhsPanel->hide();
  m_nhsNumberEdit->clear();
  SetColour(0x00FFFFFF);
  // Entry 0 is "All" once the list has been filled; -1 means no entry when the list is empty.
  m_categoryCombo->setCurrentIndex(m_categoryCombo->count() > 0 ? 0 : -1);
}

void TStaffDetailsFrame::Display() {
  if (!m_member) {
    Clear();
    return;
  }
  ShowID();
  m_nameEdit->setText(m_member->Name);
  m_initialsEdit->setText(m_member->GetInitials());
  m_addressMemo->setPlainText(AddressToMemoText(m_member->Address));
  m_homePhoneEdit->setText(m_member->HomePhone);
  m_emailEdit->setText(m_member->Email);
  // The NHS fields belong to TDentist, so the cast decides whether the panel is shown, for that
  // class and those derived from it.
  if (auto* dentist = dynamic_cast<TDentist*>(m_member)) {
    m_nhsNumberEdit->setText(dentist->NHSNumber);
    SetColour(dentist->Color);
    m_nhsPanel->show();
    m_slotLengthCombo->setCurrentIndex(entryOfSlotsPerHour(dentist->SlotsPerHour));
  } else {
    m_nhsPanel->hide();
  }
  if (Categories) {
    // A branch ID that is not found falls back to "All". A category that exists but is not among
    // the listed entries gives findData -1, which leaves the list without a selection.
    if (const TCategory* category = Categories->FindCategory(m_member->RootCategoryID))
      m_categoryCombo->setCurrentIndex(m_categoryCombo->findData(category->ID));
    else
      m_categoryCombo->setCurrentIndex(m_categoryCombo->count() > 0 ? 0 : -1);
  }
}

void TStaffDetailsFrame::BeforeMemberChange() { Store(); }

void TStaffDetailsFrame::AfterMemberChange() { Display(); }

// Does nothing without a member, so the first SetStaffMember call on a new frame stores nothing.
void TStaffDetailsFrame::Store() {
  if (!m_member) return;
  m_member->Name = m_nameEdit->text();
  m_member->SetInitials(m_initialsEdit->text());
  m_member->Address = MemoTextToAddress(m_addressMemo->toPlainText());
  m_member->HomePhone = m_homePhoneEdit->text();
  m_member->Email = m_emailEdit->text();
  if (auto* dentist = dynamic_cast<TDentist*>(m_member)) {
    dentist->NHSNumber = m_nhsNumberEdit->text();
    dentist->Color = m_colour;
    const int entry = m_slotLengthCombo->currentIndex();
    // currentIndex is -1 when no entry is chosen and must not be used as an index.
    dentist->SlotsPerHour = entry < 0 ? SlotsPerHourWithoutEntry : SlotsPerHourOfEntry[entry];
  }
  // Without categories the list shows nothing of the member's branch, so it keeps it.
  if (Categories) {
    // With no entry selected, currentData is invalid and the branch is stored as 0.
    const QVariant category = m_categoryCombo->currentData();
    m_member->RootCategoryID = category.isValid() ? category.toInt() : 0;
  }
}

void TStaffDetailsFrame::FocusName() { m_nameEdit->setFocus(); }

bool StaffNameGiven(const QString& name) { return !name.trimmed().isEmpty(); }

bool TStaffDetailsFrame::HasName() const { return StaffNameGiven(m_nameEdit->text()); }

void TStaffDetailsFrame::RequireName() {
  if (!HasName()) ShowErrorAndAbort(QStringLiteral("Enter the staff member's name."), m_nameEdit);
}

void TStaffDetailsFrame::ShowCategoryPanel(bool show) { m_categoryPanel->setVisible(show); }

void TStaffDetailsFrame::ShowPinButton(bool show) { m_pinBtn->setVisible(show); }

// The choice is remembered by category ID because positions shift when categories are added or
// removed. If that ID is no longer listed, the list ends up with no selection. Signals are blocked
// so that clearing and refilling does not look like a choice by the user.
void TStaffDetailsFrame::FillCategoryCombo() {
  if (!Categories) return;
  const QVariant chosen = m_categoryCombo->currentData();
  const int rememberedID = chosen.isValid() ? chosen.toInt() : -1;
  const QSignalBlocker block(m_categoryCombo);
  m_categoryCombo->setUpdatesEnabled(false);
  m_categoryCombo->clear();
  const TCategory* root = Categories->GetRootCategory();
  // The root is added here because addBranches lists only what lies below it, so "All" is present
  // even when there are no branches.
  m_categoryCombo->addItem(QStringLiteral("All"), root->ID);
  addBranches(*m_categoryCombo, *root, QString());
  m_categoryCombo->setCurrentIndex(m_categoryCombo->findData(rememberedID));
  m_categoryCombo->setUpdatesEnabled(true);
}

void TStaffDetailsFrame::NameEditChange(const QString& text) {
  if (OnNameChange) OnNameChange(this, text);
}

void TStaffDetailsFrame::IDLabelClick() {
  if (!OnIDClick) return;
  // The handler may change the member's ID, so the label is written again afterwards.
  OnIDClick(this);
  ShowID();
}

void TStaffDetailsFrame::ColorDialogButtonClick() {
  QColor colour = ColorToQColor(m_colour);
  // Only the frame's colour changes here; the member receives it at the next Store.
  if (ChooseColour && ChooseColour(colour, this)) SetColour(QColorToColor(colour));
}

void TStaffDetailsFrame::PinBtnClick() {
  TPinEditForm form(this, true, m_member ? m_member->Name : QString());
  if (RunDialog(form) != QDialog::Accepted) return;
  // Unlike the other fields, the PIN goes into the member as soon as the dialog is accepted,
  // without waiting for Store. With no member, or one that is not a TDentist, the cast gives null
  // and the PIN is dropped.
  if (auto* dentist = dynamic_cast<TDentist*>(m_member)) dentist->EdiPin = form.GetPin();
}

// Keeps the number itself as well as painting it, so Store writes back exactly the value Display
// read, with no conversion through QColor in between.
void TStaffDetailsFrame::SetColour(uint32_t colour) {
  m_colour = colour;
  QPalette palette = m_colorPanel->palette();
  palette.setColor(QPalette::Window, ColorToQColor(colour));
  m_colorPanel->setPalette(palette);
}

void TStaffDetailsFrame::ShowID() {
  m_idLabel->setText(m_member ? Format(u"ID %d", {m_member->ID}) : QString());
}
