#pragma once
// The dental patient window: the patient window over a dental bundle (the patient
// with courses, payments and notes), the window the dental factory makes. One course
// of treatment is current in it; the window's filler and course observer, the
// course's pricing engine and every built course page are attached to that course
// only. While a course page shows, the course bar below the pages chooses, starts and
// completes courses, prints, and sets the course's fee type, dentist and exemption.

#include "model/DentalPatientBundleUnit.h"
#include "model/TreatmentObserver.h"
#include "patient/PatientFrm.h"
#include "patient/TreatmentObservers.h"

#include <functional>
#include <memory>

class IFeeInformationService;
class QComboBox;
class QLabel;
class QMenu;
class QPainter;
class QRect;
class QTimer;
class QToolButton;
class QWidget;
class QLineEdit;

class TDentalPatientForm : public TPatientForm {
  Q_OBJECT
public:
  static const QString Caption;  // "Dental Patient Details", until a patient is loaded
  static const QString CompleteCourseText;  // "Are you sure you want to complete the course of treatment?"

  explicit TDentalPatientForm(QWidget* owner = nullptr);
  ~TDentalPatientForm() override;

  // The patient's course with that ID becomes the window's current course; an ID the
  // patient lacks (or no patient) leaves the window without one.
  void SetCourseID(int32_t courseID) override;

  // The bundle as the dental bundle.
  const std::shared_ptr<IDentalPatientBundle>& DentalBundle() const { return m_dentalBundle; }
  const std::shared_ptr<ITreatmentCourse>& CurrentCourse() const { return m_currentCourse; }
  const std::shared_ptr<TTreatmentFiller>& Filler() const { return m_filler; }
  const std::shared_ptr<TTreatmentObserver>& CourseObserver() const { return m_courseObserver; }

  // The fee information of the current course while a Word estimate is being filled.
  std::shared_ptr<IFeeInformationService> EstimateFeeInfo;

  // Nothing for the course already current; else BeforeCourseChange, the switch,
  // AfterCourseChange.
  void SetCurrentCourse(const std::shared_ptr<ITreatmentCourse>& course);

  // The course bar's commands, as their buttons and menus run them.
  void NewCourseClick();
  void CompleteCourseClick();
  void CourseComboClick();
  void FeeScalesComboClick();
  void StaffComboClick();
  void ExemptionButtonClick();
  void PriorApprovalTimerTimer();
  void PrintGP17Click();
  void PrintEstimateClick();
  void InvoiceClick();

  // The claim options dialog ended with OK for the current course: the exemption
  // text, the engine (when the course's choice of engine changed) and the balance.
  void ClaimOptionsChanged(bool usedCalculator);

  // Moves each recall date that has come (or was never set) to the first day of the
  // month its interval after the course date, with a text-log line for each.
  void UpdateRecallDates(TDateTime courseDate);
  void UpdateCourseButtons();
  void UpdateExemptionPanel();
  void UpdatePriorApproval();

  // Runs a modal dialog and answers its result (exec unless a test's).
  std::function<int(QDialog& dialog)> RunDialog;

  QWidget* CoursePanel() const { return m_coursePanel; }
  QWidget* CoursePanel2() const { return m_coursePanel2; }
  QComboBox* CourseCombo() const { return m_courseCombo; }
  QToolButton* NewButton() const { return m_newButton; }
  QToolButton* CompleteButton() const { return m_completeButton; }
  QToolButton* PrintBtn() const { return m_printBtn; }
  QMenu* PrintPopupMenu() const { return m_printPopupMenu; }
  QComboBox* FeeScalesCombo() const { return m_feeScalesCombo; }
  QComboBox* StaffCombo() const { return m_staffCombo; }
  QLineEdit* ExemptionPanel() const { return m_exemptionPanel; }
  QToolButton* ExemptionButton() const { return m_exemptionButton; }
  QLabel* PriorApprovalPanel() const { return m_priorApprovalPanel; }
  QTimer* PriorApprovalTimer() const { return m_priorApprovalTimer; }
  // The prior-approval text's colour as a Windows colour value.
  uint32_t PriorApprovalFontColor() const { return m_priorApprovalColor; }
  // The data server's change event, which the window follows while it exists (after
  // the handler before it): a change of the patient, its payments or its notes is
  // taken up by the bundle where the window has not changed them, then every built
  // page is told. Nothing while the window saves.
  void StoredObjectChanged(int32_t id);

  // The text an item of the course combo is drawn with: "%d. %s (%d)", without the
  // reference when the course has none stored.
  QString CourseItemText(int index) const;
  // The image an item is drawn with: 0 for the patient's open current course, else 1.
  int CourseItemImage(int index) const;

protected:
  void AfterConstruction() override;
  // A dental bundle.
  std::shared_ptr<IPatientBundle> CreateBundle() override;
  void TabShow(QWidget* sheet) override;
  TPatientTabForm* BuildTabForm(QWidget* sheet, const TTabInfo& info) override;
  void StoreAll() override;
  void AfterSaveAll() override;
  // The courses, payments and notes, then the patient.
  QList<QByteArray> BundleState() override;
  void BundleChanged() override;

  virtual void SelectCourseInCombo();
  virtual void BeforeCourseChange(const std::shared_ptr<ITreatmentCourse>& course);
  virtual void AfterCourseChange();
  virtual void TreatmentItemChanged(TTreatmentObserver& sender, TTreatment& item, uint8_t kind,
                                    TTreatmentChanges changes);
  virtual void CourseEvent(TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what);

private:
  class TCourseItemDelegate;

  void buildCourseBar();
  void fillCourseCombo();
  void fillFeeScalesCombo();
  void fillStaffCombo();
  // The course bar as the current course has it (steps 2 to 7 of a switch).
  void refreshCourseBar();
  void attachEngine();
  void setPriorApprovalColor(uint32_t color);
  // Runs a command of the bar; its error is shown as the application shows errors.
  void guarded(const std::function<void()>& command);
  std::shared_ptr<ITreatmentCourse> courseAt(int index) const;
  void addCourseItem(const std::shared_ptr<ITreatmentCourse>& course, const std::shared_ptr<ITreatmentCourse>& current);
  // Draws an item of the course list; never raises.
  void drawCourseItem(QPainter& painter, const QRect& rect, int index) const;
  void runOpener(const QString& name, const QString& caption);
  std::shared_ptr<ICourses> courses() const;
  std::shared_ptr<ITreatmentCourse> containerCurrentCourse() const;

  std::shared_ptr<IDentalPatientBundle> m_dentalBundle;
  std::shared_ptr<ITreatmentCourse> m_currentCourse;
  std::shared_ptr<TTreatmentFiller> m_filler;
  std::shared_ptr<TTreatmentObserver> m_courseObserver;

  QWidget* m_coursePanel = nullptr;
  QWidget* m_coursePanel2 = nullptr;
  QComboBox* m_courseCombo = nullptr;
  QToolButton* m_newButton = nullptr;
  QToolButton* m_completeButton = nullptr;
  QToolButton* m_printBtn = nullptr;
  QMenu* m_printPopupMenu = nullptr;
  QComboBox* m_feeScalesCombo = nullptr;
  QComboBox* m_staffCombo = nullptr;
  QLineEdit* m_exemptionPanel = nullptr;
  QToolButton* m_exemptionButton = nullptr;
  QLabel* m_priorApprovalPanel = nullptr;
  QTimer* m_priorApprovalTimer = nullptr;
  uint32_t m_priorApprovalColor = 0xFFFFFF;
  // The handler this window's followed before it, set back when it goes.
  TObjectChangedEvent m_previousObjectChangedHook;
  bool m_followsChanges = false;
};

// Whether the estimate goes through Word, read once at start-up by
// RegisterDentalPatientTabs.
bool UseWordForEstimates();
// Reads "UseWordForEstimates" under "Software\Arvale\Preferences": the current user's
// when that key and value exist, else the machine's; no key is created; a value of
// another type reads false (logged).
bool ReadUseWordForEstimates();

// The print menu's windows live in the layers above this one; the programs register
// an opener for each by name: "GP17", "Estimate", "WordEstimate", "Invoice". An empty
// opener removes it; the previous one is answered. A command without an opener shows
// "%s is not available in this version of Arvale.".
using TCourseOpener = std::function<void(TDentalPatientForm& form)>;
TCourseOpener RegisterCourseOpener(const QString& name, TCourseOpener opener);

// The x-ray page comes from the integrations layer: it sets the hook, which
// registers the page when a link exists (nothing when the hook is empty).
using TXRayTabRegistration = std::function<void(IPatientTabs& tabs)>;
TXRayTabRegistration SetXRayTabRegistration(TXRayTabRegistration hook);

// Registers the dental window's pages in page order in the process-wide registry,
// then reads UseWordForEstimates. Called once at start-up.
void RegisterDentalPatientTabs();
