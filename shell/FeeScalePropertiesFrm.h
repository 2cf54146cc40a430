#pragma once
// The fee scale's two amounts: the maximum NHS patient charge of a course and the NHS
// prior-approval limit. OK is enabled once either has been edited while both hold
// numbers; it stores both into the scale.

#include "ui/BasePrefsFrm.h"

#include <memory>

class IFeeScale2;
class QLineEdit;

class TFeeScalePropertiesForm : public TBasePrefsForm {
  Q_OBJECT
public:
  explicit TFeeScalePropertiesForm(QWidget* owner = nullptr);

  // The scale edited (null: none, both fields empty); shown at once.
  void SetFeeScale(std::shared_ptr<IFeeScale2> scale);
  void OKActionUpdate();
  void OKActionExecute();

  QLineEdit* MaxChargeEdit() const { return m_maxChargeEdit; }
  QLineEdit* PriorApprovalEdit() const { return m_priorApprovalEdit; }

private:
  std::shared_ptr<IFeeScale2> m_scale;
  QLineEdit* m_maxChargeEdit;
  QLineEdit* m_priorApprovalEdit;
  bool m_edited = false;
};
