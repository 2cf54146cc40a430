// A reminder run over a real practice data file with a fixed clock: which appointments
// it takes, each one's final status and message, what it records on the appointments
// (read back after the file is opened again), cancelling, test mode, and the faults of
// texts that went out but could not be recorded and of patients that cannot be read.

#include "dataserver/TarvisServer.h"
#include "integrations/AppointmentRemindersBusinessLogic.h"
#include "integrations/DayAppointments.h"
#include "integrations/SmsUtilities.h"
#include "integrations/tests/FakeSmsGateway.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Registry.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this through QString's own namespace and prints failed comparisons as quoted
// text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Thursday 13 March 2024; the run reminds of Friday's appointments.
const TDateTime Today = EncodeDate(2024, 3, 14) + EncodeTime(16, 5, 0, 0);
// Midnight at the start of the day; the helpers add the hour to it, and Day + 1 is the day after.
const TDateTime Day = EncodeDate(2024, 3, 15);

// Sends nothing: records what it was asked and answers as told.
class RecordingSender : public ISmsSender, public ISmsSendResult {
public:
  std::vector<std::pair<QString, QString>> sent;  // mobile, text
  int32_t credits = 1;
  // Runs inside Send, after the text is recorded and before the reply exists, so a test can cancel
  // the run or delete an object while a text is under way.
  std::function<void()> onSend;

  // The reply is a copy of this object taken after onSend has run. The logic hands it back to
  // GetCredits below, which reads the credits from the copy.
  std::shared_ptr<IInterface> Send(const QString& mobile, const QString& text) override {
    sent.emplace_back(mobile, text);
    if (onSend) onSend();
    return std::make_shared<RecordingSender>(*this);
  }
  // A null reply, or one that is no send result, counts as 0 credits.
  int32_t GetCredits(const std::shared_ptr<IInterface>& reply) override {
    auto result = std::dynamic_pointer_cast<ISmsSendResult>(reply);
    return result ? result->GetCredits() : 0;
  }
  int32_t GetCredits() const override { return credits; }
  int32_t GetMessageId() const override { return 0; }
  QString GetStatus() const override { return {}; }
  int32_t GetStatusId() const override { return 1; }
  bool GetSuccess() const override { return true; }
  QString GetErrors() const override { return {}; }
};

// Keeps a data file in the temporary folder and runs the logic directly on the test's own thread.
// The preferences are handed to the logic in memory, so they are not stored on the server.
class AppointmentRemindersTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    open();
    mediator = std::make_shared<testsupport::TFakeMediator>();
    SetMediator(mediator);
    preferences->SetSender(QStringLiteral("Dental Practice"));
    preferences->SetRemindersPrefix(QStringLiteral("Reminder: "));
    preferences->SetRemindersSuffix(QStringLiteral("."));
  }
  void TearDown() override {
    SetMediator(nullptr);
    SetDataServer(nullptr);
    server.reset();
    TempFolders::TearDown();
  }
  // Closes the data file and opens it again. Both references held here, the process-wide one and
  // the member, are dropped before the new server opens the same file. A test that calls this
  // after a run reads what was written to the file. On the first call, from SetUp, there is
  // nothing to close yet.
  void open() {
    SetDataServer(nullptr);
    server.reset();
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
  }

  int32_t staff(TStaffType type) { return mediator->staff->NewOfType(type)->ID; }
  // Stores a patient with exactly the mobile number given, blanks and wrong characters included,
  // since checking it is the run's work.
  int32_t patient(int32_t code, const QString& name, const QString& mobile) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(code);
    p->SetForename(name);
    p->SetSurname(QStringLiteral("Patient"));
    p->SetMobilePhone(mobile);
    server->Save(p, false);
    return p->GetID();
  }
  // A patientID of 0 makes an appointment without a patient. The duration is 20 minutes as a
  // fraction of a day.
  int32_t appointment(int32_t staffID, int hour, int32_t patientID, TDateTime day = Day,
                      TAppointmentStatus status = asNormal) {
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(static_cast<uint8_t>(staffID));
    a->SetDateTime(day + EncodeTime(hour, 0, 0, 0));
    a->SetDuration(20 / 1440.0);
    a->SetPatientID(patientID);
    a->SetStatus(status);
    server->Save(a, false);
    return a->GetID();
  }
  // Gives null when the stored object is no appointment.
  std::shared_ptr<IAppointment> stored(int32_t id) {
    return std::dynamic_pointer_cast<IAppointment>(server->Get(id));
  }

  // Runs the logic to its end; each row as "time mobile|status|message" in list order.
  QStringList run(TAppointmentRemindersBusinessLogic& logic) {
    logic.SetOnFinished([this](IAppointmentRemindersBusinessLogic*) { ++finished; });
    logic.SetOnStatusChanged([this](IAppointmentRemindersBusinessLogic*, TPatientAppointment* item) {
      changes << ReminderStatusText(item->Status);
    });
    logic.Run();
    QStringList rows;
    // The patient is null when it could not be read; the row then shows "-" for the number, as in
    // "17:00 -|Send error|...".
    for (const auto& item : logic.Appointments())
      rows << FormatDateTime(u"hh:nn", item->Appointment->GetDateTime()) + u' ' +
                  (item->Patient ? item->Patient->GetMobilePhone() : QStringLiteral("-")) + u'|' +
                  ReminderStatusText(item->Status) + u'|' + item->Message;
    return rows;
  }

  // With the clock standing still, the recorded sending time can be compared with Today exactly.
  testsupport::FixedClock clock{Today};
  std::shared_ptr<TTarvisServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<ISmsPreferences> preferences = std::make_shared<TSmsPreferences>();
  int finished = 0;
  // Texts of the status changes, in the order they were reported.
  QStringList changes;
};

}  // namespace

TEST_F(AppointmentRemindersTest, ARunThroughTheGatewayEndsEachRowAndRecordsWhatWasSent) {
  FakeSmsGateway gateway;
  ASSERT_NO_FATAL_FAILURE(gateway.Start(home()));
  // The fake gateway knows numbers in international form: "+44 7700 900005" arrives as
  // 447700900005 and "0044-7700-900007" as 447700900007.
  gateway.SetKinds({{"447700900005", "refuse"}, {"447700900007", "nocredit"}});

  // Staff are made in mixed order on purpose of the row order checked below: dentists anne and bob
  // come before hygienist hana, whatever the hour.
  const int32_t anne = staff(TStaffType::stDentist);
  const int32_t hana = staff(TStaffType::stHygienist);
  const int32_t sam = staff(TStaffType::stStaff);
  const int32_t bob = staff(TStaffType::stDentist);
  // Each number leads to a different end. Blanks alone count as no number, "7700..." has a wrong
  // beginning and "x" is no digit. A lone "+" passes those checks but leaves no digits, so it
  // fails only when it is turned into a number for sending.
  const int32_t p1 = patient(1, "One", "07700 900001");
  const int32_t p2 = patient(2, "Two", "   ");
  const int32_t p3 = patient(3, "Three", "7700 900003");
  const int32_t p4 = patient(4, "Four", "07700 90000x");
  const int32_t p5 = patient(5, "Five", "+44 7700 900005");
  const int32_t p6 = patient(6, "Six", "+");
  const int32_t p7 = patient(7, "Seven", "0044-7700-900007");
  const int32_t gone = patient(8, "Gone", "07700 900008");
  // The patient is deleted but its appointment at 17:00 still names it. That row ends in a send
  // error, and the run still finishes.
  server->Delete(gone);

  // Of the twelve appointments made here, the four marked with a comment are not taken, which
  // leaves eight rows.
  const int32_t sent = appointment(anne, 9, p1);
  appointment(anne, 8, 0);                                   // no patient
  appointment(anne, 10, p2);
  appointment(anne, 11, p1, Day, asCancelled);               // cancelled
  appointment(anne, 9, p1, Day + 1);                         // another day
  appointment(sam, 9, p1);                                   // not a dentist or hygienist
  appointment(hana, 12, p3);
  appointment(hana, 13, p4);
  const int32_t refused = appointment(hana, 14, p5);
  appointment(bob, 15, p6);
  const int32_t free = appointment(bob, 16, p7);
  appointment(hana, 17, gone);

  TAppointmentRemindersBusinessLogic logic(gateway.Sender(), preferences, Day);
  // In test mode nothing would reach the gateway, and the checks below would mean nothing.
  ASSERT_FALSE(logic.GetTestMode());
  const QStringList rows = run(logic);
  // Rows are grouped by staff member and go by time within each: bob's 15:00 and 16:00 stand
  // before hana's 12:00.
  EXPECT_EQ(rows, (QStringList{
                      "09:00 07700 900001|Sent OK|Sent OK",
                      "10:00    |No mobile number|",
                      "15:00 +|Send error|'' is not a valid integer value",
                      "16:00 0044-7700-900007|Sent OK|Sent OK",
                      "12:00 7700 900003|Mobile number does not begin with 07, 00 or +|",
                      "13:00 07700 90000x|Mobile number must contain only digits, hyphens and spaces and may "
                      "optionally start with +|",
                      "14:00 +44 7700 900005|Send error|Message refused. Destination (Not a mobile number).\r\n",
                      QStringLiteral("17:00 -|Send error|Object %1 does not exist").arg(gone),
                  }));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(logic.Finished());

  // The texts the gateway took, in list order, worded from the preferences.
  const QJsonArray requests = gateway.Requests();
  // Three of the eight rows reach the gateway: 09:00, 16:00 and 14:00. The refused text counts as
  // a request; the lone "+" fails before one is made.
  ASSERT_EQ(requests.size(), 3);
  // The value stands third in each member: member 5 holds the text and member 3 the mobile number,
  // sent as a number.
  EXPECT_EQ(requests[0].toObject()["members"].toArray()[5].toArray()[2].toString(),
            "Reminder: Friday, 15th March 2024 at 09:00am.");
  EXPECT_EQ(requests[1].toObject()["members"].toArray()[3].toArray()[2].toDouble(), 447700900007.0);
  EXPECT_EQ(requests[2].toObject()["members"].toArray()[3].toArray()[2].toDouble(), 447700900005.0);

  // The appointments are read from the reopened file, not from objects the run may have left in
  // memory.
  open();
  EXPECT_EQ(stored(sent)->GetRemindersSent(), 1);
  EXPECT_EQ(stored(sent)->GetReminderCreditsUsed(), 2);
  EXPECT_EQ(stored(sent)->GetReminderSentAt(), Today);
  // Nothing is recorded for a refused text, nor for one the gateway took without charging a
  // credit, although the latter's row says "Sent OK".
  for (int32_t id : {refused, free}) {
    EXPECT_EQ(stored(id)->GetRemindersSent(), 0);
    EXPECT_EQ(stored(id)->GetReminderCreditsUsed(), 0);
    EXPECT_EQ(stored(id)->GetReminderSentAt(), 0);
  }
}

TEST_F(AppointmentRemindersTest, ADayWithNothingToSendFinishesOnce) {
  const int32_t anne = staff(TStaffType::stDentist);
  // Neither appointment becomes a row: the first has no patient and the second is cancelled. An
  // empty day must still report its end, or a window waiting for it would never be allowed to
  // close.
  appointment(anne, 9, 0);
  appointment(anne, 10, patient(1, "One", "07700 900001"), Day, asCancelled);
  auto sender = std::make_shared<RecordingSender>();
  TAppointmentRemindersBusinessLogic logic(sender, preferences, Day);
  int added = 0;
  logic.SetOnAdded([&](IAppointmentRemindersBusinessLogic*, TPatientAppointment*) { ++added; });
  EXPECT_TRUE(run(logic).isEmpty());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(sender->sent.empty());
  // A cancel after the end tells the driver once more, and only once.
  logic.Cancel();
  logic.Cancel();
  EXPECT_EQ(finished, 2);
}

TEST_F(AppointmentRemindersTest, CancelStopsAfterTheTextUnderWay) {
  const int32_t anne = staff(TStaffType::stDentist);
  const int32_t first = appointment(anne, 9, patient(1, "One", "07700 900001"));
  const int32_t second = appointment(anne, 10, patient(2, "Two", "07700 900002"));
  auto sender = std::make_shared<RecordingSender>();
  sender->credits = 3;
  TAppointmentRemindersBusinessLogic logic(sender, preferences, Day);
  // Cancelling from inside Send puts the cancel in the middle of the first text. That text is
  // completed and recorded with its 3 credits; the second row keeps its queued status and its
  // appointment is untouched.
  sender->onSend = [&] { logic.Cancel(); };
  EXPECT_EQ(run(logic), (QStringList{"09:00 07700 900001|Sent OK|Sent OK", "10:00 07700 900002|Queued to send|"}));
  EXPECT_EQ(sender->sent.size(), 1u);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(stored(first)->GetReminderCreditsUsed(), 3);
  EXPECT_EQ(stored(second)->GetRemindersSent(), 0);
  logic.Cancel();
  // The run was already cancelled, so another cancel reports nothing. After a run that ended by
  // itself, the first cancel does report once more.
  EXPECT_EQ(finished, 1);
}

TEST_F(AppointmentRemindersTest, TestModeSendsNothingAndRecordsOneCreditEach) {
  {
    // The switch is written before the logic is made, and the block ends the registry object's
    // life by then.
    TRegistry registry;
    registry.SetRootKey(HKEY::CurrentUser);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), true));
    registry.WriteBool(QStringLiteral("SmsTestMode"), true);
  }
  const int32_t anne = staff(TStaffType::stDentist);
  const int32_t queued = appointment(anne, 9, patient(1, "One", "07700 900001"));
  const int32_t invalid = appointment(anne, 10, patient(2, "Two", ""));
  auto sender = std::make_shared<RecordingSender>();
  TAppointmentRemindersBusinessLogic logic(sender, preferences, Day);
  ASSERT_TRUE(logic.GetTestMode());
  std::vector<int> waits;
  // Replaces the pause that test mode makes in place of sending, so the test records its length
  // without sleeping.
  logic.SetWait([&](int ms) { waits.push_back(ms); });
  EXPECT_EQ(run(logic), (QStringList{"09:00 07700 900001|Sent OK|Sent OK", "10:00 |No mobile number|"}));
  EXPECT_TRUE(sender->sent.empty());
  // Only the row with a usable number pauses; the one without a number never gets as far as
  // sending.
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GE(waits[0], 500);
  EXPECT_LE(waits[0], 1299);
  // A test-mode reminder is still recorded on its appointment, as one reminder costing one credit,
  // although the sender was never asked.
  EXPECT_EQ(stored(queued)->GetRemindersSent(), 1);
  EXPECT_EQ(stored(queued)->GetReminderCreditsUsed(), 1);
  EXPECT_EQ(stored(invalid)->GetRemindersSent(), 0);
}

TEST_F(AppointmentRemindersTest, TheSwitchIsReadWithoutMakingTheKey) {
  TAppointmentRemindersBusinessLogic logic(std::make_shared<RecordingSender>(), preferences, Day);
  EXPECT_FALSE(logic.GetTestMode());
  // Opened for reading only, and asked whether the key exists rather than told to open it, so the
  // check itself cannot create the key.
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY::CurrentUser);
  EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Arvale\\Debugging")));
}

TEST_F(AppointmentRemindersTest, ATextSentButNotRecordedSaysSo) {
  const int32_t anne = staff(TStaffType::stDentist);
  const int32_t id = appointment(anne, 9, patient(1, "One", "07700 900001"));
  auto sender = std::make_shared<RecordingSender>();
  // When the run comes to record the reminder, the appointment is gone. The row must then say that
  // the text did go out, since a plain send error would invite sending it again.
  sender->onSend = [&] { server->Delete(id); };  // the appointment goes while its text is out
  TAppointmentRemindersBusinessLogic logic(sender, preferences, Day);
  EXPECT_EQ(run(logic), (QStringList{QStringLiteral("09:00 07700 900001|Send error|Sent, but not recorded on the "
                                                    "appointment: Object %1 does not exist")
                                         .arg(id)}));
  // The failed recording does not make the run send the text a second time.
  EXPECT_EQ(sender->sent.size(), 1u);
}

TEST_F(AppointmentRemindersTest, StaffAndDayAppointmentsInTheirOrder) {
  const int32_t hana = staff(TStaffType::stHygienist);
  const int32_t sam = staff(TStaffType::stStaff);
  const int32_t anne = staff(TStaffType::stDentist);
  const int32_t bob = staff(TStaffType::stDentist);
  // The types are asked for in the opposite order to the result: the grouping is fixed as
  // dentists, hygienists, then other staff, and anne stands before bob.
  EXPECT_EQ(TStaffUtilities::GetStaffIDs({TStaffType::stStaff, TStaffType::stHygienist, TStaffType::stDentist}),
            (std::vector<int32_t>{anne, bob, hana, sam}));
  EXPECT_EQ(TStaffUtilities::GetStaffIDs({TStaffType::stHygienist}), (std::vector<int32_t>{hana}));
  const int32_t h = appointment(hana, 9, 0);
  const int32_t b = appointment(bob, 8, 0);
  const int32_t a2 = appointment(anne, 11, 0);
  const int32_t a1 = appointment(anne, 10, 0);
  appointment(sam, 9, 0);
  // Staff order comes before time: bob's 08:00 follows anne's 10:00 and 11:00. Sam's appointment
  // is left out, as he is neither dentist nor hygienist. Appointments without a patient are still
  // listed here; the run itself passes over them.
  EXPECT_EQ(TAppointmentUtilities::GetDayAppointmentIDs(Day), (std::vector<int32_t>{a1, a2, b, h}));
}
