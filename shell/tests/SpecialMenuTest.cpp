// The File menu's Special submenu and the Manage menu's administrator functions:
// what each item reaches, the dialogs it opens and the answers that stop it, over a
// real practice data file, with recording fakes for the claims and integrations
// services and for the user's answers.

#include "dataserver/ProxyServer.h"
#include "mediator/AdminFunctions.h"
#include "model/StaffUnit.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/ChooseStaffFrm.h"
#include "shell/NeighbourServices.h"
#include "shell/TarvisMain.h"
#include "shell/tests/MainFormTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>

#include <deque>

namespace {

using shelltest::MainFormFixture;

// Reconnect only counts its calls, so the Restart Server item can be clicked while the fixture's
// server stays as it is, and the count is what a test checks.
class ReconnectingMediator : public shelltest::TTellingMediator {
public:
  int reconnects = 0;
  void Reconnect() override { ++reconnects; }
};

// The client program's data server, answering its JSON channel without a network.
class FakeProxy : public TTarvisProxyServer {
public:
  QStringList requests;  // "<channel> <request JSON>"
  // Handed back word for word for each request until a test changes it. It need not be JSON: the
  // tests also send back plain "pong" and expect it in the box as it stands.
  QString reply = R"({"ok":true})";
  // Answers at once, before the click returns. Channel and JSON are joined by a single space, so a
  // test can split an entry again by the length of the channel name.
  void Request(const QString& channel, const TJsonValue& data, QString& answer) override {
    requests << channel + " " + QString::fromStdString(data.dump());
    answer = reply;
  }
};

// A client data server without the JSON channel.
class ProxyWithoutChannel : public TProxyServer {};

// Drives a real main form without showing any dialog. A test queues its replies in answers
// (dialogs) and boxAnswers (message boxes), calls click with a handler name and compares the
// returned list of texts. The form hands each dialog to answer, which records it and plays the
// next queued reply.
class Special : public MainFormFixture {
protected:
  // The order matters: the base class makes the server that the mediator connects to, and the
  // mediator and staff are in place before the form is made. The staff get their IDs in order of
  // creation, and the import tests rely on them: "Bob Dent" comes out as 2 and "Hal Hyg" as 3.
  void SetUp() override {
    MainFormFixture::SetUp();
    auto reconnecting = std::make_shared<ReconnectingMediator>();
    reconnecting->testingMode = false;
    reconnecting->Connect(server);
    SetMediator(reconnecting);
    // The fixture's own pointer must follow the registered mediator, because reconnecting() casts
    // it down without a check.
    mediator = reconnecting;
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, "Ann Dent");  // 1
    addDentist(*staff, "Bob Dent");  // 2
    TStaffMember* hygienist = staff->NewHygienist();
    hygienist->Name = "Hal Hyg";  // 3
    storeStaff(staff);
    mediator->currentStaffID = 1;
    form = std::make_unique<TMainForm>();
    // Every dialog the form runs through RunDialog ends up in answer instead of waiting for a
    // user. The lambda holds this, so the form must not outlive the fixture.
    form->RunDialog = [this](QDialog& dialog) { return answer(dialog); };
  }
  // The services are shared beyond one test and their functions hold references to a test's local
  // variables, so they are emptied here. The fixture's server is put back for tests that
  // registered another, and the form goes before the fake user interaction and the base fixture it
  // works with.
  void TearDown() override {
    ClaimsServices() = {};
    IntegrationsServices() = {};
    SetDataServer(server);
    form.reset();
    ui.reset();
    MainFormFixture::TearDown();
  }

  ReconnectingMediator& reconnecting() { return static_cast<ReconnectingMediator&>(*mediator); }

  // Records the dialog and gives the next queued answer (Cancel when none is queued).
  int answer(QDialog& dialog) {
    // Five fields joined by bars: "file", title, filters, default suffix and preselected file
    // name. Empty fields keep their bar, so a dialog with no preselection ends in "|". Just the
    // name of the file is recorded, since the test folder's path differs between runs.
    if (auto* file = qobject_cast<QFileDialog*>(&dialog))
      reached << QStringList({"file", file->windowTitle(), file->nameFilters().join(';'), file->defaultSuffix(),
                              file->selectedFiles().isEmpty() ? QString()
                                                              : QFileInfo(file->selectedFiles().first()).fileName()})
                     .join('|');
    else if (auto* input = qobject_cast<QInputDialog*>(&dialog))
      reached << "input|" + input->windowTitle() + "|" + input->labelText();
    else if (auto* choose = qobject_cast<TChooseStaffForm*>(&dialog))
      reached << "choose|" + choose->StaffLabel()->text();
    else
      reached << QString::fromLatin1(dialog.metaObject()->className());
    // An unexpected dialog is therefore cancelled rather than left waiting, and its record in
    // reached makes the comparison fail.
    if (answers.empty()) return int(QDialog::Rejected);
    // Copied out first, because pop_front destroys the element. It is removed before it runs, so
    // each reply serves one dialog.
    const std::function<int(QDialog&)> next = answers.front();
    answers.pop_front();
    return next(dialog);
  }
  // Answers: a file dialog with the file, an input box with the text, a staff chooser
  // with the member of that name.
  static std::function<int(QDialog&)> choose(const QString& value) {
    // The value is captured by copy because the reply runs later, when the argument of choose may
    // be gone. The casts pick the one that fits the dialog; a dialog of another class is simply
    // accepted.
    return [value](QDialog& dialog) {
      if (auto* file = qobject_cast<QFileDialog*>(&dialog)) file->selectFile(value);
      if (auto* input = qobject_cast<QInputDialog*>(&dialog)) input->setTextValue(value);
      // findText gives -1 for a name that is not in the list, which leaves the combo box with no
      // selection. The import test uses this with "nobody" to press OK without choosing anyone.
      if (auto* staff = qobject_cast<TChooseStaffForm*>(&dialog))
        staff->StaffCombo()->setCurrentIndex(staff->StaffCombo()->findText(value));
      return int(QDialog::Accepted);
    };
  }
  // Needed where a later dialog is cancelled after earlier ones were accepted, or to say plainly
  // that the first one is.
  static std::function<int(QDialog&)> cancel() {
    return [](QDialog&) { return int(QDialog::Rejected); };
  }

  // What one click reached: dialogs, service calls and boxes, in order.
  QStringList click(const QString& handler) {
    // What the last click recorded is dropped, but answers is left alone, since the test has just
    // filled it. Replies that no dialog used would carry over to the next click, which is why the
    // table tests check that the queue is empty.
    reached.clear();
    (*ui)->messages.clear();
    (*ui)->answers.clear();
    // Box replies go through boxAnswers because the fake's own queue has just been cleared. They
    // are good for one click and then forgotten.
    for (MessageButton b : boxAnswers) (*ui)->answers.push_back(b);
    boxAnswers.clear();
    form->MenuItem(handler)->trigger();
    // Boxes are listed after all the dialogs, whichever came first on screen. A question asked
    // before a file dialog still appears behind it, as in {dialog, question}; to prove that the
    // question comes first, a test answers No and expects no dialog.
    QStringList all = reached;
    for (const QString& text : (*ui)->messageTexts()) all << "box " + text;
    return all;
  }

  // Sends the signal that the menu sends when it is about to open, so the form brings its items up
  // to date without a menu on screen.
  void openSpecial() {
    emit form->SpecialMenu()->aboutToShow();
  }

  // Replies for dialogs, front first, one for each dialog. Unlike boxAnswers they last over
  // several clicks until used.
  std::deque<std::function<int(QDialog&)>> answers;
  std::vector<MessageButton> boxAnswers;
  QStringList reached;
  std::unique_ptr<testsupport::ScopedUserInteraction> ui;
  // Declared after ui, so that it is also destroyed before it if the members are left to go on
  // their own.
  std::unique_ptr<TMainForm> form;
};

// The name is the item's caption without its ampersand and final dots: "Import from &PASO..." is
// reported as "Import from PASO".
QString notAvailable(const QString& name) { return "box " + name + " is not available in this version of Arvale."; }

// No service is registered here, so items that depend on one must say that they are not available
// instead of failing or staying silent.
TEST_F(Special, ItemsInOrderAndWhatEachReachesWithoutTheLayersAbove) {
  struct Item {
    const char* caption;  // "-": a separator
    const char* handler;
    QStringList reaches;
  };
  // Listed in menu order and matched to the actions by position. An empty handler marks a
  // separator or the submenu, which are not clicked; an empty reaches beside a handler means that
  // the click opens nothing.
  const std::vector<Item> items = {
      {"Import client data", "", {}},
      {"-", "", {}},
      {"Start automated testing...", "Startautomatedtesting1Click", {notAvailable("Start automated testing")}},
      {"Send test message to eDental", "SendtestmessagetoeDentalnet1Click",
       {notAvailable("Send test message to eDental")}},
      {"Send schedule request", "RequestSchedule1Click", {notAvailable("Send schedule request")}},
      {"Send JSON channel test", "SendJSONchanneltest1Click", {}},          // the full program: nothing
      {"Send eDental Patient Search", "SendeDentalPatientSearch1Click", {}},  // the same
      {"Test schedule item processing", "TestScheduleMenuItemClick", {notAvailable("Test schedule item processing")}},
      {"Start checking for fee scale updates", "Startcheckingforfeescaleupdates1Click",
       {notAvailable("Start checking for fee scale updates")}},
      {"-", "", {}},
      {"Export Staff...", "ExportStaff1Click", {}},
      {"Export Chart Layouts...", "ExportChartLayouts1Click", {}},
      {"Import Arvale Object...", "ImportStaff1Click", {}},
      {"Recalc Due Totals", "RecalcDueTotals1Click", {}},
      {"-", "", {}},
      {"List \"other\" appointment categories...", "Listotherappointmentcategories1Click", {}},
      {"Appointment logging", "ApptLoggingItemClick", {}},
      {"-", "", {}},
      {"Change EDI transmission serial number...", "ChangeEdiSerialNoItemClick",
       {notAvailable("Change EDI transmission serial number")}},
      {"Restart Server", "RestartServer1Click", {}},
  };
  const QList<QAction*> actions = form->SpecialMenu()->actions();
  // Stops the test on a different count, because the loop below uses the same index for both
  // lists.
  ASSERT_EQ(size_t(actions.size()), items.size());
  EXPECT_EQ(form->MenuItem("SpecialItemClick")->menu(), form->SpecialMenu());
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    SCOPED_TRACE(item.caption);
    QAction* action = actions[int(i)];
    if (QString(item.caption) == "-") {
      EXPECT_TRUE(action->isSeparator());
      continue;
    }
    EXPECT_EQ(action->text(), item.caption);
    if (QString(item.handler).isEmpty()) continue;
    EXPECT_EQ(form->MenuItem(item.handler), action);
    // These items open dialogs, change data or switch a setting, so here only their caption,
    // position and handler are checked.
    if (QString(item.handler).startsWith("Export") || QString(item.handler).startsWith("Import") ||
        QString(item.handler).startsWith("Recalc") || QString(item.handler) == "ApptLoggingItemClick")
      continue;  // each below
    EXPECT_EQ(click(item.handler), item.reaches);
  }
  // The table expects no dialog or box from this item, so the count is the only sign that it
  // worked. One also means that no other clicked item reconnects.
  EXPECT_EQ(reconnecting().reconnects, 1);  // Restart Server

  // The importers, under "Import client data".
  QMenu* import = actions[0]->menu();
  // The next lines use the pointer, so a missing submenu has to end the test here.
  ASSERT_NE(import, nullptr);
  QStringList captions;
  for (QAction* action : import->actions())
    if (action->isVisible()) captions << action->text();  // the hidden importers below
  EXPECT_EQ(captions, QStringList({"Import from &PASO...", "Import from &Dental Practice Division...", "Quenby..."}));
  EXPECT_EQ(click("PasoImportItemClick"), QStringList({notAvailable("Import from PASO")}));
  EXPECT_EQ(click("DentalPracticeDivision1Click"), QStringList({notAvailable("Import from Dental Practice Division")}));
  EXPECT_EQ(click("Quenby1Click"), QStringList({notAvailable("Quenby")}));
}

TEST_F(Special, TheServicesAreReachedWhenTheProgramsRegisterThem) {
  QStringList calls;
  // Each fake only notes its name, so the list compared below proves both that every item reaches
  // its own service and that it does so once.
  ClaimsServices().Probe = [&] { calls << "Probe"; };
  ClaimsServices().StartCheckingFeeFiles = [&] { calls << "StartCheckingFeeFiles"; };
  ClaimsServices().ChangeEdiSerialNo = [&] { calls << "ChangeEdiSerialNo"; };
  ClaimsServices().RequestSchedule = [&] { calls << "RequestSchedule"; };
  EXPECT_EQ(click("SendtestmessagetoeDentalnet1Click"), QStringList());
  EXPECT_EQ(click("RequestSchedule1Click"),
            QStringList({"box Schedule request sent. It can take several minutes for it to arrive."}));
  EXPECT_EQ(click("Startcheckingforfeescaleupdates1Click"), QStringList());
  EXPECT_EQ(click("ChangeEdiSerialNoItemClick"), QStringList());
  EXPECT_EQ(calls, QStringList({"Probe", "RequestSchedule", "StartCheckingFeeFiles", "ChangeEdiSerialNo"}));

  // A request that fails shows no "sent" box: its error reaches the user instead.
  ClaimsServices().RequestSchedule = [] { throw EArvaleError("Site 42 is not registered for eDental."); };
  // The click returns normally although the service throws, so the error has been turned into a
  // box on the way. The text is searched for within the entries, which leaves the rest of the
  // box's wording open.
  const QStringList failed = click("RequestSchedule1Click");
  EXPECT_FALSE(failed.contains("box Schedule request sent. It can take several minutes for it to arrive."));
  EXPECT_EQ(failed.filter("Site 42 is not registered for eDental.").size(), 1) << failed.join('\n').toStdString();

  QWidget* made = nullptr;
  // The maker writes to a local variable of this test, so the previous one has to be put back
  // before the test ends. The widget is given the owner as its parent and is deleted with it, not
  // here.
  const TTestingWindowMaker previous = SetTestingWindowMaker([&](QWidget* owner) { return made = new QWidget(owner); });
  EXPECT_EQ(click("Startautomatedtesting1Click"), QStringList());
  EXPECT_EQ(form->TestingWindow(), made);
  SetTestingWindowMaker(previous);
}

// The setting lives in the server and the item's tick is only a copy, refreshed when the menu
// opens. Two clicks with openings between them take it from off to on and back.
TEST_F(Special, AppointmentLoggingIsTickedFromTheServerAtEachOpeningAndHiddenInTheClient) {
  QAction* logging = form->MenuItem("ApptLoggingItemClick");
  openSpecial();
  EXPECT_TRUE(logging->isVisible());
  EXPECT_FALSE(logging->isChecked());
  EXPECT_EQ(click("ApptLoggingItemClick"), QStringList());
  EXPECT_TRUE(server->GetAppointmentLogging());
  EXPECT_TRUE(QFileInfo::exists(path("Server/AppointmentLog.csv")));
  logging->setChecked(false);  // whatever the item shows, the next opening asks the server
  openSpecial();
  EXPECT_TRUE(logging->isChecked());
  click("ApptLoggingItemClick");
  EXPECT_FALSE(server->GetAppointmentLogging());
  openSpecial();
  EXPECT_FALSE(logging->isChecked());

  // The client program never shows it.
  SetDataServer(std::make_shared<FakeProxy>());
  openSpecial();
  EXPECT_FALSE(logging->isVisible());
  // Opened a second time to show that the item stays hidden and does not come and go with each
  // opening.
  openSpecial();
  EXPECT_FALSE(logging->isVisible());
}

// The same two items have three outcomes: nothing in the full program, as the table test shows,
// the reply in a box when the data server has the channel, and a box naming the missing interface
// when it does not.
TEST_F(Special, TheClientsJsonTestsSendTheirRequestsAndShowTheReply) {
  auto proxy = std::make_shared<FakeProxy>();
  SetDataServer(proxy);
  EXPECT_EQ(click("SendJSONchanneltest1Click"), QStringList({R"(box JSON response: {"ok":true})"}));
  proxy->reply = "pong";
  EXPECT_EQ(click("SendeDentalPatientSearch1Click"), QStringList({"box JSON response: pong"}));
  ASSERT_EQ(proxy->requests.size(), 2);
  EXPECT_EQ(proxy->requests[0], R"(test {"foo":"bar"})");
  // The search: its structure is fixed, its values are ours.
  ASSERT_TRUE(proxy->requests[1].startsWith("eDental "));
  // "eDental " is eight characters long with its space, so what follows from position 8 is the
  // JSON alone.
  const TJsonValue search = TJsonValue::parse(proxy->requests[1].mid(8).toStdString());
  EXPECT_EQ(search["request"], "patientSearch");
  const TJsonValue& params = search["params"];
  EXPECT_EQ(params["responseReference"], "");
  EXPECT_TRUE(params["searchReference"].is_string());
  for (const char* field : {"forename", "surname", "address", "postcode", "sex", "chiNumber", "dateOfBirth"})
    EXPECT_TRUE(params["patient"].contains(field)) << field;
  EXPECT_TRUE(params["dentist"].contains("name"));
  EXPECT_TRUE(params["dentist"].contains("listNumber"));
  EXPECT_EQ(params["header"]["status"], "live");
  EXPECT_TRUE(params["header"].contains("transactionId"));
  EXPECT_EQ(params["header"]["sttl"], 120);

  // A client data server without the channel.
  SetDataServer(std::make_shared<ProxyWithoutChannel>());
  EXPECT_EQ(click("SendJSONchanneltest1Click"), QStringList({"box TarvisServer does not support IJsonChannel."}));
  EXPECT_EQ(click("SendeDentalPatientSearch1Click"), QStringList({"box TarvisServer does not support IJsonChannel."}));
}

// Each importer is cancelled at each of its dialogs in turn and then run to the end. A cancel must
// leave later dialogs unopened and the importer uncalled, so reaches stops at the cancelled dialog
// and imported stays empty.
TEST_F(Special, TheImportersDialogsThenTheStaffChoosersAndACancelStopsBeforeTheImporter) {
  QStringList imported;
  IntegrationsServices().RunPASOImporter = [&](const QString& file) { imported << "PASO " + QFileInfo(file).fileName(); };
  IntegrationsServices().RunBoardImporter = [&](const QString& file, int32_t dentist) {
    imported << QString("Board %1 %2").arg(QFileInfo(file).fileName()).arg(dentist);
  };
  IntegrationsServices().RunQuenbyImporter = [&](const QString& file, int32_t dentist, int32_t hygienist) {
    imported << QString("Quenby %1 %2 %3").arg(QFileInfo(file).fileName()).arg(dentist).arg(hygienist);
  };
  // These are the texts that answer builds. The last field is the file name the dialog proposes:
  // "paso.exp" here, and none in the DPD dialog, whose text ends in a bar.
  const QString paso = "file|Import from PASO export file|Paso export files (*.exp);Any file (*.*)|exp|paso.exp";
  const QString dpd = "file|Open|DPD Files (D*.txt);Text files (*.txt);Any file (*.*)|txt|";
  const QString quenby = "file|Open|CSV Files (*.csv);Text files (*.txt);Any file (*.*)|csv|patient.csv";
  const QString dentist = "choose|Choose the dentist to set on the imported data";
  const QString hygienist = "choose|Choose the hygienist to set on the imported data";
  struct Case {
    const char* handler;
    std::vector<std::function<int(QDialog&)>> answers;
    QStringList reaches;
    QStringList imported;
  };
  const std::vector<Case> cases = {
      {"PasoImportItemClick", {cancel()}, {paso}, {}},
      {"PasoImportItemClick", {choose(path("exports/paso.exp"))}, {paso}, {"PASO paso.exp"}},
      {"DentalPracticeDivision1Click", {cancel()}, {dpd}, {}},
      {"DentalPracticeDivision1Click", {choose(path("D0001.txt")), cancel()}, {dpd, dentist}, {}},
      {"DentalPracticeDivision1Click", {choose(path("D0001.txt")), choose("Bob Dent")}, {dpd, dentist},
       {"Board D0001.txt 2"}},
      {"Quenby1Click", {cancel()}, {quenby}, {}},
      {"Quenby1Click", {choose(path("q.csv")), cancel()}, {quenby, dentist}, {}},
      {"Quenby1Click", {choose(path("q.csv")), choose("Ann Dent"), cancel()}, {quenby, dentist, hygienist}, {}},
      {"Quenby1Click", {choose(path("q.csv")), choose("Ann Dent"), choose("Hal Hyg")}, {quenby, dentist, hygienist},
       {"Quenby q.csv 1 3"}},
      // OK with nobody chosen: 0.
      {"Quenby1Click", {choose(path("q.csv")), choose("nobody"), choose("Hal Hyg")}, {quenby, dentist, hygienist},
       {"Quenby q.csv 0 3"}},
  };
  QDir().mkpath(path("exports"));
  // The files are empty because the fake importers look only at the name; they exist so that the
  // dialogs have something to select.
  for (const char* name : {"exports/paso.exp", "D0001.txt", "q.csv"}) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1 after %2 answers").arg(c.handler).arg(c.answers.size()).toStdString());
    answers.assign(c.answers.begin(), c.answers.end());
    imported.clear();
    EXPECT_EQ(click(c.handler), c.reaches);
    EXPECT_EQ(imported, c.imported);
    // A reply left over means that a dialog did not open, and it would answer the wrong dialog in
    // the next case.
    EXPECT_TRUE(answers.empty());
  }
}

TEST_F(Special, TheHiddenImportersAreThereHiddenAndRunWithTheirDialogs) {
  QStringList imported;
  auto withFile = [&](const char* name) {
    // The name is copied because it is a parameter of the outer lambda, gone once that returns,
    // while imported is shared by reference and outlives the clicks.
    return [&imported, name](const QString& file) { imported << QString("%1 %2").arg(name, QFileInfo(file).fileName()); };
  };
  auto withDentist = [&](const char* name) {
    return [&imported, name](const QString& file, int32_t dentist) {
      imported << QString("%1 %2 %3").arg(name, QFileInfo(file).fileName()).arg(dentist);
    };
  };
  IntegrationsServices().RunLintockImporter = withFile("Lintock");
  IntegrationsServices().RunAshlowImporter = withDentist("Ashlow");
  IntegrationsServices().RunHollinsImporter = withDentist("Hollins");
  IntegrationsServices().RunFerrandImporter = withDentist("Ferrand");
  IntegrationsServices().RunVarleyImporter = withFile("Varley");
  IntegrationsServices().RunBrannockImporter = withFile("Brannock");
  IntegrationsServices().RunWysdomImporter = withFile("Wysdom");
  IntegrationsServices().RunCordryImporter = withFile("Cordry");
  const QString text = "file|Open|Text files (*.txt);Any file (*.*)|txt|";
  // Ends with the empty field for the proposed file name, so a case that proposes one just appends
  // it, as with "brannock.csv".
  const QString csvText = "file|Open|CSV Files (*.csv);Text files (*.txt);Any file (*.*)|csv|";
  const QString csv = "file|Open|CSV files (*.csv);Any file (*.*)|csv|";
  const QString dentist = "choose|Choose the dentist to set on the imported data";
  struct Case {
    const char* handler;
    std::vector<std::function<int(QDialog&)>> answers;
    QStringList reaches;
    QStringList imported;
  };
  const std::vector<Case> cases = {
      {"Lintock1Click", {cancel()}, {text}, {}},
      {"Lintock1Click", {choose(path("l.txt"))}, {text}, {"Lintock l.txt"}},
      {"Ashlow1Click", {choose(path("p.csv")), cancel()}, {csvText, dentist}, {}},
      {"Ashlow1Click", {choose(path("p.csv")), choose("Bob Dent")}, {csvText, dentist}, {"Ashlow p.csv 2"}},
      {"Hollins1Click", {choose(path("p.csv")), choose("Bob Dent")}, {csvText, dentist}, {"Hollins p.csv 2"}},
      {"Ferrand1Click", {cancel()}, {csvText}, {}},
      {"Ferrand1Click", {choose(path("p.csv")), choose("Ann Dent")}, {csvText, dentist}, {"Ferrand p.csv 1"}},
      {"Varley1Click", {choose(path("p.csv"))}, {csv}, {"Varley p.csv"}},
      {"Brannock1Click", {choose(path("p.csv"))}, {csvText + "brannock.csv"}, {"Brannock p.csv"}},
      {"Wysdom1Click", {cancel()}, {"file|Open|Wysdom export files (*.txt);Any file (*.*)|txt|"}, {}},
      {"Wysdom1Click", {choose(path("l.txt"))}, {"file|Open|Wysdom export files (*.txt);Any file (*.*)|txt|"},
       {"Wysdom l.txt"}},
      {"Cordry1Click", {choose(path("p.csv"))}, {csv}, {"Cordry p.csv"}},
  };
  for (const char* name : {"l.txt", "p.csv"}) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1 after %2 answers").arg(c.handler).arg(c.answers.size()).toStdString());
    // Hidden items must still be found by their handler name; a null here would be used on the
    // next line.
    ASSERT_TRUE(form->MenuItem(c.handler));
    EXPECT_FALSE(form->MenuItem(c.handler)->isVisible());
    answers.assign(c.answers.begin(), c.answers.end());
    imported.clear();
    EXPECT_EQ(click(c.handler), c.reaches);
    EXPECT_EQ(imported, c.imported);
    EXPECT_TRUE(answers.empty());
  }
}

TEST_F(Special, TheRecordFileImporterAsksFirstAndShowsItsCount) {
  QStringList imported;
  // The return type is spelled out because the importer gives back the number of patients. The
  // 1030 reappears unformatted in the closing box.
  IntegrationsServices().RunClockworkImporter = [&imported](const QString& file) {
    imported << QFileInfo(file).fileName();
    return int32_t(1030);
  };
  const QString question = QStringLiteral(
      "box You should run this import procedure twice, once to create a list of dentist initials in file "
      "DentistInitials.txt (saved to the same folder as the Patient.dat file) which you should then update with the "
      "appropriate dentist numbers. Then delete Arvale.str and run the import again, so that this time the patient "
      "records will have the correct dentist number. You will also have to set up chart layouts and fee scales, etc. "
      "as per a PASO import.\r\n\r\nNOTE: if you don't clear the file between runs, you'll get duplicate "
      "patients!\r\n\r\nContinue?");
  const QString dialog = "file|Open|Clockwork patient files (*.dat);Any file (*.*)|dat|Patient.dat";
  {
    QFile file(path("Patient.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(form->MenuItem("Clockwork1Click"));
  EXPECT_FALSE(form->MenuItem("Clockwork1Click")->isVisible());
  // With No the list holds the question alone, which shows that it is asked before the file dialog
  // opens.
  boxAnswers = {MessageButton::No};
  EXPECT_EQ(click("Clockwork1Click"), QStringList({question}));
  // No box reply is queued from here on, and the fake's reply to an empty queue lets the click go
  // on to the dialog. The question is listed second only because click puts boxes last.
  answers = {cancel()};
  EXPECT_EQ(click("Clockwork1Click"), QStringList({dialog, question}));
  EXPECT_TRUE(imported.isEmpty());
  answers = {choose(path("Patient.dat"))};
  EXPECT_EQ(click("Clockwork1Click"), QStringList({dialog, question, "box 1030 patients successfully imported"}));
  EXPECT_EQ(imported, QStringList({"Patient.dat"}));
}

TEST_F(Special, TheScheduleItemTestAsksNamingThePatientAndCourseAndReportsToTheTemporaryFolder) {
  const int32_t patient = storePatient("Cy", "Smith");
  QStringList calls;
  // Stands in for the lookup: the IDs go back through the reference parameters and true means
  // found. The patient is a stored one, so the question can name "Cy Smith" from the data file,
  // while course 7 exists only here.
  ClaimsServices().LoadCourseByEdiRef = [&](int32_t ref, int32_t& patientID, int32_t& courseID) {
    calls << QString("find %1").arg(ref);
    patientID = patient;
    courseID = 7;
    return true;
  };
  ClaimsServices().TestScheduleItem = [&](int32_t ref, const QString& report) {
    calls << QString("test %1 %2").arg(ref).arg(report);
  };
  const QString report = QDir(QDir::tempPath()).filePath("ScheduleTest.html");
  const QString question = QString("box Test schedule item processing changes live data: course 7 of Cy Smith (patient "
                                   "%1), EDI reference 244, is marked as acknowledged and not reconciled, and a test "
                                   "schedule item of 250.00 is reconciled against it.\r\n\r\nDo you want to continue?")
                               .arg(patient);
  boxAnswers = {MessageButton::No};
  EXPECT_EQ(click("TestScheduleMenuItemClick"), QStringList({question}));
  // The lookup has to come before the question, which names the patient and course, but after No
  // the processing itself is not called.
  EXPECT_EQ(calls, QStringList({"find 244"}));  // nothing changed

  calls.clear();
  boxAnswers = {MessageButton::Yes};
  EXPECT_EQ(click("TestScheduleMenuItemClick"),
            QStringList({question, "box Saved report to " + QDir::toNativeSeparators(report)}));
  // The service gets the path with Qt's forward slashes; only the box shows it with the platform's
  // separators.
  EXPECT_EQ(calls, QStringList({"find 244", "test 244 " + report}));
  EXPECT_EQ((*ui)->busyDepth, 0);

  // No such course: said, nothing changed.
  calls.clear();
  // This replacement does not log itself, so an empty calls list means that TestScheduleItem was
  // not reached. The IDs are left unset and no question is asked.
  ClaimsServices().LoadCourseByEdiRef = [&](int32_t, int32_t&, int32_t&) { return false; };
  EXPECT_EQ(click("TestScheduleMenuItemClick"), QStringList({"box No course has the EDI reference 244."}));
  EXPECT_TRUE(calls.isEmpty());
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds helpers for functions that rewrite stored data. The tests check the result by loading from
// the server again, not by looking at objects they already hold.
class Administration : public Special {
protected:
  // The ID is read after Save, so that it is the one under which the patient can be loaded. A born
  // of 0 stands for no date of birth.
  int32_t storePatientAt(const QString& surname, const QString& address, TDateTime born) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename("Di");
    patient->SetSurname(surname);
    patient->SetAddress(address);
    patient->SetDOB(born);
    patient->SetChiNumber("0101701234");
    server->Save(patient, false);
    return patient->GetID();
  }
  // Null when the object under that ID is not a patient; the tests use the result directly, so
  // pass the ID of a stored patient.
  std::shared_ptr<TDentalPatient> stored(int32_t id) {
    return std::dynamic_pointer_cast<TDentalPatient>(server->Load(id));
  }
  // Every progress window closed and the cursor back.
  void expectNothingLeftShowing() {
    // click does not empty this list, so windows from earlier clicks of the test are checked too.
    // With no windows at all the loop passes, so a test that needs one checks for it separately.
    for (const auto& window : (*ui)->progressWindows) EXPECT_TRUE(window->closed);
    EXPECT_EQ((*ui)->busyDepth, 0);
  }
};

TEST_F(Administration, OnlyThePasswordInAnyCaseThenAWarningNamingThePatientCountChangesThePatients) {
  const int32_t first = storePatientAt("Ames", "1 High Street\r\nDunbar", EncodeDate(1980, 5, 1));
  const int32_t second = storePatientAt("Bell", "2 Low Road\r\nDunbar", 0);
  const QString prompt = "input|Administrator Password|Please enter the Administrator password";
  const QString denied = "box Access denied - incorrect administrator password.";
  // A cancelled box, an empty text, a near miss with one character too many and a different word.
  // All are refused with the same box, and the warning is not reached.
  for (const auto& wrong : std::vector<std::function<int(QDialog&)>>{cancel(), choose(""), choose("tamsworn!"),
                                                                      choose("arvale")}) {
    answers = {wrong};
    EXPECT_EQ(click("AdminFunctionsItemClick"), QStringList({prompt, denied}));
    EXPECT_EQ(stored(first)->GetAddress(), "1 High Street\r\nDunbar");
  }

  // Two is the number of patients stored above, so the warning has to count the data file as it
  // is.
  const QString warning = "box " + AdminFunctions::AnonymiseQuestion(2);
  answers = {choose("TAMSWORN")};
  boxAnswers = {MessageButton::No};
  EXPECT_EQ(click("AdminFunctionsItemClick"), QStringList({prompt, warning}));
  EXPECT_EQ(stored(first)->GetAddress(), "1 High Street\r\nDunbar");
  // click cleared the messages beforehand, so the last one is this click's warning.
  EXPECT_EQ((*ui)->messages.back().kind, MessageKind::Warning);
  EXPECT_EQ((*ui)->messages.back().buttons, MessageButton::Yes | MessageButton::No);

  answers = {choose("TamSworn")};
  boxAnswers = {MessageButton::Yes};
  EXPECT_EQ(click("AdminFunctionsItemClick"), QStringList({prompt, warning}));
  EXPECT_EQ(stored(first)->GetAddress(), "");
  EXPECT_EQ(stored(second)->GetAddress(), "");
  // A missing date of birth stays missing. For the first patient the new date is not fixed, so the
  // test only requires that it does not lie in the future.
  EXPECT_EQ(stored(second)->GetDOB(), 0);
  EXPECT_LE(stored(first)->GetDOB(), Date());
  EXPECT_FALSE((*ui)->progressWindows.empty());
  expectNothingLeftShowing();
}

TEST_F(Administration, ChartLayoutsAreExportedOnlyAfterYes) {
  // The full program's data server keeps the chart layouts.
  QDir().mkpath(path("Local"));
  // A server of the full program's kind, with its data file in a folder of its own, replaces the
  // fixture's for this test; TearDown registers the old one again.
  SetDataServer(TTarvisLocalServer::Create(path("Local/Arvale.str")));
  const QString target = AdminFunctions::ChartLayoutsPath();
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A marker: while the file still reads "kept", the export has not touched it.
    file.write("kept");
  }
  const QString question = "box " + AdminFunctions::ExportChartLayoutsQuestion(target);
  EXPECT_TRUE(question.startsWith("box Export chart layouts to\r\n"));
  boxAnswers = {MessageButton::No};
  EXPECT_EQ(click("ExportChartLayouts1Click"), QStringList({question}));
  EXPECT_EQ(readFile(target), "kept");
  boxAnswers = {MessageButton::Yes};
  EXPECT_EQ(click("ExportChartLayouts1Click"), QStringList({question}));
  EXPECT_NE(readFile(target), "kept");
  expectNothingLeftShowing();
}

TEST_F(Administration, TheStaffListExportedAndImportedBackThroughTheFileDialogs) {
  answers = {choose(path("staff.mob"))};
  const QStringList exported = click("ExportStaff1Click");
  // A successful export shows its file dialog and no box.
  ASSERT_EQ(exported.size(), 1);
  EXPECT_TRUE(exported[0].startsWith("file|")) << exported[0].toStdString();
  EXPECT_TRUE(QFileInfo(path("staff.mob")).size() > 0);

  // Renamed, then brought back from the file; Cancel imports nothing.
  auto staff = std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID));
  // The stored name must differ from the exported one, or the import could not be seen to have
  // done anything.
  staff->GetByID(1)->Name = "Renamed";
  server->Save(staff, false);
  answers = {cancel()};
  // Ends in two bars because this dialog has neither a default suffix nor a proposed file name.
  const QString dialog = "file|Open|Arvale objects (*.mob);Any file (*.*)||";
  EXPECT_EQ(click("ImportStaff1Click"), QStringList({dialog}));
  EXPECT_EQ(std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID))->GetByID(1)->Name, "Renamed");
  answers = {choose(path("staff.mob"))};
  EXPECT_EQ(click("ImportStaff1Click"), QStringList({dialog}));
  EXPECT_EQ(std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID))->GetByID(1)->Name, "Ann Dent");
  expectNothingLeftShowing();
}

// The same item does two jobs, and the list file decides which: without it the first click writes
// the list, and with it the second works through the patients listed and reports how many, here 1.
TEST_F(Administration, RecalcDueTotalsFirstListsThenUpdatesTheListedPatients) {
  auto owing = std::make_shared<TDentalPatient>();
  owing->SetSurname("Owes");
  owing->SetDentist(1);
  owing->SetOpeningBalance(25);
  owing->SetClosedBalance(25);
  server->Save(owing, false);
  const QString list = QDir::toNativeSeparators(AdminFunctions::DuePatientsPath());
  EXPECT_EQ(click("RecalcDueTotals1Click"), QStringList({"box Creating " + list}));
  EXPECT_TRUE(QFileInfo::exists(AdminFunctions::DuePatientsPath()));
  // Taken between the two clicks, so a higher revision afterwards shows that the second one saved
  // the patient.
  const int32_t revision = server->Load(owing->GetID())->GetRevision();
  EXPECT_EQ(click("RecalcDueTotals1Click"),
            QStringList({"box Processing " + list, "box " + AdminFunctions::RecalcDoneText(1)}));
  EXPECT_GT(server->Load(owing->GetID())->GetRevision(), revision);
  expectNothingLeftShowing();
}

TEST_F(Administration, AFailedRunSaysWhyAndLeavesNeitherTheBusyCursorNorItsProgressWindow) {
  {
    QFile bad(path("bad.mob"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a stream of objects");
    QFile list(AdminFunctions::DuePatientsPath());
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Because the list already exists, the first click on the item goes straight to processing it
    // and meets "12x", which is not a number.
    list.write("12x\r\n");
  }
  answers = {choose(path("bad.mob"))};
  // This local list hides the fixture's member of the same name. It holds click's result, so the
  // boxes are included: entry 0 is the file dialog and entry 1 the error.
  QStringList reached = click("ImportStaff1Click");
  ASSERT_EQ(reached.size(), 2);
  EXPECT_TRUE(reached[1].startsWith("box ")) << reached[1].toStdString();
  expectNothingLeftShowing();

  reached = click("RecalcDueTotals1Click");
  // Entry 0 is the box that announces the processing, so the run had started when the bad line
  // stopped it.
  ASSERT_EQ(reached.size(), 2);
  EXPECT_EQ(reached[1], "box '12x' is not a valid integer value.");
  EXPECT_TRUE(QFileInfo::exists(AdminFunctions::DuePatientsPath()));  // kept for a rerun
  expectNothingLeftShowing();
}

}  // namespace
