/*
 * Offers the practice's dentists with a tick each and turns the ticked ones into a CSV of their
 * patients. The dentist list is read once, at construction, and the tick methods only change flags
 * in it. Export reads those flags, asks the server for each dentist's patient IDs, then loads the
 * patients one by one into a buffer in memory. The target file is touched only after the last
 * patient has been exported.
 */
#include "integrations/PatientListExport.h"

#include "integrations/CSVExporter.h"
#include "model/decl/ExportIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"

#include <algorithm>

namespace {

// Patients keep their dentist in one byte: a member numbered outside 1 to 255 has none.
bool canHavePatients(int32_t staffID) { return staffID >= 1 && staffID <= 255; }

}  // namespace

TPatientListExport::TPatientListExport() {
  TStaffList members;
  // Without a mediator or staff service the list stays empty, so CanExport returns false.
  if (const std::shared_ptr<IMediator> mediator = Mediator())
    if (const std::shared_ptr<IStaff> staff = mediator->GetStaff()) staff->ListStaff({TStaffType::stDentist}, members, false);
  for (const TStaffListEntry& member : members) m_dentists.push_back({member.Name, member.ID, false});
}

void TPatientListExport::SetTicked(int index, bool ticked) {
  if (index >= 0 && index < int(m_dentists.size())) m_dentists[size_t(index)].Ticked = ticked;
}

void TPatientListExport::TickAll() {
  for (TExportDentist& dentist : m_dentists) dentist.Ticked = true;
}

void TPatientListExport::TickNone() {
  for (TExportDentist& dentist : m_dentists) dentist.Ticked = false;
}

bool TPatientListExport::CanExport() const {
  return std::any_of(m_dentists.begin(), m_dentists.end(), [](const TExportDentist& d) { return d.Ticked; });
}

void TPatientListExport::Export(const QString& fileName, const std::function<void()>& loading) const {
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));

  // The unique_ptr destroys the window during unwinding, before the caller sees the error.
  const std::unique_ptr<IProgressWindow> progress =
      UserInteraction::current()->CreateProgressWindow(QStringLiteral("Exporting Patients - Loading..."));
  if (loading) loading();

  std::vector<int32_t> ids;
  for (const TExportDentist& dentist : m_dentists) {
    // Without the range check the cast below would wrap: ID 257 would fetch the patients of
    // dentist 1.
    if (!dentist.Ticked || !canHavePatients(dentist.ID)) continue;
    const std::vector<int32_t> ofDentist = server->ListDentistPatients(uint8_t(dentist.ID));
    ids.insert(ids.end(), ofDentist.begin(), ofDentist.end());
  }

  const int total = int(ids.size());
  progress->SetCaption(Format(u"Exporting %d Patients", {total}));
  // Positions run from 0 to total - 1, so 3 patients give a maximum of 2; no patients give 0, not
  // -1.
  progress->SetMax(std::max(total - 1, 0));

  QByteArray content;
  TCSVExporter exporter(content);
  for (int done = 0; done < total; ++done) {
    progress->SetPosition(done);
    const std::shared_ptr<IDataObject> object = server->Load(ids[size_t(done)]);
    // An object that is not exportable is left out, though it still counts in the caption and the
    // progress.
    if (auto exportable = std::dynamic_pointer_cast<IExportable>(object)) exporter.Export(*exportable);
  }

  AtomicFile::write(fileName, content, m_env);
}
