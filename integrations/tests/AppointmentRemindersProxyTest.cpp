// The reminder run of the client program: its data server is the proxy to the network
// data server stand-in (arvale-server on 127.0.0.1), whose calls the run makes from
// its worker thread; the texts go to the fake gateway and are recorded on the server.

#include "dataserver/ProxyServer.h"
#include "dataserver/WinsockTransport.h"
#include "integrations/AppointmentReminders.h"
#include "integrations/AppointmentRemindersFrm.h"
#include "integrations/tests/FakeSmsGateway.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#ifdef ARVALE_SERVER_TOOL

namespace {

// Each test gets its own arvale-server process with a home in the temporary folder, and a proxy
// connected to it as the process-wide data server.
class AppointmentRemindersProxyTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("stand-in/Server"));
    m_server.setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
    // Port base 0 leaves the choice of ports to the server, which prints the base it took as a
    // line on its standard output. The loop below waits for that line before the transport is
    // made.
    m_server.setArguments({"--home", path("stand-in"), "--port-base", "0"});
    // Errors go to a log file, apart from the standard output the port base is read from.
    m_server.setStandardErrorFile(path("stand-in/server.log"));
    m_server.start();
    ASSERT_TRUE(m_server.waitForStarted(60000));
    while (!m_server.canReadLine()) ASSERT_TRUE(m_server.waitForReadyRead(60000)) << "arvale-server gave no port base";
    proxy = TTarvisProxyServer::Create();
    // The line still carries its line end, which trimmed() removes before the conversion to a
    // number.
    auto transport = TWinsockProxyTransport::Create(uint16_t(m_server.readLine().trimmed().toUInt()));
    transport->SetServerAddress("127.0.0.1");
    proxy->SetTransport(transport);
    SetDataServer(proxy);
    mediator = std::make_shared<testsupport::TFakeMediator>();
    SetMediator(mediator);
    // Errors of the run are collected instead of shown; the test expects the list to stay empty.
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { errors << e.what(); });
  }
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler);
    SetMediator(nullptr);
    SetDataServer(nullptr);
    // The proxy gives up its transport before the server process is asked to stop.
    if (proxy) proxy->SetTransport(nullptr);
    proxy.reset();
    ::kill(pid_t(m_server.processId()), SIGTERM);
    // The server gets 30 seconds to end after SIGTERM and is then killed, so that it is not still
    // running when its home folder is cleaned up.
    if (!m_server.waitForFinished(30000)) m_server.kill();
    TempFolders::TearDown();
  }

  testsupport::FixedClock clock{EncodeDate(2024, 3, 14) + EncodeTime(16, 0, 0, 0)};
  std::shared_ptr<TTarvisProxyServer> proxy;
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  TExceptionHandler previousHandler;
  QStringList errors;

private:
  QProcess m_server;
};

}  // namespace

TEST_F(AppointmentRemindersProxyTest, TheClientProgramRunsTheDayThroughTheServer) {
  FakeSmsGateway gateway;
  // A fatal failure inside a helper only returns from the helper; this macro makes it end the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(gateway.Start(home()));
  const TDateTime day = EncodeDate(2024, 3, 15);
  auto preferences = std::make_shared<TSmsPreferences>();
  preferences->SetSender("Smile Clinic");
  preferences->SetRemindersPrefix("See you on ");
  // The run is not handed these preferences: it loads them from the data server, so they must be
  // stored before it starts.
  proxy->SaveDirect(preferences, false);
  const int32_t dentist = mediator->staff->NewOfType(TStaffType::stDentist)->ID;
  std::vector<int32_t> ids;
  for (int hour : {9, 10, 11}) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(hour);
    p->SetSurname("Client");
    p->SetMobilePhone(QStringLiteral("07700 9000%1").arg(hour));
    proxy->Save(p, false);
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(static_cast<uint8_t>(dentist));
    a->SetDateTime(day + EncodeTime(hour, 0, 0, 0));
    // Times are counted in days, so 15 / 1440 is a quarter of an hour.
    a->SetDuration(15 / 1440.0);
    a->SetPatientID(p->GetID());
    proxy->Save(a, false);
    ids.push_back(a->GetID());
  }

  TAppointmentReminders reminders(
      [&](const std::shared_ptr<ISmsPreferences>& p) { return gateway.Sender(60, p->GetSender()); });
  QString summary;
  // Stands in for the window's modal exec. The wait keeps the event loop turning, so what the
  // worker thread reports can reach the window, and the summary is read before the click that
  // closes it.
  reminders.ExecWindow = [&](TAppointmentRemindersForm& window) {
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Progress().Finished(); }, 120000));
    summary = window.StatusLabel()->text();
    window.Button()->click();
    return window.result();
  };
  reminders.RunForDay(day);
  EXPECT_EQ(summary, "Finished! 3 reminders sent, 0 errors");
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
  EXPECT_EQ(gateway.Requests().size(), 3);
  // Reads each appointment back through the proxy, so the counts are those the server holds: one
  // reminder and the two credits the gateway charged for it.
  for (int32_t id : ids) {
    auto a = std::dynamic_pointer_cast<IAppointment>(proxy->Get(id));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetRemindersSent(), 1);
    EXPECT_EQ(a->GetReminderCreditsUsed(), 2);
  }
}

#endif
