// Pictures of the GP17 window for people to look at: both form previews filled, the
// debug outlines, the print and calibration dialogs, and a printed page rendered.

#include "claims/GP17Form.h"
#include "claims/GP17June2013Unit.h"
#include "claims/GP17Unit.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/TarvisIntf.h"
#include "ui/Pictures.h"

#include <QDir>
#include <QRadioButton>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Paints a sample patient and two sample courses through the two GP17 layouts and saves the
// results as pictures, together with the form's window and dialogs. SaveGP17Pictures fills each
// layout once with SetData; Preview then draws it over the picture of the empty form. The June
// 2013 layout is used three times: for the preview, for the debug outlines and for a printed page.
// That page goes to a temporary PDF which the external program pdftoppm turns into a PNG, so the
// result is false where that program cannot be run.
std::shared_ptr<TDentalPatient> Patient() {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetSurname(QStringLiteral("O'Neil"));
  patient->SetForename(QStringLiteral("Anne-Marie"));
  patient->SetAddress(QStringLiteral("14 Harbour Wynd\r\nAnstruther\r\nFife"));
  patient->SetPostcode(QStringLiteral("KY10 3AB"));
  patient->SetDOB(EncodeDate(1984, 7, 23));
  patient->SetSex(sexFemale);
  patient->SetChiNumber(QStringLiteral("2307841240"));
  return patient;
}

// The code goes in as the treatment's text, and tooth 0 is passed for items that belong to no
// single tooth. A free replacement is added to the complete state and does not take its place.
void AddItem(TTreatmentCourse& course, const char* code, int tooth, bool free = false) {
  auto t = course.NewTreatment();
  t->SetFeeType(TTreatment::NhsFeeType);
  t->SetText(QString::fromLatin1(code));
  TTreatmentStatus status{TTreatmentState::tsComplete};
  if (free) status.Include(TTreatmentState::tsFreeReplacement);
  t->SetStatus(status);
  t->SetTooth(tooth);
}

std::shared_ptr<TTreatmentCourse> June2013Course() {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2024, 3, 5));
  course->SetCompletionDate(EncodeDate(2024, 4, 9));
  course->SetXRaysAvailable(true);
  // Gives the six sextants the scores 2, 3, 1, 2, 3, 1, so neighbouring boxes on the form differ.
  for (int sextant = 1; sextant <= 6; ++sextant) course->SetCpitn(sextant, sextant % 3 + 1);
  for (int tooth = 11; tooth <= 48; ++tooth) course->SetToothType(tooth, 3);
  // Must follow the loop, which gives type 3 to every number from 11 to 48 and would overwrite
  // these two.
  course->SetToothType(18, 0);
  course->SetToothType(38, 0);
  for (const char* code : {"0101", "0201", "0201", "1001"}) AddItem(*course, code, 0);
  AddItem(*course, "1401", 16);
  AddItem(*course, "1401", 26);
  AddItem(*course, "1420", 36);
  AddItem(*course, "2101", 46);
  AddItem(*course, "1502", 24, true);
  AddItem(*course, "3601", 0);
  return course;
}

std::shared_ptr<TTreatmentCourse> OlderCourse() {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2012, 11, 14));
  course->SetCompletionDate(EncodeDate(2013, 1, 8));
  course->SetEDIRef(1234);
  // The pricing is put together by hand, with no calculator. The first item alone carries an
  // amount, 48.65, and the quantity 2 of item 1401 agrees with the two CountCategory calls for
  // teeth 16 and 36.
  auto pricing = std::make_shared<TCoursePricing>(0, 0);
  pricing->AddItem(QStringLiteral("0101"), 1, {}, 48.65, 0, 0, nullptr, true);
  pricing->AddItem(QStringLiteral("0201"), 2, {}, 0, 0, 0, nullptr, true);
  pricing->AddItem(QStringLiteral("1401"), 2, {}, 0, 0, 0, nullptr, true);
  pricing->AddItem(QStringLiteral("3850"), 1, {}, 0, 0, 1, nullptr, true);
  pricing->CountCategory(16, QStringLiteral("1401"));
  pricing->CountCategory(36, QStringLiteral("1401"));
  course->SetCompletedPricing(pricing);
  for (int tooth = 11; tooth <= 48; ++tooth) course->SetToothType(tooth, 3);
  course->SetToothType(18, 0);
  return course;
}

// The flag june2013 chooses the background picture and the scaling but is not checked against the
// layout, so the caller has to pass a layout of the same form.
QImage Preview(IGP17Layout& layout, bool june2013, bool debug) {
  QImage picture = GP17FormPicture(june2013);
  QPainter painter(&picture);
  painter.setFont(TGP17TextSettings().Font());
  painter.setPen(Qt::red);
  const TPrinterScaling scaling = june2013 ? June2013PreviewScaling : OlderPreviewScaling;
  if (debug)
    layout.DrawDebug(painter, scaling, 0, 0);
  else
    layout.Draw(painter, gp17_1, GP17AllParts, scaling);
  return picture;
}

}  // namespace

bool SaveGP17Pictures(const QDir& folder) {
  TDentist dentist;
  dentist.Name = QStringLiteral("Dr J Brown");
  dentist.NHSNumber = QStringLiteral("45678");
  TGP17June2013Layout june;
  june.SetData(Patient(), June2013Course(), &dentist, 84.2);
  TGP17Layout older;
  older.SetData(Patient(), OlderCourse(), &dentist, 0);
  bool ok = Preview(june, true, false).save(folder.filePath(QStringLiteral("gp17-june2013-preview.png")));
  ok = Preview(older, false, false).save(folder.filePath(QStringLiteral("gp17-older-preview.png"))) && ok;
  ok = Preview(june, true, true).save(folder.filePath(QStringLiteral("gp17-debug.png"))) && ok;

  TGP17Form form;
  form.resize(900, 700);
  // The window gets a patient but no course, unlike the layouts above.
  form.SetPatientAndCourse(Patient(), nullptr);
  ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("gp17-window.png"))) && ok;
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  TGP17PrintForm print(printer);
  print.Choice(2)->setChecked(true);
  ok = SaveWindowPicture(print, folder.filePath(QStringLiteral("gp17-print-dialog.png"))) && ok;
  TPrinterCalibrationForm calibration(printer);
  ok = SaveWindowPicture(calibration, folder.filePath(QStringLiteral("gp17-calibration-dialog.png"))) && ok;

  // The June 2013 form printed on a full A4 page at 300 dpi, rendered back.
  QTemporaryDir temp;
  // The temporary folder is deleted when the function returns, which is after the wait for
  // pdftoppm has ended.
  const QString pdf = temp.filePath(QStringLiteral("gp17.pdf"));
  {
    // The block ends the painter and then the writer, which completes the PDF. Without it pdftoppm
    // could read an unfinished file.
    QPdfWriter writer(pdf);
    writer.setResolution(300);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.setPen(Qt::black);
    // The scale is dots per millimetre: 300 dots per inch over 25.4 gives about 11.81. It has to
    // change along with the resolution set above.
    june.Draw(painter, gp17_1, TGP17PrintOptions{poPersonal, poStamp, poTreatment}, {0, 0, 300 / 25.4, 300 / 25.4});
  }
  QProcess render;
  // The output name has no extension because pdftoppm adds .png itself.
  render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"),
                                            QStringLiteral("-singlefile"), pdf,
                                            folder.filePath(QStringLiteral("gp17-printed-page"))});
  // waitForFinished is false if the program did not start or ran longer than a minute, and the
  // exit code is then not looked at.
  ok = render.waitForFinished(60000) && render.exitCode() == 0 && ok;
  return ok;
}
