// Pictures of the find-patient window, the staff chooser, the day-sheet dialog and the
// week at a glance over a practice made for the run, and of a printed day sheet.

#include "ui/Pictures.h"
#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "platform/SysUtils.h"
#include "shell/ApptDaySheets.h"
#include "shell/ApptPrintoutFrm.h"
#include "shell/ChooseStaffFrm.h"
#include "shell/FindPatient.h"
#include "shell/WeekAtAGlanceFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// A patient to be saved for the run; a year of 0 means that no date of birth is set.
struct SamplePatient {
  int code;
  const char* forename;
  const char* surname;
  int year, month, day;
  int dentist;
};

// Every surname begins with "Smith", the text that saveFindPatient types into the search box.
const SamplePatient kPatients[] = {
    {1021, "John", "Smith", 1970, 3, 5, 1},       {1022, "Jane", "Smith", 1982, 11, 23, 2},
    {1040, "Oliver", "Smithson", 2011, 6, 1, 1},  {1077, "Amelia", "Smithers", 1955, 1, 30, 3},
    {1101, "Harry", "Smith", 0, 0, 0, 2},         {1150, "Isla", "Smithfield", 1999, 9, 9, 1},
    {1203, "George", "Smith-Jones", 1964, 7, 14, 3}, {1300, "Ava", "Smithies", 2004, 2, 29, 2},
};

bool saveFindPatient(const QDir& folder) {
  TFindPatientForm form;
  form.FindEdit()->setText(QStringLiteral("Smith"));
  form.show();
  return SaveWidgetPicture(form, folder, "find-patient.png");
}

bool saveChooseStaff(const QDir& folder) {
  TChooseStaffForm form;
  form.SetStaffKinds({TStaffType::stDentist});
  // Counts from 0, so this picks the second entry of a list narrowed to dentists.
  form.StaffCombo()->setCurrentIndex(1);
  form.show();
  return SaveWidgetPicture(form, folder, "choose-staff.png");
}

bool saveApptPrintout(const QDir& folder) {
  TApptPrintoutForm form;
  form.SetDate(EncodeDate(2024, 3, 13));
  // Rows 0 and 2 must exist, since item gives null for a row outside the list; the staff saved
  // beforehand fill it.
  form.StaffListBox()->item(0)->setCheckState(Qt::Checked);
  form.StaffListBox()->item(2)->setCheckState(Qt::Checked);
  form.show();
  return SaveWidgetPicture(form, folder, "appointment-day-sheets.png");
}

// Saves a week of appointments for three members of staff and takes the window with one slot
// picked. The appointments stay on the server and saveDaySheet prints from them.
bool saveWeekAtAGlance(const QDir& folder) {
  IDataServer& server = *DataServer();
  const TDateTime monday = EncodeDate(2024, 3, 11);
  const struct {
    // The day counts from Monday as 0, and the length is in minutes.
    int staff, day, hour, minute, length;
  } booked[] = {{1, 0, 8, 30, 30}, {1, 0, 9, 0, 60}, {1, 0, 11, 0, 40}, {1, 1, 14, 0, 90}, {1, 2, 10, 0, 30},
                {1, 3, 8, 0, 120}, {1, 4, 16, 20, 50}, {1, 5, 9, 0, 10},  {2, 0, 10, 0, 45}, {2, 1, 8, 0, 20},
                {2, 2, 13, 0, 60}, {2, 2, 15, 0, 5},  {2, 4, 9, 30, 90}, {3, 0, 12, 0, 60}, {3, 3, 10, 0, 30},
                {3, 5, 11, 0, 120}};
  for (const auto& b : booked) {
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(static_cast<uint8_t>(b.staff));
    // A date-time counts in days, so the day is added whole and minutes are divided by 1440. The
    // entry {1, 4, 16, 20, 50} becomes Friday 15 March at 16:20, lasting 50 / 1440 of a day.
    a->SetDateTime(monday + b.day + EncodeTime(b.hour, b.minute, 0, 0));
    a->SetDuration(b.length / 1440.0);
    server.Save(a, false);
  }
  TWeekAtAGlanceForm form;
  // A maximised window would not keep the fixed size set below.
  form.setWindowState(Qt::WindowNoState);
  form.SetWeek(monday);
  form.resize(900, 560);
  form.show();
  QApplication::processEvents();
  form.SetSelection(TWeekAtAGlanceForm::AllStaff + 0);
  form.SetStaff(TWeekAtAGlanceForm::MembersOf(TWeekAtAGlanceForm::AllStaff));
  // Lets pending layout and resize events run before the column widths and row height are read for
  // the click.
  QApplication::processEvents();
  // Two day widths past the ruler is Wednesday, and one staff column more is the second member;
  // the 3 lands inside that column.
  const QPoint at(form.RulerWidth() + 2 * form.DayWidth() + form.StaffColWidth() + 3, 15 * 6 + 3);
  // Row 15 is 10:30 with the form's default first hour of 8 and ten-minute slots: 15 * 10 minutes
  // after 8:00. The 1 steps off the row's top edge.
  form.PaintBoxMouseDown(QPoint(at.x(), form.RowHeight() * 15 + 1));
  return SaveWidgetPicture(form, folder, "week-at-a-glance.png");
}

// Bill's day sheet of Wednesday 13 March 2024 (the week's appointments), printed to a
// PDF file and its first page turned into a picture with poppler's pdftoppm.
bool saveDaySheet(const QDir& folder, const QString& work) {
  const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
  // A machine without the tool counts as success, so the other pictures still decide the result of
  // the run.
  if (pdftoppm.isEmpty()) {
    std::printf("day sheet: pdftoppm is not installed, no picture\n");
    return true;
  }
  TDaySheetSource source;
  source.LoadAppointments = [](TAppointmentWindow& book, int32_t staffID) {
    const auto server = TarvisServer();
    for (int32_t id : server->ListStaffDayAppointments(static_cast<uint8_t>(staffID), book.Date())) {
      auto a = std::dynamic_pointer_cast<IAppointment>(server->Get(id));
      // The duration is a fraction of a day, and multiplying it back can fall just under the whole
      // minute; rounding keeps 60 from turning into 59.
      book.AddAppointment(static_cast<quint16>(std::lround(a->GetDuration() * 1440)), id, a->GetDateTime());
    }
  };
  source.PaintAppointment = [](QPainter& canvas, TDateTime, TDateTime start, quint16 length, QRect rect, qint32 ref, bool) {
    canvas.fillRect(rect, QColor(255, 224, 192));
    canvas.setPen(Qt::black);
    canvas.drawRect(rect);
    canvas.drawText(rect.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                    Format(u"%s %d mins (appointment %d)", {FormatDateTime(u"h:nn", start), int(length), int(ref)}));
  };
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageSize(QPageSize(QPageSize::A4));
  const QString pdf = QDir(work).filePath(QStringLiteral("day-sheet.pdf"));
  printer.setOutputFileName(pdf);
  // Staff 2 has two appointments that Wednesday, at 13:00 for 60 minutes and at 15:00 for 5.
  TApptDaySheets(printer, source).PrintDaySheets({2}, EncodeDate(2024, 3, 13));
  const QString stem = QDir(work).filePath(QStringLiteral("day-sheet"));
  // Only page 1 is drawn, at 75 dots per inch, about 620 by 877 pixels for A4. With -singlefile
  // the output is the stem plus ".png", without a page number, which is the name copied below. A
  // failed conversion leaves no such file, so the copy fails and reports it.
  QProcess::execute(pdftoppm, {"-r", "75", "-f", "1", "-l", "1", "-png", "-singlefile", pdf, stem});
  const QString target = folder.filePath(QStringLiteral("day-sheet.png"));
  // QFile::copy refuses to overwrite, so a picture from an earlier run has to go first.
  QFile::remove(target);
  if (!QFile::copy(stem + QStringLiteral(".png"), target)) {
    std::fprintf(stderr, "shell_screenshots: cannot write %s\n", qPrintable(target));
    return false;
  }
  std::printf("%s\n", qPrintable(target));
  return true;
}

}  // namespace

bool SaveDialogScreenshots(const QDir& folder) {
  // Declared first and so destroyed last: the folder outlives everything below that works in it.
  QTemporaryDir home;
  // A null value means the variable was not set, which differs from set but empty; the end of the
  // function uses this to remove it or put it back.
  const QByteArray oldHome = qgetenv("ARVALE_HOME");
  // Must be set before the mediator is created, so that the run works on the temporary folder.
  qputenv("ARVALE_HOME", home.path().toUtf8());
  QDir(home.path()).mkpath(QStringLiteral("Server"));
  bool ok = true;
  try {
    RegisterTarvisServerClasses();
    TMediator::Create(true, TProgramKind::pkFull);
    IDataServer& server = *DataServer();
    auto staff = std::make_shared<TStaff>();
    const struct {
      TStaffType type;
      const char* name;
      uint32_t colour;
    } members[] = {{TStaffType::stDentist, "Dr Anne Carter", 0x00C0FFC0},
                   {TStaffType::stDentist, "Dr Bill Hughes", 0x00FFE0C0},
                   {TStaffType::stHygienist, "Hana Patel", 0x00C0E0FF},
                   {TStaffType::stStaff, "Rita Moss", 0}};
    for (const auto& m : members) {
      TStaffMember* member = staff->NewOfType(m.type);
      member->Name = QString::fromLatin1(m.name);
      member->Color = m.colour;
    }
    // Saved ahead of the patients, who refer to dentists by number, and of the windows that list
    // staff.
    server.Save(staff, true);  // the mediator reloads it
    for (const SamplePatient& s : kPatients) {
      auto p = std::make_shared<TDentalPatient>();
      p->SetCode(s.code);
      p->SetForename(QString::fromLatin1(s.forename));
      p->SetSurname(QString::fromLatin1(s.surname));
      // Harry Smith has year 0 and is left without a date of birth.
      if (s.year) p->SetDOB(EncodeDate(s.year, s.month, s.day));
      p->SetDentist(static_cast<uint8_t>(s.dentist));
      server.Save(p, false);
    }
    ok &= saveFindPatient(folder);
    ok &= saveChooseStaff(folder);
    ok &= saveApptPrintout(folder);
    // Must come before the day sheet, which prints the appointments saved here.
    ok &= saveWeekAtAGlance(folder);
    ok &= saveDaySheet(folder, home.path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell_screenshots: the dialogs: %s\n", e.what());
    ok = false;
  }
  // Reached after success and after an exception alike, while the temporary folder still exists
  // and before the old environment is put back.
  ReleaseTarvisVariables();
  if (oldHome.isNull())
    qunsetenv("ARVALE_HOME");
  else
    qputenv("ARVALE_HOME", oldHome);
  return ok;
}
