#pragma once
// Pictures of windows and controls as the user sees them, written by the programs that
// make the screenshots people look at: each picture's path is printed on standard
// output; a picture that cannot be written is named on standard error with the
// program's name, and the caller carries on with the others.

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>

class QWidget;

// Writes the image (a PNG by the path's suffix).
bool SavePicture(const QImage& image, const QString& path);
bool SavePicture(const QPixmap& pixmap, const QString& path);
// Lets pending events run, then writes the widget as it is drawn to folder/name.
bool SaveWidgetPicture(QWidget& widget, const QDir& folder, const QString& name);
// Shows the window, lets it draw, writes it to the path and hides it again.
bool SaveWindowPicture(QWidget& window, const QString& path);
// The folder a pictures program is given as its one argument, made when missing.
// 0 when it is ready; otherwise the exit code, with the reason on standard error
// (2: no folder given, 1: the folder cannot be made).
int OpenPicturesFolder(int argc, char** argv, QDir& folder);
