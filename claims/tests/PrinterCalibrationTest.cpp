// Printer calibration: the box in device pixels, the measurements turned into the
// scaling and kept per printer (the practice record as the fallback), refused
// measurements, and end to end on a PDF printer with margins: the sheet measured with
// the ruler, the test sheet and a GP17 landing at their millimetres on the paper.

#include "claims/PrinterCalibration.h"

#include "claims/GP17June2013Unit.h"
#include "claims/tests/GP17PdfCheck.h"
#include "model/DentalPatient.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QJsonArray>
#include <QPrinter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class PrinterCalibrationTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    mediator = std::make_shared<testsupport::TFakeMediator>();
    previous = SetMediator(mediator);
    previousUi = UserInteraction::set(ui);
  }
  void TearDown() override {
    UserInteraction::set(previousUi);
    SetMediator(previous);
    TempFolders::TearDown();
  }
  // A PDF printer at the resolution with the margins (millimetres).
  std::unique_ptr<QPrinter> PdfPrinter(int dpi, QPageSize::PageSizeId page, double marginX, double marginY,
                                       const QString& file) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    printer->setResolution(dpi);
    printer->setPageSize(QPageSize(page));
    printer->setPageMargins(QMarginsF(marginX, marginY, marginX, marginY), QPageLayout::Millimeter);
    return printer;
  }
  TPrinterScaling practiceRecord() const {
    TPrinterScaling s;
    mediator->prefs->GetPrinterScaling(s.OffsetX, s.OffsetY, s.ScaleX, s.ScaleY);
    return s;
  }
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<IMediator> previous;
  std::shared_ptr<testsupport::FakeUserInteraction> ui = std::make_shared<testsupport::FakeUserInteraction>();
  std::shared_ptr<IUserInteraction> previousUi;
};

TEST_F(PrinterCalibrationTest, TheMeasurementsOfTheExample) {
  // Letter with quarter-inch margins at 600 dpi: a printable width of 4800 pixels.
  auto printer = PdfPrinter(600, QPageSize::Letter, 6.35, 6.35, path("sheet.pdf"));
  TPrinterCalibration calibration(*printer);
  EXPECT_EQ(calibration.BoxWidth(), 4319);
  EXPECT_EQ(calibration.BoxHeight(), 5669);
  ui->answers.push_back(MessageButton::No);
  calibration.UpdateSettings("203.2", "266.7", "4.0", "4.0");
  const TPrinterScaling s = GP17Calibration::Read(QStringLiteral("PDF"));
  EXPECT_NEAR(s.ScaleX, 21.2549212598, 1e-9);
  EXPECT_NEAR(s.OffsetX, -85.0196850394, 1e-9);
  EXPECT_NEAR(s.ScaleY, 5669 / 266.7, 1e-9);
  EXPECT_EQ(practiceRecord(), s) << "the practice record follows";
  EXPECT_EQ(ui->messageTexts(), QStringList{QStringLiteral("Print Test Sheet?")});
  EXPECT_FALSE(QFile::exists(path("sheet.pdf"))) << "No prints no test sheet";
  // Reopening shows the measurements again, to one decimal.
  EXPECT_EQ(calibration.StoredMeasurements(), (QStringList{"203.2", "266.7", "4.0", "4.0"}));
}

TEST_F(PrinterCalibrationTest, RefusedMeasurementsStoreNothing) {
  auto printer = PdfPrinter(600, QPageSize::A4, 6.0, 4.5, path("sheet.pdf"));
  TPrinterCalibration calibration(*printer);
  struct Case {
    const char* w;
    const char* h;
    const char* l;
    const char* t;
    bool conversion;  // EConvertError rather than the measurement message
  };
  const Case cases[] = {
      {"0", "250", "4", "4", false},   {"190", "0", "4", "4", false},  {"-190", "250", "4", "4", false},
      {"190", "250", "-1", "4", false}, {"190", "250", "4", "-0.5", false}, {"inf", "250", "4", "4", false},
      {"nan", "250", "4", "4", false},  {"1e-320", "250", "4", "4", false}, {"abc", "250", "4", "4", true},
      {"", "250", "4", "4", true},
  };
  for (const Case& c : cases) {
    try {
      calibration.UpdateSettings(c.w, c.h, c.l, c.t);
      ADD_FAILURE() << c.w << " " << c.h << " " << c.l << " " << c.t;
    } catch (const EConvertError&) {
      EXPECT_TRUE(c.conversion) << c.w;
    } catch (const EArvaleError& e) {
      EXPECT_FALSE(c.conversion) << c.w;
      EXPECT_EQ(e.message(), QString::fromLatin1(TPrinterCalibration::BadMeasurements));
    }
    EXPECT_FALSE(GP17Calibration::Read(QStringLiteral("PDF")).IsCalibrated()) << c.w;
    EXPECT_EQ(practiceRecord(), TPrinterScaling{}) << c.w;
  }
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_TRUE(calibration.StoredMeasurements().join(QString()).isEmpty());
}

TEST_F(PrinterCalibrationTest, EachPrinterKeepsItsOwnEntry) {
  const TPrinterScaling record{-10, -20, 10, 11};
  mediator->prefs->SetPrinterScaling(record.OffsetX, record.OffsetY, record.ScaleX, record.ScaleY);
  const TPrinterScaling office{-5, -6, 20, 21};
  GP17Calibration::Write(QStringLiteral("Office/Laser"), office);
  EXPECT_EQ(GP17Calibration::Read(QStringLiteral("Office/Laser")), office);
  EXPECT_EQ(GP17Calibration::Read(QStringLiteral("Reception")), office) << "the practice record was updated";
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(registry.KeyExists(QStringLiteral("Software\\Arvale\\GP17\\Printers\\Office/Laser")));
  QPrinter named;
  named.setPrinterName(QStringLiteral("\\\\server\\Laser"));
  named.setOutputFormat(QPrinter::NativeFormat);
  if (named.outputFormat() == QPrinter::NativeFormat)
    EXPECT_EQ(GP17Calibration::PrinterKey(named), QStringLiteral("//server/Laser"));
  QPrinter pdf;
  pdf.setOutputFormat(QPrinter::PdfFormat);
  EXPECT_EQ(GP17Calibration::PrinterKey(pdf), QStringLiteral("PDF"));
}

TEST_F(PrinterCalibrationTest, EndToEndOnAPdfPrinterWithMargins) {
  // 1. The calibration sheet on A4 with 6.0 x 4.5 mm margins at 600 dpi.
  auto printer = PdfPrinter(600, QPageSize::A4, 6.0, 4.5, path("calibration.pdf"));
  TPrinterCalibration calibration(*printer);
  calibration.PrintCalibrationSheet();
  ASSERT_TRUE(QFile::exists(path("calibration.pdf")));
  // 2. The ruler's measurements of that sheet ("width height left top"), typed in as
  // the user types them.
  const QString measured = gp17test::RunTool(
      QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/gp17_ruler.py"), path("calibration.pdf")});
  EXPECT_EQ(measured.trimmed(), QStringLiteral("178.1 259.1 6.0 4.5"));
  printer->setOutputFileName(path("test.pdf"));
  ui->answers.push_back(MessageButton::Yes);
  calibration.UpdateSettings("178.1", "259.1", "6.0", "4.5");
  // 3. The test sheet: its text at 40 mm from the left and top edges of the paper, the
  // inner box at 30 mm.
  const QString bbox = gp17test::RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path("test.pdf"), "-"});
  const QRegularExpression first(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>The</word>"));
  const auto match = first.match(bbox);
  ASSERT_TRUE(match.hasMatch()) << bbox.toStdString();
  EXPECT_NEAR(match.captured(1).toDouble() * 25.4 / 72, 40.0, 0.3);
  EXPECT_NEAR(match.captured(2).toDouble() * 25.4 / 72, 40.0, 0.3);
  const QString box = gp17test::RunTool(
      QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/gp17_ruler.py"), path("test.pdf")});
  const QStringList outer = box.split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(outer.size(), 4) << box.toStdString();
  EXPECT_NEAR(outer[2].toDouble(), 6.0, 0.2) << "the measured box lies over the calibration box";
  EXPECT_NEAR(outer[3].toDouble(), 4.5, 0.2);
  // 4. A GP17 printed on that printer with its calibration lands at the form's
  // millimetres from the paper edge.
  const TPrinterScaling s = GP17Calibration::Read(GP17Calibration::PrinterKey(*printer));
  ASSERT_TRUE(s.IsCalibrated());
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetSurname(QStringLiteral("Smith"));
  patient->SetForename(QStringLiteral("Anne"));
  patient->SetDOB(EncodeDate(1990, 2, 1));
  TGP17June2013Layout layout;
  layout.SetData(patient, nullptr, nullptr, 12.5);
  printer->setOutputFileName(path("gp17.pdf"));
  QPainter painter(printer.get());
  painter.setPen(Qt::black);
  layout.Draw(painter, gp17PR, TGP17PrintOptions{poPersonal}, s);
  painter.end();
  if (!gp17test::UsesLiberationSans(path("gp17.pdf"))) GTEST_SKIP() << "the text is not in Liberation Sans";
  const QJsonObject expect{{"layout", "june2013"},
                           {"texts", QJsonObject{{"Surname", "SMITH"}, {"Forename", "ANNE"}, {"DOB", "01 02 1990"}}}};
  const QString faults = gp17test::Check(path("gp17.pdf"), expect);
  EXPECT_TRUE(faults.isEmpty()) << faults.toStdString();
}

}  // namespace
