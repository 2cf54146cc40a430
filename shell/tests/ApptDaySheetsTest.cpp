// The day sheets printed to PDF files and read back with poppler's tools.

#include "model/Appointments.h"
#include "platform/Exceptions.h"
#include "shell/ApptDaySheets.h"
#include "shell/tests/PracticeFixture.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Wednesday 13 March 2024.
const TDateTime Day = EncodeDate(2024, 3, 13);

// Runs a command to its end and returns its standard output. A program that doesn't start, runs
// past 60 seconds or exits with a code other than 0 gives a marker such as "<pdfinfo failed>"
// instead, so the caller's text checks fail with a readable reason and not on an empty string.
QString run(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return QStringLiteral("<%1 failed>").arg(program);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Each test starts with three staff members, five appointments on one day and a printer that
// writes a PDF into the fixture's folder. The tests print through TApptDaySheets and then inspect
// the file with the tools, so nothing here depends on a real printer.
class ApptDaySheetsTest : public shelltest::PracticeFixture {
protected:
  void SetUp() override {
    PracticeFixture::SetUp();
    // The skip returns from SetUp at once and the test body isn't run, so the steps below may rely
    // on all three tools being there.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty() || QStandardPaths::findExecutable("pdfinfo").isEmpty() ||
        QStandardPaths::findExecutable("pdftoppm").isEmpty())
      GTEST_SKIP() << "poppler-utils are not installed";
    // Six slots an hour from 8 to 20 gives 12 * 6 = 72 slot times, 08:00 to 19:50, which the
    // header test rebuilds with its own loops.
    mediator->appointmentPrefs->SetSlotsPerHour(6);
    mediator->appointmentPrefs->SetFirstHour(8);
    mediator->appointmentPrefs->SetLastHour(20);
    anne = addStaff(TStaffType::stDentist, "Anne Dentist");
    bill = addStaff(TStaffType::stDentist, "Bill Dentist");
    hana = addStaff(TStaffType::stHygienist, "Hana Hygienist");
    appointment(anne, 9, 0, 30, "Patient Alpha");
    appointment(anne, 14, 20, 60, "Patient Bravo");
    appointment(bill, 10, 0, 20, "Patient Charlie");
    // The evening appointment is saved before the midday one, so for this member the order of
    // saving differs from the order of time.
    appointment(hana, 19, 0, 40, "Patient Delta");
    appointment(hana, 12, 0, 30, "Patient Echo");
    pdf = path("sheets.pdf");
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setCopyCount(2);
  }
  // Durations are stored as a fraction of a day: 30 minutes become 30 / 1440 = 0.0208333. The
  // staff ID is narrowed to eight bits, so the fixture's IDs have to stay below 256.
  void appointment(int32_t staff, int hour, int minute, int minutes, const QString& patient) {
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(static_cast<uint8_t>(staff));
    a->SetDateTime(Day + EncodeTime(hour, minute, 0, 0));
    a->SetDuration(minutes / 1440.0);
    a->SetNotes(patient);
    server->Save(a, false);
  }
  // The main window's loading and painting stand-ins: the member's day from the data
  // server; a filled box with the notes.
  TDaySheetSource source() {
    // The callbacks capture the fixture and fetch appointments from its server when they are
    // called. A TApptDaySheets built from this source must therefore not outlive the test; the
    // tests keep it in a local variable.
    TDaySheetSource s;
    s.LoadAppointments = [this](TAppointmentWindow& book, int32_t staffID) {
      for (int32_t id : server->ListStaffDayAppointments(static_cast<uint8_t>(staffID), book.Date())) {
        auto a = std::dynamic_pointer_cast<IAppointment>(server->Get(id));
        // Rounding is needed because the day fraction may not multiply back to a whole number: a
        // product just under 30 would be cut to 29 by a plain cast.
        book.AddAppointment(static_cast<quint16>(std::lround(a->GetDuration() * 1440)), id, a->GetDateTime());
      }
    };
    s.PaintAppointment = [this](QPainter& canvas, TDateTime, TDateTime, quint16, QRect rect, qint32 ref, bool) {
      auto a = std::dynamic_pointer_cast<IAppointment>(server->Get(ref));
      // The leftmost-box check searches the rendered page for this fill colour, so a change here
      // needs a matching change in its colour limits.
      canvas.fillRect(rect, QColor(255, 200, 0));
      canvas.drawRect(rect);
      canvas.drawText(rect.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, a->GetNotes());
    };
    // The field is read at each call and not copied into the source, so a test chooses one or two
    // pages a sheet by setting slotsPerHour before it prints.
    s.SlotsPerHourOf = [this](const TStaffMember&) { return slotsPerHour; };
    return s;
  }
  // Gives -1 when pdfinfo fails or prints no page count, a value no expected count can equal.
  int pages() {
    const QRegularExpressionMatch m = QRegularExpression("Pages:\\s+(\\d+)").match(run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
  // The same number as first and last page limits the text to one page, and the final "-" sends it
  // to standard output, where run() collects it.
  QString pageText(int page) {
    return run("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
  }

  QPrinter printer{QPrinter::HighResolution};
  QString pdf;
  int slotsPerHour = 6;
  int32_t anne = 0, bill = 0, hana = 0;
};

TEST_F(ApptDaySheetsTest, EachMembersCopiesMakeOnePageASheetOrTwoAtFiveMinuteSlots) {
  // Three members with two copies each make 3 * 2 = 6 pages at six slots an hour. At twelve slots
  // a sheet takes two pages, so the same job makes 12.
  for (const auto& [perHour, expected] : {std::pair{6, 6}, std::pair{12, 12}}) {
    SCOPED_TRACE(perHour);
    slotsPerHour = perHour;
    printer.setCopyCount(2);  // the printer dialog sets it for each job
    TApptDaySheets sheets(printer, source());
    sheets.PrintDaySheets({anne, bill, hana}, Day);
    EXPECT_EQ(pages(), expected);
    // A finished job has to hand the printer back with the name it was given and leave no ".part"
    // file beside the result.
    EXPECT_EQ(printer.outputFileName(), pdf);
    EXPECT_FALSE(QFile::exists(pdf + ".part"));
  }
}

TEST_F(ApptDaySheetsTest, EachSheetHasItsHeaderTheSlotTimesAndOnlyItsMembersPatients) {
  TApptDaySheets sheets(printer, source());
  sheets.PrintDaySheets({anne, bill, hana}, Day);
  ASSERT_EQ(pages(), 6);
  QStringList times;
  for (int h = 8; h < 20; ++h)
    for (int m = 0; m < 60; m += 10) times << QString::asprintf("%02d:%02d", h, m);
  const struct {
    const char* name;
    QStringList patients;
  } sheetsOf[] = {{"Anne Dentist", {"Patient Alpha", "Patient Bravo"}},
                  {"Bill Dentist", {"Patient Charlie"}},
                  {"Hana Hygienist", {"Patient Delta", "Patient Echo"}}};
  const QStringList everyone{"Patient Alpha", "Patient Bravo", "Patient Charlie", "Patient Delta", "Patient Echo"};
  for (int page = 1; page <= 6; ++page) {
    SCOPED_TRACE(page);
    const QString text = pageText(page);
    // The copies of one member follow each other: pages 1 and 2 give index 0, pages 3 and 4 index
    // 1, pages 5 and 6 index 2.
    const auto& sheet = sheetsOf[(page - 1) / 2];
    EXPECT_TRUE(text.contains(QStringLiteral("Appointments for %1 on Wednesday, March 13, 2024").arg(sheet.name)))
        << text.toStdString();
    QStringList found;
    // Collects every hh:mm in page order. Comparing the whole list also catches a repeated or
    // missing slot, and any other time that gets printed on the sheet.
    for (const auto& m : QRegularExpression("\\b\\d\\d:\\d\\d\\b").globalMatch(text)) found << m.captured();
    EXPECT_EQ(found, times);
    for (const QString& patient : everyone) EXPECT_EQ(text.contains(patient), sheet.patients.contains(patient)) << patient.toStdString();
  }
  // The boxes stand right of x 300 (of 600 dots an inch): at 60 dots an inch, right of 30.
  run("pdftoppm", {"-r", "60", "-f", "1", "-l", "1", "-png", pdf, path("page")});
  const QImage image(path("page-1.png"));
  ASSERT_FALSE(image.isNull());
  // Starting at the image width makes a page without any box fail the upper limit below.
  int leftmost = image.width();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limits lie around the fill colour (255, 200, 0) and leave room for blended edge
      // pixels. White paper drops out by its blue of 255 and black text by its red of 0.
      if (c.red() > 200 && c.green() > 150 && c.green() < 240 && c.blue() < 80) leftmost = std::min(leftmost, x);
    }
  EXPECT_GE(leftmost, 30);
  EXPECT_LT(leftmost, 40);
}

TEST_F(ApptDaySheetsTest, AVanishedStaffIDAbortsTheJobAndLeavesNoFile) {
  TApptDaySheets sheets(printer, source());
  try {
    // The unknown ID stands between two valid ones, so the job has to leave no file even though
    // its first member could be printed.
    sheets.PrintDaySheets({anne, 99, hana}, Day);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "No staff member with ID 99");
  }
  EXPECT_FALSE(QFile::exists(pdf));
  EXPECT_FALSE(QFile::exists(pdf + ".part"));
  EXPECT_EQ(printer.outputFileName(), pdf);
}

// No printer installed (Qt's printer is then a PDF printer without a file), or a file
// that cannot be made: the message says which, and nothing is written.
TEST_F(ApptDaySheetsTest, APrinterThatCannotStartIsReported) {
  const QString unwritable = path("no such folder/sheets.pdf");
  const struct {
    const char* name;
    QString file;
    QString message;
  } cases[] = {
      {"no printer installed", QString(), QStringLiteral("No printer is available to print the day sheets")},
      {"a file that cannot be made", unwritable, QStringLiteral("The day sheets could not be written to ") + unwritable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The format is set after the name because Qt puts a printer with an empty file name back to
    // its native format.
    printer.setOutputFileName(c.file);
    printer.setOutputFormat(QPrinter::PdfFormat);
    TApptDaySheets sheets(printer, source());
    try {
      sheets.PrintDaySheets({anne}, Day);
      // Unlike FAIL, this doesn't return from the test, so the remaining case still runs.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(printer.outputFileName(), c.file);
    EXPECT_FALSE(QFile::exists(pdf));
  }
}

}  // namespace
