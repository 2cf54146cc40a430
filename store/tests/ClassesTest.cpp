// Collections and string lists as stored objects use them.

#include "store/testsupport/TestClasses.h"

#include <gtest/gtest.h>

namespace {

// Records the two hooks of TCollection: updates counts the change reports, and notes keeps the
// notifications in the order they arrive.
class CountingCollection : public TCollection {
public:
  CountingCollection() : TCollection(TTestItem::StaticClass()) {}
  int updates = 0;
  std::vector<TCollectionNotification> notes;

protected:
  void Update(TCollectionItem*) override { ++updates; }
  void Notify(TCollectionItem*, TCollectionNotification action) override { notes.push_back(action); }
};

}  // namespace

TEST(Collection, ItemsAddMoveDeleteAndNotify) {
  CountingCollection c;
  auto* a = static_cast<TTestItem*>(c.Add());
  a->Text = "a";
  static_cast<TTestItem*>(c.Add())->Text = "b";
  static_cast<TTestItem*>(c.Insert(0))->Text = "first";
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(a->GetCollection(), &c);
  // The insert at 0 pushed a from index 0 to 1.
  EXPECT_EQ(a->GetIndex(), 1);
  c.Move(0, 2);
  EXPECT_EQ(c.ItemAs<TTestItem>(2)->Text, "first");
  // Two Adds, one Insert and one Move, each reported once.
  EXPECT_EQ(c.updates, 4);

  // This second owner keeps the item alive after Delete, so that its link to the collection can be
  // checked afterwards.
  std::shared_ptr<TCollectionItem> held = c.ItemPtr(0);
  ASSERT_EQ(held.get(), a);
  c.BeginUpdate();
  c.Delete(0);
  c.Add();
  EXPECT_EQ(c.updates, 4);  // none inside the bracket
  c.EndUpdate();
  EXPECT_EQ(c.updates, 5);  // one at its end
  EXPECT_EQ(held->GetCollection(), nullptr);

  // Drops the notifications of the steps above, so the three expected below come from Clear alone,
  // one per item.
  c.notes.clear();
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.notes, std::vector<TCollectionNotification>(3, TCollectionNotification::Deleting));

  // The collection is empty here, so even index 0 is out of range.
  for (int bad : {-1, 0, 1}) EXPECT_THROW(c.Items(bad), EListError);
  // An insert may go at most at Count, which is 0 now.
  EXPECT_THROW(c.Insert(1), EListError);
  // The collection takes only its own item class, TTestItem, and not the plain base class.
  EXPECT_THROW(c.AddItem(std::make_shared<TCollectionItem>()), EInvalidCast);
}

TEST(Collection, AssignCopiesEveryItemAsANewOne) {
  TCollection source(TTestItem::StaticClass());
  auto* s = static_cast<TTestItem*>(source.Add());
  s->SetID(3);
  s->Text = "x";
  s->Amount = 1.25;
  s->Colour = tcBlue;
  TCollection copy(TTestItem::StaticClass());
  // An item already there shows that Assign replaces the content: the count ends at 1, not 2.
  copy.Add();
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 1);
  auto* c = copy.ItemAs<TTestItem>(0);
  EXPECT_NE(c, s);
  EXPECT_EQ(c->GetID(), 3);
  EXPECT_EQ(c->Text, "x");
  EXPECT_EQ(c->Amount, 1.25);
  EXPECT_EQ(c->Colour, tcBlue);

  TStringList lines;
  // Unrelated classes cannot be assigned to each other, which is reported as EConvertError.
  EXPECT_THROW(copy.Assign(&lines), EConvertError);
  TTestSub sub;
  EXPECT_THROW(lines.Assign(&sub), EConvertError);
}

TEST(StringList, AssignAndIndexErrors) {
  TStringList a({"one", "two"});
  TStringList b;
  b.Add("old");
  b.Assign(&a);
  EXPECT_EQ(b.Lines(), QStringList({"one", "two"}));
  // From one, two: Put gives one, 2; Delete leaves 2; Insert puts zero in front.
  b.Put(1, "2");
  b.Delete(0);
  b.Insert(0, "zero");
  EXPECT_EQ(b.ToStringList(), QStringList({"zero", "2"}));
  EXPECT_THROW(b.Get(2), EListError);
  // With two lines, 2 would be the last valid place to insert, while Get already fails at 2.
  EXPECT_THROW(b.Insert(3, "x"), EListError);
}
