// Draws the import progress window part way through an import (its figures refreshed)
// and the mapped importer's log window after a run, and saves the pictures as PNG
// files for people to look at.
//   integrations_screenshots <folder>

#include "integrations/ImportProgress.h"
#include "integrations/PASOImport2Frm.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
  // Has to come before the QApplication, which picks its platform plugin when constructed. A value
  // already set in the environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  bool ok = true;
  {
    // The form reads its time from this variable, so the picture does not depend on how fast the
    // program runs. It is declared before the form because the form's clock refers to it.
    int64_t now = 0;
    TImportProgressForm form(nullptr, [&now] { return now; });
    form.setWindowTitle(QStringLiteral("Importing Data"));
    form.SetMax(1000);
    form.SetPosition(420);
    for (int i = 0; i < 120; ++i) form.RecordObject(QStringLiteral("TDentalPatient"), true);
    // False for 0, 7, 14 and so on up to 336: 49 of the 340 calls pass false, and the call after
    // the clock moves makes it 50.
    for (int i = 0; i < 340; ++i) form.RecordObject(QStringLiteral("TAppointment"), i % 7 != 0);
    now = 2500;
    form.RecordObject(QStringLiteral("TAppointment"), false);
    // The save stands left of the && so that it runs whatever ok already holds. The exit code is 0
    // only when both pictures were saved.
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("import-progress.png"))) && ok;
  }
  {
    TPASOImport2Form form;
    for (const char* line :
         {"Sorting object lists", "", "Statistics", "==========", "  120 Patients", "  341 Appointments",
          "  56 Payments", "  803 Treatment Items", "  212 Treatment Courses", "  4 Staffs", "  1 Others",
          "Loading Appointments", "Saving 341 appointments...", "Building courses (803 treatments in 212 courses)",
          "Sorting Treatment Courses - done (0ms)", "Sorting Treatment Items - done (1ms)",
          "Course build complete - 2 orphaned treatment items", "Building patients", "Sorting Patients - done (0ms)",
          "Patient build complete - 1 orphaned treatment courses",
          "Patient 1042 (Mrs Jean Fraser) already has treatment information"})
      form.AddLine(QString::fromLatin1(line));
    form.SetMax(120);
    form.SetPosition(120);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("import-log.png"))) && ok;
  }
  return ok ? 0 : 1;
}
