#pragma once
// The wizard driver, and the part of a wizard window that keeps its Back, Next and
// Finish buttons in step with the driver's navigation answer.

#include "shell/WizardIntf.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>

class QAction;
class QPushButton;

class TWizard : public IWizard {
public:
  TWizardNavigation GetNavigation() override;
  // Keeps both and places every stage already listed, in list order.
  void Place(QWidget* parent, const TWizardRect& rect) override;
  bool Move(TWizardDirection direction) override;
  // Next enters the first stage, back the last; nothing without stages.
  void Enter(TWizardDirection direction) override;
  void Leave() override;

  int32_t StageCount() const override { return int32_t(m_stages.size()); }
  // EListError for an index outside the list.
  void GetStage(int32_t index, std::shared_ptr<IWizardStage>& stage) const override;
  int32_t CurrentIndex() const override { return m_currentIndex; }
  // A stage already listed keeps its index and is not placed again; a new one is
  // placed with the wizard's parent and rectangle, then appended.
  int32_t AddStage(const std::shared_ptr<IWizardStage>& stage) override;

private:
  bool ValidIndex(int32_t index) const { return index >= 0 && index < StageCount(); }
  bool MoveToNeighbour(TWizardDirection direction);

  std::vector<std::shared_ptr<IWizardStage>> m_stages;
  int32_t m_currentIndex = 0;
  QWidget* m_parent = nullptr;
  TWizardRect m_rect;
};

// Drives a wizard from a window's buttons. The Next and Back actions move the
// wizard; the Finish action is the window's own (it closes it with OK). Qt has no
// idle event: the buttons follow the wizard's answer each time the event loop is
// about to wait, so an answer that changes while the user types is shown at once.
// Back is enabled exactly when the Back state is 2; the Next button carries the
// Finish action exactly when the Next state is 1 (exchanged only when that changes)
// and the Next action otherwise; the Next action is enabled when the Next state is
// not 0; Finish is never disabled.
class TWizardHost : public QObject {
  Q_OBJECT
public:
  TWizardHost(std::shared_ptr<IWizard> wizard, QAction* backAction, QAction* nextAction,
              QAction* finishAction, QPushButton* backButton, QPushButton* nextButton,
              QObject* parent = nullptr);
  ~TWizardHost() override;

  // Applies the wizard's answer to the actions and buttons now.
  void ActionUpdate();
  // Whether the Next button carries the Finish action.
  bool ShowsFinish() const { return m_finish; }
  // The action the Next button carries.
  QAction* NextButtonAction() const;

private:
  void MoveWizard(TWizardDirection direction);
  static void Bind(QPushButton* button, QAction* action, QMetaObject::Connection& changed,
                   QMetaObject::Connection& clicked);

  std::shared_ptr<IWizard> m_wizard;
  QPointer<QAction> m_back, m_next, m_finishAction;
  QPointer<QPushButton> m_backButton, m_nextButton;
  bool m_finish = false;
  QMetaObject::Connection m_idle;
  QMetaObject::Connection m_backChanged, m_backClicked, m_nextChanged, m_nextClicked;
};
