// The preferences window on a real data file in a temporary folder, through the
// mediator of the full program and the File menu's routine; dialogs replaced.

#include "dataserver/TarvisServer.h"
#include "mediator/PrinterBins.h"
#include "mediator/TarvisMediator.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/screenshots/CategoryNodes.h"
#include "shell/tests/ShellTestSupport.h"
#include "model/Appointments.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "platform/Exceptions.h"
#include "shell/EditCategoryFrm.h"
#include "shell/Preferences.h"
#include "shell/StaffDetailsFram.h"
#include "ui/SharedWidgetRoutines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QContextMenuEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using namespace testsupport;

namespace {

// Keeps the row order, so a comparison with an expected list checks the order of the entries as
// well as their names.
QStringList listTexts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Walks the whole tree, nested nodes included, and answers the first node whose category has the
// ID. Nodes without a category are passed over. The answer is nullptr when no node matches;
// otherwise it is the tree's own item, not to be deleted by the caller.
QTreeWidgetItem* categoryNode(QTreeWidget& tree, int32_t id) {
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if (const TCategory* c = CategoryOfNode(*it); c && c->ID == id) return *it;
  return nullptr;
}

// A printer without a paper source to change.
class NoPrinterBins : public IPrinterBins {
public:
  bool HasPrinters() override { return false; }
  std::optional<int16_t> GetDefaultSource() override { return std::nullopt; }
  // Drops the value. The bin set in the window is checked in the stored practice preferences
  // instead.
  void SetDefaultSource(int16_t) override {}
};

// Builds a small practice in a data file, opens the program's mediator over it and lets each test
// work the window inside the callback given to EditPreferences. What OK or Cancel did is then read
// back from the data server through storedAs, or from the file's bytes. The replaced user
// interaction and printer are program-wide, so they are put back at the end.
class PreferencesTest : public TempFolders {
protected:
  // The order matters: the folder must exist before the file is written, and the file must be
  // complete before the mediator is created, because the tests expect the mediator to hold these
  // stored objects from the start.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    // Both Set calls answer the object that was in place before, which TearDown needs to restore
    // it.
    m_previousUi = UserInteraction::set(ui);
    m_previousPrinter = PrinterBins::Set(std::make_shared<NoPrinterBins>());
    auto staff = std::make_shared<TStaff>();
    for (const char* name : {"Dr Adams", "Dr Brown", "Dr Clark"}) {
      TDentist* dentist = staff->NewDentist();
      dentist->Name = name;
      dentist->RootCategoryID = 2;  // the Treatment branch
    }
    // The hygienist is left without a branch, so the stored result can be checked for 0 beside the
    // 2 of the other members.
    staff->NewHygienist()->Name = "Ms Floss";
    staff->NewStaffMember()->Name = "Mrs Desk";
    staff->GetOtherStaffMember(0)->RootCategoryID = 2;
    auto appointmentPrefs = std::make_shared<TAppointmentPrefs>();
    // The tree becomes root with Treatment (2) and Recall (4) below it, and Fillings (3) below
    // Treatment.
    TCategory* root = appointmentPrefs->GetRootCategory();
    TCategory* treatment = AddCategoryNode(root, "Treatment", 2);
    AddCategoryNode(treatment, "Fillings", 3);
    AddCategoryNode(root, "Recall", 4);
    // The nodes were numbered by hand, so the last number used has to be set as well. A category
    // added in the window then gets a number above 4 and not one already taken.
    appointmentPrefs->SetLastCategoryID(4);
    auto practice = std::make_shared<TPracticePreferences>();
    practice->SetPracticeName("Riverside Dental");
    TStringList names(QStringList{"Baseline", "Private"});
    practice->SetFeeScaleNames(names);
    practice->SetFailedMonths(18);
    store({staff, appointmentPrefs, practice});
    mediator = TMediator::Create(true, TProgramKind::pkFull);
  }
  // Undoes SetUp in reverse: the test's own reference to the mediator goes first, then the
  // program's, then the replaced services are put back. The folders come last, after the objects
  // that work in them have been let go.
  void TearDown() override {
    mediator.reset();
    ReleaseMediator();
    PrinterBins::Set(m_previousPrinter);
    UserInteraction::set(m_previousUi);
    TempFolders::TearDown();
  }

  QString dataFile() const { return path(QStringLiteral("Server/Arvale.str")); }
  // Writes the objects in the order given through a server made just for this call, with no data
  // server set for the program. The local reference ends on return, so callers create the mediator
  // on the same file afterwards.
  void store(const std::vector<std::shared_ptr<IDataObject>>& objects) {
    auto server = TTarvisLocalServer::Create(dataFile());
    SetDataServer(nullptr);
    for (const auto& object : objects) server->Save(object, false);
  }


  // Answers an empty array when the file cannot be opened. A caller comparing two readings must
  // first check that one is not empty, or two failed readings would count as equal.
  QByteArray dataBytes() {
    QFile file(dataFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  template <class I>
  std::shared_ptr<I> storedAs(int32_t id) {
    // Null both when nothing is stored under the ID and when the stored object is of another kind,
    // so one check of the pointer covers both cases.
    return std::dynamic_pointer_cast<I>(TarvisServer()->Load(id));
  }

  // Made together with the fixture, so it exists when SetUp installs it and tests can queue
  // answers in it from inside the callback.
  std::shared_ptr<FakeUserInteraction> ui = std::make_shared<FakeUserInteraction>();
  std::shared_ptr<TMediator> mediator;

private:
  std::shared_ptr<IUserInteraction> m_previousUi;
  std::shared_ptr<IPrinterBins> m_previousPrinter;
};

// Changes values on the general, staff and appointment pages in one session, presses OK and
// compares the three stored objects. Values left alone, such as the fee scales and the colour of
// row 0, are compared too, so a page that writes too much also fails.
TEST_F(PreferencesTest, EveryPageChangedArrivesAfterOk) {
  // The expectations inside the callback count for nothing if it is not run, so the flag is
  // checked afterwards.
  bool shown = false;
  const bool accepted = EditPreferences([&](TPreferencesForm& form) {
    shown = true;
    EXPECT_EQ(form.windowTitle(), "Arvale Preferences");
    EXPECT_EQ(form.PracticeNameEdit()->text(), "Riverside Dental");
    EXPECT_EQ(form.FailedSpinEdit()->value(), 18);
    // Typed with blanks at both ends, like the phone number below: both are expected back trimmed.
    // The address is different, as its second line must keep its two leading blanks.
    form.PracticeNameEdit()->setText("  Riverside Dental Care  ");
    form.PracticePhoneEdit()->setText(" 0131 555 0100 ");
    form.PracticeAddressMemo()->setPlainText("1 Mill Lane\n  Arvale");
    form.DefaultBinSpin()->setValue(7);
    form.FailedSpinEdit()->setValue(24);

    form.ListView()->setCurrentRow(TPreferencesForm::pgStaff);
    EXPECT_EQ(listTexts(form.StaffList(0)), (QStringList{"Dr Adams", "Dr Brown", "Dr Clark"}));
    // The answer has to be queued before the move, because MoveDentist asks for confirmation while
    // it runs. Moving row 2 to row 0 turns Adams, Brown, Clark into Clark, Adams, Brown.
    ui->answers = {MessageButton::Yes};
    form.MoveDentist(2, 0);
    form.TabControl()->setCurrentIndex(TPreferencesForm::tbHygienists);
    EXPECT_EQ(form.CurrentMember()->Name, "Ms Floss");
    // The box means the opposite of the stored field: checked here, it gives Visible = false for
    // Ms Floss.
    form.HiddenCheckBox()->setChecked(true);

    form.ListView()->setCurrentRow(TPreferencesForm::pgAppointment);
    // Entry 2 stands for four slots an hour, which is the value expected in the stored settings.
    form.SlotLengthComboClick(2);
    // Setting the index from code does not send Qt's activated signal, so the routine for a choice
    // is called directly as well.
    form.FirstHourCombo()->setCurrentIndex(7);
    form.FirstHourComboClick(7);
    // The two hour lists are numbered differently. Row 7 of the first list is hour 7, but the
    // last-hour list starts one hour later, so row 17 is hour 18.
    form.LastHourCombo()->setCurrentIndex(17);
    form.LastHourComboClick(17);
    // Takes the place of the colour dialog: it writes the chosen colour into its argument and
    // answers true, where false means cancelled.
    form.ChooseColour = [](QColor& colour, QWidget*) {
      colour = QColor(0x12, 0x34, 0x56);
      return true;
    };
    form.ApptColorClick(1);
    form.BorderColorClick(3);
    form.ChooseColour = [](QColor&, QWidget*) { return false; };
    form.ApptColorClick(0);  // cancelled: the old value, untouched
    form.Button1Click();
    return form.result();
  });
  ASSERT_TRUE(shown);
  ASSERT_TRUE(accepted);

  // Read again through the data server, so the checks below concern what was stored and not the
  // window's own objects.
  auto practice = storedAs<IPracticePreferences>(TPracticePreferences::FixedID);
  auto staff = storedAs<TStaff>(TStaff::FixedID);
  auto appointmentPrefs = storedAs<TAppointmentPrefs>(TAppointmentPrefs::FixedID);
  ASSERT_TRUE(practice && staff && appointmentPrefs);
  EXPECT_EQ(practice->GetPracticeName(), "Riverside Dental Care");
  EXPECT_EQ(practice->GetPracticePhoneNumber(), "0131 555 0100");
  EXPECT_EQ(practice->GetPracticeAddress().ToStringList(), (QStringList{"1 Mill Lane", "  Arvale"}));
  EXPECT_EQ(practice->GetFeeScaleNames().ToStringList(), (QStringList{"Baseline", "Private"}));
  EXPECT_EQ(practice->GetDefaultBin(), 7);
  EXPECT_EQ(practice->GetFailedMonths(), 24);

  // One expected row for each stored member, found by type and by position within that type.
  struct Member {
    TStaffType type;
    int index;
    QString name;
    int32_t order;
    bool visible;
    int32_t root;
  };
  // Order is numbered by type: dentists from 0, hygienists from 1000 and other staff from 2000.
  // The dentists stand in their order after the move, so Dr Clark, once third, now has index 0 and
  // Order 0.
  const Member members[] = {
      {TStaffType::stDentist, 0, "Dr Clark", 0, true, 2},
      {TStaffType::stDentist, 1, "Dr Adams", 1, true, 2},
      {TStaffType::stDentist, 2, "Dr Brown", 2, true, 2},
      {TStaffType::stHygienist, 0, "Ms Floss", 1000, false, 0},
      {TStaffType::stStaff, 0, "Mrs Desk", 2000, true, 2},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name.toStdString());
    TStaffMember* member = staff->GetOfType(m.type, m.index);
    EXPECT_EQ(member->Name, m.name);
    EXPECT_EQ(member->Order, m.order);
    EXPECT_EQ(member->Visible, m.visible);
    EXPECT_EQ(member->RootCategoryID, m.root);
  }

  EXPECT_EQ(appointmentPrefs->GetSlotsPerHour(), 4);
  EXPECT_EQ(appointmentPrefs->GetFirstHour(), 7);
  EXPECT_EQ(appointmentPrefs->GetLastHour(), 18);
  EXPECT_EQ(appointmentPrefs->GetStateColour(0), TAppointmentPrefs::DefaultStateColours[0]);
  // The stored number holds red in its lowest byte. Red 0x12, green 0x34 and blue 0x56 therefore
  // become 0x00563412, not 0x00123456.
  EXPECT_EQ(appointmentPrefs->GetStateColour(1), 0x00563412u);
  EXPECT_EQ(appointmentPrefs->GetStateBorderColour(3), 0x00563412u);
  // The running program must see the new settings too, not just the file.
  EXPECT_EQ(mediator->GetAppointmentPrefs()->GetSlotsPerHour(), 4);
}

// Makes changes on several pages, lets OK fail on the hours and then cancels. Comparing the file's
// bytes before and after catches any write at all, also one to an object the test does not look
// at.
TEST_F(PreferencesTest, CancelStoresNothingAndTheHoursErrorKeepsTheWindowOpen) {
  const QByteArray before = dataBytes();
  // Guards the comparison at the end, since an unreadable file gives an empty array both times.
  ASSERT_FALSE(before.isEmpty());
  const bool accepted = EditPreferences([&](TPreferencesForm& form) {
    form.PracticeNameEdit()->setText("Changed");
    form.FeeScaleNamesMemo()->setPlainText("Other");
    form.ListView()->setCurrentRow(TPreferencesForm::pgStaff);
    form.TabControl()->setCurrentIndex(TPreferencesForm::tbAll);
    form.AddStaffOfType(TStaffType::stDentist);
    form.HiddenCheckBox()->setChecked(true);
    form.SlotLengthComboClick(0);
    // First hour 20 against last-hour row 19, which is also 20: equal hours count as an error,
    // because the first must be strictly before the last.
    form.FirstHourComboClick(20);
    form.LastHourComboClick(19);  // 20:00
    form.CategoriesTreeView()->setCurrentItem(categoryNode(*form.CategoriesTreeView(), 2));
    // Replaces running the dialog. The cast holds because the category editor is the dialog that
    // AddCategoryItemClick opens; its OK routine is called so that the new category is really
    // taken into the window's copy.
    form.RunDialog = [](QDialog& dialog) {
      static_cast<TEditCategoryForm&>(dialog).OKButtonClick();
      return int(QDialog::Accepted);
    };
    form.AddCategoryItemClick();
    // The error leaves Button1Click as an exception, so the test catches it here and can go on
    // using the window, as a user would after the message.
    try {
      form.Button1Click();
      ADD_FAILURE() << "no error";
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(), "From Hour on the Appointment Book page must be before To Hour");
    }
    // A dialog that has not been finished has result 0; a successful OK would have made it
    // Accepted.
    EXPECT_EQ(form.result(), 0);
    // The window is still open with a changed name, yet the mediator's preferences show the old
    // one: edits must not reach the shared objects before OK succeeds.
    EXPECT_EQ(mediator->GetPracticePreferences()->GetPracticeName(), "Riverside Dental");
    return int(QDialog::Rejected);
  });
  EXPECT_FALSE(accepted);
  EXPECT_EQ(dataBytes(), before);
  EXPECT_EQ(mediator->GetPracticePreferences()->GetPracticeName(), "Riverside Dental");
}

// Starts from a file that holds practice preferences and nothing else. The window must cope with
// the two absent objects, and OK must create them under their fixed IDs.
TEST_F(PreferencesTest, AFileWithoutStaffOrAppointmentSettingsGetsNewOnesOnOk) {
  // The program has to let go of the old file before its folder is removed, so both the test's
  // reference and the program's are released first.
  mediator.reset();
  ReleaseMediator();
  // A fresh data file (and its side files) holding only the practice's preferences.
  QDir server(path(QStringLiteral("Server")));
  ASSERT_TRUE(server.removeRecursively());
  ASSERT_TRUE(QDir().mkpath(server.path()));
  auto practice = std::make_shared<TPracticePreferences>();
  practice->SetPracticeName("New Practice");
  store({practice});
  mediator = TMediator::Create(true, TProgramKind::pkFull);
  // Checks the starting point: were either object already there, the test would show nothing about
  // creating it.
  ASSERT_FALSE(TarvisServer()->Load(TStaff::FixedID));
  ASSERT_FALSE(TarvisServer()->Load(TAppointmentPrefs::FixedID));

  const bool accepted = EditPreferences([&](TPreferencesForm& form) {
    form.ListView()->setCurrentRow(TPreferencesForm::pgStaff);
    EXPECT_EQ(form.StaffList(0)->count(), 0);
    form.TabControl()->setCurrentIndex(TPreferencesForm::tbAll);
    form.AddStaffOfType(TStaffType::stDentist);
    // ASSERT macros return without a value and cannot be used in a callback that answers an int,
    // so the failure is recorded by hand and the session ended as cancelled.
    if (!form.CurrentMember()) {
      ADD_FAILURE() << "no member added";
      return int(QDialog::Rejected);
    }
    // Text set from code does not send Qt's textEdited signal, so the change routine is called
    // with the same text to carry the name to the member.
    form.StaffDetailsFrame()->NameEdit()->setText("Dr New");  // as typed
    form.StaffDetailsFrame()->NameEditChange("Dr New");
    form.ListView()->setCurrentRow(TPreferencesForm::pgAppointment);
    form.SlotLengthComboClick(2);
    form.Button1Click();
    return form.result();
  });
  ASSERT_TRUE(accepted);

  auto staff = storedAs<TStaff>(TStaff::FixedID);
  auto appointmentPrefs = storedAs<TAppointmentPrefs>(TAppointmentPrefs::FixedID);
  ASSERT_TRUE(staff && appointmentPrefs);
  ASSERT_EQ(staff->DentistCount(), 1);
  EXPECT_EQ(staff->GetOfType(TStaffType::stDentist, 0)->Name, "Dr New");
  EXPECT_EQ(appointmentPrefs->GetSlotsPerHour(), 4);
  EXPECT_EQ(mediator->GetAppointmentPrefs()->GetSlotsPerHour(), 4);
  EXPECT_EQ(storedAs<IPracticePreferences>(TPracticePreferences::FixedID)->GetPracticeName(), "New Practice");
}

// OK must lay the window's changes over the newest stored preferences. Writing back the copy taken
// when the window opened would keep the name and the new fee scale but lose the value saved in
// between by someone else.
TEST_F(PreferencesTest, PracticePreferencesSavedWhileOpenKeepBothChanges) {
  EditPreferences([&](TPreferencesForm& form) {
    form.PracticeNameEdit()->setText("New Name");
    form.FeeScaleNamesMemo()->appendPlainText("Denplan");  // typed: written
    // Another save while the window is open (the client's EDI button, another
    // workstation): the mediator reads the preferences again.
    auto other = std::dynamic_pointer_cast<IPracticePreferences>(TarvisServer()->Load(TPracticePreferences::FixedID));
    // The callback answers an int, so it leaves with 0, the value of QDialog::Rejected. The
    // expectations after the session then fail.
    if (!other) return 0;
    other->SetEdiMachineIpAddress("10.0.0.7");
    TarvisServer()->Save(other, true);
    form.Button1Click();
    return form.result();
  });
  auto practice = storedAs<IPracticePreferences>(TPracticePreferences::FixedID);
  EXPECT_EQ(practice->GetPracticeName(), "New Name");
  EXPECT_EQ(practice->GetEdiMachineIpAddress(), "10.0.0.7");
  EXPECT_EQ(practice->GetFeeScaleNames().ToStringList(), (QStringList{"Baseline", "Private", "Denplan"}));
}

// Members refer to their branch by category number. Editing that category and then showing,
// leaving and changing members on the staff page must leave RootCategoryID at 2 for the dentists
// and the other staff member.
TEST_F(PreferencesTest, BranchesSurviveCategoryChangesAndTheStaffPage) {
  EditPreferences([&](TPreferencesForm& form) {
    form.ListView()->setCurrentRow(TPreferencesForm::pgCategories);
    QTreeWidget& tree = *form.CategoriesTreeView();
    tree.setCurrentItem(categoryNode(tree, 2));
    form.RunDialog = [](QDialog& dialog) {
      static_cast<TEditCategoryForm&>(dialog).OKButtonClick();
      return int(QDialog::Accepted);
    };
    form.Properties1Click();
    form.ListView()->setCurrentRow(TPreferencesForm::pgStaff);
    // Going to another tab and back, then to the second dentist, makes the window show and leave
    // several members, the moments at which a branch could be overwritten.
    form.TabControl()->setCurrentIndex(TPreferencesForm::tbStaff);
    form.TabControl()->setCurrentIndex(TPreferencesForm::tbDentists);
    form.StaffList(0)->setCurrentRow(1);
    form.Button1Click();
    return form.result();
  });
  auto staff = storedAs<TStaff>(TStaff::FixedID);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(staff->GetDentist(i)->RootCategoryID, 2);
  EXPECT_EQ(staff->GetOtherStaffMember(0)->RootCategoryID, 2);
}

// The same rule where the staff page is not shown during the session: adding a category below
// branch 2 and pressing OK must not clear the members' branches.
TEST_F(PreferencesTest, BranchesSurviveOkWithoutVisitingTheStaffPage) {
  EditPreferences([&](TPreferencesForm& form) {
    form.ListView()->setCurrentRow(TPreferencesForm::pgCategories);
    QTreeWidget& tree = *form.CategoriesTreeView();
    tree.setCurrentItem(categoryNode(tree, 2));
    form.RunDialog = [](QDialog& dialog) {
      static_cast<TEditCategoryForm&>(dialog).OKButtonClick();
      return int(QDialog::Accepted);
    };
    form.AddCategoryItemClick();
    form.Button1Click();
    return form.result();
  });
  auto staff = storedAs<TStaff>(TStaff::FixedID);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(staff->GetDentist(i)->RootCategoryID, 2);
  EXPECT_EQ(staff->GetOtherStaffMember(0)->RootCategoryID, 2);
}

// The second callback puts in the hooks that the first relies on. Choosing this computer just
// saves preferences and does not touch the window, so the button and label can change only if the
// news of the save reaches the window through the mediator.
TEST_F(PreferencesTest, MakingThisTheEdiComputerRefreshesTheLineThroughTheMediator) {
  EditPreferences(
      [&](TPreferencesForm& form) {
        EXPECT_TRUE(form.EdiMachineBtn()->isEnabled());
        form.EdiMachineBtn()->click();
        EXPECT_FALSE(form.EdiMachineBtn()->isEnabled());
        EXPECT_EQ(form.EdiMachineLabel()->text(), "This is the computer to be used for EDI transmissions");
        // The session ends as cancelled: the checks concern the open window, and the choice was
        // already saved by the button's hook.
        return int(QDialog::Rejected);
      },
      [&](TPreferencesForm& form) {
        // Asks the mediator afresh at every call, so the answer turns from false to true once the
        // hook below has saved.
        form.IsEdiComputer = [&] { return mediator->GetPracticePreferences()->GetEdiMachineIpAddress() == "10.0.0.5"; };
        form.ChooseEdiComputer = [&] {
          auto prefs = mediator->GetPracticePreferences();
          prefs->SetEdiMachineIpAddress("10.0.0.5");
          TarvisServer()->SaveDirect(prefs, true);
        };
      });
}

// ---------------------------------------------------------------------------------
// The window alone, over objects of its own

struct Window {
  // The data objects are declared before the form, so they are destroyed after it and outlast any
  // use the form makes of them while closing.
  std::shared_ptr<TStaff> staff = std::make_shared<TStaff>();
  std::shared_ptr<TAppointmentPrefs> appointmentPrefs = std::make_shared<TAppointmentPrefs>();
  std::shared_ptr<TPracticePreferences> practice = std::make_shared<TPracticePreferences>();
  TPreferencesForm form;
  Window() {
    // The members get their IDs in the order of creation: Dr Adams 1, Dr Brown 2 and Ms Floss 3.
    // Several tests below rely on these numbers.
    for (const char* name : {"Dr Adams", "Dr Brown"}) staff->NewDentist()->Name = name;
    staff->NewHygienist()->Name = "Ms Floss";
    TCategory* root = appointmentPrefs->GetRootCategory();
    AddCategoryNode(root, "Treatment", 1);
    // Treatment has number 1, so the first category added in the window is number 2.
    appointmentPrefs->SetLastCategoryID(1);
    // The hook keeps a pointer to this Window, so the object has to stay where it was built.
    form.CurrentPracticePreferences = [this] { return practice; };
  }
  // Kept apart from the constructor so that a test can first change the data, as by adding a
  // dentist or storing odd values. The appointment settings go in before the staff, because
  // showing a member looks up its category in them.
  void fill() {
    form.SetAppointmentPrefs(appointmentPrefs);
    form.SetStaff(staff);
    form.SetPracticePreferences(practice);
  }
};

class PreferencesFormTest : public ::testing::Test {
protected:
  ScopedUserInteraction ui;
};

TEST_F(PreferencesFormTest, PagesTabsAndRows) {
  Window w;
  w.fill();
  TPreferencesForm& form = w.form;
  EXPECT_EQ(form.size(), QSize(598, 513));
  QStringList pages;
  for (int i = 0; i < form.ListView()->count(); ++i) pages << form.ListView()->item(i)->text();
  EXPECT_EQ(pages, (QStringList{"General Settings", "Practice Staff", "Appointment Book", "Appointment Categories",
                                "Reports"}));
  form.ListView()->setCurrentRow(3);
  EXPECT_EQ(form.Notebook()->currentIndex(), 3);
  const char* types[] = {"Dentists", "Hygienists", "Staff", "All Staff"};
  // Counts down so that tab 0 is reached by a real change from tab 1; setting a tab bar to the tab
  // it already shows sends no signal.
  for (int tab = 3; tab >= 0; --tab) {
    form.TabControl()->setCurrentIndex(tab);
    EXPECT_EQ(form.StaffTypeLabel()->text(), types[tab]);
    // The window is not shown here, so isVisible would be false for both buttons. isHidden tells
    // whether the button itself was hidden.
    EXPECT_EQ(form.AddAnyStaffButton()->isHidden(), tab != 3);
    EXPECT_EQ(form.AddStaffButton()->isHidden(), tab == 3);
  }
  EXPECT_EQ(form.AllStaffTreeView()->topLevelItemCount(), 3);
  EXPECT_EQ(form.AllRoot(1)->text(0), "Hygienists");
  EXPECT_EQ(form.AllRoot(1)->child(0)->text(0), "Ms Floss");
  EXPECT_EQ(form.FirstHourCombo()->itemText(8), "08:00");
  EXPECT_EQ(form.FirstHourCombo()->currentText(), "08:00");
  EXPECT_EQ(form.LastHourCombo()->currentText(), "20:00");
  // The last-hour rows carry an hour one above their row number, so row 23 holds 24, the end of
  // the day.
  EXPECT_EQ(form.LastHourCombo()->itemData(23).toInt(), 24);
  // The row number is put into the name pattern. Rows run from 0 to 3, so row 4 below has no
  // control and must raise an error that gives the full name.
  EXPECT_TRUE(form.RowControl("ApptBorder%d", 3));
  try {
    form.RowControl("ApptBorder%d", 4);
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Component ApptBorder4 not found");
  }
  form.Button3Click();
  EXPECT_EQ(ui->messageTexts(), QStringList{"Help not yet implemented"});
}

TEST_F(PreferencesFormTest, ColourHintsNameTheirRows) {
  Window w;
  const QString hints[] = {"Set the colour of a normal appointment", "Set the colour of an checked-in appointment",
                           "Set the colour of a checked-out appointment", "Set the colour of a failed appointment"};
  const QString borders[] = {"Set the colour of a normal appointment's border",
                             "Set the colour of a checked in appointment's border",
                             "Set the colour of a checked out appointment's border",
                             "Set the colour of a failed appointment's border"};
  for (int i = 0; i < 4; ++i) {
    // The buttons are looked up by object name, so these names must stay as they are in the
    // window. A missing one gives a null pointer here.
    EXPECT_EQ(w.form.findChild<QToolButton*>(QString("ApptColorButton%1").arg(i))->toolTip(), hints[i]);
    EXPECT_EQ(w.form.findChild<QToolButton*>(QString("ApptBorderButton%1").arg(i))->toolTip(), borders[i]);
  }
}

TEST_F(PreferencesFormTest, DraggingDentistsAsksFirst) {
  Window w;
  w.staff->NewDentist()->Name = "Dr Clark";
  w.fill();
  const QString question = "Are you sure you want to move that staff member?";
  // No answer is queued for this move. The single question counted after the next move shows that
  // dropping a dentist on its own place asks nothing.
  w.form.MoveDentist(1, 1);  // its own place
  ui->answers = {MessageButton::No};
  w.form.MoveDentist(0, -1);  // below the last entry: to the end, declined
  EXPECT_EQ(ui->messageTexts(), QStringList{question});
  EXPECT_EQ(listTexts(w.form.StaffList(0)), (QStringList{"Dr Adams", "Dr Brown", "Dr Clark"}));
  ui->answers = {MessageButton::Yes};
  // The same move, now confirmed: Dr Adams leaves row 0, the other two move up and he is added at
  // the end.
  w.form.MoveDentist(0, -1);
  EXPECT_EQ(listTexts(w.form.StaffList(0)), (QStringList{"Dr Brown", "Dr Clark", "Dr Adams"}));
}

TEST_F(PreferencesFormTest, Keyboard) {
  Window w;
  w.fill();
  TPreferencesForm& form = w.form;
  form.show();
  form.activateWindow();
  // Lets the window be shown and activated before the focus is moved and keys are sent.
  QApplication::processEvents();
  form.ListView()->setFocus();
  QTest::keyClick(form.ListView(), Qt::Key_Down);
  EXPECT_EQ(form.Notebook()->currentIndex(), TPreferencesForm::pgStaff);
  form.StaffList(0)->setFocus();
  QTest::keyClick(form.StaffList(0), Qt::Key_Down);
  EXPECT_EQ(form.CurrentMember()->Name, "Dr Brown");
  // The key goes to the list, yet the tab must change: Ctrl+Tab moves to the next staff type and
  // shows its first member.
  QTest::keyClick(form.StaffList(0), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(form.TabControl()->currentIndex(), TPreferencesForm::tbHygienists);
  EXPECT_EQ(form.CurrentMember()->Name, "Ms Floss");
  QTest::keyClick(&form, Qt::Key_H, Qt::AltModifier);  // &Hidden
  EXPECT_TRUE(form.HiddenCheckBox()->hasFocus());

  // The category menu from the keyboard, and none on empty space.
  form.ListView()->setCurrentRow(TPreferencesForm::pgCategories);
  QTreeWidget& tree = *form.CategoriesTreeView();
  tree.setFocus();
  tree.setCurrentItem(categoryNode(tree, 1));
  // A keyboard request goes to the tree itself and should act on the current node, whatever the
  // position says. The mouse request further down goes to the viewport, where Qt delivers mouse
  // events.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), tree.mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(&tree, &key);
  EXPECT_TRUE(form.CategoriesPopup()->isVisible());
  EXPECT_TRUE(form.AddCategoryItem()->isEnabled());
  EXPECT_TRUE(form.PropertiesItem()->isEnabled());
  // Closed between the steps, so that a visible menu can only come from the step just made.
  form.CategoriesPopup()->close();
  QTest::keyClick(&tree, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(form.CategoriesPopup()->isVisible());
  form.CategoriesPopup()->close();
  // Three pixels above the bottom edge, well below the few nodes of this small tree, so no node
  // lies under the point.
  const QPoint empty(5, tree.viewport()->height() - 3);
  QContextMenuEvent click(QContextMenuEvent::Mouse, empty, tree.viewport()->mapToGlobal(empty));
  QApplication::sendEvent(tree.viewport(), &click);
  EXPECT_FALSE(form.CategoriesPopup()->isVisible());

  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  // Escape has closed the window, so it is shown again before Return is tried.
  form.show();
  QApplication::processEvents();
  form.Button2()->setFocus();
  form.Button1()->setFocus();
  QTest::keyClick(form.Button1(), Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// Values without an entry in the lists must not be replaced just by being shown. Three slots an
// hour has no entry, so "10 minutes" appears while 3 stays stored; hour 30 is past the first list,
// and hour 0 comes before the last-hour list, which begins at 1.
TEST_F(PreferencesFormTest, StoredValuesOutsideTheListsAreShownSafelyAndNotWrittenBack) {
  Window w;
  w.appointmentPrefs->SetSlotsPerHour(3);
  w.appointmentPrefs->SetFirstHour(30);
  w.appointmentPrefs->SetLastHour(0);
  w.fill();
  EXPECT_EQ(w.form.SlotLengthCombo()->currentText(), "10 minutes");
  EXPECT_EQ(w.form.FirstHourCombo()->currentIndex(), -1);
  EXPECT_EQ(w.form.LastHourCombo()->currentIndex(), -1);
  EXPECT_EQ(w.appointmentPrefs->GetSlotsPerHour(), 3);
  // Only a choice by the user writes: entry 1 is 10 minutes, which makes 60 / 10 = 6 slots an
  // hour.
  w.form.SlotLengthComboClick(1);
  EXPECT_EQ(w.appointmentPrefs->GetSlotsPerHour(), 6);
}

TEST_F(PreferencesFormTest, AMemberAddedOnTheAllTab) {
  Window w;
  // New IDs follow the last one given out, not the highest in use: the members have 1 to 3, but
  // the next one gets 41.
  w.staff->SetLastID(40);
  w.fill();
  TPreferencesForm& form = w.form;
  form.ShowPage(TPreferencesForm::pgStaff);
  form.TabControl()->setCurrentIndex(TPreferencesForm::tbAll);
  QAction* addHygienist = form.AddStaffPopup()->actions().at(3);
  EXPECT_EQ(addHygienist->text(), "Add a &Hygienist");
  addHygienist->trigger();
  TStaffMember* added = form.CurrentMember();
  ASSERT_TRUE(dynamic_cast<THygienist*>(added));
  EXPECT_EQ(added->ID, 41);
  EXPECT_EQ(form.AllStaffTreeView()->currentItem()->parent(), form.AllRoot(1));
  EXPECT_EQ(form.AllRoot(1)->childCount(), 2);
  // The hygienists' own list gets the new member as well, although the All tab is showing. The
  // rename below must likewise reach both views.
  EXPECT_EQ(form.StaffList(1)->count(), 2);
  form.StaffDetailsFrame()->NameEdit()->setText("Mr Scale");  // as typed
  form.StaffDetailsFrame()->NameEditChange("Mr Scale");
  EXPECT_EQ(added->Name, "Mr Scale");
  EXPECT_EQ(form.StaffList(1)->item(1)->text(), "Mr Scale");
  EXPECT_EQ(form.AllStaffTreeView()->currentItem()->text(0), "Mr Scale");
}

// The All tab's button opens its menu beside its caption, level with its middle, not
// below it, and without holding up the window.
TEST_F(PreferencesFormTest, TheAllTabsAddMenuOpensBesideItsButton) {
  Window w;
  w.fill();
  TPreferencesForm& form = w.form;
  form.show();
  QApplication::processEvents();
  form.ShowPage(TPreferencesForm::pgStaff);
  form.TabControl()->setCurrentIndex(TPreferencesForm::tbAll);
  // The button has just become visible with the tab change, so the layout must settle before its
  // position is used.
  QApplication::processEvents();
  QPushButton* button = form.AddAnyStaffButton();
  QTest::mouseClick(button, Qt::LeftButton);
  QMenu* menu = form.AddStaffPopup();
  ASSERT_TRUE(menu->isVisible());
  // Menu positions are in screen coordinates, so the button's rectangle is converted to them
  // before comparing.
  const QRect bounds(button->mapToGlobal(QPoint(0, 0)), button->size());
  EXPECT_GT(menu->pos().x(), bounds.center().x());
  EXPECT_LT(menu->pos().y(), bounds.bottom());
  // Allows the menu's top edge to lie up to 12 pixels above the button's middle.
  EXPECT_GE(menu->pos().y(), bounds.center().y() - 12);
  menu->actions().at(2)->trigger();  // Add a &Dentist
  // Triggering an action from code does not close its menu, so it is closed by hand.
  menu->close();
  EXPECT_TRUE(dynamic_cast<TDentist*>(form.CurrentMember()));
  EXPECT_EQ(form.AllRoot(0)->childCount(), 3);
}

// Appointment preferences whose category look-up fails once when armed, as a failing
// step of showing a member would.
class FailingPrefs : public TAppointmentPrefs {
public:
  bool armed = false;
  TCategory* FindCategory(int32_t id) override {
    // Disarms before throwing, so the one failure is used up and any look-up made while cleaning
    // up, or by the next add, works normally.
    if (std::exchange(armed, false)) throw std::runtime_error("look-up failed");
    return TAppointmentPrefs::FindCategory(id);
  }
};

// When a step after making the member fails (here showing it), the member goes again:
// from the staff list, its type's list and the All tree, and the window holds no
// pointer to it. (The Dentists tab shows, so that no list's signal is on the way: an
// exception must not pass through Qt.)
TEST_F(PreferencesFormTest, AMemberAddedIsFreedWhenALaterStepFails) {
  Window w;
  auto prefs = std::make_shared<FailingPrefs>();
  AddCategoryNode(prefs->GetRootCategory(), "Treatment", 1);
  prefs->SetLastCategoryID(1);
  w.appointmentPrefs = prefs;
  w.fill();
  TPreferencesForm& form = w.form;
  form.ShowPage(TPreferencesForm::pgStaff);
  form.TabControl()->setCurrentIndex(TPreferencesForm::tbDentists);
  // Armed only after the page and tab are showing, since showing a member looks up a category too
  // and would use up the failure too early.
  prefs->armed = true;
  EXPECT_THROW(form.AddStaffOfType(TStaffType::stHygienist), std::runtime_error);
  // Shows that the failing look-up was really reached and the exception did not come from an
  // earlier step.
  ASSERT_FALSE(prefs->armed);
  EXPECT_EQ(w.staff->HygienistCount(), 1);
  EXPECT_EQ(form.StaffList(1)->count(), 1);
  EXPECT_EQ(form.AllRoot(1)->childCount(), 1);
  EXPECT_EQ(w.staff->GetOfType(TStaffType::stHygienist, 0)->Name, "Ms Floss");
  EXPECT_EQ(form.CurrentMember(), nullptr);

  // The next add works and does not reuse the freed member's ID.
  const int32_t lastID = w.staff->GetLastID();
  form.AddStaffOfType(TStaffType::stHygienist);
  ASSERT_TRUE(form.CurrentMember());
  EXPECT_EQ(form.CurrentMember()->ID, lastID + 1);
  EXPECT_EQ(form.StaffList(1)->count(), 2);
  EXPECT_EQ(form.AllRoot(1)->childCount(), 2);
  // OK refuses members without a name, so the new one gets one first. Display then brings the name
  // box into line with the member.
  form.CurrentMember()->Name = "Mr Scale";
  form.StaffDetailsFrame()->Display();
  form.Button1Click();
  EXPECT_EQ(w.staff->HygienistCount(), 2);
}

// OK refuses a member without a name, as the set-up wizard does: the member is shown
// on the staff page with the focus in its name box, and the window stays open.
TEST_F(PreferencesFormTest, OkRefusesAStaffMemberWithoutAName) {
  struct Case {
    const char* what;
    // Left empty where the standard list will do. An empty std::function throws when called, so
    // the loop tests it first.
    std::function<void(TStaff& staff)> stored;  // the list as the window is given it
    std::function<void(Window& w)> arrange;     // what the user did in the window
    // Used just in the failure message; the member is identified by its ID. The Window starts with
    // IDs 1 to 3, so one added by a case has ID 4.
    const char* nameless;                       // the member shown afterwards (by its ID)
    int32_t id;
    int tab;  // the staff tab shown afterwards
  };
  const auto type = [](TPreferencesForm& form, const QString& name) {
    form.StaffDetailsFrame()->NameEdit()->setText(name);
    form.StaffDetailsFrame()->NameEditChange(name);
  };
  // The cases cover a name not filled in, one made of blanks alone, a nameless member no longer
  // selected, and one nameless from the start. In the last three the member is not the one in view
  // on the staff page when OK is pressed, so OK has to search the whole list and go back to it.
  const std::vector<Case> cases = {
      {"a dentist added and left blank", {}, [](Window& w) {
         w.form.ShowPage(TPreferencesForm::pgStaff);
         w.form.AddStaffOfType(TStaffType::stDentist);
       }, "new dentist", 4, TPreferencesForm::tbDentists},
      {"a name typed away to blanks, then another page", {}, [&](Window& w) {
         w.form.ShowPage(TPreferencesForm::pgStaff);
         w.form.StaffList(0)->setCurrentRow(1);
         type(w.form, "   ");
         w.form.ShowPage(TPreferencesForm::pgReports);
       }, "Dr Brown", 2, TPreferencesForm::tbDentists},
      {"a blank member left for another on the All tab", {}, [](Window& w) {
         w.form.ShowPage(TPreferencesForm::pgStaff);
         w.form.TabControl()->setCurrentIndex(TPreferencesForm::tbAll);
         w.form.AddStaffOfType(TStaffType::stStaff);
         w.form.AllStaffTreeView()->setCurrentItem(w.form.AllRoot(1)->child(0));
       }, "new staff member", 4, TPreferencesForm::tbAll},
      {"a stored member without a name, never looked at", [](TStaff& staff) { staff.GetHygienist(0)->Name = ""; },
       [](Window&) {}, "Ms Floss", 3, TPreferencesForm::tbHygienists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    if (c.stored) c.stored(*w.staff);
    w.fill();
    TPreferencesForm& form = w.form;
    c.arrange(w);
    form.show();
    form.activateWindow();
    // A box reports the focus only in an active window, so the test waits for activation, up to a
    // minute, before checking hasFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    ui->messages.clear();
    // The message is shown first, then EAbort ends the OK routine before the window can close.
    EXPECT_THROW(form.Button1Click(), EAbort);
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(ui->messageTexts(), QStringList({"Enter the staff member's name."}));
    EXPECT_EQ(form.Notebook()->currentIndex(), TPreferencesForm::pgStaff);
    EXPECT_EQ(form.TabControl()->currentIndex(), c.tab);
    ASSERT_TRUE(form.CurrentMember());
    EXPECT_EQ(form.CurrentMember()->ID, c.id) << c.nameless;
    EXPECT_TRUE(form.StaffDetailsFrame()->NameEdit()->hasFocus());

    // Named, it is taken.
    type(form, "Dr Named");
    // The same window is used again, which shows that the refusal left it in a working state.
    form.Button1Click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(w.staff->FindByID(c.id)->Name, "Dr Named");
  }
}

TEST_F(PreferencesFormTest, ChangingAStaffID) {
  const QString warning =
      "WARNING: changing a staff ID may cause all sorts of problems!\r\rAre you sure you want to continue?";
  struct Case {
    const char* what;
    // True holds Shift and Ctrl together; false holds Shift alone, which must not be enough.
    bool keys;
    MessageButton answer;
    bool inputOk;
    QString typed;
    QString error;
    int32_t id;  // Dr Brown's afterwards
  };
  // The rows follow the steps of the change: keys, warning, input, then the checks on the number.
  // Entering the member's own ID, 2, is not a duplicate and raises no error, while 1 belongs to Dr
  // Adams and is refused.
  const Case cases[] = {
      {"keys not held", false, MessageButton::Ok, true, "9", "", 2},
      {"warning declined", true, MessageButton::Cancel, true, "9", "", 2},
      {"input cancelled", true, MessageButton::Ok, false, "9", "", 2},
      {"duplicate", true, MessageButton::Ok, true, "1", "ID 1 is already assigned to Dr Adams", 2},
      {"the same ID", true, MessageButton::Ok, true, "2", "", 2},
      {"past 255", true, MessageButton::Ok, true, "300", "A staff ID must be from 1 to 255, not 300", 2},
      {"not a number", true, MessageButton::Ok, true, "x", "'x' is not a valid integer value", 2},
      {"a free ID", true, MessageButton::Ok, true, "9", "", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    w.fill();
    w.form.StaffList(0)->setCurrentRow(1);
    ASSERT_EQ(w.form.CurrentMember()->Name, "Dr Brown");
    ui->modifiers = c.keys ? (ModifierKey::Shift | ModifierKey::Ctrl) : ModifierKey::Shift;
    ui->messages.clear();
    ui->answers = {c.answer};
    QString asked;
    // Replaces the input box. It records the caption, the prompt and the value offered, here the
    // current ID, before putting in the typed text.
    w.form.InputQuery = [&](const QString& caption, const QString& prompt, QString& value) {
      asked = caption + "/" + prompt + "/" + value;
      value = c.typed;
      return c.inputOk;
    };
    try {
      w.form.ChangeStaffID();
      // Reached when nothing was thrown, so a case that expects an error fails here, and one that
      // expects none fails in the handler below.
      EXPECT_EQ(c.error, "");
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    if (c.keys) {
      EXPECT_EQ(ui->messageTexts(), QStringList{warning});
    } else {
      EXPECT_TRUE(ui->messages.empty());
    }
    if (c.keys && c.answer == MessageButton::Ok) {
      EXPECT_EQ(asked, "Change Staff ID/ID/2");
    }
    EXPECT_EQ(w.staff->GetDentist(1)->ID, c.id);
    // A member added later gets a number nobody has.
    TStaffMember* added = w.staff->NewOfType(TStaffType::stStaff);
    // The ID counter must follow a change upwards: with Dr Brown on 9 the next member gets 10, and
    // where his ID stays 2 the highest is 3 and the next is 4.
    EXPECT_EQ(added->ID, std::max(c.id, 3) + 1);
  }
}

TEST_F(PreferencesFormTest, AddingAndEditingCategories) {
  Window w;
  w.fill();
  TPreferencesForm& form = w.form;
  QTreeWidget& tree = *form.CategoriesTreeView();
  // Read by the dialog hook through a reference, so changing it later switches the same hook from
  // Cancel to OK.
  int result = QDialog::Rejected;
  QString shownName;
  form.RunDialog = [&](QDialog& dialog) {
    auto& editor = static_cast<TEditCategoryForm&>(dialog);
    shownName = editor.NameEdit()->text();
    if (result == QDialog::Accepted) editor.OKButtonClick();
    return result;
  };
  form.AddCategoryItemClick();  // no node selected: nothing
  // The hook stores the editor's name, so an empty string means that no editor was opened.
  EXPECT_EQ(shownName, "");
  tree.setCurrentItem(categoryNode(tree, 1));
  form.AddCategoryItemClick();
  EXPECT_EQ(shownName, "New category (2)");
  EXPECT_EQ(w.appointmentPrefs->FindCategory(1)->ChildCount(), 0);  // freed on Cancel
  result = QDialog::Accepted;
  form.AddCategoryItemClick();
  EXPECT_EQ(shownName, "New category (3)");  // the cancelled one's number stays used
  ASSERT_EQ(w.appointmentPrefs->FindCategory(1)->ChildCount(), 1);
  QTreeWidgetItem* added = categoryNode(tree, 3);
  ASSERT_TRUE(added);
  // A node shows the category's name followed by its number in brackets. The default name already
  // contains the number, so it appears twice.
  EXPECT_EQ(added->text(0), "New category (3) (3)");
  EXPECT_TRUE(categoryNode(tree, 1)->isExpanded());

  // Past the last number a category can have: the message, and nothing changes.
  w.appointmentPrefs->SetLastCategoryID(255);
  tree.setCurrentItem(categoryNode(tree, 1));
  // Cleared so that the check after the error can tell whether the editor was opened before the
  // limit was noticed.
  shownName.clear();
  try {
    form.AddCategoryItemClick();
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No more appointment categories can be added.");
  }
  EXPECT_EQ(shownName, "");
  EXPECT_EQ(w.appointmentPrefs->FindCategory(1)->ChildCount(), 1);
  EXPECT_EQ(categoryNode(tree, 1)->childCount(), 1);
  EXPECT_EQ(w.appointmentPrefs->GetLastCategoryID(), 255);

  // The item found earlier is used again and read after the edit, so neither the refused add nor
  // the edit may rebuild the tree; the node's text has to be changed in place.
  tree.setCurrentItem(added);
  form.RunDialog = [](QDialog& dialog) {
    auto& editor = static_cast<TEditCategoryForm&>(dialog);
    editor.NameEdit()->setText("Crowns");
    editor.OKButtonClick();
    return int(QDialog::Accepted);
  };
  form.Properties1Click();
  EXPECT_EQ(added->text(0), "Crowns (3)");
}

TEST_F(PreferencesFormTest, TheEdiComputerLine) {
  struct Case {
    const char* what;
    bool eDental;
    bool isEdiComputer;
    bool shown;
    bool enabled;
    QString label;
  };
  // The first row shows which answer takes precedence: with eDental transport the whole line is
  // hidden. Otherwise the line is shown, and the button is enabled only on a computer that is not
  // yet the chosen one.
  const Case cases[] = {
      {"eDental", true, false, false, false, ""},
      {"the EDI computer", false, true, true, false, "This is the computer to be used for EDI transmissions"},
      {"another computer", false, false, true, true, "This computer cannot be used for EDI transmissions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPreferencesForm form;
    form.UsesEDentalTransport = [&] { return c.eDental; };
    form.IsEdiComputer = [&] { return c.isEdiComputer; };
    form.Notify(IMediator::ckStaff);  // other kinds change nothing
    form.Notify(IMediator::ckPracticePreferences);
    // The form itself is not shown, so isVisibleTo asks whether the control would be visible if it
    // were.
    EXPECT_EQ(form.EdiMachineBtn()->isVisibleTo(&form), c.shown);
    EXPECT_EQ(form.EdiMachineLabel()->isVisibleTo(&form), c.shown);
    // For a hidden line the button's state and the label's text do not matter and are not checked.
    if (!c.shown) continue;
    EXPECT_EQ(form.EdiMachineBtn()->isEnabled(), c.enabled);
    EXPECT_EQ(form.EdiMachineLabel()->text(), c.label);
  }
}

}  // namespace
