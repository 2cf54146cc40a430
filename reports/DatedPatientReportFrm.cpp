/*
 * Turns the stored ID of a row into a line of patient details when the list asks for it. FillRow
 * gets the patient and the date text from the virtual GetPatient, so a derived window can supply
 * its own date, and formats what comes back.
 */
#include "reports/DatedPatientReportFrm.h"

#include "model/decl/TarvisServerIntf.h"

TDatedPatientReportForm::TDatedPatientReportForm(QWidget* parent) : TStaffReportForm(parent) {
  setWindowTitle(QStringLiteral("DatedPatientReportForm"));
  resize(800, height());
  SetColumns({{QStringLiteral("Staff"), 40},
              {QStringLiteral("Date"), 80},
              {QStringLiteral("Name"), 140},
              {QStringLiteral("DOB"), 80},
              {QStringLiteral("Home phone"), 100},
              {QStringLiteral("Work phone"), 100},
              {QStringLiteral("Mobile"), 100}});
}

void TDatedPatientReportForm::GetPatient(int32_t id, std::shared_ptr<IPatient>& patient, QString& dateText) {
  const auto server = DataServer();
  patient = std::dynamic_pointer_cast<IPatient>(server ? server->Load(id) : nullptr);
  dateText.clear();
}

void TDatedPatientReportForm::FillRow(int row, TReportRow& texts) {
  if (row < 0 || row >= RowCount()) return;
  const int32_t id = m_ids[static_cast<size_t>(row)];
  std::shared_ptr<IPatient> patient;
  QString dateText;
  try {
    GetPatient(id, patient, dateText);
  } catch (const std::exception&) {
    patient.reset();  // an object that cannot be read counts as gone
  }
  if (!patient) {
    // SubItems begins at the second column, so the message stands under Date.
    texts.SubItems = {Format(u"No patient %d", {id})};
    return;
  }
  texts.Caption = StaffInitials(patient->GetDentist());
  const TDateTime dob = patient->GetDOB();
  // The order must match the columns set in the constructor, from Date on. A date of birth of 0
  // gives an empty cell.
  texts.SubItems = {dateText,
                    patient->GetFullName(),
                    dob == 0 ? QString() : FormatDateTime(u"dd-mmm-yyyy", dob),
                    patient->GetHomePhone(),
                    patient->GetWorkPhone(),
                    patient->GetMobilePhone()};
}
