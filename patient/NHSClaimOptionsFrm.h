#pragma once
// TNHSClaimOptionsForm ("NHS Claim Options"): the NHS claim details of one treatment
// course: type of claim, arrangements, prior approval, the exemption on acceptance
// and on completion with the benefit recipient, the signatures, the observations and
// the state of the claim. Its callers make it, hand it the course, run it modally and
// free it (EditNHSClaimOptions does all four); a result of OK means the course holds
// the edited values. Loading a course writes into it at once the signature dates it
// lacks and the claim reference it lacks; "+" raises the submission count at once;
// everything else reaches the course only through OK, which checks every value before
// it writes any.

#include "model/decl/TreatmentCourseIntf.h"
#include "ui/DateEdit.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QWidget;
class TExemptionFrame;
class TTreatmentSignatureFrame;
class TTypedLengthValidator;

// The developer switch that shows "Use legacy fee calculator" for every course:
// current user, "Software\Arvale\Debugging", boolean "ShowLegacyFeeCalculatorCheckBox".
// The programs read it once at start-up (tests again); only a key and value that
// exist count, and nothing is created. When on, the debug log is told.
void ReadClaimOptionsDebugSwitch();
bool ShowLegacyFeeCalculatorCheckBox();

class TNHSClaimOptionsForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;  // "NHS Claim Options"
  enum { pgGeneral, pgExemptions, pgObservations, pgSignatures };
  // The status names by TEdiStatus, "Open" to "Closed".
  static const QStringList EdiStatusNames;

  explicit TNHSClaimOptionsForm(QWidget* owner = nullptr);
  ~TNHSClaimOptionsForm() override;

  // A course other than the one held is taken and loaded; null disables every control
  // but OK and Cancel (OK then does nothing). Either way the OK button's state and
  // whether "Use legacy fee calculator" shows are worked out again.
  void SetCourse(const std::shared_ptr<ITreatmentCourse>& course);
  const std::shared_ptr<ITreatmentCourse>& Course() const { return m_course; }

  // Handlers.
  // Checks every value, then writes them all to the course and ends with OK. A failed
  // check puts the focus on the control to correct (its page shown) and raises
  // EArvaleError, or the class library's EConvertError for a claim reference or a
  // date of birth that cannot be read; nothing is written then.
  void OKButtonClick();
  // "+": the course's next submission, at once; the new count (and a new reference
  // when the count started again) shown.
  void SpeedButton1Click();
  void TypeOfClaimComboBoxClick();
  void ChangedCheckBoxClick();
  // "Resend claim" is offered once a claim on its way has timed out, and the time-out
  // shown while it is not; run whenever the application is idle.
  void SttlActionUpdate();

  // The claim's time-out as loaded (0 when there is none to wait for).
  TDateTime SttlExpiry() const { return m_sttlExpiry; }
  TEdiStatus KeptEdiStatus() const { return m_ediStatus; }

  QTabWidget* PageControl() const { return m_pageControl; }
  TDateEdit* StartDatePicker() const { return m_startDatePicker; }
  QComboBox* TypeOfClaimComboBox() const { return m_typeOfClaimComboBox; }
  QWidget* ReasonPanel() const { return m_reasonPanel; }
  QComboBox* ReasonComboBox() const { return m_reasonComboBox; }
  QCheckBox* ArrangementCheckBox(int bit) const { return m_arrangementCheckBoxes[bit]; }
  QCheckBox* XRaysCheckBox() const { return m_xRaysCheckBox; }
  QCheckBox* ModelsCheckBox() const { return m_modelsCheckBox; }
  QCheckBox* PFTRCheckBox() const { return m_PFTRCheckBox; }
  QCheckBox* RefusedCheckBox() const { return m_refusedCheckBox; }
  QCheckBox* ContinuationCheckBox() const { return m_continuationCheckBox; }
  QCheckBox* Regulation9CheckBox() const { return m_regulation9CheckBox; }
  QCheckBox* LegacyCheckBox() const { return m_legacyCheckBox; }
  QLineEdit* ApprovalDateEdit() const { return m_approvalDateEdit; }
  QLineEdit* ApprovalRefEdit() const { return m_approvalRefEdit; }
  QLineEdit* EDIRefEdit() const { return m_EDIRefEdit; }
  QLineEdit* EDICountEdit() const { return m_EDICountEdit; }
  QToolButton* SpeedButton1() const { return m_speedButton1; }
  QLabel* EdiStatusLabel() const { return m_ediStatusLabel; }
  QLabel* SentCaptionLabel() const { return m_sentCaptionLabel; }
  QLabel* SentDateLabel() const { return m_sentDateLabel; }
  QPlainTextEdit* ResponseMemo() const { return m_responseMemo; }
  QCheckBox* ResendCheckBox() const { return m_resendCheckBox; }
  QLabel* TimeOutLabel() const { return m_timeOutLabel; }
  QCheckBox* ChangedCheckBox() const { return m_changedCheckBox; }
  TExemptionFrame* AcceptanceFrame() const { return m_acceptanceFrame; }
  TExemptionFrame* CompletionFrame() const { return m_completionFrame; }
  QLabel* CompletionLabel() const { return m_completionLabel; }
  QPlainTextEdit* ObservationsMemo() const { return m_observationsMemo; }
  QPlainTextEdit* NoXRaysMemo() const { return m_noXRaysMemo; }
  QPlainTextEdit* RefusedMemo() const { return m_refusedMemo; }
  QPlainTextEdit* PftrMemo() const { return m_pftrMemo; }
  TTreatmentSignatureFrame* AcceptanceSignatureFrame() const { return m_acceptanceSignatureFrame; }
  TTreatmentSignatureFrame* CompletionSignatureFrame() const { return m_completionSignatureFrame; }
  QCheckBox* SendGP17CheckBox() const { return m_sendGP17CheckBox; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  QWidget* buildGeneralPage();
  QWidget* buildExemptionsPage();
  QWidget* buildObservationsPage();
  QWidget* buildSignaturesPage();
  void loadCourse();
  void enableCompletion();
  void updateOKButton();
  void updateLegacyCheckBox();
  // Shows the page that holds the control and puts the focus on it.
  void focusOn(QWidget* control);
  // focusOn, then raises EArvaleError with the message.
  [[noreturn]] void failAt(QWidget* control, const QString& message);

  std::shared_ptr<ITreatmentCourse> m_course;
  TEdiStatus m_ediStatus = esOpen;
  TDateTime m_sttlExpiry = 0;

  QTabWidget* m_pageControl;
  TDateEdit* m_startDatePicker;
  QComboBox* m_typeOfClaimComboBox;
  QWidget* m_reasonPanel;
  QComboBox* m_reasonComboBox;
  QCheckBox* m_arrangementCheckBoxes[4];
  QCheckBox* m_xRaysCheckBox;
  QCheckBox* m_modelsCheckBox;
  QCheckBox* m_PFTRCheckBox;
  QCheckBox* m_refusedCheckBox;
  QCheckBox* m_continuationCheckBox;
  QCheckBox* m_regulation9CheckBox;
  QCheckBox* m_legacyCheckBox;
  QLineEdit* m_approvalDateEdit;
  QLineEdit* m_approvalRefEdit;
  TTypedLengthValidator* m_approvalRefValidator;
  QLineEdit* m_EDIRefEdit;
  QLineEdit* m_EDICountEdit;
  QToolButton* m_speedButton1;
  QLabel* m_ediStatusLabel;
  QLabel* m_sentCaptionLabel;
  QLabel* m_sentDateLabel;
  QPlainTextEdit* m_responseMemo;
  QCheckBox* m_resendCheckBox;
  QLabel* m_timeOutLabel;
  QCheckBox* m_changedCheckBox;
  TExemptionFrame* m_acceptanceFrame;
  TExemptionFrame* m_completionFrame;
  QLabel* m_completionLabel;
  QPlainTextEdit* m_observationsMemo;
  QPlainTextEdit* m_noXRaysMemo;
  QPlainTextEdit* m_refusedMemo;
  QPlainTextEdit* m_pftrMemo;
  TTreatmentSignatureFrame* m_acceptanceSignatureFrame;
  TTreatmentSignatureFrame* m_completionSignatureFrame;
  QCheckBox* m_sendGP17CheckBox;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};

// Runs a dialog modally and answers its result (QDialog::exec unless a test's).
using TDialogRunner = std::function<int(QDialog& dialog)>;
// Makes the dialog, hands it the course, runs it and frees it; true when it ended
// with OK.
bool EditNHSClaimOptions(QWidget* owner, const std::shared_ptr<ITreatmentCourse>& course,
                         const TDialogRunner& runDialog);
