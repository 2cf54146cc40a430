#pragma once
// The first-run set-up wizard: the practice address, then the dentists, hygienists
// and other staff, then a summary. It works on the staff list and practice
// preferences it is given and saves nothing itself; after Finish the caller takes
// both and stores them.

#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "shell/WizardUnit.h"

#include <QDialog>

#include <memory>

class QAction;
class QLabel;
class QPushButton;
class TIntroSummaryStage;
class TPracticeAddressStage;
class TStaffCountFrame;
class TStaffWizardStage;

class TStaffWizardForm : public QDialog {
  Q_OBJECT
public:
  // The design client size.
  static constexpr int DesignWidth = 554;
  static constexpr int DesignHeight = 405;

  // Works on the objects given; new, empty ones for null references.
  explicit TStaffWizardForm(QWidget* owner = nullptr, std::shared_ptr<TStaff> staff = nullptr,
                            std::shared_ptr<TPracticePreferences> preferences = nullptr);
  ~TStaffWizardForm() override;

  const std::shared_ptr<TStaff>& Staff() const { return m_staff; }
  const std::shared_ptr<TPracticePreferences>& PracticePreferences() const { return m_preferences; }
  const std::shared_ptr<IWizard>& Wizard() const { return m_wizard; }
  TWizardHost* Host() const { return m_host; }

  // Enters the wizard going next (once; the window calls it when first shown).
  void FormShow();
  // Applies the wizard's navigation answer to the buttons now (also done whenever
  // the event loop is about to wait).
  void ActionUpdate();
  // False when the window must stay open: a close without OK asks "Are you sure you
  // want to cancel the wizard and close Arvale?" and closes only on Yes.
  bool FormCloseQuery(int result);

  QLabel* CaptionPanel() const { return m_captionPanel; }
  QLabel* LogoImage() const { return m_logoImage; }
  QLabel* Image1() const { return m_image1; }
  QWidget* WizardPanel() const { return m_wizardPanel; }
  QPushButton* BackButton() const { return m_backButton; }
  QPushButton* NextButton() const { return m_nextButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  QAction* BackAction() const { return m_backAction; }
  QAction* NextAction() const { return m_nextAction; }
  QAction* FinishAction() const { return m_finishAction; }
  TStaffCountFrame* CountFrame() const { return m_countFrame; }
  TPracticeAddressStage* AddressStage() const { return m_addressStage.get(); }
  TStaffWizardStage* StaffStage(TStaffType type) const { return m_staffStages[int(type)].get(); }
  TIntroSummaryStage* SummaryStage() const { return m_summaryStage.get(); }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildWizard();

  std::shared_ptr<TStaff> m_staff;
  std::shared_ptr<TPracticePreferences> m_preferences;
  std::shared_ptr<IWizard> m_wizard;
  TWizardHost* m_host = nullptr;
  bool m_entered = false;

  QLabel* m_captionPanel;
  QLabel* m_logoImage;
  QLabel* m_image1;
  QWidget* m_wizardPanel;
  QPushButton* m_backButton;
  QPushButton* m_nextButton;
  QPushButton* m_cancelButton;
  QAction* m_backAction;
  QAction* m_nextAction;
  QAction* m_finishAction;
  TStaffCountFrame* m_countFrame = nullptr;
  std::shared_ptr<TPracticeAddressStage> m_addressStage;
  std::shared_ptr<TStaffWizardStage> m_staffStages[3];
  std::shared_ptr<TIntroSummaryStage> m_summaryStage;
};

// Registers the wizard as the mediator's hook (model/decl/StaffWizardHook.h).
void RegisterStaffWizard();
