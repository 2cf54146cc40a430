/*
 * Lets one signature be shown in controls and read back from them. ShowValues loads a
 * TSignatureValues into the radio buttons, date picker and name fields, and ReadValues builds a
 * new one from whatever they hold. The frame keeps no copy of the loaded values, so the caller
 * passes the stored ones again on reading. RadioButtonClick derives the look of the group box from
 * the representative button alone.
 */
#include "patient/TreatmentSignatureFram.h"

#include "ui/DateEdit.h"
#include "ui/SharedWidgetRoutines.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

// A QDate carries no time of day, so converting back would lose it. While the picker still shows
// the stored day the stored value itself is returned: 45324.75 stays 45324.75.
TDateTime PickedDate(TDateEdit* picker, TDateTime stored) {
  const QDate shown = picker->CheckedDate();
  return shown == DateTimeToQDate(stored) ? stored : QDateToDateTime(shown);
}

void ShowPickedDate(TDateEdit* picker, TDateTime value) { picker->setDate(DateTimeToQDate(value)); }

TTreatmentSignatureFrame::TTreatmentSignatureFrame(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("TreatmentSignatureFrame"));
  m_patientRadioButton = new QRadioButton(QStringLiteral("Signed by Patient"));
  m_patientRadioButton->setObjectName(QStringLiteral("PatientRadioButton"));
  m_representativeRadioButton = new QRadioButton(QStringLiteral("Signed by Representative"));
  m_representativeRadioButton->setObjectName(QStringLiteral("RepresentativeRadioButton"));
  m_representativeRadioButton->setChecked(true);
  m_datePicker = new TDateEdit;
  m_datePicker->setObjectName(QStringLiteral("DatePicker"));

  m_representativeGroupBox = new QGroupBox(QStringLiteral(" Representative Details  "));
  m_representativeGroupBox->setObjectName(QStringLiteral("RepresentativeGroupBox"));
  m_forenameEdit = new QLineEdit;
  m_forenameEdit->setObjectName(QStringLiteral("ForenameEdit"));
  m_surnameEdit = new QLineEdit;
  m_surnameEdit->setObjectName(QStringLiteral("SurnameEdit"));
  auto* names = new QFormLayout(m_representativeGroupBox);
  names->addRow(QStringLiteral("Forename"), m_forenameEdit);
  names->addRow(QStringLiteral("Surname"), m_surnameEdit);

  auto* date = new QHBoxLayout;
  date->addWidget(new QLabel(QStringLiteral("Date Signed")));
  date->addWidget(m_datePicker);
  date->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_patientRadioButton);
  layout->addWidget(m_representativeRadioButton);
  layout->addLayout(date);
  layout->addWidget(m_representativeGroupBox);

  // One connection covers both buttons: as siblings in this frame they exclude each other, so the
  // patient button toggles whichever of them is chosen. The default was set before connecting,
  // hence the direct call that follows.
  connect(m_patientRadioButton, &QRadioButton::toggled, this, [this] { RadioButtonClick(); });
  RadioButtonClick();
}

void TTreatmentSignatureFrame::RadioButtonClick() {
  const bool representative = m_representativeRadioButton->isChecked();
  EnableControls(m_representativeGroupBox, representative);
  SetGroupBoxEnabledLook(m_representativeGroupBox, representative);
}

void TTreatmentSignatureFrame::ShowValues(const TSignatureValues& values) {
  (values.PatientSigned ? m_patientRadioButton : m_representativeRadioButton)->setChecked(true);
  ShowPickedDate(m_datePicker, values.DateSigned);
  m_forenameEdit->setText(values.Forename);
  m_surnameEdit->setText(values.Surname);
  // Setting a radio button that is already checked emits no signal, so the group box is brought in
  // line here in either case.
  RadioButtonClick();
}

TSignatureValues TTreatmentSignatureFrame::ReadValues(const TSignatureValues& stored) const {
  TSignatureValues values;
  values.PatientSigned = m_patientRadioButton->isChecked();
  values.DateSigned = PickedDate(m_datePicker, stored.DateSigned);
  // The names are read even when the patient signed, so text in the disabled fields still reaches
  // the result.
  values.Forename = m_forenameEdit->text().trimmed();
  values.Surname = m_surnameEdit->text().trimmed();
  return values;
}
