// Draws the patient list export window as a user sees it, at the size it opens at,
// over a sample staff list (a hidden dentist among them, one with a long name), one
// dentist ticked. Saves a PNG file for people to look at.
//   integrations_screenshots <folder>

#include "integrations/ExportPatientsFrm.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>

namespace {

void addDentist(TStaff& staff, int32_t id, const char* name, bool visible) {
  TDentist* dentist = staff.NewDentist();
  dentist->ID = id;
  dentist->Name = QString::fromUtf8(name);
  dentist->Visible = visible;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;

  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  auto staff = std::make_shared<TStaff>();
  addDentist(*staff, 1, "Alison Baird", true);
  addDentist(*staff, 3, "Callum Dunn", true);
  addDentist(*staff, 4, "Dr Margaret Fitzgerald-Macdonald-Sutherland (retired)", false);
  addDentist(*staff, 6, "Eilidh Fraser", true);
  staff->NewHygienist()->Name = QStringLiteral("Hugh Gene");
  mediator->staff = staff;
  const std::shared_ptr<IMediator> previous = SetMediator(mediator);
  bool ok = true;
  {
    TExportPatientsForm form;
    form.DentistList()->item(1)->setCheckState(Qt::Checked);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("export-patients.png")));
  }
  SetMediator(previous);
  return ok ? 0 : 1;
}
