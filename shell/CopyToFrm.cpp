/*
 * Lets the user tick the staff members an appointment is to be copied to. The constructor fills
 * the list once from the data server's staff record, with the member's ID stored in each item. The
 * ticks themselves are the state: TickedStaffIDs reads them back from the list, and staffChanged
 * enables OK while that answer is not empty. The caller reads TickedStaffIDs after the dialog is
 * accepted.
 */
#include "shell/CopyToFrm.h"

#include "model/StaffUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TCopyToForm::TCopyToForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Copy Appointment"));

  auto* label = new QLabel(QStringLiteral("Copy appointment to..."));
  m_staffListbox = new QListWidget;
  m_staffListbox->setObjectName(QStringLiteral("StaffListbox"));
  label->setBuddy(m_staffListbox);
  m_tickAllButton = new QPushButton(QStringLiteral("Tick &All"));
  m_tickAllButton->setObjectName(QStringLiteral("TickAllButton"));
  m_tickAllButton->setAutoDefault(false);
  m_tickNoneButton = new QPushButton(QStringLiteral("Tick None"));
  m_tickNoneButton->setObjectName(QStringLiteral("TickNoneButton"));
  m_tickNoneButton->setAutoDefault(false);
  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  m_okButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  m_cancelButton->setAutoDefault(false);

  auto* side = new QVBoxLayout;
  side->addWidget(m_tickAllButton);
  side->addWidget(m_tickNoneButton);
  side->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(m_staffListbox, 1);
  middle->addLayout(side);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addLayout(middle, 1);
  layout->addLayout(buttons);

  // The stored list, not the mediator's: members hidden from the book are listed too.
  const std::shared_ptr<IDataServer> server = DataServer();
  // No server, or a loaded object that is not a staff list, leaves the list empty, and with
  // nothing to tick OK stays disabled.
  const auto staff = server ? std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID)) : nullptr;
  if (staff) {
    // This order is also the list's order, and so that of TickedStaffIDs: dentists, then
    // hygienists, then other staff.
    for (TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff}) {
      for (int i = 0; i < staff->CountOfType(type); ++i) {
        const TStaffMember* member = staff->GetOfType(type, i);
        if (!member) continue;
        auto* item = new QListWidgetItem(ShownName(member->Name), m_staffListbox);
        item->setData(Qt::UserRole, member->ID);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
      }
    }
  }
  FitNameList(m_staffListbox, 40, 30);

  // Connected after the filling, so that setting up the items above does not call staffChanged.
  connect(m_staffListbox, &QListWidget::itemChanged, this, &TCopyToForm::staffChanged);
  connect(m_tickAllButton, &QPushButton::clicked, this, [this] { tickAll(true); });
  connect(m_tickNoneButton, &QPushButton::clicked, this, [this] { tickAll(false); });
  connect(m_okButton, &QPushButton::clicked, this, [this] {
    if (m_okButton->isEnabled()) accept();
  });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::vector<int32_t> TCopyToForm::TickedStaffIDs() const {
  std::vector<int32_t> ids;
  for (int i = 0; i < m_staffListbox->count(); ++i) {
    const QListWidgetItem* item = m_staffListbox->item(i);
    if (item->checkState() == Qt::Checked) ids.push_back(item->data(Qt::UserRole).toInt());
  }
  return ids;
}

// Sets the ticks with the list's signals blocked, since itemChanged would otherwise run
// staffChanged, a scan of the whole list, per changed item: 30 members could mean 30 scans of 30
// items. The blocked signals are why staffChanged has to be called by hand afterwards; without
// that OK would keep its old state.
void TCopyToForm::tickAll(bool ticked) {
  {
    const QSignalBlocker block(m_staffListbox);
    for (int i = 0; i < m_staffListbox->count(); ++i)
      m_staffListbox->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  staffChanged();
}

void TCopyToForm::staffChanged() { m_okButton->setEnabled(!TickedStaffIDs().empty()); }

// Centred on showing, when the dialog has its final size, and again if it is shown another time.
void TCopyToForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}
