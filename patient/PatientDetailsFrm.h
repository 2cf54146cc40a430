#pragma once
// The "Personal Details" page's base: the fields every patient has (names, date of
// birth, sex, address, telephone numbers, e-mail, inactive flag). It loads them when
// the bundle takes up a patient, stores them (with their checks) when the window
// stores, and writes the date of birth at once when the user leaves its field. The
// dental page (DentalPatientDetailsFrm.h) adds the dental fields.

#include "patient/PatientTabReg.h"
#include "platform/SysUtils.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// Shows a panel highlighted (yellow bold text on red) or in its parent's font and
// colours.
void HighlightPanel(QWidget* panel, bool highlighted);

class TPatientDetailsForm : public TPatientTabForm {
  Q_OBJECT
public:
  static const QString PageCaption;  // "Personal Details"
  // Birth dates further back than this many days are taken for a mistyped year.
  static constexpr int OldestAgeDays = 120 * 365;

  TPatientDetailsForm(QWidget* owner, QWidget* parentControl);

  // True while LoadPatient runs.
  bool Loading() const { return m_loading; }
  void StoreChanges() override { StorePatient(); }
  // A field differs from what the page showed when it last loaded or saved the
  // patient.
  bool HasChanges() const override;
  void ChangesSaved() override;

  // Leaving the date-of-birth field: an empty or unreadable text clears the age;
  // a date more than 120 years back puts the focus on the field and raises "Please
  // use 4 digit years"; any other date is stored at once (the patient made when the
  // bundle has none) and the age shown.
  virtual void DOBEditExit();
  // The date of birth as typed: 0 for an empty text; EConvertError for one that is
  // no date.
  TDateTime DOBFromEdit() const;

  QComboBox* TitleCombo;
  QLineEdit* FirstNameEdit;
  QLineEdit* InitialsEdit;
  QLineEdit* SurnameEdit;
  QLineEdit* MaidenNameEdit;
  QLineEdit* DOBEdit;
  QLabel* AgeLabel;
  QRadioButton* MaleRadio;
  QRadioButton* FemaleRadio;
  QPlainTextEdit* AddressMemo;
  QLineEdit* PostcodeEdit;
  QLineEdit* HomePhoneEdit;
  QLineEdit* WorkPhoneEdit;
  QLineEdit* MobilePhoneEdit;
  QLineEdit* EmailEdit;
  QLabel* CodePanel;
  QFrame* InactivePanel;
  QCheckBox* InactiveCheckbox;
  QLabel* LastVisitLabel;

protected:
  // Empties every field.
  virtual void ClearControls();
  // Writes the fields into the bundle's patient (nothing without one); a failed check
  // shows its message, puts the focus on the field and ends with the silent abort.
  virtual void StorePatient();
  // Shows the bundle's patient (ClearControls without one).
  virtual void LoadPatient();
  // LoadPatient with Loading set, cleared again however it ends.
  void PatientChanged() override;

  bool eventFilter(QObject* watched, QEvent* event) override;
  // The grid the page's fields stand in: the base fields fill columns 0 and 1 from
  // row 0; descendants add theirs beside them.
  QGridLayout* FieldsLayout() const { return m_fields; }
  // Shows the age for the date (cleared for 0).
  void ShowAge(TDateTime dob);

private:
  QGridLayout* m_fields;
  bool m_loading = false;
  QStringList m_shownValues;
};
