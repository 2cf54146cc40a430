// The CHI patient search end to end: the program's own eDental services and search
// service with the fake eDental program as the adapter's child process (full
// program), and the client's services over the data server's "eDental" channel to
// arvale-server --edental running the same fake program (client program). The request
// is read back from the program's record by Python's json; the answers come back
// inside the search's wait.

#include "claims/Edi.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalPatientSearchService.h"
#include "claims/eDentalServices.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "dataserver/testsupport/ServerProcess.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/eDentalIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/eDentalInteropProcess.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Both programs' searches: the folder of the fake program's record and control files,
// the dentist and patient searched for.
class eDentalSearchRoundTripBase : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    previousSearch = SeteDentalPatientSearchServiceMaker({});
    RegistereDentalPatientSearchService();
    dentist.Name = QStringLiteral("Dr Adams");
    dentist.NHSNumber = QStringLiteral("012345");
  }
  void TearDown() override {
    SeteDentalPatientSearchServiceMaker(previousSearch);
    TempFolders::TearDown();
  }
  QString folder() const { return path(QStringLiteral("edental")); }
  void control(const char* request, const QByteArray& text) {
    QDir().mkpath(folder() + QStringLiteral("/control"));
    QFile file(folder() + QStringLiteral("/control/%1.json").arg(QLatin1String(request)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // The recorded requests' files, in order.
  QStringList sends() const {
    QStringList files;
    for (const QString& name :
         QDir(folder()).entryList({QStringLiteral("*-send.json")}, QDir::Files, QDir::Name))
      files << folder() + u'/' + name;
    return files;
  }
  // A recorded request's members in document order, as Python's json reads them.
  static QStringList membersOf(const QString& file) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/read_search_request.py"), file});
    EXPECT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  }
  // A found answer to the search with the reference.
  static QByteArray foundAnswer(const char* searchReference) {
    return QStringLiteral(R"({"answers": [{"response": "patientSearch", "params": {"requestReference": "%1",
        "responseReference": "R-found", "when": 45000, "found": true, "chiNumber": "1204561234",
        "errors": [], "patients": [], "treatments": []}}], "once": true})")
        .arg(QLatin1String(searchReference))
        .toUtf8();
  }
  std::shared_ptr<IPatientSearchResult> search(IeDentalServices& services) {
    std::shared_ptr<IPatientSearchResult> result;
    services.SearchPatient(1042, QStringLiteral("Jo \"Jo\""), result, dentist, EncodeDate(1960, 4, 1), sexFemale,
                           QString(), QStringLiteral("IV1 1AA"), QStringLiteral("1 High St\\Back\r\nInverness"),
                           QStringLiteral("Fraser"));
    return result;
  }

  testsupport::ScopedUserInteraction ui;
  TDentist dentist;
  TeDentalPatientSearchServiceMaker previousSearch;
};

class eDentalSearchRoundTripTest : public eDentalSearchRoundTripBase {
protected:
  void SetUp() override {
    eDentalSearchRoundTripBase::SetUp();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    server->SetCounterValue(ctPatientDetailsRequestRef, 9);
    practice = std::dynamic_pointer_cast<TPracticePreferences>(mediator->prefs);
    practice->SetPracticeName(QStringLiteral("Brae Dental"));
    server->Save(practice, false);
    edi->SetSiteNumber(QStringLiteral("42"));
    server->Save(edi, false);
    previousMediator = SetMediator(mediator);
    SetEdiSupport(std::make_shared<TEdi>());
    services = std::make_shared<TeDentalServices>(practice, edi, [this] {
      return std::make_unique<CoEDentalInterop>(QStringLiteral(ARVALE_FAKE_EDENTAL), QStringList{folder()});
    });
  }
  void TearDown() override {
    services.reset();
    SetEdiSupport(nullptr);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    eDentalSearchRoundTripBase::TearDown();
  }

  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<TPracticePreferences> practice;
  std::shared_ptr<TEdiPreferences> edi = std::make_shared<TEdiPreferences>();
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<TeDentalServices> services;
};

}  // namespace

// The program's default answer finds nobody: one secondary search by the answer's
// reference, then the message (the second answer is the result, not found), and no
// third request.
TEST_F(eDentalSearchRoundTripTest, TheRequestAsPythonReadsItThenNotFoundSearchesOnceMore) {
  const auto result = search(*services);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->Found());
  EXPECT_EQ(result->ResponseReference(), "R0000000011");
  EXPECT_EQ(ui->messageTexts(), QStringList{"No patients found in CHI search."});
  const QStringList files = sends();
  ASSERT_EQ(files.size(), 2);
  const QStringList first = membersOf(files[0]);
  ASSERT_EQ(first.size(), 16) << first.join(u'\n').toStdString();
  const QStringList expected = {
      R"(request="patientSearch")",
      R"(params.searchReference="0000000010")",
      R"(params.responseReference="")",
      R"(params.patientCode=1042)",
      R"(params.patient.forename="Jo \"Jo\"")",
      R"(params.patient.surname="Fraser")",
      R"(params.patient.address="1 High St\\Back\r\nInverness")",
      R"(params.patient.postcode="IV1 1AA")",
      R"(params.patient.sex="Female")",
      R"(params.patient.chiNumber="")",
      R"(params.patient.dateOfBirth="1960-04-01")",
      R"(params.dentist.name="Dr Adams")",
      R"(params.dentist.listNumber="012345")",
      R"(params.header.status="live")",
  };
  EXPECT_EQ(first.mid(0, 14), expected);
  EXPECT_TRUE(first[14].startsWith(R"(params.header.transactionId=")")) << first[14].toStdString();
  EXPECT_EQ(first[15], R"(params.header.sttl=120)");
  // The secondary search asks by the first answer's reference.
  const QStringList second = membersOf(files[1]);
  EXPECT_TRUE(second.contains(R"(params.searchReference="0000000011")")) << second.join(u'\n').toStdString();
  EXPECT_TRUE(second.contains(R"(params.responseReference="R0000000010")")) << second.join(u'\n').toStdString();
}

TEST_F(eDentalSearchRoundTripTest, AFoundAnswerOfTheProgramIsTheResult) {
  control("patientSearch", foundAnswer("0000000010"));
  const auto result = search(*services);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ResponseReference(), "R-found");
  EXPECT_EQ(result->ChiNumber(), "1204561234");
  EXPECT_TRUE(ui->messages.empty()) << ui->messageTexts().join(u'\n').toStdString();
  EXPECT_EQ(sends().size(), 1);
}

// ---------------------------------------------------------------------------------
// The client program: its services over the proxy's "eDental" channel to
// arvale-server --edental, which runs the fake program; the answer comes back as a
// channel notification inside the search's wait.

namespace {

class eDentalSearchClientRoundTripTest : public eDentalSearchRoundTripBase {
protected:
  void SetUp() override {
    eDentalSearchRoundTripBase::SetUp();
    QDir().mkpath(path("Server"));
    {
      // The server's data: the search reference counter at 9.
      auto file = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
      file->SetCounterValue(ctPatientDetailsRequestRef, 9);
      SetDataServer(nullptr);
    }
    qputenv("ARVALE_FAKE_EDENTAL_FOLDER", QFile::encodeName(folder()));
    process = std::make_unique<testsupport::ServerProcess>(
        home(), QStringList{QStringLiteral("--edental"), QStringLiteral(ARVALE_FAKE_EDENTAL)});
    qunsetenv("ARVALE_FAKE_EDENTAL_FOLDER");
    proxy = TTarvisProxyServer::Create();
    auto transport = TWinsockProxyTransport::Create(process->portBase());
    transport->SetServerAddress(QStringLiteral("127.0.0.1"));
    transport->SetTimeouts(10000, 200);
    proxy->SetTransport(transport);
    SetDataServer(proxy);
    services = std::make_shared<TeDentalServices>(TeDentalServices::TClientProgram{});
    proxy->SeteDentalServicesProvider([weak = std::weak_ptr<TeDentalServices>(services)] { return weak.lock(); });
  }
  void TearDown() override {
    proxy->SeteDentalServicesProvider({});
    services.reset();
    SetDataServer(nullptr);
    proxy.reset();
    process.reset();
    eDentalSearchRoundTripBase::TearDown();
  }

  std::unique_ptr<testsupport::ServerProcess> process;
  std::shared_ptr<TTarvisProxyServer> proxy;
  std::shared_ptr<TeDentalServices> services;
};

}  // namespace

TEST_F(eDentalSearchClientRoundTripTest, OneSearchThroughTheServerFindsThePatient) {
  control("patientSearch", foundAnswer("0000000010"));
  const auto result = search(*services);
  ASSERT_NE(result, nullptr) << process->log().toStdString();
  EXPECT_EQ(result->ResponseReference(), "R-found");
  EXPECT_EQ(result->ChiNumber(), "1204561234");
  EXPECT_TRUE(ui->messages.empty()) << ui->messageTexts().join(u'\n').toStdString();
  const QStringList files = sends();
  ASSERT_EQ(files.size(), 1);
  const QStringList members = membersOf(files[0]);
  EXPECT_TRUE(members.contains(R"(params.searchReference="0000000010")")) << members.join(u'\n').toStdString();
}
