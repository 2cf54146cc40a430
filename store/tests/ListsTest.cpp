// The persistent list ("Data") and the interface list.

#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "store/IntfList.h"
#include "store/PersistentList.h"

#include <gtest/gtest.h>

namespace {

class PersistentList : public ::testing::Test {
protected:
  // Streams carry class names as text, so the classes must be known before a test reads one back.
  void SetUp() override { RegisterTestClasses(); }
};

std::shared_ptr<TTestChild> child(int value) {
  auto c = std::make_shared<TTestChild>();
  c->Value = value;
  return c;
}

}  // namespace

TEST_F(PersistentList, EmptyListWritesNoData) {
  TPersistentList list;
  // An empty list leaves out "Data" altogether: the first end closes the properties and the second
  // the children.
  const QByteArray empty = StreamBytes().sig().str("TPersistentList").str("").end().end();
  EXPECT_EQ(ComponentToBytes(list), empty);
  auto back = std::dynamic_pointer_cast<TPersistentList>(ComponentFromBytes(empty));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Count(), 0);
}

TEST_F(PersistentList, DataIsAListOfNestedComponents) {
  auto list = std::make_shared<TPersistentList>();
  list->Add(child(1));
  auto second = child(2);
  second->InsertComponent(child(3));
  list->Add(second);
  // Child 1 has no children, so its two ends stand together. Child 2 ends its properties once,
  // then child 3 follows whole with its own two ends, and one more end closes the children of
  // child 2.
  const QByteArray expected = StreamBytes().sig().str("TPersistentList").str("")
      .str("Data").u8(1)
      .str("TTestChild").str("").int8("Value", 1).end().end()
      .str("TTestChild").str("").int8("Value", 2).end()
      .str("TTestChild").str("").int8("Value", 3).end().end()
      .end()
      .end()  // "Data" list end
      .end()  // properties
      .end();
  EXPECT_EQ(ComponentToBytes(*list).toHex(' '), expected.toHex(' '));
  auto back = std::dynamic_pointer_cast<TPersistentList>(ComponentFromBytes(expected));
  ASSERT_EQ(back->Count(), 2);
  EXPECT_EQ(static_cast<TTestChild*>(back->Items(1))->Value, 2);
  EXPECT_EQ(static_cast<TTestChild*>(back->Items(1)->Components(0))->Value, 3);
  EXPECT_THROW(back->Items(2), EListError);
}

TEST_F(PersistentList, ReadingDataReplacesTheItems) {
  auto source = std::make_shared<TPersistentList>();
  source->Add(child(7));
  QByteArray bytes = ComponentToBytes(*source);
  // Read the stream's properties into a list that already holds two items.
  auto target = std::make_shared<TPersistentList>();
  // The test keeps its own reference to this item, so that the use count at the end tells whether
  // the list has let go of it.
  auto old = child(1);
  target->Add(old);
  target->Add(child(2));
  TReader reader(bytes);
  // ReadProperties starts at the first property, so the signature, the class name and the
  // component name are read off by hand first.
  reader.ReadSignature();
  reader.ReadStr();
  reader.ReadStr();
  reader.ReadProperties(*target);
  ASSERT_EQ(target->Count(), 1);
  EXPECT_EQ(static_cast<TTestChild*>(target->Items(0))->Value, 7);
  EXPECT_EQ(old.use_count(), 1);  // released by the list
}

// A damaged "Data" raises and leaves the items the list held.
TEST_F(PersistentList, DamagedDataLeavesTheItems) {
  auto source = std::make_shared<TPersistentList>();
  source->Add(child(7));
  source->Add(child(8));
  QByteArray bytes = ComponentToBytes(*source);
  // Five ends follow the value of the second item. Cutting eight bytes takes them all and reaches
  // into that item's Value property, so item 7 is still readable and the failure comes halfway
  // through "Data".
  bytes.chop(8);
  auto target = std::make_shared<TPersistentList>();
  target->Add(child(1));
  TReader reader(bytes);
  reader.ReadSignature();
  reader.ReadStr();
  reader.ReadStr();
  EXPECT_THROW(reader.ReadProperties(*target), EReadError);
  ASSERT_EQ(target->Count(), 1);
  EXPECT_EQ(static_cast<TTestChild*>(target->Items(0))->Value, 1);
}

TEST_F(PersistentList, AssignIsADeepCopy) {
  TPersistentList source;
  source.Add(child(1));
  source.Add(child(2));
  TPersistentList copy;
  // This item must be gone after Assign: the count below is 2, not 3.
  copy.Add(child(9));
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 2);
  // Different pointers alone do not prove a deep copy, so a value is also changed in the copy and
  // looked up in the source.
  EXPECT_NE(copy.Items(0), source.Items(0));
  static_cast<TTestChild*>(copy.Items(0))->Value = 50;
  EXPECT_EQ(static_cast<TTestChild*>(source.Items(0))->Value, 1);
  EXPECT_EQ(static_cast<TTestChild*>(copy.Items(1))->Value, 2);

  TTestPlain other;
  try {
    copy.Assign(&other);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "Cannot assign a TTestPlain to a TPersistentList");
  }
}

namespace {

// Counts live instances in the caller's integer, which must therefore outlive every instance.
struct Counted : IInterface {
  explicit Counted(int* alive) : alive(alive) { ++*alive; }
  ~Counted() override { --*alive; }
  int* alive;
};

}  // namespace

TEST(InterfaceList, EntriesLiveWhileListed) {
  int alive = 0;
  auto list = std::make_shared<TInterfaceList>();
  std::shared_ptr<IInterface> a = std::make_shared<Counted>(&alive);
  std::shared_ptr<IInterface> b = std::make_shared<Counted>(&alive);
  EXPECT_EQ(list->Add(a), 0);
  EXPECT_EQ(list->Add(b), 1);
  // The list alone owns this one. It pushes a to index 1 and b to index 2.
  list->Insert(0, std::make_shared<Counted>(&alive));
  EXPECT_EQ(alive, 3);
  EXPECT_EQ(list->IndexOf(a), 1);

  // Setting the same interface keeps it alive throughout.
  std::weak_ptr<IInterface> weakA = a;
  // From here the list holds the only lasting reference to a, so the weak pointer would expire if
  // SetItem dropped the entry.
  a.reset();
  list->SetItem(1, list->GetItem(1));
  EXPECT_FALSE(weakA.expired());

  // With x for the unnamed entry, the order goes from x, a, b to b, a, x by the exchange, and then
  // to a, x, b by the move.
  list->Exchange(0, 2);
  EXPECT_EQ(list->GetItem(0), b);
  list->Move(0, 2);
  EXPECT_EQ(list->GetItem(2), b);

  // Remove of an absent entry does nothing.
  std::shared_ptr<IInterface> absent = std::make_shared<Counted>(&alive);
  list->Remove(absent);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->IndexOf(absent), -1);
  list->Remove(b);
  EXPECT_EQ(list->GetCount(), 2);

  // Freeing the list ends only the two entries it still holds; absent and b live on through the
  // test's own pointers until these are reset too.
  list.reset();
  absent.reset();
  b.reset();
  EXPECT_EQ(alive, 0);
}

TEST(InterfaceList, PackRemovesExactlyTheEmptyEntries) {
  int alive = 0;
  TInterfaceList list;
  // Keeps all five objects alive, also the two taken out of the list, so that the pointer
  // comparisons below stay meaningful.
  std::vector<std::shared_ptr<IInterface>> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(std::make_shared<Counted>(&alive));
    list.Add(items.back());
  }
  // Setting null empties the place without shortening the list; Pack then closes the gaps and
  // keeps the order, so 0, 2 and 4 remain.
  list.SetItem(1, nullptr);
  list.SetItem(3, nullptr);
  list.Pack();
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetItem(0), items[0]);
  EXPECT_EQ(list.GetItem(1), items[2]);
  EXPECT_EQ(list.GetItem(2), items[4]);
}

TEST(InterfaceList, IndexOutOfRangeIsTheListIndexError) {
  TInterfaceList list;
  // A null entry counts as an entry, so index 0 is valid and 1 is the first one outside. Insert
  // also accepts the position after the last, which is why its case uses 2.
  list.Add(nullptr);
  const std::function<void()> calls[] = {
      [&] { list.GetItem(1); },       [&] { list.GetItem(-1); },   [&] { list.SetItem(1, nullptr); },
      [&] { list.Delete(1); },        [&] { list.Exchange(0, 1); }, [&] { list.Insert(2, nullptr); },
      [&] { list.Move(1, 0); },
  };
  for (const auto& call : calls) EXPECT_THROW(call(), EListError);
  try {
    list.Delete(3);
  } catch (const EListError& e) {
    EXPECT_EQ(e.message(), "List index out of bounds (3)");
  }
}

TEST(FreeListAndObjects, DeletesTheObjectsThenTheList) {
  // Static because a local class cannot use the automatic variables of the function around it.
  static int alive = 0;
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
  };
  auto* list = new QList<Counted*>{new Counted, new Counted};
  EXPECT_EQ(alive, 2);
  // The call also clears the caller's pointer, which makes the second call below one with a null
  // list.
  FreeListAndObjects(list);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(list, nullptr);
  FreeListAndObjects(list);  // nothing for a null list
}
