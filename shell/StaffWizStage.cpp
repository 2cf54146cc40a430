/*
 * Runs one staff type's part of the wizard: page 0 asks for a count, and pages 1 to m_count each
 * edit one member. The count frame is shared with other stages, so Enter fills it and hooks its
 * change event, and Leave releases it again. Move stores the member on show, adds list members up
 * to the next page and then shows that page. Place has to come before the first member page,
 * because the details frame is made inside the parent and rectangle it hands over.
 */
#include "shell/StaffWizStage.h"

#include "platform/SysUtils.h"
#include "shell/StaffCountFram.h"
#include "shell/StaffDetailsFram.h"

#include <QLabel>

#include <algorithm>

QString StaffTypeName(TStaffType type) {
  switch (type) {
    case TStaffType::stDentist: return QStringLiteral("dentist");
    case TStaffType::stHygienist: return QStringLiteral("hygienist");
    default: return QStringLiteral("other staff member");
  }
}

TStaffWizardStage::TStaffWizardStage(QLabel* captionControl, std::shared_ptr<TStaff> staff,
                                     TStaffCountFrame* countFrame, TStaffType type, int minimumCount,
                                     QWidget* owner)
    : TArvaleWizardStage(captionControl),
      m_owner(owner),
      m_countFrame(countFrame),
      m_staff(std::move(staff)),
      m_minimumCount(minimumCount),
      m_type(type) {
  // A list the wizard was given shows its members of this type.
  m_count = std::min(m_staff->CountOfType(type), TStaffCountFrame::MaxCount);
}

TStaffWizardStage::~TStaffWizardStage() {
  // The shared count frame may outlive the stage: it must not call back into it.
  if (m_countFrame) m_countFrame->OnCountChange = nullptr;
}

QString TStaffWizardStage::CapitalisedTypeName() const {
  QString name = StaffTypeName(m_type);
  name[0] = name[0].toUpper();
  return name;
}

TWizardNavigation TStaffWizardStage::GetNavigation() {
  // With a count of 0 there are no member pages, so Next leaves the stage straight from the count
  // page.
  if (m_pageIndex == 0) return {wnLeaves, m_count > 0 ? wnStays : wnLeaves};
  // A blank name blocks Next, while Back stays open.
  if (!m_detailsFrame || !m_detailsFrame->HasName()) return {wnStays, wnNotAllowed};
  return {wnStays, m_pageIndex < m_count ? wnStays : wnLeaves};
}

void TStaffWizardStage::Place(QWidget* parent, const TWizardRect& rect) {
  m_parent = parent;
  m_rect = rect;
}

bool TStaffWizardStage::Move(TWizardDirection direction) {
  const bool back = direction == TWizardDirection::wdBack;
  // False means the step would leave the stage. With a count of 2, Next moves from pages 0 and 1
  // and is refused on page 2; Back is refused on page 0.
  if (back ? m_pageIndex <= 0 : m_pageIndex >= m_count) return false;
  // The details frame still holds the member of the old page here, so it must be stored before the
  // index and the frame move on.
  if (m_pageIndex > 0) StoreMember();
  const int next = m_pageIndex + StepOf(direction);
  // Members are added before anything changes, so that a list that is full leaves
  // the page as it was.
  while (m_staff->CountOfType(m_type) < next) m_madeIDs.push_back(m_staff->NewOfType(m_type)->ID);
  // The frames change only between pages 0 and 1. From one member page to another the same details
  // frame stays up and is given another member.
  if ((back && m_pageIndex == 1) || (!back && m_pageIndex == 0)) {
    if (m_frameOnShow) m_frameOnShow->hide();
  }
  m_pageIndex = next;
  ShowPage();
  return true;
}

void TStaffWizardStage::Enter(TWizardDirection direction) {
  m_countFrame->SetExplanation(StaffTypeName(m_type));
  // The minimum first: the box still has the minimum of the stage before, which
  // must not hold this stage's count up. The box then holds the count at least at
  // this stage's minimum, and the count follows the box.
  m_countFrame->SetMinimum(m_minimumCount);
  m_countFrame->SetCount(m_count);
  m_count = m_countFrame->Count();
  // Coming back lands on the last member's page, which is the count page itself when the count is
  // 0.
  m_pageIndex = direction == TWizardDirection::wdNext ? 0 : m_count;
  m_countFrame->OnCountChange = [this](QObject*) { m_count = m_countFrame->Count(); };
  ShowPage();
}

void TStaffWizardStage::Leave() {
  if (m_countFrame) m_countFrame->OnCountChange = nullptr;
  if (m_pageIndex > 0) StoreMember();
  if (m_frameOnShow) m_frameOnShow->hide();
  DropMembersBeyondCount();
}

void TStaffWizardStage::ShowPage() {
  if (m_pageIndex == 0) {
    ShowCaptionText(Format(u"Set up %ss", {CapitalisedTypeName()}), StageCaptionSize, StageCaptionColour);
    m_countFrame->SetPrompt(Format(u"How many %ss do you want to add?", {StaffTypeName(m_type)}));
    m_countFrame->SetCount(m_count);
    m_frameOnShow = m_countFrame;
  } else {
    if (!m_detailsFrame) {
      m_detailsFrame = FrameClass();
      m_detailsFrame->setGeometry(m_rect.ToQRect());
      m_detailsFrame->ShowCategoryPanel(false);
    }
    ShowMemberPage();
    m_frameOnShow = m_detailsFrame;
  }
  m_frameOnShow->show();
  // The cast relies on both frames that can be on show, the count frame and the details frame,
  // being TArvaleStageFrame.
  static_cast<TArvaleStageFrame*>(m_frameOnShow.data())->StageShown();
}

TStaffDetailsFrame* TStaffWizardStage::FrameClass() { return new TStaffDetailsFrame(m_parent); }

void TStaffWizardStage::ShowMemberPage() {
  ShowCaptionText(Format(u"Set up %s %d of %d", {CapitalisedTypeName(), m_pageIndex, m_count}), StageCaptionSize,
                  StageCaptionColour);
  while (m_staff->CountOfType(m_type) < m_pageIndex) m_madeIDs.push_back(m_staff->NewOfType(m_type)->ID);
  // Page numbers start at 1 and list positions at 0: page 3 shows the member at position 2.
  m_detailsFrame->SetStaffMember(m_staff->GetOfType(m_type, m_pageIndex - 1));
}

void TStaffWizardStage::StoreMember() {
  if (m_detailsFrame) m_detailsFrame->Store();
}

void TStaffWizardStage::DropMembersBeyondCount() {
  TCollection& list = m_staff->GetList(m_type);
  // Runs from the end, so that a deletion does not shift the positions still to be looked at. With
  // a count of 2 and 4 members it checks positions 3 and 2.
  for (int i = list.Count() - 1; i >= m_count; --i) {
    auto* member = list.ItemAs<TStaffMember>(i);
    const auto made = std::find(m_madeIDs.begin(), m_madeIDs.end(), member->ID);
    if (made == m_madeIDs.end()) continue;
    // The details frame must not go on pointing at a member that is taken off the list.
    if (m_detailsFrame && m_detailsFrame->StaffMember() == member) m_detailsFrame->SetStaffMember(nullptr);
    m_madeIDs.erase(made);
    list.Delete(i);
  }
}
