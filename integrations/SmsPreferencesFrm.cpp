/*
 * Builds the SMS preferences window in code and keeps its sample in step with the typing. Each
 * edit's textChanged handler copies the text into m_edit, and the two reminder texts also redraw
 * the sample through ShowSample. OK works from m_edit and does not read the edits again, so a new
 * edit needs such a handler for its text to be saved. Cancel closes without calling Store.
 */
#include "integrations/SmsPreferencesFrm.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "ui/SharedWidgetRoutines.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TSmsPreferencesForm::TSmsPreferencesForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SmsPreferencesForm"));
  setWindowTitle(QStringLiteral("SMS Preferences"));

  // The widgets are made without a parent; adding them to the layouts gives them to the group
  // boxes and so to this window, which deletes them.
  m_senderEdit = new QLineEdit;
  m_senderEdit->setObjectName(QStringLiteral("SenderEdit"));
  // Limits typing only: the default sender, one character longer, is shown and kept whole.
  m_senderEdit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^.{0,%1}$").arg(TSmsPreferencesEdit::MaxSenderLength),
                         QRegularExpression::DotMatchesEverythingOption),
      m_senderEdit));
  auto* senderLabel = new QLabel(QStringLiteral("Message Sender "));
  senderLabel->setBuddy(m_senderEdit);
  auto* service = new QGroupBox(QStringLiteral(" SMS Service Details "));
  auto* serviceLayout = new QGridLayout(service);
  serviceLayout->addWidget(senderLabel, 0, 0);
  serviceLayout->addWidget(m_senderEdit, 0, 1);
  serviceLayout->addWidget(new QLabel(QStringLiteral("Displayed as sender on recipient's phone")), 1, 1);

  m_prefixEdit = new QLineEdit;
  m_prefixEdit->setObjectName(QStringLiteral("PrefixEdit"));
  m_suffixEdit = new QLineEdit;
  m_suffixEdit->setObjectName(QStringLiteral("SuffixEdit"));
  m_prefixEdit->setMinimumWidth(380);
  m_suffixEdit->setMinimumWidth(380);
  m_sampleLabel = new QLabel;
  m_sampleLabel->setObjectName(QStringLiteral("SampleLabel"));
  m_sampleLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  m_sampleLabel->setWordWrap(true);
  // Keeps typed text such as "<b>" as it stands; the label would otherwise guess whether it is
  // rich text.
  m_sampleLabel->setTextFormat(Qt::PlainText);
  m_sampleLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_sampleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_sampleLabel->setMinimumHeight(64);
  m_sampleLabel->setMargin(4);
  m_countLabel = new QLabel;
  m_countLabel->setObjectName(QStringLiteral("CountLabel"));
  auto* reminder = new QGroupBox(QStringLiteral(" Appointment Reminder Text "));
  auto* reminderLayout = new QVBoxLayout(reminder);
  auto* texts = new QFormLayout;
  texts->addRow(QStringLiteral("Message Starts With"), m_prefixEdit);
  texts->addRow(QStringLiteral("Message Ends With"), m_suffixEdit);
  reminderLayout->addLayout(texts);
  reminderLayout->addWidget(new QLabel(QStringLiteral("Produces a message which looks like this...")));
  reminderLayout->addWidget(m_sampleLabel);
  reminderLayout->addWidget(m_countLabel);

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(service);
  layout->addWidget(reminder);
  layout->addLayout(buttons);
  setMinimumWidth(460);
  // Ties the window to its layout's size hint: the user cannot resize it, and it follows the
  // layout when the sample needs more room.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Loaded before the handlers are connected and the edits filled: setting the prefix already
  // draws a sample, which needs the suffix in m_edit.
  m_edit.Load();
  connect(m_prefixEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_edit.Prefix = text;
    ShowSample();
  });
  connect(m_suffixEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_edit.Suffix = text;
    ShowSample();
  });
  connect(m_senderEdit, &QLineEdit::textChanged, this, [this](const QString& text) { m_edit.Sender = text; });
  m_senderEdit->setText(m_edit.Sender);
  m_prefixEdit->setText(m_edit.Prefix);
  m_suffixEdit->setText(m_edit.Suffix);
  // Needed when both texts are empty: setting an empty text on an empty edit emits no textChanged,
  // so no handler would have drawn the sample.
  ShowSample();

  // OKButtonClick raises on a blank sender, so it runs inside GuardEventHandler and not directly
  // under Qt's signal call.
  connect(m_okButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TSmsPreferencesForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}

void TSmsPreferencesForm::ShowSample() {
  const QString sample = m_edit.SampleText();
  m_sampleLabel->setText(sample);
  // Counts the whole reminder, date included, so the number can differ from one day to the next
  // with the same texts.
  m_countLabel->setText(QStringLiteral("Number of characters: %1").arg(sample.size()));
}

void TSmsPreferencesForm::OKButtonClick() {
  if (!m_edit.Store()) {
    // The focus has to move before the throw, which also skips accept().
    m_senderEdit->setFocus();
    throw EArvaleError(TSmsPreferencesEdit::SenderRequiredText());
  }
  accept();
}
