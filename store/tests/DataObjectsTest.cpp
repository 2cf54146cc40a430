// Data objects: identity, owned children, clone and reset, the class registry and
// the lifetime of collection items.

#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/TestSupport.h"
#include "store/DataObjects.h"
#include "store/DataServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <algorithm>

namespace {

// Reading a component back looks its class up by name in the registry, so the test classes are
// registered before each test. The registry outlives a single test, so a test that takes one of
// these classes out puts it back before it ends.
class DataObjects : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestClasses(); }
};

// Makes a child under the given owner. The owner keeps its own reference, so a caller may drop the
// result and the child stays in place. Names may be empty or repeated; nothing here relies on them
// being unique.
std::shared_ptr<TTestChild> addChild(TComponent& owner, const QString& name, int value) {
  auto child = std::make_shared<TTestChild>();
  child->SetName(name);
  child->Value = value;
  child->ChangeOwner(&owner);
  return child;
}

}  // namespace

TEST_F(DataObjects, InterfaceOperations) {
  auto record = std::make_shared<TTestRecord>();
  std::shared_ptr<IDataObject> obj = record;
  EXPECT_EQ(obj->GetID(), 0);
  obj->SetID(42);
  obj->IncRevision();
  obj->IncRevision();
  EXPECT_EQ(obj->GetID(), 42);
  EXPECT_EQ(obj->GetRevision(), 2);
  EXPECT_EQ(obj->GetClassName(), "TTestRecord");
  EXPECT_EQ(obj->GetObject(), record.get());
  // The optional interfaces are reached by a cross cast from IDataObject. A test record answers to
  // ILinkedObject but not to IDataList, where the cast gives null.
  auto linked = std::dynamic_pointer_cast<ILinkedObject>(obj);
  ASSERT_TRUE(linked);
  linked->SetLinkID(7);
  EXPECT_EQ(linked->GetLinkID(), 7);
  EXPECT_EQ(std::dynamic_pointer_cast<IDataList>(obj), nullptr);

  // The hooks do nothing by default; the import hook hands the object to the reader.
  obj->BeforeSave(nullptr);
  obj->AfterSave(nullptr);
  obj->BeforeDelete(nullptr);
  obj->AfterDelete(nullptr);
  EXPECT_TRUE(record->IsWanted());

  // A reader whose methods are inert except ReadProperties, which notes the object it was given. A
  // non-null pointer in seen therefore shows which of them Import called, and with what.
  struct Reader : IImportReader {
    TPersistent* seen = nullptr;
    bool ReadPropertyHeader(uint8_t&, QString&) override { return false; }
    void ReadProperty(TPersistent&, uint8_t, const QString&) override {}
    void ReadValue(uint8_t, const QString&, TPersistent&, const TPropInfo&) override {}
    void ReadProperties(TPersistent& o) override { seen = &o; }
    void Execute() override {}
  };
  auto reader = std::make_shared<Reader>();
  record->Import(reader);
  EXPECT_EQ(reader->seen, record.get());

  // Reset takes away the identity, ID and revision, and leaves the rest of the record alone: the
  // link ID set to 7 above is still 7.
  obj->Reset();
  EXPECT_EQ(obj->GetID(), 0);
  EXPECT_EQ(obj->GetRevision(), 0);
  EXPECT_EQ(linked->GetLinkID(), 7);
}

TEST_F(DataObjects, SaveToStreamAndWriteToWriter) {
  auto record = std::make_shared<TTestRecord>();
  record->Count = 3;
  QByteArray device;
  QBuffer buffer(&device);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  record->SaveToStream(buffer);
  EXPECT_EQ(device, record->SaveToBytes());
  // The class name carries its length in front: 0x0B is 11, the number of characters in
  // TTestRecord. The escape ends before the T because T is no hex digit.
  EXPECT_TRUE(device.startsWith("TPF0\x0BTTestRecord"));

  QByteArray nested;
  TWriter writer(nested);
  writer.WriteListBegin();
  record->WriteToWriter(writer);
  writer.WriteListEnd();
  // Within a writer the object goes out without the signature, so mid(4) drops the four bytes of
  // TPF0. The 01 in front and the zero byte behind come from WriteListBegin and WriteListEnd.
  EXPECT_EQ(nested, QByteArray("\x01") + device.mid(4) + QByteArray(1, '\0'));
}

// Two children have an empty name and two are called twin, so a name cannot tell them apart. The
// values 1 to 4 show that position alone brings each one back in its place.
TEST_F(DataObjects, OwnedChildrenComeBackInOrderUnderTheirOwners) {
  auto root = std::make_shared<TKinds>();
  auto a = addChild(*root, "", 1);
  auto b = addChild(*root, "", 2);  // same (empty) name
  auto c = addChild(*root, "twin", 3);
  auto d = addChild(*root, "twin", 4);
  // The returned pointer is dropped on purpose: b alone keeps this child alive, and it must come
  // back under b, not under the root.
  addChild(*b, "inner", 5);

  auto back = std::dynamic_pointer_cast<TKinds>(ComponentFromBytes(root->SaveToBytes()));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->ComponentCount(), 4);
  for (int i = 0; i < 4; ++i) {
    auto* child = dynamic_cast<TTestChild*>(back->Components(i));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Value, i + 1);
    EXPECT_EQ(child->GetOwner(), back.get());
  }
  ASSERT_EQ(back->Components(1)->ComponentCount(), 1);
  EXPECT_EQ(back->Components(1)->Components(0)->GetName(), "inner");
  // Comparing the bytes of a second save also covers what the checks above do not look at one by
  // one.
  EXPECT_EQ(back->SaveToBytes(), root->SaveToBytes());
}

TEST_F(DataObjects, ChangeOwnerMovesBetweenOwners) {
  auto first = std::make_shared<TKinds>();
  auto second = std::make_shared<TKinds>();
  auto child = addChild(*first, "c", 1);
  // Moving to the present owner must not add the child a second time, so the count stays 1.
  child->ChangeOwner(first.get());  // same owner: nothing
  EXPECT_EQ(first->ComponentCount(), 1);
  child->ChangeOwner(second.get());
  EXPECT_EQ(first->ComponentCount(), 0);
  EXPECT_EQ(second->Components(0), child.get());
  EXPECT_EQ(child->GetParentComponent(), second.get());
  EXPECT_TRUE(child->HasParent());
  // With no owner left, the child lives on through the local pointer alone.
  child->ChangeOwner(nullptr);
  EXPECT_EQ(second->ComponentCount(), 0);
  EXPECT_FALSE(child->HasParent());
  // A component cannot come to own one of its owners.
  auto grandchild = addChild(*child, "x", 2);
  // Puts the child back under second, which gives the chain second, child, grandchild. Making the
  // grandchild the owner of child would close a loop, and the refusal must leave both links as
  // they were.
  child->ChangeOwner(second.get());
  EXPECT_THROW(child->ChangeOwner(grandchild.get()), EInvalidOperation);
  EXPECT_EQ(child->GetOwner(), second.get());
  EXPECT_EQ(grandchild->GetOwner(), child.get());
  // InsertComponent guards itself as well: a component cannot be put into itself even without
  // going through ChangeOwner.
  EXPECT_THROW(child->InsertComponent(child), EInvalidOperation);
}

// Clone writes the object to a stream and reads a new one back, so the copy keeps ID and revision
// and has children and items of its own.
TEST_F(DataObjects, CloneIsADeepCopy) {
  auto original = std::make_shared<TKinds>();
  original->SetID(12);
  original->IncRevision();
  original->Text = "text";
  addChild(*original, "", 1);
  addChild(*original, "", 2);
  static_cast<TTestItem*>(original->Items.Add())->Text = "item";

  auto copyIntf = original->Clone();
  auto copy = std::dynamic_pointer_cast<TKinds>(copyIntf);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), original.get());
  EXPECT_EQ(copy->GetID(), 12);
  // The revision is carried over as it was; cloning does not count as a change.
  EXPECT_EQ(copy->GetRevision(), 1);
  EXPECT_EQ(copy->GetOwner(), nullptr);
  EXPECT_EQ(copy->SaveToBytes(), original->SaveToBytes());
  ASSERT_EQ(copy->ComponentCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(copy->Components(i), original->Components(i));
    EXPECT_EQ(copy->Components(i)->GetOwner(), copy.get());
    EXPECT_EQ(static_cast<TTestChild*>(copy->Components(i))->Value, i + 1);
  }
  // One change at each level, in an owned child, a collection item and the object's own field. If
  // any of them were shared with the original, the checks that follow would see the new value
  // there.
  static_cast<TTestChild*>(copy->Components(0))->Value = 99;
  copy->Items.ItemAs<TTestItem>(0)->Text = "changed";
  copy->Text = "changed";
  EXPECT_EQ(static_cast<TTestChild*>(original->Components(0))->Value, 1);
  EXPECT_EQ(original->Items.ItemAs<TTestItem>(0)->Text, "item");
  EXPECT_EQ(original->Text, "text");

  copy->Reset();
  EXPECT_EQ(copy->GetID(), 0);
  EXPECT_EQ(original->GetID(), 12);
}

TEST_F(DataObjects, CloneOfAnUnregisteredClassFailsWithClassNotFound) {
  // Not registered: the stream cannot be read back.
  auto obj = std::make_shared<TTestRecord>();
  // Writing still works without the registration, since the object knows its own class. The lookup
  // by name on the way back is what fails.
  UnRegisterClass(TTestRecord::StaticClass());
  try {
    obj->Clone();
    ADD_FAILURE() << "no exception";
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.message(), "Class TTestRecord not found");
  }
  RegisterClass(TTestRecord::StaticClass());
}

TEST_F(DataObjects, CloneThatReadsBackAsNoDataObjectIsAnInvalidCast) {
  // The stream's class name now names a component that is no data object.
  auto obj = std::make_shared<TTestSingleton>();
  UnRegisterClass(TTestSingleton::StaticClass());
  // The object still writes the name TTestSingleton, which now leads to TTestLookalike. The stream
  // reads without error, and the failure comes only when the result is cast to a data object.
  RegisterClassAlias(TTestLookalike::StaticClass(), "TTestSingleton");
  try {
    obj->Clone();
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.message(), "Invalid class typecast");
  }
  // The order matters: removing the lookalike also frees the alias, and the name must be free
  // before its own class can take it again, because a different class under a taken name is
  // refused.
  UnRegisterClass(TTestLookalike::StaticClass());
  RegisterClass(TTestSingleton::StaticClass());
  EXPECT_NE(obj->Clone(), nullptr);
}

TEST_F(DataObjects, ReadingSomethingOtherThanADataObjectIsAnInvalidCast) {
  // A registered component that reads back properly but does not offer the data object interface,
  // so the cast is the step that fails.
  auto plain = std::make_shared<TTestPlain>();
  const QByteArray bytes = ComponentToBytes(*plain);
  try {
    DataObjectFromBytes(bytes);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.message(), "Invalid class typecast");
  }
}

TEST_F(DataObjects, SingleInstanceKeepsItsFixedId) {
  auto s = std::make_shared<TTestSingleton>();
  // Setting an ID on a single instance has no effect: the 5 is ignored and the fixed ID stays.
  s->SetID(5);
  EXPECT_EQ(s->GetID(), TTestSingleton::FixedID);
  auto back = DataObjectFromBytes(s->SaveToBytes());
  EXPECT_EQ(back->GetID(), TTestSingleton::FixedID);
  // The fixed ID is written to the stream like an ordinary one. After the type byte 04 come four
  // bytes, lowest first: F0 FF FF 7F is 0x7FFFFFF0, or 2147483632.
  EXPECT_TRUE(s->SaveToBytes().contains(StreamBytes().str("ID").hex("04 F0 FF FF 7F").bytes()));
}

TEST_F(DataObjects, AliasReadsAsTheRegisteredClassAndWritesItsOwnName) {
  RegisterClassAlias(TTestRecord::StaticClass(), "TOldRecord");
  // A stream built by hand under the old class name, with an empty component name and one
  // property. The first end closes the property list, the second the list of children.
  const QByteArray old = StreamBytes().sig().str("TOldRecord").str("").int8("Count", 4).end().end();
  auto r = std::dynamic_pointer_cast<TTestRecord>(ComponentFromBytes(old));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Count, 4);
  // The alias serves reading only. Saving again writes the class's own name, so old data takes on
  // the new name as it is saved.
  EXPECT_TRUE(r->SaveToBytes().startsWith("TPF0\x0BTTestRecord"));
  EXPECT_EQ(GetClass("toldrecord"), &TTestRecord::StaticClass());
  // A different class under a taken name is refused; the same one again is fine.
  EXPECT_THROW(RegisterClassAlias(TKinds::StaticClass(), "TOldRecord"), EFilerError);
  EXPECT_NO_THROW(RegisterClass(TTestRecord::StaticClass()));
}

// A name looked up just before the registry changes answers what the registry holds
// now, in any spelling.
TEST_F(DataObjects, LookupFollowsEveryRegistryChange) {
  // Both spellings are looked up before each change as well as after it, so an answer remembered
  // from an earlier lookup would show up as a wrong class.
  EXPECT_EQ(GetClass("TTestSingleton"), &TTestSingleton::StaticClass());
  EXPECT_EQ(GetClass("ttestsingleton"), &TTestSingleton::StaticClass());
  UnRegisterClass(TTestSingleton::StaticClass());
  EXPECT_EQ(GetClass("TTestSingleton"), nullptr);
  EXPECT_EQ(GetClass("ttestsingleton"), nullptr);
  RegisterClassAlias(TTestLookalike::StaticClass(), "TTestSingleton");
  EXPECT_EQ(GetClass("TTestSingleton"), &TTestLookalike::StaticClass());
  // Removing the class removes the alias registered for it too; otherwise the next line would meet
  // a taken name.
  UnRegisterClass(TTestLookalike::StaticClass());
  RegisterClass(TTestSingleton::StaticClass());
  EXPECT_EQ(GetClass("TTestSingleton"), &TTestSingleton::StaticClass());
  EXPECT_EQ(GetClass("TTESTSINGLETON"), &TTestSingleton::StaticClass());
}

TEST_F(DataObjects, CompareIDItemsSortsAscendingWithoutOverflow) {
  TCollection items(TTestItem::StaticClass());
  // The two extremes are there for a comparison made by subtraction: INT32_MIN minus 3 does not
  // fit in 32 bits and could come out positive, which would sort the smallest ID last.
  for (int id : {7, 3, 5, INT32_MIN, INT32_MAX})
    static_cast<TIDItem*>(items.Add())->SetID(id);
  std::vector<TIDItem*> sorted;
  for (int i = 0; i < items.Count(); ++i) sorted.push_back(items.ItemAs<TIDItem>(i));
  // Only the sign of the result counts. Equal IDs must give 0 and so false here, as std::sort
  // needs a strict order.
  std::sort(sorted.begin(), sorted.end(),
            [](TIDItem* a, TIDItem* b) { return CompareIDItems(*a, *b) < 0; });
  std::vector<int> ids;
  for (auto* i : sorted) ids.push_back(i->GetID());
  EXPECT_EQ(ids, (std::vector<int>{INT32_MIN, 3, 5, 7, INT32_MAX}));
  EXPECT_EQ(CompareIDItems(*sorted[0], *sorted[0]), 0);
}

// An item held from outside stays valid after its collection is gone; releasing
// that reference never frees an item still in its collection.
TEST_F(DataObjects, ItemsOutliveTheirCollectionWhileHeld) {
  // Both pointers are declared outside the block so that they outlast the owner and its
  // collection, one as a plain item and one through the interface.
  std::shared_ptr<TCollectionItem> held;
  std::shared_ptr<IInterface> asInterface;
  {
    auto owner = std::make_shared<TKinds>();
    auto* item = static_cast<TTestItem*>(owner->Items.Add());
    item->Text = "kept";
    held = owner->Items.ItemPtr(0);
    std::shared_ptr<IInterface> temp = std::dynamic_pointer_cast<TLoadingItem>(held);
    temp.reset();  // releasing an outside reference leaves the item in place
    EXPECT_EQ(owner->Items.ItemAs<TTestItem>(0)->Text, "kept");
    asInterface = std::dynamic_pointer_cast<TLoadingItem>(owner->Items.ItemPtr(0));
  }
  // Once the collection is gone the item keeps its data but no longer points back to it: the
  // collection is null and the index -1, so nothing dangles.
  auto* item = static_cast<TTestItem*>(held.get());
  EXPECT_EQ(item->Text, "kept");
  EXPECT_EQ(item->GetCollection(), nullptr);
  EXPECT_EQ(item->GetIndex(), -1);

  // The same for an owned child held after its owner is released.
  std::shared_ptr<TTestChild> child;
  {
    auto owner = std::make_shared<TKinds>();
    child = addChild(*owner, "c", 1);
  }
  // Releasing an owner clears the link in a child that is still held, so GetOwner gives null
  // instead of a dead pointer.
  EXPECT_EQ(child->GetOwner(), nullptr);
  EXPECT_EQ(child->Value, 1);
}

// A subclass that forgot its own ARVALE_CLASS is refused, not stored as its base.
TEST_F(DataObjects, ClassWithoutItsOwnTableIsNotWritten) {
  // The struct compiles without complaint and inherits the class table of TTestRecord, which knows
  // nothing of Extra. Saved that way it would lose the field and come back as the base class, so
  // SaveToBytes throws instead.
  struct TForgotten : TTestRecord {
    int32_t Extra = 5;
  };
  auto obj = std::make_shared<TForgotten>();
  EXPECT_THROW(obj->SaveToBytes(), EWriteError);
}

TEST_F(DataObjects, PropertyTablesListBaseFirstAndFindNamesIgnoringCase) {
  const auto& props = TTestRecord::StaticClass().Properties();
  QList<QByteArray> names;
  for (const TPropInfo* p : props) names.append(p->Name);
  // Name stands twice because the list keeps the component's entry beside the class's own.
  // Shadowing happens in FindProperty, not in the list, so code that walks the list meets both.
  EXPECT_EQ(names, (QList<QByteArray>{"Name", "Tag", "ID", "Revision", "ParentID", "Count", "Name",
                                      "Amount", "Status"}));
  // The class's own "Name" shadows the component's.
  const TPropInfo* name = TTestRecord::StaticClass().FindProperty("nAmE");
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->Stored);
  EXPECT_EQ(TTestRecord::StaticClass().FindProperty("nosuch"), nullptr);

  const TPropInfo* status = TTestRecord::StaticClass().FindProperty("status");
  EXPECT_EQ(status->Kind, TPropKind::Enum);
  EXPECT_EQ(status->TypeName, "TTestStatus");
  EXPECT_TRUE(status->HasDefault);
  EXPECT_EQ(status->Default, tsOpen);
  EXPECT_EQ(status->OrdSize(), 1);

  // One row for each ordinal property: its name, the expected kind, the size in bytes and whether
  // it is signed. Bool and the small set count as one unsigned byte.
  struct Width {
    const char* name;
    TPropKind kind;
    int size;
    bool isSigned;
  };
  for (const Width& w : {Width{"I8", TPropKind::Int8, 1, true}, Width{"U8", TPropKind::UInt8, 1, false},
                         Width{"I16", TPropKind::Int16, 2, true}, Width{"U16", TPropKind::UInt16, 2, false},
                         Width{"I32", TPropKind::Int32, 4, true}, Width{"U32", TPropKind::UInt32, 4, false},
                         Width{"I64", TPropKind::Int64, 8, true}, Width{"Flag", TPropKind::Bool, 1, false},
                         Width{"Colours", TPropKind::Set, 1, false}}) {
    const TPropInfo* p = TKinds::StaticClass().FindProperty(w.name);
    ASSERT_TRUE(p) << w.name;
    EXPECT_EQ(p->Kind, w.kind) << w.name;
    EXPECT_EQ(p->OrdSize(), w.size) << w.name;
    EXPECT_EQ(p->IsSigned(), w.isSigned) << w.name;
  }
  EXPECT_EQ(TKinds::StaticClass().FindProperty("Colours")->TypeName, "TTestColours");
  EXPECT_EQ(TKinds::StaticClass().FindProperty("When")->Kind, TPropKind::DateTime);
  EXPECT_EQ(TKinds::StaticClass().FindProperty("Money")->Kind, TPropKind::Currency);
  EXPECT_EQ(TKinds::StaticClass().FindProperty("Ext")->Kind, TPropKind::Extended);
  EXPECT_TRUE(TKinds::StaticClass().FindProperty("Raw")->RawBytes);
  // Classes are compared by address: StaticClass returns a reference to the one table of a class,
  // so the same address means the same class.
  EXPECT_EQ(&TKinds::StaticClass().FindProperty("Items")->PropClass(), &TCollection::StaticClass());
}

namespace {

class DataObjectsStored : public testsupport::TempFolders {
protected:
  void SetUp() override {
    // The base SetUp goes first, as home() depends on the folders it makes. The Server folder must
    // exist before a data file is opened in it, because opening does not create missing folders.
    TempFolders::SetUp();
    RegisterTestClasses();
    QDir(home()).mkpath(QStringLiteral("Server"));
  }
};

}  // namespace

// A reset copy is a new record: saving it stores a second object under a new ID and
// leaves the first as it was.
TEST_F(DataObjectsStored, ResetThenSaveStoresASecondRecord) {
  auto server = TDataServer::Create(path(QStringLiteral("Server/Arvale.str")), TRekeyProgressEvent{});
  auto first = std::make_shared<TTestRecord>();
  first->Name = QStringLiteral("first");
  server->Save(first, false);
  // The ID is read after the save, since a new record gets it there and holds 0 until then.
  const int32_t firstID = first->GetID();

  auto copy = std::dynamic_pointer_cast<TTestRecord>(first->Clone());
  ASSERT_TRUE(copy);
  // The clone still carries the ID of the first record. Without the reset, saving it would address
  // that record instead of adding another.
  copy->Reset();
  copy->Name = QStringLiteral("second");
  server->Save(copy, false);
  EXPECT_NE(copy->GetID(), firstID);
  // The reset put the revision back to 0 and the save counted it up once, so the copy starts at 1
  // like any new record.
  EXPECT_EQ(copy->GetRevision(), 1);

  auto storedFirst = std::dynamic_pointer_cast<TTestRecord>(server->Get(firstID));
  auto storedCopy = std::dynamic_pointer_cast<TTestRecord>(server->Get(copy->GetID()));
  ASSERT_TRUE(storedFirst && storedCopy);
  EXPECT_EQ(storedFirst->Name, "first");
  // Still 1: saving the copy did not write the first record again.
  EXPECT_EQ(storedFirst->GetRevision(), 1);
  EXPECT_EQ(storedCopy->Name, "second");
}
