// Draws the "Intra-oral/X-Ray" page as the dental patient window shows it, at the
// page size of that window. Saves a PNG file for people to look at.
//   integrations_xray_screenshots <folder>

#include "integrations/IntraOralFrm.h"
#include "model/ModelClasses.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  RegisterModelClasses();
  QWidget window;
  window.setWindowTitle(QStringLiteral("Intra-oral/X-Ray"));
  window.resize(560, 380);
  std::unique_ptr<TIntraOralForm> page(TPatientTabForm::CreateTabForm<TIntraOralForm>(&window, &window));
  page->resize(window.size());
  window.show();
  QApplication::processEvents();
  return SaveWindowPicture(window, folder.filePath(QStringLiteral("intra-oral-xray.png"))) ? 0 : 1;
}
