// The practice data server over a real data file in a temporary base folder.

#include "dataserver/TarvisServer.h"

#include "model/claims/EdiHelper.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Registry.h"
#include "platform/SettingsStore.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/TextLog.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

// An appointment that counts how often one is made (every load makes one).
class TCountingAppointment : public TAppointment {
  ARVALE_CLASS(TCountingAppointment, TAppointment)
public:
  static inline int made = 0;
  TCountingAppointment() { ++made; }
};

}  // namespace

ARVALE_DEFINE_CLASS(TCountingAppointment)

namespace {

const TDateTime Day = 46000;  // 9 December 2025

void setBool(HKEY root, const QString& key, const QString& name, bool value) {
  TRegistry registry;
  registry.SetRootKey(root);
  ASSERT_TRUE(registry.OpenKey(key, true));
  registry.WriteBool(name, value);
}

class TarvisServerTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    static std::once_flag once;
    std::call_once(once, [] {
      RegisterClass(TCountingAppointment::StaticClass());
      RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), TCountingAppointment::StaticClass(),
                              {"ApptByStaffDateDuration"});
    });
    QDir().mkpath(path("Server"));
    fileName = TTarvisLocalServer::DataFileName();
  }
  void TearDown() override {
    TCountersHelper::ReleaseObserver();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // The server made before is let go first (the start-up keeps it as the
  // process-wide one).
  std::shared_ptr<TTarvisLocalServer> open(const QString& version = QStringLiteral("1.0.0")) {
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = version;
    return TTarvisLocalServer::Create(fileName, options);
  }
  static std::shared_ptr<TAppointment> appt(uint8_t staff, TDateTime at, double minutes = 30,
                                            TAppointmentStatus status = asNormal) {
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(staff);
    a->SetDateTime(at);
    a->SetDuration(minutes / 1440.0);
    a->SetStatus(status);
    return a;
  }
  int32_t save(ITarvisServer& server, const std::shared_ptr<TAppointment>& a, bool notify = false) {
    server.Save(a, notify);
    return a->GetID();
  }

  testsupport::ScopedUserInteraction ui;
  QString fileName;
};

TEST_F(TarvisServerTest, DayQueryEndsAt235959AndLeavesOutCancelled) {
  auto server = open();
  const TDateTime lastSecond = Day + 86399.0 / 86400.0;
  const int32_t late = save(*server, appt(2, lastSecond));
  const int32_t morning = save(*server, appt(2, Day + 0.375));
  const int32_t midnight = save(*server, appt(2, Day));
  save(*server, appt(2, Day + 1));                        // next midnight
  save(*server, appt(2, Day + 0.5, 30, asCancelled));     // cancelled
  save(*server, appt(3, Day + 0.5));                      // another member
  EXPECT_EQ(server->ListStaffDayAppointments(2, Day + 0.7), (std::vector<int32_t>{midnight, morning, late}));
  EXPECT_EQ(server->ListStaffAppointmentsBetween(2, Day - 3, Day).size(), 3u);
  EXPECT_EQ(server->ListStaffAppointmentsBetween(2, Day, Day + 1).size(), 4u);

  auto cancelLate = std::dynamic_pointer_cast<TAppointment>(server->Get(late));
  cancelLate->SetStatus(asCancelled);
  server->Save(cancelLate, false);
  EXPECT_EQ(server->ListStaffDayAppointments(2, Day), (std::vector<int32_t>{midnight, morning}));
}

TEST_F(TarvisServerTest, LocationAndPatientQueries) {
  auto server = open();
  auto a = appt(1, Day + 0.4);
  a->SetLocation(3);
  a->SetPatientID(77);
  const int32_t first = save(*server, a);
  auto b = appt(1, Day - 10, 30, asCancelled);
  b->SetLocation(3);
  b->SetPatientID(77);
  const int32_t earlier = save(*server, b);
  EXPECT_EQ(server->ListLocationDayAppointments(3, Day), (std::vector<int32_t>{first}));
  EXPECT_EQ(server->ListPatientAppointments(77), (std::vector<int32_t>{earlier, first}));
}

TEST_F(TarvisServerTest, CancellingARecallTakesItOutOfTheRecallIndex) {
  auto server = open();
  auto a = appt(4, Day + 0.5);
  a->SetRecall(true);
  const int32_t id = save(*server, a);
  EXPECT_EQ(server->ListRecallAppointments(4, Day, Day + 1), (std::vector<int32_t>{id}));
  a->SetStatus(asCancelled);
  server->Save(a, false);
  EXPECT_TRUE(server->ListRecallAppointments(4, Day, Day + 1).empty());
  auto back = std::dynamic_pointer_cast<TAppointment>(server->Get(id));
  back->SetStatus(asNormal);
  EXPECT_FALSE(back->GetRecall());  // stored without the flag
}

TEST_F(TarvisServerTest, AppointmentBlocksKeepTheShapeAndOrderAsked) {
  auto server = open();
  save(*server, appt(1, Day + 0.5, 20));
  save(*server, appt(2, Day + 1 + 0.25, 15));
  save(*server, appt(2, Day + 1 + 0.75, 45));
  save(*server, appt(2, Day + 1 + 0.3, 10, asCancelled));
  save(*server, appt(2, Day + 3 + 0.1));  // after the range
  // At a day's edges: the last second belongs to the day, the half second after it
  // to no day, midnight to the next day.
  const TDateTime lastSecond = Day + 1 + 86399.0 / 86400.0;
  save(*server, appt(2, lastSecond, 5));
  save(*server, appt(2, Day + 1 + 86399.5 / 86400.0, 5));
  save(*server, appt(1, Day + 2, 10));
  TAppointmentBlocks blocks;
  server->GetAppointmentBlocks({2, 1}, Day + 0.9, Day + 2.1, blocks);
  ASSERT_EQ(blocks.size(), 3u);
  for (const auto& day : blocks) ASSERT_EQ(day.size(), 2u);
  EXPECT_TRUE(blocks[0][0].empty());
  EXPECT_EQ(blocks[0][1], (std::vector<TAppointmentBlock>{{Day + 0.5, 20 / 1440.0}}));
  EXPECT_EQ(blocks[1][0], (std::vector<TAppointmentBlock>{
                              {Day + 1.25, 15 / 1440.0}, {Day + 1.75, 45 / 1440.0}, {lastSecond, 5 / 1440.0}}));
  EXPECT_TRUE(blocks[1][1].empty());
  EXPECT_TRUE(blocks[2][0].empty());
  EXPECT_EQ(blocks[2][1], (std::vector<TAppointmentBlock>{{Day + 2, 10 / 1440.0}}));
  // Each day holds what the day query of that member finds.
  for (int d = 0; d < 3; ++d)
    for (const uint8_t staff : {2, 1})
      EXPECT_EQ(blocks[size_t(d)][staff == 2 ? 0 : 1].size(), server->ListStaffDayAppointments(staff, Day + d).size());
  // A range that ends before it starts has no days; no staff gives empty days.
  server->GetAppointmentBlocks({2}, Day + 2, Day, blocks);
  EXPECT_TRUE(blocks.empty());
  server->GetAppointmentBlocks({}, Day, Day + 1, blocks);
  EXPECT_EQ(blocks, TAppointmentBlocks(2));
}

// Each day of the blocks holds what that day's own query would: from midnight with a
// duration of at least 0 up to the day's last second, whatever lies between days.
TEST_F(TarvisServerTest, AppointmentBlocksKeepEachDaysBounds) {
  auto server = open();
  const double lastSecond = 86399.0 / 86400.0;
  save(*server, appt(3, Day + 0.5));
  save(*server, appt(3, Day + 86399.5 / 86400.0));  // after the day's last second
  save(*server, appt(3, Day + 1, -10));              // midnight, below a duration of 0
  save(*server, appt(3, Day + 1, 0));
  save(*server, appt(3, Day + 1 + lastSecond, 20));
  save(*server, appt(3, Day + 2.4));
  save(*server, appt(4, Day + 1.5));
  TAppointmentBlocks blocks;
  server->GetAppointmentBlocks({3}, Day, Day + 2, blocks);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0][0], (std::vector<TAppointmentBlock>{{Day + 0.5, 30 / 1440.0}}));
  EXPECT_EQ(blocks[1][0], (std::vector<TAppointmentBlock>{{Day + 1, 0}, {Day + 1 + lastSecond, 20 / 1440.0}}));
  EXPECT_EQ(blocks[2][0], (std::vector<TAppointmentBlock>{{Day + 2.4, 30 / 1440.0}}));
  for (int d = 0; d < 3; ++d) EXPECT_EQ(blocks[size_t(d)][0].size(), server->ListStaffDayAppointments(3, Day + d).size());
}

TEST_F(TarvisServerTest, AppointmentBlocksLoadNoObject) {
  auto server = open();
  for (int i = 0; i < 5; ++i) {
    auto a = std::make_shared<TCountingAppointment>();
    a->SetStaffID(1);
    a->SetDateTime(Day + 0.3 + i * 0.05);
    a->SetDuration(0.01);
    server->Save(a, false);
  }
  TCountingAppointment::made = 0;
  TAppointmentBlocks blocks;
  server->GetAppointmentBlocks({1}, Day, Day, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][0].size(), 5u);
  EXPECT_EQ(TCountingAppointment::made, 0);
  for (int32_t id : server->ListStaffDayAppointments(1, Day)) server->Get(id);  // the counter does count loads
  EXPECT_EQ(TCountingAppointment::made, 5);
}

TEST_F(TarvisServerTest, AppointmentEventFiresTwiceOnceOnce) {
  auto server = open();
  std::vector<std::pair<int, TDateTime>> events;
  server->SetOnAppointmentChanged([&](IDataServer* sender, uint8_t staff, TDateTime day) {
    EXPECT_EQ(sender, static_cast<IDataServer*>(server.get()));
    events.emplace_back(staff, day);
  });
  auto a = appt(5, Day + 0.6);
  server->Save(a, true);
  EXPECT_EQ(events.size(), 2u);
  server->Save(a, false);
  EXPECT_EQ(events.size(), 3u);
  server->Delete(a->GetID());
  EXPECT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e, (std::pair<int, TDateTime>{5, Day}));
  // Other objects fire nothing.
  server->Save(std::make_shared<TDentalPatient>(), true);
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(TarvisServerTest, CountersAndEdiNumbersSurviveARestart) {
  int32_t highest = 0;
  {
    auto server = open();
    SetDataServer(server);
    highest = server->GetHighestID();
    EXPECT_EQ(server->Load(TCounters::FixedID), nullptr);  // held unsaved until a number changes
    EXPECT_EQ(server->GetCounterValue(ctPatient), 0);
    EXPECT_EQ(TCountersHelper::NextEdiFileNumber(), 1);
    EXPECT_EQ(TCountersHelper::NextEdiFileNumber(), 2);
    EXPECT_EQ(TCountersHelper::NextEdiRef(), 1);
    TCountersHelper::SetEdiTransmissionSerialNo(40);
    EXPECT_EQ(TCountersHelper::NextEdiTransmissionSerialNo(), 41);
    auto prefs = TCountersHelper::CachedEdiPreferences();
    EXPECT_EQ(prefs->GetID(), TEdiPreferences::FixedID);
    EXPECT_EQ(prefs->PhoneNumberCount(), 2);
    EXPECT_EQ(TEdiHelper::GetOrCreateEdiPreferences()->GetRevision(), 1);  // stored once
    EXPECT_EQ(server->GetHighestID(), highest);  // fixed IDs are not counted
    // A newer copy saved elsewhere reaches the cached one.
    auto newer = std::dynamic_pointer_cast<TEdiPreferences>(server->Get(TEdiPreferences::FixedID));
    newer->SetSiteNumber("A1234");
    server->SaveDirect(newer, true);
    EXPECT_EQ(TCountersHelper::CachedEdiPreferences()->GetSiteNumber(), "A1234");
    EXPECT_EQ(server->Load(0x7FFFFFFD), nullptr);  // another fixed record: not made
    TCountersHelper::ReleaseObserver();
    SetDataServer(nullptr);
  }
  auto server = open();
  SetDataServer(server);
  EXPECT_EQ(TCountersHelper::GetCounterValue(ctEdiFileNumber), 2);
  EXPECT_EQ(TCountersHelper::GetCounterValue(ctEdiRef), 1);
  EXPECT_EQ(TCountersHelper::GetCounterValue(ctEdiTransmissionSerialNo), 41);
  EXPECT_EQ(TEdiHelper::GetOrCreateEdiPreferences()->GetRevision(), 2);
  EXPECT_EQ(server->GetHighestID(), highest);
}

TEST_F(TarvisServerTest, EdiOffsetsAreAppliedEvenWhenStartupChecksAreSkipped) {
  {
    auto server = open();
    auto prefs = std::make_shared<TEdiPreferences>();
    prefs->SetCourseIdOffset(100);
    prefs->SetTransmissionIdOffset(7);
    server->Save(prefs, false);
    server->SetCounterValue(ctEdiRef, 5);
  }
  setBool(HKEY_CURRENT_USER, "Software\\Arvale\\Startup", "SkipStartupChecks", true);
  ui.fake->busyCalls = 0;
  testsupport::DebugLogCapture debugLog;
  auto server = open();
  EXPECT_EQ(debugLog.startingWith("Adding "),
            (QStringList{"Adding ctEdiRef offset to counter value: 5 + 100 = 105",
                         "Adding ctEdiFileNumber offset to counter value: 0 + 7 = 7"}));
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), 105);
  EXPECT_EQ(server->GetCounterValue(ctEdiFileNumber), 7);
  auto prefs = std::dynamic_pointer_cast<IEdiPreferences>(server->Get(TEdiPreferences::FixedID));
  EXPECT_EQ(prefs->GetCourseIdOffset(), 0);
  EXPECT_EQ(prefs->GetTransmissionIdOffset(), 0);
  EXPECT_EQ(ui.fake->busyCalls, 0);
  server.reset();
  auto again = open();  // applied once
  EXPECT_EQ(again->GetCounterValue(ctEdiRef), 105);
}

TEST_F(TarvisServerTest, StartupBracketSetsTheDataServerAndEnds) {
  auto server = open();
  EXPECT_EQ(DataServer(), server);
  EXPECT_EQ(server->GetUpdateDepth(), 0);
  EXPECT_EQ(ui.fake->busyCalls, 1);
  EXPECT_EQ(ui.fake->busyDepth, 0);
}

TEST_F(TarvisServerTest, StaffMemberIsIn) {
  auto server = open();
  auto staff = std::make_shared<TStaff>();
  TDentist* dentist = staff->NewDentist();
  const int32_t id = dentist->ID;
  server->Save(staff, false);
  int changes = 0;
  server->SetOnObjectChanged([&](IDataServer*, int32_t, uint8_t) { ++changes; });
  server->SetStaffMemberIsIn(uint8_t(id), true);
  server->SetStaffMemberIsIn(uint8_t(id), true);  // no change: no save
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(std::dynamic_pointer_cast<IStaff>(server->Get(TStaff::FixedID))->GetByID(id)->IsIn);
  try {
    server->SetStaffMemberIsIn(99, true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "No staff member with ID 99");
  }
}

TEST_F(TarvisServerTest, PatientCoursesBetweenAnswersAnEmptyList) {
  auto server = open();
  EXPECT_TRUE(server->ListPatientCoursesBetween(1, Day, Day).empty());
}

TEST_F(TarvisServerTest, AppointmentLogReadsBackAsCsv) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(1042);
  patient->SetTitle("Mrs");
  patient->SetForename("Jane \"JJ\"");
  patient->SetSurname("Smith, Jr");
  {
    auto server = open();
    SetDataServer(server);
    auto staff = std::make_shared<TStaff>();
    TDentist* dentist = staff->NewDentist();
    dentist->SetInitials("ABC");
    server->Save(staff, false);
    server->Save(patient, false);
    server->SetAppointmentLogging(true);
    EXPECT_TRUE(server->GetAppointmentLogging());

    auto a = appt(uint8_t(dentist->ID), EncodeDate(2025, 3, 7) + EncodeTime(14, 5, 0, 0), 90);
    a->SetPatientID(patient->GetID());
    server->Save(a, true);
    auto free = appt(9, EncodeDate(2025, 3, 8) + EncodeTime(9, 0, 0, 0), 30);
    server->Save(free, false);
    server->Delete(free->GetID());
    // A patient that cannot be fetched still gives a row, and the save stands.
    auto lost = appt(uint8_t(dentist->ID), EncodeDate(2025, 3, 9) + 0.5, 5);
    lost->SetPatientID(999);
    {
      testsupport::DebugLogCapture debugLog;
      server->Save(lost, false);
      EXPECT_EQ(debugLog.startingWith("Appointment log"),
                QStringList{"Appointment log: Object 999 does not exist (EDataServerError)"});
    }
    server->SetAppointmentLogging(false);
    server->Save(a, false);  // not logged
    SetDataServer(nullptr);
  }
  const QString log = path("Server/AppointmentLog.csv");
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith(
      "\"Date Logged\",\"Appt ID\",\"Operation\",\"Revision\",\"Staff\",\"Appt Date\",\"Appt Time\",\"Duration\","
      "\"Patient Code\",\"Patient Name\"\r\n"));
  EXPECT_EQ(bytes.indexOf("\r\n"), 119);  // 121 bytes with the line end

  QProcess python;
  python.start("python3", {"-c",
                           "import csv,sys\n"
                           "for row in csv.reader(open(sys.argv[1], newline='', encoding='cp1252')):\n"
                           "  print('|'.join(row[1:]))\n",
                           log});
  ASSERT_TRUE(python.waitForFinished(30000));
  const QStringList rows = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 5) << rows.join("\n").toStdString();
  EXPECT_EQ(rows[0].toStdString(), "Appt ID|Operation|Revision|Staff|Appt Date|Appt Time|Duration|Patient Code|Patient Name");
  EXPECT_EQ(rows[1].toStdString(), "2|Saved|1|ABC|07-Mar-2025|2:05pm|1h 30m|1042|Mrs Jane \"JJ\" Smith, Jr");
  EXPECT_EQ(rows[2].toStdString(), "3|Saved|1|*9|08-Mar-2025|9:00am|0h 30m|<Free Text>|");
  EXPECT_EQ(rows[3].toStdString(), "3|Deleted|1|*9|08-Mar-2025|9:00am|0h 30m|<Free Text>|");
  EXPECT_EQ(rows[4].toStdString(), "4|Saved|1|ABC|09-Mar-2025|12:00pm|0h 05m|(ID=999)|");

  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\Arvale\\Debugging"));
  EXPECT_FALSE(registry.ReadBool("AppointmentLog", true));

  auto server = open();
  EXPECT_NE(server->Load(4), nullptr);  // the save whose patient was missing survived
  EXPECT_FALSE(server->GetAppointmentLogging());
}

TEST_F(TarvisServerTest, ALogThatCannotBeWrittenNeverFailsTheSave) {
  // Every write to the log fails: the device is full.
  ASSERT_TRUE(QFile::link("/dev/full", path("Server/AppointmentLog.csv")));
  int32_t id = 0;
  {
    auto server = open();
    server->SetAppointmentLogging(true);
    auto a = appt(1, Day + 0.5);
    EXPECT_NO_THROW(server->Save(a, true));
    id = a->GetID();
    EXPECT_NO_THROW(server->Delete(id));
    auto b = appt(1, Day + 0.6);
    server->Save(b, false);
    id = b->GetID();
  }
  auto server = open();
  EXPECT_NE(server->Load(id), nullptr);
  EXPECT_EQ(server->ListStaffDayAppointments(1, Day), (std::vector<int32_t>{id}));
}

TEST_F(TarvisServerTest, AnAppointmentLogSwitchThatCannotBeRecordedIsNotChanged) {
  auto server = open();
  FaultInjectionEnv env;
  settings::setEnv(&env);
  env.failWriteAt(1);
  try {
    server->SetAppointmentLogging(true);
    ADD_FAILURE() << "switched on";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Unable to open registry key");
  }
  settings::setEnv(nullptr);
  EXPECT_FALSE(server->GetAppointmentLogging());
  server->Save(appt(1, Day), false);
  EXPECT_LE(QFileInfo(path("Server/AppointmentLog.csv")).size(), 121);  // no row, at most the header
  server->SetAppointmentLogging(true);
  EXPECT_TRUE(server->GetAppointmentLogging());
}

TEST_F(TarvisServerTest, AnAppointmentLogThatCannotBeOpenedNeitherStopsTheStartNorChangesTheSwitch) {
  ASSERT_TRUE(QDir().mkpath(path("Server/AppointmentLog.csv")));  // a folder in its place
  setBool(HKEY_LOCAL_MACHINE, "Software\\Arvale\\Debugging", "AppointmentLog", true);
  std::shared_ptr<TTarvisLocalServer> server;
  {
    testsupport::DebugLogCapture debugLog;
    server = open();
    const QStringList lines = debugLog.startingWith("The appointment log is off: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(path("Server/AppointmentLog.csv"))) << lines[0].toStdString();
  }
  EXPECT_FALSE(server->GetAppointmentLogging());
  const int32_t id = save(*server, appt(1, Day + 0.5));
  EXPECT_EQ(server->ListStaffDayAppointments(1, Day), std::vector<int32_t>{id});

  setBool(HKEY_LOCAL_MACHINE, "Software\\Arvale\\Debugging", "AppointmentLog", false);
  EXPECT_THROW(server->SetAppointmentLogging(true), EArvaleError);
  EXPECT_FALSE(server->GetAppointmentLogging());
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\Arvale\\Debugging"));
  EXPECT_FALSE(registry.ReadBool("AppointmentLog", true));
}

TEST_F(TarvisServerTest, TheServersLogLinesGoToTheTextLog) {
  open().reset();
  SetDataServer(nullptr);  // the start-up made it the process-wide one: now it closes
  QFile log(AppLogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(log.readAll());
  for (const char* line : {"Opening DataServer", "Opened DataServer", "Closing DataServer", "Closed DataServer"})
    EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
}

TEST_F(TarvisServerTest, AppointmentLogSwitchIsReadAtStart) {
  setBool(HKEY_LOCAL_MACHINE, "Software\\Arvale\\Debugging", "AppointmentLog", true);
  auto server = open();
  EXPECT_TRUE(server->GetAppointmentLogging());
  EXPECT_TRUE(QFile::exists(path("Server/AppointmentLog.csv")));
}

TEST_F(TarvisServerTest, SizeGuardAtItsThresholds) {
  int32_t id = 0;
  {
    auto server = open();
    id = save(*server, appt(1, Day));
  }
  const QString header = QStringLiteral("Arvale Server");
  const struct {
    int64_t size;
    bool warned, stopped;
  } cases[] = {{TTarvisServer::WarningSize - 1, false, false},
               {TTarvisServer::WarningSize, true, false},
               {TTarvisServer::StopSize - 1, true, false},
               {TTarvisServer::StopSize, false, true}};
  QFile data(fileName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(::truncate(QFile::encodeName(fileName).constData(), c.size), 0);
    ui.fake->messages.clear();
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    const QByteArray head = data.read(4096);
    data.close();
    if (c.stopped) {
      try {
        open();
        ADD_FAILURE() << "a server was made";
      } catch (const EAbort& e) {
        EXPECT_EQ(e.message(), TTarvisServer::StopAbortText);
      }
      ASSERT_EQ(ui.fake->messages.size(), 1u);
      EXPECT_EQ(ui.fake->messages[0].kind, MessageKind::Error);
      EXPECT_EQ(ui.fake->messages[0].text,
                "Your data file has grown too large!\r\n\r\nArvale Server must now close.\r\n\r\n"
                "Please contact Brindlewick to get the file defragged.");
    } else {
      auto server = open();
      EXPECT_NE(server->Load(id), nullptr);
      ASSERT_EQ(ui.fake->messages.size(), c.warned ? 1u : 0u);
      if (c.warned) {
        EXPECT_EQ(ui.fake->messages[0].caption, header);
        EXPECT_EQ(ui.fake->messages[0].kind, MessageKind::Warning);
        EXPECT_EQ(ui.fake->messages[0].text,
                  "Your data file is growing dangerously large!\r\n\r\nArvale Server will run for now but if the "
                  "file\r\ncontinues to grow, Arvale will eventually refuse to start.\r\n\r\n"
                  "Please contact Brindlewick to get the file defragged.");
      }
    }
    EXPECT_EQ(QFileInfo(fileName).size(), c.size);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.read(4096), head);
    data.close();
  }
}

TEST_F(TarvisServerTest, ANewVersionRebuildsTheKeysOnce) {
  const QString keyFile = path("Server/Arvale.key");
  {
    testsupport::DebugLogCapture debugLog;
    auto server = open("1.0.0");
    save(*server, appt(1, Day + 0.5));
    EXPECT_EQ(debugLog.startingWith("This version"),
              QStringList{"This version is 1.0.0, previous version was <not set>, deleting key file " + keyFile});
  }
  ASSERT_TRUE(QFile::exists(keyFile));
  setBool(HKEY_LOCAL_MACHINE, "Software\\Arvale\\Debugging", "ReportRekeyStats", true);
  const struct {
    const char* version;
    bool rebuilt;
  } starts[] = {{"1.0.0", false}, {"1.1.0", true}, {"1.1.0", false}};
  const char* previous = "1.0.0";
  for (const auto& s : starts) {
    ui.fake->messages.clear();
    testsupport::DebugLogCapture debugLog;
    auto server = open(s.version);
    EXPECT_EQ(ui.fake->messages.size(), s.rebuilt ? 1u : 0u) << s.version;
    EXPECT_EQ(debugLog.startingWith("This version"),
              s.rebuilt ? QStringList{QStringLiteral("This version is %1, previous version was %2, deleting key file %3")
                                          .arg(s.version, previous, keyFile)}
                        : QStringList{});
    previous = s.version;
    EXPECT_EQ(server->ListStaffDayAppointments(1, Day).size(), 1u);
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\Arvale\\Startup"));
    EXPECT_EQ(registry.ReadString("Version"), s.version);
  }
}

TEST_F(TarvisServerTest, AVersionIsRecordedOnlyOnceTheOldKeysAreGone) {
  {
    auto server = open("1.0.0");
    save(*server, appt(1, Day + 0.5));
  }
  // A key file that cannot be deleted: a folder with something in it stands in its place.
  const QString keyFile = path("Server/Arvale.key");
  ASSERT_TRUE(QFile::remove(keyFile));
  ASSERT_TRUE(QDir().mkpath(keyFile + "/inside"));
  SetDataServer(nullptr);
  TTarvisServerOptions options;
  options.Version = "2.0.0";
  EXPECT_ANY_THROW(TTarvisLocalServer::Create(fileName, options));
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\Arvale\\Startup"));
  EXPECT_EQ(registry.ReadString("Version"), "1.0.0");
}

TEST_F(TarvisServerTest, RekeyStatisticsFollowAltAndTheSetting) {
  {
    auto server = open("1.0.0");
  }
  const struct {
    const char* version;
    bool alt;
    int setting;  // -1: missing
    bool shown;
  } cases[] = {{"2", false, -1, false}, {"3", true, -1, true}, {"4", false, 1, true}, {"5", true, 0, true},
               {"6", false, 0, false}};
  for (const auto& c : cases) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    registry.OpenKey("Software\\Arvale\\Debugging", true);
    if (c.setting < 0) registry.DeleteValue("ReportRekeyStats");
    else registry.WriteBool("ReportRekeyStats", c.setting == 1);
    ui.fake->modifiers = c.alt ? ModifierKey::Alt : ModifierKey::None;
    ui.fake->messages.clear();
    open(c.version);
    EXPECT_EQ(ui.fake->messages.size(), c.shown ? 1u : 0u) << c.version;
  }
}

TEST_F(TarvisServerTest, IndexesAreThePracticeIndexesInOrder) {
  auto server = open();
  const QStringList names = TTarvisServer::IndexNames();
  // In the practice's order.
  const QStringList expected = {
      "PatientByCode", "PatientBySurname", "PatientByInitialSurname", "ApptByStaffDateDuration",
      "ApptByLocationDate", "ApptByPatientIDDate", "ApptByRecall", "ChartLayoutByID", "FeeScaleByDate", "PatientByDentist",
      "PatientByDentistRecallLetter", "PatientByDentistRecallNonLetter", "PatientByHygienistRecall",
      "PatientByStaffMoneyDue", "PatientByStaffOpenMoneyDue", "PatientByStaffLastVisitOpenCourses",
      "PatientByDentistLapseDate", "PatientByDentistLastVisit", "PaymentByPatient", "CoursesByPatientID",
      "DpdByInterchangeIDSegment",
      "DpdBulletinByDate", "EdiTransmissionByTime", "EdiTransmissionBySerialNo", "EdiTransmissionInTransit",
      "EdiTransmissionAwaitingResponse", "ScheduleInfoByMonthNumber", "ScheduleInfoByDateRequested",
      "ScheduleInfoByTransactionId", "PaymentByStaffDate", "CourseByDate", "CourseByUnreconciled",
      "CourseByEdiReady", "CourseByTransmissionID", "CourseByEdiStatusSentDate", "CourseByEdiRef",
      "CourseBySentDateID", "CourseByTransactionId", "CourseBySttlExpiry"};
  EXPECT_EQ(names, expected);
  for (const QString& name : names) EXPECT_NE(server->GetServerKey(name), nullptr) << name.toStdString();
}

}  // namespace

namespace {

// A stored patient with what the practice's patient queries look at.
struct TPatientRow {
  const char* key;  // the test's name for it
  int32_t code;
  const char* surname;
  const char* forename;
  uint8_t dentist;
  TDateTime recall;
  TRecallType recallType;
  TDateTime hygienistRecall;
  double closedBalance;
  double openingBalance;  // with no totals: the outstanding balance
};

std::shared_ptr<TDentalPatient> patientOf(const TPatientRow& row) {
  auto p = std::make_shared<TDentalPatient>();
  p->SetCode(row.code);
  p->SetSurname(row.surname);
  p->SetForename(row.forename);
  p->SetDentist(row.dentist);
  p->SetRecallDate(row.recall);
  p->SetRecallType(row.recallType);
  p->SetHygienistRecallDate(row.hygienistRecall);
  p->SetClosedBalance(row.closedBalance);
  p->SetOpeningBalance(row.openingBalance);
  p->SetOutstandingBalance(row.openingBalance);
  p->SetDOB(EncodeDate(1970, 1, 1));
  return p;
}

}  // namespace

TEST_F(TarvisServerTest, PatientQueriesFollowTheSavesThatChangeTheirConditions) {
  const TPatientRow rows[] = {
      {"smith", 5, "Smith", "John", 2, Day + 10, TRecallType::rtLetter, Day + 3, 12.5, 0},
      {"smithson", 6, "Smithsonian", "Jane", 2, Day + 40, TRecallType::rtSms, 0, 0.005, 4},
      {"smyth", 7, "Smyth", "Jill", 3, Day + 10, TRecallType::rtEmail, Day + 40, 0, 0},
      {"smit", 8, "Smit", "Anna", 2, 0, TRecallType::rtLetter, Day + 20, 0.0051, 0.004},
  };
  auto server = open();
  SetDataServer(server);
  std::map<std::string, int32_t> ids;
  std::map<int32_t, std::string> keys;
  std::map<std::string, std::shared_ptr<TDentalPatient>> patients;
  for (const auto& row : rows) {
    auto p = patientOf(row);
    server->Save(p, false);
    ids[row.key] = p->GetID();
    keys[p->GetID()] = row.key;
    patients[row.key] = p;
  }
  const auto names = [&](const std::vector<int32_t>& found) {
    std::vector<std::string> out;
    for (int32_t id : found) out.push_back(keys.count(id) ? keys[id] : std::to_string(id));
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  const auto check = [&](const char* when, const std::vector<std::pair<std::function<std::vector<int32_t>()>, Names>>& cases) {
    SCOPED_TRACE(when);
    int n = 0;
    for (const auto& [query, expected] : cases) EXPECT_EQ(names(query()), expected) << "query " << n++;
  };
  const auto byCode = [&](int32_t code) {
    auto found = server->FindPatientByCode(code);
    return found ? std::vector<int32_t>{found->GetID()} : std::vector<int32_t>{};
  };
  check("as stored", {
      {[&] { return byCode(6); }, Names{"smithson"}},
      {[&] { return byCode(99); }, Names{}},
      {[&] { return server->ListPatientsBySurname(QChar(), "Smi"); }, Names{"smit", "smith", "smithson"}},
      {[&] { return server->ListPatientsBySurname('J', "Smi"); }, Names{"smith", "smithson"}},
      // The first eight characters count.
      {[&] { return server->ListPatientsBySurname(QChar(), "SmithsonXYZ"); }, Names{"smithson"}},
      {[&] { return server->ListDentistPatients(2); }, Names{"smit", "smith", "smithson"}},
      {[&] { return server->ListRecallPatients(true, 2, Day, Day + 30); }, Names{"smith"}},
      {[&] { return server->ListRecallPatients(false, 2, Day, Day + 60); }, Names{"smithson"}},
      {[&] { return server->ListRecallPatients(false, 3, Day, Day + 10); }, Names{"smyth"}},
      {[&] { return server->ListHygienistRecallPatients(Day, Day + 30); }, Names{"smit", "smith"}},
      {[&] { return server->ListMoneyDuePatients(2, false); }, Names{"smit", "smith"}},
      {[&] { return server->ListMoneyDuePatients(2, true); }, Names{"smithson"}},
  });

  // Saves that change the conditions: a new dentist, recalls switched off, a balance
  // paid, a new surname, a new number.
  patients["smith"]->SetDentist(3);
  patients["smithson"]->SetRecallFlags(0);
  patients["smit"]->SetClosedBalance(0);
  patients["smit"]->SetSurname("Brown");
  patients["smyth"]->SetCode(60);
  for (const auto& [key, p] : patients) server->Save(p, true);
  check("after the changes", {
      {[&] { return byCode(7); }, Names{}},
      {[&] { return byCode(60); }, Names{"smyth"}},
      {[&] { return server->ListPatientsBySurname(QChar(), "Smi"); }, Names{"smith", "smithson"}},
      {[&] { return server->ListDentistPatients(2); }, Names{"smit", "smithson"}},
      {[&] { return server->ListRecallPatients(true, 3, Day, Day + 30); }, Names{"smith"}},
      {[&] { return server->ListRecallPatients(false, 2, Day, Day + 60); }, Names{}},
      {[&] { return server->ListHygienistRecallPatients(Day, Day + 30); }, Names{"smit", "smith"}},
      {[&] { return server->ListMoneyDuePatients(2, false); }, Names{}},
      {[&] { return server->ListMoneyDuePatients(3, false); }, Names{"smith"}},
  });

  // Deleted: gone from every list.
  server->Delete(ids["smith"]);
  EXPECT_EQ(names(server->ListMoneyDuePatients(3, false)), Names{});
  EXPECT_EQ(names(server->ListHygienistRecallPatients(Day, Day + 30)), Names{"smit"});
  server->CheckPayments();
  SetDataServer(nullptr);
}

// The outstanding balance is not stored: a patient read back works it out from its
// opening balance and totals. However a caller left it in memory, the open money-due
// index holds what that read gives, so that the next save finds its entry (no entry
// left behind, none missing, no duplicate key).
TEST_F(TarvisServerTest, TheOpenMoneyDueIndexFollowsTheBalanceAReadWorksOut) {
  auto server = open();
  SetDataServer(server);
  struct Save {
    std::function<void(TDentalPatient&)> change;  // before the save
    bool listed;  // then among the dentist's patients with an open balance due
  };
  struct Case {
    const char* what;
    std::vector<Save> saves;  // of one new patient, in order
  };
  const Case cases[] = {
      {"a new patient with an opening balance", {{[](TDentalPatient& p) { p.SetOpeningBalance(25); }, true}}},
      {"owing only by hand, then given an opening balance",
       {{[](TDentalPatient& p) { p.SetOutstandingBalance(40); }, false},
        {[](TDentalPatient& p) { p.SetOpeningBalance(5); }, true}}},
      {"paid off by hand in memory only",
       {{[](TDentalPatient& p) { p.SetOpeningBalance(25); }, true},
        {[](TDentalPatient& p) { p.SetOutstandingBalance(0); }, true}}},
      {"its completed charges paid",
       {{[](TDentalPatient& p) { p.SetOpeningBalance(5); }, true},
        {[](TDentalPatient& p) { p.SetTotals({0, 0, 0, -5}, -5); }, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetSurname("Owes");
    patient->SetDentist(2);
    for (size_t i = 0; i < c.saves.size(); ++i) {
      SCOPED_TRACE(i);
      c.saves[i].change(*patient);
      ASSERT_NO_THROW(server->Save(patient, false));
      EXPECT_EQ(server->ListMoneyDuePatients(2, true),
                c.saves[i].listed ? std::vector<int32_t>{patient->GetID()} : std::vector<int32_t>{});
      const auto stored = std::dynamic_pointer_cast<IDentalPatient>(server->Load(patient->GetID()));
      EXPECT_EQ(stored->GetOutstandingBalance() > 0.005, c.saves[i].listed);
    }
    server->Delete(patient->GetID());
  }
  SetDataServer(nullptr);
}

TEST_F(TarvisServerTest, TheFactoryNumbersNewPatientsOneApartAcrossARestart) {
  testsupport::FixedClock clock(Day + 0.4);
  ASSERT_TRUE(DentalFactory());
  std::vector<int32_t> codes;
  for (int run = 0; run < 2; ++run) {
    auto server = open();
    SetDataServer(server);
    auto saved = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetID(), 0);
    EXPECT_EQ(saved->GetAcceptanceDate(), Day);
    EXPECT_EQ(saved->GetInitialAcceptanceDate(), Day);
    server->Save(saved, false);
    codes.push_back(saved->GetCode());
    codes.push_back(DentalFactory()->NewPatient()->GetCode());  // never saved: its number is used all the same
    SetDataServer(nullptr);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(open()->FindPatientByCode(3)->GetCode(), 3);
  SetDataServer(nullptr);
  // Without a data server, and without a patient window maker: clear errors.
  EXPECT_THROW(DentalFactory()->NewPatient(), EArvaleError);
  EXPECT_THROW(DentalFactory()->NewPatientForm(nullptr), EArvaleError);
}

namespace {

// Counts the objects saved with notification, by ID.
class TSavedObjects : public IServerObserver {
public:
  std::vector<int32_t> changed;
  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override { changed.push_back(object->GetID()); }
  void ObjectDeleted(int32_t) override {}
};

}  // namespace

TEST_F(TarvisServerTest, ACheckedInAppointmentRaisesItsPatientsLastVisit) {
  testsupport::FixedClock clock(Day + 0.4);  // today is Day
  const TDateTime visited = EncodeDate(2025, 12, 1);
  const struct {
    const char* what;
    TAppointmentStatus status;
    TDateTime at;
    const char* patient;  // "patient", "none" (an ID nothing has), "staff" (not a patient)
    TDateTime lastVisit;
    TDateTime before = 0;  // the patient's LastVisit before; 0: visited
  } cases[] = {
      {"checked in today", asCheckedIn, Day + 0.6, "patient", Day},
      {"checked in for a past day", asCheckedIn, Day - 2 + 0.6, "patient", Day - 2},
      {"checked in ahead of its day", asCheckedIn, Day + 3 + 0.6, "patient", Day},
      {"checked in a year ahead", asCheckedIn, Day + 365, "patient", Day},
      {"ahead, last visit already later than today", asCheckedIn, Day + 3, "patient", Day + 1, Day + 1},
      {"checked in earlier", asCheckedIn, visited - 3 + 0.6, "patient", visited},
      {"only booked", asNormal, Day + 0.6, "patient", visited},
      {"checked out", asCheckedOut, Day + 0.6, "patient", visited},
      {"no such patient", asCheckedIn, Day + 0.6, "none", visited},
      {"not a patient", asCheckedIn, Day + 0.6, "staff", visited},
  };
  auto server = open();
  SetDataServer(server);
  auto staff = std::make_shared<TStaff>();
  server->Save(staff, false);
  for (bool bracket : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bracket ? " in a bracket" : ""));
      const TDateTime before = c.before ? c.before : visited;
      auto patient = std::make_shared<TDentalPatient>();
      patient->SetLastVisit(before);
      server->Save(patient, false);
      auto observer = std::make_shared<TSavedObjects>();
      server->AddObserver(observer);
      const int32_t patientID = std::string(c.patient) == "patient" ? patient->GetID()
                                : std::string(c.patient) == "staff" ? staff->GetID()
                                                                     : 999;
      auto a = appt(1, c.at, 30, c.status);
      a->SetPatientID(patientID);
      testsupport::DebugLogCapture debugLog;
      if (bracket) server->BeginUpdate();
      EXPECT_NO_THROW(server->Save(a, false));
      if (bracket) server->EndUpdate();
      auto stored = std::dynamic_pointer_cast<IPatient>(server->Load(patient->GetID()));
      EXPECT_EQ(stored->GetLastVisit(), c.lastVisit);
      EXPECT_EQ(observer->changed, c.lastVisit == before ? std::vector<int32_t>{} : std::vector<int32_t>{patient->GetID()});
      EXPECT_EQ(debugLog.startingWith("Appointment").size(), std::string(c.patient) == "patient" ? 0 : 1);
      EXPECT_NE(server->Load(a->GetID()), nullptr);
      server->RemoveObserver(observer);
    }
  }
  SetDataServer(nullptr);
}

namespace {

std::shared_ptr<TChartLayout> chartLayout(const QString& name) {
  auto layout = std::make_shared<TChartLayout>();
  layout->SetLayoutName(name);
  auto* button = static_cast<TTreatmentButton*>(layout->NewButton(TTreatmentButton::StaticClass()));
  button->AddTreatment(0, QStringLiteral("1411"), name + QStringLiteral(" filling"), QString())->SetIconID(3, 7);
  return layout;
}

QStringList namesOf(const ITarvisLocalServer::TChartLayoutList& list) {
  QStringList names;
  for (const auto& [name, layout] : list) {
    EXPECT_EQ(layout->GetLayoutName(), name);
    names << name;
  }
  return names;
}
}  // namespace

TEST_F(TarvisServerTest, ChartLayoutsAreListedInKeyOrderDeletedAndBuiltAgain) {
  std::vector<int32_t> ids;
  {
    auto server = open();
    for (const char* name : {"Restorative", "Perio", "Surgery"}) {
      auto layout = chartLayout(QString::fromLatin1(name));
      server->Save(layout, false);
      ids.push_back(layout->GetID());
    }
  }
  auto server = open();
  EXPECT_EQ(server->ListChartLayoutIDs(), ids);
  const auto& list = server->GetChartLayouts();
  EXPECT_EQ(namesOf(list), QStringList({"Restorative", "Perio", "Surgery"}));
  // The layouts come back with their buttons.
  EXPECT_EQ(list[0].second->GetIconForCode(QStringLiteral("1411"), 3, false), 7);
  EXPECT_EQ(&server->GetChartLayouts(), &list);

  server->DeleteChartLayout(1);
  server->DeleteChartLayout(5);
  server->DeleteChartLayout(-1);
  EXPECT_EQ(namesOf(server->GetChartLayouts()), QStringList({"Restorative", "Surgery"}));
  EXPECT_EQ(server->ListChartLayoutIDs(), std::vector<int32_t>({ids[0], ids[2]}));
  EXPECT_FALSE(server->Load(ids[1]));

  auto added = chartLayout(QStringLiteral("Ortho"));
  server->Save(added, false);
  // The list is kept until it is freed; then it is built again from the store.
  EXPECT_EQ(server->GetChartLayouts().size(), 2);
  server->FreeChartLayouts();
  EXPECT_EQ(namesOf(server->GetChartLayouts()), QStringList({"Restorative", "Surgery", "Ortho"}));

  // A key file made before the index existed is rebuilt with it.
  SetDataServer(nullptr);
  server.reset();
  QFile::remove(fileName.left(fileName.size() - 3) + QStringLiteral("key"));
  server = open();
  EXPECT_EQ(server->ListChartLayoutIDs(), std::vector<int32_t>({ids[0], ids[2], added->GetID()}));
}

namespace {

TEST_F(TarvisServerTest, AnObjectSavedThreeTimesInOneBracketKeepsOnlyItsLastKeys) {
  // Each save changes what the patient indexes read; the third grows the patient past
  // its block. Before the bracket the patient is stored already, or not at all.
  const TPatientRow versions[] = {
      {"first", 11, "Abbot", "Ann", 1, Day + 10, TRecallType::rtLetter, Day + 3, 12.5, 7},
      {"second", 12, "Baxter", "Bob", 2, Day + 20, TRecallType::rtSms, 0, 0, 0},
      {"third", 13, "Crichton-Stuart-Macpherson-Wemyss", "Catriona Elspeth Morag", 3, Day + 30,
       TRecallType::rtLetter, Day + 9, 4, 9},
  };
  const char* const indexes[] = {"PatientByCode",         "PatientBySurname",           "PatientByInitialSurname",
                                 "PatientByDentist",      "PatientByDentistRecallLetter", "PatientByHygienistRecall",
                                 "PatientByStaffMoneyDue", "PatientByStaffOpenMoneyDue", "PatientByDentistLastVisit"};
  for (const bool storedBefore : {true, false}) {
    SCOPED_TRACE(storedBefore ? "stored before the bracket" : "new in the bracket");
    QDir(path("Server")).removeRecursively();
    QDir().mkpath(path("Server"));
    auto server = open();
    SetDataServer(server);
    // What the indexes hold for the patient saved once with the last values: the
    // entries the three saves must leave.
    auto once = patientOf(versions[2]);
    server->Save(once, false);
    std::map<std::string, size_t> expected;
    for (const char* index : indexes) {
      const auto ids = server->ListKeyIDs(index);
      expected[index] = size_t(std::count(ids.begin(), ids.end(), once->GetID()));
    }
    server->Delete(once->GetID());

    std::shared_ptr<TDentalPatient> patient;
    if (storedBefore) {
      patient = patientOf({"before", 10, "Zed", "Zoe", 4, 0, TRecallType::rtLetter, 0, 0, 0});
      server->Save(patient, false);
    }
    server->BeginUpdate();
    for (const TPatientRow& version : versions) {
      auto next = patientOf(version);
      if (patient) {
        next->SetID(patient->GetID());
        next->SetRevision(patient->GetRevision());
      }
      server->Save(next, false);
      patient = next;
    }
    server->EndUpdate();
    const int32_t id = patient->GetID();
    const auto entries = [&](const char* index) {
      const auto ids = server->ListKeyIDs(index);
      return size_t(std::count(ids.begin(), ids.end(), id));
    };
    for (const char* index : indexes) EXPECT_EQ(entries(index), expected[index]) << index;
    EXPECT_EQ(server->ListDentistPatients(3), std::vector<int32_t>{id});
    EXPECT_TRUE(server->ListDentistPatients(1).empty());
    EXPECT_TRUE(server->ListDentistPatients(2).empty());
    EXPECT_EQ(server->FindPatientByCode(12), nullptr);
    ASSERT_NE(server->FindPatientByCode(13), nullptr);
    // Deleted: no entry of it is left anywhere.
    server->Delete(id);
    for (const char* index : indexes) EXPECT_EQ(entries(index), 0u) << index;
    server.reset();
    SetDataServer(nullptr);
  }
}

}  // namespace
