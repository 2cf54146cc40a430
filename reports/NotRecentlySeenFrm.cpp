/*
 * Finds the patients by dentist and last visit through a key query, keeps their IDs in row order,
 * and shows or exports them through the inherited report.
 */
#include "reports/NotRecentlySeenFrm.h"

#include "model/decl/TarvisServerIntf.h"
#include "reports/IDListEnumerator.h"
#include "store/DataObjects.h"

TNotRecentlySeenForm::TNotRecentlySeenForm(QWidget* parent) : TDatedPatientReportForm(parent) {
  setWindowTitle(QStringLiteral("Not Recently Seen Report"));
  resize(800, 364);
  SetColumn(1, {QStringLiteral("Last Visit"), 80});
}

// Both bounds carry the same staff ID, so the range stays within one member. The cursor must be
// moved to a row before its object ID is read.
std::vector<int32_t> TNotRecentlySeenForm::QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to) {
  const auto rows =
      DataServer()->QueryRawKeyData(QStringLiteral("PatientByDentistLastVisit"), {staffID, from}, {staffID, to}, -1, 0);
  std::vector<int32_t> ids;
  ids.reserve(static_cast<size_t>(rows->GetCount()));
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    ids.push_back(rows->GetObjectID());
  }
  return ids;
}

void TNotRecentlySeenForm::GetPatient(int32_t id, std::shared_ptr<IPatient>& patient, QString& dateText) {
  TDatedPatientReportForm::GetPatient(id, patient, dateText);
  // Replaces the date text the base supplied; without a patient that text stays.
  if (patient) dateText = FormatDateTime(u"dd-mmm-yyyy", patient->GetLastVisit());
}

void TNotRecentlySeenForm::Export() {
  // The enumerator refers to m_ids, so the list must not change while the export runs.
  TIDListEnumerator patients(m_ids);
  ExportMailMerge(patients, QStringLiteral("Not recently seen.txt"), QStringLiteral("Not Recently Seen.doc"),
                  QStringLiteral("Not recently seen"));
}
