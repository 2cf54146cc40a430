#pragma once
// One staff type's stage of the set-up wizard: a count page (how many to add) and
// one page per member. Members are made the first time their page is reached; on
// leaving the stage the members of its type that this run made beyond the count are
// dropped again (members the wizard was given stay).

#include "model/StaffUnit.h"
#include "shell/ArvaleWizStage.h"

#include <QPointer>

#include <memory>
#include <vector>

class TStaffCountFrame;
class TStaffDetailsFrame;

// The name of a staff type in the wizard's texts: "dentist", "hygienist", "other
// staff member".
QString StaffTypeName(TStaffType type);

class TStaffWizardStage : public TArvaleWizardStage, public IWizardStage {
public:
  TStaffWizardStage(QLabel* captionControl, std::shared_ptr<TStaff> staff, TStaffCountFrame* countFrame,
                    TStaffType type, int minimumCount, QWidget* owner);
  ~TStaffWizardStage() override;

  // Count page: Back 1, Next 2 when the count is above 0, else 1. Member page: Back
  // 2; Next 0 while the name is blank, 2 below the last member page, 1 on it.
  TWizardNavigation GetNavigation() override;
  void Place(QWidget* parent, const TWizardRect& rect) override;
  bool Move(TWizardDirection direction) override;
  // Starts on the count page going next, on the last page going back.
  void Enter(TWizardDirection direction) override;
  void Leave() override;

  // 0 = the count page, k = the k-th member's page.
  int PageIndex() const { return m_pageIndex; }
  int Count() const { return m_count; }
  TStaffDetailsFrame* DetailsFrame() const { return m_detailsFrame; }

protected:
  // Makes the details page.
  virtual TStaffDetailsFrame* FrameClass();
  // Writes the caption and hands the member of the page to the details frame, adding
  // members up to it.
  virtual void ShowMemberPage();
  virtual void StoreMember();

private:
  void ShowPage();
  void DropMembersBeyondCount();
  QString CapitalisedTypeName() const;

  QPointer<QWidget> m_owner;
  QPointer<QWidget> m_parent;
  TWizardRect m_rect;
  int m_pageIndex = 0;
  int m_count = 0;
  QPointer<QWidget> m_frameOnShow;
  QPointer<TStaffCountFrame> m_countFrame;
  QPointer<TStaffDetailsFrame> m_detailsFrame;
  std::shared_ptr<TStaff> m_staff;
  int m_minimumCount;
  TStaffType m_type;
  std::vector<int32_t> m_madeIDs;  // the members this run added
};
