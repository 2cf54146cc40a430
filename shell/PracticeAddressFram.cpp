/*
 * Supplies a wizard page with a multi-line address box and the stage that drives it. FrameClass
 * creates the page and fills it from the shared preferences, GetNavigation decides from the
 * current text whether Next is allowed, and Leave writes the lines back.
 */
#include "shell/PracticeAddressFram.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TPracticeAddressFrame::TPracticeAddressFrame(QWidget* parent) : TArvaleStageFrame(parent) {
  auto* prompt = new QLabel(QStringLiteral("Enter the practice address"));
  m_addressMemo = new QPlainTextEdit;
  m_addressMemo->setObjectName(QStringLiteral("AddressMemo"));
  m_addressMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_addressMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_addressMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_addressMemo->setTabChangesFocus(true);
  prompt->setBuddy(m_addressMemo);
  auto* note = new QLabel(QStringLiteral("The practice address is used on estimates and other reports."));
  note->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(prompt);
  layout->addWidget(m_addressMemo, 1);
  layout->addWidget(note);
}

QStringList TPracticeAddressFrame::Lines() const {
  const QString text = m_addressMemo->toPlainText();
  if (text.isEmpty()) return {};
  QStringList lines = text.split(u'\n');
  // Drops one closing line break only: "a\nb\n" gives two lines, while "a\n\n" gives "a" and one
  // empty line.
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void TPracticeAddressFrame::SetLines(const QStringList& lines) { m_addressMemo->setPlainText(lines.join(u'\n')); }

bool HasAsciiLetter(const QString& text) {
  for (QChar c : text)
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
  return false;
}

TPracticeAddressStage::TPracticeAddressStage(QLabel* captionControl,
                                             std::shared_ptr<IPracticePreferences> preferences)
    : TSimpleWizardStage(captionControl), m_preferences(std::move(preferences)) {}

TPracticeAddressFrame* TPracticeAddressStage::Page() const { return static_cast<TPracticeAddressFrame*>(Frame()); }

TWizardNavigation TPracticeAddressStage::GetNavigation() {
  // Page() can be null before the page exists, and then Next is refused. A text of digits and
  // punctuation such as "12, 34" is refused too.
  const bool letter = Page() && HasAsciiLetter(Page()->AddressMemo()->toPlainText());
  return {wnLeaves, letter ? wnLeaves : wnNotAllowed};
}

void TPracticeAddressStage::Enter(TWizardDirection direction) {
  TSimpleWizardStage::Enter(direction);
  // Spaces and line breaks alone count as blank here.
  if (Page()->AddressMemo()->toPlainText().trimmed().isEmpty()) Page()->AddressMemo()->setFocus();
}

void TPracticeAddressStage::Leave() {
  TSimpleWizardStage::Leave();
  // Leave stores the lines in whichever direction the wizard moves, so an address edited before
  // going back is kept as well.
  if (Page()) m_preferences->SetPracticeAddress(TStringList(Page()->Lines()));
}

TArvaleStageFrame* TPracticeAddressStage::FrameClass(QWidget* parent) {
  auto* page = new TPracticeAddressFrame(parent);
  // The address the wizard was given, so that leaving the page keeps it.
  page->SetLines(m_preferences->GetPracticeAddress().ToStringList());
  return page;
}

void TPracticeAddressStage::ShowCaption() {
  ShowCaptionText(QStringLiteral("Set up the Practice Address"), StageCaptionSize, StageCaptionColour);
}
