#pragma once
// TTreatmentSignatureFrame: one signature of a course's claim (on acceptance or on
// completion): signed by the patient or by a representative, the date signed, and the
// representative's names, which can be edited only while the representative is
// chosen.

#include "platform/SysUtils.h"
#include "ui/DateEdit.h"

#include <QFrame>
#include <QString>

class QGroupBox;
class QLineEdit;
class QRadioButton;

struct TSignatureValues {
  bool PatientSigned = false;
  TDateTime DateSigned = 0;
  QString Forename;  // the representative's
  QString Surname;
};

class TTreatmentSignatureFrame : public QFrame {
  Q_OBJECT
public:
  explicit TTreatmentSignatureFrame(QWidget* parent = nullptr);

  void ShowValues(const TSignatureValues& values);
  // What the controls hold, names trimmed; the date signed stays `stored` while the
  // picker shows its day.
  TSignatureValues ReadValues(const TSignatureValues& stored) const;

  // Either radio button: the representative's details are enabled, caption colour
  // and all, only while "Signed by Representative" is chosen.
  void RadioButtonClick();

  QRadioButton* PatientRadioButton() const { return m_patientRadioButton; }
  QRadioButton* RepresentativeRadioButton() const { return m_representativeRadioButton; }
  TDateEdit* DatePicker() const { return m_datePicker; }
  QGroupBox* RepresentativeGroupBox() const { return m_representativeGroupBox; }
  QLineEdit* ForenameEdit() const { return m_forenameEdit; }
  QLineEdit* SurnameEdit() const { return m_surnameEdit; }

private:
  QRadioButton* m_patientRadioButton;
  QRadioButton* m_representativeRadioButton;
  TDateEdit* m_datePicker;
  QGroupBox* m_representativeGroupBox;
  QLineEdit* m_forenameEdit;
  QLineEdit* m_surnameEdit;
};

// A date picker's date as a TDateTime: `stored` while the picker shows its day. A
// typed text that is no date raises (TDateEdit::CheckedDate).
TDateTime PickedDate(TDateEdit* picker, TDateTime stored);
// Shows the date's day in the picker.
void ShowPickedDate(TDateEdit* picker, TDateTime value);
