// The first-run set-up wizard, driven by the keyboard as a user drives it (on the
// offscreen platform, where a shown window takes the keys).

#include "model/decl/StaffWizardHook.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/IntroSummaryFram.h"
#include "shell/PracticeAddressFram.h"
#include "shell/StaffCountFram.h"
#include "shell/StaffDetailsFram.h"
#include "shell/StaffWizStage.h"
#include "shell/StaffWizardFrm.h"
#include "shell/tests/ShellTestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using testsupport::ScopedUserInteraction;

const QString kCancelQuestion = "Are you sure you want to cancel the wizard and close Arvale?";

// Lets the event loop wait for a moment, as it does between the user's keys.
void idle() {
  QEventLoop loop;
  // exec() blocks until the timer ends the loop, so events queued by the last key or click are
  // handled before the next check reads the form.
  QTimer::singleShot(2, &loop, &QEventLoop::quit);
  loop.exec();
}

// A shown wizard and the keyboard.
class WizardRun {
public:
  explicit WizardRun(std::shared_ptr<TStaff> staff = nullptr, std::shared_ptr<TPracticePreferences> prefs = nullptr)
      : form(nullptr, std::move(staff), std::move(prefs)) {
    form.show();
    // Keys are sent to the focus widget, and there is none until the window is active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    idle();
  }
  ~WizardRun() {
    // reject() asks the cancel question, so a Yes must be ready or the form would stay open. The
    // assignment replaces any answers a test did not use.
    ui->answers = {MessageButton::Yes};
    form.reject();
  }

  // With no focus widget the key goes to the form itself, so focus() never returns null.
  QWidget* focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : (QWidget*)&form; }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focus(), k, modifiers);
    idle();
  }
  void type(const QString& text) {
    QTest::keyClicks(focus(), text);
    idle();
  }
  QString caption() const { return form.CaptionPanel()->text(); }
  bool nextEnabled() const { return form.NextButton()->isEnabled(); }
  bool backEnabled() const { return form.BackButton()->isEnabled(); }
  QString nextText() const { return form.NextButton()->text(); }
  QString focusName() const { return focus()->objectName(); }
  // Types each name into the focused name box and presses Enter.
  void names(std::initializer_list<const char*> list) {
    for (const char* name : list) {
      // Checked before each name: if Enter did not lead to another member page, the next name
      // would be typed into some other control.
      EXPECT_EQ(focusName(), "NameEdit");
      type(name);
      key(Qt::Key_Return);
    }
  }

  // Declared before the form, so it is created first and destroyed last, and covers any message
  // the form shows in its whole life.
  ScopedUserInteraction ui;
  TStaffWizardForm form;
};

// The IDs come in list order within one type, so a comparison checks the order as well as the
// numbers.
std::vector<int32_t> idsOfType(const TStaff& staff, TStaffType type) {
  std::vector<int32_t> ids;
  for (int i = 0; i < staff.CountOfType(type); ++i) ids.push_back(staff.GetOfType(type, i)->ID);
  return ids;
}

QStringList namesOfType(const TStaff& staff, TStaffType type) {
  QStringList names;
  for (int i = 0; i < staff.CountOfType(type); ++i) names << staff.GetOfType(type, i)->Name;
  return names;
}

TEST(StaffWizard, SetsUpAPracticeByKeyboardAlone) {
  WizardRun run;
  EXPECT_EQ(run.form.windowTitle(), "Arvale Setup Wizard");
  EXPECT_EQ(run.form.size(), QSize(554, 405));
  EXPECT_EQ(run.caption(), "Welcome to Arvale Professional");
  EXPECT_FALSE(run.backEnabled());
  EXPECT_EQ(run.nextText(), "Next >>");
  EXPECT_EQ(run.form.BackButton()->text(), "<< Back");
  run.key(Qt::Key_Return);

  EXPECT_EQ(run.caption(), "Set up the Practice Address");
  EXPECT_EQ(run.focusName(), "AddressMemo");
  EXPECT_FALSE(run.nextEnabled());
  run.type("1 High St");
  EXPECT_TRUE(run.nextEnabled());
  run.key(Qt::Key_Return);  // a new line, not Next
  EXPECT_EQ(run.caption(), "Set up the Practice Address");
  run.type("Arvale & <Co>");
  // In the memo Enter belongs to the text. Tab takes the focus out of it, and the next Enter then
  // acts as Next.
  run.key(Qt::Key_Tab);
  run.key(Qt::Key_Return);

  EXPECT_EQ(run.caption(), "Set up Dentists");
  EXPECT_EQ(run.focusName(), "NumberSpin");
  EXPECT_EQ(run.form.CountFrame()->Count(), 1);  // the dentists start at their minimum
  EXPECT_EQ(run.form.CountFrame()->PromptLabel()->text(), "How many dentists do you want to add?");
  // The explanation keeps its breaks as \r, while the label needs \n, as the check below shows.
  EXPECT_EQ(run.form.CountFrame()->Explanation(),
            "You must choose how many dentists to add.\r\rDon't worry if you forget to add some. You can add them "
            "later using Arvale's Preferences on the File menu.");
  EXPECT_TRUE(run.form.CountFrame()->ExplainLabel()->text().contains("add.\n\nDon't"));
  // The box already holds 1. The digit gives 2 only if the text is selected when the page opens;
  // otherwise it would give 12 or 21.
  run.type("2");
  run.key(Qt::Key_Return);

  EXPECT_EQ(run.caption(), "Set up Dentist 1 of 2");
  EXPECT_FALSE(run.nextEnabled());
  // The & and the angle brackets in the names and in the address are there to test the escaping in
  // the summary.
  run.names({"Dr A & B"});
  EXPECT_EQ(run.caption(), "Set up Dentist 2 of 2");
  // Member 2 is made blank, and Next waits for its name.
  EXPECT_EQ(run.form.Staff()->DentistCount(), 2);
  EXPECT_EQ(run.form.Staff()->GetDentist(1)->Name, "");
  EXPECT_FALSE(run.nextEnabled());
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.caption(), "Set up Dentist 2 of 2");
  run.type("   ");  // a blank name is no name
  EXPECT_FALSE(run.nextEnabled());
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.caption(), "Set up Dentist 2 of 2");
  // Three Backspaces take out the three blanks, so the stored name will not begin with them.
  run.key(Qt::Key_Backspace);
  run.key(Qt::Key_Backspace);
  run.key(Qt::Key_Backspace);
  run.names({"Dr <C>"});

  EXPECT_EQ(run.caption(), "Set up Hygienists");
  EXPECT_EQ(run.form.CountFrame()->Count(), 0);
  // With a count of 0 there are no member pages, and Next leads straight to the next kind of
  // staff.
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.caption(), "Set up Other staff members");
  EXPECT_EQ(run.form.CountFrame()->PromptLabel()->text(), "How many other staff members do you want to add?");
  run.type("2");
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.caption(), "Set up Other staff member 1 of 2");
  run.names({"Rita", "Sam"});

  EXPECT_EQ(run.caption(), "Arvale Setup Complete");
  EXPECT_EQ(run.nextText(), "Finish");
  EXPECT_TRUE(run.nextEnabled());
  EXPECT_TRUE(run.backEnabled());
  // Address lines are joined with a comma, user text is escaped, a count of 1 or more is followed
  // by the names, and a count of 0 reads "No" with no list.
  EXPECT_EQ(run.form.SummaryStage()->SummaryHtml(),
            "<html><head></head><body><font size=5><b>Congratulations! You have successfully set up Arvale "
            "Professional as follows:-</b></font><p><strong>Practice address</strong><br>1 High St, Arvale &amp; "
            "&lt;Co&gt;</p><p><strong>2 dentists</strong><br>Dr A &amp; B, Dr &lt;C&gt;.</p><p><strong>No "
            "hygienists</strong></p><p><strong>2 other staff members</strong><br>Rita, Sam.</p><p>If you need to "
            "make any corrections, click the Back button.<p>If everything is correct, click the Finish button to "
            "start using Arvale.</p>");
  run.key(Qt::Key_Return);

  EXPECT_FALSE(run.form.isVisible());
  EXPECT_EQ(run.form.result(), QDialog::Accepted);
  EXPECT_TRUE(run.ui->messages.empty());
  const TStaff& staff = *run.form.Staff();
  // IDs run on across the types in the order the members were made: dentists get 1 and 2, and the
  // other staff, with no hygienists between, 3 and 4.
  EXPECT_EQ(idsOfType(staff, TStaffType::stDentist), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(idsOfType(staff, TStaffType::stHygienist), std::vector<int32_t>{});
  EXPECT_EQ(idsOfType(staff, TStaffType::stStaff), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(namesOfType(staff, TStaffType::stStaff), (QStringList{"Rita", "Sam"}));
  EXPECT_EQ(run.form.PracticePreferences()->GetPracticeAddress().ToStringList(),
            (QStringList{"1 High St", "Arvale & <Co>"}));
}

TEST(StaffWizard, AnAddressWithoutALetterKeepsNextDisabled) {
  WizardRun run;
  run.key(Qt::Key_Return);
  QPlainTextEdit* memo = run.form.AddressStage()->Page()->AddressMemo();
  // Digits, punctuation, blanks and accented letters are not enough; the address needs a letter
  // from A to Z.
  for (const char* text : {"12, 34", "  ", "\u00e9\u00e8 1\n\u00df", "7/9 - #3"}) {
    SCOPED_TRACE(text);
    memo->clear();
    const QString address = QString::fromUtf8(text);
    if (address.toLatin1() == address.toUtf8())
      run.type(address);
    else
      memo->setPlainText(address);  // as pasted: letters outside A to Z
    idle();
    EXPECT_FALSE(run.nextEnabled());
    run.key(Qt::Key_Return);
    EXPECT_EQ(run.caption(), "Set up the Practice Address");
  }
  // The memo still holds the text of the last round, so this one letter is all that was lacking.
  run.type("a");
  EXPECT_TRUE(run.nextEnabled());
}

// Runs to the staff stages with the address "1 High St".
void toDentists(WizardRun& run) {
  run.key(Qt::Key_Return);
  run.type("1 High St");
  // Clicked rather than pressed with Enter, which would add a line to the address.
  run.form.NextButton()->click();
  idle();
  // A failed ASSERT leaves this helper but not the test that called it, which then goes on from
  // the wrong page.
  ASSERT_EQ(run.caption(), "Set up Dentists");
}

TEST(StaffWizard, BackFromTheSummaryLandsOnTheLastMemberPageOrTheCountPage) {
  for (int others : {0, 2}) {
    SCOPED_TRACE(others);
    WizardRun run;
    toDentists(run);
    // Accepts the count of 1 that the dentists start with.
    run.key(Qt::Key_Return);
    run.names({"Dr One"});
    run.key(Qt::Key_Return);  // no hygienists
    if (others) {
      run.type(QString::number(others));
      run.key(Qt::Key_Return);
      run.names({"Rita", "Sam"});
    } else {
      run.key(Qt::Key_Return);
    }
    ASSERT_EQ(run.caption(), "Arvale Setup Complete");
    run.form.BackButton()->click();
    idle();
    // Back skips nothing that was visited: with two members it opens the second one's page, and
    // with none there is no member page to open, so it opens the count.
    EXPECT_EQ(run.caption(), others ? "Set up Other staff member 2 of 2" : "Set up Other staff members");
    if (others) {
      EXPECT_EQ(run.form.StaffStage(TStaffType::stStaff)->DetailsFrame()->NameEdit()->text(), "Sam");
      run.form.BackButton()->click();
      idle();
      EXPECT_EQ(run.form.StaffStage(TStaffType::stStaff)->DetailsFrame()->NameEdit()->text(), "Rita");
    }
    // The button read "Finish" on the summary and has to change back on leaving it.
    EXPECT_EQ(run.nextText(), "Next >>");
  }
}

TEST(StaffWizard, LoweringACountDropsTheMembersThisRunMade) {
  WizardRun run;
  toDentists(run);
  run.type("3");
  run.key(Qt::Key_Return);
  run.names({"Dr One", "Dr Two", "Dr Three"});
  ASSERT_EQ(run.caption(), "Set up Hygienists");
  run.type("1");
  run.key(Qt::Key_Return);
  // No Enter follows, so the wizard is left on the first hygienist's page, with that member
  // already in the list.
  run.type("Blank to be");
  // Back through the hygienist and the dentists to the dentists' count.
  for (int i = 0; i < 5; ++i) run.form.BackButton()->click();
  idle();
  ASSERT_EQ(run.caption(), "Set up Dentists");
  run.type("1");
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.caption(), "Set up Dentist 1 of 1");
  run.key(Qt::Key_Return);
  ASSERT_EQ(run.caption(), "Set up Hygienists");
  // Going from 3 to 1 drops members from the end of the list, so the first dentist stays with the
  // name typed earlier.
  EXPECT_EQ(namesOfType(*run.form.Staff(), TStaffType::stDentist), QStringList{"Dr One"});
  // A blank member page visited, then the count lowered to 0.
  run.form.StaffStage(TStaffType::stHygienist)->DetailsFrame()->NameEdit()->clear();
  EXPECT_EQ(run.form.Staff()->HygienistCount(), 1);
  run.type("0");
  run.key(Qt::Key_Return);
  ASSERT_EQ(run.caption(), "Set up Other staff members");
  EXPECT_EQ(run.form.Staff()->HygienistCount(), 0);
  run.key(Qt::Key_Return);
  EXPECT_TRUE(run.form.SummaryStage()->SummaryHtml().contains("<strong>1 dentist</strong><br>Dr One.</p>"));
  EXPECT_TRUE(run.form.SummaryStage()->SummaryHtml().contains("<strong>No hygienists</strong></p>"));
  // New members after the dropped ones still get numbers of their own.
  run.form.BackButton()->click();
  run.form.BackButton()->click();
  idle();
  ASSERT_EQ(run.caption(), "Set up Hygienists");
  run.type("1");
  run.key(Qt::Key_Return);
  run.names({"Hanna"});
  const std::vector<int32_t> hygienists = idsOfType(*run.form.Staff(), TStaffType::stHygienist);
  // Stops the test here if the list is empty, since the next line reads its first element.
  ASSERT_EQ(hygienists.size(), 1u);
  // Looking up both IDs shows that the new hygienist does not share a number with the dentist who
  // stayed.
  EXPECT_EQ(run.form.Staff()->FindByID(hygienists[0])->Name, "Hanna");
  EXPECT_EQ(run.form.Staff()->FindByID(1)->Name, "Dr One");
}

TEST(StaffWizard, AGivenListKeepsItsMembersAndIds) {
  auto staff = std::make_shared<TStaff>();
  // Numbering goes on from the last ID, so the two members made below get 7 and 8. Numbers other
  // than 1 and 2 show whether the wizard renumbers given members.
  staff->SetLastID(6);
  TDentist* dentist = staff->NewDentist();
  dentist->Name = "Dr Given";
  dentist->RootCategoryID = 12;
  dentist->SlotsPerHour = 4;
  dentist->Color = 0x0280FFFF;
  dentist->EdiPin = 2468;
  THygienist* hygienist = staff->NewHygienist();
  hygienist->Name = "Hanna Hall";
  auto prefs = std::make_shared<TPracticePreferences>();
  prefs->SetPracticeAddress(TStringList({"9 Old Rd", "Arvale"}));
  prefs->SetPracticeName("Arvale Dental Care");
  ASSERT_EQ(dentist->ID, 7);
  ASSERT_EQ(hygienist->ID, 8);

  WizardRun run(staff, prefs);
  // The form works on the caller's own list and not on a copy, so the checks at the end can read
  // it through the local pointers.
  EXPECT_EQ(run.form.Staff(), staff);
  run.key(Qt::Key_Return);
  EXPECT_TRUE(run.nextEnabled());  // the address given
  run.form.NextButton()->click();
  idle();
  // The count starts at the number of members given.
  EXPECT_EQ(run.form.CountFrame()->Count(), 1);
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.form.StaffStage(TStaffType::stDentist)->DetailsFrame()->NameEdit()->text(), "Dr Given");
  run.key(Qt::Key_Return);
  ASSERT_EQ(run.caption(), "Set up Hygienists");
  EXPECT_EQ(run.form.CountFrame()->Count(), 1);
  run.type("0");  // fewer than given: the given member stays
  run.key(Qt::Key_Return);
  // Passes the count of other staff, left at 0. No hygienist page was opened on the way.
  run.key(Qt::Key_Return);
  ASSERT_EQ(run.caption(), "Arvale Setup Complete");
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.form.result(), QDialog::Accepted);
  EXPECT_EQ(idsOfType(*staff, TStaffType::stDentist), std::vector<int32_t>{7});
  // Shown and stored again, the given dentist keeps what the wizard does not show.
  EXPECT_EQ(dentist->RootCategoryID, 12);
  EXPECT_EQ(dentist->SlotsPerHour, 4);
  EXPECT_EQ(dentist->Color, 0x0280FFFFu);
  EXPECT_EQ(dentist->EdiPin, 2468);
  EXPECT_EQ(idsOfType(*staff, TStaffType::stHygienist), std::vector<int32_t>{8});
  EXPECT_EQ(namesOfType(*staff, TStaffType::stHygienist), QStringList{"Hanna Hall"});
  EXPECT_EQ(prefs->GetPracticeAddress().ToStringList(), (QStringList{"9 Old Rd", "Arvale"}));
  EXPECT_EQ(prefs->GetPracticeName(), "Arvale Dental Care");
}

TEST(StaffWizard, CountsStopAt99) {
  WizardRun run;
  toDentists(run);
  run.type("150");
  // Only the limit is checked, as what the box makes of "150" depends on how it treats the digit
  // that goes over.
  EXPECT_LE(run.form.CountFrame()->Count(), 99);
  // Part of the first entry is still in the box, and without selecting it the new digits would be
  // added to it.
  run.form.CountFrame()->NumberSpin()->selectAll();
  run.type("99");
  EXPECT_EQ(run.form.CountFrame()->Count(), 99);
  run.key(Qt::Key_Return);
  EXPECT_EQ(run.caption(), "Set up Dentist 1 of 99");
}

TEST(StaffWizard, CancelEscapeAndTheCloseBoxAskAndNoStaysOnThePage) {
  enum Way { CancelButton, Escape, CloseBox };
  for (Way way : {CancelButton, Escape, CloseBox}) {
    for (MessageButton answer : {MessageButton::No, MessageButton::Yes}) {
      SCOPED_TRACE(int(way));
      SCOPED_TRACE(int(answer));
      // A new wizard for each pair, because a Yes closes it. After a No it is still open, and the
      // destructor closes it with an answer of its own.
      WizardRun run;
      toDentists(run);
      run.ui->answers = {answer};
      switch (way) {
        case CancelButton: run.form.CancelButton()->click(); break;
        case Escape: run.key(Qt::Key_Escape); break;
        case CloseBox: run.form.close(); break;
      }
      idle();
      // Exactly one question, however the wizard is left: a second one would show that two of the
      // ways out both asked. It also guards the reads of messages[0].
      ASSERT_EQ(run.ui->messages.size(), 1u);
      EXPECT_EQ(run.ui->messages[0].text, kCancelQuestion);
      EXPECT_EQ(run.ui->messages[0].kind, MessageKind::Confirmation);
      EXPECT_EQ(run.ui->messages[0].buttons, MessageButton::Yes | MessageButton::No);
      if (answer == MessageButton::No) {
        EXPECT_TRUE(run.form.isVisible());
        EXPECT_EQ(run.caption(), "Set up Dentists");
      } else {
        EXPECT_FALSE(run.form.isVisible());
        EXPECT_EQ(run.form.result(), QDialog::Rejected);
      }
    }
  }
}

TEST(StaffWizardHook, RunsTheWizardOverNewObjectsWhenNoneAreGiven) {
  ScopedUserInteraction ui;
  ui->answers = {MessageButton::Yes};
  // Installs the hook that StaffWizard::Run() calls below.
  RegisterStaffWizard();
  std::shared_ptr<IStaff> staff;
  std::shared_ptr<IPracticePreferences> prefs;
  QString shownCaption;
  // Run() blocks until the wizard closes, so the steps are queued first and are carried out by the
  // dialog's own event loop. The captured locals outlive that call.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TStaffWizardForm*>(QApplication::activeModalWidget());
    // A failed ASSERT returns from the lambda only, and Run() would then go on waiting for the
    // wizard to close.
    ASSERT_NE(form, nullptr);
    shownCaption = form->CaptionPanel()->text();
    form->CancelButton()->click();
  });
  // Cancelling gives false, but both empty pointers have been filled with new objects by then.
  EXPECT_FALSE(StaffWizard::Run(staff, prefs));
  EXPECT_EQ(shownCaption, "Welcome to Arvale Professional");
  EXPECT_NE(staff, nullptr);
  EXPECT_NE(prefs, nullptr);
  EXPECT_EQ(staff->DentistCount(), 0);

  // Given objects are the ones worked on.
  auto given = std::make_shared<TStaff>();
  staff = given;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TStaffWizardForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Staff(), given);
    // Triggered from the first page, which accepts the wizard without going through the stages.
    form->FinishAction()->trigger();
  });
  EXPECT_TRUE(StaffWizard::Run(staff, prefs));
  EXPECT_EQ(staff, given);
  // The hook outlives this test, so it is emptied to keep later tests from running the wizard.
  StaffWizard::SetHook({});
}

}  // namespace
