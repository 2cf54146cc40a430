// The patient window over a real practice data file, with spy pages that record what
// the window asks of them: sheets in registration order, pages built only when shown,
// the save sequence of OK, the question on every other close, failing pages and
// builds, the keyboard, and nothing left behind that could call a freed page.

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatientBundleUnit.h"
#include "patient/DentalPatientFrm.h"
#include "patient/DentalTabReg.h"
#include "patient/PatientFormBridge.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/ApplicationHelp.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// What the spy pages and the spy window did, in order.
QStringList g_calls;

// A page that records its calls under its sheet's caption; a test may make it fail.
class TSpyPage : public TDentalPatientTabForm {
public:
  using TDentalPatientTabForm::TDentalPatientTabForm;
  // Static because the window builds the pages through the registry, so a test has no page in hand
  // before the window is shown. Empty means every store succeeds. Otherwise it is called with the
  // page's caption and may throw.
  static std::function<void(const QString& page)> failStore;

  // The call is recorded before the failure is raised, so a failed store still shows in g_calls as
  // "store Notes", with no "save" after it.
  void StoreChanges() override {
    g_calls << "store " + name();
    if (failStore) failStore(name());
  }
  void ChangesSaved() override { g_calls << "saved " + name(); }

protected:
  void PatientChanged() override {
    TDentalPatientTabForm::PatientChanged();
    g_calls << "patient " + name();
  }

private:
  // Climbs from the sheet to QTabWidget's inner stack and from there to the QTabWidget, then looks
  // up the sheet's tab text. The sheet must already be in the tab widget. The text is read at each
  // call, so it is the caption the tab carries at that moment.
  QString name() const {
    auto* tabs = qobject_cast<QTabWidget*>(ParentControl()->parentWidget()->parentWidget());
    return tabs->tabText(tabs->indexOf(ParentControl()));
  }
};
std::function<void(const QString&)> TSpyPage::failStore;

// A course page that records the item notices it hears.
class TSpyCoursePage : public TTreatmentTabForm {
public:
  using TTreatmentTabForm::TTreatmentTabForm;

protected:
  // The base handler is not called, so the page only records. The kind goes into the text as a
  // number, giving entries such as "item 1".
  void TreatmentItemChanged(TTreatmentObserver&, TTreatment&, uint8_t kind, TTreatmentChanges) override {
    g_calls << QString("item %1").arg(kind);
  }
};

// The dental bundle, recording its saves.
class TSpyBundle : public TDentalPatientBundle {
public:
  // Recorded before the real save runs, so the entry's place between the pages' "store" and
  // "saved" entries shows when the window saved.
  void Save() override {
    g_calls << "save";
    TDentalPatientBundle::Save();
  }
};

// The dental window over the spy bundle, counting its bundle notices.
class TSpyWindow : public TDentalPatientForm {
public:
  using TDentalPatientForm::TDentalPatientForm;
  // Counts the notices the window itself gets. The pages' own notices appear in g_calls as
  // "patient ..." entries instead.
  int bundleChanges = 0;

protected:
  // Puts the recording bundle in place of the window's own, which is what makes "save" appear in
  // g_calls.
  std::shared_ptr<IPatientBundle> CreateBundle() override { return std::make_shared<TSpyBundle>(); }
  void BundleChanged() override {
    ++bundleChanges;
    TDentalPatientForm::BundleChanged();
  }
};

// Gives each test its own data file, an empty page registry and scripted answers to message boxes.
// The registry, the data server, g_calls and failStore are shared beyond one test, so they are set
// or cleared here and not left to the tests.
class PatientFrmTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // The registry is replaced for the whole program, so a window made in a test has only the
    // sheets that test registers. The former registry is kept for TearDown.
    m_previousTabs = SetPatientTabs(tabs);
    g_calls.clear();
    TSpyPage::failStore = {};
  }
  void TearDown() override {
    // Also covers a test that left early on a failed ASSERT, before it could clear the hook
    // itself. The hook is static and would otherwise make pages of later tests fail.
    TSpyPage::failStore = {};
    SetPatientTabs(m_previousTabs);
    // Both the fixture's reference and the program-wide one are given up before the base class
    // deals with the temporary folders.
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Registration order fixes the sheet positions the tests count on: Personal Details 0, Treatment
  // 1, Notes 2. All three use one class, so only the caption tells them apart in g_calls.
  void registerSpyTabs() {
    for (const char* caption : {"Personal Details", "Treatment", "Notes"})
      tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyPage>(), QStringLiteral("TSpyPage"), QString::fromLatin1(caption));
  }
  // Saves straight through the server, without a window, so nothing enters g_calls. The ID is read
  // after the save.
  int32_t storePatient(const QString& surname) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient->GetID();
  }
  // Asks the server anew instead of looking at a window's bundle, so a change made only in memory
  // does not count. The ID must be that of a stored patient.
  int32_t revision(int32_t id) { return server->Get(id)->GetRevision(); }
  // Shows the window modally, runs the action once it is up, and ends the modal loop
  // when the action left the window open (stillOpen tells).
  static int showAnd(TPatientForm& form, const std::function<void()>& action, bool* stillOpen = nullptr) {
    // ShowModal blocks, so the action is queued first and runs from within the modal loop. With
    // the form as context, the timer is dropped if the form goes first. A failed ASSERT inside an
    // action leaves only the action, so the lines below still end the loop.
    QTimer::singleShot(0, &form, [&form, action, stillOpen] {
      action();
      const bool open = form.isVisible();
      if (stillOpen) *stillOpen = open;
      // done ends the loop without asking the close question, so tests that count message boxes
      // are not disturbed. The 9 only has to differ from mrOk, which tells this ending from a
      // close by OK.
      if (open) form.done(9);
    });
    return form.ShowModal();
  }

  std::shared_ptr<TTarvisLocalServer> server;
  // A new registry for each test, since GoogleTest makes a new fixture object for each one.
  std::shared_ptr<TPatientTabs> tabs = std::make_shared<TPatientTabs>();
  testsupport::ScopedUserInteraction ui;

private:
  std::shared_ptr<IPatientTabs> m_previousTabs;
};

TEST_F(PatientFrmTest, SheetsFollowTheRegistryAndOnlyShownPagesAreBuiltStoredAndTold) {
  // Must exist before the tabs are registered, because the lines it checks are logged during
  // registration.
  testsupport::DebugLogCapture log;
  registerSpyTabs();
  EXPECT_EQ(log.startingWith("Registering"),
            (QStringList{"Registering Personal Details tab with class TSpyPage at position 0",
                         "Registering Treatment tab with class TSpyPage at position 1",
                         "Registering Notes tab with class TSpyPage at position 2"}));
  // The three tabs have positions 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(tabs->Items(3), EListError);

  const int32_t id = storePatient(QStringLiteral("Stewart"));
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  ASSERT_EQ(form->PageControl()->count(), 3);
  EXPECT_EQ(form->PageControl()->tabText(0), "Personal Details");
  EXPECT_EQ(form->PageControl()->tabText(2), "Notes");
  form->SetPatientID(id);
  form->SetPatientID(id);  // the same: no second notice
  EXPECT_EQ(form->bundleChanges, 1);

  // Before the window shows, ShowTab only selects; the shown sheet's page is built at
  // ShowModal, given the bundle, and alone stores on OK: store, save, saved.
  form->ShowTab(QStringLiteral("notes"));
  EXPECT_TRUE(g_calls.isEmpty());
  EXPECT_EQ(form->TabFormOf(QStringLiteral("Notes")), nullptr);
  form->DentalBundle()->GetDentalPatient()->SetSurname(QStringLiteral("Grant"));
  // Read after the surname was changed in the bundle, so the rise by one checked below can come
  // only from OK.
  const int32_t before = revision(id);
  EXPECT_EQ(showAnd(*form, [&] { QTest::keyClick(form.get(), Qt::Key_Return); }), TPatientForm::mrOk);
  EXPECT_EQ(g_calls, (QStringList{"patient Notes", "store Notes", "save", "saved Notes"}));
  EXPECT_EQ(revision(id), before + 1);
  // This sheet was never the shown one, so its page was not built, and therefore it neither stored
  // nor was told of the save.
  EXPECT_EQ(form->TabFormOf(QStringLiteral("Personal Details")), nullptr);
  auto* notes = form->TabFormOf(QStringLiteral("Notes"));
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->Bundle(), form->Bundle());
  EXPECT_EQ(notes->TabInfo()->Caption, "Notes");
  EXPECT_EQ(notes->ParentControl(), form->PageControl()->widget(2));

  // A reload reaches the built page through its own observer.
  g_calls.clear();
  // The window is closed by now, but its built page still listens. The other two sheets have no
  // page, so one entry is expected.
  form->Bundle()->Reload();
  EXPECT_EQ(g_calls, QStringList{"patient Notes"});
}

TEST_F(PatientFrmTest, ShowTabFindsACaptionInAnyCaseAndIgnoresEmptyAndUnknownOnes) {
  registerSpyTabs();
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  const struct {
    const char* caption;
    // For captions that are found, the start differs from the goal, so the selection has to move.
    // The others start and stay on 1. "Note" is only the beginning of "Notes" and must not match,
    // so the whole caption counts.
    int from, to;
  } cases[] = {{"personal details", 2, 0}, {"TREATMENT", 0, 1}, {"", 1, 1}, {"Perio", 1, 1}, {"Note", 1, 1}};
  for (const auto& c : cases) {
    form->PageControl()->setCurrentIndex(c.from);
    form->ShowTab(QString::fromLatin1(c.caption));
    EXPECT_EQ(form->PageControl()->currentIndex(), c.to) << c.caption;
  }
}

// A window whose layout already holds a sheet (any letter case) of a registered
// page's caption: that sheet is the page's.
class TWindowWithSheet : public TSpyWindow {
public:
  // The page control exists once the base constructor has run. The registered sheets come later,
  // so this one keeps position 0.
  explicit TWindowWithSheet(QWidget* owner) : TSpyWindow(owner) {
    PageControl()->addTab(new QWidget, QStringLiteral("NOTES"));
  }
};

TEST_F(PatientFrmTest, AnExistingSheetOfARegisteredCaptionIsReused) {
  registerSpyTabs();
  std::unique_ptr<TWindowWithSheet> form(TPatientForm::Create<TWindowWithSheet>());
  // Three and not four: the registered Notes page took over the existing sheet instead of adding
  // one. The tab now shows the registry's spelling, "Notes" for "NOTES", and the remaining sheets
  // follow in registration order.
  ASSERT_EQ(form->PageControl()->count(), 3);
  EXPECT_EQ(form->PageControl()->tabText(0), "Notes");
  EXPECT_EQ(form->PageControl()->tabText(1), "Personal Details");
  EXPECT_EQ(form->PageControl()->tabText(2), "Treatment");
  form->SetPatientID(0);
  // No ShowTab is needed, as the reused sheet is first and so is the one shown. That is why only
  // Notes is built.
  showAnd(*form, [&] { form->done(TPatientForm::mrCancel); });
  auto* notes = form->TabFormOf(QStringLiteral("notes"));
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->ParentControl(), form->PageControl()->widget(0));
  EXPECT_EQ(notes->TabInfo()->Caption, "Notes");
  EXPECT_EQ(g_calls, QStringList{"patient Notes"});
}

// A page wider and taller than the window (a wider font than the window's sizes were
// made for) grows the window when it is built, instead of being squeezed.
class TWidePage : public TDentalPatientTabForm {
public:
  TWidePage(QWidget* owner, QWidget* parentControl) : TDentalPatientTabForm(owner, parentControl) {
    auto* layout = new QVBoxLayout(this);
    auto* wide = new QLabel(QStringLiteral("wide"));
    wide->setObjectName(QStringLiteral("Wide"));
    // The layout passes the label's minimum on to the page, so the page needs at least 900 by 700
    // without saying so itself.
    wide->setMinimumSize(900, 700);
    layout->addWidget(wide);
  }
};

TEST_F(PatientFrmTest, AShownPageThatNeedsMoreRoomGrowsTheWindow) {
  tabs->RegisterTab(TPatientTabForm::MakerOf<TWidePage>(), QStringLiteral("TWidePage"), QStringLiteral("Personal Details"));
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  form->SetPatientID(0);
  QSize shown;
  showAnd(*form, [&] {
    // Lets pending layout and resize events run, so that the size read next is the settled one.
    QCoreApplication::processEvents();
    shown = form->findChild<QLabel*>(QStringLiteral("Wide"))->size();
  });
  EXPECT_GE(shown.width(), 900);
  EXPECT_GE(shown.height(), 700);
  // The minimum has grown too, so the window cannot be made narrower again than the page needs.
  EXPECT_GE(form->minimumWidth(), 900);
}

// A page whose controls have fixed places, and which asks for room for them itself.
class TFixedPage : public TDentalPatientTabForm {
public:
  TFixedPage(QWidget* owner, QWidget* parentControl) : TDentalPatientTabForm(owner, parentControl) {
    auto* wide = new QLabel(QStringLiteral("wide"), this);
    wide->setObjectName(QStringLiteral("Wide"));
    wide->setGeometry(0, 0, 900, 700);
    // Without a layout, Qt does not derive a minimum from the label's geometry. This call is the
    // only thing that tells the window how much room is needed.
    setMinimumSize(900, 700);
  }
};

TEST_F(PatientFrmTest, APageThatNeedsMoreRoomGrowsTheWindowAlsoWhenShownLater) {
  // The window is up and laid out at its first page's size when the wide page is built.
  tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyPage>(), QStringLiteral("TSpyPage"), QStringLiteral("Personal Details"));
  tabs->RegisterTab(TPatientTabForm::MakerOf<TFixedPage>(), QStringLiteral("TFixedPage"), QStringLiteral("Charting"));
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  form->SetPatientID(0);
  QSize shown;
  int width = 0;
  showAnd(*form, [&] {
    QCoreApplication::processEvents();
    // Taken while the small first page is shown. Being under 900, it proves that the room measured
    // later came from showing Charting.
    width = form->width();
    form->ShowTab(QStringLiteral("Charting"));
    QCoreApplication::processEvents();
    const QWidget* page = form->findChild<QLabel*>(QStringLiteral("Wide"))->parentWidget();
    // The visible region and not the page's size: a page can be 900 wide and still be cut off by
    // its parents, and only the region shows that.
    shown = page->visibleRegion().boundingRect().size();
  });
  EXPECT_LT(width, 900);
  EXPECT_GE(shown.width(), 900);
  EXPECT_GE(shown.height(), 700);
}

// The appointment page closes the window on a double click as OK would.
TEST_F(PatientFrmTest, APageGetsTheWindowsStateAndClosesItAsOKWould) {
  // The values do not matter. The test only checks that the page holds this same object.
  class TState : public IApplicationState {
  public:
    TDateTime GetCalendarDate() override { return 0; }
    void SetCalendarDate(TDateTime) override {}
    int32_t GetCurrentStaffID() override { return 0; }
    void SetCurrentStaffID(int32_t) override {}
  };
  registerSpyTabs();
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  const auto state = std::make_shared<TState>();
  form->SetApplicationState(state);
  form->SetPatientID(0);
  const int result = showAnd(*form, [&] {
    TPatientTabForm* page = form->TabFormOf(QStringLiteral("Personal Details"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->ApplicationState(), state);
    ASSERT_TRUE(page->OnOK());
    // Called with the page as sender, as the page would do it. It closes the window, so showAnd
    // finds it hidden and the result stays mrOk.
    page->OnOK()(page);
  });
  EXPECT_EQ(result, TPatientForm::mrOk);
  // Started from ID 0, a new patient. A positive ID shows that the save gave it a real one.
  EXPECT_GT(form->GetPatientID(), 0);
  EXPECT_EQ(g_calls,
            (QStringList{"patient Personal Details", "store Personal Details", "save", "saved Personal Details"}));
}

TEST_F(PatientFrmTest, ANewPatientIsNamedOnceStoredAndTakenUpAgain) {
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  EXPECT_EQ(form->windowTitle(), "Dental Patient Details");
  form->SetPatientID(0);
  EXPECT_EQ(form->windowTitle(), "New Patient");
  auto patient = form->DentalBundle()->GetDentalPatient();
  patient->SetForename(QStringLiteral("Iain"));
  patient->SetSurname(QStringLiteral("Ross"));
  form->Save();
  EXPECT_GT(form->GetPatientID(), 0);
  // Saving gives the patient an ID but leaves the title as it was. The name appears only when the
  // bundle is reloaded.
  EXPECT_EQ(form->windowTitle(), "New Patient");
  form->Bundle()->Reload();
  EXPECT_EQ(form->windowTitle(), "Iain Ross");
}

// Every close but OK asks; Yes saves and still answers Cancel, No closes, Cancel
// stays.
TEST_F(PatientFrmTest, TheCloseQuestionByAnswerAndWayOfClosing) {
  registerSpyTabs();
  const int32_t id = storePatient(QStringLiteral("Stewart"));
  const struct {
    MessageButton answer;
    // Whether the stored revision must rise by one, and whether the window must still be up after
    // the answer.
    bool saved, open;
  } answers[] = {
      {MessageButton::Yes, true, false}, {MessageButton::No, false, false}, {MessageButton::Cancel, false, true}};
  const struct {
    const char* name;
    std::function<void(TPatientForm&)> close;
  } ways[] = {
      {"Cancel button", [](TPatientForm& f) { QTest::mouseClick(f.CancelButton(), Qt::LeftButton); }},
      {"Escape", [](TPatientForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"close box", [](TPatientForm& f) { f.close(); }},
  };
  int round = 0;
  // Three ways of closing by three answers makes nine rounds, each with a new window on the same
  // stored patient, so the surnames run from Grant1 to Grant9.
  for (const auto& way : ways) {
    for (const auto& a : answers) {
      SCOPED_TRACE(std::string(way.name) + " answered " + std::to_string(int(a.answer)));
      std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
      form->SetPatientID(id);
      // A surname the patient has not had yet: a Yes before has saved the last one.
      form->DentalBundle()->GetDentalPatient()->SetSurname(QStringLiteral("Grant%1").arg(++round));
      const int32_t before = revision(id);
      ui->messages.clear();
      ui->answers = {a.answer};
      bool open = false;
      const int result = showAnd(*form, [&] { way.close(*form); }, &open);
      // An ASSERT, because the lines below index the first message. Exactly one also shows that a
      // close does not ask twice.
      ASSERT_EQ(ui->messages.size(), 1u);
      EXPECT_EQ(ui->messages[0].text, "Do you want to save any changes?");
      EXPECT_EQ(ui->messages[0].kind, MessageKind::Confirmation);
      EXPECT_EQ(ui->messages[0].buttons, MessageButton::Yes | MessageButton::No | MessageButton::Cancel);
      EXPECT_EQ(revision(id), before + (a.saved ? 1 : 0));
      EXPECT_EQ(open, a.open);
      // Holds for Yes as well: the changes are saved, but the caller is not told OK.
      EXPECT_NE(result, TPatientForm::mrOk);
      EXPECT_EQ(g_calls.contains("store Personal Details"), a.saved);
      g_calls.clear();
    }
  }
}

TEST_F(PatientFrmTest, AFailingStoreKeepsTheWindowOpenAndSavesNothing) {
  registerSpyTabs();
  const int32_t id = storePatient(QStringLiteral("Stewart"));
  const struct {
    const char* what;
    std::function<void(const QString&)> fail;
    // How many error boxes the window itself must show: none for EAbort, one for any other
    // exception.
    size_t boxes;
  } cases[] = {
      {"a page's silent abort after its own message", [](const QString&) { throw EAbort(); }, 0},
      {"any other error", [](const QString&) { throw EArvaleError(QStringLiteral("Please enter a first name.")); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
    form->SetPatientID(id);
    form->DentalBundle()->GetDentalPatient()->SetSurname(QStringLiteral("Grant"));
    const int32_t before = revision(id);
    TSpyPage::failStore = c.fail;
    g_calls.clear();
    ui->messages.clear();
    bool open = false;
    EXPECT_NE(showAnd(*form, [&] { QTest::mouseClick(form->OKButton(), Qt::LeftButton); }, &open), TPatientForm::mrOk);
    EXPECT_TRUE(open);
    EXPECT_EQ(ui->messages.size(), c.boxes);
    EXPECT_EQ(revision(id), before);
    // The list ends at the store. The exception stops the sequence before the bundle is saved and
    // before any page is told of a save.
    EXPECT_EQ(g_calls, (QStringList{"patient Personal Details", "store Personal Details"}));

    // Yes to the close question fails the same way: still open, nothing saved.
    ui->messages.clear();
    ui->answers = {MessageButton::Yes};
    showAnd(*form, [&] { QTest::keyClick(form.get(), Qt::Key_Escape); }, &open);
    EXPECT_TRUE(open);
    // The question itself is one message and the error box, if any, comes on top: 1 for the silent
    // abort, 2 for the other error.
    EXPECT_EQ(ui->messages.size(), 1 + c.boxes);
    EXPECT_EQ(revision(id), before);
    TSpyPage::failStore = {};
  }
}

TEST_F(PatientFrmTest, APageThatCannotBeBuiltIsReportedAndTriedAgainAtItsNextShowing) {
  int attempts = 0;
  // The first sheet gets a page that can be built, so the window opens cleanly and the failure
  // comes only when Notes is selected.
  tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyPage>(), QStringLiteral("TSpyPage"),
                    QStringLiteral("Personal Details"));
  tabs->RegisterTab(
      [&attempts](QWidget* owner, QWidget* sheet) -> TPatientTabForm* {
        // Only the first build throws. The second, at the next showing, yields an ordinary spy
        // page.
        if (++attempts == 1) throw EArvaleError(QStringLiteral("The notes cannot be shown"));
        return TPatientTabForm::CreateTabForm<TSpyPage>(owner, sheet);
      },
      QStringLiteral("TSpyPage"), QStringLiteral("Notes"));
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  form->SetPatientID(0);
  showAnd(*form, [&] {
    form->PageControl()->setCurrentIndex(1);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "The notes cannot be shown");
    EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(form->TabFormOf(QStringLiteral("Notes")), nullptr);
    // Going away and back is needed, since QTabWidget reports no change when the current index is
    // set again.
    form->PageControl()->setCurrentIndex(0);
    form->PageControl()->setCurrentIndex(1);
  });
  EXPECT_EQ(attempts, 2);
  EXPECT_NE(form->TabFormOf(QStringLiteral("Notes")), nullptr);
  EXPECT_EQ(ui->messages.size(), 1u);
  EXPECT_TRUE(testsupport::AppLogText().contains("The notes cannot be shown (EArvaleError)"));
}

TEST_F(PatientFrmTest, TheKeyboardChangesPagesAndAsksForHelp) {
  registerSpyTabs();
  int helpRequests = 0;
  // The handler serves the whole program and this one refers to a local counter, so the previous
  // one is put back before the test returns.
  const auto previousHelp = SetApplicationHelpHandler([&helpRequests] { ++helpRequests; });
  std::unique_ptr<TSpyWindow> form(TPatientForm::Create<TSpyWindow>());
  form->SetPatientID(0);
  showAnd(*form, [&] {
    QTest::keyClick(form.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form->PageControl()->currentIndex(), 1);
    QTest::keyClick(form.get(), Qt::Key_Tab, Qt::ControlModifier);
    // Two more steps go from 1 to 2 and then wrap round to 0.
    QTest::keyClick(form.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form->PageControl()->currentIndex(), 0);
    // Qt delivers Shift+Tab as Key_Backtab. Going back from 0 wraps to 2.
    QTest::keyClick(form.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form->PageControl()->currentIndex(), 2);
    QTest::keyClick(form.get(), Qt::Key_F1);
    QTest::mouseClick(form->HelpButton(), Qt::LeftButton);
  });
  EXPECT_EQ(helpRequests, 2);
  // Personal Details and Notes were each shown twice but appear once: a page is built at its first
  // showing and then kept.
  EXPECT_EQ(g_calls, (QStringList{"patient Personal Details", "patient Treatment", "patient Notes"}));
  SetApplicationHelpHandler(previousHelp);
}

// Nothing the pages added to the bundle or the course outlives them: a course or
// bundle that lives on never calls a freed page.
TEST_F(PatientFrmTest, ReleasingTheWindowLeavesNoPageListedWithTheBundleOrTheCourse) {
  tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyCoursePage>(), QStringLiteral("TSpyCoursePage"),
                    QStringLiteral("Treatment"));
  tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyPage>(), QStringLiteral("TSpyPage"), QStringLiteral("Notes"));
  // Lets the dental factory make the real window, wrapped in a bridge. The maker is program-wide
  // and is removed again at the end of the test.
  RegisterPatientFormMaker();
  auto bridge = DentalFactory()->NewPatientForm(nullptr);
  // A plain pointer into what the bridge owns, valid only until bridge.reset() below.
  auto* form = dynamic_cast<TDentalPatientForm*>(std::dynamic_pointer_cast<TPatientFormBridge>(bridge)->Form());
  bridge->SetPatientID(0);
  // The test keeps its own references to the bundle and the course, so both live on after the
  // window and can still send notices.
  const auto bundle = form->DentalBundle();
  const auto course = bundle->GetOrCreateCourses()->AddCourse();
  course->NewTreatment();
  showAnd(*form, [&] {
    // The Treatment page is built as the window opens. This selection builds Notes too, so both
    // kinds of page are there to be released.
    form->PageControl()->setCurrentIndex(1);
    form->done(TPatientForm::mrCancel);
  });
  auto* page = dynamic_cast<TSpyCoursePage*>(form->TabFormOf(QStringLiteral("Treatment")));
  ASSERT_NE(page, nullptr);
  page->SetCourse(course);
  g_calls.clear();
  course->GetTreatment(0)->SetTooth(11);
  // Proves that the page does hear the course now. Without this, the silence checked at the end
  // would mean nothing.
  EXPECT_EQ(g_calls, QStringList{"item 1"});

  // Weak pointers, so that the test does not itself keep the observers alive.
  const std::weak_ptr<TTreatmentObserver> observer = page->Observer();
  const std::weak_ptr<IPatientBundleObserver> pageObserver = page->BundleObserver();
  const std::weak_ptr<IPatientBundleObserver> notesObserver =
      form->TabFormOf(QStringLiteral("Notes"))->BundleObserver();
  QPointer<TPatientForm> watch(form);
  bridge.reset();
  // QPointer turns null when its object is destroyed, so this shows the window went with the
  // bridge at once, not at some later event.
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(observer.expired());
  EXPECT_TRUE(pageObserver.expired());
  EXPECT_TRUE(notesObserver.expired());
  g_calls.clear();
  // Another tooth than the 11 set before, so this is a real change that a page still listed with
  // the course would record.
  course->GetTreatment(0)->SetTooth(21);
  bundle->Reload();
  EXPECT_TRUE(g_calls.isEmpty());
  TDentalFactory::SetPatientFormMaker({});
}

}  // namespace
