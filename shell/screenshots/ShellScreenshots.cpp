// Draws the appointment book, the month calendar, the dental chart, a pricing
// breakdown and the main window as a user sees them and saves the pictures as PNG
// files, for people to look at (the CI run keeps them in the build folder).
//   shell_screenshots <folder>

#include "ui/Pictures.h"
#include "platform/SysUtils.h"
#include "shell/Appoint.h"
#include "shell/OrrinCal.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

// The wizard, the staff details and the dialogs (WizardScreenshots.cpp).
bool SaveWizardScreenshots(const QDir& folder);
// The dental chart (ChartScreenshots.cpp).
bool SaveChartScreenshots(const QDir& folder);
// The NHS pricing breakdown (BreakdownScreenshots.cpp).
bool SaveBreakdownScreenshots(const QDir& folder);
// The main window on a small practice (MainScreenshots.cpp).
bool SaveMainWindowScreenshots(const QDir& folder, TDateTime day);
// The find-patient window, the staff chooser, the day-sheet dialog, the week at a glance
// and a day sheet (DialogScreenshots.cpp).
bool SaveDialogScreenshots(const QDir& folder);
// The category editor and picker (CategoryScreenshots.cpp).
bool SaveCategoryScreenshots(const QDir& folder);
// The preferences window's pages (PreferencesScreenshots.cpp).
bool SavePreferencesScreenshots(const QDir& folder);
// The fee-scale editor and its two dialogs (FeeScaleScreenshots.cpp).
bool SaveFeeScaleScreenshots(const QDir& folder);

namespace {

struct Sample {
  int hour, minute, length;
  const char* name;
  QColor colour;
};

const Sample kDay[] = {
    {8, 30, 30, "Mrs A. Fraser", QColor(0xCC, 0xE5, 0xFF)},
    {9, 0, 60, "Mr J. MacLeod", QColor(0xFF, 0xE0, 0xB0)},
    {9, 10, 20, "Miss K. Stewart", QColor(0xD8, 0xF0, 0xC8)},
    {9, 30, 40, "Dr R. Campbell", QColor(0xF4, 0xCC, 0xF4)},
    {10, 20, 10, "Phone: lab", QColor(0xFF, 0xFF, 0xC0)},
    {11, 0, 25, "Mrs E. Robertson", QColor(0xCC, 0xE5, 0xFF)},
    {11, 0, 25, "Ms L. Thomson", QColor(0xD8, 0xF0, 0xC8)},
    {12, 0, 45, "Lunch", QColor(0xE0, 0xE0, 0xE0)},
    {13, 15, 30, "Mr D. Wilson", QColor(0xFF, 0xE0, 0xB0)},
    {13, 20, 15, "Mrs M. Paterson", QColor(0xCC, 0xE5, 0xFF)},
    {13, 30, 5, "Recall check", QColor(0xFF, 0xFF, 0xC0)},
};

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  const TDateTime day = EncodeDate(2024, 3, 15);
  bool ok = true;

  // In a window of its own, as in the main window: a book with a parent scrolls to
  // the time it is given.
  QWidget window;
  window.resize(420, 520);
  TAppointmentWindow book(&window);
  book.resize(420, 520);
  const QFont boxFont = FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13);
  book.OnPaintAppointment = [&](QPainter& canvas, TDateTime, TDateTime start, quint16 length,
                                QRect rect, qint32 ref, bool selected) {
    const Sample& s = kDay[ref - 1];
    canvas.setPen(Qt::black);
    canvas.setBrush(selected ? s.colour.darker(130) : s.colour);
    canvas.drawRect(rect.adjusted(0, 0, -1, -1));
    canvas.setFont(boxFont);
    canvas.drawText(rect.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    Format(u"%s\n%s %d mins",
                           {s.name, FormatDateTime(u"h:nn am/pm", start), int(length)}));
  };
  book.SetDate(day);
  book.SetOnLoadAppointments([&](QObject*) {
    for (int i = 0; i < int(std::size(kDay)); ++i)
      book.AddAppointment(quint16(kDay[i].length), i + 1,
                          day + EncodeTime(kDay[i].hour, kDay[i].minute, 0, 0));
  });
  book.SetDate(day + EncodeTime(10, 0, 0, 0));
  window.show();
  QApplication::processEvents();

  // Select Dr Campbell's appointment, as a click does.
  const TAppointmentWrapper* campbell = book.Appointments(3);
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, campbell->Rect.center());
  book.MouseUp(Qt::LeftButton, campbell->Rect.center());
  ok &= SavePicture(book.grab(), folder.filePath(QStringLiteral("appointment-book.png")));

  // Drag its tab two slots down: the outline shows the new length.
  const QPoint tab = book.DragTabRect().center();
  book.MouseDown(Qt::LeftButton, Qt::LeftButton, tab);
  book.MouseMove(Qt::LeftButton, tab + QPoint(0, 2 * book.TimePanel()->SlotHeight()));
  // The time tip is a window of its own above the book: put it where the user sees it.
  QPixmap resizing = book.grab();
  if (TTimeControl* tip = book.TimeTip()) {
    QPainter painter(&resizing);
    painter.drawPixmap(book.mapFromGlobal(tip->mapToGlobal(QPoint(0, 0))), tip->grab());
  } else {
    std::fprintf(stderr, "shell_screenshots: no time tip while the length is dragged\n");
    ok = false;
  }
  ok &= SavePicture(resizing, folder.filePath(QStringLiteral("appointment-book-resizing.png")));
  book.MouseUp(Qt::LeftButton, tab + QPoint(0, 2 * book.TimePanel()->SlotHeight()));

  // Twelve slots an hour, from 13 to 18: every label maroon.
  book.SetSlotGeometry(12, 13, 18);
  book.SetDate(day + EncodeTime(13, 0, 0, 0));
  ok &= SavePicture(book.grab(), folder.filePath(QStringLiteral("appointment-book-afternoon.png")));

  TOrrinCalendar calendar;
  // Today framed, another day of this month chosen.
  int year = 0, month = 0, dayOfMonth = 0;
  DecodeDate(Date(), year, month, dayOfMonth);
  calendar.SetDate(EncodeDate(year, month, dayOfMonth > 3 ? dayOfMonth - 3 : dayOfMonth + 3));
  calendar.show();
  QApplication::processEvents();
  ok &= SavePicture(calendar.grab(), folder.filePath(QStringLiteral("calendar-today.png")));
  calendar.SetDate(EncodeDate(2022, 5, 31));
  ok &= SavePicture(calendar.grab(), folder.filePath(QStringLiteral("calendar-may-2022.png")));
  ok &= SaveWizardScreenshots(folder);
  ok &= SaveChartScreenshots(folder);
  ok &= SaveBreakdownScreenshots(folder);
  ok &= SaveMainWindowScreenshots(folder, day);
  ok &= SaveDialogScreenshots(folder);
  ok &= SaveCategoryScreenshots(folder);
  ok &= SavePreferencesScreenshots(folder);
  ok &= SaveFeeScaleScreenshots(folder);
  return ok ? 0 : 1;
}
