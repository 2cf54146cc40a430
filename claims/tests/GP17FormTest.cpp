// The GP17 window without showing it: the form generation and picture by the course
// date, rebuilding only for another patient or course, the dentist looked up safely,
// the text settings, and printing (dialogs and the printer maker replaced): the
// warning of what does not fit, the paper source, the calibration gate, the parts
// printed, the job title, and the current printer and paper-source registration put
// back however the print ends.

#include "claims/GP17Form.h"

#include "claims/GP17June2013Unit.h"
#include "claims/PrinterCalibration.h"
#include "claims/tests/GP17PdfCheck.h"
#include "mediator/PrinterBins.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/HtmlOutput.h"
#include "ui/testsupport/FakeReportDialogs.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Runs the GP17 preview and its dialogs against fakes that SetUp installs as the current mediator
// and user interaction, and that TearDown takes out again. A test makes its input with patient and
// course, lets printerHooks replace the preview's hooks, and calls Print. The outcome is read from
// events, sourceInDialog and printerSource, which the hooks fill, and from gp17.pdf in the
// temporary folder. Settings and calibrations stored on the way are picked up by later calls, so
// the order of statements inside a test matters.
class GP17FormTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    auto* dentist = mediator->staff->NewDentist();
    dentist->ID = 3;
    dentist->Name = QStringLiteral("J Brown");
    dentist->NHSNumber = QStringLiteral("12345");
    mediator->staff->NewStaffMember()->ID = 4;
    mediator->prefs->GetPracticeAddress().Add(QStringLiteral("2 Shore Road"));
    mediator->pricingServices = pricing;
    previous = SetMediator(mediator);
    previousUi = UserInteraction::set(ui);
  }
  void TearDown() override {
    UserInteraction::set(previousUi);
    SetMediator(previous);
    TempFolders::TearDown();
  }
  std::shared_ptr<TDentalPatient> patient(uint8_t dentist = 3) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetSurname(QStringLiteral("Smith"));
    p->SetForename(QStringLiteral("Anne"));
    p->SetDOB(EncodeDate(1990, 2, 1));
    p->SetDentist(dentist);
    return p;
  }
  // Gives the course one total by two routes, an item in its completed pricing and the fake
  // calculator's answer, so the figure is the same whichever is asked. The calculator's answer
  // belongs to the fixture, so a later call with another total changes it for earlier courses too.
  std::shared_ptr<TTreatmentCourse> course(TDateTime date, double total = 84.2) {
    auto c = std::make_shared<TTreatmentCourse>();
    c->SetDate(date);
    c->SetEDIRef(7);
    auto pricing = std::make_shared<TCoursePricing>(0, 0);
    pricing->AddItem(QStringLiteral("0101"), 1, {}, total, 0, 0, nullptr, true);
    c->SetCompletedPricing(pricing);
    // A calculator course's total comes from the calculator.
    this->pricing->pricingParameters = TJsonValue{{"total", {{"dentist", total}, {"patient", 0.0}}}};
    return c;
  }
  // Prints to a PDF file; the parts chosen and whether the calibration dialog, when
  // asked, stores a calibration.
  void printerHooks(TGP17Preview& preview, TGP17PrintOptions parts, bool calibrateOk) {
    preview.Hooks().MakePrinter = [this] {
      auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(path("gp17.pdf"));
      return printer;
    };
    preview.Hooks().ChooseParts = [this, parts](QPrinter& printer) {
      events << QStringLiteral("print dialog");
      // Sampled while the dialog would be open, because Print puts the earlier paper-source
      // registration back before it returns. Here -1 means a registration without a default
      // source; the field's initial -2 means the dialog was not reached.
      sourceInDialog = PrinterBins::Current()->GetDefaultSource().value_or(-1);
      printerSource = printer.paperSource();
      return parts;
    };
    preview.Hooks().Calibrate = [this, calibrateOk](QPrinter&) {
      events << QStringLiteral("calibration");
      // Storing a calibration under the name PDF is what lets the next Print pass the gate without
      // asking. 600 / 25.4 is about 23.6 device units to the millimetre.
      if (calibrateOk) GP17Calibration::Write(QStringLiteral("PDF"), TPrinterScaling{-50, -40, 600 / 25.4, 600 / 25.4});
      return calibrateOk;
    };
  }
  // ASSERT_TRUE returns from the function it stands in, so this helper must return void, and a
  // failed open ends the helper but not the calling test.
  static void writeMachine(const QString& name, const QString& value) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\GP17"), true));
    registry.WriteString(name, value);
  }
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakePricingServices> pricing = std::make_shared<testsupport::FakePricingServices>();
  std::shared_ptr<IMediator> previous;
  std::shared_ptr<testsupport::FakeUserInteraction> ui = std::make_shared<testsupport::FakeUserInteraction>();
  std::shared_ptr<IUserInteraction> previousUi;
  QStringList events;
  int sourceInDialog = -2;
  QPrinter::PaperSource printerSource = QPrinter::Auto;
};

TEST_F(GP17FormTest, FormAndPictureByCourseDate) {
  struct Case {
    const char* what;
    TDateTime date;  // 0: no course
    bool older;
    QSize picture;
  };
  const Case cases[] = {
      {"31 May 2013", EncodeDate(2013, 5, 31), true, {816, 1123}},
      {"1 June 2013", EncodeDate(2013, 6, 1), false, {782, 1114}},
      {"no course", 0, false, {782, 1114}},
  };
  for (const Case& c : cases) {
    TGP17Preview preview;
    auto p = patient();
    auto k = c.date == 0 ? nullptr : course(c.date);
    preview.SetPatientAndCourse(p, k);
    EXPECT_EQ(preview.OlderForm(), c.older) << c.what;
    EXPECT_EQ(preview.Picture().size(), c.picture) << c.what;
    // Loads the resource directly: a picture left out of the build would give a null QImage of
    // size 0 by 0 and fail here.
    EXPECT_EQ(QImage(c.older ? ":/gp17/GP17Form.jpg" : ":/gp17/GP17June2013Form.jpg").size(), c.picture)
        << c.what << ": the compiled-in picture";
    EXPECT_EQ(dynamic_cast<TGP17June2013Layout*>(preview.Layout().get()) == nullptr, c.older) << c.what;
    // Holding this copy keeps the first layout alive, so a rebuilt one could not land at the same
    // address and pass the equality check below.
    const auto layout = preview.Layout();
    preview.SetPatientAndCourse(p, k);
    EXPECT_EQ(preview.Rebuilds(), 1) << c.what << ": the same patient and course rebuild nothing";
    EXPECT_EQ(preview.Layout(), layout) << c.what;
    EXPECT_EQ(ui->busyDepth, 0) << c.what;
  }
}

// An ID that nobody on the staff has (9) raises EArvaleError, the ID of a staff member who is no
// dentist (4) raises EInvalidCast, and 0 stands for no dentist and is accepted.
TEST_F(GP17FormTest, DentistMustNameADentist) {
  TGP17Preview preview;
  EXPECT_THROW(preview.SetPatientAndCourse(patient(9), nullptr), EArvaleError);
  EXPECT_THROW(preview.SetPatientAndCourse(patient(4), nullptr), EInvalidCast);
  EXPECT_EQ(ui->busyDepth, 0) << "the busy cursor is restored on every path";
  EXPECT_NO_THROW(preview.SetPatientAndCourse(patient(0), nullptr));
}

// Text that is not a number, and numbers outside the accepted range such as 0 and 200, fall back
// to size 12. Blanks around a number are ignored, so " 9 " gives 9.
TEST_F(GP17FormTest, TextSettingsAndVariantPersist) {
  const std::pair<const char*, int> sizes[] = {{"14", 14}, {"abc", 12}, {"0", 12}, {"200", 12}, {" 9 ", 9}};
  for (const auto& [text, size] : sizes) {
    writeMachine(QStringLiteral("FontSize"), QString::fromLatin1(text));
    EXPECT_EQ(TGP17TextSettings::Read().FontSize, size) << text;
  }
  {
    TGP17Preview preview;
    EXPECT_FALSE(preview.GetGP17PR());
    preview.SetGP17PR(true);
  }
  TGP17Preview again;
  EXPECT_TRUE(again.GetGP17PR());
  EXPECT_EQ(again.Type(), gp17PR);
}

// No calibration is stored for the PDF printer, so Print stops at the gate after the parts are
// chosen. The refusal has to come before printing starts, or a file would be left behind.
TEST_F(GP17FormTest, UncalibratedPrinterAsksFirstAndCancelPrintsNothing) {
  TGP17Preview preview;
  preview.SetPatientAndCourse(patient(), course(EncodeDate(2024, 3, 5)));
  printerHooks(preview, TGP17PrintOptions{poPersonal, poStamp}, false);
  EXPECT_FALSE(preview.Print());
  EXPECT_EQ(events, (QStringList{"print dialog", "calibration"}));
  EXPECT_FALSE(QFile::exists(path("gp17.pdf")));
}

TEST_F(GP17FormTest, PersonalDetailsAndStampPrintNamesAndStampOnly) {
  // Has to be stored before Print, which carries it into the temporary registration the print
  // dialog sees: 2 shows up there as the default source and on the printer as QPrinter::Lower.
  WriteGP17Bin(2);
  TGP17Preview preview;
  preview.SetPatientAndCourse(patient(), course(EncodeDate(2024, 3, 5)));
  // The calculator prices the completed items for their totals only.
  ASSERT_FALSE(pricing->pricingRequests.empty());
  EXPECT_EQ(pricing->pricingRequests.back().kind, ckCompleted);
  EXPECT_EQ(pricing->pricingRequests.back().options,
            (TPricingOptions{TPricingOption::poTotalsOnly, TPricingOption::poNoCharting}));
  printerHooks(preview, TGP17PrintOptions{poPersonal, poStamp}, true);
  const std::shared_ptr<IPrinterBins> bins = PrinterBins::Current();
  QPrinter& current = CurrentPrinter();
  ASSERT_TRUE(preview.Print());
  EXPECT_EQ(events, (QStringList{"print dialog", "calibration"}));
  EXPECT_EQ(sourceInDialog, 2) << "GP17Bin is the temporary printer's paper source";
  EXPECT_EQ(printerSource, QPrinter::Lower);
  EXPECT_EQ(PrinterBins::Current(), bins);
  EXPECT_EQ(&CurrentPrinter(), &current);
  ASSERT_TRUE(QFile::exists(path("gp17.pdf")));
  EXPECT_TRUE(gp17test::RunTool(QStringLiteral("pdfinfo"), {path("gp17.pdf")})
                  .contains(QRegularExpression(QStringLiteral("Title:\\s+GP17\\n"))));
  const QString text = gp17test::RunTool(QStringLiteral("pdftotext"), {path("gp17.pdf"), "-"});
  // The surname is looked for letter by letter and in capitals, because it is printed one
  // character to a box and the extracted text need not join the letters into a word.
  for (const char* present : {"S", "M", "I", "T", "H", "J Brown", "2 Shore Road", "12345"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(present))) << present;
  for (const char* absent : {"84", "2024", "X"}) EXPECT_FALSE(text.contains(QString::fromLatin1(absent))) << absent;
  // Calibrated now: the next print asks no calibration.
  events.clear();
  ASSERT_TRUE(preview.Print());
  EXPECT_EQ(events, (QStringList{"print dialog"}));
}

TEST_F(GP17FormTest, PrinterAndPaperSourceRestoredOnEveryPath) {
  TGP17Preview preview;
  preview.SetPatientAndCourse(patient(), course(EncodeDate(2024, 3, 5)));
  // Stored up front so that Print gets past the gate and the second case reaches the printer's
  // start. The hooks below refuse calibration, so if the gate did ask, Print would return false
  // instead of raising.
  GP17Calibration::Write(QStringLiteral("PDF"), TPrinterScaling{0, 0, 10, 10});
  const std::shared_ptr<IPrinterBins> bins = PrinterBins::Current();
  QPrinter& current = CurrentPrinter();
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the print dialog raises",
       [&] {
         // printerHooks assigns the full set of hooks, so it has to run before the single override
         // that makes this case fail.
         printerHooks(preview, {}, false);
         preview.Hooks().ChooseParts = [](QPrinter&) -> TGP17PrintOptions { throw EArvaleError(QStringLiteral("boom")); };
       }},
      {"the printer cannot start",
       [&] {
         printerHooks(preview, TGP17PrintOptions{poPersonal}, false);
         preview.Hooks().MakePrinter = [this] {
           auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
           printer->setOutputFormat(QPrinter::PdfFormat);
           printer->setOutputFileName(path("missing/folder/gp17.pdf"));
           return printer;
         };
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_THROW(preview.Print(), EArvaleError) << c.what;
    EXPECT_EQ(PrinterBins::Current(), bins) << c.what;
    EXPECT_EQ(&CurrentPrinter(), &current) << c.what;
  }
  // A GP17Bin that names no paper source is ignored.
  WriteGP17Bin(12);
  // Replaces the hooks left by the last case, whose printer cannot start.
  printerHooks(preview, TGP17PrintOptions{poPersonal}, false);
  EXPECT_TRUE(preview.Print());
}

TEST_F(GP17FormTest, WarnsOnceOfWhatDoesNotFitBeforeThePrintDialog) {
  TGP17Preview preview;
  preview.SetPatientAndCourse(patient(), course(EncodeDate(2024, 3, 5), 12345.67));
  printerHooks(preview, {}, false);
  // Set after printerHooks, which would overwrite it. The event notes how many messages exist when
  // the dialog opens, so a 1 shows that the warning came first. Returning no parts makes Print
  // give up and return false.
  preview.Hooks().ChooseParts = [this](QPrinter&) {
    events << QStringLiteral("print dialog after %1 messages").arg(ui->messages.size());
    return TGP17PrintOptions{};
  };
  EXPECT_FALSE(preview.Print());
  EXPECT_EQ(ui->messageTexts(),
            QStringList{QStringLiteral("Some details do not fit on the GP17 and will not be printed:\r\nTotalPounds 12345")});
  EXPECT_EQ(events, QStringList{QStringLiteral("print dialog after 1 messages")});
}

TEST_F(GP17FormTest, WindowKeyboardAndDialogs) {
  TGP17Form form;
  form.SetPatientAndCourse(patient(), course(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("GP17"));
  EXPECT_TRUE(form.Gp17Btn()->isChecked());
  EXPECT_EQ(form.PaintBox()->size(), QSize(782, 1114));
  // Tab reaches the tool bar and the radio buttons.
  for (QWidget* w : {static_cast<QWidget*>(form.PrintButton()), static_cast<QWidget*>(form.CalibrateButton()),
                     static_cast<QWidget*>(form.Gp17Btn())})
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
  form.Gp17PrBtn()->click();
  EXPECT_EQ(form.Preview().Type(), gp17PR);
  EXPECT_TRUE(LoadDefaultGP17Type());
  // Arrows and Page Down scroll the form.
  form.resize(600, 500);
  // The window is 500 high and the form 1114, so there is something to scroll, but the scroll bar
  // gets its range only once the window is shown and its layout events have run.
  form.show();
  QApplication::processEvents();
  form.ScrollBox()->setFocus();
  QTest::keyClick(form.ScrollBox(), Qt::Key_PageDown);
  EXPECT_GT(form.ScrollBox()->verticalScrollBar()->value(), 0);
  form.hide();

  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  TGP17PrintForm print(printer);
  EXPECT_FALSE(print.OkButton()->isEnabled());
  EXPECT_TRUE(print.Parts().Empty());
  const char* accelerators[] = {"&Everything", "&Personal details only", "Personal details and &stamp", "&Treatment only"};
  const TGP17PrintOptions parts[] = {TGP17PrintOptions{poPersonal, poStamp, poTreatment}, TGP17PrintOptions{poPersonal},
                                     TGP17PrintOptions{poPersonal, poStamp}, TGP17PrintOptions{poTreatment}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(print.Choice(i)->text(), QString::fromLatin1(accelerators[i]));
    print.Choice(i)->click();
    EXPECT_EQ(print.Parts(), parts[i]) << accelerators[i];
    EXPECT_TRUE(print.OkButton()->isEnabled());
  }
  // 6 is 2 + 4, so these two parts hold bits 1 and 2 of the set; reordering the enumeration could
  // change the value.
  EXPECT_EQ(TGP17PrintOptions({poPersonal, poStamp}).Bits(), 6u);

  // Enter is Update Settings; a refused value keeps the dialog open.
  TPrinterCalibrationForm calibration(printer);
  EXPECT_EQ(calibration.PrinterLabel()->text(), QStringLiteral("Printer: PDF"));
  EXPECT_TRUE(calibration.UpdateButton()->isDefault());
  // A zero width is refused: the message appears and result() stays 0, the value it has while the
  // dialog has not been accepted.
  calibration.WidthEdit()->setText("0");
  calibration.HeightEdit()->setText("250");
  calibration.LeftEdit()->setText("4");
  calibration.TopEdit()->setText("4");
  calibration.Button2Click();
  EXPECT_EQ(calibration.result(), 0);
  EXPECT_EQ(ui->messageTexts().value(0), QString::fromLatin1(TPrinterCalibration::BadMeasurements));
  // The answer has to be queued before the click. With the width corrected and the other
  // measurements left as typed, the dialog closes as accepted although the answer is No.
  ui->answers.push_back(MessageButton::No);
  calibration.WidthEdit()->setText("190");
  calibration.Button2Click();
  EXPECT_EQ(calibration.result(), QDialog::Accepted);
}

}  // namespace

namespace {

// The calibration dialog follows the printer its print dialog picks: the printer's
// name and its own measurements are shown, and the sheet goes to that printer. (A
// machine without printers has only the PDF printer to pick.)
TEST_F(GP17FormTest, CalibrationDialogFollowsThePrinterPicked) {
  // The left edge later shows 85 / 20 = 4.25, rounded to 4.3, so that text tells that this stored
  // calibration was the one read.
  GP17Calibration::Write(QStringLiteral("PDF"), TPrinterScaling{-85.0, -85.0, 20.0, 20.0});
  testsupport::ScopedReportDialogs dialogs;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::NativeFormat);
  printer.setPrinterName(QStringLiteral("Front desk"));
  TPrinterCalibrationForm form(printer);
  // Plays the user picking the PDF printer: it changes the printer it is handed and returns true
  // for OK. The form has to read the printer again afterwards, as it was opened for "Front desk".
  dialogs.dialogs->print = [this](QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(path("sheet.pdf"));
    p.setResolution(600);
    return true;
  };
  form.Button1Click();
  EXPECT_EQ(form.PrinterLabel()->text(), QStringLiteral("Printer: PDF"));
  EXPECT_EQ(form.LeftEdit()->text(), QStringLiteral("4.3")) << "the PDF printer's own calibration";
  EXPECT_TRUE(QFile::exists(path("sheet.pdf")));
}

}  // namespace
