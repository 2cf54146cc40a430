/*
 * Edits one shared note in place: SetNote takes it, LoadNote copies it into the controls, and
 * OKButtonClick writes the controls back and accepts. The staff rows are filled once, in the
 * constructor, and carry the staff ID under Qt::UserRole, which links a row to a note in both
 * directions. The note is not written to until OK has passed its checks, so Cancel leaves it as it
 * was.
 */
#include "patient/NoteDetailsFrm.h"

#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/NameControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString NoteTimeFormat = QStringLiteral("dd-mmm-yyyy hh:nn am/pm");

}  // namespace

TNoteDetailsForm::TNoteDetailsForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Treatment Note"));
  m_pages = new QTabWidget(this);
  auto* page = new QWidget(m_pages);
  m_staffList = new QListWidget(page);
  m_noteMemo = new QPlainTextEdit(page);
  m_staffList->setObjectName(QStringLiteral("StaffList"));
  m_noteMemo->setObjectName(QStringLiteral("NoteMemo"));
  auto* staffLabel = new QLabel(QStringLiteral("&Staff Member"), page);
  staffLabel->setBuddy(m_staffList);
  auto* noteLabel = new QLabel(QStringLiteral("&Note"), page);
  noteLabel->setBuddy(m_noteMemo);
  auto* staffColumn = new QVBoxLayout;
  staffColumn->addWidget(staffLabel);
  staffColumn->addWidget(m_staffList);
  auto* noteColumn = new QVBoxLayout;
  noteColumn->addWidget(noteLabel);
  noteColumn->addWidget(m_noteMemo);
  auto* pageLayout = new QHBoxLayout(page);
  pageLayout->addLayout(staffColumn, 1);
  pageLayout->addLayout(noteColumn, 2);
  m_pages->addTab(page, QString());

  m_okButton = new QPushButton(QStringLiteral("OK"), this);
  m_okButton->setDefault(true);
  // No note is held yet; LoadNote enables the button once there is one.
  m_okButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addLayout(buttons);
  connect(m_okButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  resize(520, 320);

  // Without a mediator or its staff the list stays empty and the dialog still opens, but OK then
  // finds no row to accept.
  TStaffList staff;
  if (const auto mediator = Mediator(); mediator && mediator->GetStaff())
    mediator->GetStaff()->ListStaff(TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff},
                                    staff, true);
  for (const TStaffListEntry& entry : staff) {
    // Giving the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(ShownName(entry.Name), m_staffList);
    item->setData(Qt::UserRole, entry.ID);
  }
  m_staffList->setCurrentRow(-1);
}

void TNoteDetailsForm::SetNote(const std::shared_ptr<INote>& note) {
  // Setting the held note again must not reload it, or text typed since would be lost.
  if (note == m_note) return;
  m_note = note;
  LoadNote();
}

void TNoteDetailsForm::LoadNote() {
  // The old choice goes first: a note whose staff member is not listed matches no row below and
  // would otherwise keep the previous note's.
  m_staffList->clearSelection();
  m_staffList->setCurrentRow(-1);
  if (!m_note) {
    m_pages->setTabText(0, QString());
    m_noteMemo->clear();
    m_okButton->setEnabled(false);
    return;
  }
  m_pages->setTabText(0, FormatDateTime(NoteTimeFormat, m_note->GetDateTime()));
  for (int row = 0; row < m_staffList->count(); ++row)
    if (m_staffList->item(row)->data(Qt::UserRole).toInt() == m_note->GetStaffID()) {
      m_staffList->setCurrentRow(row);
      break;
    }
  // Stored notes end their lines with CR LF; the memo shows each as one break.
  m_noteMemo->setPlainText(QString(m_note->GetNotes()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  m_okButton->setEnabled(true);
}

void TNoteDetailsForm::OKButtonClick() {
  if (!m_note) return;
  QListWidgetItem* chosen = m_staffList->currentItem();
  // A Qt list can have a current row that is not selected, so both are tested before the row
  // counts as a choice.
  if (!chosen || !chosen->isSelected()) {
    UserInteraction::messageBox(QStringLiteral("Please make a staff selection"), windowTitle(), MessageKind::Error,
                                MessageButton::Ok);
    m_staffList->setFocus();
    return;
  }
  m_note->SetDateTime(Now());
  m_note->SetStaffID(chosen->data(Qt::UserRole).toInt());
  // The reverse of the conversion in LoadNote: the memo's "a\nb" is stored as "a\r\nb".
  m_note->SetNotes(m_noteMemo->toPlainText().split(u'\n').join(QStringLiteral("\r\n")));
  accept();
}
