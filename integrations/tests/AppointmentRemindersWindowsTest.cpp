// The reminder run's windows: the day dialog's working days, the progress window's
// rows, counts and summary, and the whole run from the window through the fake gateway
// on a worker thread.

#include "dataserver/TarvisServer.h"
#include "integrations/AppointmentReminders.h"
#include "integrations/AppointmentRemindersDateForm.h"
#include "integrations/AppointmentRemindersFrm.h"
#include "integrations/ReminderDay.h"
#include "integrations/tests/FakeSmsGateway.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/ApplicationException.h"
#include "ui/WidgetUserInteraction.h"
#include "ui/testsupport/AnswerMessageBox.h"

#include <QCalendarWidget>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <ostream>

// Makes GoogleTest print strings as quoted text. It is inline so that the same definition may also
// stand in another test file of one program.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Turns the three radio buttons into one word, so a failed check names the choice that was found.
QString checkedChoice(const TAppointmentRemindersDateForm& form) {
  if (form.NextWorkingDayButton()->isChecked()) return "next";
  if (form.NextAgainButton()->isChecked()) return "next again";
  if (form.AnotherDayButton()->isChecked()) return "another";
  return "none";
}

}  // namespace

TEST(AppointmentRemindersDay, WorkingDaysFromEachDayOfTheWeek) {
  // On Friday 15 March the dialog opens on tomorrow, Saturday the 16th. That is no working day, so
  // "another" is checked, while the next working day is Monday the 18th and the one after it
  // Tuesday the 19th.
  struct {
    const char* today;
    int y, m, d;
    const char* opensOn;  // tomorrow
    const char* opensChecked;
    const char* next;
    const char* nextAgain;
  } const cases[] = {
      {"Thursday", 2024, 3, 14, "2024-03-15", "next", "2024-03-15", "2024-03-18"},
      {"Friday", 2024, 3, 15, "2024-03-16", "another", "2024-03-18", "2024-03-19"},
      {"Saturday", 2024, 3, 16, "2024-03-17", "another", "2024-03-18", "2024-03-19"},
      {"Sunday", 2024, 3, 17, "2024-03-18", "next", "2024-03-18", "2024-03-19"},
      {"Monday", 2024, 3, 18, "2024-03-19", "next", "2024-03-19", "2024-03-20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.today);
    // Must stand before the form, whose opening date and earliest date depend on the current day.
    testsupport::FixedClock clock(EncodeDate(c.y, c.m, c.d) + EncodeTime(17, 0, 0, 0));
    TAppointmentRemindersDateForm form;
    EXPECT_EQ(form.Group()->title(), " Send SMS Text Reminders for Appointments ");
    // Today is the earliest day that can be chosen, so past days are out of reach.
    EXPECT_EQ(form.Calendar()->minimumDate(), QDate(c.y, c.m, c.d));
    EXPECT_EQ(form.Calendar()->selectedDate().toString(Qt::ISODate), c.opensOn);
    EXPECT_EQ(checkedChoice(form), c.opensChecked);
    // The later day is clicked first, so each of the two clicks has to move the calendar, even
    // where the dialog opened on the next working day.
    form.NextAgainButton()->click();
    EXPECT_EQ(form.Calendar()->selectedDate().toString(Qt::ISODate), c.nextAgain);
    EXPECT_EQ(checkedChoice(form), "next again");
    form.NextWorkingDayButton()->click();
    EXPECT_EQ(form.Calendar()->selectedDate().toString(Qt::ISODate), c.next);
    EXPECT_EQ(checkedChoice(form), "next");
    EXPECT_EQ(form.Day(), QDateToDateTime(QDate::fromString(c.next, Qt::ISODate)));
    // A date picked on the calendar checks the choice it stands for.
    form.Calendar()->setSelectedDate(QDate(c.y, c.m, c.d).addDays(20));
    // Twenty days on is past both working days in each case, for example 3 April from 14 March, so
    // only the third choice fits.
    EXPECT_EQ(checkedChoice(form), "another");
  }
}

TEST(AppointmentRemindersDay, OnlyAPositiveCountOfWorkingDays) {
  for (int count : {0, -1}) {
    try {
      NextWorkingDay(count, EncodeDate(2024, 3, 14));
      // Reached only when no exception was thrown.
      ADD_FAILURE() << count;
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(),
                QStringLiteral("%1 is not a valid working day increment. It must be greater than zero.").arg(count));
    }
  }
  // Five working days after Thursday the 14th are the 15th, 18th, 19th, 20th and 21st: the weekend
  // is skipped, and the 0.75 (18:00) is dropped from the result.
  EXPECT_EQ(NextWorkingDay(5, EncodeDate(2024, 3, 14) + 0.75), EncodeDate(2024, 3, 21));
}

TEST(AppointmentRemindersProgress, TheSummaryAfterEachKindOfRun) {
  // Each case lists the final status of its rows. "error" has a singular form in the summary while
  // "reminders" has none, hence "1 reminders sent, 1 error" style texts.
  struct {
    const char* name;
    std::vector<TReminderStatus> ends;
    bool testMode, cancel;
    const char* summary;
    const char* caption;
  } const cases[] = {
      {"nothing to send", {}, false, false, "Finished! 0 reminders sent, 0 errors", "Appointment Reminders - Finished"},
      {"one error", {rsSentOk, rsSendError, rsSentOk}, false, false, "Finished! 2 reminders sent, 1 error",
       "Appointment Reminders - Finished"},
      {"two errors", {rsSendError, rsSendError}, false, false, "Finished! 0 reminders sent, 2 errors",
       "Appointment Reminders - Finished"},
      {"test mode", {rsSentOk}, true, false, "TEST MODE!!! Finished! 1 reminders sent, 0 errors",
       "Appointment Reminders - Finished"},
      {"cancelled", {rsSentOk}, false, true, "Cancelled! 1 reminders sent, 0 errors", "Appointment Reminders - Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAppointmentRemindersForm form;
    EXPECT_EQ(form.StatusLabel()->text(), "Sending reminders...");
    if (c.testMode) {
      form.ShowTestMode();
      // The test mode mark goes in front of the running text and stays in front of the final
      // summary.
      EXPECT_EQ(form.StatusLabel()->text(), "TEST MODE!!! Sending reminders...");
    }
    // Takes each row through the steps of a real run: added, validated, sending, then its final
    // status. Only the final statuses may count in the summary.
    for (size_t i = 0; i < c.ends.size(); ++i) {
      // The second time is the appointment's length, 20 minutes, not its end.
      form.AddRow(EncodeTime(9, 30, 0, 0), EncodeTime(0, 20, 0, 0));
      TReminderRowUpdate update;
      update.Row = static_cast<int>(i);
      update.PatientCode = "17";
      update.PatientName = "Ann Example";
      update.MobilePhone = "07700 900001";
      form.ShowValidated(update);
      update.Status = rsSending;
      update.Message = "Sending";
      form.ShowStatus(update);
      update.Status = c.ends[i];
      update.Message = c.ends[i] == rsSentOk ? "Sent OK" : "Refused";
      form.ShowStatus(update);
    }
    if (c.cancel) {
      // No OnCancel is set here, so the window has to manage without one.
      form.Button()->click();
      EXPECT_EQ(form.Button()->text(), "Cancelling...");
      EXPECT_FALSE(form.Button()->isEnabled());
    }
    // Even after a cancel the window may not close: the text under way has to end first, and
    // ShowFinished reports that.
    EXPECT_FALSE(form.Progress().CanClose());
    form.ShowFinished();
    form.ShowFinished();  // a second finish changes the caption no more
    EXPECT_EQ(form.StatusLabel()->text(), c.summary);
    EXPECT_EQ(form.windowTitle(), c.caption);
    EXPECT_EQ(form.Button()->text(), "Close");
    EXPECT_TRUE(form.Button()->isEnabled());
    EXPECT_TRUE(form.Progress().CanClose());
  }
}

TEST(AppointmentRemindersProgress, TheWindowStaysUntilTheRunHasFinished) {
  TAppointmentRemindersForm form;
  int cancels = 0;
  form.OnCancel = [&] { ++cancels; };
  form.show();
  // close() gives false when the window refuses the close event.
  EXPECT_FALSE(form.close());
  // Escape would normally reject a QDialog and hide it, so it has to be held back separately from
  // the close button.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  form.Button()->click();
  form.Button()->click();  // disabled now: the run is told once
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(form.close());
  // The earlier cancel decides the caption. From here on the same button closes the window instead
  // of cancelling.
  form.ShowFinished();
  EXPECT_EQ(form.windowTitle(), "Appointment Reminders - Cancelled");
  form.Button()->click();
  EXPECT_FALSE(form.isVisible());
  // Closing with the button accepts the dialog.
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(AppointmentRemindersProgress, RowsShowEachStatusWithItsIcon) {
  TAppointmentRemindersForm form;
  form.AddRow(EncodeTime(14, 5, 0, 0), EncodeTime(1, 0, 0, 0));
  // The item is fetched once and checked after each step, so updates must change the row in place
  // rather than replace it.
  QTreeWidgetItem* row = form.List()->topLevelItem(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text(0), "14:05");
  // The length is shown as hours and minutes: one hour is "01:00".
  EXPECT_EQ(row->text(1), "01:00");
  struct {
    TReminderStatus status;
    bool validated;
    const char* shown;
    int icon;
    const char* message = nullptr;  // the status's own text when null
  } const steps[] = {
      {rsQueued, true, "Queued to send", 0},
      {rsNoMobile, true, "No mobile number", -1},
      {rsSending, false, "Sending", 2},
      {rsSentOk, false, "Sent OK", 3},
      {rsSendError, false, "Refused", 4, "Refused"},
      // The gateway's refusal, a line per error: one line in the list.
      {rsSendError, false, "Message refused. Destination (Not a mobile).", 4,
       "Message refused. \r\nDestination (Not a mobile).\r\n"},
  };
  for (const auto& s : steps) {
    TReminderRowUpdate update;
    update.Row = 0;
    update.Status = s.status;
    update.PatientCode = "42";
    update.PatientName = "Bob Example";
    update.MobilePhone = "07700 900002";
    // A validated row carries no message, so the window takes the text from the status. ShowStatus
    // is given the message to show.
    if (s.validated) {
      form.ShowValidated(update);
    } else {
      update.Message = s.message ? QString::fromLatin1(s.message) : ReminderStatusText(s.status);
      form.ShowStatus(update);
    }
    EXPECT_EQ(row->text(2), "42");
    EXPECT_EQ(row->text(3), "Bob Example");
    EXPECT_EQ(row->text(4), "07700 900002");
    // The line breaks of a refusal are folded away: "refused. \r\nDestination" is shown with a
    // single space, and the break at the end is gone.
    EXPECT_EQ(row->text(5), s.shown);
    EXPECT_EQ(form.Progress().Rows()[0].Icon, s.icon);
  }
}

namespace {

// Sets up what a whole run needs: a data file, staff and an error list in place of the error box.
// Preferences are stored only by the tests that need them, because their absence is one of the
// cases.
class AppointmentRemindersRunTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    mediator = std::make_shared<testsupport::TFakeMediator>();
    SetMediator(mediator);
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) {
      // The program's own exceptions carry their text as a QString; for others what() is read as
      // UTF-8.
      auto* error = dynamic_cast<const Exception*>(&e);
      errors << (error ? error->message() : QString::fromUtf8(e.what()));
    });
  }
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler);
    SetMediator(nullptr);
    SetDataServer(nullptr);
    server.reset();
    TempFolders::TearDown();
  }
  // Stores a patient together with an appointment and derives the patient's details from the hour,
  // so a row can be recognised: hour 9 gives code 109 and the name "Pat Hour9". Returns the
  // appointment's ID.
  int32_t appointment(int32_t staffID, int hour, const QString& mobile) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(100 + hour);
    p->SetForename("Pat");
    p->SetSurname(QStringLiteral("Hour%1").arg(hour));
    p->SetMobilePhone(mobile);
    server->Save(p, false);
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(static_cast<uint8_t>(staffID));
    a->SetDateTime(Day + EncodeTime(hour, 0, 0, 0));
    a->SetDuration(30 / 1440.0);
    a->SetPatientID(p->GetID());
    server->Save(a, false);
    return a->GetID();
  }
  // The run loads its preferences from the data server, so they are saved there rather than handed
  // over.
  void storePreferences() {
    auto preferences = std::make_shared<TSmsPreferences>();
    preferences->SetSender("Smile Clinic");
    preferences->SetRemindersPrefix("See you on ");
    preferences->SetRemindersSuffix(".");
    server->SaveDirect(preferences, false);
  }

  const TDateTime Day = EncodeDate(2024, 3, 15);
  testsupport::FixedClock clock{EncodeDate(2024, 3, 14) + EncodeTime(16, 0, 0, 0)};
  std::shared_ptr<TTarvisServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  TExceptionHandler previousHandler;
  QStringList errors;
};

}  // namespace

TEST_F(AppointmentRemindersRunTest, TheWindowRunsTheDayThroughTheGateway) {
  FakeSmsGateway gateway;
  ASSERT_NO_FATAL_FAILURE(gateway.Start(home()));
  gateway.SetKinds({{"447700900011", "refuse"}});
  storePreferences();
  const int32_t dentist = mediator->staff->NewOfType(TStaffType::stDentist)->ID;
  // The three appointments end differently: sent, no mobile number, and refused by the gateway.
  const int32_t sent = appointment(dentist, 9, "07700 900009");
  appointment(dentist, 10, "");
  appointment(dentist, 11, "07700 900011");

  TAppointmentReminders reminders(
      [&](const std::shared_ptr<ISmsPreferences>& preferences) { return gateway.Sender(60, preferences->GetSender()); });
  QStringList rows;
  QString summary, caption;
  // Cleared only inside ExecWindow, so the test also fails when the window was never run at all.
  bool closedEarly = true;
  // Takes the place of the modal exec. Waiting this way lets the event loop deliver the worker
  // thread's reports, and the rows are copied out before the window closes.
  reminders.ExecWindow = [&](TAppointmentRemindersForm& window) {
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Progress().Finished(); }, 120000));
    closedEarly = false;
    for (int i = 0; i < window.List()->topLevelItemCount(); ++i) {
      QStringList texts;
      // The six columns are time, length, patient code, patient name, mobile number and status or
      // message.
      for (int c = 0; c < 6; ++c) texts << window.List()->topLevelItem(i)->text(c);
      rows << texts.join(u'|');
    }
    summary = window.StatusLabel()->text();
    caption = window.windowTitle();
    window.Button()->click();
    return window.result();
  };
  reminders.RunForDay(Day);
  EXPECT_FALSE(closedEarly);
  EXPECT_EQ(rows, (QStringList{
                      "09:00|00:30|109|Pat Hour9|07700 900009|Sent OK",
                      "10:00|00:30|110|Pat Hour10||No mobile number",
                      "11:00|00:30|111|Pat Hour11|07700 900011|Message refused. Destination (Not a mobile number).",
                  }));
  EXPECT_EQ(summary, "Finished! 1 reminders sent, 1 error");
  EXPECT_EQ(caption, "Appointment Reminders - Finished");
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
  // Checked after RunForDay has returned, when the run's recording is complete.
  EXPECT_EQ(std::dynamic_pointer_cast<IAppointment>(server->Get(sent))->GetReminderCreditsUsed(), 2);
  // Three rows but two requests, as the row without a number never reaches the gateway.
  ASSERT_EQ(gateway.Requests().size(), 2);
  EXPECT_EQ(gateway.Requests()[0].toObject()["members"].toArray()[2].toArray()[2].toString(), "Smile Clinic");
}

TEST_F(AppointmentRemindersRunTest, WithoutPreferencesNothingRunsAndNoWindowShows) {
  bool shown = false;
  // Preferences are looked for before a sender is asked for, so reaching this function is a
  // failure in itself.
  TAppointmentReminders reminders([](const std::shared_ptr<ISmsPreferences>&) -> std::shared_ptr<ISmsSender> {
    ADD_FAILURE() << "a sender was made";
    return nullptr;
  });
  reminders.ExecWindow = [&](TAppointmentRemindersForm& window) {
    shown = true;
    return window.result();
  };
  reminders.RunForDay(Day);
  EXPECT_FALSE(shown);
  EXPECT_EQ(errors, QStringList{"Unable to load SMS Preferences. Have SMS Preferences been set up?"});
  // A refused run leaves no logic behind.
  EXPECT_FALSE(reminders.Logic());
}

// The program's own sender with no gateway in this computer's settings: the run stops
// with the reason before a text is sent or a row listed; test mode needs no gateway.
TEST_F(AppointmentRemindersRunTest, WithoutAGatewaySetUpTheRunSaysSoAndSendsNothing) {
  storePreferences();
  const int32_t dentist = mediator->staff->NewOfType(TStaffType::stDentist)->ID;
  // With an appointment to remind of, an empty result can only come from the refusal and not from
  // an empty day.
  appointment(dentist, 9, "07700 900009");
  const struct {
    const char* what;
    const char* gatewayURL;  // nullptr: no value
    bool testMode;
    bool refused;
  } cases[] = {
      {"no value", nullptr, false, true},
      {"empty", "", false, true},
      {"blanks", "   ", false, true},
      {"test mode", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The list is shared by the cases, so the previous refusal has to be removed.
    errors.clear();
    {
      // The gateway setting belongs to the computer and the test switch to the user. Both are
      // written anew for each case, because the values of the case before are still there. A
      // missing value is made by deleting it, which differs from storing an empty one.
      TRegistry machine;
      machine.SetRootKey(HKEY::LocalMachine);
      ASSERT_TRUE(machine.OpenKey(QStringLiteral("Software\\Arvale\\SMS"), true));
      if (c.gatewayURL) machine.WriteString(QStringLiteral("GatewayURL"), QString::fromUtf8(c.gatewayURL));
      else machine.DeleteValue(QStringLiteral("GatewayURL"));
      TRegistry user;
      user.SetRootKey(HKEY::CurrentUser);
      ASSERT_TRUE(user.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), true));
      user.WriteBool(QStringLiteral("SmsTestMode"), c.testMode);
    }
    // Made without a sender function, so the program's own sender and its settings are used.
    TAppointmentReminders reminders;
    // -1 stands for a window that was never run; ExecWindow sets 0 as its first act.
    int rows = -1;
    QString summary;
    reminders.ExecWindow = [&](TAppointmentRemindersForm& window) {
      rows = 0;
      window.show();
      // Also ends when the window hides itself, so a run that gives up early does not wait out the
      // two minutes.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible() || window.Progress().Finished(); }, 120000));
      rows = window.List()->topLevelItemCount();
      summary = window.StatusLabel()->text();
      if (window.isVisible()) window.Button()->click();
      return window.result();
    };
    reminders.RunForDay(Day);
    if (c.refused) {
      EXPECT_EQ(errors, QStringList{TAppointmentReminders::GatewayNotSetUp});
      EXPECT_TRUE(errors.value(0).startsWith("The SMS gateway is not set up"));
      EXPECT_TRUE(errors.value(0).contains("GatewayURL"));
      EXPECT_FALSE(reminders.Logic());
      EXPECT_EQ(rows, -1) << "the window was shown";
    } else {
      EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
      // With an empty gateway setting, test mode still lists and counts the reminder.
      EXPECT_EQ(summary, "TEST MODE!!! Finished! 1 reminders sent, 0 errors");
    }
  }
}

// The refusals as the program shows them: the progress window run by its own exec and
// the application's standard error box, answered with a click. Each refusal is one box,
// the run returns, no window is left behind, and the event loop serves the program
// afterwards. A watchdog ends a run that hangs, as a failure.
TEST_F(AppointmentRemindersRunTest, ARefusalLeavesTheProgramUsable) {
  {
    TRegistry machine;
    machine.SetRootKey(HKEY::LocalMachine);
    ASSERT_TRUE(machine.OpenKey(QStringLiteral("Software\\Arvale\\SMS"), true));
    machine.DeleteValue(QStringLiteral("GatewayURL"));
  }
  // Keeps the fixture's recording handler, to be put back at the end so that TearDown finds the
  // order it expects.
  const TExceptionHandler recording = SetApplicationExceptionHandler(&ShowApplicationException);
  // Real message boxes are needed here, since the test is about windows and event loops working
  // together.
  const std::shared_ptr<IUserInteraction> previousUi = UserInteraction::set(std::make_shared<WidgetUserInteraction>());
  const int32_t dentist = mediator->staff->NewOfType(TStaffType::stDentist)->ID;
  appointment(dentist, 9, "07700 900009");
  const struct {
    const char* what;
    bool preferences;
    QString box;
  } cases[] = {
      {"no SMS preferences", false, "Unable to load SMS Preferences. Have SMS Preferences been set up?"},
      {"no gateway set up", true, TAppointmentReminders::GatewayNotSetUp},
  };
  // The order matters: once the second case has stored the preferences they stay, so the case
  // without them has to come first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.preferences) storePreferences();
    testsupport::SeenBox seen;
    // Has to be arranged beforehand: the box is modal, and RunForDay does not return until it is
    // answered.
    testsupport::AnswerNextMessageBox(QMessageBox::Ok, &seen);
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The timer fires inside whichever nested event loop the run is stuck in. It closes a message
    // box left open and ends the reminder windows, so that RunForDay can return and the test can
    // report the failure.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      hung = true;
      if (QWidget* box = QApplication::activeModalWidget(); qobject_cast<QMessageBox*>(box)) box->close();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TAppointmentRemindersForm*>(w)) {
          // A hidden dialog's exec is ended by showing and closing it again.
          window->Abandon();
          window->show();
          window->done(QDialog::Rejected);
        }
    });
    watchdog.start(30000);
    TAppointmentReminders reminders;
    reminders.RunForDay(Day);
    // Stopped at once, so it cannot fire during the event loop checks below.
    watchdog.stop();
    EXPECT_FALSE(hung) << "the run did not return after its refusal";
    EXPECT_TRUE(seen.answered);
    EXPECT_EQ(seen.text, c.box);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(reminders.Logic());
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<TAppointmentRemindersForm*>(w) && w->isVisible());
    bool served = false;
    // A zero timer fires only when the event loop turns again, which shows that the refusal has
    // not left the program stuck.
    QTimer::singleShot(0, [&] { served = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return served; }, 30000));
  }
  UserInteraction::set(previousUi);
  SetApplicationExceptionHandler(recording);
}

TEST_F(AppointmentRemindersRunTest, AnErrorThatEndsTheRunFollowsTheSummary) {
  storePreferences();
  const int32_t dentist = mediator->staff->NewOfType(TStaffType::stDentist)->ID;
  const int32_t id = appointment(dentist, 9, "07700 900009");
  // The appointment names an object that is no patient: the run ends on it.
  auto a = std::dynamic_pointer_cast<IAppointment>(server->Get(id));
  // The appointment's own ID is used as its patient. The object exists but has the wrong type,
  // which ends the whole run; a patient that does not exist only gives its own row an error.
  a->SetPatientID(id);
  server->Save(std::dynamic_pointer_cast<IDataObject>(a), false);
  testsupport::ScopedUserInteraction boxes;
  // A null sender is enough, since the run ends before it has anything to send.
  TAppointmentReminders reminders([](const std::shared_ptr<ISmsPreferences>&) -> std::shared_ptr<ISmsSender> {
    return nullptr;
  });
  QString summary;
  reminders.ExecWindow = [&](TAppointmentRemindersForm& window) {
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Progress().Finished(); }, 120000));
    summary = window.StatusLabel()->text();
    window.Button()->click();
    return window.result();
  };
  reminders.RunForDay(Day);
  // The window still reaches its finished state with zero counts, so it can be closed; the broken
  // appointment counts neither as sent nor as an error.
  EXPECT_EQ(summary, "Finished! 0 reminders sent, 0 errors");
  EXPECT_EQ(boxes->messageTexts(), QStringList{QStringLiteral("Object %1 is not a dental patient").arg(id)});
}
