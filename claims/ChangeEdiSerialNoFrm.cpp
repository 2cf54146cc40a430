/*
 * Builds a small dialog with two number fields and an OK button, and passes both numbers to
 * TDpdUtils::ChangeSerialNumber when OK is clicked. The dialog itself does not check the numbers.
 */
#include "claims/ChangeEdiSerialNoFrm.h"

#include "claims/DpdUtils.h"
#include "claims/SettingsControls.h"
#include "platform/ApplicationException.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TChangeEdiSerialNoForm::TChangeEdiSerialNoForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ChangeEdiSerialNoForm"));
  setWindowTitle(QStringLiteral("Change EDI Transmission Serial Number"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_from = NewSettingsSpin("FromSpin", NoLowerLimit, NoUpperLimit);
  m_to = NewSettingsSpin("ToSpin", NoLowerLimit, NoUpperLimit);
  // The ampersand makes F the shortcut key, and the buddy set below sends the focus to the number
  // field; the second label does the same with T.
  auto* fromLabel = new QLabel(QStringLiteral("Change transmission serial number &from "));
  fromLabel->setBuddy(m_from);
  auto* toLabel = new QLabel(QStringLiteral("&to"));
  toLabel->setBuddy(m_to);
  auto* row = new QHBoxLayout;
  row->addWidget(fromLabel);
  row->addWidget(m_from, 1);
  row->addWidget(toLabel);
  row->addWidget(m_to, 1);

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);

  m_from->setMinimumWidth(100);
  m_to->setMinimumWidth(100);
  // The widgets were made without a parent; adding their rows to the dialog's own layout makes the
  // dialog own them.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addSpacing(12);
  layout->addLayout(buttons);
  // As large as the caption and the two numbers need, and no larger.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(m_okButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
}

void TChangeEdiSerialNoForm::OKButtonClick() {
  // Must come before accept: an exception from here skips it, so the dialog stays open with the
  // numbers as entered.
  TDpdUtils::ChangeSerialNumber(m_from->value(), m_to->value());
  accept();
}
