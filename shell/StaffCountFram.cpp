/*
 * Shows a wrapped explanation above a prompt and a number box, whose value is the only copy of the
 * count and is reported through OnCountChange.
 */
#include "shell/StaffCountFram.h"

#include "platform/SysUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

TStaffCountFrame::TStaffCountFrame(QWidget* parent) : TArvaleStageFrame(parent) {
  m_explain = new QLabel;
  m_explain->setObjectName(QStringLiteral("ExplainLabel"));
  m_explain->setWordWrap(true);
  m_prompt = new QLabel;
  m_prompt->setObjectName(QStringLiteral("PromptLabel"));
  m_number = new QSpinBox;
  m_number->setObjectName(QStringLiteral("NumberSpin"));
  m_number->setRange(0, MaxCount);
  m_prompt->setBuddy(m_number);

  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(m_prompt);
  row->addWidget(m_number);
  row->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_explain);
  layout->addSpacing(12);
  layout->addLayout(row);
  layout->addStretch(1);

  // Qt emits this for typed values and for setValue calls that change the number, so SetCount
  // reaches OnCountChange too.
  connect(m_number, &QSpinBox::valueChanged, this, [this] {
    if (OnCountChange) OnCountChange(this);
  });
}

// Selecting the number lets the first typed digit replace it.
void TStaffCountFrame::StageShown() {
  TArvaleStageFrame::StageShown();
  m_number->setFocus();
  m_number->selectAll();
}

int TStaffCountFrame::Count() const { return m_number->value(); }

void TStaffCountFrame::SetCount(int count) { m_number->setValue(count); }

void TStaffCountFrame::SetPrompt(const QString& text) { m_prompt->setText(text); }

void TStaffCountFrame::SetExplanation(const QString& typeName) {
  // The plural comes from the "s" after %s: "dentist" gives "dentists".
  m_explanation = Format(u"You must choose how many %ss to add.\r\rDon't worry if you forget to add some. You "
                         u"can add them later using Arvale's Preferences on the File menu.",
                         {typeName});
  // replace() edits in place, so it works on a copy and m_explanation keeps its carriage returns.
  QString shown = m_explanation;
  m_explain->setText(shown.replace(u'\r', u'\n'));
}

// Raising the minimum above the current value lifts it: 0 becomes 1 under SetMinimum(1).
void TStaffCountFrame::SetMinimum(int minimum) { m_number->setMinimum(minimum); }
