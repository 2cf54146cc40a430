/*
 * Collects contact details, a subject and a free description in a dialog and hands them back as
 * text through the getters. Every edit of a required field runs UpdateActions, which switches the
 * Send action, its button and the required-fields note together. A click on the button goes
 * through the action, and the action accepts the dialog, so Execute answers true after Send and
 * false after Cancel. The caller may fill in the contact details first and reads the getters after
 * Execute.
 */
#include "claims/eDentalSendToArvaleSupportFrm.h"

#include "ui/SharedWidgetRoutines.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A caption with the red asterisk of a required field.
QWidget* requiredCaption(const QString& text, QWidget* buddy) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(text);
  caption->setWordWrap(true);
  caption->setBuddy(buddy);
  auto* star = new QLabel(QStringLiteral("*"));
  star->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  row->addWidget(caption, 1);
  row->addWidget(star, 0, Qt::AlignTop);
  return box;
}

QLineEdit* newEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QLatin1String(name));
  return edit;
}

}  // namespace

TeDentalSendToArvaleSupport::TeDentalSendToArvaleSupport(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("eDentalSendToArvaleSupport"));
  setWindowTitle(QStringLiteral("Send eDental Claim Messages to Arvale Support"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_phone = newEdit("PhoneEdit");
  m_contact = newEdit("ContactEdit");
  m_email = newEdit("EmailEdit");
  m_subject = newEdit("SubjectEdit");
  m_memo = new QPlainTextEdit;
  m_memo->setObjectName(QStringLiteral("Memo"));
  m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* intro = new QLabel(QStringLiteral(
      "Use this form to send the eDental messages associated with this course of treatment to Arvale Support "
      "to help diagnose problems"));
  intro->setWordWrap(true);
  m_required = new QLabel(QStringLiteral("NOTE: fields marked with a red asterisk are required"));
  m_required->setObjectName(QStringLiteral("RequiredLabel"));
  auto* memoCaption = new QLabel(QStringLiteral(
      "Any additional information, for example what you do to create the problem, what actually happens and "
      "what you expect to happen"));
  memoCaption->setWordWrap(true);
  memoCaption->setBuddy(m_memo);

  m_sendAction = new QAction(QStringLiteral("Send"), this);
  m_sendAction->setObjectName(QStringLiteral("SendAction"));
  m_sendButton = new QPushButton(m_sendAction->text());
  m_sendButton->setObjectName(QStringLiteral("SendButton"));
  m_sendButton->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("CancelButton"));
  connect(m_sendButton, &QPushButton::clicked, m_sendAction, &QAction::trigger);
  // Follows the action, so that code which enables or disables SendAction from outside switches
  // the button too.
  connect(m_sendAction, &QAction::changed, this, [this] { m_sendButton->setEnabled(m_sendAction->isEnabled()); });
  connect(m_sendAction, &QAction::triggered, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addSpacing(6);
  auto* fields = new QGridLayout;
  fields->setColumnStretch(1, 1);
  int row = 0;
  for (const auto& [caption, edit] : {std::pair{QStringLiteral("Your phone number"), m_phone},
                                      std::pair{QStringLiteral("Your contact name"), m_contact},
                                      std::pair{QStringLiteral("Your e-mail address"), m_email}}) {
    fields->addWidget(requiredCaption(caption, edit), row, 0);
    // The row moves on in the second call, so that a caption and its edit share a grid row.
    fields->addWidget(edit, row++, 1);
  }
  layout->addLayout(fields);
  layout->addWidget(requiredCaption(QStringLiteral("What is the problem? Please give a brief description that is "
                                                   "different from any previous one so that we can tell them apart."),
                                    m_subject));
  layout->addWidget(m_subject);
  layout->addWidget(memoCaption);
  layout->addWidget(m_memo, 1);
  layout->addWidget(m_required);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_sendButton);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(520, 460);

  for (QLineEdit* edit : {m_phone, m_contact, m_email, m_subject})
    connect(edit, &QLineEdit::textChanged, this, &TeDentalSendToArvaleSupport::UpdateActions);
  // No textChanged has arrived yet, so the empty form's state is set here: Send disabled and the
  // note shown.
  UpdateActions();
}

void TeDentalSendToArvaleSupport::UpdateActions() {
  const bool complete = AllControlsHaveText({m_phone, m_contact, m_email, m_subject});
  m_sendAction->setEnabled(complete);
  // Set directly as well, since the action signals only a change: an action already in the wanted
  // state would not reach the button through its changed signal.
  m_sendButton->setEnabled(complete);
  m_required->setVisible(!complete);
}

void TeDentalSendToArvaleSupport::SetContactDetails(const QString& phone, const QString& contact,
                                                     const QString& email) {
  // Each setText that changes a field emits textChanged, so UpdateActions runs without a call
  // here. Send still waits for a subject.
  m_phone->setText(phone);
  m_contact->setText(contact);
  m_email->setText(email);
}

QString TeDentalSendToArvaleSupport::GetPhone() const { return m_phone->text().trimmed(); }
QString TeDentalSendToArvaleSupport::GetContact() const { return m_contact->text().trimmed(); }
QString TeDentalSendToArvaleSupport::GetEmail() const { return m_email->text().trimmed(); }
QString TeDentalSendToArvaleSupport::GetSubject() const { return m_subject->text().trimmed(); }

QString TeDentalSendToArvaleSupport::GetDescription() const {
  QString text = m_memo->toPlainText();
  // Brings CR LF to LF first, so that the split leaves no stray CR before the line end added
  // below.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Without this an empty memo would split into one empty line and give a lone CR LF.
  if (text.isEmpty()) return {};
  // The memo's lines: a final line break ends the last line and starts none.
  QStringList lines = text.split(QLatin1Char('\n'));
  // For a, LF, b, LF the split gives a, b and an empty text; dropping the last leaves two lines,
  // the same result as for a, LF, b. A memo of just one LF gives one empty line.
  if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();
  QString result;
  for (const QString& line : lines) result += line + QStringLiteral("\r\n");
  return result;
}

bool TeDentalSendToArvaleSupport::Execute() { return exec() == QDialog::Accepted; }

// The caller owns the form through the returned pointer even though owner is its Qt parent, so the
// form has to be destroyed before owner is, or it would be deleted twice.
std::unique_ptr<ISendToSupportForm> MakeSendToSupportForm(QWidget* owner) {
  return std::make_unique<TeDentalSendToArvaleSupport>(owner);
}
