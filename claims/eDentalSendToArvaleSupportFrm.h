#pragma once
// The "Send eDental Claim Messages to Arvale Support" form: the contact details and the
// problem's description the treatment tab sends with a course's eDental messages. The
// form sends and stores nothing itself.

#include "patient/TreatmentFrm.h"

#include <QDialog>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TeDentalSendToArvaleSupport : public QDialog, public ISendToSupportForm {
  Q_OBJECT
public:
  explicit TeDentalSendToArvaleSupport(QWidget* owner = nullptr);

  void SetContactDetails(const QString& phone, const QString& contact, const QString& email) override;
  // The fields' texts, trimmed.
  QString GetPhone() const override;
  QString GetContact() const override;
  QString GetEmail() const override;
  QString GetSubject() const override;
  // The additional information, each line followed by CR LF, not trimmed.
  QString GetDescription() const override;
  bool Execute() override;

  // "Send" is enabled exactly when phone, contact, e-mail and subject have text once
  // trimmed; the required-fields note shows exactly while it is not. Runs on every
  // edit (the form's idle update).
  void UpdateActions();

  QLineEdit* PhoneEdit() const { return m_phone; }
  QLineEdit* ContactEdit() const { return m_contact; }
  QLineEdit* EmailEdit() const { return m_email; }
  QLineEdit* SubjectEdit() const { return m_subject; }
  QPlainTextEdit* Memo() const { return m_memo; }
  QLabel* RequiredLabel() const { return m_required; }
  QAction* SendAction() const { return m_sendAction; }
  QPushButton* SendButton() const { return m_sendButton; }

private:
  QLineEdit* m_phone;
  QLineEdit* m_contact;
  QLineEdit* m_email;
  QLineEdit* m_subject;
  QPlainTextEdit* m_memo;
  QLabel* m_required;
  QAction* m_sendAction;
  QPushButton* m_sendButton;
};

// The treatment tab's maker of the form (set by the programs at start-up).
std::unique_ptr<ISendToSupportForm> MakeSendToSupportForm(QWidget* owner);
