/*
 * Walks the user through an ordered list of stages and keeps a window's buttons in step with where
 * the user may go. The driver takes the current stage's answer, refines it by the stage's place in
 * the list, and changes pages by leaving one stage and entering its neighbour. The host turns
 * action triggers into moves and copies the driver's answer back to the actions, after a move and
 * before the event loop waits; the buttons follow their actions by signal. Listing a stage only
 * places it, so Enter must be called to bring up the first page.
 */
#include "shell/WizardUnit.h"

#include "platform/Exceptions.h"
#include "store/Classes.h"
#include "platform/TextLog.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>

// ---------------------------------------------------------------------------------
// TWizard

TWizardNavigation TWizard::GetNavigation() {
  if (m_stages.empty()) return {wnLeaves, wnLeaves};
  TWizardNavigation nav = m_stages[size_t(m_currentIndex)]->GetNavigation();
  // A stage knows nothing of its neighbours, so its 1 is raised to 2 here when a stage lies on
  // that side. On the first of three stages {1, 1} becomes {1, 2}: Back is greyed and Next moves
  // on.
  if (nav.Back == wnLeaves && ValidIndex(m_currentIndex - 1)) nav.Back = wnStays;
  if (nav.Next == wnLeaves && ValidIndex(m_currentIndex + 1)) nav.Next = wnStays;
  return nav;
}

void TWizard::Place(QWidget* parent, const TWizardRect& rect) {
  m_parent = parent;
  m_rect = rect;
  for (const auto& stage : m_stages) stage->Place(parent, rect);
}

bool TWizard::Move(TWizardDirection direction) {
  // True only for an empty list, where the index is 0 and so is the count.
  if (m_currentIndex >= StageCount()) return false;
  // Asks the stage itself: in this class's own answer a 2 would not tell a move inside the stage
  // from a move to its neighbour.
  switch (m_stages[size_t(m_currentIndex)]->GetNavigation().State(direction)) {
    case wnLeaves:
      return MoveToNeighbour(direction);
    case wnStays:
      m_stages[size_t(m_currentIndex)]->Move(direction);
      return false;
    default:
      return false;
  }
}

bool TWizard::MoveToNeighbour(TWizardDirection direction) {
  const int32_t next = m_currentIndex + StepOf(direction);
  if (!ValidIndex(next)) return false;
  m_stages[size_t(m_currentIndex)]->Leave();
  m_stages[size_t(next)]->Enter(direction);
  // Set last, so that an exception from Leave or Enter keeps the old stage current.
  m_currentIndex = next;
  return true;
}

void TWizard::Enter(TWizardDirection direction) {
  if (m_stages.empty()) return;
  // The index follows the stage entered, so that the answer asked next is that
  // stage's own.
  m_currentIndex = direction == TWizardDirection::wdNext ? 0 : StageCount() - 1;
  m_stages[size_t(m_currentIndex)]->Enter(direction);
}

void TWizard::Leave() {
  if (!m_stages.empty() && ValidIndex(m_currentIndex)) m_stages[size_t(m_currentIndex)]->Leave();
}

void TWizard::GetStage(int32_t index, std::shared_ptr<IWizardStage>& stage) const {
  if (!ValidIndex(index)) ListIndexError(index);
  stage = m_stages[size_t(index)];
}

int32_t TWizard::AddStage(const std::shared_ptr<IWizardStage>& stage) {
  // Compares pointers, so two equal but separate stages are both listed.
  const auto found = std::find(m_stages.begin(), m_stages.end(), stage);
  if (found != m_stages.end()) return int32_t(found - m_stages.begin());
  // Placed before it is appended: if Place throws, the list is unchanged.
  stage->Place(m_parent, m_rect);
  m_stages.push_back(stage);
  return StageCount() - 1;
}

// ---------------------------------------------------------------------------------
// TWizardHost

TWizardHost::TWizardHost(std::shared_ptr<IWizard> wizard, QAction* backAction, QAction* nextAction,
                         QAction* finishAction, QPushButton* backButton, QPushButton* nextButton,
                         QObject* parent)
    : QObject(parent),
      m_wizard(std::move(wizard)),
      m_back(backAction),
      m_next(nextAction),
      m_finishAction(finishAction),
      m_backButton(backButton),
      m_nextButton(nextButton) {
  connect(backAction, &QAction::triggered, this, [this] { MoveWizard(TWizardDirection::wdBack); });
  connect(nextAction, &QAction::triggered, this, [this] { MoveWizard(TWizardDirection::wdNext); });
  Bind(backButton, backAction, m_backChanged, m_backClicked);
  Bind(nextButton, nextAction, m_nextChanged, m_nextClicked);
  // Null when the thread has no event dispatcher yet; the buttons then change only on a move or a
  // direct call of ActionUpdate.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    m_idle = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TWizardHost::ActionUpdate);
}

// QObject's destructor would break this connection only after the members that ActionUpdate reads
// are gone.
TWizardHost::~TWizardHost() { disconnect(m_idle); }

void TWizardHost::MoveWizard(TWizardDirection direction) {
  // A stage that cannot move (the staff list is full) says why; the page stays.
  try {
    m_wizard->Move(direction);
  } catch (const Exception& e) {
    ShowAndLogException(e, MessageKind::Error);
  }
  ActionUpdate();
}

QAction* TWizardHost::NextButtonAction() const { return m_finish ? m_finishAction.data() : m_next.data(); }

void TWizardHost::Bind(QPushButton* button, QAction* action, QMetaObject::Connection& changed,
                       QMetaObject::Connection& clicked) {
  // The old links go first, or a click on Next could trigger both the Next and the Finish action.
  QObject::disconnect(changed);
  QObject::disconnect(clicked);
  auto follow = [button, action] {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
  };
  // The changed signal reports later changes only, so the present text and state are copied once
  // by hand.
  follow();
  changed = QObject::connect(action, &QAction::changed, button, follow);
  clicked = QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

void TWizardHost::ActionUpdate() {
  // The pointers turn null when the window's widgets or actions are deleted before the host.
  if (!m_back || !m_next || !m_finishAction || !m_backButton || !m_nextButton) return;
  const TWizardNavigation nav = m_wizard->GetNavigation();
  m_back->setEnabled(nav.Back == wnStays);
  const bool finish = nav.Next == wnLeaves;
  if (finish != m_finish) {
    m_finish = finish;
    Bind(m_nextButton, NextButtonAction(), m_nextChanged, m_nextClicked);
  }
  m_next->setEnabled(nav.Next != wnNotAllowed);
}
