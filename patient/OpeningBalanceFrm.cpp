/*
 * Splits a signed balance into an unsigned amount and a choice between two radio buttons, and
 * joins them again on reading. SetBalance fills the controls; Balance parses the text and applies
 * the sign. OK calls Balance only as a check, so the caller reads the value from the form
 * afterwards. The amount's colour follows the radio choice, and the OK button follows the text.
 */
#include "patient/OpeningBalanceFrm.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "ui/WindowsColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Windows colour order, 0x00BBGGRR: red is the lowest byte.
constexpr uint32_t clRed = 0x000000FFu;
constexpr uint32_t clGreen = 0x00008000u;

}  // namespace

TOpeningBalanceForm::TOpeningBalanceForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Set Opening Balance"));
  auto* poundLabel = new QLabel(QStringLiteral("\u00a3"), this);
  m_balanceEdit = new QLineEdit(this);
  m_balanceEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  poundLabel->setBuddy(m_balanceEdit);
  m_owesRadio = new QRadioButton(QStringLiteral("Patient owes above amount"), this);
  m_creditRadio = new QRadioButton(QStringLiteral("Patient in credit by above amount"), this);
  m_okButton = new QPushButton(QStringLiteral("OK"), this);
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);

  auto* amountRow = new QHBoxLayout;
  amountRow->addWidget(poundLabel);
  amountRow->addWidget(m_balanceEdit, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(amountRow);
  layout->addWidget(m_owesRadio);
  layout->addWidget(m_creditRadio);
  layout->addStretch();
  layout->addLayout(buttons);

  connect(m_owesRadio, &QRadioButton::clicked, this, [this] { RadioClick(); });
  connect(m_creditRadio, &QRadioButton::clicked, this, [this] { RadioClick(); });
  connect(m_balanceEdit, &QLineEdit::textChanged, this, [this] { OKActionUpdate(); });
  // Balance can throw, and Qt does not support exceptions leaving a slot, so this click runs
  // inside GuardEventHandler.
  connect(m_okButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKActionExecute(); }); });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  SetBalance(0);
  resize(320, sizeHint().height());
}

void TOpeningBalanceForm::SetBalance(double value) {
  // 12.5 selects "owes" and shows "12.50"; -12.5 selects "in credit" and shows "12.50" as well.
  const bool owes = value > 0;
  (owes ? m_owesRadio : m_creditRadio)->setChecked(true);
  m_balanceEdit->setText(Format(u"%.2f", {owes ? value : -value}));
  // setChecked does not emit clicked, so the colour has to be brought up to date by hand.
  RadioClick();
  OKActionUpdate();
}

double TOpeningBalanceForm::Balance() const {
  const double value = StrToFloat(m_balanceEdit->text().trimmed());
  if (value < 0)
    throw EArvaleError(QStringLiteral(
        "Please enter a positive balance.\r\n\r\nUse the options to select whether the patient owes you the "
        "entered amount,\r\nor is in credit by that amount."));
  // "12.50" reads as 12.5 when owed and as -12.5 when in credit, the inverse of SetBalance.
  return m_creditRadio->isChecked() ? -value : value;
}

void TOpeningBalanceForm::OKActionExecute() {
  // The result is not needed: text that cannot be used throws here, and accept is not reached.
  Balance();
  accept();
}

// Only emptiness is tested while typing; "abc" enables OK and is refused on the click.
void TOpeningBalanceForm::OKActionUpdate() { m_okButton->setEnabled(!m_balanceEdit->text().trimmed().isEmpty()); }

void TOpeningBalanceForm::RadioClick() {
  QPalette palette = m_balanceEdit->palette();
  palette.setColor(QPalette::Text, ColorToQColor(m_owesRadio->isChecked() ? clRed : clGreen));
  m_balanceEdit->setPalette(palette);
}
