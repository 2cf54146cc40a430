// Fee scales in a real data file: the FeeScaleByDate index, the fee-scales manager
// over the local server and over the client's proxy to the network data server
// stand-in, and the fee-scale tree's stored versions.

#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"

#include "TransportTestSupport.h"

#include "model/FeeScaleTree.h"
#include "model/FeeScales2.h"
#include "model/decl/DentalIntf.h"

#include <QDir>

#include <gtest/gtest.h>

using testsupport::messageOf;
using testsupport::ServerProcess;

namespace {

// Days since 30 December 1899 (not EncodeDate: its own constants may not be made yet
// while this file's are).
constexpr TDateTime April2018 = 43191;
// 365 days after April2018. April2020 is 366 after this one, since 29 February 2020 lies between
// them.
constexpr TDateTime April2019 = 43556;
constexpr TDateTime April2020 = 43922;
// A day counts as 1.0, so a second is 1/86400 of it. The exact search by date is tried this far to
// either side of a stored date.
constexpr TDateTime OneSecond = 1.0 / 86400.0;

// The data server and the fee-scales manager are process-wide, so the fixture replaces both around
// each test. A manager keeps the list of IDs it has read, and one left from an earlier test would
// answer with that test's scales.
class FeeScalesServerTest : public testsupport::ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    FeeScalesManager() = std::make_shared<TFeeScalesManager>();
  }
  void TearDown() override {
    FeeScalesManager() = std::make_shared<TFeeScalesManager>();
    SetDataServer(nullptr);
    ClientFixture::TearDown();
  }
  // The local server, kept as the process-wide one.
  std::shared_ptr<TTarvisLocalServer> open() {
    // Drops the process-wide reference before the file is opened again. In a test that opens twice
    // it is the last one left, so the earlier server closes its data file here.
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  }
  // Stores a new scale without notifying observers. The ID is read after the save, because the
  // save is what assigns it.
  static int32_t saveScale(IDataServer& server, TDateTime date, const QStringList& lines = {}) {
    auto scale = std::make_shared<TFeeScale2>();
    scale->SetDate(date);
    for (const QString& line : lines) scale->GetFees().Add(line);
    server.Save(scale, false);
    return scale->GetID();
  }
};

TEST_F(FeeScalesServerTest, FindFeeScaleByDateIsExactAndIDsComeInDateOrder) {
  int32_t scale2019, scale2018;
  {
    auto server = open();
    // Saved against the order of their dates, so a list kept in order of saving would fail the
    // check after reopening.
    scale2019 = saveScale(*server, April2019, {"c,EXAM,Exam,0101,20,16"});
    scale2018 = saveScale(*server, April2018);
  }
  auto server = open();  // the index is read back from the key file
  EXPECT_EQ(server->ListFeeScaleIDs(), (std::vector<int32_t>{scale2018, scale2019}));
  const std::shared_ptr<IFeeScale2> found = server->FindFeeScaleByDate(April2019);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetID(), scale2019);
  // The search matches the fourth field of the line, "0101", and not its code "EXAM". The scale's
  // only line has index 0.
  EXPECT_EQ(found->IndexOfAlternativeCode("0101"), 0);
  // A scale one second away is not found: this search wants the stored date itself, unlike the
  // manager's FeeScaleAtDate, which takes the scale in force.
  EXPECT_FALSE(server->FindFeeScaleByDate(April2019 + OneSecond));
  EXPECT_FALSE(server->FindFeeScaleByDate(April2019 - OneSecond));
  EXPECT_FALSE(server->FindFeeScaleByDate(April2020));

  // A changed date moves the scale in the index.
  auto moved = std::dynamic_pointer_cast<IFeeScale2>(server->Get(scale2018));
  moved->SetDate(April2020);
  server->Save(moved, false);
  EXPECT_EQ(server->ListFeeScaleIDs(), (std::vector<int32_t>{scale2019, scale2018}));
  // The entry under the old date has to go as well. If it stayed, the scale would be found under
  // both dates.
  EXPECT_FALSE(server->FindFeeScaleByDate(April2018));
}

// The scale in force is the latest one dated on or before the day asked for. The three are saved
// as 2018, 2020, 2019, so the manager's order has to come from the dates.
TEST_F(FeeScalesServerTest, ManagerFindsTheScaleInForceAndRemovesScales) {
  auto server = open();
  const int32_t scale2018 = saveScale(*server, April2018);
  const int32_t scale2020 = saveScale(*server, April2020);
  const int32_t scale2019 = saveScale(*server, April2019);
  IFeeScalesManager& manager = *FeeScalesManager();

  // 31 March 2019 still falls under the 2018 scale, and noon on 1 April 2019 under the 2019 one.
  // The newest scale has no end, so 400 days after its start still gives it. A day before the
  // earliest scale gives null, written here as ID 0.
  const struct {
    TDateTime date;
    int32_t id;
  } cases[] = {
      {April2019 - 1, scale2018},
      {April2019, scale2019},
      {April2019 + 0.5, scale2019},
      {April2020 + 400, scale2020},
      {EncodeDate(2018, 1, 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatDateTime(u"dd/mm/yyyy hh:nn", c.date).toStdString());
    const std::shared_ptr<IFeeScale2> scale = manager.FeeScaleAtDate(c.date);
    EXPECT_EQ(scale ? scale->GetID() : 0, c.id);
  }
  EXPECT_EQ(manager.Count(), 3);
  EXPECT_EQ(manager.GetIDs(), (std::vector<int32_t>{scale2018, scale2019, scale2020}));
  // One object per scale, with the steps after reading done.
  EXPECT_EQ(manager.GetFeeScale(scale2019), manager.GetByIndex(1));
  EXPECT_EQ(manager.GetByIndex(1)->GetMaxPatientCharge(), 348.0);
  EXPECT_EQ(messageOf([&] { manager.GetFeeScale(999); }), "EArvaleError: No fee scale with ID 999");
  // Three scales have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(messageOf([&] { manager.GetByIndex(3); }), "EListError: List index out of bounds (3)");

  manager.Remove(scale2019);
  EXPECT_EQ(manager.Count(), 2);
  EXPECT_EQ(manager.GetByIndex(1)->GetID(), scale2020);
  // Remove deletes the stored scale too, and not only the manager's entry for it.
  EXPECT_FALSE(server->Load(scale2019));
  EXPECT_EQ(server->ListFeeScaleIDs(), (std::vector<int32_t>{scale2018, scale2020}));
  // An ID no longer listed leaves the list as it is.
  manager.Remove(scale2019);
  EXPECT_EQ(manager.GetIDs(), (std::vector<int32_t>{scale2018, scale2020}));

  // A listed scale whose object went meanwhile: the repository's message.
  auto fresh = std::make_shared<TFeeScalesManager>();
  // Counting makes this manager read its list while both scales exist. Without it the list would
  // be read after the deletion, and index 1 would be out of bounds instead of naming a missing
  // object.
  EXPECT_EQ(fresh->Count(), 2);
  server->Delete(scale2020);
  EXPECT_EQ(messageOf([&] { fresh->GetByIndex(1); }),
            QStringLiteral("EDataServerError: Object %1 does not exist").arg(scale2020));
}

// The same file is read twice, first by a local server in this process and then by a server
// process through the proxy. IDs and fee lines noted the first time are what the client has to
// show the second time.
TEST_F(FeeScalesServerTest, ClientManagerOverTheProxyListsTheSameScales) {
  std::vector<int32_t> localIDs;
  QStringList localLines;
  {
    auto server = open();
    saveScale(*server, April2020, {"c,A,a,0101,1,1"});
    saveScale(*server, April2018, {"c,B,b,0202,2,2"});
    localIDs = FeeScalesManager()->GetIDs();
    localLines = FeeScalesManager()->FeeScaleAtDate(April2020)->GetFees().ToStringList();
    // The manager filled from the local server is dropped. Otherwise the comparison below could be
    // met from its kept list without asking the proxy.
    FeeScalesManager() = std::make_shared<TFeeScalesManager>();
  }
  // Closes the data file here before the server process starts on the same practice folder.
  SetDataServer(nullptr);
  ServerProcess process(home());
  auto proxy = TTarvisProxyServer::Create();
  auto transport = TWinsockProxyTransport::Create(process.portBase());
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  transport->SetTimeouts(10000, 200);
  proxy->SetTransport(transport);
  SetDataServer(proxy);

  IFeeScalesManager& manager = *FeeScalesManager();
  EXPECT_EQ(manager.GetIDs(), localIDs);
  // Two empty lists would also have compared equal above.
  ASSERT_EQ(localIDs.size(), 2u);
  const std::shared_ptr<IFeeScale2> scale = manager.FeeScaleAtDate(April2020 + 1);
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->GetDate(), April2020);
  EXPECT_EQ(scale->GetFees().ToStringList(), localLines);
  EXPECT_FALSE(manager.FeeScaleAtDate(April2018 - 1));
  // The proxy is let go here and not left to TearDown, because the server process is a local
  // object that ends with this test's body, before TearDown runs.
  SetDataServer(nullptr);
  FeeScalesManager() = std::make_shared<TFeeScalesManager>();
}

// ---------------------------------------------------------------------------
// The fee-scale tree's versions

TEST_F(FeeScalesServerTest, ProxiesMakeOrLoadTheirScaleAndTheTreeSavesOnlyLoadedOnes) {
  auto server = open();
  int32_t firstID, secondID;
  {
    auto tree = std::make_shared<TFeeScales>();
    auto named = TNamedFeeScale::Create(tree.get());
    named->FolderName = "Private";
    auto first = TFeeScaleProxy::Create(named.get());
    first->SetDate(April2018);
    auto second = TFeeScaleProxy::Create(named.get());
    second->SetDate(April2019);
    int loadedEvents = 0;
    first->SetOnLoaded([&](TFeeScaleProxy& proxy) {
      EXPECT_EQ(&proxy, first.get());
      ++loadedEvents;
    });
    // Without a fee scale yet: a new one with the proxy's date, saved.
    const std::shared_ptr<IFeeScale> made = first->GetFeeScale();
    // Asking for the scale made and saved one, so the proxy now names a real ID. The second call
    // below returns the same object and does not raise the loaded event again.
    EXPECT_GT(first->GetFeeScaleID(), 0);
    EXPECT_EQ(made->GetDate(), April2018);
    EXPECT_EQ(first->GetFeeScale(), made);
    EXPECT_EQ(loadedEvents, 1);
    EXPECT_TRUE(server->Load(first->GetFeeScaleID()));
    // The second proxy gets a stored scale as well. In the tree read back later it is never
    // loaded, which makes it the control for the revision checks.
    second->GetFeeScale();
    firstID = first->GetFeeScaleID();
    secondID = second->GetFeeScaleID();
    server->Save(tree, false);
    EXPECT_EQ(tree->GetID(), TFeeScales::FixedID);
  }

  auto tree = std::dynamic_pointer_cast<TFeeScales>(server->Get(TFeeScales::FixedID));
  ASSERT_TRUE(tree);
  // Taken after the tree's first save, so that any later rise comes from the second one.
  const int32_t firstRevision = server->Get(firstID)->GetRevision();
  const int32_t secondRevision = server->Get(secondID)->GetRevision();
  auto* named = dynamic_cast<TNamedFeeScale*>(tree->Components(0));
  ASSERT_TRUE(named);
  auto* first = dynamic_cast<TFeeScaleProxy*>(named->Components(0));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->LoadedFeeScale());  // reading loaded nothing

  // The date setter dates the loaded scale, and saves nothing.
  first->SetDate(April2018 + 1);
  ASSERT_TRUE(first->LoadedFeeScale());
  EXPECT_EQ(first->LoadedFeeScale()->GetDate(), April2018 + 1);
  EXPECT_EQ(server->Get(firstID)->GetRevision(), firstRevision);
  // Creating the item with the scale as its owner adds it to that scale, in memory only until the
  // tree is saved.
  TFeeItem::Create(first->LoadedFeeScale()->GetObject())->Code = "EXAM";

  server->Save(tree, false);
  auto stored = std::dynamic_pointer_cast<IFeeScale>(server->Get(firstID));
  // One save of the tree writes the loaded scale once, with the new date and the new item
  // together.
  EXPECT_EQ(stored->GetRevision(), firstRevision + 1);
  EXPECT_EQ(stored->GetDate(), April2018 + 1);
  // Codes are matched without regard to case: the item was stored as "EXAM".
  EXPECT_TRUE(stored->FindItem("exam"));
  EXPECT_EQ(server->Get(secondID)->GetRevision(), secondRevision);
}

TEST_F(FeeScalesServerTest, AProxyNamingAMissingObjectOrAnotherClassFailsClearly) {
  auto server = open();
  const int32_t other = saveScale(*server, April2019);
  const struct {
    const char* name;
    int32_t id;
    QString message;
  } cases[] = {
      {"missing", 4242, "EDataServerError: Object 4242 does not exist"},
      {"another class", other, QStringLiteral("EInvalidCast: Object %1 is a TFeeScale2, not a fee scale").arg(other)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = TFeeScaleProxy::Create(nullptr);
    proxy->SetFeeScaleID(c.id);
    EXPECT_EQ(messageOf([&] { proxy->GetFeeScale(); }), c.message);
    // With an ID set, SetDate has to load the scale first, so it fails in the same way. The
    // proxy's own date then stays 0 and does not become April2020.
    EXPECT_EQ(messageOf([&] { proxy->SetDate(April2020); }), c.message);
    EXPECT_FALSE(proxy->LoadedFeeScale());
    EXPECT_EQ(proxy->GetDate(), 0);
    // A tree naming it reads, and saves, without touching it.
    auto tree = std::make_shared<TFeeScales>();
    auto named = TNamedFeeScale::Create(tree.get());
    auto stored = TFeeScaleProxy::Create(named.get());
    // In the other order SetDate would try to load the scale and raise the error checked above.
    stored->SetDate(April2019);  // dated before it names its scale
    stored->SetFeeScaleID(c.id);
    server->Save(tree, false);
    auto back = std::dynamic_pointer_cast<TFeeScales>(server->Get(TFeeScales::FixedID));
    ASSERT_TRUE(back);
    // The version is chosen by the date stored in the tree: April2019 is the latest not after
    // April2020. The scale itself is not needed, so even a missing one gives its ID.
    EXPECT_EQ(back->GetFeeScaleIDForDate(named->ID, April2020), c.id);
  }
}

}  // namespace
