/*
 * Scores an in-memory course, shows it on a perio page inside a plain window, opens one cell's
 * editor and saves the window as perio.png.
 */
#include "patient/screenshots/PerioScreenshots.h"

#include "model/Courses.h"
#include "model/ModelClasses.h"
#include "patient/PerioFrm.h"
#include "ui/Pictures.h"

#include <QApplication>

bool SavePerioPictures(const QDir& folder) {
  RegisterModelClasses();
  auto courses = std::make_shared<TCourses>();
  auto course = courses->AddCourse();
  const int cpitn[] = {2, 1, 3, 4, 11, 10};
  for (int sextant = 1; sextant <= 6; ++sextant) {
    course->SetCpitn(sextant, uint8_t(cpitn[sextant - 1]));
    course->SetBrushing(sextant, uint8_t(sextant % 3 + 1));
    course->SetInterdental(sextant, uint8_t(sextant % 2 + 1));
  }
  const char* pockets[] = {"3", "4", "", "5", "6", "", "", "3", "3", "", "", "4", "5", "6", "12", "4"};
  for (int tooth = 1; tooth <= 16; ++tooth) {
    course->SetPocketText(tooth, QString::fromLatin1(pockets[tooth - 1]));
    // Gives teeth 17 to 32 the same run of values as 1 to 16: tooth 16 writes 17 from pockets[0],
    // tooth 1 writes 32 from pockets[15].
    course->SetPocketText(33 - tooth, QString::fromLatin1(pockets[16 - tooth]));
  }
  QWidget window;
  window.setWindowTitle(QStringLiteral("Perio"));
  window.resize(560, 380);
  // Declared after the window, so the page is destroyed first, while its parent still exists.
  std::unique_ptr<TPerioForm> page(TPatientTabForm::CreateTabForm<TPerioForm>(&window, &window));
  page->resize(window.size());
  page->SetCourse(course);
  window.show();
  QApplication::processEvents();
  page->PerioChart()->OpenCell(2, 6);
  const bool ok = SaveWindowPicture(window, folder.filePath(QStringLiteral("perio.png")));
  page->DetachCourse();
  return ok;
}
