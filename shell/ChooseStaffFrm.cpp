/*
 * Offers the staff members of the requested kinds and answers the ID of the one picked.
 * SetStaffKinds rewrites the label and refills the combo from the mediator's staff list, keeping
 * each member's ID as item data. The combo's index drives the rest: OK is enabled while it is 0 or
 * more, and ChosenStaffID reads the ID from it.
 */
#include "shell/ChooseStaffFrm.h"

#include "platform/SysUtils.h"
#include "ui/NameControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The word for the members the importers ask for.
QString kindWord(TStaffTypes kinds) {
  // The sets are compared whole, so dentists and hygienists asked for together give "staff
  // member".
  if (kinds == TStaffTypes{TStaffType::stDentist}) return QStringLiteral("dentist");
  if (kinds == TStaffTypes{TStaffType::stHygienist}) return QStringLiteral("hygienist");
  return QStringLiteral("staff member");
}

}  // namespace

TChooseStaffForm::TChooseStaffForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Choose Staff"));
  m_staffLabel = new QLabel;
  m_staffLabel->setObjectName(QStringLiteral("StaffLabel"));
  m_staffCombo = new TNameComboBox;
  m_staffCombo->setObjectName(QStringLiteral("StaffCombo"));
  m_staffCombo->setMinimumWidth(m_staffCombo->fontMetrics().averageCharWidth() * 36);
  m_staffLabel->setBuddy(m_staffCombo);
  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  m_okButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  m_cancelButton->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_staffLabel);
  layout->addWidget(m_staffCombo);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // The dialog keeps to its size hint, so it grows or shrinks when SetStaffKinds changes the
  // label.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_staffCombo, &QComboBox::currentIndexChanged, this,
          [this](int index) { m_okButton->setEnabled(index >= 0); });
}

// Asking again for the kinds already listed keeps the list and the choice made in it. Without a
// mediator or staff list the combo stays empty and OK disabled.
void TChooseStaffForm::SetStaffKinds(TStaffTypes kinds) {
  if (kinds == m_kinds) return;
  m_kinds = kinds;
  m_staffLabel->setText(Format(u"Choose the %s to set on the imported data", {kindWord(kinds)}));
  m_staffCombo->clear();
  TStaffList members;
  if (const std::shared_ptr<IMediator> mediator = Mediator())
    if (const std::shared_ptr<IStaff> staff = mediator->GetStaff()) staff->ListStaff(kinds, members, true);
  for (const TStaffListEntry& member : members) m_staffCombo->addItem(ShownName(member.Name), member.ID);
  // A combo selects its first item by itself when filled from empty; this takes that choice back
  // and so disables OK through the index signal.
  m_staffCombo->setCurrentIndex(-1);
}

int32_t TChooseStaffForm::ChosenStaffID() const {
  return m_staffCombo->currentIndex() >= 0 ? m_staffCombo->currentData().toInt() : 0;
}
