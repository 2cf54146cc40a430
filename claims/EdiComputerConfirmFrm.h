#pragma once
// The window in which the user confirms that this computer is to become the practice's
// EDI computer, by typing a phrase.

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class TEdiComputerConfirmForm : public QDialog {
  Q_OBJECT
public:
  static const QString Phrase;  // "A UQQUMQB"

  explicit TEdiComputerConfirmForm(QWidget* owner = nullptr);

  // The box's content as typed, untrimmed.
  QString GetText() const;
  // EArvaleError "You did not type A UQQUMQB into the box. The operation has been
  // cancelled." unless the text is the phrase, case ignored.
  static void CheckPhrase(const QString& text);

  QLabel* WarningLabel() const { return m_warning; }
  QLabel* InstructionLabel() const { return m_instruction; }
  QLineEdit* PhraseEdit() const { return m_edit; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  QLabel* m_warning;
  QLabel* m_instruction;
  QLineEdit* m_edit;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};

// The client program's "Use this computer for EDI transmissions": the confirmation
// window run through runDialog (exec() when empty); on OK the phrase is checked
// (CheckPhrase) and this computer made the EDI computer
// (TEdiUtils::SetThisMachineAsEdiComputer). Cancel changes nothing.
void ConfirmThisMachineAsEdiComputer(const std::function<int(QDialog&)>& runDialog = {});

class TPreferencesForm;
// Gives the preferences window its EDI computer line: hidden with the eDental
// transport (read from the cached EDI preferences), TEdiUtils::IsEdiComputer, and in
// the client program the confirmation above behind its button. The File menu passes
// it as the window's preparation (EditPreferences).
void PrepareEdiComputerLine(TPreferencesForm& form);
