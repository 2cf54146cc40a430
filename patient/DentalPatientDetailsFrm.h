#pragma once
// The "Personal Details" page of the dental patient window: the base page's fields
// and the dental ones (dentist and hygienist, fee scale with the Highland Dental Plan
// band, NHS exemption with the AG3 contribution, acceptance and lapse dates, recalls,
// medical alert, clinical notes, exemption certificate number, preventive care,
// balances, the CHI number and the CHI search of the eDental service). A few fields
// are written to the patient at once while the user edits them; the patient's own
// announcements (recall, balance, acceptance and lapse) refresh their fields.

#include "model/DentalPatientBundleUnit.h"
#include "model/decl/DentalIntf.h"
#include "patient/PatientDetailsFrm.h"

#include <functional>
#include <memory>

class IPatientSearchResult;
class QAction;
class QDialog;
class QGroupBox;
class QSpinBox;
class QToolButton;
class QPushButton;

class TDentalPatientDetailsForm : public TPatientDetailsForm {
  Q_OBJECT
public:
  // Fee types whose patients have a band, and the one whose band is calculated.
  static bool FeeTypeHasBand(int32_t feeType) { return feeType == 2 || feeType == 3 || feeType == 5; }
  static constexpr int32_t HDPFeeType = 5;
  // The accreditation file in the EDI folder that the CHI search references are
  // appended to in automated-testing mode.
  static const QString AccreditationFileName;  // "Accreditation Search References.txt"

  TDentalPatientDetailsForm(QWidget* owner, QWidget* parentControl);
  ~TDentalPatientDetailsForm() override;

  const std::shared_ptr<IDentalPatientBundle>& DentalBundle() const { return m_dentalBundle; }
  const std::shared_ptr<IDentalPatient>& DentalPatient() const { return m_dentalPatient; }
  const std::shared_ptr<TDentalPatientObserver>& PatientObserver() const { return m_patientObserver; }
  const QString& ChiSearchRef() const { return m_chiSearchRef; }
  TDateTime ChiSearchDate() const { return m_chiSearchDate; }

  // Shows the modal dialogs the page opens (the band calculator, the search result
  // selector) and answers their result; exec() unless a test sets its own.
  using TDialogRunner = std::function<int(QDialog& dialog)>;
  void SetDialogRunner(TDialogRunner runner) { m_runDialog = std::move(runner); }

  // The patient announced a change: 0 recall date, 1 hygienist recall date,
  // 2 balances, 3 acceptance date, 4 lapse date.
  virtual void PatientNotify(const std::shared_ptr<IDentalPatient>& patient, uint8_t kind);

  // The date of birth left: the base's handling, then (unless it raised) Under 18
  // for a patient whose stored date of birth makes them younger than 18 today.
  void DOBEditExit() override;

  // The CHI number as it may be stored: the trimmed text, digits only, empty or 10
  // long and valid for the selected sex (each check shows its message and aborts).
  QString ValidChiNumberText();
  // Writes the fee type, the exemption and its AG3 contribution into the patient.
  void StoreExemptionFields();
  // The CHI Search action: enabled while surname, first name, date of birth and
  // postcode hold text.
  void UpdateChiSearchAction();
  void ChiSearchActionExecute();
  // Records the search answer, then offers the values that differ from the page's.
  void ConfirmExtendedSearchResults(const std::shared_ptr<IPatientSearchResult>& result);
  void RecordChiSearch(const std::shared_ptr<IPatientSearchResult>& result);
  // The band calculator; on OK the band selector takes its band.
  void BandCalcBtnClick();

  QComboBox* DentistCombo;
  QComboBox* HygienistCombo;
  QComboBox* FeeScaleCombo;
  QLabel* BandLabel;
  QComboBox* BandCombo;
  QToolButton* BandCalcBtn;
  QComboBox* ExemptionTypeCombo;
  QLabel* AG3Label;
  QLineEdit* AG3AmountEdit;
  QGroupBox* AcceptanceGroup;
  QLineEdit* InitialAcceptEdit;
  QLineEdit* AcceptEdit;
  QLineEdit* LapseEdit;
  QGroupBox* RecallGroup;
  QCheckBox* DentistRecallCheckBox;
  QLineEdit* DentistRecallEdit;
  QSpinBox* DentistRecallSpin;
  QPushButton* DentistUpdateButton;
  QCheckBox* HygienistRecallCheckBox;
  QLineEdit* HygienistRecallEdit;
  QSpinBox* HygienistRecallSpin;
  QPushButton* HygienistUpdateButton;
  QRadioButton* LetterRecallRadio;
  QRadioButton* EmailRecallRadio;
  QRadioButton* SmsRecallRadio;
  QLabel* BalancePanel;
  QLabel* ClosedPanel;
  QFrame* AlertPanel;
  QCheckBox* AlertCheckBox;
  QPlainTextEdit* NotesMemo;
  QLineEdit* NumberEdit;
  QCheckBox* OralCancerCheckBox;
  QCheckBox* OralHygieneCheckBox;
  QCheckBox* SmokingCessationCheckBox;
  QLineEdit* CHiNumberEdit;
  QToolButton* ChiSearchButton;
  QAction* ChiSearchAction;

protected:
  void BundleChanged() override;
  void PatientChanged() override;
  void ClearControls() override;
  void LoadPatient() override;
  void StorePatient() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void showBandControls(int32_t feeType);
  void showAG3Controls();
  void showBalances();
  void acceptEditExit();
  void feeScaleChosen();
  void exemptionChosen();
  void recallSpinChanged();
  void updateRecall(bool hygienist);
  void alertClicked();
  // Under 18 when the patient's stored date of birth makes them younger than 18.
  void setUnder18FromStoredDOB();
  int runDialog(QDialog& dialog);

  std::shared_ptr<IDentalPatientBundle> m_dentalBundle;
  std::shared_ptr<IDentalPatient> m_dentalPatient;
  std::shared_ptr<TDentalPatientObserver> m_patientObserver;
  QString m_chiSearchRef;
  TDateTime m_chiSearchDate = 0;
  TDialogRunner m_runDialog;
};

// Registers the page into the registry as "Personal Details".
void RegisterDentalPatientDetailsTab(IPatientTabs& tabs);
