/*
 * Lists patients by dentist and lapse date from a raw key query and exports them for a letter.
 * QueryRows fetches the rows of one dentist, RowsChanged picks up the two key properties, and
 * FillRow reads them at the row it has made current.
 */
#include "reports/DueToLapseFrm.h"

#include "model/decl/TarvisServerIntf.h"
#include "reports/RawKeyDataEnumerator.h"
#include "reports/ReportOutput.h"
#include "store/DataObjects.h"

TDueToLapseForm::TDueToLapseForm(QWidget* parent) : TRawStaffReportForm(parent) {
  setWindowTitle(QStringLiteral("Due To Lapse"));
  SetColumns({{QStringLiteral("Staff"), 40},
              {QStringLiteral("Lapse Date"), 80},
              {QStringLiteral("Code"), 70},
              {QStringLiteral("Name"), 250}});
}

TStaffTypes TDueToLapseForm::StaffKinds() const { return TStaffTypes{TStaffType::stDentist}; }

void TDueToLapseForm::QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from, TDateTime to) {
  // Both bounds begin with the same staff ID, so the range stays within one dentist and runs over
  // the lapse dates.
  rows = DataServer()->QueryRawKeyData(QStringLiteral("PatientByDentistLapseDate"), {staffID, from}, {staffID, to}, -1, 0);
}

void TDueToLapseForm::RowsChanged() {
  const auto& rows = ResultRows();
  // The pointers come from the present result, so they are fetched again when it changes.
  m_dentist = rows ? &rows->PropertyByName(QStringLiteral("Dentist")) : nullptr;
  m_lapseDate = rows ? &rows->PropertyByName(QStringLiteral("LapseDate")) : nullptr;
}

void TDueToLapseForm::FillRow(int row, TReportRow& texts) {
  const auto& rows = ResultRows();
  if (!rows || row < 0 || row >= RowCount()) return;
  // Must come first: the key values and the object ID are read from the current row.
  rows->SetPosition(row);
  texts.Caption = StaffInitials(static_cast<int32_t>(ReportOutput::RawNumber(m_dentist)));
  texts.SubItems << FormatDateTime(u"d-mmm-yyyy", ReportOutput::RawNumber(m_lapseDate));
  const auto server = DataServer();
  // A patient deleted since the rebuild shows its key values only.
  if (const auto patient = std::dynamic_pointer_cast<IPatient>(server ? server->Load(rows->GetObjectID()) : nullptr))
    texts.SubItems << QString::number(patient->GetCode()) << patient->GetFullName();
}

void TDueToLapseForm::Export() {
  TRawKeyDataEnumerator patients(ResultRows());
  ExportMailMerge(patients, QStringLiteral("DueToLapse.txt"), QStringLiteral("Due to Lapse.doc"),
                  QStringLiteral("Due to lapse"));
}
