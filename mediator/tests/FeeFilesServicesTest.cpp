// Fee files kept complete: the component asked which files it lacks, each fetched over
// the data server's "FeeFiles" channel and written under the common application-data
// folder, then one reload per kind. In process against a recording channel and fake
// pricing services (the log lines, the requests, refused names and answers, an old
// file kept whole), then end to end: arvale-server on loopback and the fake calculator
// as the component's program, which then prices a course's breakdown from what came.

#include "mediator/FeeFilesServices.h"
#include "mediator/ProxyUtils.h"

#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/TransportTestSupport.h"
#include "model/JsonServices.h"
#include "model/JsonUtils.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace {

// A file that cannot be opened reads as "(missing)" rather than as empty bytes, so a failed
// comparison tells an absent file from one written with no content.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Creates the parent folders first and replaces whatever the file held. The ASSERT leaves only
// this helper when the open fails: the calling test is marked failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The files of a folder and the folders below it, relative to it.
QStringList filesUnder(const QString& folder) {
  // Folders are walked but not listed, so an empty folder leaves no trace in the result. Entries
  // come in name order within each folder, which lets the tests compare against a fixed list.
  QStringList found;
  const QDir root(folder);
  // Held in a std::function because the lambda calls itself by name through its captured
  // reference.
  std::function<void(const QString&)> walk = [&](const QString& dir) {
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      if (info.isDir()) walk(info.filePath());
      else found << root.relativeFilePath(info.filePath());
  };
  walk(folder);
  return found;
}

// A data server with a JSON channel whose "GetFile" answers come from a table of
// texts ("FeeScale/name" -> answer text); a file not in it gets an error answer.
class RecordingChannel : public IDataServer, public IJsonChannel {
public:
  // Keyed by the request's fileType and fileName. The type is the singular "FeeScale", while the
  // folder written on disk is "FeeScales", so the two spellings are not interchangeable.
  std::map<QString, QString> answers;
  // Filled before the answer is looked up, so requests that get an error answer are counted too.
  std::vector<std::pair<QString, std::string>> requests;  // channel, request text

  // Expects a request with a "params" object whose "fileType" and "fileName" are texts; another
  // shape is not handled here. An unknown file is answered, not thrown: the error comes back as
  // reply text, so the code under test has to recognise it and turn it into the logged "No such
  // file" and "[EServer]" lines.
  void Request(const QString& channel, const TJsonValue& data, QString& reply) override {
    requests.emplace_back(channel, data.dump());
    const TJsonValue& params = data["params"];
    const QString key = QString::fromStdString(params["fileType"].get<std::string>() + "/" +
                                               params["fileName"].get<std::string>());
    const auto found = answers.find(key);
    reply = found != answers.end()
                ? found->second
                : QStringLiteral(R"({"response":"error","params":{"message":"No such file","exception":"EServer"}})");
  }
  // Builds a successful answer around Unicode text, not file bytes. Dumping it through the JSON
  // type escapes line ends and quotes, so the CSV samples can be passed as they are. Cases that
  // need a malformed answer write their JSON by hand instead.
  static QString content(const QString& text) {
    TJsonValue answer{{"response", "GetFile"}, {"params", {{"content", text.toStdString()}}}};
    return QString::fromStdString(answer.dump());
  }

  TObjectChangedEvent GetOnObjectChanged() const override { return {}; }
  void SetOnObjectChanged(TObjectChangedEvent) override {}
  // Fetching fee files should not touch data objects, so the calls that would read, store or
  // number them throw instead of returning something plausible. The notification and update calls
  // around them do nothing.
  int32_t NewID() override { throw EArvaleError(QStringLiteral("not here")); }
  std::shared_ptr<IDataObject> Load(int32_t) override { throw EArvaleError(QStringLiteral("not here")); }
  std::shared_ptr<IDataObject> Get(int32_t) override { throw EArvaleError(QStringLiteral("not here")); }
  void Save(const std::shared_ptr<IDataObject>&, bool) override { throw EArvaleError(QStringLiteral("not here")); }
  void Delete(int32_t) override { throw EArvaleError(QStringLiteral("not here")); }
  int AddObserver(const std::shared_ptr<IServerObserver>&) override { return 0; }
  void RemoveObserver(const std::shared_ptr<IServerObserver>&) override {}
  void ForEachObject(bool, const TForEachObjectCallback&) override {}
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString&, const TConstArray&, const TConstArray&, int32_t,
                                               int32_t) override {
    return nullptr;
  }
  void BeginUpdate() override {}
  void EndUpdate() override {}
};

// Swaps the process-wide mediator and data server for fakes around each test. GoogleTest builds a
// new fixture object per test, so the recorded requests, listings and reloads start empty each
// time, but they add up across several FeeUpdate calls within one test.
class FeeFilesServicesTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    mediator->pricingServices = services;
    // SetMediator hands back the mediator it replaces; it is kept so that TearDown can reinstate
    // it.
    m_previousMediator = SetMediator(mediator);
    SetDataServer(channel);
  }
  void TearDown() override {
    // Clears whichever server is installed, including one a test put in place of the channel. The
    // temporary folders go last, once the globals no longer refer to this test's objects.
    SetDataServer(nullptr);
    SetMediator(m_previousMediator);
    TempFolders::TearDown();
  }
  static QString appData(const QString& relative) { return CommonAppDataFolder() + u'/' + relative; }
  // The debug log's plain and error lines, "E: " before the errors.
  static QStringList lines(const testsupport::DebugLogCapture& capture) {
    // Messages of other kinds are dropped, so a test comparing the whole list is not upset by
    // them. The order of logging is kept.
    QStringList found;
    for (const auto& [kind, text] : capture.messages())
      if (kind == csmPlain) found << text;
      else if (kind == csmError) found << QStringLiteral("E: ") + text;
    return found;
  }

  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakePricingServices> services = std::make_shared<testsupport::FakePricingServices>();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

private:
  std::shared_ptr<IMediator> m_previousMediator;
};

TEST_F(FeeFilesServicesTest, MissingFilesAreFetchedWrittenAndReloadedOncePerKind) {
  // The pound sign is the single byte A3 in Windows-1252. The space after it matters to C++ as
  // well: a hex escape takes in every hex digit that follows, so "\xA3fee" would be read as one
  // longer escape.
  const QByteArray scaleA("01/04/2024\r\n\r\n\r\nDiagnosis,0101,Examination \xA3 fee,0101,23.80,19.04\r\n");
  // 81 and 9D are bytes to which Windows-1252 assigns no character. They are here to show that
  // decoding and encoding again still gives back the same bytes.
  const QByteArray scaleB("01/04/2025\r\n\r\n\r\n\x80\x81\x9D end");
  // The channel carries text, so the sample is decoded first, as a server would have to do. The
  // bytes on disk match only if the code under test encodes the text back to Windows-1252.
  channel->answers[QStringLiteral("FeeScale/Scale A.csv")] = RecordingChannel::content(Windows1252::decode(scaleA));
  channel->answers[QStringLiteral("FeeScale/B")] = RecordingChannel::content(Windows1252::decode(scaleB));
  // Only two of the three offered scales are named as missing; "Held.csv" must therefore cause no
  // request and no file.
  services->missingFeeScales = QStringList{QStringLiteral("Scale A.csv"), QStringLiteral("B")};
  testsupport::DebugLogCapture capture;
  TFeeFilesServices().FeeUpdate(TJsonValue::parse(
      R"({"FeeScales": ["Scale A.csv", "B", "Held.csv"], "FeeInformation": ["info.json"]})"));

  // The component is asked once, with both lists together, not once per kind or per file.
  EXPECT_EQ(services->listed.size(), 1u);
  EXPECT_EQ(services->listed[0].first, (QStringList{"Scale A.csv", "B", "Held.csv"}));
  EXPECT_EQ(services->listed[0].second, QStringList{"info.json"});
  EXPECT_EQ(readAll(appData("FeeScales/Scale A.csv")), scaleA);
  EXPECT_EQ(readAll(appData("FeeScales/B")), scaleB);
  // Compares the whole tree, so a leftover temporary file or a file in the wrong folder fails here
  // even though the two scales read back correctly.
  EXPECT_EQ(filesUnder(CommonAppDataFolder()), (QStringList{"FeeScales/B", "FeeScales/Scale A.csv"}));
  // Two scales were written but one reload follows, and none for fee information, of which nothing
  // was missing.
  EXPECT_EQ(services->cacheUpdates, std::vector<TCacheType>{TCacheType::ctFeeScale});
  ASSERT_EQ(channel->requests.size(), 2u);
  EXPECT_EQ(channel->requests[0].first, "FeeFiles");
  // Compared as text, so the order of the keys is pinned as well as their values.
  EXPECT_EQ(channel->requests[0].second,
            R"({"request":"GetFile","params":{"fileType":"FeeScale","fileName":"Scale A.csv"}})");
  // The exact log wording is checked, including the quotes around a name with a space in it while
  // the others stand bare. The byte counts are of the encoded file: scaleA is 67 bytes, whereas
  // UTF-8 would take 68 because its pound sign needs two.
  EXPECT_EQ(lines(capture), (QStringList{
                                "Available fee files: [\"Scale A.csv\",B,Held.csv], [info.json]",
                                "Request FeeScale for Scale A.csv from server to save into FeeScales",
                                QStringLiteral("Writing %1 bytes to fee file %2")
                                    .arg(QString::number(scaleA.size()), appData("FeeScales/Scale A.csv")),
                                "Request FeeScale for B from server to save into FeeScales",
                                QStringLiteral("Writing %1 bytes to fee file %2")
                                    .arg(QString::number(scaleB.size()), appData("FeeScales/B")),
                            }));

  // Fee information alone: its own folder and reload.
  services->missingFeeScales.clear();
  // The same fakes go on recording, so the expectations below include what the first update left
  // behind.
  services->missingFeeInformation = QStringList{QStringLiteral("info.json")};
  channel->answers[QStringLiteral("FeeInformation/info.json")] = RecordingChannel::content(QStringLiteral("{}"));
  TFeeFilesServices().FeeUpdate(TJsonValue::parse(R"({"FeeScales": [], "FeeInformation": ["info.json"]})"));
  // Fee information is written in a folder inside FeeScales, although its request uses the type
  // "FeeInformation" on its own.
  EXPECT_EQ(readAll(appData("FeeScales/FeeInformation/info.json")), "{}");
  EXPECT_EQ(services->cacheUpdates,
            (std::vector<TCacheType>{TCacheType::ctFeeScale, TCacheType::ctFeeInformation}));

  // Nothing missing: nothing fetched, nothing reloaded.
  services->missingFeeInformation.clear();
  // The totals are cumulative: this is the third listing, so the component is asked even when both
  // lists are empty, while the requests stay at 2 + 1 = 3 and the reloads at 1 + 1 = 2.
  TFeeFilesServices().FeeUpdate(TJsonValue::parse(R"({"FeeScales": [], "FeeInformation": []})"));
  EXPECT_EQ(services->listed.size(), 3u);
  EXPECT_EQ(channel->requests.size(), 3u);
  EXPECT_EQ(services->cacheUpdates.size(), 2u);
}

// Each case ends the update with one error line; an old file of the same name stays
// as it was, nothing else is written and nothing is reloaded.
TEST_F(FeeFilesServicesTest, BadListsNamesAndAnswersEndTheUpdateAndKeepTheOldFile) {
  const QByteArray old("01/04/2020\r\nold\r\n");
  // A null "files" stands for a well-formed list holding x.csv. An empty "missing" is still one
  // name, the empty one, not an empty list. Refused names have no answer in the channel, so a name
  // that slipped through to it would log "No such file" instead of the refusal. The cases with bad
  // lists name a missing scale too, which shows that the update stops before the component is
  // asked.
  const struct {
    const char* what;
    const char* files;
    QString missing;  // the one missing fee scale the component names
    QString answer;   // the channel's answer for it; empty: an error answer
    QString error;
    bool asked;  // the component was asked which files it lacks
  } cases[] = {
      {"lists not lists", R"({"FeeScales": "x.csv", "FeeInformation": []})", "x.csv", {},
       R"(The available fee files' "FeeScales" is not a list of file names)", false},
      {"a name that is no text", R"({"FeeScales": [], "FeeInformation": ["a", 2]})", "x.csv", {},
       R"(The available fee files' "FeeInformation" is not a list of file names)", false},
      {"a list missing", R"({"FeeScales": []})", "x.csv", {},
       R"(The available fee files' "FeeInformation" is not a list of file names)", false},
      {"not an object", R"(["x.csv"])", "x.csv", {},
       R"(The available fee files' "FeeScales" is not a list of file names)", false},
      {"empty name", nullptr, "", {}, R"(Fee file name "" refused: not a plain file name)", true},
      {"dot", nullptr, ".", {}, R"(Fee file name "." refused: not a plain file name)", true},
      {"dot dot", nullptr, "..", {}, R"(Fee file name ".." refused: not a plain file name)", true},
      {"parent", nullptr, "../x.csv", {}, R"(Fee file name "../x.csv" refused: not a plain file name)", true},
      {"backslash", nullptr, "..\\x.csv", {}, R"(Fee file name "..\x.csv" refused: not a plain file name)", true},
      {"drive", nullptr, "C:x.csv", {}, R"(Fee file name "C:x.csv" refused: not a plain file name)", true},
      {"NUL", nullptr, QStringLiteral("x.csv") + QChar(0) + QStringLiteral("y"), {},
       QStringLiteral("Fee file name \"x.csv") + QChar(0) + QStringLiteral("y\" refused: not a plain file name"),
       true},
      {"error answer", nullptr, "x.csv", {}, "No such file\r\n[EServer]", true},
      {"no content", nullptr, "x.csv", R"({"response":"GetFile","params":{}})",
       R"(The server's answer for fee file x.csv has no "content" text)", true},
      {"content not a text", nullptr, "x.csv", R"({"response":"GetFile","params":{"content":12}})",
       R"(The server's answer for fee file x.csv has no "content" text)", true},
      {"content outside Windows-1252", nullptr, "x.csv", RecordingChannel::content(QStringLiteral("caf\u00e9 \u0100")),
       "The server's fee file x.csv holds characters that Windows-1252 cannot hold", true},
      {"no answer object", nullptr, "x.csv", R"("text")", "Invalid class typecast", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so the folder and the fakes' records are reset by hand. Without
    // this, a file or a count left by one case would be blamed on the next.
    QDir(CommonAppDataFolder()).removeRecursively();
    writeFile(appData("FeeScales/x.csv"), old);
    services->listed.clear();
    services->cacheUpdates.clear();
    services->missingFeeScales = QStringList{c.missing};
    channel->answers.clear();
    // With no entry the channel gives its error answer. An entry under x.csv is reached only by
    // the cases that name that file.
    if (!c.answer.isEmpty()) channel->answers[QStringLiteral("FeeScale/x.csv")] = c.answer;
    testsupport::DebugLogCapture capture;
    TFeeFilesServices().FeeUpdate(
        TJsonValue::parse(c.files ? c.files : R"({"FeeScales": ["x.csv"], "FeeInformation": []})"));
    QStringList errors;
    for (const auto& [kind, text] : capture.messages())
      if (kind == csmError) errors << text;
    // Exactly one error is allowed, so one logged twice or followed by another fails. Plain lines
    // are left out, since how many there are depends on how far a case gets.
    EXPECT_EQ(errors, QStringList{c.error});
    EXPECT_EQ(services->listed.size(), c.asked ? 1u : 0u);
    EXPECT_TRUE(services->cacheUpdates.empty());
    EXPECT_EQ(readAll(appData("FeeScales/x.csv")), old);
    // Catches a write outside FeeScales as well: "../x.csv" joined to that folder would land as
    // x.csv directly under the application-data folder and show up in this list.
    EXPECT_EQ(filesUnder(CommonAppDataFolder()), QStringList{"FeeScales/x.csv"});
  }
}

TEST_F(FeeFilesServicesTest, AFailedFetchKeepsTheFilesWrittenBeforeIt) {
  channel->answers[QStringLiteral("FeeScale/a.csv")] = RecordingChannel::content(QStringLiteral("a"));
  // c.csv could be served, so its absence afterwards shows that the update stopped at gone.csv and
  // did not merely skip it.
  channel->answers[QStringLiteral("FeeScale/c.csv")] = RecordingChannel::content(QStringLiteral("c"));
  services->missingFeeScales = QStringList{"a.csv", "gone.csv", "c.csv"};
  services->missingFeeInformation = QStringList{"info.json"};
  testsupport::DebugLogCapture capture;
  TFeeFilesServices().FeeUpdate(
      TJsonValue::parse(R"({"FeeScales": ["a.csv", "gone.csv", "c.csv"], "FeeInformation": ["info.json"]})"));
  EXPECT_EQ(filesUnder(CommonAppDataFolder()), QStringList{"FeeScales/a.csv"});
  // A reload waits until the fetches have succeeded. Although a.csv is already on disk, the
  // component is not told of it in this update.
  EXPECT_TRUE(services->cacheUpdates.empty());
  EXPECT_EQ(lines(capture).last(), "E: No such file\r\n[EServer]");
}

// The full program's data server has no JSON channel: the update ends with the cast
// error in the log, and the component is not asked to reload.
TEST_F(FeeFilesServicesTest, WithoutAJsonChannelTheCastErrorIsLogged) {
  RegisterTarvisServerClasses();
  QDir().mkpath(path(QStringLiteral("Server")));
  // Takes the place of the recording channel that SetUp installed. The server classes are
  // registered and the "Server" folder made before it is created.
  SetDataServer(TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName()));
  services->missingFeeScales = QStringList{"a.csv"};
  testsupport::DebugLogCapture capture;
  TFeeFilesServices().FeeUpdate(TJsonValue::parse(R"({"FeeScales": ["a.csv"], "FeeInformation": []})"));
  // The cast fails only when a file is to be fetched, after the component has named a.csv, hence
  // the check on the last line and not on the only one.
  EXPECT_EQ(lines(capture).last(), "E: Interface not supported");
  EXPECT_TRUE(services->cacheUpdates.empty());
  EXPECT_FALSE(QFile::exists(appData("FeeScales/a.csv")));
}

// ---------------------------------------------------------------------------
// End to end: the client's proxy to arvale-server on loopback, the fake calculator as
// the JSON services component.

class FeeFilesEndToEndTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    // Fixes the calculator choice for the test; TearDown makes the program forget it again, so it
    // does not carry over to later tests.
    SetForceLegacyFeeCalculator(false);
    m_previousCreator = JsonInteropCreator();
    // JsonInteropCreator() gives access to a shared creator that can be assigned to. It is copied
    // first and replaced before the JSON services are created, so that they find the fake
    // calculator whenever they come to start their component.
    JsonInteropCreator() = [] {
      return std::make_shared<TJsonInteropProcess>(QStringLiteral(ARVALE_FAKE_CALCULATOR), QStringList{});
    };
    mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
    m_previousMediator = SetMediator(mediator);
  }
  void TearDown() override {
    SetDataServer(nullptr);
    SetMediator(m_previousMediator);
    // Lets go of the pricing services here instead of when the fixture is destroyed, ahead of
    // restoring the creator and removing the folders they worked with.
    mediator->pricingServices.reset();
    JsonInteropCreator() = m_previousCreator;
    ForgetForceLegacyFeeCalculator();
    TempFolders::TearDown();
  }
  // The server process must already be running, because its port is read from it. The transport is
  // fully set up before the proxy becomes the data server.
  void connect(const testsupport::ServerProcess& server) {
    auto proxy = TTarvisProxyServer::Create();
    auto transport = TWinsockProxyTransport::Create(server.portBase());
    transport->SetServerAddress(QStringLiteral("127.0.0.1"));
    transport->SetTimeouts(10000, 200);
    proxy->SetTransport(transport);
    SetDataServer(proxy);
  }
  // The services the fake calculator was asked for, with their parameters, in order.
  static QStringList calculatorRequests() {
    QStringList requests;
    // Where the fake calculator records them (tools/fakecalculator/FORMAT.md).
    const QDir folder(CommonAppDataFolder() + QStringLiteral("/FakeCalculator/requests"));
    // The order of the requests is taken from the order of their file names.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
      const TJsonValue request = TJsonValue::parse(readAll(folder.filePath(name)).toStdString());
      // A request without parameters is shown with "null" after the service name, so it still
      // yields one entry.
      requests << QString::fromStdString(request["service"].get<std::string>() + " " +
                                         request.value("parameters", TJsonValue()).dump());
    }
    return requests;
  }

  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();

private:
  std::shared_ptr<IMediator> m_previousMediator;
  TJsonInteropCreator m_previousCreator;
};

TEST_F(FeeFilesEndToEndTest, FilesTheCalculatorLacksArriveByteForByte) {
  const QString serverHome = path(QStringLiteral("server"));
  // The 10 after the pound sign is written as hex escapes because plain digits would be taken into
  // the \xA3 escape. The file holds "£10", which the breakdown must show at the end.
  const QByteArray pounds("01/04/2024\r\n\r\n\r\nDiagnosis,0101,Examination \xA3\x31\x30,0101,23.80,19.04\r\n");
  const QByteArray plain("01/04/2025\r\n\r\n\r\nDiagnosis,0101,Examination,0101,24.40,19.52\r\n");
  const QByteArray held("01/04/2023\r\n\r\n\r\nDiagnosis,0101,Examination,0101,22.00,17.60\r\n");
  const QByteArray later("01/04/2026\r\n\r\n\r\nDiagnosis,0101,Examination,0101,25.00,20.00\r\n");
  writeFile(serverHome + "/FeeFiles/FeeScales/Scale 2024.csv", pounds);
  writeFile(serverHome + "/FeeFiles/FeeScales/Scale 2025.csv", plain);
  writeFile(serverHome + "/FeeFiles/FeeScales/Scale 2023.csv", held);
  writeFile(serverHome + "/FeeFiles/FeeScales/Scale 2026.csv", later);
  // On the server, FeeInformation sits beside FeeScales; on the client it lies inside it. The two
  // layouts must not be mixed up when files are added here.
  writeFile(serverHome + "/FeeFiles/FeeInformation/info.json", "{\"a\":1}");
  // The calculator already holds the 2023 scale and the fee information.
  writeFile(CommonAppDataFolder() + "/FeeScales/Scale 2023.csv", held);
  writeFile(CommonAppDataFolder() + "/FeeScales/FeeInformation/info.json", "{\"a\":1}");
  // The 2026 scale is not served yet.
  QFile::rename(serverHome + "/FeeFiles/FeeScales/Scale 2026.csv", serverHome + "/Scale 2026.csv");
  QDir().mkpath(serverHome + "/Server");
  testsupport::ServerProcess server(serverHome);
  connect(server);

  // As the client program does at start-up: the server's file names to FeeUpdate.
  std::shared_ptr<IJsonResult> names;
  TProxyUtils::Request(TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFileNames"), {}), names);
  testsupport::DebugLogCapture capture;
  // The server's answer goes in unchanged, so the names and the shape of the lists it sends are
  // tested against what FeeUpdate expects.
  TFeeFilesServices().FeeUpdate(names->GetParameters());
  EXPECT_EQ(readAll(CommonAppDataFolder() + "/FeeScales/Scale 2024.csv"), pounds);
  EXPECT_EQ(readAll(CommonAppDataFolder() + "/FeeScales/Scale 2025.csv"), plain);
  // The 2023 scale and info.json are offered but already held, so only 2024 and 2025 are fetched
  // and one reload, for fee scales, follows. The 2026 scale is not listed because it was moved
  // away before the server started.
  EXPECT_EQ(calculatorRequests(),
            (QStringList{R"(listMissingFeeFiles {"feeScales":["Scale 2023.csv","Scale 2024.csv","Scale 2025.csv"],)"
                         R"("feeInformation":["info.json"]})",
                         R"(updateCache {"cacheType":"FeeScale"})"}));
  for (const auto& [kind, text] : capture.messages()) EXPECT_NE(kind, csmError) << text.toStdString();

  // A hostile name the calculator reports missing is refused: nothing is written.
  const QStringList before = filesUnder(CommonAppDataFolder() + "/FeeScales");
  TFeeFilesServices().FeeUpdate(TJsonValue::parse(R"({"FeeScales": ["../x"], "FeeInformation": []})"));
  EXPECT_EQ(filesUnder(CommonAppDataFolder() + "/FeeScales"), before);
  // From FeeScales, "../x" would lead to this path, which the folder comparison above does not
  // cover.
  EXPECT_FALSE(QFile::exists(CommonAppDataFolder() + "/x"));
  // The first update made two requests and this one adds only its question about missing files; a
  // reload would have made it four.
  EXPECT_EQ(calculatorRequests().size(), 3);

  // A file the server lacks ends the update; the one fetched before it stays.
  QFile::rename(serverHome + "/Scale 2026.csv", serverHome + "/FeeFiles/FeeScales/Scale 2026.csv");
  // Drops the refusal logged for the hostile name, so that the single error expected below is the
  // one from this update.
  capture.clear();
  TFeeFilesServices().FeeUpdate(TJsonValue::parse(
      R"({"FeeScales": ["Scale 2026.csv", "Scale 2027.csv", "Scale 2024.csv"], "FeeInformation": []})"));
  EXPECT_EQ(readAll(CommonAppDataFolder() + "/FeeScales/Scale 2026.csv"), later);
  EXPECT_FALSE(QFile::exists(CommonAppDataFolder() + "/FeeScales/Scale 2027.csv"));
  QStringList errors;
  for (const auto& [kind, text] : capture.messages())
    if (kind == csmError) errors << text;
  // This text comes from the real server, unlike the channel's invented error in the tests above.
  EXPECT_EQ(errors, QStringList{"Fee file FeeScale \"Scale 2027.csv\" not found"});
  const QStringList requests = calculatorRequests();
  // One more question and no reload, even though the 2026 scale was written before the failure.
  ASSERT_EQ(requests.size(), 4);
  EXPECT_TRUE(requests.last().startsWith(u"listMissingFeeFiles"));

  // The calculator prices from the scale it fetched: a course's breakdown.
  auto course = std::make_shared<TTreatmentCourse>();
  // The date falls between the 2024 and 2025 scales' first lines, 1 April of each year, so the
  // 2024 prices are the ones to expect.
  course->SetDate(EncodeDate(2024, 5, 1));
  // Two teeth with the same code are gathered into one row of the breakdown, with a count of 2 and
  // both teeth named: 11 as UR1 and 21 as UL1.
  for (int tooth : {11, 21}) {
    auto item = course->NewTreatment();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetStatus({TTreatmentState::tsEstimate});
    item->SetText(QStringLiteral("0101"));
    item->SetTooth(tooth);
  }
  QString html;
  course->GetPricing()->BuildEstimateBreakdown(html);
  // The pound sign has come from the server's byte A3 through the JSON answer, the client's file
  // and the calculator into the HTML.
  EXPECT_TRUE(html.contains(u"    <td align=\"left\">0101</td>\r\n"
                            u"    <td align=\"left\">Examination \u00a310 [UR1, UL1]</td>\r\n"
                            u"    <td align=\"right\">2</td>\r\n"))
      << html.toStdString();
  // Twice the 2024 prices: 2 x 23.80 = 47.60 and 2 x 19.04 = 38.08. The 2023 scale would give
  // 44.00 and 35.20, and the 2025 scale 48.80 and 39.04, so the totals tell which file was used.
  EXPECT_TRUE(html.contains(u"<strong>47.60</strong></td>\r\n    <td align=\"right\"><strong>38.08</strong>"));
}

}  // namespace
