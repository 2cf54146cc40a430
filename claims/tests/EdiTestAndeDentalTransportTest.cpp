// The test transport and the eDental EDI transport in real runs of the EDI processor
// over a real data file and EDI folder tree: what each takes from the Outbox (mask
// without regard to case, regular files only, name order), what reaches the eDental
// services and on which thread, their log and debug lines, and a refusal that ends
// the loop.

#include "claims/tests/EdiRunFixture.h"

#include "claims/EdiTestTransport.h"
#include "claims/eDentalEdiTransport.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalServices.h"
#include "model/PracticePrefs.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/StubeDentalServices.h"
#include "platform/Registry.h"
#include "platform/eDentalInteropProcess.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <mutex>
#include <thread>

using namespace edirun;

namespace {

// Services that note each claim file (and the thread it came on), refusing one name.
class FileServices : public testsupport::TStubeDentalServices {
public:
  // The services may be started and fed from different threads, so the counters and the file list
  // are only written under m_lock.
  void Start() override {
    std::lock_guard lock(m_lock);
    startedOnMainThread = IsMainThread();
    ++starts;
  }
  // The refusal is thrown before the name is noted, so a refused file appears neither in files nor
  // in the thread count. The isEmpty test is needed because every string ends with an empty one,
  // and without it an unset refuse would turn down each file.
  void SendClaimFile(const QString& path) override {
    std::lock_guard lock(m_lock);
    if (!refuse.isEmpty() && path.endsWith(refuse)) throw EArvaleError(QStringLiteral("eDental refused ") + refuse);
    files << QFileInfo(path).fileName();
    if (IsMainThread()) ++onMainThread;
  }
  // Returns a copy made under the lock, so a test compares a snapshot and not a list that the
  // worker may still be extending.
  QStringList sent() {
    std::lock_guard lock(m_lock);
    return files;
  }
  // The end of the path to refuse, compared with regard to case. Tests set it without the lock, so
  // it has to be set before the run starts.
  QString refuse;
  QStringList files;
  int starts = 0;
  // Counts accepted files only. Zero shows that the work was done on another thread only when
  // sent() is not empty as well.
  int onMainThread = 0;
  bool startedOnMainThread = false;

private:
  std::mutex m_lock;
};

class TransportRunTest : public EdiRunTest {
protected:
  // The mediator gets its services before it is installed, so no code can find it without them.
  // SetMediator hands back the one it replaces, which TearDown needs.
  void SetUp() override {
    EdiRunTest::SetUp();
    mediator->eDentalServices = services;
    previousMediator = SetMediator(mediator);
    RegisterEdiTestTransport();
    RegistereDentalEdiTransport();
  }
  // The test switch is kept in the registry and not in the fixture, so it is deleted after each
  // test, including those that never set it. Left behind, it would turn the real eDental transport
  // tests into simulated sends.
  void TearDown() override {
    setTestMode(false);
    SetMediator(previousMediator);
    EdiRunTest::TearDown();
  }
  // Switching off deletes the value instead of writing 0, which leaves the same state as a machine
  // where it was never set. A failed ASSERT here leaves only this helper; the calling test goes
  // on.
  static void setTestMode(bool on) {
    TRegistry settings;
    settings.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Arvale\\Debugging"), true));
    if (on)
      settings.WriteInteger(QStringLiteral("EdiTestMode"), 1);
    else
      settings.DeleteValue(QStringLiteral("EdiTestMode"));
  }
  // One run of the processor; its log lines.
  QStringList run(int flags = IEdiProcessor::RunSend) {
    const auto processor = TEdiProcessor::Create(root);
    // The list and its mutex are shared with the callback by value, so a log line that arrives
    // after this method has returned still finds both alive.
    auto lines = std::make_shared<QStringList>();
    auto lock = std::make_shared<std::mutex>();
    processor->SetOnLog([lines, lock](IEdiProcessor&, const QString& text) {
      std::lock_guard guard(*lock);
      *lines << text;
    });
    runAndWait(processor, flags);
    // The lock is held until the returned copy has been made, as the callback may run on the
    // worker thread.
    std::lock_guard guard(*lock);
    return *lines;
  }
  // The Outbox of every case: claim files of both kinds, one of each in capitals,
  // and directories that match the masks.
  void fillOutbox() {
    // The second file is written before the first, so a transport that took files in order of
    // creation would fail the name order checks.
    writeFile(root + "Outbox/A0DPD002.snd", claimFile(2));
    writeFile(root + "Outbox/A0DPD001.SND", claimFile(1));
    writeFile(root + "Outbox/eDental-00000003.json", "{}");
    writeFile(root + "Outbox/eDental-00000004.JSON", "{}");
    // A transport that went by the mask alone would try to send these two folders as claim files.
    QDir().mkpath(root + "Outbox/folder.snd");
    QDir().mkpath(root + "Outbox/folder.json");
  }

  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  // The mediator holds this same object, so a test can read from here what the transport handed
  // over during the run.
  std::shared_ptr<FileServices> services = std::make_shared<FileServices>();
};

// For comparisons where the order of a listing does not matter. In the names used here the digits
// differ before the extension does, so capitals in the extension do not affect the result.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

}  // namespace

// The configured transport still picks the mask while the test transport does the simulated
// sending: etN3 gives *.snd and etEDental gives *.json. Each case therefore finds the other kind
// of file untouched in the Outbox.
TEST_F(TransportRunTest, TheTestSwitchSendsTheConfiguredKindOfFileAndNothingElse) {
  struct Case {
    TEdiTransport transport;
    QStringList sent;   // moved into Sent, in name order
    QStringList stays;  // still in the Outbox besides the folders
    QString pattern;
  };
  const Case cases[] = {
      {TEdiTransport::etN3, {"A0DPD001.SND", "A0DPD002.snd"}, {"eDental-00000003.json", "eDental-00000004.JSON"}, "*.snd"},
      {TEdiTransport::etEDental, {"eDental-00000003.json", "eDental-00000004.JSON"}, {"A0DPD001.SND", "A0DPD002.snd"}, "*.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.toStdString());
    // Both cases use the same root, so the files the first one moved to Sent must go before the
    // second one counts its own.
    QDir(root).removeRecursively();
    fillOutbox();
    setTransport(c.transport);
    setTestMode(true);
    // Made just before the run and after the setup, so that it is in place for every debug line
    // the transport writes.
    testsupport::DebugLogCapture debug;
    const QStringList lines = run(IEdiProcessor::RunSend | IEdiProcessor::RunReceive);
    EXPECT_EQ(lines.filter("*** ERROR!"), QStringList());
    const QString outbox = root + "Outbox/";
    // The whole list is compared, so an extra, missing or misplaced line fails. For *.snd it is
    // the pattern line, then "Sending file A0DPD001.SND", then "Sending file A0DPD002.snd".
    QStringList expected{"Sending files matching " + outbox + c.pattern};
    for (const QString& name : c.sent) expected << "Sending file " + name;
    EXPECT_EQ(lines.filter(QRegularExpression("^Sending ")), expected);
    EXPECT_EQ(files(root + "Sent"), c.sent);
    EXPECT_EQ(sorted(files(outbox)), sorted(c.stays));
    EXPECT_TRUE(QFileInfo(outbox + "folder.snd").isDir());
    EXPECT_TRUE(QFileInfo(outbox + "folder.json").isDir());
    QStringList simulated;
    for (const QString& name : c.sent) simulated << "Simulated send of " + outbox + name;
    EXPECT_EQ(debug.startingWith("Simulated send of "), simulated);
    // One connection serves the whole run. Receiving was asked for as well, yet it adds no line
    // with this prefix.
    EXPECT_EQ(debug.startingWith("TEdiTestTransport."),
              QStringList({"TEdiTestTransport.Connect called", "TEdiTestTransport.SendFiles( '" + outbox + c.pattern + "' )",
                           "TEdiTestTransport.Disconnect called"}));
    // Nothing reaches the eDental services, which are not even made.
    EXPECT_EQ(services->sent(), QStringList());
    EXPECT_EQ(services->starts, 0);
  }
}

TEST_F(TransportRunTest, TheEDentalTransportHandsEachClaimFileToTheServicesOnTheWorker) {
  fillOutbox();
  // The numbers match those in the names of the two claim files, which is how the processor can
  // find the transmissions to mark as sent.
  const int32_t third = storeTransmission(3);
  const int32_t fourth = storeTransmission(4);
  setTransport(TEdiTransport::etEDental);
  testsupport::DebugLogCapture debug;
  const QStringList lines = run(IEdiProcessor::RunSend | IEdiProcessor::RunReceive);
  EXPECT_EQ(lines.filter("*** ERROR!"), QStringList());
  // One start serves both files. It has to happen on the main thread, although the files
  // themselves are sent from the worker.
  EXPECT_EQ(services->starts, 1);
  EXPECT_TRUE(services->startedOnMainThread);
  EXPECT_EQ(services->sent(), QStringList({"eDental-00000003.json", "eDental-00000004.JSON"}));
  // Together with the two names checked above, zero here means that both files came on a thread
  // other than the main one.
  EXPECT_EQ(services->onMainThread, 0);
  const QString outbox = root + "Outbox/";
  EXPECT_EQ(lines.filter(QRegularExpression("^Sending ")),
            QStringList({"Sending eDental claims in files matching " + outbox + "*.json",
                         "Sending file eDental-00000003.json", "Sending file eDental-00000004.JSON"}));
  EXPECT_EQ(debug.startingWith("Sending " + outbox),
            QStringList({"Sending " + outbox + "eDental-00000003.json", "Sending " + outbox + "eDental-00000004.JSON"}));
  EXPECT_EQ(debug.startingWith("TeDentalEdiTransport."),
            QStringList{"TeDentalEdiTransport.SendFiles( '" + outbox + "*.json' )"});
  // Sent, with their transmissions marked sent by the processor.
  EXPECT_EQ(files(root + "Sent"), QStringList({"eDental-00000003.json", "eDental-00000004.JSON"}));
  EXPECT_EQ(sorted(files(outbox)), QStringList({"A0DPD001.SND", "A0DPD002.snd"}));
  // The transmissions are fetched again from the server by their ids, so the status checked is the
  // one the processor stored.
  for (const int32_t id : {third, fourth})
    EXPECT_EQ(std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id))->GetStatus(), TTransmissionStatus::tsSent);
}

// Of three files the middle one is refused: 5 is sent and moved, 6 stays because it was refused,
// and 7 stays because the loop never reaches it. Moving happens file by file, so the error does
// not undo what was already sent.
TEST_F(TransportRunTest, ARefusalEndsTheLoopAndLeavesTheLaterFiles) {
  for (const char* name : {"eDental-00000005.json", "eDental-00000006.json", "eDental-00000007.json"})
    writeFile(root + "Outbox/" + QLatin1String(name), "{}");
  setTransport(TEdiTransport::etEDental);
  services->refuse = QStringLiteral("eDental-00000006.json");
  const QStringList lines = run();
  // The single error line also shows that file 5 was moved without complaint, though no
  // transmission is stored for it.
  EXPECT_EQ(lines.filter("*** ERROR!"), QStringList{"*** ERROR! eDental refused eDental-00000006.json"});
  EXPECT_EQ(services->sent(), QStringList{"eDental-00000005.json"});
  EXPECT_EQ(files(root + "Sent"), QStringList{"eDental-00000005.json"});
  EXPECT_EQ(files(root + "Outbox"), QStringList({"eDental-00000006.json", "eDental-00000007.json"}));
}

// Calls the transports directly, without a processor, in the order connect, send, receive,
// disconnect.
TEST_F(TransportRunTest, AnEmptyOutboxLogsOnlyItsPattern) {
  // This also creates the Outbox itself. The folder matches *.json, so it would be reported if
  // folders were not left out.
  QDir().mkpath(root + "Outbox/only-a-folder.json");
  const QString folder = root + "Outbox";  // without a delimiter: one is added
  struct Case {
    // Each case makes its transport from a log callback, which lets one loop drive classes whose
    // constructors differ.
    std::function<std::shared_ptr<IEdiTransport>(TLogCallback)> make;
    QString line;
  };
  const Case cases[] = {
      {[](TLogCallback log) { return std::make_shared<TEdiTestTransport>("*.snd", log); },
       "Sending files matching " + folder + "/*.snd"},
      {[](TLogCallback log) { return std::make_shared<TEdiTestTransport>("*.json", log); },
       "Sending files matching " + folder + "/*.json"},
      {[](TLogCallback log) { return std::make_shared<TeDentalEdiTransport>(log); },
       "Sending eDental claims in files matching " + folder + "/*.json"},
  };
  for (const Case& c : cases) {
    // Declared before the transport, whose log callback refers to it, so it is destroyed after the
    // transport.
    QStringList lines;
    const auto transport = c.make([&lines](const QString& text) { lines << text; });
    // Counts calls of the callback for each file. With no regular file to match, it must not be
    // called at all.
    int reported = 0;
    EXPECT_TRUE(transport->Connect());
    transport->SendFiles(folder, [&reported](const QString&) { ++reported; });
    transport->ReceiveFiles(root + "Inbox/", "*.R*");
    transport->Disconnect();
    EXPECT_FALSE(transport->IsAsync());
    // Checked after all four calls, so connecting, receiving and disconnecting are shown to log
    // nothing here.
    EXPECT_EQ(lines, QStringList{c.line});
    EXPECT_EQ(reported, 0);
  }
  EXPECT_EQ(services->sent(), QStringList());
}

// The eDental transport over the program's own eDental services and the fake eDental
// program as the adapter's child process: each claim file reaches the program as a
// "batchClaims" request naming the file.
class TransportThroughTheProgramTest : public TransportRunTest {
protected:
  void SetUp() override {
    TransportRunTest::SetUp();
    // The current maker is replaced by an empty one for the length of the test, and kept so that
    // TearDown can put it back.
    previousSearch = SeteDentalPatientSearchServiceMaker({});
    auto practice = std::dynamic_pointer_cast<TPracticePreferences>(mediator->prefs);
    practice->SetPracticeName(QStringLiteral("Brae Dental"));
    server->Save(practice, false);
    auto preferences = TEdiHelper::GetOrCreateEdiPreferences();
    preferences->SetSiteNumber(QStringLiteral("42"));
    server->SaveDirect(preferences, true);
    // The services get a function that makes the adapter, not a finished adapter. The function
    // captures this fixture, so the services must be released while the fixture still exists.
    program = std::make_shared<TeDentalServices>(practice, preferences, [this] {
      return std::make_unique<CoEDentalInterop>(QStringLiteral(ARVALE_FAKE_EDENTAL), QStringList{folder()});
    });
    // Replaces the recording services that the base SetUp installed, so in these tests sent() says
    // nothing about the claims.
    mediator->eDentalServices = program;
    // The program takes the claims and owes no answers: no course is claimed here.
    QDir().mkpath(folder() + "/control");
    writeFile(folder() + "/control/batchClaims.json", R"({"answers": []})");
  }
  // The mediator lets go of the program's services first, so that the reset gives up the fixture's
  // own reference while the server and the folders are still there.
  void TearDown() override {
    mediator->eDentalServices = services;
    program.reset();
    SeteDentalPatientSearchServiceMaker(previousSearch);
    TransportRunTest::TearDown();
  }
  // The one argument of the fake program. Its instructions are put in the control folder below,
  // and the requests it receives are read back from here.
  QString folder() const { return path(QStringLiteral("edental")); }
  // The claim requests the program was given, in order (saving the EDI preferences
  // also sends it the practice's data).
  QList<QJsonObject> recordedSends() const {
    QList<QJsonObject> found;
    const QDir dir(folder());
    // The order of the result is the order of the file names, and the tests rely on it to pair
    // requests with claim files.
    for (const QString& name : dir.entryList({QStringLiteral("*-send.json")}, QDir::Files, QDir::Name)) {
      QFile file(dir.filePath(name));
      // An ASSERT cannot be used here, because it returns nothing and this method returns a list.
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      const QJsonObject request = QJsonDocument::fromJson(file.readAll()).object();
      if (request["request"].toString() == "batchClaims") found << request;
    }
    return found;
  }

  TeDentalPatientSearchServiceMaker previousSearch;
  std::shared_ptr<TeDentalServices> program;
};

TEST_F(TransportThroughTheProgramTest, EachClaimFileReachesTheProgramAsABatchClaimsRequestNamingIt) {
  fillOutbox();
  const int32_t third = storeTransmission(3);
  const int32_t fourth = storeTransmission(4);
  setTransport(TEdiTransport::etEDental);
  const QStringList lines = run(IEdiProcessor::RunSend | IEdiProcessor::RunReceive);
  EXPECT_EQ(lines.filter("*** ERROR!"), QStringList());
  const QString outbox = root + "Outbox/";
  const QList<QJsonObject> sends = recordedSends();
  // Must end the test on a mismatch, since the loop below takes sends by index.
  ASSERT_EQ(sends.size(), 2);
  int place = 0;
  for (const char* name : {"eDental-00000003.json", "eDental-00000004.JSON"}) {
    SCOPED_TRACE(name);
    const QJsonObject& request = sends[place++];
    // QJsonObject gives its keys sorted, so "params" comes first however the request was written.
    EXPECT_EQ(request.keys(), QStringList({"params", "request"}));
    EXPECT_EQ(request["request"].toString(), "batchClaims");
    EXPECT_EQ(request["params"].toObject().keys(), QStringList{"path"});
    // The program gets the full path in the Outbox, with the capitals of the extension kept.
    EXPECT_EQ(request["params"].toObject()["path"].toString(), outbox + QLatin1String(name));
  }
  EXPECT_EQ(files(root + "Sent"), QStringList({"eDental-00000003.json", "eDental-00000004.JSON"}));
  EXPECT_EQ(sorted(files(outbox)), QStringList({"A0DPD001.SND", "A0DPD002.snd"}));
  for (const int32_t id : {third, fourth})
    EXPECT_EQ(std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id))->GetStatus(), TTransmissionStatus::tsSent);
}

TEST_F(TransportThroughTheProgramTest, TheProgramsRefusalIsLoggedAndTheFilesStayInTheOutbox) {
  for (const char* name : {"eDental-00000005.json", "eDental-00000006.json"})
    writeFile(root + "Outbox/" + QLatin1String(name), "{}");
  setTransport(TEdiTransport::etEDental);
  // Overwrites the answer that SetUp prepared. It has to be in place before the run, as the first
  // claim request is the one to be refused.
  writeFile(folder() + "/control/batchClaims.json", R"({"mode": "refuse", "reason": "Claim queue full"})");
  const QStringList lines = run();
  // The reason given by the program arrives unchanged as the text of the logged error.
  EXPECT_EQ(lines.filter("*** ERROR!"), QStringList{"*** ERROR! Claim queue full"});
  // Only the first file was offered; nothing went to Sent.
  ASSERT_EQ(recordedSends().size(), 1);
  EXPECT_EQ(recordedSends()[0]["params"].toObject()["path"].toString(), root + "Outbox/eDental-00000005.json");
  EXPECT_EQ(files(root + "Sent"), QStringList());
  EXPECT_EQ(files(root + "Outbox"), QStringList({"eDental-00000005.json", "eDental-00000006.json"}));
}
