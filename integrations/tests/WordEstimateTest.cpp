// The Word estimate over a real practice data file: the chooser, the five handlers and
// the table, against a recording Word.

#include "integrations/DocxWord.h"
#include "integrations/WordEstimate.h"
#include "integrations/tests/DocxReadBack.h"
#include "integrations/tests/FakeWord.h"

#include "dataserver/TarvisServer.h"
#include "integrations/DocxPackage.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/PracticePrefs.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientFrm.h"
#include "patient/PatientFormBridge.h"
#include "patient/PatientTabReg.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/testsupport/FakeReportDialogs.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using fakeword::ScopedFakeWord;

// Descriptions by the item's text, as the fee scale would give them.
class TFakeFeeInfo : public IFeeInformationService {
public:
  // The description is the one thing filled in; both double arguments stay as the caller had them.
  // A treatment with text FILL gives "About FILL", so a table showing that text took it from this
  // service.
  void GetFeeInformation(TTreatment& treatment, QString& description, double&, double&) override {
    description = "About " + treatment.GetText();
  }
};

// One treatment for a test course. Fee types count from 1 in the fee scale names, so 2 is
// "Private" in the list set up below, while 0 marks a baseline item that gets no row in the table.
struct Item {
  const char* code;
  int32_t feeType;
  bool estimate;
  double patientFee;
};

// Puts a practice data file, a mediator and a fee scale manager of its own behind the global
// accessors for the length of a test. The mediator and scales stay reachable as members, so a test
// can change them after SetUp and the code under test sees the change.
class WordEstimateTest : public testsupport::TempFolders {
protected:
  // The base SetUp comes first because path() depends on its temporary folder. Every global
  // replaced here has its counterpart in TearDown; a new one needs the same, or it leaks into the
  // tests that follow in the process.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // The third name carries markup characters, to show that a name reaches the table as text.
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private", "Plan <Co>"}));
    previousMediator = SetMediator(mediator);
    // An empty scale valid from 1 January 2024 covers the default course date of 1 March 2024. It
    // holds no items, which is enough here because descriptions come from TFakeFeeInfo.
    scales->scales[EncodeDate(2024, 1, 1)] = std::make_shared<TFeeScale2>();
    // FeeScalesManager() yields a reference, so the exchange installs the fake and keeps the old
    // manager in one step.
    previousScales = std::exchange(FeeScalesManager(), scales);
  }
  // The globals go back before the temporary folders are removed, and the data server is let go
  // while its folder still exists.
  void TearDown() override {
    FeeScalesManager() = previousScales;
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // Builds a course in memory for a newly stored patient. The patient has to be saved before the
  // bundle can load it by ID; the course itself is not saved. Each call replaces the bundle
  // member, so afterwards that member refers to the patient of the latest call.
  std::shared_ptr<ITreatmentCourse> course(std::initializer_list<Item> items, TDateTime date = EncodeDate(2024, 3, 1)) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename("Ann");
    patient->SetSurname("O'Neil & <Co>");
    server->Save(patient, false);
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(patient->GetID());
    auto made = bundle->GetOrCreateCourses()->AddCourse();
    made->SetDate(date);
    for (const Item& item : items) {
      auto treatment = made->NewTreatment();
      treatment->SetText(QString::fromUtf8(item.code));
      treatment->SetFeeType(item.feeType);
      TTreatmentStatus status;
      // Without the estimate flag the status stays empty, which is how a test makes an item that
      // the estimate must leave out.
      if (item.estimate) status.Include(TTreatmentState::tsEstimate);
      treatment->SetStatus(status);
      // Both amounts get the same figure, so these tests do not tell apart which of the two the
      // table prints.
      treatment->SetFees(item.patientFee, item.patientFee);
    }
    return made;
  }

  // Runs the handlers over a template with these bookmarks; answers Word's log.
  QStringList run(const std::shared_ptr<ITreatmentCourse>& course, const QStringList& bookmarks) {
    // The fake hands these names out as the template's bookmarks, so they must be in place before
    // Execute starts Word and adds the document.
    word.app->templateBookmarks = std::vector<QString>(bookmarks.begin(), bookmarks.end());
    TWordTemplate wordTemplate("/t/e.dotx");
    TWordEstimateSources sources;
    // A fixed name, independent of the stored patient, so the expected log can spell it out.
    sources.patientName = [] { return QStringLiteral("Ann O'Neil"); };
    sources.course = course;
    sources.feeInfo = std::make_shared<TFakeFeeInfo>();
    sources.feeTypeName = [this](int32_t type) { return mediator->prefs->GetFeeScaleName(type); };
    AddWordEstimateHandlers(wordTemplate, sources);
    // An exception becomes a last log entry instead of ending the test. That lets a test see what
    // Word was told before the error got out, such as screen updating being switched back on.
    try {
      wordTemplate.Execute();
    } catch (const Exception& error) {
      word.app->log << "raised " + error.message();
    }
    // The log is never cleared here: a second run in the same test adds to the first unless the
    // test empties it in between.
    return word.app->log;
  }

  // Monday 1 March 2027, 9:05.
  testsupport::FixedClock clock{EncodeDate(2027, 3, 1) + EncodeTime(9, 5, 0, 0)};
  testsupport::ScopedUserInteraction ui;
  testsupport::ScopedReportDialogs dialogs;
  // Word starts out not running, which is why the expected logs begin with "started".
  ScopedFakeWord word{ScopedFakeWord::NotRunning};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TDentalPatientBundle> bundle;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  // The same object is installed as the global manager, so emptying its scales makes every later
  // lookup through that manager fail.
  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();

private:
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<IFeeScalesManager> previousScales;
};

// The course is checked before anything else happens: with none current, neither the file chooser
// nor Word is touched.
TEST_F(WordEstimateTest, WithoutACourseNothingIsChosenOrStarted) {
  TDentalPatientForm form;
  ASSERT_EQ(form.CurrentCourse(), nullptr);
  RunWordEstimate(form);
  EXPECT_TRUE(dialogs.dialogs->openRequests.isEmpty());
  EXPECT_TRUE(word.app->log.isEmpty());
}

// The chooser's answer is left unset, which stands for a cancel. The request must still have been
// made once, with the right title, filter and folder.
TEST_F(WordEstimateTest, ChooserAsksForATemplateAndCancelLeavesWordAlone) {
  TDentalPatientForm form;
  form.SetCurrentCourse(course({{"EXAM", 1, true, 20}}));
  RunWordEstimate(form);
  ASSERT_EQ(dialogs.dialogs->openRequests.size(), 1);
  const TOpenDialogRequest& request = dialogs.dialogs->openRequests.front();
  EXPECT_EQ(request.Title, "Choose Template");
  EXPECT_EQ(request.DefaultExt, "dot");
  EXPECT_EQ(request.Filter, "Word Template (*.dot;*.dotx)|*.dot;*.dotx|Any file (*.*)|*.*");
  EXPECT_TRUE(request.FileMustExist);
  // Only the end of the folder is compared, after making it absolute, since the start depends on
  // where the test runs.
  EXPECT_TRUE(QDir(request.Folder).absolutePath().endsWith("Templates/Estimates")) << request.Folder.toStdString();
  EXPECT_TRUE(word.app->log.isEmpty());
  // The form's fee information must not outlive the run, even one that stops at the chooser.
  EXPECT_EQ(form.EstimateFeeInfo, nullptr);
}

// The smallest complete run: one bookmark, "Comments", which gets no text and only receives the
// cursor. Comparing the whole log fixes the order: screen updating goes off before the document is
// worked on and comes back on before Word is shown.
TEST_F(WordEstimateTest, ChosenTemplateFilledAndFeeInfoClearedAfter) {
  TDentalPatientForm form;
  form.SetCurrentCourse(course({{"EXAM", 1, true, 20}}));
  dialogs.dialogs->openAnswer = "/t/chosen.dotx";
  word.app->templateBookmarks = {"Comments"};
  RunWordEstimate(form);
  EXPECT_EQ(word.app->log, (QStringList{"started", "Add /t/chosen.dotx false", "ScreenUpdating false", "GoTo -1 Comments",
                                        "ScreenUpdating true", "Visible true"}));
  EXPECT_EQ(form.EstimateFeeInfo, nullptr);
}

// "Comments" is first in the bookmark list but visited last, so that the user finds the cursor
// there once everything else is filled.
TEST_F(WordEstimateTest, HandlersAndTable) {
  // The first item is not estimated and the third is baseline (fee type 0): data rows
  // still start in the first column.
  auto estimated = course({{"EXAM", 1, false, 20}, {"FILL", 2, true, 45}, {"BASE", 0, true, 0}, {"SCAL", 3, true, 12.5}});
  QStringList log = run(estimated, {"Comments", "PatientName", "PatientTotal", "PrintDate", "Treatment"});
  // Of the four items EXAM lacks the estimate flag and BASE has fee type 0, leaving two rows plus
  // the heading: 3 rows by 3 columns. Fee type 2 prints as "Private", 3 as "Plan <Co>", and 12.5
  // as "12.50". Each cell is followed by a move right except the last; in Word, moving on from a
  // table's last cell would add an empty row.
  const QStringList table{"AddTable Treatment 3 3", "Width 1 250", "Width 2 50", "Width 3 80", "SelectCell 1 1",
                          "Bold true", "TypeText Description", "MoveRight 12 1 0",
                          "Bold true", "TypeText Type", "MoveRight 12 1 0",
                          "Alignment 2", "Bold true", "TypeText Amount", "MoveRight 12 1 0",
                          "TypeText About FILL", "MoveRight 12 1 0", "TypeText Private", "MoveRight 12 1 0", "Alignment 2", "TypeText 45.00",
                          "MoveRight 12 1 0",
                          "TypeText About SCAL", "MoveRight 12 1 0", "TypeText Plan <Co>", "MoveRight 12 1 0", "Alignment 2", "TypeText 12.50"};
  // The two bytes are the UTF-8 form of the pound sign, hence fromUtf8. The amount is asked of the
  // course itself, so this checks where the total goes and how it is formatted, not how it is
  // summed.
  QStringList want{"started", "Add /t/e.dotx false", "ScreenUpdating false", "SetText PatientName=Ann O'Neil",
                   QString::fromUtf8("SetText PatientTotal=\xC2\xA3") + QString::asprintf("%.2f", estimated->GetTotal(1, 0)),
                   "SetText PrintDate=Monday, March 1, 2027, at 9:05am "};
  want << table << "GoTo -1 Comments" << "ScreenUpdating true" << "Visible true";
  EXPECT_EQ(log, want);
}

// Covers two ends of the table handler: nothing to list, and a fee scale that cannot be found.
TEST_F(WordEstimateTest, NoEstimatedItemsNoTableAndNoFeeScaleEndsTheRun) {
  // One item is not estimated and the other is baseline, so no row remains. The table is then left
  // out altogether rather than added with headings alone, and the run still ends normally.
  EXPECT_EQ(run(course({{"EXAM", 1, false, 20}, {"BASE", 0, true, 0}}), {"Treatment"}),
            (QStringList{"started", "Add /t/e.dotx false", "ScreenUpdating false", "ScreenUpdating true", "Visible true"}));
  // Both runs share one fake Word, so the first run's entries have to go; otherwise its "Visible
  // true" would satisfy the check below.
  word.app->log.clear();
  scales->scales.clear();
  QStringList log = run(course({{"FILL", 2, true, 45}}, EncodeDate(2023, 6, 1)), {"Treatment", "Unused"});
  // With the error as the last entry, finding these two in the log proves that Word was restored
  // and shown before the exception reached the caller.
  EXPECT_TRUE(log.contains("ScreenUpdating true") && log.contains("Visible true"));
  EXPECT_TRUE(log.last().startsWith("raised Cannot get a fee scale for date ")) << log.last().toStdString();
}

}  // namespace

namespace {

// The whole estimate on the committed template through the document stand-in: read
// back by python-docx and by LibreOffice.
class WordEstimateDocumentTest : public WordEstimateTest {
protected:
  void SetUp() override {
    WordEstimateTest::SetUp();
    Word::SetGetActiveObject(nullptr);
    DocxWord::Register(path("Documents"));
    QDir().mkpath(path("Documents"));
  }
  void TearDown() override {
    Word::SetGetActiveObject(nullptr);
    Word::SetCreateComObject(nullptr);
    WordEstimateTest::TearDown();
  }
  testsupport::ScopedShellOpen shell;
};

TEST_F(WordEstimateDocumentTest, EstimateReadsBackInPythonDocxAndLibreOffice) {
  const QString templateFile = testsupport::fixturePath("integrations", "estimate-template.dotx");
  auto made = course({{"EXAM", 1, false, 20}, {"FILL", 2, true, 45}, {"BASE", 0, true, 0}, {"SCAL", 3, true, 12.5}});
  TWordEstimateSources sources;
  // Here the name comes from the stored patient, whose surname contains & and <. Those have to be
  // escaped in the document's XML for the readers below to accept it.
  sources.patientName = [this] { return bundle->GetOrCreatePatient()->GetFullName(); };
  sources.course = made;
  sources.feeInfo = std::make_shared<TFakeFeeInfo>();
  sources.feeTypeName = [this](int32_t type) { return mediator->prefs->GetFeeScaleName(type); };
  TWordTemplate wordTemplate(templateFile);
  AddWordEstimateHandlers(wordTemplate, sources);
  wordTemplate.Execute();
  // The first document a run creates is called Document1; the same name is expected of the path
  // given to the shell.
  const QString written = QDir(path("Documents")).filePath("Document1.docx");
  ASSERT_EQ(shell->opened, QStringList{written});

  const QJsonObject back = docxreadback::readBack(written);
  const QJsonArray tables = back["tables"].toArray();
  ASSERT_EQ(tables.size(), 1);
  const QJsonObject table = tables[0].toObject();
  EXPECT_EQ(table["widths"].toArray(), QJsonDocument::fromJson("[250,50,80]").array());
  EXPECT_EQ(table["cellWidths"].toArray(), QJsonDocument::fromJson("[250,50,80]").array());
  const QJsonArray rows = table["rows"].toArray();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[1].toArray()[0].toObject()["text"], "About FILL");
  EXPECT_EQ(rows[2].toArray()[0].toObject()["text"], "About SCAL");
  EXPECT_EQ(rows[1].toArray()[1].toObject()["text"], "Private");
  EXPECT_EQ(rows[2].toArray()[1].toObject()["text"], "Plan <Co>");
  EXPECT_EQ(rows[1].toArray()[2].toObject()["text"], "45.00");
  EXPECT_TRUE(rows[0].toArray()[2].toObject()["right"].toBool());
  EXPECT_TRUE(rows[0].toArray()[0].toObject()["bold"].toBool());
  // Bold is switched on for the heading cells only and must not carry over into the first data
  // row.
  EXPECT_FALSE(rows[1].toArray()[0].toObject()["bold"].toBool());
  // Filling a bookmark must leave the bookmark itself in place, in document order, including those
  // without a handler. "PatientTotal" is listed twice because the total stands in the document
  // twice.
  EXPECT_EQ(back["bookmarks"].toArray(),
            QJsonDocument::fromJson(R"(["PatientName","PrintDate","PatientTotal","PatientTotal","Treatment","Comments","Unused","_GoBack"])").array());
  const QJsonArray body = back["body"].toArray();
  const qsizetype tableAt = body.toVariantList().indexOf(QVariant("tbl"));
  // indexOf gives -1 when there is no table, so this one check covers both a missing table and one
  // with nothing before it.
  ASSERT_GT(tableAt, 0);
  EXPECT_EQ(body[tableAt + 1], "p");

  // LibreOffice reads it too.
  const QString soffice = QStandardPaths::findExecutable("soffice");
  // A missing LibreOffice fails the test instead of skipping it, so a machine without it cannot
  // pass unnoticed.
  ASSERT_FALSE(soffice.isEmpty()) << "no soffice (scripts/install-deps installs libreoffice-writer-nogui)";
  QProcess convert;
  // The profile lies in the temporary folder, which keeps the conversion apart from the user's own
  // settings and from a LibreOffice that is already open.
  convert.start(soffice, {"--headless", "--norestore", "-env:UserInstallation=" + QUrl::fromLocalFile(path("lo-profile")).toString(),
                          "--convert-to", "pdf", "--outdir", path("pdf"), written});
  // Five minutes, in milliseconds, because a first start has to build the new profile.
  ASSERT_TRUE(convert.waitForFinished(300000));
  const QString pdf = QDir(path("pdf")).filePath("Document1.pdf");
  // The conversion is judged by whether the PDF exists; the process's error output is shown if it
  // does not.
  ASSERT_TRUE(QFileInfo::exists(pdf)) << convert.readAllStandardError().toStdString();
  QProcess text;
  // -layout keeps the text of a table row together on the page, and the final "-" sends it to
  // standard output.
  text.start("pdftotext", {"-layout", pdf, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString page = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(page.contains(bundle->GetOrCreatePatient()->GetFullName())) << page.toStdString();
  EXPECT_TRUE(page.contains(QString::fromUtf8("\xC2\xA3") + QString::asprintf("%.2f", made->GetTotal(1, 0)))) << page.toStdString();
  // Positions in the extracted text stand for the order on the page. A missing text gives -1 and
  // breaks the chain, so this also checks that all three are present.
  const qsizetype headings = page.indexOf("Description"), first = page.indexOf("45.00"), second = page.indexOf("12.50");
  EXPECT_TRUE(headings >= 0 && headings < first && first < second) << page.toStdString();
  QProcess picture;
  // Draws the first page alone at 60 dpi. pdftoppm adds a page number to the name, hence the
  // wildcard in the check; the picture's content is not examined.
  picture.start("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", pdf, path("pdf/estimate")});
  ASSERT_TRUE(picture.waitForFinished(60000));
  EXPECT_FALSE(QDir(path("pdf")).entryList({"estimate*.png"}).isEmpty());
}

}  // namespace

namespace {

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A file that
// cannot be opened marks the test as failed and yields empty bytes.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// The Word estimate from the patient window's print menu as the programs set it up
// ("UseWordForEstimates" on, the opener registered from apps/): the chosen template
// filled through the document stand-in, written into the documents folder and opened.
class WordEstimateWindowTest : public WordEstimateDocumentTest {
protected:
  void SetUp() override {
    WordEstimateDocumentTest::SetUp();
    RegisterPatientFormMaker();
    // A description with markup characters; a fee type's name with control characters.
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private", "Plan\x01 <Co>\x0B"}));
    // Unlike the empty scale of the base fixture, this one has items, since the window looks
    // descriptions up for itself: FILL becomes "Filling & <seal>". The manager shares this map, so
    // replacing the entry is enough.
    auto scale = std::make_shared<TFeeScale2>();
    scale->LoadFromLines(TStringList(QStringList{
                             "1/1/2024,384.30,390.00", "", "",
                             "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00,35.00,35.00",
                             "Restorative,FILL,Filling & <seal>,1401,40.00,32.00,45.00,45.00,50.00,50.00",
                             "Periodontal,SCAL,Scale and polish,1001,23.80,19.04,30.00,30.00,12.50,12.50"}),
                         false);
    scales->scales.clear();
    scales->scales[EncodeDate(2024, 1, 1)] = scale;
    setUseWord(true);
    // Registering an empty opener is the way to get the previous one back for TearDown; the real
    // opener is registered straight after.
    previousOpener = RegisterCourseOpener(QStringLiteral("WordEstimate"), {});
    RegisterWordEstimateOpener();
  }
  void TearDown() override {
    // The window goes first, while the server, mediator and scales it works with are still there.
    bridge.reset();
    RegisterCourseOpener(QStringLiteral("WordEstimate"), previousOpener);
    setUseWord(false);
    TDentalFactory::SetPatientFormMaker({});
    WordEstimateDocumentTest::TearDown();
  }
  // Writes the setting and lets start-up read it, into a registry of pages of its own.
  static void setUseWord(bool on) {
    TMyRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    // An ASSERT here returns from this helper only. The calling SetUp or TearDown goes on, with
    // the test marked as failed.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Preferences"), true));
    registry.WriteBool(QStringLiteral("UseWordForEstimates"), on);
    // The private collection is in place just for the registration call, so repeated setups do not
    // add pages to the shared one.
    const std::shared_ptr<IPatientTabs> previousTabs = SetPatientTabs(std::make_shared<TPatientTabs>());
    RegisterDentalPatientTabs();
    SetPatientTabs(previousTabs);
    ASSERT_EQ(UseWordForEstimates(), on);
  }
  // A stored patient whose current course holds these items; the window open on them.
  TDentalPatientForm& open(std::initializer_list<Item> items) {
    // The saves depend on each other: the patient needs an ID before the courses can refer to it,
    // and the courses need theirs before the patient can. That is why the patient is saved twice.
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename("Ann");
    patient->SetSurname("O'Neil & <Co>");
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    auto made = courses->AddCourse();
    made->SetDate(EncodeDate(2024, 3, 1));
    for (const Item& item : items) {
      auto treatment = made->NewTreatment();
      treatment->SetText(QString::fromUtf8(item.code));
      treatment->SetFeeType(item.feeType);
      TTreatmentStatus status;
      if (item.estimate) status.Include(TTreatmentState::tsEstimate);
      treatment->SetStatus(status);
      treatment->SetFees(item.patientFee, item.patientFee);
    }
    // The current course has to be set before saving, because the window reads its course from the
    // stored records.
    courses->SetCurrentCourse(made);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    bridge = DentalFactory()->NewPatientForm(nullptr);
    // Casting to a reference throws if the factory made some other kind of form. The bridge member
    // keeps the window, so the returned reference holds until TearDown or the next open().
    auto& form = dynamic_cast<TDentalPatientForm&>(*std::dynamic_pointer_cast<TPatientFormBridge>(bridge)->Form());
    // The window is given nothing but the ID, so everything it shows must be stored by this point.
    bridge->SetPatientID(patient->GetID());
    return form;
  }
  // The command is found by its exact text, ampersand included; null means the menu has no such
  // entry.
  static QAction* estimateCommand(TDentalPatientForm& form) {
    for (QAction* action : form.PrintPopupMenu()->actions())
      if (action->text() == QStringLiteral("&Estimate")) return action;
    return nullptr;
  }
  QString documentPath() { return QDir(path("Documents")).filePath("Document1.docx"); }

  std::shared_ptr<IPatientForm> bridge;
  TCourseOpener previousOpener;
};

TEST_F(WordEstimateWindowTest, EstimateFromThePrintMenuIsWrittenFilledAndOpened) {
  const QString templateFile = testsupport::fixturePath("integrations", "estimate-template.dotx");
  // Kept to show at the end that filling worked on a copy and left the template file untouched.
  const QByteArray templateBytes = fileBytes(templateFile);
  // The first item is not estimated, the third is baseline (fee type 0).
  TDentalPatientForm& form = open({{"EXAM", 1, false, 20}, {"FILL", 2, true, 45}, {"BASE", 0, true, 0}, {"SCAL", 3, true, 12.5}});
  const std::shared_ptr<ITreatmentCourse> course = form.CurrentCourse();
  ASSERT_NE(course, nullptr);
  dialogs.dialogs->openAnswer = templateFile;
  // Word is running already, so that what it shows can be asked afterwards.
  const std::shared_ptr<Word::IApplication> word = Word::CreateComObject(QString::fromUtf16(Word::ApplicationClassID));
  QAction* command = estimateCommand(form);
  ASSERT_NE(command, nullptr);
  // Opening the window may have used the busy cursor already, so the run is measured as a
  // difference from this count.
  const int busyBefore = ui->busyCalls;
  command->trigger();

  EXPECT_TRUE(ui->messages.empty()) << (ui->messages.empty() ? std::string() : ui->messages.front().text.toStdString());
  ASSERT_EQ(dialogs.dialogs->openRequests.size(), 1);
  ASSERT_EQ(shell->opened, QStringList{documentPath()});
  const DocxWord::TShownState state = DocxWord::StateOf(*word);
  // The cursor is left at "Comments", where the user goes on typing.
  EXPECT_EQ(state.selection, QStringLiteral("Comments"));
  EXPECT_TRUE(state.screenUpdating);
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(form.EstimateFeeInfo, nullptr);
  // The depth shows that the busy cursor was undone, and the count below that it was set exactly
  // once.
  EXPECT_EQ(ui->busyDepth, 0);
  EXPECT_EQ(ui->busyCalls, busyBefore + 1);
  EXPECT_EQ(fileBytes(templateFile), templateBytes);

  const QJsonObject back = docxreadback::readBack(documentPath());
  const QString name = form.DentalBundle()->GetOrCreatePatient()->GetFullName();
  // Makes sure the comparisons below really involve characters that need escaping.
  ASSERT_TRUE(name.contains("O'Neil & <Co>")) << name.toStdString();
  const QJsonArray paragraphs = back["paragraphs"].toArray();
  ASSERT_GE(paragraphs.size(), 3);
  // The bold placeholder written in two runs: one bold run; the date after the italic
  // run, in italics, its trailing blank kept.
  EXPECT_EQ(paragraphs[1].toArray(), (QJsonArray{QJsonObject{{"text", "Patient: "}, {"bold", false}, {"italic", false}},
                                                 QJsonObject{{"text", name}, {"bold", true}, {"italic", false}}}));
  EXPECT_EQ(paragraphs[2].toArray(),
            (QJsonArray{QJsonObject{{"text", "Date: "}, {"bold", false}, {"italic", true}},
                        QJsonObject{{"text", "Monday, March 1, 2027, at 9:05am "}, {"bold", false}, {"italic", true}}}));
  EXPECT_TRUE(back["blanksPreserved"].toBool());
  const QString total = QString::fromUtf8("Total: \xC2\xA3") + QString::asprintf("%.2f", course->GetTotal(1, 0));
  // The total appears in two text box bodies and both have to be filled, or the readers would
  // disagree about it.
  EXPECT_EQ(back["textBoxes"].toArray(), (QJsonArray{total, total}));
  EXPECT_EQ(back["bookmarks"].toArray(),
            QJsonDocument::fromJson(R"(["PatientName","PrintDate","PatientTotal","PatientTotal","Treatment","Comments","Unused","_GoBack"])").array());

  // The table after "Treatment": widths, bold headings, "Amount" right-aligned, each
  // row of a charged item starting in the first column; a paragraph after it.
  const QJsonArray tables = back["tables"].toArray();
  ASSERT_EQ(tables.size(), 1);
  const QJsonObject table = tables[0].toObject();
  EXPECT_EQ(table["widths"].toArray(), (QJsonArray{250, 50, 80}));
  EXPECT_EQ(table["cellWidths"].toArray(), (QJsonArray{250, 50, 80}));
  // Whole objects are compared, so each cell's text, bold and alignment are checked together.
  const auto cell = [](const QString& text, bool bold, bool right) {
    return QJsonObject{{"text", text}, {"bold", bold}, {"right", right}};
  };
  const QJsonArray rows = table["rows"].toArray();
  // Rows 1 and 2 belong to the course's treatments 1 and 3, counted from 0; the two between and
  // before them are left out. The fee type's name was set with two control characters, which XML
  // 1.0 cannot hold, and arrives without them as "Plan <Co>".
  EXPECT_EQ(rows, (QJsonArray{QJsonArray{cell("Description", true, false), cell("Type", true, false), cell("Amount", true, true)},
                              QJsonArray{cell("Filling & <seal>", false, false), cell("Private", false, false),
                                         cell(QString::asprintf("%.2f", course->GetTreatment(1)->GetPatientFee()), false, true)},
                              QJsonArray{cell("Scale and polish", false, false), cell("Plan <Co>", false, false),
                                         cell(QString::asprintf("%.2f", course->GetTreatment(3)->GetPatientFee()), false, true)}}));
  const QJsonArray body = back["body"].toArray();
  const qsizetype tableAt = body.toVariantList().indexOf(QVariant("tbl"));
  ASSERT_GT(tableAt, 0);
  ASSERT_LT(tableAt + 1, body.size());
  EXPECT_EQ(body[tableAt + 1], "p");

  // Every other part byte for byte and in order, the main part's root start tag as
  // read, its content type a document's.
  const TDocxPackage before = TDocxPackage::Read(templateBytes, "template");
  const TDocxPackage after = TDocxPackage::Read(fileBytes(documentPath()), "document");
  // The loop indexes both packages by position, so a differing count must end the test first.
  ASSERT_EQ(after.Parts().size(), before.Parts().size());
  for (size_t i = 0; i < before.Parts().size(); ++i) {
    const TDocxPart& was = before.Parts()[i];
    const TDocxPart& is = after.Parts()[i];
    EXPECT_EQ(is.name, was.name);
    // The main part is called word/estimate.xml in this template, so it cannot be found by Word's
    // usual name. Its body changes, hence only the root start tag is compared. In the content
    // types one entry turns from template to document; the replacement works on a copy because the
    // original part is const.
    if (was.name == "word/estimate.xml")
      EXPECT_EQ(docxreadback::rootStartTag(is.data), docxreadback::rootStartTag(was.data));
    else if (was.name == "[Content_Types].xml")
      EXPECT_EQ(is.data, QByteArray(was.data).replace("wordprocessingml.template.main+xml", "wordprocessingml.document.main+xml"));
    else
      EXPECT_EQ(is.data, was.data) << was.name.toStdString();
  }
}

// Cancelling the chooser, a template that cannot be filled, a folder that cannot be
// written: nothing in the documents folder, nothing opened, the busy cursor and the
// fee information undone, the error naming the file or the folder.
TEST_F(WordEstimateWindowTest, NothingWrittenOrOpenedWhenTheRunCannotEnd) {
  const QString notAZip = path("Templates/plain.dotx");
  QDir().mkpath(path("Templates"));
  {
    // The inner scope closes the file, so its bytes are on disk before a run reads them.
    QFile file(notAZip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain text, not a package");
  }
  const QString blocked = path("Blocked");
  {
    QFile file(blocked);  // a file where the documents folder should be
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const struct {
    const char* what;
    QString chosen;      // empty: the chooser cancelled
    QString folder;      // the documents folder
    QString message;     // a piece of the error shown; empty: none
  } cases[] = {
      {"cancelled", QString(), path("Documents"), QString()},
      {"not a zip", notAZip, path("Documents"), notAZip},
      {"documents folder unwritable", testsupport::fixturePath("integrations", "estimate-template.dotx"), blocked,
       QDir::toNativeSeparators(blocked)},
  };
  // One window serves all the cases, which also shows that a failed run leaves it fit for the
  // next.
  TDentalPatientForm& form = open({{"FILL", 2, true, 45}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Messages and the busy count would otherwise add up over the cases; the checks below expect
    // the figures of a single run.
    ui->messages.clear();
    ui->busyCalls = 0;
    DocxWord::Register(c.folder);
    dialogs.dialogs->openAnswer = c.chosen;
    estimateCommand(form)->trigger();
    if (c.message.isEmpty()) {
      EXPECT_TRUE(ui->messages.empty());
      // The busy cursor belongs to the work after the choice, so cancelling never sets it.
      EXPECT_EQ(ui->busyCalls, 0);
    } else {
      // Must hold before front() is used; a failure ends the test, not just this case.
      ASSERT_EQ(ui->messages.size(), 1u);
      EXPECT_TRUE(ui->messages.front().text.contains(c.message)) << ui->messages.front().text.toStdString();
      EXPECT_EQ(ui->busyCalls, 1);
    }
    EXPECT_EQ(ui->busyDepth, 0);
    EXPECT_EQ(form.EstimateFeeInfo, nullptr);
    EXPECT_TRUE(shell->opened.isEmpty());
    // The Documents folder is checked in the blocked case too, so a document saved there as a
    // fallback would be noticed.
    EXPECT_TRUE(QDir(path("Documents")).isEmpty());
  }
  // The file in the way must not have been replaced by a folder.
  EXPECT_TRUE(QFileInfo(blocked).isFile());
}

// A handler raising (no fee scale for the course's date): the error shown, the
// document as filled so far still written, opened and shown, screen updating on; the
// cursor never reached "Comments".
TEST_F(WordEstimateWindowTest, AHandlerRaisingLeavesTheDocumentFilledSoFarShown) {
  TDentalPatientForm& form = open({{"FILL", 2, true, 45}});
  // Cleared once the window is open, so the error shown belongs to the run and not to the setup.
  scales->scales.clear();
  dialogs.dialogs->openAnswer = testsupport::fixturePath("integrations", "estimate-template.dotx");
  const std::shared_ptr<Word::IApplication> word = Word::CreateComObject(QString::fromUtf16(Word::ApplicationClassID));
  estimateCommand(form)->trigger();

  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_TRUE(ui->messages.front().text.contains("Cannot get a fee scale for date")) << ui->messages.front().text.toStdString();
  ASSERT_EQ(shell->opened, QStringList{documentPath()});
  const DocxWord::TShownState state = DocxWord::StateOf(*word);
  EXPECT_TRUE(state.screenUpdating);
  EXPECT_TRUE(state.visible);
  // A completed run selects "Comments"; an empty selection shows that this one ended before that
  // step.
  EXPECT_EQ(state.selection, QString());
  EXPECT_EQ(form.EstimateFeeInfo, nullptr);
  EXPECT_EQ(ui->busyDepth, 0);
  const QJsonObject back = docxreadback::readBack(documentPath());
  const QJsonArray paragraphs = back["paragraphs"].toArray();
  ASSERT_GE(paragraphs.size(), 2);
  const QJsonArray patient = paragraphs[1].toArray();
  // The paragraph holds the label and the name as separate runs, so the name is at index 1. It was
  // filled in before the handler raised and has to survive.
  ASSERT_EQ(patient.size(), 2);
  EXPECT_EQ(patient[1].toObject()["text"], form.DentalBundle()->GetOrCreatePatient()->GetFullName());
  // All eight bookmarks, counting "PatientTotal" twice, are still there although some were never
  // reached.
  EXPECT_EQ(back["bookmarks"].toArray().size(), 8);
}

}  // namespace
