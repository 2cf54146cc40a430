// The main window of the client program: its data server is the proxy to the network
// data server stand-in (arvale-server, a child process on 127.0.0.1), and another
// client's save of the shown day reloads the book once.

#include "dataserver/ProxyServer.h"
#include "shell/Appoint.h"
#include "shell/TarvisMain.h"
#include "shell/tests/MainFormTestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <csignal>

namespace {

using shelltest::MainFormFixture;

class StandInServer {
public:
  explicit StandInServer(const QString& home) {
    m_process.setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
    m_process.setArguments({"--home", home, "--port-base", "0"});
    m_process.setStandardErrorFile(home + "/server.log");
    m_process.start();
    EXPECT_TRUE(m_process.waitForStarted());
    while (!m_process.canReadLine())
      if (!m_process.waitForReadyRead(60000)) {
        ADD_FAILURE() << "arvale-server gave no port base";
        return;
      }
    m_portBase = uint16_t(m_process.readLine().trimmed().toUInt());
  }
  ~StandInServer() {
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(30000)) m_process.kill();
  }
  std::shared_ptr<TTarvisProxyServer> Connect() const {
    auto proxy = TTarvisProxyServer::Create();
    auto transport = TWinsockProxyTransport::Create(m_portBase);
    transport->SetServerAddress("127.0.0.1");
    proxy->SetTransport(transport);
    return proxy;
  }

private:
  QProcess m_process;
  uint16_t m_portBase = 0;
};

class MainFormOverProxy : public MainFormFixture {
protected:
  void SetUp() override {
    MainFormFixture::SetUp();
    // The stand-in serves a folder of its own; this process talks to it only.
    SetDataServer(nullptr);
    server.reset();
    QDir().mkpath(path("stand-in/Server"));
    standIn = std::make_unique<StandInServer>(path("stand-in"));
    proxy = standIn->Connect();
    SetDataServer(proxy);
    mediator->Connect(proxy);
  }
  void TearDown() override {
    form.reset();
    SetDataServer(nullptr);
    if (proxy) proxy->SetTransport(nullptr);
    proxy.reset();
    standIn.reset();
    MainFormFixture::TearDown();
  }
  // Saves an appointment through this client before the window exists. Every save
  // tells every client its appointment's day, this one too: that message must reach
  // this process before the window exists, or it would count as a load.
  void saveBeforeTheWindow(const std::shared_ptr<TAppointment>& a) {
    std::atomic<int> told = 0;
    const TAppointmentChangedEvent previous =
        SetAppointmentChangedHook([&told](IDataServer*, uint8_t, TDateTime) { ++told; });
    proxy->Save(a, false);
    QElapsedTimer timer;
    timer.start();
    while (told == 0 && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    SetAppointmentChangedHook(previous);
    ASSERT_GT(told, 0);
  }
  // Stores the staff list through this client with Ann (1, current) and Ben (2).
  void storeStaff() {
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, "Ann Dent", 0x00FFFF);
    addDentist(*staff, "Ben Dent", 0xFF0000);
    proxy->Save(staff, false);
    mediator->staff = std::dynamic_pointer_cast<IStaff>(proxy->Load(TStaff::FixedID));
    mediator->currentStaffID = 1;
  }
  // Waits until the window has loaded the book `count` more times, or a while.
  bool waitForLoads(int count, int ms) {
    const int target = form->BookLoads() + count;
    QElapsedTimer timer;
    timer.start();
    while (form->BookLoads() < target && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return form->BookLoads() >= target;
  }

  std::unique_ptr<StandInServer> standIn;
  std::shared_ptr<TTarvisProxyServer> proxy;
  std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormOverProxy, AnotherClientsSaveOfTheShownDayReloadsTheBookOnce) {
  storeStaff();
  ASSERT_NO_FATAL_FAILURE(saveBeforeTheWindow(appointment(1, today() + EncodeTime(9, 0, 0, 0), 30, 0, "Staff meeting")));

  form = std::make_unique<TMainForm>();
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 1);
  EXPECT_EQ(form->DatePanelLabel()->text(), "Ann Dent - Monday, March 4, 2024");

  const auto other = standIn->Connect();
  other->Save(appointment(1, today() + EncodeTime(11, 0, 0, 0), 30, 0, "Lab call"), true);
  ASSERT_TRUE(waitForLoads(1, 10000));
  EXPECT_FALSE(waitForLoads(1, 500)) << "reloaded more than once";
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 2);

  // Another member's day: no reload.
  other->Save(appointment(2, today() + EncodeTime(11, 0, 0, 0), 30, 0, "Lab call"), true);
  EXPECT_FALSE(waitForLoads(1, 1000));
  other->SetTransport(nullptr);
}

TEST_F(MainFormOverProxy, AnotherClientsSaveOfAPatientTheBookShowsIsPaintedWithoutReloadingTheDay) {
  storeStaff();
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetForename("Ann");
  patient->SetSurname("Smith");
  proxy->Save(patient, false);
  auto booked = appointment(1, today() + EncodeTime(9, 0, 0, 0), 30, patient->GetID(), "Check-up");
  ASSERT_NO_FATAL_FAILURE(saveBeforeTheWindow(booked));
  form = std::make_unique<TMainForm>();
  const QRect box(10, 20, 300, 40);
  const auto painted = [&] { return shelltest::paintBox(*form, booked->GetID(), box, today()); };
  ASSERT_EQ(painted()->engine.texts.at(0).text, "Ann Smith");
  EXPECT_TRUE(painted()->engine.pixmaps.empty());
  const int loads = form->BookLoads();

  const auto other = standIn->Connect();
  auto changed = std::dynamic_pointer_cast<TDentalPatient>(other->Get(patient->GetID()));
  ASSERT_TRUE(changed);
  changed->SetForename("Anne");
  changed->SetSurname("Smythe");
  changed->SetMedicalAlert(true);
  other->Save(changed, true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return painted()->engine.texts.at(0).text == "Anne Smythe"; }, 10000));
  EXPECT_EQ(painted()->engine.pixmaps.size(), 1u);  // the medical alert
  EXPECT_EQ(form->BookLoads(), loads);
  other->SetTransport(nullptr);
}

}  // namespace
