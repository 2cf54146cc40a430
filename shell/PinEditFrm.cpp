/*
 * Builds a one-field dialog that takes a numeric PIN and lets it be accepted only in an allowed
 * state. Text passes three checks: eventFilter drops unsuitable keys, OKUpdate enables the OK
 * button at each change of the text, and OKExecute checks the whole text again before accepting.
 * They share readPin, which reports separately whether the text is all digits and what number it
 * makes. After the dialog is accepted, the caller reads the number with GetPin.
 */
#include "shell/PinEditFrm.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/NameControls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kDeclaration = QStringLiteral(
    "I declare that the information I have given on this form is correct and complete. I "
    "understand that if it is not, action may be taken against me. I claim payment of fees due "
    "to me for the work carried out in accordance with the NHS (General Dental Services) "
    "(Scotland) Regulations.");
const QString kNotAPin = QStringLiteral("A PIN can only contain the digits 0..9 - please re-enter");

// Compares with the ASCII digits themselves because QChar::isDigit also accepts the digits of
// other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The PIN of the text; false for a text holding anything but digits.
bool readPin(const QString& text, int32_t& pin) {
  // An empty text passes the loop and gives true with 0, so "no PIN" and "not a PIN" stay apart.
  // "0042" gives 42 and "000" gives 0, the same as an empty box. Digits too large for an int also
  // give true with 0.
  pin = 0;
  for (QChar c : text)
    if (!isDigit(c)) return false;
  bool ok = false;
  const int32_t value = text.toInt(&ok);
  pin = ok ? value : 0;
  return true;
}

}  // namespace

TPinEditForm::TPinEditForm(QWidget* owner, bool allowEmpty, const QString& staffName)
    : TBasePrefsForm(owner), AllowEmpty(allowEmpty), Beep([] { QApplication::beep(); }) {
  setWindowTitle(QStringLiteral("NHS EDI PIN"));
  PageControl1()->setTabText(0, Format(u"PIN for %s", {ShownName(staffName)}));
  // A long name is elided in the tab and the prompt rather than widening the window.
  PageControl1()->setElideMode(Qt::ElideRight);
  PageControl1()->setUsesScrollButtons(false);

  m_declaration = new QLabel(kDeclaration);
  m_declaration->setObjectName(QStringLiteral("DeclarationLabel"));
  m_declaration->setWordWrap(true);
  QFont bold = m_declaration->font();
  bold.setBold(true);
  m_declaration->setFont(bold);

  m_prompt = new TElidedLabel;
  m_prompt->setText(Format(u"Enter PIN for %s", {ShownName(staffName)}));
  m_prompt->setObjectName(QStringLiteral("PromptLabel"));
  m_prompt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_pinEdit = new QLineEdit;
  m_pinEdit->setObjectName(QStringLiteral("PinEdit"));
  m_pinEdit->setMaxLength(MaxPinLength);
  // Room for seven zeros, one more than the longest PIN, plus 12 pixels for the frame and margins.
  m_pinEdit->setFixedWidth(m_pinEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
  m_prompt->setBuddy(m_pinEdit);
  m_pinEdit->installEventFilter(this);

  auto* pinRow = new QHBoxLayout;
  pinRow->addWidget(m_prompt, 1);
  pinRow->addWidget(m_pinEdit);
  auto* page = new QVBoxLayout(TabSheet1());
  page->addWidget(m_declaration);
  page->addStretch(1);
  page->addLayout(pinRow);
  page->addStretch(1);
  // Maroon; the label draws in its own text colour whatever the page's background.
  QPalette maroon = m_declaration->palette();
  maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
  m_declaration->setPalette(maroon);
  m_declaration->setForegroundRole(QPalette::WindowText);

  connect(m_pinEdit, &QLineEdit::textChanged, this, &TPinEditForm::OKUpdate);
  connect(OKButton(), &QPushButton::clicked, this, &TPinEditForm::OKExecute);
  // Nothing has changed the text yet, so textChanged has not fired; this call gives the OK button
  // its first state.
  OKUpdate();
  m_pinEdit->setFocus();
}

int32_t TPinEditForm::GetPin() const {
  int32_t pin = 0;
  if (!readPin(m_pinEdit->text(), pin)) throw EArvaleError(kNotAPin);
  return pin;
}

void TPinEditForm::OKUpdate() {
  int32_t pin = 0;
  readPin(m_pinEdit->text(), pin);
  OKButton()->setEnabled(AllowEmpty || pin != 0);
}

void TPinEditForm::OKExecute() {
  int32_t pin = 0;
  if (!readPin(m_pinEdit->text(), pin)) {
    UserInteraction::messageBox(kNotAPin, windowTitle(), MessageKind::Error, MessageButton::Ok);
    m_pinEdit->setFocus();
    return;
  }
  // A value of 0 gets this far only for an empty box or zeros, so it counts as clearing the PIN
  // and needs a Yes.
  if (pin != 0 ||
      UserInteraction::messageBox(QStringLiteral("Are you sure you want to clear the PIN?"), windowTitle(),
                                  MessageKind::Confirmation, MessageButton::Yes | MessageButton::No) ==
          MessageButton::Yes) {
    accept();
    return;
  }
  m_pinEdit->setFocus();
}

bool TPinEditForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_pinEdit && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool character = text.size() == 1 && text[0].isPrint();
    // Text pasted with Ctrl+V passes here as a control combination, which is why OKExecute tests
    // the complete text.
    if (character && !isDigit(text[0]) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      if (Beep) Beep();
      return true;
    }
  }
  return TBasePrefsForm::eventFilter(watched, event);
}
