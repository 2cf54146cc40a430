/*
 * Saves images, pixmaps and widgets through one function, the QImage overload of SavePicture,
 * which alone writes the file and prints the outcome. The widget versions let pending events run
 * before they grab.
 */
#include "ui/Pictures.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

namespace {

QByteArray programName() { return QCoreApplication::applicationName().toLocal8Bit(); }

}  // namespace

bool SavePicture(const QImage& image, const QString& path) {
  if (!image.save(path)) {
    std::fprintf(stderr, "%s: cannot write %s\n", programName().constData(), qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

bool SavePicture(const QPixmap& pixmap, const QString& path) { return SavePicture(pixmap.toImage(), path); }

bool SaveWidgetPicture(QWidget& widget, const QDir& folder, const QString& name) {
  QApplication::processEvents();
  return SavePicture(widget.grab().toImage(), folder.filePath(name));
}

bool SaveWindowPicture(QWidget& window, const QString& path) {
  window.show();
  QApplication::processEvents();
  const QImage image = window.grab().toImage();
  // Hidden before saving, so a failed write does not leave the window open.
  window.hide();
  return SavePicture(image, path);
}

int OpenPicturesFolder(int argc, char** argv, QDir& folder) {
  // argv[0] is the program itself, so two entries mean one argument.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", programName().constData());
    return 2;
  }
  folder = QDir(QString::fromLocal8Bit(argv[1]));
  // mkpath also makes missing parent folders.
  if (!folder.exists() && !QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "%s: cannot make %s\n", programName().constData(), argv[1]);
    return 1;
  }
  return 0;
}
