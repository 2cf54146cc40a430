/*
 * Builds the wizard's welcome page as one column of word-wrapped labels, and gives the intro stage
 * that page and its caption.
 */
#include "shell/StaffWizIntroFram.h"

#include <QLabel>
#include <QVBoxLayout>

TStaffWizIntroFrame::TStaffWizIntroFrame(QWidget* parent) : TArvaleStageFrame(parent) {
  const QString texts[] = {
      QStringLiteral("Before you use Arvale, you have to do two simple things:-"),
      QStringLiteral("1. Enter the practice address."),
      QStringLiteral("2. Fill in some information about the various practice staff."),
      QStringLiteral("This wizard will take you through these steps. Fill in each form as it is presented "
                     "to you and then click the button marked Next."),
      QStringLiteral("Once you have completed these simple steps, you can start using Arvale."),
      QStringLiteral("Note: If you find that the Next button is \"greyed out\" and you cannot press it, this "
                     "simply means that you have not completed the current page. Fill in all of the options "
                     "on that page, and you will be able to continue."),
      QStringLiteral("Click the Next button when you have read the above."),
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The index counts the texts from 0: 1 and 2 are the numbered steps, 2 and 5 are the texts
  // followed by a gap. A text added to or moved in the array shifts these numbers, so the tests
  // below must move with it.
  int i = 0;
  for (const QString& text : texts) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // The two steps are indented under the first line.
    if (i == 1 || i == 2) label->setIndent(16);
    layout->addWidget(label);
    if (i == 2 || i == 5) layout->addSpacing(6);
    ++i;
  }
  // The stretch takes up the height left over, so the labels stay together at the top instead of
  // spreading over the page.
  layout->addStretch(1);
}

TArvaleStageFrame* TIntroStage::FrameClass(QWidget* parent) { return new TStaffWizIntroFrame(parent); }

void TIntroStage::ShowCaption() {
  ShowCaptionText(QStringLiteral("Welcome to Arvale Professional"), StageCaptionSize, StageCaptionColour);
}
