/*
 * Runs a wizard page that is built late: Place just notes the parent and rectangle, and the first
 * Enter makes the page from them, so Place must come before Enter. Later Enters show the same page
 * again. Move answers false because there is no second page to step to.
 */
#include "shell/ArvaleWizStage.h"

#include <QFontMetrics>
#include <QLabel>

TArvaleWizardStage::TArvaleWizardStage(QLabel* captionControl) : m_caption(captionControl) {}

void TArvaleWizardStage::ShowCaptionText(const QString& text, int size, const QColor& colour) {
  if (!m_caption) return;
  QFont font = m_caption->font();
  font.setPointSize(size);
  font.setBold(true);
  // A caption wider than the control (a long one in a wide stand-in font) is drawn
  // smaller rather than clipped.
  const int room = m_caption->contentsRect().width();
  // A control without width leaves the text at the size asked for. Shrinking stops at 8 points
  // even if the text is still too wide.
  while (room > 0 && font.pointSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > room)
    font.setPointSize(font.pointSize() - 1);
  m_caption->setFont(font);
  QPalette palette = m_caption->palette();
  palette.setColor(QPalette::WindowText, colour);
  m_caption->setPalette(palette);
  m_caption->setText(text);
}

TWizardNavigation TSimpleWizardStage::GetNavigation() { return {wnLeaves, wnLeaves}; }

void TSimpleWizardStage::Place(QWidget* parent, const TWizardRect& rect) {
  m_parent = parent;
  m_rect = rect;
}

bool TSimpleWizardStage::Move(TWizardDirection) { return false; }

void TSimpleWizardStage::Enter(TWizardDirection) {
  // The pointer clears itself when the page is deleted, so the next Enter builds a new one.
  if (!m_frame) m_frame = CreateFrame(m_parent, m_rect);
  m_frame->show();
  m_frame->StageShown();
  ShowCaption();
}

void TSimpleWizardStage::Leave() {
  if (m_frame) m_frame->hide();
}

TArvaleStageFrame* TSimpleWizardStage::CreateFrame(QWidget* parent, const TWizardRect& rect) {
  TArvaleStageFrame* frame = FrameClass(parent);
  frame->setParent(parent);
  frame->setGeometry(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
  frame->setVisible(true);
  return frame;
}
