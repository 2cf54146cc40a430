// The proxy against the network data server stand-in (arvale-server, a child process
// on 127.0.0.1): every operation it carries answers what the local server answers over
// the same data, the rest answer as the proxy itself does; notifications from another
// client, the server going away, the self-update from the server.

#include "dataserver/ProxyServer.h"
#include "model/DentalPatient.h"

#include "TransportTestSupport.h"

#include "model/claims/EdiTransmission.h"
#include "model/StaffUnit.h"
#include "platform/ApplicationException.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "dataserver/ClientUpdate.h"
#include "model/testsupport/StubeDentalServices.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

using testsupport::messageOf;
using testsupport::processEventsFor;
using testsupport::processEventsUntil;
using testsupport::ServerProcess;
using namespace std::chrono_literals;

namespace {

const TDateTime Day = 46000;  // 9 December 2025
constexpr double LastSecond = 86399.0 / 86400.0;
constexpr int MaxInt = std::numeric_limits<int32_t>::max();

std::shared_ptr<TAppointment> appointment(uint8_t staff, TDateTime at, int32_t patient = 0, uint8_t location = 0) {
  auto a = std::make_shared<TAppointment>();
  a->SetStaffID(staff);
  a->SetLocation(location);
  a->SetDateTime(at);
  a->SetDuration(30 / 1440.0);
  a->SetPatientID(patient);
  return a;
}

QString bytesOf(const std::shared_ptr<IDataObject>& object) {
  if (!object) return QStringLiteral("none");
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  object->SaveToStream(buffer);
  return QString::fromLatin1(buffer.data().toHex());
}

QString idsOf(const std::vector<int32_t>& ids) {
  QStringList texts;
  for (int32_t id : ids) texts << QString::number(id);
  return texts.join(u',');
}

// What an operation answered, or the text it failed with (the class aside: the proxy
// reports the server's failures as EServerError).
QString outcome(const std::function<QString()>& operation) {
  try {
    return operation();
  } catch (const Exception& e) {
    return QStringLiteral("error: ") + e.message();
  }
}

class ProxyAgainstServerTest : public testsupport::ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    m_previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { errors << e.what(); });
  }
  void TearDown() override {
    SetDataServer(nullptr);
    SetApplicationExceptionHandler(m_previousHandler);
    ClientFixture::TearDown();
  }
  // A proxy connected to the server.
  std::shared_ptr<TTarvisProxyServer> connect(const ServerProcess& server,
                                              std::shared_ptr<TWinsockProxyTransport>* transportOut = nullptr) {
    auto proxy = TTarvisProxyServer::Create();
    auto transport = TWinsockProxyTransport::Create(server.portBase());
    transport->SetServerAddress(QStringLiteral("127.0.0.1"));
    transport->SetTimeouts(10000, 200);
    proxy->SetTransport(transport);
    if (transportOut) *transportOut = transport;
    return proxy;
  }

  QStringList errors;

private:
  TExceptionHandler m_previousHandler;
};

// The operations the proxy carries, in one sequence of reads and changes, on the local
// server over a data folder and through the proxy over a copy of it: the same answers.
TEST_F(ProxyAgainstServerTest, CarriedOperationsAnswerAsTheLocalServer) {
  // The practice: a staff list, appointments of two members over two days, a
  // cancelled one, a recall.
  int32_t firstID = 0, cancelledID = 0;
  {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    auto staff = std::make_shared<TStaff>();
    staff->NewDentist();
    staff->NewDentist();
    staff->NewDentist();
    server->Save(staff, false);
    for (int i = 0; i < 6; ++i) {
      auto a = appointment(uint8_t(i % 2 ? 3 : 2), Day + i / 2 + 0.375 + i * 0.01, 700 + i % 3, uint8_t(i % 2));
      a->SetNotes(QStringLiteral("Visit %1 \u00e9").arg(i));
      a->SetRecall(i == 4);
      server->Save(a, false);
      if (i == 0) firstID = a->GetID();
    }
    auto cancelled = appointment(3, Day + 0.6);
    cancelled->SetStatus(asCancelled);
    server->Save(cancelled, false);
    cancelledID = cancelled->GetID();
    // Patients of dentist 2: Smith J on a letter recall and owing; Smithers J on a
    // text recall with a hygienist recall; Smythe of dentist 3.
    const struct {
      int32_t code;
      const char* surname;
      const char* forename;
      uint8_t dentist;
      TRecallType recallType;
      TDateTime hygienistRecall;
      double closedBalance;
    } patients[] = {{5, "Smith", "John", 2, TRecallType::rtLetter, 0, 20},
                    {6, "Smithers", "Jo", 2, TRecallType::rtSms, Day + 4, 0},
                    {7, "Smythe", "Jim", 3, TRecallType::rtLetter, Day + 5, 3}};
    for (const auto& row : patients) {
      auto p = std::make_shared<TDentalPatient>();
      p->SetCode(row.code);
      p->SetSurname(row.surname);
      p->SetForename(row.forename);
      p->SetDentist(row.dentist);
      p->SetRecallDate(Day + 7);
      p->SetRecallType(row.recallType);
      p->SetHygienistRecallDate(row.hygienistRecall);
      p->SetClosedBalance(row.closedBalance);
      server->Save(p, false);
    }
    server->SetCounterValue(ctPatient, 120);
    SetDataServer(nullptr);
  }
  const QString copy = path(QStringLiteral("copy"));
  QDir().mkpath(copy + QStringLiteral("/Server"));
  for (const char* name : {"Server/Arvale.str", "Server/Arvale.key"})
    ASSERT_TRUE(QFile::copy(path(QString::fromLatin1(name)), copy + u'/' + QString::fromLatin1(name)));

  const std::vector<std::pair<const char*, std::function<QString(ITarvisServer&)>>> operations = {
      {"NewID", [](ITarvisServer& s) { return QString::number(s.NewID()); }},
      {"Load", [&](ITarvisServer& s) { return bytesOf(s.Load(firstID)); }},
      {"Load of a missing ID", [](ITarvisServer& s) { return bytesOf(s.Load(99999)); }},
      {"Save of a new object",
       [](ITarvisServer& s) {
         auto a = appointment(2, Day + 0.7);
         s.Save(a, true);
         return QStringLiteral("%1 %2 %3").arg(a->GetID()).arg(a->GetRevision()).arg(bytesOf(s.Load(a->GetID())));
       }},
      {"Save of a changed object",
       [&](ITarvisServer& s) {
         auto a = std::dynamic_pointer_cast<TAppointment>(s.Get(firstID));
         a->SetNotes(QStringLiteral("Changed"));
         a->SetDuration(45 / 1440.0);
         s.Save(a, false);
         return QStringLiteral("%1 %2 %3").arg(a->GetID()).arg(a->GetRevision()).arg(bytesOf(s.Load(firstID)));
       }},
      {"SaveDirect",
       [](ITarvisServer& s) {
         auto a = appointment(3, Day + 1.2);
         s.SaveDirect(a, true);
         return QStringLiteral("%1 %2").arg(a->GetID()).arg(a->GetRevision());
       }},
      {"Delete",
       [&](ITarvisServer& s) {
         s.Delete(cancelledID);
         s.Delete(99999);
         return bytesOf(s.Load(cancelledID));
       }},
      {"QueryRawKeyData",
       [](ITarvisServer& s) {
         auto rows = s.QueryRawKeyData(QStringLiteral("ApptByStaffDateDuration"), {3, Day, 0}, {3, Day + 1 + LastSecond, MaxInt},
                                       -1, 0);
         QStringList texts;
         for (int32_t i = 0; i < rows->GetCount(); ++i) {
           rows->SetPosition(i);
           texts << QString::number(rows->GetObjectID());
         }
         return texts.join(u',') + u' ' +
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(rows->GetData()), rows->GetDataSize()).toHex());
       }},
      {"QueryRawKeyData on no index",
       [](ITarvisServer& s) { return QString::number(s.QueryRawKeyData(QStringLiteral("NoSuchIndex"), {}, {}, -1, 0)->GetCount()); }},
      {"ListStaffDayAppointments", [](ITarvisServer& s) { return idsOf(s.ListStaffDayAppointments(3, Day + 0.9)); }},
      {"ListStaffAppointmentsBetween", [](ITarvisServer& s) { return idsOf(s.ListStaffAppointmentsBetween(2, Day, Day + 2)); }},
      {"ListLocationDayAppointments", [](ITarvisServer& s) { return idsOf(s.ListLocationDayAppointments(1, Day + 1)); }},
      {"ListPatientAppointments", [](ITarvisServer& s) { return idsOf(s.ListPatientAppointments(701)); }},
      {"ListRecallAppointments", [](ITarvisServer& s) { return idsOf(s.ListRecallAppointments(2, Day, Day + 5)); }},
      {"GetAppointmentBlocks",
       [](ITarvisServer& s) {
         TAppointmentBlocks blocks;
         s.GetAppointmentBlocks({3, 2, 3, 9}, Day, Day + 2.5, blocks);
         QStringList texts;
         for (const auto& day : blocks)
           for (const auto& member : day) {
             QStringList entries;
             for (const TAppointmentBlock& b : member) entries << QStringLiteral("%1+%2").arg(b.DateTime, 0, 'g', 17).arg(b.Duration, 0, 'g', 17);
             texts << u'[' + entries.join(u' ') + u']';
           }
         return texts.join(u' ');
       }},
      {"GetAppointmentBlocks of no staff",
       [](ITarvisServer& s) {
         TAppointmentBlocks blocks;
         s.GetAppointmentBlocks({}, Day, Day, blocks);
         return QStringLiteral("%1 %2").arg(blocks.size()).arg(blocks.empty() ? -1 : int(blocks[0].size()));
       }},
      {"SetStaffMemberIsIn",
       [](ITarvisServer& s) {
         s.SetStaffMemberIsIn(2, true);
         return bytesOf(s.Load(TStaff::FixedID));
       }},
      {"SetStaffMemberIsIn of no member", [](ITarvisServer& s) {
         s.SetStaffMemberIsIn(99, true);
         return QString();
       }},
      {"counters",
       [](ITarvisServer& s) {
         const int32_t next = s.NextCounterValue(ctPatient);
         const int32_t value = s.GetCounterValue(ctPatient);
         s.SetCounterValue(ctEdiRef, 500);
         return QStringLiteral("%1 %2 %3").arg(next).arg(value).arg(s.GetCounterValue(ctEdiRef));
       }},
      {"FindPatientByCode",
       [](ITarvisServer& s) {
         auto p = s.FindPatientByCode(5);
         return p ? QStringLiteral("%1 %2").arg(p->GetID()).arg(p->GetFullName()) : QStringLiteral("none");
       }},
      {"FindPatientByCode of no patient", [](ITarvisServer& s) { return s.FindPatientByCode(99) ? QStringLiteral("found") : QStringLiteral("none"); }},
      {"ListPatientsBySurname without an initial", [](ITarvisServer& s) { return idsOf(s.ListPatientsBySurname(QChar(), QStringLiteral("Sm"))); }},
      {"ListPatientsBySurname", [](ITarvisServer& s) { return idsOf(s.ListPatientsBySurname(u'J', QStringLiteral("Smi"))); }},
      {"ListDentistPatients", [](ITarvisServer& s) { return idsOf(s.ListDentistPatients(2)); }},
      {"ListChartLayoutIDs", [](ITarvisServer& s) { return idsOf(s.ListChartLayoutIDs()); }},
      {"ListFeeScaleIDs", [](ITarvisServer& s) { return idsOf(s.ListFeeScaleIDs()); }},
      {"ListRecallPatients", [](ITarvisServer& s) { return idsOf(s.ListRecallPatients(true, 2, Day, Day + 30)); }},
      {"ListHygienistRecallPatients", [](ITarvisServer& s) { return idsOf(s.ListHygienistRecallPatients(Day, Day + 30)); }},
      {"ListMoneyDuePatients", [](ITarvisServer& s) { return idsOf(s.ListMoneyDuePatients(2, false)); }},
      {"ListMoneyDuePatients with open courses", [](ITarvisServer& s) { return idsOf(s.ListMoneyDuePatients(3, true)); }},
      {"CheckPayments", [](ITarvisServer& s) { s.CheckPayments(); return QString(); }},
      {"ListStaffAppointmentsBetween after the changes", [](ITarvisServer& s) { return idsOf(s.ListStaffAppointmentsBetween(3, Day, Day + 5)); }},
  };

  QStringList local;
  {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    for (const auto& [name, operation] : operations) local << outcome([&, &op = operation] { return op(*server); });
    SetDataServer(nullptr);
  }
  ServerProcess process(copy);
  auto proxy = connect(process);
  for (size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(operations[i].first);
    const QString proxied = outcome([&] { return operations[i].second(*proxy); });
    // The IDs of an index whose class is not stored yet: the local server checks the
    // index first ("Property key ..."), the server runs the key request as it comes
    // ("Server key ..."). Both fail, naming the index.
    if (local[qsizetype(i)].startsWith(QStringLiteral("error: Property key ")) &&
        proxied.startsWith(QStringLiteral("error: Server key ")))
      EXPECT_EQ(proxied.mid(18), local[qsizetype(i)].mid(20));
    else
      EXPECT_EQ(proxied, local[qsizetype(i)]);
  }
  // The table holds answers and failures alike.
  EXPECT_TRUE(local.filter(QStringLiteral("error: ")).size() >= 2) << local.join(u'\n').toStdString();
}

// What the proxy answers itself, with the server there.
TEST_F(ProxyAgainstServerTest, OperationsTheProxyAnswers) {
  ServerProcess process(home());
  auto proxy = connect(process);
  EXPECT_EQ(messageOf([&] { proxy->Get(4242); }), "EDataServerError: Object 4242 not found");
  EXPECT_EQ(messageOf([&] { proxy->ForEachObject(false, {}); }), "Exception: Iterate not implemented for proxy servers");
  EXPECT_EQ(messageOf([&] { proxy->FindFeeScaleByDate(Day); }),
            "Exception: TTarvisProxyServer.GetFeeScaleByDate not yet implemented");
  EXPECT_TRUE(proxy->ListPatientCoursesBetween(1, Day, Day + 1).empty());
  EXPECT_FALSE(proxy->GetAppointmentLogging());
  // The server's failures come back as the server's text.
  EXPECT_EQ(messageOf([&] { proxy->SetStaffMemberIsIn(99, true); }).left(13), "EServerError:");
  // The eDental channel: the server's answer is not used; another channel is refused.
  SetDataServer(proxy);
  TeDentalProxyTransport eDental;
  eDental.Request(QStringLiteral("foo"), std::nullopt);
  QString reply;
  EXPECT_EQ(messageOf([&] { proxy->Request(QStringLiteral("Elsewhere"), TJsonValue::object(), reply); }).left(13),
            "EServerError:");
}

// A save through the proxy: the server's ID and a revision one higher, the same as the
// stored copy; another client hears of it.
TEST_F(ProxyAgainstServerTest, ChangesReachEveryClientInOrder) {
  ServerProcess process(home());
  std::shared_ptr<TWinsockProxyTransport> transport;
  auto listening = connect(process, &transport);
  auto saving = connect(process);
  QStringList events;
  int batches = 0;
  bool batchOpen = false;
  // The queued call that closes a batch goes with this object, not after the test.
  QObject batchCloser;
  listening->SetOnObjectChanged([&](IDataServer*, int32_t id, uint8_t kind) {
    if (!batchOpen) {
      ++batches;
      batchOpen = true;
      QMetaObject::invokeMethod(&batchCloser, [&] { batchOpen = false; }, Qt::QueuedConnection);
    }
    events << QStringLiteral("%1 %2").arg(id).arg(kind);
  });
  QStringList appointmentEvents;
  listening->SetOnAppointmentChanged([&](IDataServer*, uint8_t staff, TDateTime day) {
    appointmentEvents << QStringLiteral("%1 %2").arg(staff).arg(day);
  });

  // 50 changes, while this thread runs no events: they wait in the queue.
  QStringList expected;
  for (int i = 0; i < 50; ++i) {
    auto record = std::make_shared<TEdiTransmission>();
    record->SetSerialNo(i);
    saving->Save(record, true);
    EXPECT_EQ(record->GetRevision(), 1);
    EXPECT_EQ(bytesOf(saving->Load(record->GetID())), bytesOf(record));
    expected << QStringLiteral("%1 0").arg(record->GetID());
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  while (transport->PendingNotifications() < 50 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(processEventsUntil([&] { return events.size() >= 50; }));
  EXPECT_EQ(events, expected);
  EXPECT_LE(batches, 2);

  // An appointment: its change and the appointment event with its member and day.
  events.clear();
  auto a = appointment(4, Day + 0.5);
  saving->Save(a, true);
  ASSERT_TRUE(processEventsUntil([&] { return !events.isEmpty() && !appointmentEvents.isEmpty(); }));
  EXPECT_EQ(events.first(), QStringLiteral("%1 0").arg(a->GetID()));
  EXPECT_EQ(appointmentEvents.first(), QStringLiteral("4 %1").arg(Day));
  saving->Delete(a->GetID());
  ASSERT_TRUE(processEventsUntil([&] { return events.contains(QStringLiteral("%1 2").arg(a->GetID())); }));
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// The server goes away: a request ends with the silent abort, the transport is left
// disconnected with nothing open, and the program closes after the notice.
TEST_F(ProxyAgainstServerTest, TheServerGoingAway) {
  auto process = std::make_unique<ServerProcess>(home());
  std::shared_ptr<TWinsockProxyTransport> transport;
  auto proxy = connect(*process, &transport);
  EXPECT_GT(proxy->NewID(), 0);
  process->crash();
  EXPECT_EQ(messageOf([&] { proxy->NewID(); }), QStringLiteral("EAbort: Operation aborted"));
  EXPECT_FALSE(transport->GetConnected());
  ASSERT_TRUE(processEventsUntil([&] { return notice->shown == 1; }));
  EXPECT_EQ(terminateCalls, 1);
  processEventsFor(50ms);
  EXPECT_EQ(notice->shown, 1);
  EXPECT_TRUE(OpenSockets().isEmpty());

  // A new transport connects to a server that is back.
  Application::ResetTerminated();
  process = std::make_unique<ServerProcess>(home());
  auto again = TWinsockProxyTransport::Create(process->portBase());
  again->SetServerAddress(QStringLiteral("127.0.0.1"));
  proxy->SetTransport(again);
  EXPECT_GT(proxy->NewID(), 0);
}

// A server of another version hands over the update program: 4097 bytes in two
// pieces, the same bytes, started; a client that was started by an update stops with
// the looping error instead.
TEST_F(ProxyAgainstServerTest, SelfUpdateFromTheServer) {
  QByteArray script = "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/marker\"\n#";
  script += QByteArray(4097 - script.size() - 1, 'x') + '\n';
  const QString program = path(QStringLiteral("update-source.sh"));
  {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
  }
  ServerProcess process(home(), {QStringLiteral("--version"), QStringLiteral("9.8.7.6"), QStringLiteral("--update"), program});
  testsupport::ScopedUserInteraction ui;
  UpdateStarted = false;

  Application::SetArguments({QStringLiteral("Updated")});
  auto proxy = TTarvisProxyServer::Create();
  auto transport = TWinsockProxyTransport::Create(process.portBase());
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  EXPECT_EQ(messageOf([&] { proxy->SetTransport(transport); }), "EArvaleError: New version update error: looping");
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("ArvaleUpdate.exe"))));
  EXPECT_FALSE(UpdateStarted);

  Application::SetArguments({});
  proxy = TTarvisProxyServer::Create();
  transport = TWinsockProxyTransport::Create(process.portBase());
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  proxy->SetTransport(transport);
  EXPECT_TRUE(UpdateStarted);
  EXPECT_EQ(terminateCalls, 1);
  QFile downloaded(path(QStringLiteral("ArvaleUpdate.exe")));
  ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
  EXPECT_EQ(downloaded.readAll(), script);
  ASSERT_EQ(ui->progressWindows.size(), 1u);
  EXPECT_EQ(ui->progressWindows[0]->caption, "Loading update to Arvale version 9.8.7.6 from Server");
  EXPECT_EQ(ui->progressWindows[0]->positions, (std::vector<int>{4096, 4097}));
  EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(path(QStringLiteral("marker"))); }));
}

}  // namespace

// The chart layouts through the proxy: listed, deleted on the server, built again.
TEST_F(ProxyAgainstServerTest, ChartLayoutsThroughTheProxy) {
  std::vector<int32_t> ids;
  {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    for (const char* name : {"Restorative", "Perio", "Surgery"}) {
      auto layout = std::make_shared<TChartLayout>();
      layout->SetLayoutName(QString::fromLatin1(name));
      layout->NewButton(TTreatmentButton::StaticClass());
      server->Save(layout, false);
      ids.push_back(layout->GetID());
    }
    SetDataServer(nullptr);
  }
  ServerProcess process(home());
  auto proxy = connect(process);
  EXPECT_EQ(proxy->ListChartLayoutIDs(), ids);
  const auto names = [&] {
    QStringList out;
    for (const auto& [name, layout] : proxy->GetChartLayouts()) out << name + u':' + QString::number(layout->ButtonCount());
    return out;
  };
  EXPECT_EQ(names(), QStringList({"Restorative:1", "Perio:1", "Surgery:1"}));
  proxy->DeleteChartLayout(0);
  EXPECT_EQ(names(), QStringList({"Perio:1", "Surgery:1"}));
  EXPECT_EQ(proxy->ListChartLayoutIDs(), std::vector<int32_t>({ids[1], ids[2]}));
  proxy->FreeChartLayouts();
  EXPECT_EQ(names(), QStringList({"Perio:1", "Surgery:1"}));
}

// The client program's eDental path end to end: a request through the proxy's JSON
// channel to arvale-server --edental, on to the fake adapter program, and the
// adapter's answer back as a channel notification to the client's eDental services.
TEST_F(ProxyAgainstServerTest, EDentalRequestsReachTheAdapterAndItsAnswersTheServices) {
  struct TRecording : testsupport::TStubeDentalServices {
    QStringList answers;
    void HandleResponse(const QString& type, const TJsonValue& params) override {
      answers << type + u' ' + QString::fromStdString(params.dump());
    }
  };
  const QString folder = path(QStringLiteral("edental"));
  qputenv("ARVALE_FAKE_EDENTAL_FOLDER", QFile::encodeName(folder));
  ServerProcess process(home(), {QStringLiteral("--edental"), QStringLiteral(ARVALE_FAKE_EDENTAL)});
  qunsetenv("ARVALE_FAKE_EDENTAL_FOLDER");
  auto proxy = connect(process);
  auto services = std::make_shared<TRecording>();
  proxy->SeteDentalServicesProvider([services] { return services; });
  SetDataServer(proxy);
  TeDentalProxyTransport eDental;
  eDental.Request(QStringLiteral("foo"), std::nullopt);
  EXPECT_TRUE(processEventsUntil([&] { return !services->answers.isEmpty(); }, 60s)) << process.log().toStdString();
  EXPECT_EQ(services->answers, QStringList{QStringLiteral("log \"foo received\"")});
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
  QFile sent(folder + QStringLiteral("/000002-send.json"));
  ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
  EXPECT_EQ(TJsonValue::parse(sent.readAll().toStdString()), TJsonValue::parse(R"({"request": "foo"})"));
}
