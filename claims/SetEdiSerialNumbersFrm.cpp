/*
 * Shows the last used EDI serial numbers in three spin boxes and stores what the user leaves
 * there. The constructor builds the controls and copies in the numbers it is given; OK gathers
 * them into a new TEdiSerialNumbers, stores it and accepts the dialog. Cancel rejects without
 * storing anything.
 */
#include "claims/SetEdiSerialNumbersFrm.h"

#include "claims/SettingsControls.h"
#include "platform/ApplicationException.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TSetEdiSerialNumbersForm::TSetEdiSerialNumbersForm(const TEdiSerialNumbers& numbers, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("SetEdiSerialNumbersForm"));
  setWindowTitle(QStringLiteral("Set EDI Serial Numbers"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_note = new QLabel(QStringLiteral(
      "NOTE: these are the LAST serial numbers used. The next numbers generated will be one greater than "
      "the numbers entered below."));
  m_note->setObjectName(QStringLiteral("NoteLabel"));
  m_note->setWordWrap(true);

  // The boxes hold the last number used, not the next one: entering 41 makes the next number 42,
  // and 0 makes it 1.
  m_lastCourse = NewSettingsSpin("LastCourseSpin", 0, TEdiSerialNumbers::MaxSerial);
  m_lastTransmission = NewSettingsSpin("LastTransmissionSpin", 0, TEdiSerialNumbers::MaxSerial);
  m_lastFile = NewSettingsSpin("LastFileSpin", 0, TEdiSerialNumbers::MaxFileNumber);
  auto* grid = new QGridLayout;
  AddSettingsRow(*grid, QStringLiteral("Last &Course ID"), m_lastCourse);
  AddSettingsRow(*grid, QStringLiteral("Last &Transmission Number"), m_lastTransmission);
  AddSettingsRow(*grid, QStringLiteral("Last &File Number (max 999)"), m_lastFile);
  grid->setColumnStretch(2, 1);

  // The widgets are made without a parent; the layout installed on the dialog takes them over, and
  // the dialog then owns them.
  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_note);
  layout->addSpacing(6);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
  setFixedSize(360, 210);

  // A spin box clamps a value outside its range, so OK would store the clamped number, not the one
  // passed in.
  m_lastCourse->setValue(numbers.LastCourse);
  m_lastTransmission->setValue(numbers.LastTransmission);
  m_lastFile->setValue(numbers.LastFile);

  connect(m_okButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Writes all three numbers together, including those the user did not touch. accept comes last, so
// if Store throws the dialog is not accepted and the entries remain.
void TSetEdiSerialNumbersForm::OKButtonClick() {
  TEdiSerialNumbers numbers;
  numbers.LastCourse = m_lastCourse->value();
  numbers.LastTransmission = m_lastTransmission->value();
  numbers.LastFile = m_lastFile->value();
  numbers.Store();
  accept();
}
