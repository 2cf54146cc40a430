// The fee-scale tree: the version in force at a date, named scales and their numbers,
// fee items by code, visitors and the stored form.

#include "model/FeeScaleTree.h"
#include "model/ModelClasses.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/tests/ModelTestSupport.h"
#include "store/ComponentStream.h"

#include <gtest/gtest.h>

namespace {

using modeltest::read;

// Days since 30 December 1899 (not EncodeDate: its own constants may not be made yet
// while this file's are).
constexpr TDateTime April2005 = 38443;
constexpr TDateTime April2006 = 38808;

std::shared_ptr<TFeeScaleProxy> version(TComponent* named, TDateTime date, int32_t feeScaleID) {
  auto proxy = TFeeScaleProxy::Create(named);
  proxy->SetDate(date);
  proxy->SetFeeScaleID(feeScaleID);
  return proxy;
}

class FeeScaleTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterModelClasses();
    SetDataServer(nullptr);
  }
};

TEST_F(FeeScaleTreeTest, VersionInForceAtADate) {
  auto tree = std::make_shared<TFeeScales>();
  auto folder = TFeeScaleFolder::Create(tree.get());
  auto other = TNamedFeeScale::Create(tree.get());             // 1
  version(other.get(), April2005, 5);
  auto named = TNamedFeeScale::Create(folder.get());           // 2, inside a folder
  version(named.get(), April2005, 11);
  version(named.get(), April2006, 12);
  version(named.get(), April2006, 13);                          // same date, later child
  TFeeItem::Create(named.get());                                // not a version: passed over
  version(named.get(), April2006 + 400, 14);
  // A named scale numbered like a version's fee scale, after that version in the tree.
  auto five = TNamedFeeScale::Create(tree.get());
  five->ID = 5;
  version(five.get(), April2005, 55);

  const struct {
    int32_t named;
    TDateTime date;
    int32_t id;
  } cases[] = {
      {2, April2006 - 1, 11},
      {2, April2006, 13},
      {2, April2006 + 0.5, 13},
      {2, April2005 - 1, 0},
      {2, April2006 + 400, 14},
      {1, April2006, 5},
      {5, April2006, 55},  // found as a named scale, not as the version with fee scale 5
      {3, April2006, 0},   // no such named scale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.named << " " << c.date);
    EXPECT_EQ(tree->GetFeeScaleIDForDate(c.named, c.date), c.id);
  }
}

TEST_F(FeeScaleTreeTest, NamedScalesAreNumberedByTheirTree) {
  auto tree = std::make_shared<TFeeScales>();
  tree->SetLastID(4);
  auto folder = TFeeScaleFolder::Create(tree.get());
  auto a = TNamedFeeScale::Create(tree.get());
  a->FolderName = "NHS";
  auto b = TNamedFeeScale::Create(TFeeScaleFolder::Create(folder.get()).get());
  b->FolderName = "Private";
  EXPECT_EQ(a->ID, 5);
  EXPECT_EQ(b->ID, 6);
  EXPECT_EQ(tree->GetLastID(), 6);
  EXPECT_EQ(TNamedFeeScale::Create(nullptr)->ID, 0);

  TNamedFeeScaleList list{{"stale", 1}};
  tree->ListNamedFeeScales(list);
  EXPECT_EQ(list, (TNamedFeeScaleList{{"Private", 6}, {"NHS", 5}}));  // tree order

  // Reading keeps the stored numbers and LastID, raised only to the highest number.
  const struct {
    const char* name;
    int32_t lastID;
    int32_t expected;
  } cases[] = {{"beyond its scales", 9, 9}, {"below its scales", 1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree->SetLastID(c.lastID);
    auto back = read<TFeeScales>(ComponentToBytes(*tree));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetLastID(), c.expected);
    back->ListNamedFeeScales(list);
    EXPECT_EQ(list, (TNamedFeeScaleList{{"Private", 6}, {"NHS", 5}}));  // tree order
  }
}

TEST_F(FeeScaleTreeTest, TheTreeHasItsFixedIDWhateverTheStreamSays) {
  auto tree = std::make_shared<TFeeScales>();
  EXPECT_EQ(tree->GetID(), TFeeScales::FixedID);
  tree->SetDefaultID(3);
  const QByteArray bytes = ComponentToBytes(*tree);
  auto back = read<TFeeScales>(modeltest::patched(bytes, QByteArray("\x02ID\x04\xfc\xff\xff\x7f", 8),
                                                  QByteArray("\x02ID\x02\x07", 5)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetID(), TFeeScales::FixedID);
  EXPECT_EQ(back->GetDefaultID(), 3);
}

TEST_F(FeeScaleTreeTest, FindItemSearchesFoldersIgnoringCaseAndNeverAnswersAnItemThatLeft) {
  auto scale = std::make_shared<TFeeScale>();
  auto top = TFeeItem::Create(scale.get());
  top->Code = "Exam";
  auto folder = TFeeFolder::Create(scale.get());
  auto deep = TFeeItem::Create(TFeeFolder::Create(folder.get()).get());
  deep->Code = "XRAY";
  auto twin = TFeeItem::Create(scale.get());
  twin->Code = "EXAM";

  EXPECT_EQ(scale->FindItem("exam"), top);  // of two with one code, the first in the tree
  EXPECT_EQ(scale->FindItem("xRay"), deep);
  EXPECT_FALSE(scale->FindItem("none"));

  // An item taken out of the scale, or freed, is not answered.
  folder->RemoveComponent(folder->Components(0));
  EXPECT_FALSE(scale->FindItem("XRAY"));
  scale->RemoveComponent(top.get());
  EXPECT_EQ(scale->FindItem("EXAM"), twin);
  twin->Code = "SCALE";
  EXPECT_FALSE(scale->FindItem("EXAM"));
  EXPECT_EQ(scale->FindItem("scale"), twin);
}

// Walks the tree recording each node it is shown.
class RecordingVisitor : public TFeeScaleVisitor {
public:
  QStringList seen;
  void VisitFeeItem(TFeeItem& node) override { seen << "item " + node.Code; }
  void VisitFolder(TFeeScaleFolder& node) override {
    seen << "folder " + node.FolderName;
    TFeeScaleVisitor::VisitFolder(node);
  }
  void VisitFeeFolder(TFeeFolder& node) override {
    seen << "fee folder " + node.FolderName;
    TFeeScaleVisitor::VisitFeeFolder(node);
  }
  void VisitNamedFeeScale(TNamedFeeScale& node) override {
    seen << "named " + node.FolderName;
    TFeeScaleVisitor::VisitNamedFeeScale(node);
  }
  void VisitFeeScaleProxy(TFeeScaleProxy& node) override { seen << QStringLiteral("proxy %1").arg(node.GetFeeScaleID()); }
  void VisitFeeScale(const std::shared_ptr<IFeeScale>& scale) override {
    seen << "scale";
    TFeeScaleVisitor::VisitFeeScale(scale);
  }
  void VisitFeeScales(const std::shared_ptr<IFeeScales>& scales) override {
    seen << "tree";
    TFeeScaleVisitor::VisitFeeScales(scales);
  }
};

TEST_F(FeeScaleTreeTest, VisitorsWalkChildrenInOrder) {
  auto tree = std::make_shared<TFeeScales>();
  auto folder = TFeeScaleFolder::Create(tree.get());
  folder->FolderName = "F";
  auto named = TNamedFeeScale::Create(folder.get());
  named->FolderName = "N";
  version(named.get(), April2005, 7);
  version(named.get(), April2006, 8);
  auto another = TNamedFeeScale::Create(tree.get());
  another->FolderName = "M";
  auto visitor = std::make_shared<RecordingVisitor>();
  tree->Accept(visitor);
  EXPECT_EQ(visitor->seen, (QStringList{"tree", "folder F", "named N", "proxy 7", "proxy 8", "named M"}));

  auto scale = std::make_shared<TFeeScale>();
  TFeeItem::Create(scale.get())->Code = "A";
  auto fees = TFeeFolder::Create(scale.get());
  fees->FolderName = "G";
  TFeeItem::Create(fees.get())->Code = "B";
  visitor->seen.clear();
  scale->Accept(visitor);
  EXPECT_EQ(visitor->seen, (QStringList{"scale", "item A", "fee folder G", "item B"}));
}

TEST_F(FeeScaleTreeTest, ReadingATreeLoadsNoFeeScale) {
  // No data server: a proxy that tried to load its scale while read would fail.
  auto tree = std::make_shared<TFeeScales>();
  auto named = TNamedFeeScale::Create(tree.get());
  auto proxy = TFeeScaleProxy::Create(named.get());
  proxy->SetDate(April2006);
  proxy->SetFeeScaleID(42);
  auto back = read<TFeeScales>(ComponentToBytes(*tree));
  ASSERT_TRUE(back);
  auto* read = dynamic_cast<TFeeScaleProxy*>(back->Components(0)->Components(0));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetFeeScaleID(), 42);
  EXPECT_EQ(read->GetDate(), April2006);
  EXPECT_FALSE(read->LoadedFeeScale());
  // Once read, dating it loads its scale.
  try {
    read->SetDate(April2005);
    FAIL();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No data server is connected");
  }
}

// ---------------------------------------------------------------------------
// Against Free Pascal's class library (fixtures/FeeScaleFixtures.pas)

std::shared_ptr<TFeeScales> fixtureTree(bool dated) {
  auto tree = std::make_shared<TFeeScales>();
  tree->SetRevision(9);
  tree->SetDefaultID(2);
  auto folder = TFeeScaleFolder::Create(tree.get());
  folder->FolderName = "Private";
  auto named = TNamedFeeScale::Create(folder.get());
  named->FolderName = "Practice";
  named->ID = 1;
  version(named.get(), dated ? April2005 : 0, 101);
  version(named.get(), dated ? April2006 : 0, 102);
  auto denplan = TNamedFeeScale::Create(tree.get());
  denplan->FolderName = "Denplan";
  denplan->ID = 2;
  tree->SetLastID(2);
  return tree;
}

TEST_F(FeeScaleTreeTest, StreamsAgreeWithFreePascal) {
  EXPECT_EQ(modeltest::hexOf(ComponentToBytes(*fixtureTree(false))), modeltest::hexOf(modeltest::fixture("feetree-undated.bin")));
  // Dated: extended values there, dates here; the same values and the same tree.
  auto tree = read<TFeeScales>(modeltest::fixture("feetree.bin"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(ComponentToBytes(*tree), ComponentToBytes(*fixtureTree(true)));
  EXPECT_EQ(tree->GetFeeScaleIDForDate(1, April2006 - 1), 101);
  EXPECT_EQ(tree->GetLastID(), 2);

  auto scale = read<TFeeScale>(modeltest::fixture("feescale-items.bin"));
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->GetID(), 101);
  ASSERT_TRUE(scale->FindItem("PX"));
  EXPECT_EQ(scale->FindItem("PX")->Price, 12.25);
  EXPECT_EQ(scale->FindItem("exam")->Description, "Examination");
  auto* folder = dynamic_cast<TFeeFolder*>(scale->Components(1));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->FolderName, "X-rays");
  EXPECT_EQ(ComponentToBytes(*scale), modeltest::fixture("feescale-items.bin"));
}

}  // namespace
