/*
 * Edits one payment through a set of fields: LoadPayment copies the payment into the fields, and
 * OKButtonClick copies them back once the amount has passed its checks. Between the two the
 * payment is untouched, so Cancel has nothing to undo. Both directions rely on the combo positions
 * being the stored numbers for the type and the fee scale, while a staff member is found by the ID
 * kept as item data. A refund changes sign on the way in and again on the way out.
 */
#include "patient/PaymentDetailsFrm.h"

#include "model/decl/TarvisIntf.h"
#include "patient/TreatmentSignatureFram.h"
#include "platform/ApplicationException.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/DateEdit.h"
#include "ui/NameControls.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

bool IsRefund(int type) { return type == int(TPaymentType::ptRefund); }

}  // namespace

TPaymentDetailsForm::TPaymentDetailsForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Payment Details"));
  m_pages = new QTabWidget(this);
  auto* page = new QWidget(m_pages);
  m_datePicker = new TDateEdit(page);
  m_typeCombo = new QComboBox(page);
  m_staffCombo = new QComboBox(page);
  m_feeScaleCombo = new QComboBox(page);
  m_amountEdit = new QLineEdit(page);
  m_amountEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_commentsEdit = new QLineEdit(page);
  auto* fields = new QFormLayout(page);
  fields->addRow(QStringLiteral("&Date"), m_datePicker);
  fields->addRow(QStringLiteral("&Payment Type"), m_typeCombo);
  fields->addRow(QStringLiteral("&Allocate to Staff Member"), m_staffCombo);
  fields->addRow(QStringLiteral("&Amount"), m_amountEdit);
  fields->addRow(QStringLiteral("&Comments"), m_commentsEdit);
  fields->addRow(QStringLiteral("&Fee Scale"), m_feeScaleCombo);
  m_pages->addTab(page, QStringLiteral("Payment"));

  m_okButton = new QPushButton(QStringLiteral("OK"), this);
  m_okButton->setDefault(true);
  m_okButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addLayout(buttons);
  // OKButtonClick can throw, for instance EConvertError for an amount that is no number, and Qt
  // does not support exceptions leaving a slot, so the click goes through GuardEventHandler.
  connect(m_okButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  // The position in this combo is cast to TPaymentType on OK, so the texts have to stay in the
  // order of the enum's values.
  for (const char* name : PaymentTypeTexts) m_typeCombo->addItem(QString::fromLatin1(name));
  // "None" takes position 0, which makes the position equal to the fee-scale ID: the first
  // practice name is 1, the second 2.
  m_feeScaleCombo->addItem(QStringLiteral("None"));
  if (const std::shared_ptr<IMediator> mediator = Mediator()) {
    if (const std::shared_ptr<IStaff> staff = mediator->GetStaff()) {
      TStaffList members;
      for (const TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist}) {
        staff->ListStaff(TStaffTypes{type}, members, true);
        for (const TStaffListEntry& entry : members) m_staffCombo->addItem(ShownName(entry.Name), entry.ID);
      }
    }
    if (const std::shared_ptr<IPracticePreferences> prefs = mediator->GetPracticePreferences())
      m_feeScaleCombo->addItems(prefs->GetFeeScaleNames().ToStringList());
  }
  // Called directly because SetPayment(nullptr) would return at once, nothing being held yet. It
  // has to follow the filling of the combos, since it selects among their items.
  LoadPayment();
}

void TPaymentDetailsForm::SetPayment(const std::shared_ptr<IPayment>& payment) {
  if (payment == m_payment) return;
  m_payment = payment;
  LoadPayment();
}

void TPaymentDetailsForm::LoadPayment() {
  const TPayment blank;
  // A reference into either the held payment or the blank one, so blank has to live as long as
  // shown is read.
  const IPayment& shown = m_payment ? *m_payment : static_cast<const IPayment&>(blank);
  ShowPickedDate(m_datePicker, shown.GetDate());
  m_staffCombo->setCurrentIndex(m_staffCombo->findData(shown.GetStaffID()));
  const int type = int(shown.GetPaymentType());
  // With ten names, types 0 to 9 select an item and a type of 10 selects none; OK then keeps that
  // type.
  m_typeCombo->setCurrentIndex(type < m_typeCombo->count() ? type : -1);
  // A refund stored as -25 is shown as "25.00"; other types keep their sign.
  m_amountEdit->setText(Format(u"%.2f", {IsRefund(type) ? -shown.GetAmount() : shown.GetAmount()}));
  m_commentsEdit->setText(shown.GetComments());
  const int feeScale = shown.GetFeeScaleID();
  m_feeScaleCombo->setCurrentIndex(feeScale < m_feeScaleCombo->count() ? feeScale : -1);
  m_okButton->setEnabled(m_payment != nullptr);
}

void TPaymentDetailsForm::OKButtonClick() {
  if (!m_payment) return;
  const int chosenType = m_typeCombo->currentIndex();
  const int type = chosenType >= 0 ? chosenType : int(m_payment->GetPaymentType());
  // Converted before the first setter runs, so that a failure here leaves the payment as it was.
  double amount = StrToFloat(m_amountEdit->text());
  if (IsRefund(type)) {
    if (amount < 0) {
      UserInteraction::messageBox(QStringLiteral("Please enter the refund as a positive amount"), windowTitle(),
                                  MessageKind::Error, MessageButton::Ok);
      m_amountEdit->setFocus();
      return;
    }
    // A refund typed as 25 is stored as -25, the reverse of what LoadPayment does.
    amount = -amount;
  }
  m_payment->SetDate(PickedDate(m_datePicker, m_payment->GetDate()));
  const QVariant staffID = m_staffCombo->currentData();
  m_payment->SetStaffID(staffID.isValid() ? staffID.toInt() : 0);
  m_payment->SetPaymentType(TPaymentType(type));
  m_payment->SetAmount(amount);
  m_payment->SetComments(m_commentsEdit->text());
  // No selection is -1, which the cast alone would turn into 255; the maximum makes it 0, the
  // "None" entry.
  m_payment->SetFeeScaleID(uint8_t(std::max(m_feeScaleCombo->currentIndex(), 0)));
  accept();
}
