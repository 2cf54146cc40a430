/*
 * Asks the user to type a phrase before this computer becomes the EDI computer, and connects that
 * step to the preferences window. The dialog only collects the text.
 * ConfirmThisMachineAsEdiComputer runs it, checks the text once it has closed, and only then
 * changes the setting through TEdiUtils.
 */
#include "claims/EdiComputerConfirmFrm.h"

#include "claims/EdiUtils.h"
#include "platform/Exceptions.h"
#include "shell/Preferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The instruction label and the error message in CheckPhrase spell the phrase out again, so a
// change here must be made in those two texts as well.
const QString TEdiComputerConfirmForm::Phrase = QStringLiteral("A UQQUMQB");

TEdiComputerConfirmForm::TEdiComputerConfirmForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("EDI Computer"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_warning = new QLabel(QStringLiteral(
      "Only do this after consulting your practice's support, and only once the EDI folder has been "
      "copied from the old EDI computer to this one. Claims sent from two computers, or from one "
      "without the EDI folder, will be lost or rejected."));
  m_warning->setObjectName(QStringLiteral("WarningLabel"));
  m_warning->setWordWrap(true);
  QFont bold = m_warning->font();
  bold.setBold(true);
  m_warning->setFont(bold);
  QPalette maroon = m_warning->palette();
  maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
  m_warning->setPalette(maroon);

  m_instruction = new QLabel(QStringLiteral("Please type A UQQUMQB into the box below to confirm"));
  m_instruction->setObjectName(QStringLiteral("InstructionLabel"));
  m_edit = new QLineEdit;
  m_edit->setObjectName(QStringLiteral("PhraseEdit"));
  m_instruction->setBuddy(m_edit);

  m_okButton = new QPushButton(QStringLiteral("OK"));
  // As the default button, OK is also what Enter in the edit box triggers.
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  // The widgets are created without a parent; adding them to this layout makes the dialog their
  // owner, which deletes them with itself.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_warning);
  layout->addSpacing(8);
  layout->addWidget(m_instruction);
  layout->addWidget(m_edit);
  layout->addStretch(1);
  layout->addLayout(buttons);
  setFixedSize(380, 210);

  // OK closes the dialog whatever was typed. A wrong phrase therefore ends the whole operation
  // with an error instead of leaving the box open for another try.
  connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  m_edit->setFocus();
}

QString TEdiComputerConfirmForm::GetText() const { return m_edit->text(); }

void TEdiComputerConfirmForm::CheckPhrase(const QString& text) {
  // Case is ignored but blanks are not: the phrase in lower case passes, while the phrase with a
  // space before or after it is refused.
  if (text.compare(Phrase, Qt::CaseInsensitive) != 0)
    throw EArvaleError(
        QStringLiteral("You did not type A UQQUMQB into the box. The operation has been cancelled."));
}

void ConfirmThisMachineAsEdiComputer(const std::function<int(QDialog&)>& runDialog) {
  // The text is copied out because the form is destroyed at the end of the inner block, before the
  // check can throw.
  QString typed;
  {
    TEdiComputerConfirmForm form;
    const int result = runDialog ? runDialog(form) : form.exec();
    if (result != QDialog::Accepted) return;
    typed = form.GetText();
  }
  // Throws on a mismatch, so the next line is reached only with the right phrase.
  TEdiComputerConfirmForm::CheckPhrase(typed);
  TEdiUtils::SetThisMachineAsEdiComputer();
}

void PrepareEdiComputerLine(TPreferencesForm& form) {
  // The three callbacks capture nothing and ask TEdiUtils at each call, so they stay valid after
  // this function returns and do not freeze an answer taken now.
  form.UsesEDentalTransport = [] { return TEdiUtils::Hooks().EdiTransport() == TEdiTransport::etEDental; };
  form.IsEdiComputer = [] { return TEdiUtils::IsEdiComputer(); };
  form.ChooseEdiComputer = [] {
    // The full program is always the EDI computer: its button is never enabled.
    if (TEdiUtils::Hooks().IsClientProgram()) ConfirmThisMachineAsEdiComputer();
  };
  // Comes last so that the refresh finds the callbacks already in place.
  form.RefreshEdiMachine();
}
