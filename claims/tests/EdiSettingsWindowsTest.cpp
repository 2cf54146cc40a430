// The EDI settings windows over a real data file in a temporary base folder: what
// "EDI Preferences" shows and what its OK stores (read back after the data file is
// opened again), the running numbers set in "Set EDI Serial Numbers", transmissions
// renumbered in "Change EDI Transmission Serial Number", the main window's entries
// and the keyboard. Error boxes are answered by the fake user interaction.

#include "claims/ChangeEdiSerialNoFrm.h"
#include "claims/Edi.h"
#include "claims/EdiPreferencesFram.h"
#include "claims/EdiPreferencesFrm.h"
#include "claims/N3PreferencesFram.h"
#include "claims/SetEdiSerialNumbersFrm.h"
#include "dataserver/TarvisServer.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "platform/ApplicationException.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/NeighbourServices.h"
#include "ui/ApplicationException.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

// Plays the user in front of the real windows: a test stores preferences, transmissions or
// counters, builds a form, sets its widgets, clicks or types, and then compares widgets, counters
// and stored objects. The fixture holds the one open server that its helpers share, and reopen()
// replaces it, so a value read afterwards has come through the data file. Whatever a form is to
// show must be set before the form is built. Nested dialogs are played through a form's RunDialog,
// and modal windows are shut by a ModalCloser armed beforehand. PrintTo makes GoogleTest show a
// QString in a failure as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Starts each test with its own base folder, data file and fake message boxes. The server, the
// exception handler and the counters' helper are process-wide, so whatever SetUp installs TearDown
// has to take out again, or the next test inherits it.
class EdiSettingsWindowsTest : public testsupport::TempFolders {
protected:
  // The order matters: the base folder comes first, then the Server folder inside it, and the data
  // file is opened last, once its classes are registered.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = open();
    // The handler replaced here is kept so that TearDown can put it back. With
    // ShowApplicationException installed, an exception reported by an event handler becomes a
    // message that the tests can read from boxes.
    previousHandler = SetApplicationExceptionHandler(&ShowApplicationException);
  }
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler);
    // The helper lets go while the server still exists. After that the server is closed and the
    // process-wide pointer cleared, and the temporary folder is removed last, when the data file
    // in it is no longer open.
    TCountersHelper::ReleaseObserver();
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static std::shared_ptr<TTarvisLocalServer> open() {
    return testsupport::OpenPracticeDataFile();
  }
  // Closes and opens the data file, so that what follows reads what was stored.
  void reopen() {
    TCountersHelper::ReleaseObserver();
    // The old server is dropped before open() runs. A plain assignment would evaluate open() first
    // and so open the data file a second time while the old server still held it. A test that
    // keeps its own pointer to the server would defeat this.
    server.reset();
    server = open();
  }
  // Loads the preferences by their fixed ID from the current server. The result is null when the
  // object found there is of another class.
  std::shared_ptr<TEdiPreferences> stored() {
    return std::dynamic_pointer_cast<TEdiPreferences>(server->Load(TEdiPreferences::FixedID));
  }
  // Makes the preferences if there are none yet, lets the callback alter them in place and saves
  // them. A callback that does nothing therefore still leaves stored preferences behind.
  void storePreferences(const std::function<void(TEdiPreferences&)>& change) {
    auto preferences = std::dynamic_pointer_cast<TEdiPreferences>(TEdiHelper::GetOrCreateEdiPreferences());
    change(*preferences);
    server->SaveDirect(preferences, true);
  }
  int32_t storeTransmission(int32_t serial) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetSerialNo(serial);
    server->Save(transmission, false);
    return transmission->GetID();
  }
  // Walks the serial number index in key order, which is why 5, 5, 7 renumbered from 5 to 6 reads
  // as 6, 6, 7. The number comes from each loaded object rather than from the index key, so both
  // have to agree for a test to pass. Serials used in tests must lie within the key range 0 to
  // 1000.
  QList<int32_t> serials() {
    QList<int32_t> found;
    const auto rows = server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {0}, {1000}, -1, 0);
    for (int32_t row = 0; row < rows->GetCount(); ++row) {
      rows->SetPosition(row);
      found << std::dynamic_pointer_cast<IEdiTransmission>(server->Get(rows->GetObjectID()))->GetSerialNo();
    }
    return found;
  }

  // As a member it is in place before SetUp runs and until after TearDown, so a box raised while
  // the data file opens or closes is answered too.
  testsupport::ScopedUserInteraction boxes;
  std::shared_ptr<TTarvisLocalServer> server;
  TExceptionHandler previousHandler;
};

// Closes the modal window that the next event loop shows, noting its title; a window
// shown by mistake then fails a test instead of waiting for a user.
class ModalCloser : public QObject {
public:
  ModalCloser() {
    // A single shot of zero length fires as soon as an event loop turns. The modal window's own
    // loop is the one that does so, which lets the timer close a window whose opening call has not
    // yet returned.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      // With no modal window up nothing is noted, so an empty list means that no window was
      // closed.
      if (QWidget* modal = QApplication::activeModalWidget()) {
        shown << modal->windowTitle();
        modal->close();
      }
    });
  }
  // Must be called before the window is opened, because the opening call blocks, and again for
  // each further window, because the timer fires once per start.
  void Arm() { m_timer.start(); }
  QStringList shown;

private:
  QTimer m_timer;
};

// The form is never shown here; its constructor alone has to fill the widgets.
TEST_F(EdiSettingsWindowsTest, OpensOnTheServiceProviderPageWithTheStoredSettingsAndNumbers) {
  // A new data file: preferences made with no N3 settings stored.
  server->SetCounterValue(ctEdiRef, 120);
  server->SetCounterValue(ctEdiTransmissionSerialNo, 57);
  server->SetCounterValue(ctEdiFileNumber, 998);
  TEdiPreferencesForm form;
  EXPECT_EQ(form.windowTitle(), "EDI Preferences");
  EXPECT_EQ(form.PageControl1()->currentIndex(), 0);
  EXPECT_EQ(form.PageControl1()->tabText(0), "Service Provider");
  EXPECT_EQ(form.PageControl1()->tabText(1), "Advanced");
  EXPECT_TRUE(form.OKButton()->isEnabled());
  EXPECT_TRUE(form.ProviderButton(TEdiPreferencesEdit::LegacyEdifactProvider)->isChecked());
  // The Legacy EDIFACT provider shows the N3 frame, not the legacy mailbox frame, which is checked
  // separately below.
  EXPECT_EQ(form.ProviderNotebook()->currentWidget(), form.N3Frame());
  EXPECT_EQ(form.N3Frame()->EmailServerEdit()->text(), TN3Preferences::DefaultEmailServer);
  EXPECT_EQ(form.N3Frame()->SmtpPortSpin()->value(), 25);
  EXPECT_EQ(form.N3Frame()->ImapPortSpin()->value(), 993);
  EXPECT_EQ(form.N3Frame()->RecipientEmailEdit()->text(), TN3Preferences::DefaultRecipientEmail);
  EXPECT_EQ(form.N3Frame()->PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.LegacyFrame()->PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.LegacyFrame()->PhoneNumbersMemo()->toPlainText(), TEdiPreferences::DefaultPhoneNumbers().join('\n'));
  EXPECT_EQ(form.LastCourseNumberLabel()->text(), "120");
  EXPECT_EQ(form.LastTransmissionNumberLabel()->text(), "57");
  EXPECT_EQ(form.LastFileNumberLabel()->text(), "998");
  // isHidden() is true just for a widget that was hidden explicitly. isVisible() would prove
  // nothing here, being false for every child of a form that has not been shown.
  EXPECT_TRUE(form.OffsetsGroup()->isHidden());
  for (QSpinBox* port : {form.N3Frame()->SmtpPortSpin(), form.N3Frame()->ImapPortSpin()})
    EXPECT_EQ(std::make_pair(port->minimum(), port->maximum()), std::make_pair(1, 65535));
  EXPECT_EQ(std::make_pair(form.FileNumberOffsetSpin()->minimum(), form.FileNumberOffsetSpin()->maximum()),
            std::make_pair(0, 999));
  // Offsets may be negative, so that a running number can be moved back as well as forward; the
  // file number offset above stays within 0 to 999.
  EXPECT_LT(form.CourseIdOffsetSpin()->minimum(), -99999999);
  // Clicking a provider turns the notebook's page.
  form.ProviderButton(TEdiPreferencesEdit::EDentalProvider)->click();
  EXPECT_EQ(form.ProviderNotebook()->currentIndex(), TEdiPreferencesEdit::EDentalPage);
  form.ProviderButton(TEdiPreferencesEdit::LegacyEdifactProvider)->click();
  EXPECT_EQ(form.ProviderNotebook()->currentIndex(), TEdiPreferencesEdit::N3Page);
  // Opening stored nothing: the N3 settings are still not stored.
  reopen();
  // Building the form showed default N3 values, and this makes sure that showing them did not also
  // create the stored settings.
  EXPECT_EQ(stored()->N3PreferencesIfAny(), nullptr);
}

// Asks the static mapping directly, with no window. Values outside the known transports have to
// give a provider too, so 3 and 255 both come out as Legacy EDIFACT.
TEST_F(EdiSettingsWindowsTest, TheStoredTransportChoosesTheProvider) {
  struct Case {
    TEdiTransport stored;
    int provider;
  };
  const Case cases[] = {
      {TEdiTransport::etGlobalCrossing, TEdiPreferencesEdit::LegacyEdifactProvider},
      {TEdiTransport::etN3, TEdiPreferencesEdit::LegacyEdifactProvider},
      {TEdiTransport::etEDental, TEdiPreferencesEdit::EDentalProvider},
      // Stored by a later program: shown as the provider that needs no settings of its own.
      {static_cast<TEdiTransport>(3), TEdiPreferencesEdit::LegacyEdifactProvider},
      {static_cast<TEdiTransport>(255), TEdiPreferencesEdit::LegacyEdifactProvider},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TEdiPreferencesEdit::ProviderOf(c.stored), c.provider) << int(c.stored);
}

TEST_F(EdiSettingsWindowsTest, OKStoresWhatTheWindowShows) {
  // One row is one round through the window: before alters the stored preferences, act works the
  // open form, and check looks at the preferences loaded after OK and a reopening.
  struct Case {
    const char* what;
    std::function<void(TEdiPreferences&)> before;
    std::function<void(TEdiPreferencesForm&)> act;
    std::function<void(TEdiPreferences&)> check;
  };
  // The generic parameter lets the same empty lambda serve as before, which takes preferences, and
  // as act, which takes the form.
  const auto nothing = [](auto&) {};
  const Case cases[] = {
      {"the legacy transport opens as Legacy EDIFACT and is stored as N3",
       [](TEdiPreferences& p) { p.SetEdiTransport(TEdiTransport::etGlobalCrossing); }, nothing,
       [](TEdiPreferences& p) { EXPECT_EQ(p.GetEdiTransport(), TEdiTransport::etN3); }},
      {"eDental stays eDental",
       [](TEdiPreferences& p) { p.SetEdiTransport(TEdiTransport::etEDental); },
       [](TEdiPreferencesForm& f) {
         EXPECT_TRUE(f.ProviderButton(TEdiPreferencesEdit::EDentalProvider)->isChecked());
         EXPECT_EQ(f.ProviderNotebook()->currentIndex(), TEdiPreferencesEdit::EDentalPage);
       },
       [](TEdiPreferences& p) { EXPECT_EQ(p.GetEdiTransport(), TEdiTransport::etEDental); }},
      {"eDental chosen", nothing,
       [](TEdiPreferencesForm& f) { f.ProviderButton(TEdiPreferencesEdit::EDentalProvider)->click(); },
       [](TEdiPreferences& p) { EXPECT_EQ(p.GetEdiTransport(), TEdiTransport::etEDental); }},
      {"the site number is trimmed", nothing, [](TEdiPreferencesForm& f) { f.SiteNumberEdit()->setText(" 123 "); },
       [](TEdiPreferences& p) { EXPECT_EQ(p.GetSiteNumber(), "123"); }},
      {"a site number of blanks is stored empty", [](TEdiPreferences& p) { p.SetSiteNumber("456"); },
       [](TEdiPreferencesForm& f) {
         EXPECT_EQ(f.SiteNumberEdit()->text(), "456");
         f.SiteNumberEdit()->setText("   ");
       },
       [](TEdiPreferences& p) { EXPECT_EQ(p.GetSiteNumber(), ""); }},
      {"the N3 settings as typed, the password with its blank", nothing,
       [](TEdiPreferencesForm& f) {
         TN3PreferencesFrame& n3 = *f.N3Frame();
         // The blanks at the ends are deliberate. N3 texts are stored exactly as typed, unlike the
         // site number, which is trimmed.
         n3.EmailServerEdit()->setText(" mail.example.scot");
         n3.SmtpPortSpin()->setValue(587);
         n3.ImapPortSpin()->setValue(143);
         n3.RecipientEmailEdit()->setText("dpd@example.scot");
         n3.SenderEmailEdit()->setText("practice@example.scot ");
         n3.UsernameEdit()->setText(" practice");
         n3.PasswordEdit()->setText("pw ");
       },
       [](TEdiPreferences& p) {
         const TN3Preferences* n3 = p.N3PreferencesIfAny();
         // A failed ASSERT leaves just this lambda, which is enough to keep the null pointer from
         // being read below; the remaining rows still run.
         ASSERT_NE(n3, nullptr);
         EXPECT_EQ(n3->EmailServer, " mail.example.scot");
         EXPECT_EQ(n3->SmtpPort, 587);
         EXPECT_EQ(n3->ImapPort, 143);
         EXPECT_EQ(n3->RecipientEmail, "dpd@example.scot");
         EXPECT_EQ(n3->SenderEmail, "practice@example.scot ");
         EXPECT_EQ(n3->Username, " practice");
         EXPECT_EQ(n3->Password, "pw ");
       }},
      {"N3 settings missing are stored with their starting values", nothing, nothing,
       [](TEdiPreferences& p) {
         const TN3Preferences* n3 = p.N3PreferencesIfAny();
         ASSERT_NE(n3, nullptr);
         EXPECT_EQ(n3->EmailServer, TN3Preferences::DefaultEmailServer);
         EXPECT_EQ(n3->SmtpPort, 25);
         EXPECT_EQ(n3->ImapPort, 993);
         EXPECT_EQ(n3->RecipientEmail, TN3Preferences::DefaultRecipientEmail);
       }},
      {"the legacy mailbox: NUI and mailbox trimmed, password as typed, one number a line",
       [](TEdiPreferences& p) {
         p.SetNetworkUID("old");
         p.SetPassword("secret");
       },
       [](TEdiPreferencesForm& f) {
         TEdiPreferencesFrame& legacy = *f.LegacyFrame();
         EXPECT_EQ(legacy.NetworkUIDEdit()->text(), "old");
         EXPECT_EQ(legacy.PasswordEdit()->text(), "secret");
         legacy.NetworkUIDEdit()->setText(" NUI1 ");
         legacy.MailboxEdit()->setText(" BOX ");
         legacy.PasswordEdit()->setText(" pass ");
         // The line break at the end must not produce a fourth, empty number: three lines in,
         // three numbers out.
         legacy.PhoneNumbersMemo()->setPlainText("0131 1\n0131 2\n0131 3\n");
       },
       [](TEdiPreferences& p) {
         EXPECT_EQ(p.GetNetworkUID(), "NUI1");
         EXPECT_EQ(p.GetMailbox(), "BOX");
         EXPECT_EQ(p.GetPassword(), " pass ");
         EXPECT_EQ(p.GetPhoneNumbers().ToStringList(), QStringList({"0131 1", "0131 2", "0131 3"}));
       }},
      // The data server adds stored offsets to the running numbers when it opens the
      // data file, and clears them.
      {"the hidden offsets keep their values",
       [](TEdiPreferences& p) {
         // These values have to pass through the form unchanged although the group that shows them
         // is hidden. The transmission ID offset is the one that appears in the file number spin
         // box and ends up in the file counter.
         p.SetCourseIdOffset(100);
         p.SetTransmissionIdOffset(7);
       },
       [](TEdiPreferencesForm& f) {
         EXPECT_EQ(f.CourseIdOffsetSpin()->value(), 100);
         EXPECT_EQ(f.FileNumberOffsetSpin()->value(), 7);
       },
       [this](TEdiPreferences& p) {
         // The counters start at 0 in this data file, so the reopening gives 0 + 100 = 100 and 0 +
         // 7 = 7. An offset lost by OK would leave 0 here. The lambda captures this rather than
         // the server, since reopen() has replaced the server by the time it runs.
         EXPECT_EQ(server->GetCounterValue(ctEdiRef), 100);
         EXPECT_EQ(server->GetCounterValue(ctEdiFileNumber), 7);
         EXPECT_EQ(p.GetCourseIdOffset(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deleting the preferences keeps one row's settings out of the next. The counters are not
    // reset, so a row that changes them affects the rows after it.
    server->Delete(TEdiPreferences::FixedID);
    storePreferences(c.before);
    {
      // The inner scope destroys the form before reopen() closes the server that the form worked
      // with.
      TEdiPreferencesForm form;
      c.act(form);
      form.OKButton()->click();
      EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(boxes->messages.empty()) << boxes->messageTexts().join('\n').toStdString();
    reopen();
    c.check(*stored());
  }
}

TEST_F(EdiSettingsWindowsTest, CancelStoresNothing) {
  storePreferences([](TEdiPreferences& p) { p.SetSiteNumber("123"); });
  // The revision is compared as well as the value, so that a save which happened to write the same
  // settings would also be noticed.
  const int32_t revision = stored()->GetRevision();
  {
    TEdiPreferencesForm form;
    form.SiteNumberEdit()->setText("999");
    form.ProviderButton(TEdiPreferencesEdit::EDentalProvider)->click();
    form.CancelButton()->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
  }
  reopen();
  EXPECT_EQ(stored()->GetRevision(), revision);
  EXPECT_EQ(stored()->GetSiteNumber(), "123");
}

TEST_F(EdiSettingsWindowsTest, ASaveReachesTheCachedPreferences) {
  // This first read fills the cache before the save. Without it, the reads at the end could simply
  // load the new values for the first time and would not show that an existing cache follows a
  // save.
  EXPECT_EQ(TCountersHelper::CachedEdiPreferences()->GetSiteNumber(), "");
  TEdiPreferencesForm form;
  form.SiteNumberEdit()->setText("314");
  form.ProviderButton(TEdiPreferencesEdit::EDentalProvider)->click();
  form.OKButton()->click();
  EXPECT_EQ(TCountersHelper::CachedEdiPreferences()->GetSiteNumber(), "314");
  EXPECT_EQ(TCountersHelper::CachedEdiPreferences()->GetEdiTransport(), TEdiTransport::etEDental);
}

// What a damaged file holds under the preferences' ID is reported; no window opens.
TEST_F(EdiSettingsWindowsTest, AnotherClassUnderThePreferencesIDIsReportedAndNoWindowOpens) {
  // A transmission saved under the preferences' fixed ID makes the cast to preferences fail when
  // the window is asked for.
  auto stranger = std::make_shared<TEdiTransmission>();
  stranger->SetID(TEdiPreferences::FixedID);
  server->Save(stranger, false);
  // ClaimsServices() gives access to a shared table of entries, so a copy is taken before the
  // registration overwrites them and is written back after the call.
  const TClaimsServices saved = ClaimsServices();
  RegisterEdiSettingsWindows();
  ModalCloser closer;
  closer.Arm();
  // The guard hands the exception to the handler installed in SetUp, which turns it into the box
  // checked below. Called directly, the entry would throw out of the test.
  GuardEventHandler([] { ClaimsServices().OpenEdiPreferences(); });
  ClaimsServices() = saved;
  EXPECT_EQ(boxes->messageTexts(), QStringList({"Invalid class typecast."}));
  EXPECT_EQ(closer.shown, QStringList());
  reopen();
  // The foreign object is still there: the refused opening did not replace it with new
  // preferences.
  EXPECT_NE(std::dynamic_pointer_cast<IEdiTransmission>(server->Load(TEdiPreferences::FixedID)), nullptr);
}

TEST_F(EdiSettingsWindowsTest, TheMainWindowsEntriesOpenTheWindowsModally) {
  const TClaimsServices saved = ClaimsServices();
  RegisterEdiSettingsWindows();
  ModalCloser closer;
  // The closer is armed ahead of each call, as neither call returns until its window has been
  // closed.
  closer.Arm();
  ClaimsServices().OpenEdiPreferences();
  closer.Arm();
  ClaimsServices().ChangeEdiSerialNo();
  ClaimsServices() = saved;
  EXPECT_EQ(closer.shown, QStringList({"EDI Preferences", "Change EDI Transmission Serial Number"}));
}

TEST_F(EdiSettingsWindowsTest, TheSerialNumbersAreTheLastOnesUsed) {
  server->SetCounterValue(ctEdiRef, 11);
  server->SetCounterValue(ctEdiTransmissionSerialNo, 22);
  server->SetCounterValue(ctEdiFileNumber, 33);
  TEdiPreferencesForm form;
  QStringList offered;
  // Stands in for running the dialog modally: it receives the finished dialog, plays the user and
  // returns the result that the form then acts on.
  form.RunDialog = [&](QDialog& dialog) {
    // The cast to a reference throws if the form ever runs some other dialog, so the wrong window
    // cannot go unnoticed.
    auto& set = dynamic_cast<TSetEdiSerialNumbersForm&>(dialog);
    EXPECT_EQ(set.windowTitle(), "Set EDI Serial Numbers");
    offered << QString::number(set.LastCourseSpin()->value()) << QString::number(set.LastTransmissionSpin()->value())
            << QString::number(set.LastFileSpin()->value());
    EXPECT_EQ(set.LastCourseSpin()->maximum(), 99999999);
    EXPECT_EQ(set.LastTransmissionSpin()->maximum(), 99999999);
    EXPECT_EQ(set.LastFileSpin()->maximum(), 999);
    set.LastCourseSpin()->setValue(120);
    set.LastTransmissionSpin()->setValue(57);
    set.LastFileSpin()->setValue(999);
    // The click comes before result() is read, because it is what sets the result to Accepted.
    set.OKButton()->click();
    return set.result();
  };
  form.ChangeSerialNumbersButton()->click();
  EXPECT_EQ(offered, QStringList({"11", "22", "33"}));
  EXPECT_EQ(form.LastCourseNumberLabel()->text(), "120");
  EXPECT_EQ(form.LastTransmissionNumberLabel()->text(), "57");
  EXPECT_EQ(form.LastFileNumberLabel()->text(), "999");

  // Cancel sets nothing.
  form.RunDialog = [](QDialog& dialog) {
    auto& set = dynamic_cast<TSetEdiSerialNumbersForm&>(dialog);
    set.LastFileSpin()->setValue(5);
    set.CancelButton()->click();
    return set.result();
  };
  form.ChangeSerialNumbersButton()->click();
  // The 5 typed before Cancel reached neither the counter nor the label.
  EXPECT_EQ(form.LastFileNumberLabel()->text(), "999");

  reopen();
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), 120);
  EXPECT_EQ(server->GetCounterValue(ctEdiTransmissionSerialNo), 57);
  // The next numbers issued are one greater: the file after 999 is named 000.
  QString file;
  int32_t number = 0;
  // The counter stands at 999, so the next number is 1000 and the name takes 1000 modulo 1000,
  // written as 000. The number handed back stays the full 1000. The serial number 58 plays no part
  // in an N3 file's name.
  TEdi().NewOutboxFile(TEdiTransport::etN3, 58, file, number);
  EXPECT_EQ(QFileInfo(file).fileName(), "A0DPD000.snd");
  EXPECT_EQ(number, 1000);
  EXPECT_TRUE(boxes->messages.empty()) << boxes->messageTexts().join('\n').toStdString();
}

TEST_F(EdiSettingsWindowsTest, RenumberingChangesEveryTransmissionWithTheSerial) {
  // Two transmissions share serial 5 so that a renumbering which stopped at the first match would
  // be caught; the 7 shows that others are left alone.
  storeTransmission(5);
  storeTransmission(5);
  storeTransmission(7);
  TChangeEdiSerialNoForm form;
  EXPECT_EQ(form.windowTitle(), "Change EDI Transmission Serial Number");
  EXPECT_EQ(form.FromSpin()->value(), 0);
  EXPECT_EQ(form.ToSpin()->value(), 0);
  // Negative serial numbers can be entered, so a transmission that carries one can be renumbered
  // too.
  EXPECT_LT(form.FromSpin()->minimum(), -99999999);
  form.FromSpin()->setValue(5);
  form.ToSpin()->setValue(6);
  form.OKButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  reopen();
  EXPECT_EQ(serials(), QList<int32_t>({6, 6, 7}));
  EXPECT_TRUE(boxes->messages.empty());
}

TEST_F(EdiSettingsWindowsTest, RenumberingAnUnknownSerialSaysSoAndTheWindowStays) {
  storeTransmission(8);
  TChangeEdiSerialNoForm form;
  // The form has to be shown here, or the later check that it is still visible would fail whatever
  // OK did.
  form.show();
  form.FromSpin()->setValue(9);
  form.ToSpin()->setValue(19);
  form.OKButton()->click();
  EXPECT_EQ(boxes->messageTexts(), QStringList({"No EDI transmission has serial number 9."}));
  EXPECT_TRUE(form.isVisible());
  // A new QDialog already has the result Rejected, so the test asks that it is not Accepted.
  EXPECT_NE(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.FromSpin()->value(), 9);
  EXPECT_EQ(form.ToSpin()->value(), 19);
  // The refused renumbering must not have touched the transmission that does exist.
  reopen();
  EXPECT_EQ(serials(), QList<int32_t>({8}));
}

// ---------------------------------------------------------------------------------
// Keyboard

// The names of the widgets the focus visits from the first, pressing Tab.
QStringList tabOrder(QWidget& window, QWidget* first, int presses) {
  first->setFocus(Qt::TabFocusReason);
  QStringList visited;
  for (int i = 0; i < presses; ++i) {
    QWidget* focus = QApplication::focusWidget();
    // The name is noted before Tab is pressed, so the list begins with the first widget and the
    // move made by the last press is not recorded. With no focus anywhere the entry is "none" and
    // the key goes to the window itself.
    visited << (focus ? focus->objectName() : QString("none"));
    QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
  }
  return visited;
}

TEST_F(EdiSettingsWindowsTest, ThePreferencesWindowWorksFromTheKeyboard) {
  TEdiPreferencesForm form;
  form.show();
  // Shortcuts and focusWidget() need an active window. This is an ASSERT because the key presses
  // below are sent to the focus widget, which would be null without one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  struct Accelerator {
    Qt::Key key;
    QWidget* field;
  };
  const TN3PreferencesFrame& n3 = *form.N3Frame();
  const Accelerator accelerators[] = {
      {Qt::Key_M, n3.EmailServerEdit()},    {Qt::Key_T, n3.SmtpPortSpin()},
      {Qt::Key_I, n3.ImapPortSpin()},       {Qt::Key_N, n3.RecipientEmailEdit()},
      {Qt::Key_P, n3.SenderEmailEdit()},    {Qt::Key_U, n3.UsernameEdit()},
      {Qt::Key_W, n3.PasswordEdit()},       {Qt::Key_S, form.SiteNumberEdit()},
      {Qt::Key_L, form.ProviderButton(TEdiPreferencesEdit::LegacyEdifactProvider)},
  };
  for (const Accelerator& a : accelerators) {
    // The key goes to whichever widget the previous accelerator reached, so this also shows that
    // the accelerators work from inside the other fields.
    QTest::keyClick(QApplication::focusWidget(), a.key, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), a.field) << a.field->objectName().toStdString();
  }
  // From the page's tab, down the page, then the buttons below it, and round again.
  EXPECT_EQ(tabOrder(form, form.PageControl1()->tabBar(), 13),
            QStringList({"qt_tabwidget_tabbar", "LegacyEdifactButton", "EmailServerEdit", "SmtpPortSpin", "ImapPortSpin",
                         "RecipientEmailEdit", "SenderEmailEdit", "UsernameEdit", "PasswordEdit", "SiteNumberEdit",
                         "OKButton", "CancelButton", "qt_tabwidget_tabbar"}));

  // The other page: its button by its accelerator.
  form.PageControl1()->setCurrentIndex(1);
  int opened = 0;
  // Counts the openings and answers Rejected, so that no real dialog runs and no number is set.
  form.RunDialog = [&](QDialog&) {
    ++opened;
    return int(QDialog::Rejected);
  };
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::AltModifier);
  // Qt answers a button's accelerator with an animated click that arrives a moment later, so the
  // test has to let events run until the dialog has been asked for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 60000));
  form.PageControl1()->setCurrentIndex(0);

  // Enter is OK, wherever the focus is.
  form.SiteNumberEdit()->setFocus();
  QTest::keyClicks(form.SiteNumberEdit(), "42");
  QTest::keyClick(form.SiteNumberEdit(), Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  reopen();
  EXPECT_EQ(stored()->GetSiteNumber(), "42");
}

TEST_F(EdiSettingsWindowsTest, EscapeCancelsThePreferencesWindow) {
  TEdiPreferencesForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClicks(form.N3Frame()->UsernameEdit(), "typed");
  QTest::keyClick(form.N3Frame()->UsernameEdit(), Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
  reopen();
  // OK would have stored N3 settings even with nothing typed, so their absence shows that Escape
  // did not save.
  EXPECT_EQ(stored()->N3PreferencesIfAny(), nullptr);
}

TEST_F(EdiSettingsWindowsTest, TheSerialNumberWindowsWorkFromTheKeyboard) {
  {
    // The values are course 1, transmission 2 and file 3, passed in directly rather than read from
    // the counters, which are still untouched.
    TSetEdiSerialNumbersForm set(TEdiSerialNumbers{1, 2, 3});
    set.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&set));
    const std::pair<Qt::Key, QSpinBox*> accelerators[] = {
        {Qt::Key_T, set.LastTransmissionSpin()}, {Qt::Key_F, set.LastFileSpin()}, {Qt::Key_C, set.LastCourseSpin()}};
    for (const auto& [key, field] : accelerators) {
      QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
      EXPECT_EQ(QApplication::focusWidget(), field) << field->objectName().toStdString();
    }
    EXPECT_EQ(tabOrder(set, set.LastCourseSpin(), 5),
              QStringList({"LastCourseSpin", "LastTransmissionSpin", "LastFileSpin", "OKButton", "CancelButton"}));
    set.LastFileSpin()->setFocus();
    // One step up takes the file number from 3 to 4, the value expected in the counter once Return
    // has accepted the window.
    QTest::keyClick(set.LastFileSpin(), Qt::Key_Up);
    QTest::keyClick(set.LastFileSpin(), Qt::Key_Return);
    EXPECT_EQ(set.result(), QDialog::Accepted);
  }
  EXPECT_EQ(server->GetCounterValue(ctEdiFileNumber), 4);
  {
    TSetEdiSerialNumbersForm set(TEdiSerialNumbers{1, 2, 3});
    set.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&set));
    QTest::keyClick(set.LastCourseSpin(), Qt::Key_Escape);
    EXPECT_EQ(set.result(), QDialog::Rejected);
  }
  // The 1 was written by the OK in the block above, which stores all three numbers and not just
  // the one changed.
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), 1);

  storeTransmission(4);
  {
    TChangeEdiSerialNoForm change;
    change.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&change));
    // The window may be active before any widget has the focus, in which case the key is sent to
    // the window.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &change, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), change.ToSpin());
    QTest::keyClick(change.ToSpin(), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), change.FromSpin());
    EXPECT_EQ(tabOrder(change, change.FromSpin(), 3), QStringList({"FromSpin", "ToSpin", "OKButton"}));
    change.FromSpin()->setFocus();
    // The spin box holds 0; selecting its text makes the typed digit replace that instead of being
    // inserted beside it.
    change.FromSpin()->selectAll();
    QTest::keyClicks(change.FromSpin(), "4");
    QTest::keyClick(change.FromSpin(), Qt::Key_Tab);
    change.ToSpin()->selectAll();
    QTest::keyClicks(change.ToSpin(), "40");
    // Key_Enter is the keypad's key, whereas the other windows are accepted with Key_Return; both
    // have to work as OK.
    QTest::keyClick(change.ToSpin(), Qt::Key_Enter);
    EXPECT_EQ(change.result(), QDialog::Accepted);
  }
  // Read without reopening, so the server must already give the new number through its index. The
  // 40 lies within the range that serials() looks at.
  EXPECT_EQ(serials(), QList<int32_t>({40}));
  {
    TChangeEdiSerialNoForm change;
    change.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&change));
    QTest::keyClick(change.FromSpin(), Qt::Key_Escape);
    EXPECT_EQ(change.result(), QDialog::Rejected);
  }
  EXPECT_TRUE(boxes->messages.empty()) << boxes->messageTexts().join('\n').toStdString();
}

}  // namespace
