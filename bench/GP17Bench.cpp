// The paper GP17: a preview repaint of a filled form of each generation beside drawing
// the form's picture alone (plain timer, median of the runs; prints a table). Aim: a
// repaint under 5 ms more than the picture alone. A form filled and printed to PDF is
// bench_claim_run's row, on the courses of a generated practice.

#include "bench/BenchSupport.h"
#include "claims/GP17.h"
#include "claims/GP17June2013Unit.h"
#include "claims/GP17Unit.h"
#include "dataserver/TarvisServer.h"
#include "model/CoursePricing.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/TarvisIntf.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Odd, so that one run lies in the middle.
constexpr int kRuns = 41;
constexpr int kItems = 40;

// Fills a completed course with kItems finished NHS treatments, going round the eight codes five
// times.
void FillCourse(TTreatmentCourse& course) {
  static const char* codes[] = {"0101", "0201", "1401", "1402", "2101", "1420", "3601", "1502"};
  course.SetDate(EncodeDate(2024, 3, 5));
  course.SetCompletionDate(EncodeDate(2024, 4, 9));
  for (int tooth = 11; tooth <= 48; ++tooth) course.SetToothType(tooth, 3);
  for (int i = 0; i < kItems; ++i) {
    auto item = course.NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QString::fromLatin1(codes[i % 8]));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    // Only places 2 to 5 of the code round get a tooth; the others get 0. Item 2 gives 11 + 20 + 2
    // = 33, and item 10, the same code a round later, 11 + 20 + 3 = 34, because i % 7 moves on.
    item->SetTooth(i % 8 >= 2 && i % 8 <= 5 ? 11 + (i % 8) * 10 + i % 7 : 0);
    item->EndUpdate();
  }
}

std::shared_ptr<TDentalPatient> Patient() {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetSurname(QStringLiteral("Fraser"));
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetAddress(QStringLiteral("1 High Street\r\nArvale\r\nFife"));
  patient->SetPostcode(QStringLiteral("KY1 2AB"));
  patient->SetDOB(EncodeDate(1970, 5, 6));
  return patient;
}

// Prints the measured time, its reference and the signed difference, so 7.5 beside 4.0 shows
// +3.500. The aim is only printed, not tested.
void row(const char* what, double ms, const char* reference, double refMs, const char* aim) {
  std::printf("%-44s %9.3f ms   %-34s %9.3f ms   %+9.3f ms   %s\n", what, ms, reference, refMs, ms - refMs, aim);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin as it is constructed; a
  // platform the caller has set is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  // Both variables point into the temporary folder, which is deleted when main returns.
  qputenv("ARVALE_SETTINGS", folder.filePath(QStringLiteral("settings")).toLocal8Bit());
  qputenv("ARVALE_HOME", folder.path().toLocal8Bit());
  RegisterTarvisServerClasses();
  // Handed to both layouts by address, so it has to stay in scope until the last repaint is drawn.
  TDentist dentist;
  dentist.Name = QStringLiteral("J Brown");
  dentist.NHSNumber = QStringLiteral("12345");

  // Previews: the picture, then the filled form in red, as the window paints them.
  auto june = std::make_shared<TGP17June2013Layout>();
  auto juneCourse = std::make_shared<TTreatmentCourse>();
  FillCourse(*juneCourse);
  june->SetData(Patient(), juneCourse, &dentist, 84.2);
  auto older = std::make_shared<TGP17Layout>();
  auto olderCourse = std::make_shared<TTreatmentCourse>();
  olderCourse->SetDate(EncodeDate(2012, 11, 14));
  olderCourse->SetEDIRef(42);
  // This course gets no treatment items here, unlike the June one; it is given a pricing put
  // together by hand.
  auto pricing = std::make_shared<TCoursePricing>(0, 0);
  for (const char* code : {"0101", "0201", "1401", "1420", "3850", "4401"})
    pricing->AddItem(QString::fromLatin1(code), 2, {}, 10, 0, 0, nullptr, true);
  // One first molar in each quadrant, all counted under the same code.
  for (int tooth : {16, 26, 36, 46}) pricing->CountCategory(tooth, QStringLiteral("1401"));
  olderCourse->SetCompletedPricing(pricing);
  older->SetData(Patient(), olderCourse, &dentist, 0);
  const TGP17TextSettings text;
  // Makes the function to be timed. The target image is allocated here, outside the timing, and
  // the returned lambda holds its own copy, hence mutable. The layout is held as a bare pointer,
  // so the shared pointers in main must outlive the runs.
  auto repaint = [&](const QImage& picture, IGP17Layout* layout, const TPrinterScaling& scaling) {
    QImage target(picture.size(), QImage::Format_RGB32);
    return [=]() mutable {
      QPainter painter(&target);
      painter.drawImage(0, 0, picture);
      // Without a layout only the picture is drawn. That is the reference, and as both kinds of
      // run share the steps above, their difference is the cost of the font, the pen and the
      // form's contents.
      if (!layout) return;
      painter.setFont(text.Font());
      painter.setPen(Qt::red);
      layout->Draw(painter, gp17_1, GP17AllParts, scaling);
    };
  };
  // Fetched once before any timing, so a repaint does not include obtaining the picture.
  const QImage junePicture = GP17FormPicture(true), olderPicture = GP17FormPicture(false);
  const double juneRepaint = bench::MedianMs(kRuns, repaint(junePicture, june.get(), June2013PreviewScaling));
  // The scaling is passed only to fill the parameter; with no layout it is not used.
  const double junePictureOnly = bench::MedianMs(kRuns, repaint(junePicture, nullptr, June2013PreviewScaling));
  const double olderRepaint = bench::MedianMs(kRuns, repaint(olderPicture, older.get(), OlderPreviewScaling));
  const double olderPictureOnly = bench::MedianMs(kRuns, repaint(olderPicture, nullptr, OlderPreviewScaling));

  std::printf("The paper GP17; median of %d runs\n\n", kRuns);
  row("June 2013 preview repaint, filled", juneRepaint, "the picture alone", junePictureOnly, "aim: under +5 ms");
  row("older form preview repaint, filled", olderRepaint, "the picture alone", olderPictureOnly, "aim: under +5 ms");
  // The exit code is 0 however long the repaints took; the reader compares the figures with the
  // aim.
  return 0;
}
