/*
 * Edits a fee scale's two amounts as text and writes them to the scale on OK. SetFeeScale fills
 * the fields and clears m_edited; typing sets it, and OKActionUpdate derives the button's state
 * from it, the scale and both texts. The scale given is changed directly, so a caller that wants
 * to hold back the change passes a copy.
 */
#include "shell/FeeScalePropertiesFrm.h"

#include "model/decl/FeeScalesIntf.h"
#include "platform/SysUtils.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

bool isNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  double value = 0;
  return !trimmed.isEmpty() && TryStrToFloat(trimmed, value);
}

}  // namespace

TFeeScalePropertiesForm::TFeeScalePropertiesForm(QWidget* owner) : TBasePrefsForm(owner) {
  setWindowTitle(QStringLiteral("Fee Scale Properties"));
  PageControl1()->setTabText(0, QStringLiteral("Properties"));
  m_maxChargeEdit = new QLineEdit;
  m_maxChargeEdit->setObjectName(QStringLiteral("MaxChargeEdit"));
  m_priorApprovalEdit = new QLineEdit;
  m_priorApprovalEdit->setObjectName(QStringLiteral("PriorApprovalEdit"));
  auto* form = new QFormLayout(TabSheet1());
  form->addRow(QStringLiteral("Max NHS patient charge"), m_maxChargeEdit);
  form->addRow(QStringLiteral("NHS prior approval limit"), m_priorApprovalEdit);
  // textEdited comes from the user's typing and not from setText, so filling the fields in
  // SetFeeScale does not count as an edit.
  for (QLineEdit* edit : {m_maxChargeEdit, m_priorApprovalEdit})
    connect(edit, &QLineEdit::textEdited, this, [this] {
      m_edited = true;
      OKActionUpdate();
    });
  connect(OKButton(), &QPushButton::clicked, this, [this] { OKActionExecute(); });
  OKActionUpdate();
}

void TFeeScalePropertiesForm::SetFeeScale(std::shared_ptr<IFeeScale2> scale) {
  m_scale = std::move(scale);
  // Shown with two decimals: 12.5 appears as "12.50".
  m_maxChargeEdit->setText(m_scale ? Format(u"%.2f", {m_scale->GetMaxPatientCharge()}) : QString());
  m_priorApprovalEdit->setText(m_scale ? Format(u"%.2f", {m_scale->GetPriorApproval()}) : QString());
  m_edited = false;
  OKActionUpdate();
}

void TFeeScalePropertiesForm::OKActionUpdate() {
  OKButton()->setEnabled(m_scale && m_edited && isNumber(m_maxChargeEdit->text()) &&
                         isNumber(m_priorApprovalEdit->text()));
}

void TFeeScalePropertiesForm::OKActionExecute() {
  // The state is worked out afresh, so a direct call cannot store unchecked text; past this test
  // both conversions below succeed.
  OKActionUpdate();
  if (!OKButton()->isEnabled()) return;
  double maxCharge = 0, priorApproval = 0;
  TryStrToFloat(m_maxChargeEdit->text().trimmed(), maxCharge);
  TryStrToFloat(m_priorApprovalEdit->text().trimmed(), priorApproval);
  m_scale->SetMaxPatientCharge(maxCharge);
  m_scale->SetPriorApproval(priorApproval);
  accept();
}
