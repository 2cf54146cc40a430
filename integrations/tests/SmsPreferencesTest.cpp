// The SMS preferences window over a real practice data file: the defaults with nothing
// stored, the live sample, trimming, the sender's length and its check, OK and Cancel.

#include "dataserver/TarvisServer.h"
#include "integrations/SmsPreferencesFrm.h"
#include "integrations/SmsUtilities.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

// Drives the preferences window through its own edits and buttons, then reads the outcome back
// with LoadSmsPreferences. The fixture puts a new data file in a temporary folder behind the
// global data server and swaps the application's exception handler for one that records, so a
// refused OK leaves a line in errors. The clock stands at one moment, which makes the date in the
// sample predictable. PrintTo lets gtest print a QString readably when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class SmsPreferencesTest : public testsupport::TempFolders {
protected:
  // The base class goes first because the data file lies in its temporary folder. The old handler
  // is kept for TearDown; the new one captures this and must not outlive the fixture.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) {
      // An Exception carries a class name, recorded as in "EArvaleError: Message Sender is
      // required."; other exceptions leave their what() text alone.
      auto* error = dynamic_cast<const Exception*>(&e);
      errors << (error ? QString::fromLatin1(error->className()) + QStringLiteral(": ") + error->message()
                       : QString::fromUtf8(e.what()));
    });
  }
  // Undone in reverse: the handler that captures this goes first, the global server is unset
  // before the last reference here is dropped, and the folder holding the data file goes at the
  // end.
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler);
    SetDataServer(nullptr);
    server.reset();
    TempFolders::TearDown();
  }

  // Friday 15 March 2024: tomorrow is a Saturday.
  testsupport::FixedClock clock{EncodeDate(2024, 3, 15) + EncodeTime(9, 0, 0, 0)};
  std::shared_ptr<TTarvisServer> server;
  TExceptionHandler previousHandler;
  QStringList errors;
};

}  // namespace

TEST_F(SmsPreferencesTest, TheDefaultsAreShownAndStoredOnOK) {
  TSmsPreferencesForm form;
  EXPECT_EQ(form.windowTitle(), "SMS Preferences");
  EXPECT_EQ(form.SenderEdit()->text(), "Dental Practice");
  EXPECT_EQ(form.PrefixEdit()->text(), "This is a reminder for your dental appointment on ");
  EXPECT_EQ(form.SuffixEdit()->text(), ". Please call the practice if you are unable to attend.");
  const QString sample = "This is a reminder for your dental appointment on Saturday, 16th March 2024 at 10:30am. "
                         "Please call the practice if you are unable to attend.";
  EXPECT_EQ(form.SampleLabel()->text(), sample);
  // The defaults give 50 characters of prefix, 36 of date and time and 55 of suffix, 141 in all.
  EXPECT_EQ(form.CountLabel()->text(), QStringLiteral("Number of characters: %1").arg(sample.size()));
  // Showing the defaults must not store them; the load comes back empty until OK is clicked.
  EXPECT_FALSE(TSmsUtilities::LoadSmsPreferences());

  form.OKButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  auto stored = TSmsUtilities::LoadSmsPreferences();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetID(), TSmsPreferences::FixedID);
  EXPECT_EQ(stored->GetSender(), "Dental Practice");
  EXPECT_EQ(stored->GetRemindersPrefix(), "This is a reminder for your dental appointment on ");
  EXPECT_EQ(stored->GetRemindersSuffix(), ". Please call the practice if you are unable to attend.");
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

// The sender loses the blanks at both ends, the prefix those before it and the suffix those after
// it. The blanks next to the date stay, since they separate it from the words around it.
TEST_F(SmsPreferencesTest, OuterBlanksAreDroppedInTheSampleAndOnStoring) {
  {
    TSmsPreferencesForm form;
    form.SenderEdit()->setText("  Smile Clinic ");
    form.PrefixEdit()->setText("  See you on ");
    form.SuffixEdit()->setText(" please. \t");
    EXPECT_EQ(form.SampleLabel()->text(), "See you on Saturday, 16th March 2024 at 10:30am please.");
    // "See you on " has 11 characters, the date and time 36 and " please." 8, together 55.
    EXPECT_EQ(form.CountLabel()->text(), "Number of characters: 55");
    form.OKButton()->click();
  }
  auto stored = TSmsUtilities::LoadSmsPreferences();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetSender(), "Smile Clinic");
  EXPECT_EQ(stored->GetRemindersPrefix(), "See you on ");
  EXPECT_EQ(stored->GetRemindersSuffix(), " please.");

  // Opened again, the window shows what is stored; Cancel stores nothing.
  TSmsPreferencesForm again;
  EXPECT_EQ(again.SenderEdit()->text(), "Smile Clinic");
  again.SenderEdit()->setText("Other");
  again.CancelButton()->click();
  EXPECT_EQ(again.result(), QDialog::Rejected);
  EXPECT_EQ(TSmsUtilities::LoadSmsPreferences()->GetSender(), "Smile Clinic");
}

TEST_F(SmsPreferencesTest, TheSenderIsRequiredAndAtMostFourteenCharacters) {
  TSmsPreferencesForm form;
  form.show();
  QApplication::setActiveWindow(&form);
  for (const char* blank : {"", "   ", " \t "}) {
    SCOPED_TRACE(blank);
    // Emptied for each pass, so the comparison below also shows that one click raises exactly one
    // error.
    errors.clear();
    form.SenderEdit()->setText(QString::fromLatin1(blank));
    // The focus is moved away first; only then does finding it on the sender show that the refused
    // OK put it there.
    form.PrefixEdit()->setFocus();
    form.OKButton()->click();
    EXPECT_EQ(errors, QStringList{"EArvaleError: Message Sender is required."});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.focusWidget(), form.SenderEdit());
    EXPECT_FALSE(TSmsUtilities::LoadSmsPreferences());
  }
  form.SenderEdit()->clear();
  // Fifteen letters are typed one by one as a user would, and the fifteenth, O, is not taken.
  QTest::keyClicks(form.SenderEdit(), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(form.SenderEdit()->text(), "ABCDEFGHIJKLMN");
}
