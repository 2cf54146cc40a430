#pragma once
// The dialog in which a dentist's NHS EDI PIN is typed, under the NHS claim
// declaration. The PIN is never written to a log, an exception text or the debug
// output.

#include "ui/BasePrefsFrm.h"

#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;

class TPinEditForm : public TBasePrefsForm {
  Q_OBJECT
public:
  static constexpr int MaxPinLength = 6;

  TPinEditForm(QWidget* owner, bool allowEmpty, const QString& staffName);

  bool AllowEmpty = false;

  // The PIN in the box: 0 for an empty box; EArvaleError "A PIN can only contain the
  // digits 0..9 - please re-enter" when it holds anything but digits.
  int32_t GetPin() const;

  // OK is enabled when an empty PIN is allowed or the box holds a PIN other than 0.
  // Text that is not a PIN reads as 0 here, without a message: the message comes
  // when OK is pressed.
  void OKUpdate();
  // Accepts a PIN other than 0, or no PIN once the user confirms clearing it;
  // otherwise the PIN box takes the focus again. A text that is not a PIN is refused
  // with the message.
  void OKExecute();

  // What a dropped key does; the system beep unless a test replaces it.
  std::function<void()> Beep;

  QLabel* DeclarationLabel() const { return m_declaration; }
  QLabel* PromptLabel() const { return m_prompt; }
  QLineEdit* PinEdit() const { return m_pinEdit; }

protected:
  // The PIN box takes backspace and the digits; other character keys are dropped
  // with a beep. Keys without a character (Tab, Enter, Escape, arrows, Delete) and
  // control combinations pass.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QLabel* m_declaration;
  QLabel* m_prompt;
  QLineEdit* m_pinEdit;
};
