// The estimate and invoice window over a real practice data file with a fixed clock:
// the page filled from the practice's template with every stored text escaped, the
// dentist line, the template errors, when the page is rebuilt, printing to a PDF, the
// course bar's commands that open it, and its keys.

#include "PatientPagesTestSupport.h"

#include "model/Courses.h"
#include "model/FeeScales2.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "patient/DefaultTemplates.h"
#include "patient/DentalPatientFrm.h"
#include "patient/EstimateFrm.h"
#include "platform/SharedRoutines.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QFile>
#include <QPrinter>
#include <QPageSize>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <functional>
#include <QToolButton>

namespace {

using pagestest::PracticeTest;

QString pdfText(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  if (!process.waitForFinished(60000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The box round every word of the PDF's first page, in points from its top left.
QRectF pdfTextBounds(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-l"), QStringLiteral("1"), file,
                                              QStringLiteral("-")});
  if (!process.waitForFinished(60000)) return {};
  const QString xhtml = QString::fromUtf8(process.readAllStandardOutput());
  static const QRegularExpression word(
      QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\""));
  QRectF bounds;
  for (const QRegularExpressionMatch& m : word.globalMatch(xhtml)) {
    const QRectF box(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                     QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    bounds = bounds.isNull() ? box : bounds.united(box);
  }
  return bounds;
}

QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records each estimate window that is shown, and closes it as soon as its modal loop
// runs.
class TShownWindows : public QObject {
public:
  struct Shown {
    QString caption;
    std::shared_ptr<ITreatmentCourse> course;
    QString html;
    bool modal;
  };
  TShownWindows() { qApp->installEventFilter(this); }
  ~TShownWindows() override { qApp->removeEventFilter(this); }
  std::vector<Shown> shown;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* window = qobject_cast<TEstimateForm*>(object)) {
        shown.push_back({window->windowTitle(), window->Course(), window->Html(), window->isModal()});
        QMetaObject::invokeMethod(window, &QDialog::reject, Qt::QueuedConnection);
      }
    return false;
  }
};

QByteArray committedTemplate() {
  return readFile(testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("estimate-template.htm")));
}

// The course's date: before the calculator's time, so the fee scale describes its items.
const TDateTime CourseDate = EncodeDate(2018, 4, 20);

// One item of a course.
struct Item {
  const char* code;
  int32_t feeType;
  bool estimate;
  bool complete;
  int32_t tooth;
  double fee;
  double patientFee;
};

// Counts its rebuilds.
class TCountingEstimateForm : public TEstimateForm {
public:
  int rebuilds = 0;

protected:
  void Rebuild() override {
    ++rebuilds;
    TEstimateForm::Rebuild();
  }
};

class EstimateFormTest : public PracticeTest {
protected:
  void SetUp() override {
    PracticeTest::SetUp();
    auto scale = std::make_shared<TFeeScale2>();
    // Header: the date, the patient's maximum charge, the prior-approval limit; then per
    // line category, code, description, NHS code and a fee and charge per fee type.
    scale->LoadFromLines(
        TStringList(QStringList{"1/4/2018,384.30,390.00", "", "",
                                "Diagnosis,EXAM,Examination,0101,8.60,6.88,30.00,30.00,25.00,0.00",
                                "Restorative,FILL,Amalgam filling,1402,12.00,9.60,45.00,45.00,40.00,10.00",
                                "Periodontal,SCAL,Scale & polish,1001,11.00,8.80,30.00,30.00,30.00,12.50"}),
        false);
    scales->scales[EncodeDate(2018, 4, 1)] = scale;
    previousScales = std::exchange(FeeScalesManager(), scales);
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private", "Plan <Co>"}));
    mediator->prefs->GetPracticeAddress().SetText(u"Tay Dental Care\r\n4 High St & Quay\r\nPerth PH1 5AA");
  }
  void TearDown() override {
    FeeScalesManager() = previousScales;
    PracticeTest::TearDown();
  }

  // Writes a template under the base folder.
  void writeTemplate(const QString& relative, const QByteArray& bytes) {
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  // A stored patient with one course of the items; the bundle holds it.
  std::shared_ptr<TDentalPatientBundle> patientWithCourse(const QString& forename, const QString& surname,
                                                          int32_t dentist, std::initializer_list<Item> items,
                                                          TDateTime date = CourseDate) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(forename);
    patient->SetSurname(surname);
    patient->SetDentist(uint8_t(dentist));
    server->Save(patient, false);
    auto bundle = bundleOf(patient->GetID());
    auto course = bundle->GetOrCreateCourses()->AddCourse();
    course->SetDate(date);
    bundle->GetOrCreateCourses()->SetCurrentCourse(course);
    for (const Item& item : items) {
      auto treatment = course->NewTreatment();
      treatment->SetText(QString::fromUtf8(item.code));
      treatment->SetFeeType(item.feeType);
      TTreatmentStatus status;
      if (item.estimate) status.Include(TTreatmentState::tsEstimate);
      if (item.complete) status.Include(TTreatmentState::tsComplete);
      treatment->SetStatus(status);
      treatment->SetTooth(item.tooth);
      treatment->SetFees(item.fee, item.patientFee);
    }
    bundle->Save();
    return bundle;
  }
  static std::shared_ptr<ITreatmentCourse> courseOf(const std::shared_ptr<TDentalPatientBundle>& bundle) {
    return bundle->GetCourses()->GetCurrentCourse();
  }
  // The course of the committed page: tooth 16 with a known description, a baseline
  // item, one not estimated, a completed estimated one, "Scale & polish", and a fee
  // type the practice has no name for on an item the fee scale does not know.
  std::shared_ptr<TDentalPatientBundle> committedCourse(int32_t dentist = 1) {
    return patientWithCourse(QStringLiteral("Anne"), QStringLiteral("O'Neil & <Co>"), dentist,
                             {{"FILL", 2, true, false, 16, 45, 45},
                              {"EXAM", 0, true, false, 0, 0, 0},
                              {"EXAM", 2, false, true, 0, 30, 30},
                              {"EXAM", 2, true, true, 0, 30, 30},
                              {"SCAL", 3, true, false, 0, 30, 12.5},
                              {"XRAY", 7, true, false, 0, 12, 12}});
  }
  // A window over the bundle's course, the committed template in place for both modes.
  std::unique_ptr<TEstimateForm> windowOver(const std::shared_ptr<TDentalPatientBundle>& bundle, bool invoice = false) {
    auto window = std::make_unique<TEstimateForm>();
    window->SetInvoice(invoice);
    window->SetBundle(bundle);
    window->SetCourse(courseOf(bundle));
    return window;
  }
  void writeCommittedTemplates() {
    writeTemplate(QStringLiteral("Templates/Estimates/EstimateB.htm"), committedTemplate());
  }

  // The dental patient window over the bundle's patient, its current course current.
  std::unique_ptr<TDentalPatientForm> patientWindow(const std::shared_ptr<TDentalPatientBundle>& bundle) {
    std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
    form->SetPatientID(bundle->GetPatient()->GetID());
    return form;
  }

  // The command of the course bar's print menu.
  static QAction* menuCommand(TDentalPatientForm& form, const char* text) {
    for (QAction* action : form.PrintPopupMenu()->actions())
      if (action->text() == QString::fromUtf8(text)) return action;
    ADD_FAILURE() << "no command " << text;
    return new QAction(&form);
  }

  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();
  std::shared_ptr<IFeeScalesManager> previousScales;
};

TEST_F(EstimateFormTest, ThePageIsTheTemplateFilledWithTheCourseEveryStoredTextEscaped) {
  writeCommittedTemplates();
  auto window = windowOver(committedCourse());
  EXPECT_EQ(window->windowTitle(), "Estimate");
  EXPECT_TRUE(window->PrintButton()->isEnabled());
  EXPECT_EQ(window->PrintButton()->text(), "Print");
  EXPECT_EQ(window->PrintButton()->toolTip(), "Print the estimate");
  const QByteArray expected =
      readFile(testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("estimate-page.html")));
  EXPECT_EQ(window->Html().toUtf8(), expected);
  // What was stored shows as it was typed.
  const QString shown = window->HTMLViewer()->toPlainText();
  for (const char* text : {"Treatment estimate for Anne O'Neil & <Co>", "Amalgam filling (UR6)", "Scale & polish",
                           "Plan <Co>", "4 High St & Quay", "deposit of 10% is asked", "\u00a3117.00",
                           "Friday, March 15, 2024, at 10:30am"})
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << "\n" << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("columns:"))) << shown.toStdString();
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

// A course without estimated items: empty columns, and the totals all the same.
TEST_F(EstimateFormTest, ACourseWithoutEstimatedItemsShowsEmptyColumnsAndTheTotals) {
  writeCommittedTemplates();
  auto window = windowOver(patientWithCourse(QStringLiteral("Ann"), QStringLiteral("Ross"), 1,
                                             {{"EXAM", 2, false, true, 0, 30, 30}, {"EXAM", 0, true, false, 0, 0, 0}}));
  EXPECT_TRUE(window->Html().contains(
      QStringLiteral("<tr><td></td><td></td><td align=\"right\"></td><td align=\"right\"></td></tr>")))
      << window->Html().toStdString();
  EXPECT_TRUE(window->Html().contains(QStringLiteral("<b>\u00a30.00</b></td><td align=\"right\"><b>\u00a30.00</b>")))
      << window->Html().toStdString();
}

// The practice block: the dentist's name first when the patient has one on the staff
// list; a dentist who left the list is left out and the estimate still shows.
TEST_F(EstimateFormTest, ThePracticeBlockNamesTheDentistOnlyWhenTheStaffListHasThem) {
  writeCommittedTemplates();
  const struct {
    int32_t dentist;
    const char* block;
  } cases[] = {
      {1, "<p align=\"right\">Alice Dent<br>Tay Dental Care<br>4 High St &amp; Quay<br>Perth PH1 5AA<br></p>"},
      {DepartedID, "<p align=\"right\">Tay Dental Care<br>4 High St &amp; Quay<br>Perth PH1 5AA<br></p>"},
      {0, "<p align=\"right\">Tay Dental Care<br>4 High St &amp; Quay<br>Perth PH1 5AA<br></p>"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TEstimateForm> window;
    EXPECT_NO_THROW(window = windowOver(committedCourse(c.dentist))) << c.dentist;
    if (!window) continue;
    EXPECT_TRUE(window->Html().contains(QString::fromUtf8(c.block))) << c.dentist << "\n" << window->Html().toStdString();
    EXPECT_TRUE(window->Html().contains(QStringLiteral("Scale &amp; polish"))) << c.dentist;
  }
}

// Bad data: characters HTML gives a meaning to, control characters, a tooth of 0 or
// no tooth at all, and a fee type the practice has no name for.
TEST_F(EstimateFormTest, StoredTextsAndNumbersOutsideTheUsualShowWithoutBreakingThePage) {
  writeCommittedTemplates();
  auto window = windowOver(patientWithCourse(QStringLiteral("Ann") + QChar(0) + QString::fromUtf8("\x01\x1b"), QString::fromUtf8("Ross\tM\u00fcller <b>&amp; \u00a35"), 1,
                                             {{"FILL", 2, true, false, 0, 45, 45},
                                              {"FILL", 2, true, false, 99, 45, 45},
                                              {"SCAL", 9, true, false, 11, 30, 12.5}}));
  const QString html = window->Html();
  EXPECT_TRUE(html.contains(QStringLiteral("Amalgam filling<br>Amalgam filling<br>Scale &amp; polish (UR1)</td>")))
      << html.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("<td>Private<br>Private<br>Baseline</td>"))) << html.toStdString();
  const QString shown = window->HTMLViewer()->toPlainText();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("M\u00fcller <b>&amp; \u00a35"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("TOTAL"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("\u00a3120.00"))) << shown.toStdString();
}

// Every way the page cannot be built ends in its message before any window shows: the
// opener raises, and the course bar shows the error as the application does.
TEST_F(EstimateFormTest, ATemplateOrCourseThePageCannotBeBuiltForGivesItsMessageAndNoWindow) {
  const TCourseOpener previousEstimate = RegisterCourseOpener(QStringLiteral("Estimate"), {});
  const TCourseOpener previousInvoice = RegisterCourseOpener(QStringLiteral("Invoice"), {});
  RegisterEstimateOpeners();
  const QString file = path(QStringLiteral("Templates/Estimates/EstimateB.htm"));
  const struct {
    const char* templateText;  // null: no template
    TDateTime courseDate;
    QString message;
  } cases[] = {
      {nullptr, CourseDate, QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(file)},
      {"<p>%s</p>", CourseDate, QStringLiteral("Splitter character (\"|\") not found in HTML templates file %1").arg(file)},
      {"<p>%s %d</p>|<tr>%s</tr>", CourseDate, QStringLiteral("Invalid argument index in format \"<p>%s %d</p>\"")},
      {"<p>100% sure</p>|<tr>%s</tr>", CourseDate, QStringLiteral("Invalid format specifier : \"<p>100% sure</p>\"")},
      {"<p>%8:s</p>|<tr>%s</tr>", CourseDate, QStringLiteral("Invalid argument index in format \"<p>%8:s</p>\"")},
      {"<p>%s</p>|<tr>%s %5:s</tr>", CourseDate, QStringLiteral("Invalid argument index in format \"<tr>%s %5:s</tr>\"")},
      {"<p>%s</p>|<tr>%s</tr>", EncodeDate(2018, 3, 31),
       QStringLiteral("Cannot get a fee scale for date 31/03/2018")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    QFile::remove(file);
    if (c.templateText) writeTemplate(QStringLiteral("Templates/Estimates/EstimateB.htm"), c.templateText);
    auto bundle = patientWithCourse(QStringLiteral("Ann"), QStringLiteral("Ross"), 1,
                                    {{"FILL", 2, true, false, 16, 45, 45}}, c.courseDate);
    // The window itself raises the message.
    TEstimateForm window;
    window.SetBundle(bundle);
    try {
      window.SetCourse(courseOf(bundle));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(ExceptionMessage(e), c.message);
    }
    // The course bar's command shows it, and no window.
    auto form = patientWindow(bundle);
    ASSERT_TRUE(form->CurrentCourse());
    TShownWindows windows;
    ui->messages.clear();
    menuCommand(*form, "&Estimate")->trigger();
    // (The application's error box ends the message with a full stop.)
    EXPECT_EQ(ui->messageTexts(), QStringList{c.message + u'.'});
    EXPECT_TRUE(windows.shown.empty());
  }
  RegisterCourseOpener(QStringLiteral("Estimate"), previousEstimate);
  RegisterCourseOpener(QStringLiteral("Invoice"), previousInvoice);
}

// "&Estimate" and "Invoice" of the course bar open the window modally over the
// window's current course, each in its mode with its template.
TEST_F(EstimateFormTest, TheCourseBarsCommandsOpenTheWindowInTheirMode) {
  writeCommittedTemplates();
  writeTemplate(QStringLiteral("Templates/Invoices/Invoice.htm"), "<h1>Invoice for %1:s</h1>|");
  const TCourseOpener previousEstimate = RegisterCourseOpener(QStringLiteral("Estimate"), {});
  const TCourseOpener previousInvoice = RegisterCourseOpener(QStringLiteral("Invoice"), {});
  RegisterEstimateOpeners();
  auto form = patientWindow(committedCourse());
  TShownWindows windows;
  menuCommand(*form, "&Estimate")->trigger();
  menuCommand(*form, "Invoice")->trigger();
  RegisterCourseOpener(QStringLiteral("Estimate"), previousEstimate);
  RegisterCourseOpener(QStringLiteral("Invoice"), previousInvoice);
  ASSERT_EQ(windows.shown.size(), 2u);
  EXPECT_EQ(windows.shown[0].caption, "Estimate");
  EXPECT_EQ(windows.shown[1].caption, "Invoice");
  for (const auto& shown : windows.shown) {
    EXPECT_TRUE(shown.modal);
    EXPECT_EQ(shown.course, form->CurrentCourse());
  }
  EXPECT_EQ(windows.shown[0].html.toUtf8(),
            readFile(testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("estimate-page.html"))));
  EXPECT_EQ(windows.shown[1].html, "<h1>Invoice for Anne O'Neil &amp; &lt;Co&gt;</h1>");
  EXPECT_TRUE(ui->messages.empty()) << ui->messageTexts().join(u'|').toStdString();
}

// The page is built when a different course is given, none included; the mode
// changes the caption and the template the next build reads, nothing else.
TEST_F(EstimateFormTest, ThePageIsRebuiltOnlyForADifferentCourse) {
  writeTemplate(QStringLiteral("Templates/Estimates/EstimateB.htm"), "<p>estimate %1:s</p>|");
  writeTemplate(QStringLiteral("Templates/Invoices/Invoice.htm"), "<p>invoice %1:s</p>|");
  auto first = patientWithCourse(QStringLiteral("Ann"), QStringLiteral("Ross"), 1, {});
  auto second = patientWithCourse(QStringLiteral("Bea"), QStringLiteral("Ross"), 1, {});
  TCountingEstimateForm window;
  EXPECT_EQ(window.windowTitle(), "Estimate");
  EXPECT_FALSE(window.PrintButton()->isEnabled());
  const struct {
    std::function<void()> step;
    int rebuilds;
    const char* caption;
    const char* html;
    bool print;
  } steps[] = {
      {[&] { window.SetInvoice(true); }, 0, "Invoice", "", false},
      {[&] { window.SetCourse(nullptr); }, 0, "Invoice", "", false},
      {[&] {
         window.SetBundle(first);
         window.SetCourse(courseOf(first));
       },
       1, "Invoice", "<p>invoice Ann Ross</p>", true},
      {[&] { window.SetCourse(courseOf(first)); }, 1, "Invoice", "<p>invoice Ann Ross</p>", true},
      {[&] { window.SetInvoice(false); }, 1, "Estimate", "<p>invoice Ann Ross</p>", true},
      {[&] {
         window.SetBundle(second);
         window.SetCourse(courseOf(second));
       },
       2, "Estimate", "<p>estimate Bea Ross</p>", true},
      {[&] { window.SetCourse(nullptr); }, 3, "Estimate", "", false},
      {[&] { window.SetCourse(nullptr); }, 3, "Estimate", "", false},
  };
  int index = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(index++);
    s.step();
    EXPECT_EQ(window.rebuilds, s.rebuilds);
    EXPECT_EQ(window.windowTitle(), s.caption);
    EXPECT_EQ(window.Html(), s.html);
    EXPECT_EQ(window.HTMLViewer()->toPlainText().trimmed().isEmpty(), !*s.html);
    EXPECT_EQ(window.PrintButton()->isEnabled(), s.print);
  }
}

// The template is found without regard to case, read again at each build, and read
// as UTF-8 when it is (a byte-order mark dropped), else as Windows-1252.
TEST_F(EstimateFormTest, TheTemplateIsFoundInAnyCaseAndReadInEitherEncodingAtEachBuild) {
  const QByteArray windows1252 = committedTemplate();
  const QByteArray utf8 = "\xEF\xBB\xBF" + QString::fromLatin1(windows1252).toUtf8();
  ASSERT_TRUE(windows1252.contains('\xA3'));
  const QByteArray expected =
      readFile(testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("estimate-page.html")));
  const struct {
    const char* file;
    QByteArray bytes;
    bool invoice;
  } cases[] = {
      {"templates/ESTIMATES/estimateb.HTM", windows1252, false},
      {"Templates/Estimates/EstimateB.htm", utf8, false},
      {"TEMPLATES/invoices/INVOICE.htm", utf8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    QDir(path(QStringLiteral("templates"))).removeRecursively();
    QDir(path(QStringLiteral("Templates"))).removeRecursively();
    QDir(path(QStringLiteral("TEMPLATES"))).removeRecursively();
    writeTemplate(QString::fromUtf8(c.file), c.bytes);
    auto window = windowOver(committedCourse(), c.invoice);
    EXPECT_EQ(window->TemplateFileName(), path(QString::fromUtf8(c.file)));
    EXPECT_EQ(window->Html().toUtf8(), expected);
    EXPECT_EQ(window->windowTitle(), c.invoice ? "Invoice" : "Estimate");
  }
  // Changed between two builds: the second reads the new text.
  writeTemplate(QStringLiteral("TEMPLATES/invoices/INVOICE.htm"), "<p>%1:s, thank you</p>|");
  auto window = windowOver(committedCourse(), true);
  EXPECT_EQ(window->Html(), "<p>Anne O'Neil &amp; &lt;Co&gt;, thank you</p>");
}

// Print: the print dialog over the current printer, every page; cancelled, nothing.
TEST_F(EstimateFormTest, PrintingWritesTheRowsAndTotalsToThePrinterTheDialogSetUp) {
  writeCommittedTemplates();
  auto window = windowOver(committedCourse());
  const QString pdf = path(QStringLiteral("estimate.pdf"));
  int fromPage = -1, toPage = -1;
  dialogs.dialogs->print = [&](QPrinter& printer) {
    fromPage = printer.fromPage();
    toPage = printer.toPage();
    return false;
  };
  window->PrintButton()->click();
  EXPECT_EQ(dialogs.dialogs->printCount, 1);
  EXPECT_EQ(fromPage, 0);  // every page offered
  EXPECT_EQ(toPage, 0);
  EXPECT_FALSE(QFile::exists(pdf));

  dialogs.dialogs->print = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  };
  window->PrintButton()->click();
  EXPECT_EQ(dialogs.dialogs->printCount, 2);
  const QString printed = pdfText(pdf);
  const QString flat = printed.simplified();
  for (const char* expected : {"Treatment estimate for Anne O'Neil & <Co>", "Alice Dent", "4 High St & Quay",
                               "Amalgam filling", "(UR6)", "Scale & polish", "Plan <Co>", "12.50",
                               "TOTAL \u00a3117.00 \u00a399.50", "deposit of 10% is asked"})
    EXPECT_TRUE(flat.contains(QString::fromUtf8(expected))) << expected << "\n" << printed.toStdString();
  // 2 cm (56.7 points) from the sheet's left, top and right edges.
  const QRectF text = pdfTextBounds(pdf);
  const QSizeF sheet = QPageSize(QPageSize::A4).size(QPageSize::Point);
  EXPECT_NEAR(text.left(), 56.7, 1.5);
  EXPECT_NEAR(text.top(), 56.7, 1.5);
  EXPECT_NEAR(sheet.width() - text.right(), 56.7, 1.5);
  EXPECT_FALSE(CurrentPrinter().fullPage());  // the printer is left as it was
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

// The print dialog accepted on a computer without a printer (Qt's printer is then a
// PDF printer without a file): the estimate and the invoice say that no printer is
// available. A PDF file that exists, chosen in the dialog, is replaced by the page.
TEST_F(EstimateFormTest, APrintThatCannotStartSaysSoAndAFileChosenInTheDialogIsReplaced) {
  InstallDefaultTemplates();
  const QString pdf = path(QStringLiteral("chosen.pdf"));
  for (const bool invoice : {false, true}) {
    SCOPED_TRACE(invoice ? "invoice" : "estimate");
    auto window = windowOver(committedCourse(), invoice);
    handled.clear();
    dialogs.dialogs->print = [&](QPrinter& printer) {
      printer.setOutputFileName(QString());
      printer.setOutputFormat(QPrinter::PdfFormat);
      return true;
    };
    window->PrintButton()->click();
    EXPECT_EQ(handled, QStringList{invoice ? QStringLiteral("No printer is available to print the invoice")
                                           : QStringLiteral("No printer is available to print the estimate")});

    {
      QFile file(pdf);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("an earlier page");
    }
    handled.clear();
    dialogs.dialogs->print = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      return true;
    };
    window->PrintButton()->click();
    EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
    const QString printed = pdfText(pdf).simplified();
    EXPECT_TRUE(printed.contains(QStringLiteral("Amalgam filling")) && printed.contains(QStringLiteral("TOTAL")))
        << printed.toStdString();
    EXPECT_EQ(QDir(path(QString())).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList{});
  }
}

// A new practice has no pages of its own: the program's defaults are put in place at
// start, and the estimate and the invoice print from them.
TEST_F(EstimateFormTest, ANewPracticePrintsItsEstimateAndInvoiceFromTheDefaultPages) {
  const QStringList written = InstallDefaultTemplates();
  EXPECT_TRUE(written.contains(path(TEstimateForm::EstimateTemplate))) << written.join(u'|').toStdString();
  EXPECT_TRUE(written.contains(path(TEstimateForm::InvoiceTemplate))) << written.join(u'|').toStdString();
  const auto bundle = committedCourse();
  const struct {
    bool invoice;
    const char* heading;
  } cases[] = {{false, "Treatment estimate for Anne O'Neil & <Co>"}, {true, "Invoice"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    auto window = windowOver(bundle, c.invoice);
    const QString pdf = path(c.invoice ? QStringLiteral("invoice.pdf") : QStringLiteral("estimate.pdf"));
    dialogs.dialogs->print = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      return true;
    };
    window->PrintButton()->click();
    const QString flat = pdfText(pdf).simplified();
    for (const char* expected : {c.heading, "Anne O'Neil & <Co>", "4 High St & Quay", "Amalgam filling", "(UR6)",
                                 "Plan <Co>", "TOTAL \u00a3117.00 \u00a399.50"})
      EXPECT_TRUE(flat.contains(QString::fromUtf8(expected))) << expected << "\n" << flat.toStdString();
  }
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

// A practice's own page, found as the program finds it, is never written over; only
// the missing ones are put in place.
TEST_F(EstimateFormTest, APracticesOwnTemplatesAreKeptAndOnlyTheMissingOnesWritten) {
  writeTemplate(QStringLiteral("Templates/ESTIMATES/estimateb.htm"), "<p>our estimate %1:s</p>|");
  writeTemplate(QStringLiteral("Templates/Receipts/Receipt.htm"), "<p>our receipt</p>");
  const QStringList written = InstallDefaultTemplates();
  EXPECT_EQ(written, QStringList{path(TEstimateForm::InvoiceTemplate)});
  EXPECT_EQ(readFile(path(QStringLiteral("Templates/ESTIMATES/estimateb.htm"))), "<p>our estimate %1:s</p>|");
  EXPECT_EQ(readFile(path(QStringLiteral("Templates/Receipts/Receipt.htm"))), "<p>our receipt</p>");
  EXPECT_FALSE(QFile::exists(path(TEstimateForm::EstimateTemplate)));
  // Again: nothing more to write.
  EXPECT_TRUE(InstallDefaultTemplates().isEmpty());
  auto window = windowOver(committedCourse());
  EXPECT_EQ(window->Html(), "<p>our estimate Anne O'Neil &amp; &lt;Co&gt;</p>");
}

// Escape closes the window, Tab reaches Print and Space presses it, the arrow and
// page keys scroll the page.
TEST_F(EstimateFormTest, TheKeysScrollThePagePressPrintAndClose) {
  writeCommittedTemplates();
  auto bundle = committedCourse();
  auto course = courseOf(bundle);
  for (int i = 0; i < 60; ++i) {
    auto treatment = course->NewTreatment();
    treatment->SetText(QStringLiteral("SCAL"));
    treatment->SetFeeType(2);
    treatment->SetFees(30, 30);
  }
  auto window = windowOver(bundle);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
  QTextBrowser* viewer = window->HTMLViewer();
  EXPECT_EQ(QApplication::focusWidget(), viewer);
  QScrollBar* bar = viewer->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const struct {
    Qt::Key key;
    bool down;
  } scrolls[] = {{Qt::Key_Down, true}, {Qt::Key_PageDown, true}, {Qt::Key_Up, false}, {Qt::Key_PageUp, false}};
  for (const auto& s : scrolls) {
    const int before = bar->value();
    QTest::keyClick(viewer, s.key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.down ? bar->value() > before : bar->value() < before; }, 60000))
        << s.key;
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->PrintButton());
  QTest::keyClick(window->PrintButton(), Qt::Key_Space);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.dialogs->printCount == 1; }, 60000));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 60000));
  EXPECT_EQ(window->result(), QDialog::Rejected);
}

}  // namespace
