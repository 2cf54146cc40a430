// The main window's menus and toolbar: every item and button with its caption,
// accelerator, visibility and state, and what a click reaches: the shell's own
// windows, the openers the programs register, the patient window, or the box saying
// the command is not available in this version.

#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/Courses.h"
#include "model/StaffUnit.h"
#include "model/TreatmentCourse.h"
#include "platform/AppPaths.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "shell/AboutFrm.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/FindPatient.h"
#include "shell/MainCommands.h"
#include "shell/NeighbourServices.h"
#include "shell/PinEditFrm.h"
#include "shell/OrrinCal.h"
#include "shell/TarvisMain.h"
#include "shell/WeekAtAGlanceFrm.h"
#include "shell/tests/MainFormTestSupport.h"
#include "ui/ApplicationHelp.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QPushButton>
#include <QTreeWidget>

namespace {

using shelltest::MainFormFixture;

// Stands in for the patient window and writes the calls that set it up and show it as lines of
// text, in order, so that a test can compare the whole sequence.
class RecordingPatientForm : public IPatientForm {
public:
  QStringList calls;
  int32_t patientID = 0;
  void SetPatientID(int32_t id) override {
    calls << QString("SetPatientID %1").arg(id);
    patientID = id;
  }
  void SetCourseID(int32_t id) override { calls << QString("SetCourseID %1").arg(id); }
  void ShowTab(const QString& caption) override { calls << "ShowTab " + caption; }
  int ShowModal() override {
    // Answers at once instead of waiting for a user, so the command that opened the window runs to
    // its end within the click.
    calls << "ShowModal";
    return 2;
  }
  int32_t GetPatientID() const override { return patientID; }
  void* GetData() const override { return nullptr; }
};

// Gives out one and the same form each time, so run() can clear its calls before a click and read
// them afterwards.
class RecordingFactory : public IDentalFactory {
public:
  std::shared_ptr<RecordingPatientForm> form = std::make_shared<RecordingPatientForm>();
  std::shared_ptr<IPatient> NewPatient() override { return nullptr; }
  std::shared_ptr<IPatientForm> NewPatientForm(const std::shared_ptr<IApplicationState>&) override { return form; }
};

// The commands the programs register for the windows of the layers above the shell.
const QStringList RegisteredCommands = {"Recalls1Click",         "DueToLapseItemClick",    "FailedtoReturn1Click",
                                        "NotRecentlySeen1Click", "PaymentsDue1Click",      "PaymentsReceived1Click",
                                        "SendReceiveNow1Click",  "Processreceivedfiles1Click",
                                        "BulletinsItemClick",    "RMUItemClick",
                                        "CurrentlyOpenTransmissions1Click", "Alltransmissions1Click"};

// Surrounds a main window with recorders for dialogs, registered openers, layer services, started
// programs, opened documents, the patient window and message boxes. Tests click through run() and
// compare the lines it returns; dialogResult, chooseAnswer and launchStarts decide what the
// recorders answer, and so how far a command gets.
class MainMenu : public MainFormFixture {
protected:
  // The window is made last, when the staff, the factory, the openers and the services are all in
  // place. A test that replaces one of them afterwards therefore also shows whether the window
  // looks it up at the click.
  void SetUp() override {
    MainFormFixture::SetUp();
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    shell = std::make_unique<testsupport::ScopedShellOpen>();
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, "Ann Dent");  // 1
    addDentist(*staff, "Bob Dent");  // 2
    storeStaff(staff);
    mediator->currentStaffID = 1;
    SetDentalFactory(factory);
    // The registrations are not owned by the fixture, yet the functions capture it. TearDown must
    // therefore register empty ones under the same names, or a later click would call into a
    // destroyed test.
    for (const QString& handler : RegisteredCommands)
      RegisterMainCommand(handler, [this, handler](TMainForm&) { reached << "opener " + handler; });
    registerServices();
    form = std::make_unique<TMainForm>();
    // Takes the place of the modal loop: the dialog is recorded by its class name and handed to
    // dialogResult, which may work its widgets before it answers. The name goes in first, so it
    // stands before whatever the answer leads to.
    form->RunDialog = [this](QDialog& dialog) {
      reached << QString::fromLatin1(dialog.metaObject()->className());
      return dialogResult(dialog);
    };
  }
  void TearDown() override {
    // The services, openers and launcher hold functions that capture this fixture, so they are
    // emptied or put back while it still exists. The window goes before the scoped recorders and
    // before the base class lets go of the server and mediator it works with.
    ClaimsServices() = {};
    IntegrationsServices() = {};
    TCountersHelper::ReleaseObserver();
    for (const QString& handler : RegisteredCommands) RegisterMainCommand(handler, {});
    ProgramLaunch::SetLauncher(previousLauncher);
    form.reset();
    SetDentalFactory(nullptr);
    shell.reset();
    ui.reset();
    MainFormFixture::TearDown();
  }

  // What one command reached: windows, openers, patient-window calls and boxes.
  QStringList run(const std::function<void()>& click) {
    // What earlier clicks or the test's own preparation left behind is dropped, so the result
    // belongs to this click alone.
    reached.clear();
    factory->form->calls.clear();
    (*ui)->messages.clear();
    (*shell)->opened.clear();
    click();
    // The lines are grouped by kind, not by time: dialogs, openers and services first, then
    // patient-window calls, opened documents, started programs and boxes. Order within a group is
    // real; a document listed before a box does not show which came first.
    QStringList all = reached;
    all += factory->form->calls;
    for (const QString& opened : (*shell)->opened) all << "open " + opened;
    all += launched;
    // This list is emptied after reading, not before the click, so a program started outside run()
    // would turn up in the next result.
    launched.clear();
    for (const QString& text : (*ui)->messageTexts()) all << "box " + text;
    return all;
  }

  static QString day(TDateTime date) { return FormatDateTime(u"yyyy-mm-dd", date); }
  static QString staffText(const std::vector<int32_t>& ids) {
    QStringList texts;
    for (const int32_t id : ids) texts << QString::number(id);
    return texts.join(',');
  }
  // Recording fakes of the claims and integrations layers' windows and routines.
  void registerServices() {
    TClaimsServices& claims = ClaimsServices();
    // The staff and dates are filled in whatever the answer is, so with chooseAnswer false a
    // command that ignored the refusal would still have a full range to go on with, and its next
    // step would show in the result.
    claims.ChooseScheduleRange = [this](const QString& caption, std::vector<int32_t>& ids, TDateTime& from,
                                        TDateTime& to) {
      reached << "ChooseScheduleRange " + caption;
      ids = chosenStaff;
      from = EncodeDate(2024, 3, 1);
      to = EncodeDate(2024, 3, 3);
      return chooseAnswer;
    };
    // Makes a recorder for one named window. For staff 1 and 2 it writes, for example,
    // "OpenEdiPreparation 1,2 2024-03-01 2024-03-03", so one line checks the name, the members and
    // both dates.
    const auto preparation = [this](const QString& name) {
      return [this, name](const std::vector<int32_t>& ids, TDateTime from, TDateTime to) {
        reached << name + " " + staffText(ids) + " " + day(from) + " " + day(to);
      };
    };
    claims.OpenEdiPreparation = preparation("OpenEdiPreparation");
    claims.OpenEDentalPreparation = preparation("OpenEDentalPreparation");
    claims.OpenScheduleReconciliation = preparation("OpenScheduleReconciliation");
    claims.ReopenLostCourses = [this](int32_t id) { reached << QString("ReopenLostCourses %1").arg(id); };
    // The open claims window: a claim of patient 7, course 3, is double-clicked.
    claims.OpenEDentalClaims = [this](const std::function<void(int32_t, int32_t)>& openPatient) {
      reached << "OpenEDentalClaims";
      // Calls back while the claims window is still being opened. What the shell does with patient
      // 7 and course 3 then shows as SetPatientID 7, SetCourseID 3 and ShowModal on the recording
      // patient window.
      openPatient(7, 3);
    };
    const auto record = [this](const QString& name) { return [this, name] { reached << name; }; };
    claims.OpenEDentalSchedules = record("OpenEDentalSchedules");
    claims.OpenEdiPreferences = record("OpenEdiPreferences");
    claims.OpenEDentalFeeScales = record("OpenEDentalFeeScales");
    TIntegrationsServices& integrations = IntegrationsServices();
    integrations.RunAppointmentReminders = record("RunAppointmentReminders");
    integrations.OpenSmsPreferences = record("OpenSmsPreferences");
    integrations.OpenPatientList = record("OpenPatientList");
    integrations.CheckForUpdates = record("CheckForUpdates");
  }

  // A program (a shell script) in the test's own folder of programs, which PATH holds
  // alone while `onlyOwnPrograms` lives.
  QString addProgram(const QString& name, const QString& script = QString()) {
    QDir().mkpath(path("bin"));
    QFile file(path("bin/" + name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + script + "\n").toUtf8());
    file.close();
    // The right to execute is what makes the file count as a program; a plain file of the same
    // name is passed over, as the desktop button test checks.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return file.fileName();
  }
  // Narrows PATH to one folder for as long as the object lives, so programs installed on the test
  // machine cannot be found. The destructor puts the old value back, also when a failed assertion
  // leaves the test early.
  class OwnPrograms {
  public:
    // The old PATH is read in the initialiser, before the body overwrites it. The folder is made
    // here too, so a case without programs still searches an existing, empty folder.
    explicit OwnPrograms(const QString& folder) : m_path(qgetenv("PATH")) {
      QDir().mkpath(folder);
      qputenv("PATH", QFile::encodeName(folder));
    }
    ~OwnPrograms() { qputenv("PATH", m_path); }

  private:
    QByteArray m_path;
  };

  // Read when the range dialog is asked for, not when the services are registered, so a test may
  // change this and chooseAnswer at any point.
  std::vector<int32_t> chosenStaff = {1, 2};
  bool chooseAnswer = true;
  // Unless a test sets its own answer, each dialog is cancelled, so a command goes no further than
  // its first window allows.
  std::function<int(QDialog&)> dialogResult = [](QDialog&) { return int(QDialog::Rejected); };
  QStringList reached;
  QStringList launched;  // "launch <program> <arguments>"
  // The initialiser itself installs the recording launcher and keeps the one it replaced, which
  // TearDown puts back. The recorder runs only at a click, by which time the members declared
  // after it exist.
  ProgramLaunch::TLauncher previousLauncher = ProgramLaunch::SetLauncher([this](const QString& program, const QStringList& args) {
    launched << QStringList({"launch", program}).join(' ') + (args.isEmpty() ? QString() : " " + args.join(' '));
    return launchStarts;
  });
  bool launchStarts = true;  // what the recording launcher answers
  std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
  std::unique_ptr<testsupport::ScopedUserInteraction> ui;
  std::unique_ptr<testsupport::ScopedShellOpen> shell;
  std::unique_ptr<TMainForm> form;
};

// The box names the command by its menu caption without the accelerator mark and the dots:
// "&Recalls..." gives "Recalls". The leading "box " is what run() puts before a message.
QString notAvailable(const QString& name) { return "box " + name + " is not available in this version of Arvale."; }

// One table drives three passes over the same actions: the menus and their number of entries, the
// visibility under four key states, and then each entry's texts and its click. A new menu item
// needs its row at the right place, since rows and actions are matched by index.
TEST_F(MainMenu, EveryItemInOrderWithWhatItReaches) {
  struct Item {
    const char* menu;
    const char* caption;  // "-": a separator
    const char* handler;
    QStringList reaches;
    bool held = false;  // shown only while Shift and Ctrl are held as its menu opens
  };
  const std::vector<Item> items = {
      {"&File", "&Preferences...", "PrefsItemClick", {"TPreferencesForm"}},
      {"&File", "&Special", "SpecialItemClick", {}, true},
      {"&File", "-", "", {}},
      {"&File", "E&xit", "ExitClick", {}},
      // Ann has no PIN: her PIN window is cancelled.
      {"&EDI", "&Send EDI transmissions...", "PrepareEDIItemClick",
       {"ChooseScheduleRange EDI Transmission", "TPinEditForm"}},
      {"&EDI", "&Currently open claims...", "Currentlyopenclaims1Click",
       {"OpenEDentalClaims", "SetPatientID 7", "SetCourseID 3", "ShowModal"}},
      {"&EDI", "Schedules...", "SchedulesItemClick", {"OpenEDentalSchedules"}},
      {"&EDI", "-", "", {}},
      {"&EDI", "&Bulletins...", "BulletinsItemClick", {"opener BulletinsItemClick"}},
      {"&EDI", "Response &message error codes...", "RMUItemClick", {"opener RMUItemClick"}},
      {"&EDI", "&Currently open transmissions...", "CurrentlyOpenTransmissions1Click",
       {"opener CurrentlyOpenTransmissions1Click"}},
      {"&EDI", "&All transmissions...", "Alltransmissions1Click", {"opener Alltransmissions1Click"}},
      {"&EDI", "-", "", {}},
      {"&EDI", "&Send && receive now", "SendReceiveNow1Click", {"opener SendReceiveNow1Click"}},
      {"&EDI", "Process received files", "Processreceivedfiles1Click", {"opener Processreceivedfiles1Click"}},
      {"&EDI", "-", "", {}},
      {"&EDI", "&EDI preferences...", "EDIPrefsItemClick", {"OpenEdiPreferences"}},
      {"&SMS", "&Appointment reminders...", "AppointmentRemindersItemClick", {"RunAppointmentReminders"}},
      {"&SMS", "&SMS preferences...", "SmsPrefsItemClick", {"OpenSmsPreferences"}},
      {"&Reports", "&Appointment day sheets...", "ApptDaySheetsItemClick", {"TApptPrintoutForm"}},
      {"&Reports", "-", "", {}},
      {"&Reports", "&Recalls...", "Recalls1Click", {"opener Recalls1Click"}},
      {"&Reports", "&Due to lapse...", "DueToLapseItemClick", {"opener DueToLapseItemClick"}},
      {"&Reports", "&Failed to return...", "FailedtoReturn1Click", {"opener FailedtoReturn1Click"}},
      {"&Reports", "&Not recently seen...", "NotRecentlySeen1Click", {"opener NotRecentlySeen1Click"}},
      {"&Reports", "-", "", {}},
      {"&Reports", "Payments due...", "PaymentsDue1Click", {"opener PaymentsDue1Click"}},
      {"&Reports", "Payments received...", "PaymentsReceived1Click", {"opener PaymentsReceived1Click"}},
      {"&Reports", "-", "", {}},
      {"&Reports", "&Schedule reconciliation...", "ScheduleReconciliation1Click",
       {"ChooseScheduleRange Schedule Reconciliation", "OpenScheduleReconciliation 1,2 2024-03-01 2024-03-03"}},
      {"&Reports", "&Patient list...", "PatientList1Click", {"OpenPatientList"}},
      {"&Manage", "eDental NHS fee scales...", "NeweDentalNHSfeescales1Click", {"OpenEDentalFeeScales"}},
      {"&Manage", "&Old NHS / private fee scales...", "Feescales1Click", {"TFeeScalesForm2"}},
      {"&Manage", "-", "", {}, true},
      {"&Manage", "&Administrator functions...", "AdminFunctionsItemClick",
       {"QInputDialog", "box Access denied - incorrect administrator password."}, true},
      {"&Help", "&Arvale tutorial...", "TutorialItemClick", {"open " + AppPaths::inBase("Tutorial/Default.htm")}},
      {"&Help", "-", "", {}},
      {"&Help", "Arvale on the &web...", "WebSiteItemClick", {"open https://www.arvale.example/"}},
      {"&Help", "E-&mail Arvale support...", "SupportEmailItemClick", {"open mailto:support@arvale.example"}},
      {"&Help", "-", "", {}},
      {"&Help", "Check for updates...", "CheckForUpdatesItemClick", {"CheckForUpdates"}},
      {"&Help", "&About Arvale...", "AboutItemClick", {"TAboutForm"}},
  };

  // The menu bar as the user sees it.
  QStringList menus;
  // Flattens the menus into one list in screen order, so that entry i belongs to row i of the
  // table; the size is asserted first because the loops below index both.
  std::vector<std::pair<QString, QAction*>> shown;
  for (QAction* top : form->MainMenu()->actions()) {
    menus << top->text();
    for (QAction* action : top->menu()->actions()) shown.emplace_back(top->text(), action);
  }
  EXPECT_EQ(menus, QStringList({"&File", "&EDI", "&SMS", "&Reports", "&Manage", "&Help"}));
  ASSERT_EQ(shown.size(), items.size());

  form->show();
  // Each menu opened with the keys held: the held items are there only with both.
  const auto openMenus = [&](ModifierKeys keys) {
    (*ui)->modifiers = keys;
    // Popping a menu up makes it announce that it is about to show, which gives the window its
    // chance to look at the held keys. It is hidden again at once, as only that moment matters.
    for (QAction* top : form->MainMenu()->actions()) {
      top->menu()->popup(QPoint());
      top->menu()->hide();
    }
  };
  // Shift alone and Ctrl alone are tried as well as neither and both, so a check for just one of
  // the keys would fail here.
  for (const ModifierKeys keys : {ModifierKeys(ModifierKey::None), ModifierKeys(ModifierKey::Shift),
                                  ModifierKeys(ModifierKey::Ctrl), ModifierKey::Shift | ModifierKey::Ctrl}) {
    openMenus(keys);
    for (size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(shown[i].second->isVisible(), !items[i].held || keys == (ModifierKey::Shift | ModifierKey::Ctrl))
          << items[i].caption << " with keys " << int(keys);
  }
  // Leaves the held items visible whatever order the key states above were tried in. The keys then
  // stay held during the clicks below.
  openMenus(ModifierKey::Shift | ModifierKey::Ctrl);
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    SCOPED_TRACE(item.caption);
    QAction* action = shown[i].second;
    EXPECT_EQ(shown[i].first, item.menu);
    if (QString(item.caption) == "-") {
      EXPECT_TRUE(action->isSeparator());
      continue;
    }
    EXPECT_EQ(action->text(), item.caption);
    EXPECT_EQ(action->objectName(), item.handler);
    // Ties the lookup the other tests use to the action really in the menu, so a click through
    // MenuItem() is a click on this entry.
    EXPECT_EQ(form->MenuItem(item.handler), action);
    EXPECT_TRUE(action->isVisible());
    EXPECT_TRUE(action->isEnabled());
    // The accelerator is the captioned letter (Alt+letter once the menu is open).
    const QString caption = item.caption;
    // Only the first mark counts. In "E&xit" it is at 1, so the key is Alt+X; in "&Send && receive
    // now" it is at 0, so Alt+S, and the doubled mark is a plain ampersand; "Schedules..." has
    // none and must give an empty sequence.
    const int amp = caption.indexOf('&');
    EXPECT_EQ(QKeySequence::mnemonic(caption),
              amp < 0 ? QKeySequence()
                      : QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(caption[amp + 1].toUpper().unicode()))));
    // Exit closes the window, and the rows after it still need it open, so it is clicked last. Its
    // text and accelerator have been checked by now.
    if (QString(item.handler) == "ExitClick") continue;  // below
    EXPECT_EQ(run([&] { action->trigger(); }), item.reaches);
  }

  // Exit closes the main window.
  ASSERT_TRUE(form->isVisible());
  EXPECT_EQ(run([&] { form->MenuItem("ExitClick")->trigger(); }), QStringList());
  EXPECT_FALSE(form->isVisible());
}

// Registering an empty function takes the opener away. Both changes are made while the window
// already exists, so the opener must be looked up at the click and not when the menu is built.
TEST_F(MainMenu, ACommandWithoutAnOpenerSaysSoAndARegisteredOneIsReached) {
  RegisterMainCommand("Recalls1Click", {});
  EXPECT_EQ(run([&] { form->MenuItem("Recalls1Click")->trigger(); }), QStringList({notAvailable("Recalls")}));
  EXPECT_EQ((*ui)->messages.size(), 1u);
  // Comparing addresses shows that the opener receives the very window whose menu was clicked, not
  // just some main window.
  RegisterMainCommand("Recalls1Click", [this](TMainForm& main) { reached << (&main == form.get() ? "main" : "?"); });
  EXPECT_EQ(run([&] { form->MenuItem("Recalls1Click")->trigger(); }), QStringList({"main"}));
}

// Emptying the service tables after the window is built must be enough: each command checks for
// its service when clicked and shows one box, with no other step before it.
TEST_F(MainMenu, TheClaimsAndIntegrationsCommandsSayTheyAreNotAvailableWithoutTheirServices) {
  ClaimsServices() = {};
  IntegrationsServices() = {};
  const std::vector<std::pair<QString, QString>> commands = {
      {"PrepareEDIItemClick", "Send EDI transmissions"},
      {"Currentlyopenclaims1Click", "Currently open claims"},
      {"SchedulesItemClick", "Schedules"},
      {"EDIPrefsItemClick", "EDI preferences"},
      {"AppointmentRemindersItemClick", "Appointment reminders"},
      {"SmsPrefsItemClick", "SMS preferences"},
      {"ScheduleReconciliation1Click", "Schedule reconciliation"},
      {"PatientList1Click", "Patient list"},
      {"NeweDentalNHSfeescales1Click", "eDental NHS fee scales"},
      {"CheckForUpdatesItemClick", "Check for updates"},
  };
  for (const auto& [handler, name] : commands)
    EXPECT_EQ(run([&] { form->MenuItem(handler)->trigger(); }), QStringList({notAvailable(name)})) << handler.toStdString();

  // Sending needs every step of the chain: with the schedule dialog alone nothing starts.
  registerServices();
  // One missing step is enough to refuse the command, and the refusal comes first: the expected
  // list has no ChooseScheduleRange line, so the user is not asked for a range that could lead
  // nowhere.
  ClaimsServices().ReopenLostCourses = nullptr;
  EXPECT_EQ(run([&] { form->MenuItem("PrepareEDIItemClick")->trigger(); }),
            QStringList({notAvailable("Send EDI transmissions")}));
}

TEST_F(MainMenu, TheEdiMenuIsShownAgainWhenThePracticePreferencesChange) {
  QMenu* edi = form->EdiMenu();
  ASSERT_NE(edi, nullptr);
  EXPECT_TRUE(edi->menuAction()->isVisible());
  // Hidden by hand, so that being visible again can only come from a notice. The appointment
  // preferences serve as the counter-check: that notice must leave the menu alone.
  edi->menuAction()->setVisible(false);
  form->Notify(IMediator::ckAppointmentPrefs);
  EXPECT_FALSE(edi->menuAction()->isVisible());
  form->Notify(IMediator::ckPracticePreferences);
  EXPECT_TRUE(edi->menuAction()->isVisible());
}

TEST_F(MainMenu, TheSupportEmailItemIsShownOnlyWithAMailProgram) {
  EXPECT_TRUE(form->MenuItem("SupportEmailItemClick")->isVisible());  // the desktop has one
  (*shell)->handledSchemes.clear();
  // A new window is made for each state because the item's visibility is tested as it stands after
  // construction. The new window is complete before the assignment destroys the old one, so for a
  // moment both exist.
  form = std::make_unique<TMainForm>();
  EXPECT_FALSE(form->MenuItem("SupportEmailItemClick")->isVisible());
  {
    // With no scheme handled by the shell any more, the registry key alone brings the item back;
    // it needs no value. The braces end the registry object before the next window is made.
    TRegistry classes;
    classes.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(classes.CreateKey("mailto\\shell\\open\\command"));
  }
  form = std::make_unique<TMainForm>();
  EXPECT_TRUE(form->MenuItem("SupportEmailItemClick")->isVisible());
}

TEST_F(MainMenu, HelpButtonsOpenTheTutorialWhileTheMainWindowExists) {
  const QString tutorial = "open " + AppPaths::inBase("Tutorial/Default.htm");
  EXPECT_EQ(run([&] { form->FindPatientForm()->HelpButton()->click(); }), QStringList({tutorial}));
  // A find window of its own (no main window behind it) asks the same help.
  TFindPatientForm own;
  EXPECT_EQ(run([&] { own.HelpButton()->click(); }), QStringList({tutorial}));
  form.reset();
  // The find window is still alive here, but the request belongs to the application and goes with
  // the main window, so nothing can call into a destroyed form.
  EXPECT_FALSE(ApplicationHelpRequest());
}

TEST_F(MainMenu, TheTutorialSettingWinsIsKeptAndAFailureSaysWhy) {
  {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("Software\\Arvale", true));
    registry.WriteString("TutorialIndex", path("Guide/index.htm"));
  }
  // The setting was written after the window was made and is still found, so the path is read when
  // first asked for. From then on the window keeps it, even once the value is deleted below.
  EXPECT_EQ(form->TutorialPath(), path("Guide/index.htm"));
  {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("Software\\Arvale", true));
    registry.DeleteValue("TutorialIndex");
  }
  EXPECT_EQ(form->TutorialPath(), path("Guide/index.htm"));  // kept for the window's life

  (*shell)->result = false;
  // Caught by hand because the text matters: it must name the path in use and give a reason. The
  // shell has just been told to refuse each request.
  try {
    form->OpenTutorial();
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              "Unable to open tutorial " + path("Guide/index.htm") + " (The file does not exist)");
  }
  // The web and mail items share the refusal: neither may swallow it in silence.
  EXPECT_THROW(form->WebSiteItemClick(), EArvaleError);
  EXPECT_THROW(form->SupportEmailItemClick(), EArvaleError);
}

TEST_F(MainMenu, WeekAtAGlanceOKMovesTheMemberAndTheCalendarToTheChosenDayAndTime) {
  TDateTime chosen = 0;
  dialogResult = [&](QDialog& dialog) {
    auto* week = qobject_cast<TWeekAtAGlanceForm*>(&dialog);
    // Ann is the current member, so a plain opening shows her column alone. With all dentists
    // selected each day has two columns, and the point one and a half columns into a day falls in
    // the middle of Bob's; two and a half rows down is the middle of the third row.
    week->SetSelection(TWeekAtAGlanceForm::Dentists);
    // Wednesday, Bob's column, the third row.
    week->PaintBoxMouseDown(QPoint(week->RulerWidth() + 2 * week->DayWidth() + week->StaffColWidth() * 3 / 2,
                                   2 * week->RowHeight() + week->RowHeight() / 2));
    chosen = week->ChosenDateTime();
    EXPECT_EQ(week->ChosenStaffID(), 2);
    return int(QDialog::Accepted);
  };
  form->WeekAtAGlanceBtnClick();
  // Cutting to a whole number drops the time of day: Monday 4 March plus two days is 6 March. The
  // calendar check below compares the full value, so there the time counts as well.
  EXPECT_EQ(int(chosen), int(EncodeDate(2024, 3, 6)));
  EXPECT_EQ(mediator->currentStaffID, 2);
  EXPECT_DOUBLE_EQ(form->Calendar()->Date(), chosen);
}

TEST_F(MainMenu, TheFirstShowAfterTheWizardRanOffersTheTutorialOnce) {
  form->show();
  // The offer is posted, not made inside show(), so without this the list would be empty for the
  // wrong reason.
  shelltest::processPosted();
  EXPECT_TRUE((*shell)->opened.isEmpty());  // the wizard did not run

  // A second window is needed, since the first has already had its first show.
  mediator->wizardRan = true;
  form = std::make_unique<TMainForm>();
  const QStringList expected = {"open " + AppPaths::inBase("Tutorial/Default.htm"),
                                "box This is the first time you have run Arvale Professional, so the Tutorial will now "
                                "be launched to help you get started."};
  EXPECT_EQ(run([&] {
              form->show();
              shelltest::processPosted();
            }),
            expected);
  // The test does not clear wizardRan in between, so hiding and showing the same window must not
  // bring the offer back by itself.
  EXPECT_EQ(run([&] {
              form->hide();
              form->show();
              shelltest::processPosted();
            }),
            QStringList());
}

TEST_F(MainMenu, F1OpensTheTutorial) {
  form->show();
  form->activateWindow();
  // Shortcuts work only in the active window, so the window is made active before the key is sent.
  // The key goes to a child control, where a user's focus would be, and must still reach the help.
  QApplication::setActiveWindow(form.get());
  EXPECT_EQ(run([&] { QTest::keyClick(form->StaffListView(), Qt::Key_F1); }),
            QStringList({"open " + AppPaths::inBase("Tutorial/Default.htm")}));

  // In a window of its own (the find window) too.
  TFindPatientForm* find = form->FindPatientForm();
  find->show();
  find->activateWindow();
  QApplication::setActiveWindow(find);
  EXPECT_EQ(run([&] { QTest::keyClick(find->FindEdit(), Qt::Key_F1); }),
            QStringList({"open " + AppPaths::inBase("Tutorial/Default.htm")}));
  find->hide();
}

TEST_F(MainMenu, TheAboutBoxShowsTheNameAndTheProgramsVersion) {
  mediator->version = "3.1.4";
  QString name, version;
  dialogResult = [&](QDialog& dialog) {
    auto* about = qobject_cast<TAboutForm*>(&dialog);
    EXPECT_EQ(about->windowTitle(), "About Arvale");
    // The texts are copied out while the dialog is in hand, as it need not outlive this call; the
    // checks on them follow after the command.
    name = about->ProductName()->text();
    version = about->VersionLabel()->text();
    return int(QDialog::Accepted);
  };
  form->AboutItemClick();
  EXPECT_EQ(name, "Arvale Professional");
  EXPECT_EQ(version, "Version 3.1.4");
}

// A slash ends the command only where it starts a switch. "/usr/bin/lowriter /automation" keeps
// the slashes of its path and loses the part after the blank; a line that begins with blanks and a
// slash is trimmed, not emptied; quotes stay, and the blank inside them cuts nothing.
TEST_F(MainMenu, AServerLineIsCutBeforeItsFirstSwitch) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"C:\\Office\\WINWORD.EXE /Automation", "C:\\Office\\WINWORD.EXE"},
      {"/usr/bin/lowriter /automation", "/usr/bin/lowriter"},
      {"  /opt/office/calc  ", "/opt/office/calc"},
      {"\"C:\\Program Files\\Office\\EXCEL.EXE\" /automation /x", "\"C:\\Program Files\\Office\\EXCEL.EXE\""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(TMainForm::ServerCommandLine(value), expected) << value.toStdString();
}

// Tests of the program buttons, whose captions depend on the registry. The order is write the
// settings, then reopen(), since the window from SetUp was built without them.
class Launchers : public MainMenu {
protected:
  static void write(HKEY root, const QString& key, const QString& name, const QString& value) {
    TRegistry registry;
    registry.SetRootKey(root);
    // A failed assertion here leaves only this helper, not the test that called it; the test goes
    // on and fails at its own checks.
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteString(name, value);
  }
  void reopen() {
    form = std::make_unique<TMainForm>();
    // The new window has its own RunDialog. Without this one a dialog would open for real and wait
    // for a user who is not there.
    form->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
  }
  // The caption holds the program line found for the button, which makes it the way to see what
  // the window read from the registry.
  QString captionOf(const char* name) const { return form->ToolButton(name)->defaultAction()->text(); }
};

TEST_F(Launchers, AnAutomationServerIsFoundAndStartedWithoutItsSwitch) {
  QDir().mkpath(path("bin"));
  // The file only has to exist: it is not made executable, and the recording launcher does not run
  // it. The folder is not on the PATH either, so only the registry can lead to it.
  QFile program(path("bin/lowriter"));
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.close();
  // The lookup goes in two steps, from the application name to a class ID and from that to the
  // server line: word.application gives {0001}, and {0001} gives the path with its switch. Excel's
  // chain below is just as complete but ends at a file that does not exist.
  write(HKEY_CLASSES_ROOT, "word.application\\CLSID", "", "{0001}");
  write(HKEY_CLASSES_ROOT, "CLSID\\{0001}\\LocalServer32", "", path("bin/lowriter") + " /automation");
  write(HKEY_CLASSES_ROOT, "excel.application\\CLSID", "", "{0002}");
  write(HKEY_CLASSES_ROOT, "CLSID\\{0002}\\LocalServer32", "", path("bin/missing") + " /automation");
  reopen();
  EXPECT_EQ(captionOf("WordButton"), path("bin/lowriter"));
  EXPECT_EQ(run([&] { form->ToolButton("WordButton")->click(); }), QStringList({"launch " + path("bin/lowriter")}));
  // A program that is not there: nothing starts, no box.
  EXPECT_EQ(run([&] { form->ToolButton("ExcelButton")->click(); }), QStringList());
}

TEST_F(Launchers, TheLaterToolbarSettingWinsButOnlyAFoundServerStarts) {
  // Both values are set for the same button, and WP, the later one, gives both caption and hint.
  // Neither names a registered server, so the click starts nothing and the box uses the caption,
  // "wp.exe".
  write(HKEY_LOCAL_MACHINE, "Software\\Arvale\\ToolBar", "Word", "word.exe");
  write(HKEY_LOCAL_MACHINE, "Software\\Arvale\\ToolBar", "WP", "wp.exe");
  write(HKEY_LOCAL_MACHINE, "Software\\Arvale\\ToolBar", "WPHint", "Word processor");
  reopen();
  EXPECT_EQ(captionOf("WordButton"), "wp.exe");
  EXPECT_EQ(form->ToolButton("WordButton")->toolTip(), "Word processor");
  EXPECT_EQ(run([&] { form->ToolButton("WordButton")->click(); }),
            QStringList({"box wp.exe does not appear to be installed"}));
}

TEST_F(Launchers, AppPathsNameTheProgramsNotOtherwiseFound) {
  write(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Calc.exe", "", "/usr/bin/gcalc");
  reopen();
  EXPECT_EQ(captionOf("CalcButton"), "/usr/bin/gcalc");
  // The calculator button looks for its own programs whatever its caption says.
  const OwnPrograms programs(path("bin"));
  // Added after the window was made and still found, so the search is done at the click. The
  // caption keeps showing gcalc from the registry although another program starts.
  const QString calculator = addProgram("gnome-calculator");
  EXPECT_EQ(run([&] { form->ToolButton("CalcButton")->click(); }), QStringList({"launch " + calculator}));
}

// Each case sets up its own folder of programs, clicks one button and checks the started program,
// the box and the debug log together. A failure must leave one log line, a success none.
TEST_F(Launchers, TheDesktopButtonsStartTheFirstProgramOnThePathOrSayItIsNotInstalled) {
  struct Case {
    const char* button;
    QStringList present;  // programs on the PATH
    bool starts;          // what starting the found one answers
    QStringList reaches;  // "launch <name>" is the program in the test's folder
    const char* logged;   // the start of the debug log's line, when there is one
  };
  // With both xcalc and kcalc present kcalc starts, so the button's own order of candidates
  // decides. The gedit case differs from "none found": the program is there and its start is
  // tried, but the launcher answers false, so both a launch line and a box appear. A leading "-"
  // marks a file made without the right to execute.
  const std::vector<Case> cases = {
      {"CalcButton", {}, true, {"box Calculator does not appear to be installed"}, "Calculator: none of "},
      {"NotepadButton", {}, true, {"box Notepad does not appear to be installed"}, "Notepad: none of "},
      {"WordPadButton", {}, true, {"box WordPad does not appear to be installed"}, "WordPad: none of "},
      {"CalcButton", {"xcalc", "kcalc"}, true, {"launch kcalc"}, nullptr},
      {"NotepadButton", {"pluma"}, true, {"launch pluma"}, nullptr},
      {"WordPadButton", {"libreoffice"}, true, {"launch libreoffice --writer"}, nullptr},
      {"NotepadButton", {"gedit"}, false, {"launch gedit", "box Notepad does not appear to be installed"},
       "Notepad: "},
      // A file of that name that cannot be run is not a program.
      {"CalcButton", {"-gnome-calculator"}, true, {"box Calculator does not appear to be installed"},
       "Calculator: none of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1 with %2").arg(c.button, c.present.join(',')).toStdString());
    // Programs of the previous case would otherwise be found again. This must come before
    // OwnPrograms, which makes the folder anew.
    QDir(path("bin")).removeRecursively();
    const OwnPrograms programs(path("bin"));
    for (const QString& name : c.present) {
      if (name.startsWith('-')) {
        QFile plain(path("bin/" + name.mid(1)));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
      } else {
        addProgram(name);
      }
    }
    launchStarts = c.starts;
    // Made anew for each case, so that the lines looked at below were written during this case.
    testsupport::DebugLogCapture log;
    QStringList expected;
    // The table gives bare names because the test folder is known only at run time: "launch kcalc"
    // loses its first 7 characters, and the folder goes in front of "kcalc". Boxes pass through
    // unchanged.
    for (const QString& line : c.reaches)
      expected << (line.startsWith("launch ") ? "launch " + path("bin/") + line.mid(7) : line);
    EXPECT_EQ(run([&] { form->ToolButton(c.button)->click(); }), expected);
    // The log names the program as the button's hint does, so the hint with a colon picks out this
    // button's lines.
    const QStringList lines = log.startingWith(form->ToolButton(c.button)->toolTip() + ":");
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1);
      EXPECT_TRUE(lines[0].startsWith(c.logged)) << lines[0].toStdString();
    } else {
      EXPECT_EQ(lines, QStringList());
    }
  }
}

TEST_F(Launchers, AFoundDesktopProgramIsReallyStartedWithItsArguments) {
  // Takes the recorder away, so the click starts a real process. That is also why the result of
  // run() below is empty although a program was started.
  ProgramLaunch::SetLauncher({});
  const OwnPrograms programs(path("bin"));
  const QString marker = path("started.txt");
  // The script runs with only our folder on its PATH: shell built-ins alone.
  addProgram("libreoffice", "echo \"$@\" > '" + marker + "'");
  EXPECT_EQ(run([&] { form->ToolButton("WordPadButton")->click(); }), QStringList());
  // The program runs on its own, and the click does not wait for it. The limit is generous for
  // slow machines; a normal run ends as soon as the line is there.
  QDeadlineTimer deadline(60000);
  QByteArray written;
  while (!deadline.hasExpired()) {
    QFile file(marker);
    if (file.open(QIODevice::ReadOnly)) {
      written = file.readAll();
      // The shell creates the file before echo writes to it, so an existing file may still be
      // empty. The line's end shows that all of it has arrived.
      if (written.endsWith('\n')) break;
    }
    QThread::msleep(20);
  }
  // The name comes from the first program found and the argument from the button, which lets a
  // general office program open as a writer.
  EXPECT_EQ(written, "--writer\n");
}

// First the buttons with no current patient, where details and history must reach nothing at all,
// then those two again with a patient. Word and Excel have no server registered here and end in a
// box, while the other programs come from the test's folder.
TEST_F(MainMenu, ToolbarButtonsInOrderWithHintsAndWhatTheyReach) {
  struct Button {
    const char* name;  // "-": a separator
    const char* hint;
    QStringList reaches;  // with no current patient
  };
  const OwnPrograms programs(path("bin"));
  const QString calculator = addProgram("gnome-calculator"), editor = addProgram("gedit"),
                writer = addProgram("lowriter");
  const std::vector<Button> buttons = {
      {"ToolButton1", "Find patient (Ctrl+F)", {"TFindPatientForm"}},
      {"ToolButton2", "Patient details (Ctrl+D)", {}},
      {"ToolButton4", "Add a new patient", {"SetPatientID 0", "ShowModal"}},
      {"ToolButton8", "Appointment history", {}},
      {"-", "", {}},
      {"WeekAtAGlanceBtn", "Week at a Glance (Ctrl+W)", {"TWeekAtAGlanceForm"}},
      {"WordButton", "Microsoft Word", {"box Microsoft Word does not appear to be installed"}},
      {"ExcelButton", "Microsoft Excel", {"box Microsoft Excel does not appear to be installed"}},
      {"CalcButton", "Calculator", {"launch " + calculator}},
      {"NotepadButton", "Notepad", {"launch " + editor}},
      {"WordPadButton", "WordPad", {"launch " + writer}},
      {"-", "", {}},
      {"HelpButton", "Arvale Tutorial", {"open " + AppPaths::inBase("Tutorial/Default.htm")}},
  };
  const QList<QAction*> actions = form->findChild<QToolBar*>("ToolBar1")->actions();
  ASSERT_EQ(size_t(actions.size()), buttons.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    const Button& b = buttons[i];
    SCOPED_TRACE(b.name);
    if (QString(b.name) == "-") {
      EXPECT_TRUE(actions[int(i)]->isSeparator());
      continue;
    }
    QToolButton* button = form->ToolButton(b.name);
    ASSERT_NE(button, nullptr);
    // The button found by name must be the one at this place in the toolbar; otherwise the order
    // would go unchecked.
    EXPECT_EQ(button->defaultAction(), actions[int(i)]);
    EXPECT_EQ(button->toolTip(), b.hint);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(actions[int(i)]->isVisible());
    EXPECT_TRUE(actions[int(i)]->isEnabled());
    EXPECT_EQ(run([&] { button->click(); }), b.reaches);
  }

  // With a current patient the details and history buttons open its window.
  const int32_t patient = storePatient("Ann", "Smith");
  // The patient's window is told the patient first and, for the history, the tab next. Both must
  // precede ShowModal, since a modal window returns only when the user has finished with it.
  form->SetCurrentPatient(patient);
  EXPECT_EQ(run([&] { form->ToolButton("ToolButton2")->click(); }),
            QStringList({QString("SetPatientID %1").arg(patient), "ShowModal"}));
  EXPECT_EQ(run([&] { form->ToolButton("ToolButton8")->click(); }),
            QStringList({QString("SetPatientID %1").arg(patient), "ShowTab Appointments", "ShowModal"}));
}

TEST_F(MainMenu, FindPatientIsKeptAndOKMakesThePatientAndItsDentistCurrentWithoutAWindow) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetForename("Cy");
  patient->SetSurname("Smith");
  // Bob, while Ann is the current member, so a change of member can be told from none.
  patient->SetDentist(2);
  server->Save(patient, false);

  TFindPatientForm* first = nullptr;
  dialogResult = [&](QDialog& dialog) {
    auto* find = qobject_cast<TFindPatientForm*>(&dialog);
    // Kept only to compare addresses with the next opening; the find window has to be the same
    // object, not a fresh one.
    first = find;
    return int(QDialog::Rejected);
  };
  EXPECT_EQ(run([&] { form->ToolButton1Click(); }), QStringList({"TFindPatientForm"}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(form->CurrentPatientID(), 0);  // Cancel changes nothing

  dialogResult = [&](QDialog& dialog) {
    auto* find = qobject_cast<TFindPatientForm*>(&dialog);
    EXPECT_EQ(find, first);  // the same window as before
    find->FindEdit()->setText("Smith");
    // The selection is read right after the text is set, with no event processing between, so the
    // search must already have picked the stored patient. If it did not, the dialog is cancelled
    // and the checks below fail.
    return find->SelectedPatientID() != 0 ? int(QDialog::Accepted) : int(QDialog::Rejected);
  };
  // The dialog is the only line: no SetPatientID or ShowModal follows, so choosing a patient does
  // not open its window.
  EXPECT_EQ(run([&] { form->ToolButton1Click(); }), QStringList({"TFindPatientForm"}));  // no patient window
  EXPECT_EQ(form->CurrentPatientID(), patient->GetID());
  EXPECT_EQ(mediator->currentStaffID, 2);
}

TEST_F(MainMenu, WeekAtAGlancePlainShowsTheCurrentMemberWithShiftOrCtrlAllAndAnItemItsOwn) {
  // The members shown in the week's columns, one list per opening.
  QList<QList<int32_t>> shownMembers;
  dialogResult = [&](QDialog& dialog) {
    auto* week = qobject_cast<TWeekAtAGlanceForm*>(&dialog);
    QList<int32_t> members;
    // The first day is enough to tell which members were chosen.
    for (const TWeekAtAGlanceForm::Column& column : week->Week()[0]) members << column.StaffID;
    shownMembers << members;
    return int(QDialog::Rejected);
  };
  form->WeekAtAGlanceBtnClick();
  (*ui)->modifiers = ModifierKey::Shift;
  form->WeekAtAGlanceBtnClick();
  (*ui)->modifiers = ModifierKey::Ctrl;
  form->WeekAtAGlanceBtnClick();
  EXPECT_EQ(shownMembers, QList<QList<int32_t>>({{1}, {1, 2}, {1, 2}}));

  // The drop-down: the groups, then the members; an item shows its own selection
  // whatever keys are held.
  QStringList captions;
  for (QAction* item : form->WeekMenu()->actions()) captions << item->text();
  EXPECT_EQ(captions, QStringList({"All", "Dentists", "Hygienists", "Ann Dent", "Bob Dent"}));
  EXPECT_EQ(form->ToolButton("WeekAtAGlanceBtn")->menu(), form->WeekMenu());
  shownMembers.clear();
  // Entry 4 is Bob, and Ctrl is still held from the opening above. Were the keys looked at here,
  // the week would show both members instead of {2}. Entry 1, the dentists, is then chosen with no
  // key and gives {1, 2}.
  form->WeekMenu()->actions()[4]->trigger();
  (*ui)->modifiers = ModifierKey::None;
  form->WeekMenu()->actions()[1]->trigger();
  EXPECT_EQ(shownMembers, QList<QList<int32_t>>({{2}, {1, 2}}));
  EXPECT_EQ((*ui)->messages.size(), 0u);
}

TEST_F(MainMenu, TheWeekShortcutShowsTheCurrentMemberThoughItsCtrlIsHeld) {
  QList<QList<int32_t>> shownMembers;
  dialogResult = [&](QDialog& dialog) {
    QList<int32_t> members;
    for (const TWeekAtAGlanceForm::Column& column : qobject_cast<TWeekAtAGlanceForm*>(&dialog)->Week()[0])
      members << column.StaffID;
    shownMembers << members;
    return int(QDialog::Rejected);
  };
  // With Bob current the expected {2} differs both from everybody, {1, 2}, and from the fixture's
  // usual member, 1.
  mediator->currentStaffID = 2;
  form->show();
  form->activateWindow();
  // The shortcut fires only in an active window, so the test waits for the real activation and
  // stops here if it does not come.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 60000));
  // Ctrl is down while the shortcut runs, as it is for the user who pressed it.
  (*ui)->modifiers = ModifierKey::Ctrl;
  // The key event carries Ctrl for the shortcut itself, while the window asks the interaction
  // object which keys are held; that is why both are set.
  QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(shownMembers, QList<QList<int32_t>>({{2}}));
  // The button itself still gives everybody while Ctrl is held.
  shownMembers.clear();
  form->ToolButton("WeekAtAGlanceBtn")->click();
  EXPECT_EQ(shownMembers, QList<QList<int32_t>>({{1, 2}}));
}

// Sending EDI claims over a real practice data file: the dentists' PINs, then (EDIFACT
// only) the transmissions that got no answer and the courses sent long ago, then the
// preparation window of the practice's transport.
class EdiSending : public MainMenu {
protected:
  void SetUp() override {
    MainMenu::SetUp();
    // A data file without EDI preferences: the first look stores empty ones (EDIFACT).
    EXPECT_EQ(TCountersHelper::CachedEdiPreferences()->GetEdiTransport(), TEdiTransport::etGlobalCrossing);
    // Looking at the preferences was enough to store them; nothing here saved them explicitly.
    EXPECT_NE(server->Load(TEdiPreferences::FixedID), nullptr);
    // Added last, so the saves made during the setup do not appear in the recorded list.
    server->AddObserver(saves);
  }
  void TearDown() override {
    // Taken off while the server still exists, since the base class lets go of it.
    server->RemoveObserver(saves);
    MainMenu::TearDown();
  }
  // Stored through storeStaff, so the mediator gets the same PINs and the recorder notices
  // nothing. Members 1 and 2 must be dentists, as the casts are not checked.
  void setPins(int32_t ann, int32_t bob) {
    auto staff = std::dynamic_pointer_cast<TStaff>(server->Get(TStaff::FixedID));
    dynamic_cast<TDentist*>(staff->FindByID(1))->EdiPin = ann;
    dynamic_cast<TDentist*>(staff->FindByID(2))->EdiPin = bob;
    storeStaff(staff);
  }
  // Reads from the server, not from the mediator, so it shows what was really stored.
  int32_t storedPin(int32_t staffID) {
    auto staff = std::dynamic_pointer_cast<IStaff>(server->Get(TStaff::FixedID));
    return dynamic_cast<TDentist*>(staff->FindByID(staffID))->EdiPin;
  }
  // A transmission in the state of one sent and never answered. Only its age then decides whether
  // a pass picks it up. It is saved without notification to stay out of the recorder.
  int32_t storeTransmission(TDateTime prepared) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetPreparationTime(prepared);
    transmission->SetStatus(TTransmissionStatus::tsSent);
    server->Save(transmission, false);
    return transmission->GetID();
  }
  TTransmissionStatus transmissionStatus(int32_t id) {
    return std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id))->GetStatus();
  }
  // A patient's courses, each sent on its date and awaiting an answer.
  int32_t storeSentCourses(const std::vector<TDateTime>& sent) {
    // All courses go into one stored object, so the returned ID stands for the whole set and a
    // single course is reached by its index, in the order of the dates given.
    auto courses = std::make_shared<TCourses>();
    for (const TDateTime date : sent) {
      const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
      course->SetEdiStatus(esSent);
      course->SetEdiSentDate(date);
    }
    server->Save(courses, false);
    return courses->GetID();
  }
  TEdiStatus courseStatus(int32_t coursesID, int index) {
    return std::dynamic_pointer_cast<ICourses>(server->Get(coursesID))->GetCourse(index)->GetEdiStatus();
  }
  QStringList send() {
    return run([&] { form->MenuItem("PrepareEDIItemClick")->trigger(); });
  }

  // The IDs of the objects saved with notification.
  class SaveRecorder : public IServerObserver {
  public:
    // Keeps the order of the saves and repeated IDs, so a test can tell which pass ran first and
    // whether something was saved twice.
    void ObjectSaved(const std::shared_ptr<IDataObject>& object) override { saved.push_back(object->GetID()); }
    void ObjectDeleted(int32_t) override {}
    std::vector<int32_t> saved;
  };
  std::shared_ptr<SaveRecorder> saves = std::make_shared<SaveRecorder>();
  const QString chosen = "ChooseScheduleRange EDI Transmission";
  // The text that the preparation recorder writes for the default chosenStaff and the two dates
  // fixed in registerServices(); these must change together.
  const QString prepared = "1,2 2024-03-01 2024-03-03";
};

TEST_F(EdiSending, ACancelledChoiceOrPinWindowSendsNothingAndAsksNoFurther) {
  setPins(0, 0);
  // A week old, so the recovery pass would change it if the command got that far. Its unchanged
  // status at the end proves that a cancel stops the chain before that pass.
  const int32_t lost = storeTransmission(today() - 7);
  chooseAnswer = false;
  EXPECT_EQ(send(), QStringList({chosen}));

  chooseAnswer = true;
  QStringList asked;
  dialogResult = [&](QDialog& dialog) {
    asked << qobject_cast<TPinEditForm*>(&dialog)->PromptLabel()->text();
    return int(QDialog::Rejected);
  };
  // Both dentists lack a PIN, but the first cancel ends the asking: one window only, and no
  // preparation.
  EXPECT_EQ(send(), QStringList({chosen, "TPinEditForm"}));
  EXPECT_EQ(asked, QStringList({"Enter PIN for Ann Dent"}));  // Bob is not asked
  EXPECT_EQ(transmissionStatus(lost), TTransmissionStatus::tsSent);
  EXPECT_TRUE(saves->saved.empty());

  // A member who is not a dentist stops it too, before any window.
  chosenStaff = {1, 99};
  // Ann now has a PIN and needs no window, so the command gets past her to 99, which is nobody on
  // the staff list. It stops there without a dialog or a box.
  setPins(5, 0);
  EXPECT_EQ(send(), QStringList({chosen}));
}

TEST_F(EdiSending, APinOfNoughtIsRefusedAndATypedPinIsStoredForTheNextTime) {
  setPins(0, 4321);
  dialogResult = [](QDialog& dialog) {
    qobject_cast<TPinEditForm*>(&dialog)->PinEdit()->setText("0");
    return int(QDialog::Accepted);
  };
  try {
    // Called directly and not through the menu, since an exception must not pass through Qt's
    // signal handling on its way to the catch.
    form->PrepareEDIItemClick();
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_STREQ(e.what(), "PIN is not valid");
  }
  // The refusal comes before the store, so the data file still holds no PIN for Ann.
  EXPECT_EQ(storedPin(1), 0);

  dialogResult = [](QDialog& dialog) {
    qobject_cast<TPinEditForm*>(&dialog)->PinEdit()->setText("1234");
    return int(QDialog::Accepted);
  };
  // Bob already has a PIN, so there is one window, for Ann, and the preparation opens straight
  // after it.
  EXPECT_EQ(send(), QStringList({chosen, "TPinEditForm", "OpenEdiPreparation " + prepared}));
  EXPECT_EQ(storedPin(1), 1234);
  // Exactly one save with notification, of the staff list. The mediator's own list must hold the
  // new PIN as well, as the next check shows.
  EXPECT_EQ(saves->saved, std::vector<int32_t>({TStaff::FixedID}));
  EXPECT_EQ(dynamic_cast<TDentist*>(mediator->GetStaff()->FindByID(1))->EdiPin, 1234);
  // dialogResult could still answer a PIN window, so its absence here means the stored PIN was
  // found.
  EXPECT_EQ(send(), QStringList({chosen, "OpenEdiPreparation " + prepared}));  // not asked again
}

TEST_F(EdiSending, EdifactRecoversTransmissionsAWeekOldAndRequeuesCoursesSentOverTenDaysAgo) {
  setPins(11, 22);
  // The clock stands at 09:00 on 4 March, so a transmission prepared at midnight on 26 February is
  // a little over seven days old and is recovered. The next one, from 27 February, is a little
  // over six and must be left alone.
  const int32_t weekOld = storeTransmission(today() - 7);
  const int32_t sixDaysOld = storeTransmission(today() - 6);
  // The added 0.4 of a day is 09:36. The first course went out on 22 February and is nearly 11
  // days old, so it is queued again; the second, of 24 February, is nearly 9 and keeps its status.
  const int32_t courses = storeSentCourses({today() - 11 + 0.4, today() - 9 + 0.4});
  testsupport::DebugLogCapture log;
  (*ui)->busyCalls = 0;

  // The lost courses are reopened before the preparation window opens, so that window can already
  // offer them.
  EXPECT_EQ(send(), QStringList({chosen, QString("ReopenLostCourses %1").arg(weekOld), "OpenEdiPreparation " + prepared}));
  EXPECT_EQ(transmissionStatus(weekOld), TTransmissionStatus::tsDeliveryFailed);
  EXPECT_EQ(transmissionStatus(sixDaysOld), TTransmissionStatus::tsSent);
  EXPECT_EQ(courseStatus(courses, 0), esReadyToSend);
  EXPECT_EQ(courseStatus(courses, 1), esSent);
  // One save each, the transmission's before the courses', which shows the order of the two
  // passes.
  EXPECT_EQ(saves->saved, std::vector<int32_t>({weekOld, courses}));
  EXPECT_EQ(log.startingWith("Recovering"),
            QStringList({QString("Recovering lost courses for transmission %1 prepared on 26-Feb-24 at 00:00").arg(weekOld)}));
  // Each pass under the busy cursor, given back.
  EXPECT_EQ((*ui)->busyCalls, 2);
  // Back at nought, so each busy cursor that was set has also been taken away.
  EXPECT_EQ((*ui)->busyDepth, 0);
}

TEST_F(EdiSending, EDentalTimesOutExpiredClaimsFirstAndRunsNeitherRecoveryPass) {
  setPins(11, 22);
  auto prefs = TCountersHelper::CachedEdiPreferences();
  prefs->SetEdiTransport(TEdiTransport::etEDental);
  // Saved with notification, so whoever watches the preferences learns of the new transport before
  // the command is run.
  server->Save(prefs, true);
  // This transmission and the courses below are old enough for both EDIFACT passes. That they stay
  // as they are shows that this transport skips those passes, not that they found nothing to do.
  const int32_t weekOld = storeTransmission(today() - 7);
  const int32_t sent = storeSentCourses({today() - 11});
  int32_t claim;
  {
    // A claim sent yesterday that lived ten minutes.
    testsupport::FixedClock yesterday(today() - 1);
    auto courses = std::make_shared<TCourses>();
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetEdiStatus(esSent);
    course->NewTransactionId();
    course->SetSttl(600);
    server->Save(courses, false);
    claim = courses->GetID();
  }
  // Replaces the plain recorder to read the claim's status at the moment the window opens. The
  // status in the recorded line proves that the time-out was stored before, which a check after
  // the command could not tell.
  ClaimsServices().OpenEDentalPreparation = [&](const std::vector<int32_t>& ids, TDateTime from, TDateTime to) {
    reached << "OpenEDentalPreparation " + staffText(ids) + " " + day(from) + " " + day(to) + " with the claim " +
                   QString::fromLatin1(EnumInfoOf<TEdiStatus>().Name(courseStatus(claim, 0)));
  };
  EXPECT_EQ(send(), QStringList({chosen, "OpenEDentalPreparation " + prepared + " with the claim esDeliveryFailed"}));
  EXPECT_EQ(transmissionStatus(weekOld), TTransmissionStatus::tsSent);
  EXPECT_EQ(courseStatus(sent, 0), esSent);
}

}  // namespace
