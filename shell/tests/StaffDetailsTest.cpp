// The staff details frame and the PIN dialog, driven without showing them (the
// dialog's keyboard defaults need a shown window).

#include "model/Appointments.h"
#include "model/StaffUnit.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/PinEditFrm.h"
#include "shell/StaffDetailsFram.h"
#include "shell/tests/ShellTestSupport.h"
#include "platform/TextLog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::ScopedUserInteraction;

// Keeps the combo's own order, so comparing the list checks the order of the entries as well as
// their texts.
QStringList comboTexts(const QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

// Slot lengths and member kinds: what is shown and what a store writes back.
TEST(StaffDetailsFrame, ShowsAndStoresEachKindOfMember) {
  struct Case {
    TStaffType type;
    int32_t slotsPerHour;
    // Checked only where the member is a TDentist, so the plain staff row leaves it empty.
    QString shownEntry;
    // The value expected in SlotsPerHour after a store. It differs from the input where no entry
    // fits the rate.
    int32_t stored;
  };
  // An entry's minutes are 60 divided by the slots per hour: 4 gives 15 minutes, 6 gives 10 and 12
  // gives 5. 3 and -7 have no entry, so they show the default entry, and a store then replaces
  // them with 0.
  const Case cases[] = {
      {TStaffType::stDentist, 3, "Use default slot length", 0},
      {TStaffType::stDentist, 4, "15 minutes", 4},
      {TStaffType::stDentist, 6, "10 minutes", 6},
      {TStaffType::stDentist, 12, "5 minutes", 12},
      {TStaffType::stDentist, 0, "Use default slot length", 0},
      {TStaffType::stDentist, -7, "Use default slot length", 0},
      {TStaffType::stHygienist, 4, "15 minutes", 4},
      {TStaffType::stStaff, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slotsPerHour);
    SCOPED_TRACE(int(c.type));
    // A new list for each row starts the numbering again, which is why every row expects ID 1. It
    // is declared before the frame and so outlives it.
    TStaff staff;
    TStaffMember* member = staff.NewOfType(c.type);
    member->Name = "Dr Anne Smith";
    member->SetInitials("as");
    member->HomePhone = "01234 567890";
    member->Email = "anne@example.org";
    // Where the cast gives null, the dentist fields are neither set nor checked, and the NHS panel
    // must be hidden.
    auto* dentist = dynamic_cast<TDentist*>(member);
    if (dentist) {
      dentist->SlotsPerHour = c.slotsPerHour;
      dentist->NHSNumber = "123456";
      dentist->EdiPin = 4321;
      dentist->Color = 0x00FF8000;
    }
    TStaffDetailsFrame frame;
    frame.SetStaffMember(member);
    EXPECT_EQ(frame.NameEdit()->text(), "Dr Anne Smith");
    EXPECT_EQ(frame.IDLabel()->text(), "ID 1");
    // The frame is never shown, so isVisible() would be false for all its children. isVisibleTo()
    // tells whether the panel would appear if the frame did.
    EXPECT_EQ(frame.NHSPanel()->isVisibleTo(&frame), dentist != nullptr);
    EXPECT_FALSE(frame.PinBtn()->isVisibleTo(&frame));
    if (dentist) {
      EXPECT_EQ(frame.ApptSlotLengthCombo()->currentText(), c.shownEntry);
      EXPECT_EQ(frame.NHSNumberEdit()->text(), "123456");
      // The stored colour has red in its lowest byte, while QColor takes red first: 0x00FF8000 is
      // blue FF, green 80, red 00.
      EXPECT_EQ(frame.ColorPanel()->palette().color(QPalette::Window), QColor(0, 0x80, 0xFF));
    }
    // Nothing was edited, so this store must bring every value back as it was, apart from a slot
    // rate without an entry.
    frame.Store();
    EXPECT_EQ(member->Name, "Dr Anne Smith");
    EXPECT_EQ(member->GetInitials(), "as");
    EXPECT_EQ(member->HomePhone, "01234 567890");
    EXPECT_EQ(member->Email, "anne@example.org");
    EXPECT_EQ(member->RootCategoryID, 0);
    if (dentist) {
      EXPECT_EQ(dentist->SlotsPerHour, c.stored);
      EXPECT_EQ(dentist->NHSNumber, "123456");
      EXPECT_EQ(dentist->EdiPin, 4321);  // the PIN changes only through its dialog
      EXPECT_EQ(dentist->Color, 0x00FF8000u);
      // No selection is not the same as the default entry: the default stores 0, but index -1
      // stores 6.
      frame.ApptSlotLengthCombo()->setCurrentIndex(-1);
      frame.Store();
      EXPECT_EQ(dentist->SlotsPerHour, 6);
    }
  }
}

TEST(StaffDetailsFrame, KeepsTheAddressLineBreaksAndAnUnpickedColour) {
  TStaff staff;
  TDentist* dentist = staff.NewDentist();
  dentist->Name = "Dr Anne Smith";
  dentist->Address = "1 High St\r\nArvale\r\nAB1 2CD";
  dentist->Color = 0x0280FFFF;  // palette-relative
  TStaffMember* other = staff.NewStaffMember();
  other->Name = "Rita Reid";
  // The closing line break is part of the data and must survive being shown and stored.
  other->Address = "2 Low Rd\r\n";

  TStaffDetailsFrame frame;
  frame.SetStaffMember(dentist);
  EXPECT_EQ(frame.AddressMemo()->toPlainText(), "1 High St\nArvale\nAB1 2CD");
  // Only the lower three bytes give the colour shown: 0x0280FFFF has red FF, green FF and blue 80.
  // The top byte, 02, has no place in a QColor, yet an unedited store must keep it.
  EXPECT_EQ(frame.ColorPanel()->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0x80));
  frame.SetStaffMember(other);  // stores the dentist first
  EXPECT_EQ(dentist->Address, "1 High St\r\nArvale\r\nAB1 2CD");
  EXPECT_EQ(dentist->Color, 0x0280FFFFu);
  frame.Store();
  EXPECT_EQ(other->Address, "2 Low Rd\r\n");

  // A colour the user picks is stored as a plain colour; a cancelled dialog keeps it.
  frame.SetStaffMember(dentist);
  bool choose = false;
  QColor offered;
  // The colour goes in and comes out through the same reference. The hook overwrites it even when
  // it returns false, so the check after the first click proves that the frame goes by the return
  // value and not by the changed colour.
  frame.ChooseColour = [&](QColor& colour, QWidget*) {
    offered = colour;
    colour = QColor(0x12, 0x34, 0x56);
    return choose;
  };
  frame.ColorDialogButton()->click();
  frame.Store();
  EXPECT_EQ(offered, QColor(0xFF, 0xFF, 0x80));
  EXPECT_EQ(dentist->Color, 0x0280FFFFu);
  choose = true;
  frame.ColorDialogButton()->click();
  frame.Store();
  // Red 12 lands in the lowest byte, green 34 next and blue 56 above it. The top byte becomes 0,
  // so the 02 of the earlier colour is gone once a new one is picked.
  EXPECT_EQ(dentist->Color, 0x00563412u);

  // Typed lines get CR LF; initials are cut to three and upper-cased as typed.
  frame.AddressMemo()->setPlainText("3 New St\nArvale");
  frame.InitialsEdit()->clear();
  QTest::keyClicks(frame.InitialsEdit(), "abcd");
  frame.Store();
  EXPECT_EQ(dentist->Address, "3 New St\r\nArvale");
  EXPECT_EQ(dentist->GetInitials(), "ABC");
}

TEST(StaffDetailsFrame, NameEventsComeFromTheUserOnlyAndIdClicksRefreshTheLabel) {
  TStaff staff;
  TDentist* dentist = staff.NewDentist();
  dentist->Name = "Dr Anne Smith";
  TStaffDetailsFrame frame;
  QStringList names;
  frame.OnNameChange = [&](QObject* sender, const QString& name) {
    EXPECT_EQ(sender, &frame);
    names << name;
  };
  frame.SetStaffMember(dentist);
  // Loading a member fills the name box, but that is the program's change and must not be reported
  // as a new name.
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(frame.HasName());
  frame.NameEdit()->clear();
  EXPECT_FALSE(frame.HasName());
  QTest::keyClicks(frame.NameEdit(), "Bo");
  // Each key reports the whole text so far. The clear() before the typing left no empty string in
  // the list, so it raised no event.
  EXPECT_EQ(names, (QStringList{"B", "Bo"}));
  // HasName() ignores blanks, but the store made when the member is changed below still writes the
  // three blanks to Name unaltered.
  frame.NameEdit()->setText("   ");
  EXPECT_FALSE(frame.HasName());

  // The handler changes the ID on the member itself, so the label is right only if the frame reads
  // the ID again after the handler returns.
  frame.OnIDClick = [&](QObject*) { dentist->ID = 9; };
  frame.IDLabelClick();
  EXPECT_EQ(frame.IDLabel()->text(), "ID 9");

  frame.SetStaffMember(nullptr);  // stores, then shows nothing
  EXPECT_EQ(dentist->Name, "   ");
  EXPECT_EQ(frame.NameEdit()->text(), "");
  EXPECT_FALSE(frame.NHSPanel()->isVisibleTo(&frame));
}

// Some callers drop the returned pointer at once and still expect the category to count as a
// child, so the tree under the owner has to keep it alive.
std::shared_ptr<TCategory> addCategory(TComponent* owner, const char* text, int32_t id) {
  auto category = TCategory::Create(owner);
  category->Text = text;
  category->ID = id;
  return category;
}

TEST(StaffDetailsFrame, ListsCategoryBranchesByPathAndKeepsTheChoiceById) {
  auto prefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = prefs->GetRootCategory();
  auto treatment = addCategory(root, "Treatment", 2);
  auto fillings = addCategory(treatment.get(), "Fillings", 4);
  addCategory(fillings.get(), "Amalgam", 7);
  addCategory(treatment.get(), "Crowns", 5);  // no children: not listed
  addCategory(root, "Hygiene", 3);            // no children: not listed
  auto recall = addCategory(root, "Recall", 6);
  addCategory(recall.get(), "Six-monthly", 8);

  TStaff staff;
  TDentist* dentist = staff.NewDentist();
  // Fillings is listed because it has the child Amalgam, so this ID can be matched to an entry.
  dentist->RootCategoryID = 4;
  TStaffMember* other = staff.NewStaffMember();
  other->RootCategoryID = 99;  // names no category
  THygienist* hygienist = staff.NewHygienist();
  hygienist->RootCategoryID = 5;  // a category without children

  TStaffDetailsFrame frame;
  // Must be set before FillCategoryCombo(), which builds the entries from it.
  frame.Categories = prefs;
  frame.FillCategoryCombo();
  // The root comes first as "All". Then each category with children follows, a parent before its
  // branches, under its path without the root.
  EXPECT_EQ(comboTexts(frame.ApptCategoryCombo()),
            (QStringList{"All", "Treatment", "Treatment/Fillings", "Recall"}));
  frame.SetStaffMember(dentist);
  EXPECT_EQ(frame.ApptCategoryCombo()->currentText(), "Treatment/Fillings");

  // The path text changes but ID 4 does not. Refilling must find the selection again by ID, since
  // no entry is called "Treatment/Fillings" any more.
  treatment->Text = "Care";
  frame.FillCategoryCombo();
  EXPECT_EQ(comboTexts(frame.ApptCategoryCombo()), (QStringList{"All", "Care", "Care/Fillings", "Recall"}));
  EXPECT_EQ(frame.ApptCategoryCombo()->currentText(), "Care/Fillings");
  // Index 3 is "Recall", whose ID is 6.
  frame.ApptCategoryCombo()->setCurrentIndex(3);
  frame.Store();
  EXPECT_EQ(dentist->RootCategoryID, 6);

  frame.SetStaffMember(other);
  EXPECT_EQ(frame.ApptCategoryCombo()->currentText(), "All");
  frame.SetStaffMember(hygienist);
  // An ID that names no category falls back to "All", but a real category that is not listed
  // leaves the combo without a selection, and that is stored as 0.
  EXPECT_EQ(frame.ApptCategoryCombo()->currentIndex(), -1);
  frame.Store();
  EXPECT_EQ(hygienist->RootCategoryID, 0);
  frame.SetStaffMember(other);
  frame.Store();
  // "All" is stored as the root's own ID, so the unknown 99 does not survive a store.
  EXPECT_EQ(other->RootCategoryID, root->ID);
}

TEST(StaffDetailsFrame, PinButtonStoresThePinOfAnAcceptedDialog) {
  TStaff staff;
  TDentist* dentist = staff.NewDentist();
  dentist->Name = "Dr Anne Smith";
  dentist->EdiPin = 1111;
  TStaffDetailsFrame frame;
  frame.ShowPinButton(true);
  frame.SetStaffMember(dentist);
  EXPECT_TRUE(frame.PinBtn()->isVisibleTo(&frame));
  QString tab;
  int result = QDialog::Rejected;
  // Runs in place of the modal loop: it fills in the PIN as a user would and returns the dialog's
  // result. The cast relies on the PIN button opening no other kind of dialog.
  frame.RunDialog = [&](QDialog& dialog) {
    auto& pin = static_cast<TPinEditForm&>(dialog);
    tab = pin.PageControl1()->tabText(0);
    EXPECT_TRUE(pin.AllowEmpty);
    pin.PinEdit()->setText("2468");
    return result;
  };
  frame.PinBtn()->click();
  EXPECT_EQ(tab, "PIN for Dr Anne Smith");
  // The same PIN was entered in both runs, so only the dialog's result decides whether it is kept.
  // The second click changes the member at once, without a call to Store().
  EXPECT_EQ(dentist->EdiPin, 1111);
  result = QDialog::Accepted;
  frame.PinBtn()->click();
  EXPECT_EQ(dentist->EdiPin, 2468);
}

// ---------------------------------------------------------------------------------
// The PIN dialog

TEST(PinEditForm, HasItsTextsAndTakesAtMostSixCharacters) {
  TPinEditForm form(nullptr, false, "Dr Anne Smith");
  EXPECT_EQ(form.windowTitle(), "NHS EDI PIN");
  EXPECT_EQ(form.PageControl1()->tabText(0), "PIN for Dr Anne Smith");
  EXPECT_EQ(form.PromptLabel()->text(), "Enter PIN for Dr Anne Smith");
  EXPECT_EQ(form.DeclarationLabel()->text(),
            "I declare that the information I have given on this form is correct and complete. I understand "
            "that if it is not, action may be taken against me. I claim payment of fees due to me for the "
            "work carried out in accordance with the NHS (General Dental Services) (Scotland) Regulations.");
  form.PinEdit()->setText("1234567");  // as pasted
  EXPECT_EQ(form.PinEdit()->text(), "123456");
}

TEST(PinEditForm, OkStateMessagesAndThePinAccepted) {
  const QString notAPin = "A PIN can only contain the digits 0..9 - please re-enter";
  const QString clear = "Are you sure you want to clear the PIN?";
  struct Case {
    bool allowEmpty;
    QString text;
    bool okEnabled;
    // None marks a row where no answer matters to the outcome listed; the loop then queues No.
    MessageButton answer;  // to a confirmation
    QStringList messages;  // after OK
    bool accepted;
    int32_t pin;  // when accepted
  };
  // The PIN is read as a number, so "0" and "000000" count as empty and "000042" gives 42. Where
  // empty is not allowed, OK is enabled only for a valid PIN other than zero. Where it is allowed,
  // OK is enabled even for " 12", and the complaint comes when OK is carried out.
  const Case cases[] = {
      {false, "", false, MessageButton::None, {clear}, false, 0},
      {false, "0", false, MessageButton::None, {clear}, false, 0},
      {false, "000000", false, MessageButton::None, {clear}, false, 0},
      {false, "12a", false, MessageButton::None, {notAPin}, false, 0},
      {false, "1234", true, MessageButton::None, {}, true, 1234},
      {false, "000042", true, MessageButton::None, {}, true, 42},
      {true, "", true, MessageButton::Yes, {clear}, true, 0},
      {true, "", true, MessageButton::No, {clear}, false, 0},
      {true, "0", true, MessageButton::Yes, {clear}, true, 0},
      {true, " 12", true, MessageButton::None, {notAPin}, false, 0},
      {true, "999999", true, MessageButton::None, {}, true, 999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    SCOPED_TRACE(c.allowEmpty);
    ScopedUserInteraction ui;
    // The first three rows do reach the question about clearing, and the queued No keeps them from
    // being accepted.
    ui->answers.push_back(c.answer == MessageButton::None ? MessageButton::No : c.answer);
    TPinEditForm form(nullptr, c.allowEmpty, "Dr Anne Smith");
    form.PinEdit()->setText(c.text);
    EXPECT_EQ(form.OKButton()->isEnabled(), c.okEnabled);
    EXPECT_TRUE(ui->messages.empty());  // reading the PIN to update OK never complains
    // Called directly because a click on a disabled button does nothing, and the rows with OK
    // disabled must be refused here too.
    form.OKExecute();
    EXPECT_EQ(ui->messageTexts(), c.messages);
    EXPECT_EQ(form.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(form.GetPin(), c.pin);
    }
  }
  TPinEditForm form(nullptr, true, "X");
  form.PinEdit()->setText("1x");
  // GetPin() reports bad text by throwing, with the same message that OK shows. The failure line
  // is reached only if it returns.
  try {
    form.GetPin();
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), notAPin);
  }
}

TEST(PinEditForm, DropsCharacterKeysOtherThanDigitsWithABeep) {
  TPinEditForm form(nullptr, false, "Dr Anne Smith");
  int beeps = 0;
  form.Beep = [&] { ++beeps; };
  QLineEdit* edit = form.PinEdit();
  QTest::keyClicks(edit, "1a2 b3.");
  EXPECT_EQ(edit->text(), "123");
  // One beep for each dropped key: a, the space, b and the full stop.
  EXPECT_EQ(beeps, 4);
  // These keys move the caret or the focus and type no character, so the filter must let them
  // through without a beep.
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_Tab})
    QTest::keyClick(edit, key);
  // Home puts the caret before the 1, so Delete leaves "23". End and Backspace then take the 3.
  // The beep count is still 4 at the end.
  QTest::keyClick(edit, Qt::Key_Home);
  QTest::keyClick(edit, Qt::Key_Delete);
  EXPECT_EQ(edit->text(), "23");
  QTest::keyClick(edit, Qt::Key_End);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "2");
  EXPECT_EQ(beeps, 4);
}

TEST(PinEditForm, EnterIsOkOnceEnabledAndEscapeIsCancel) {
  {
    TPinEditForm form(nullptr, false, "Dr Anne Smith");
    form.show();
    // -1 is neither Accepted nor Rejected, so the result checked below has to be set by closing
    // the dialog.
    form.setResult(-1);
    // The box is empty and OK disabled, so Enter must leave the dialog open.
    QTest::keyClick(form.PinEdit(), Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    QTest::keyClicks(form.PinEdit(), "58");
    QTest::keyClick(form.PinEdit(), Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetPin(), 58);
  }
  TPinEditForm form(nullptr, false, "Dr Anne Smith");
  form.show();
  // With a valid PIN typed, OK is enabled, so Rejected shows that Escape does not go the way of
  // Enter.
  QTest::keyClicks(form.PinEdit(), "58");
  QTest::keyClick(form.PinEdit(), Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

// No PIN reaches the debug log or the text log, whatever the user does.
class PinPrivacy : public testsupport::TempFolders {};

TEST_F(PinPrivacy, NoPinDigitsReachEitherLog) {
  testsupport::DebugLogCapture debug;
  ScopedUserInteraction ui;
  // A marker line: finding it below proves that the right file was read. Without it, an empty log
  // would pass the test.
  WriteAppLog("PIN test started");
  for (const char* typed : {"975318", "86x42", "000000", ""}) {
    for (bool allowEmpty : {false, true}) {
      // Yes lets the question about clearing go through for the empty and all-zero entries.
      // Assigning the list also drops an answer left from the round before.
      ui->answers = {MessageButton::Yes};
      TPinEditForm form(nullptr, allowEmpty, "Dr Anne Smith");
      // Typing goes through the key filter, which drops the x of "86x42". Setting the text
      // afterwards bypasses the filter, so both ways in are covered.
      QTest::keyClicks(form.PinEdit(), typed);
      form.PinEdit()->setText(typed);  // as pasted
      form.OKUpdate();
      form.OKExecute();
      try {
        form.GetPin();
      } catch (const std::exception& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains("86"));
      }
    }
  }
  QFile log(AppLogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString logText = QString::fromLatin1(log.readAll());
  EXPECT_TRUE(logText.contains("PIN test started"));
  QStringList everything{logText};
  for (const auto& [kind, text] : debug.messages()) everything << text;
  for (const auto& m : ui->messages) everything << m.text;
  // "9753" catches a log line with only part of the first PIN, and "8642" is what remains of
  // "86x42" once the filter has dropped the x.
  for (const QString& text : everything)
    for (const char* secret : {"975318", "9753", "86x42", "8642"}) EXPECT_FALSE(text.contains(secret)) << text.toStdString();
}

}  // namespace
