// Updaters: the registrations make a repository's table, property updaters keep
// every key of their class in step with saves, deletes and rebuilds, container
// updaters merge the items of the old and new versions by item ID (entries point at
// the container), and key names that cannot be resolved fail the operation that
// built the table, before anything is written.

#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataServer.h"
#include "store/Updaters.h"

#include <QDir>
#include <QFile>

#include <map>

#include <gtest/gtest.h>

// The tests' own stored classes: a patient-like record, and a container of visits,
// each visit holding notes (two levels of items).
class TUpdPatient : public TDataObject {
  ARVALE_CLASS(TUpdPatient, TDataObject)
public:
  QString Surname;
  int32_t Code = 0;
};

// Adds nothing of its own, but inherits Surname and Code, so an updater wrongly picked through the
// parent class would leave a visible entry for it.
class TUpdPatientChild : public TUpdPatient {
  ARVALE_CLASS(TUpdPatientChild, TUpdPatient)
};

class TUpdNote : public TIDItem {
  ARVALE_CLASS(TUpdNote, TIDItem)
public:
  QString Text;
};

class TUpdVisit : public TIDItem, public ISubObjectList {
  ARVALE_CLASS(TUpdVisit, TIDItem)
public:
  double Date = 0;
  uint8_t Staff = 0;
  TCollection Notes{TUpdNote::StaticClass()};
  // Hands over the notes in collection order, which need not be ID order. The cast holds because
  // the collection is made for TUpdNote, a TIDItem.
  void GetSubObjects(const std::function<void(TIDItem&)>& callback) override {
    for (int i = 0; i < Notes.Count(); ++i) callback(*Notes.ItemAs<TIDItem>(i));
  }
};

class TUpdVisits : public TDataObject, public ISubObjectList {
  ARVALE_CLASS(TUpdVisits, TDataObject)
public:
  TCollection Items{TUpdVisit::StaticClass()};
  void GetSubObjects(const std::function<void(TIDItem&)>& callback) override {
    for (int i = 0; i < Items.Count(); ++i) callback(*Items.ItemAs<TIDItem>(i));
  }
  // The visit stays owned by Items; the reference is only for further changes. IDs are taken as
  // given, with no check for duplicates, and 0 stands for an item without an ID. Staff is cut to
  // one byte, so callers keep it within 0 to 255.
  TUpdVisit& add(int32_t id, double date, int staff, const QStringList& notes = {}) {
    auto* v = static_cast<TUpdVisit*>(Items.Add());
    v->SetID(id);
    v->Date = date;
    v->Staff = static_cast<uint8_t>(staff);
    // Note IDs start at 1 again in each visit, so notes of different visits share IDs: "crown" in
    // visit 3 and "check" in visit 1 are both note 1.
    int noteID = 1;
    for (const QString& text : notes) {
      auto* n = static_cast<TUpdNote*>(v->Notes.Add());
      n->SetID(noteID++);
      n->Text = text;
    }
    return *v;
  }
  // Answers the first visit with this ID, or nullptr when there is none. The pointer is to the
  // item inside Items, so a change through it changes the container.
  TUpdVisit* find(int32_t id) {
    for (int i = 0; i < Items.Count(); ++i)
      if (Items.ItemAs<TUpdVisit>(i)->GetID() == id) return Items.ItemAs<TUpdVisit>(i);
    return nullptr;
  }
};

ARVALE_DEFINE_CLASS(TUpdPatient, prop<&TUpdPatient::Surname>("Surname"), prop<&TUpdPatient::Code>("Code"))
ARVALE_DEFINE_CLASS(TUpdPatientChild)
ARVALE_DEFINE_CLASS(TUpdNote, prop<&TUpdNote::Text>("Text"))
ARVALE_DEFINE_CLASS(TUpdVisit, prop<&TUpdVisit::Date>("Date"), prop<&TUpdVisit::Staff>("Staff"),
                    prop<&TUpdVisit::Notes>("Notes"))
ARVALE_DEFINE_CLASS(TUpdVisits, prop<&TUpdVisits::Items>("Items"))

namespace {

// A repository with the server keys the registrations name.
class TUpdServer : public TDataServer {
protected:
  using TDataServer::TDataServer;
  friend class TDataServer;
  // UpdPatientByCode is the key that the patient registration names without defining it. UpdPlain
  // is an integer key that no updater can use as a property key; one of the failure cases needs
  // it.
  void DefineKeys() override {
    AddPropertyKey(std::make_shared<TPropertyKey>(GetBTree(), GetKeyBindings(), QStringLiteral("UpdPatientByCode"),
                                                  TUpdPatient::StaticClass(), QStringLiteral("Code")));
    AddPropertyKey(std::make_shared<TIntegerKey>(GetBTree(), GetKeyBindings(), QStringLiteral("UpdPlain")));
  }
};

using Entries = std::vector<std::pair<QString, int32_t>>;  // (key text, reference)

// Lists a key from First to Next until -1, so the result is in key order and a comparison with it
// checks the order too. The one buffer is overwritten at each step, so its text is made before
// moving on. A key without IKeyText makes the reference cast throw std::bad_cast.
Entries entriesOf(IPropertyKey& key) {
  Entries out;
  std::vector<uint8_t> bytes(static_cast<size_t>(key.GetSize()));
  for (int32_t ref = key.First(); ref != -1; ref = key.Next()) {
    key.GetValue(bytes.data());
    out.emplace_back(dynamic_cast<IKeyText&>(key).ValueToText(bytes.data()), ref);
  }
  return out;
}

class UpdatersTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTestClasses();
    // Classes are registered once per process, while the updaters below are registered for each
    // test and taken away again in TearDown.
    static std::once_flag once;
    std::call_once(once, [] {
      for (const TClassInfo* c : {&TUpdPatient::StaticClass(), &TUpdPatientChild::StaticClass(), &TUpdNote::StaticClass(),
                                  &TUpdVisit::StaticClass(), &TUpdVisits::StaticClass()})
        RegisterClass(*c);
    });
    QDir(home()).mkpath(QStringLiteral("Server"));
    // A name followed by "=" defines a key over the listed properties; a bare name refers to a key
    // the server itself must have, here the one from DefineKeys.
    RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), TUpdPatient::StaticClass(),
                            {QStringLiteral("UpdPatientBySurname = Surname:8"), QStringLiteral("UpdPatientByCode")});
    // The empty list means no keys on the container's own properties. The two infos describe the
    // item levels from the outside in: visits first, then the notes inside them.
    RegisterPropertyUpdater2(
        UpdaterClass<TPropertyUpdater2>(), TUpdVisits::StaticClass(), {},
        {std::make_shared<TSubUpdaterInfo>(TUpdVisit::StaticClass(),
                                           QStringList{QStringLiteral("UpdVisitByDate = Date"),
                                                       QStringLiteral("UpdVisitByStaff = Staff, Date")}),
         std::make_shared<TSubUpdaterInfo>(TUpdNote::StaticClass(), QStringList{QStringLiteral("UpdNoteByText = Text:10")})});
  }
  void TearDown() override {
    UnregisterUpdaters(TUpdPatient::StaticClass());
    UnregisterUpdaters(TUpdVisits::StaticClass());
    TempFolders::TearDown();
  }
  // Uses the same path at each call, so opening again after the first server is released finds the
  // objects saved before.
  std::shared_ptr<TUpdServer> open() {
    return TDataServer::Create<TUpdServer>(path(QStringLiteral("Server/Arvale.str")), TRekeyProgressEvent{});
  }
  // Every key the updaters of the two registered classes keep, by name.
  static std::map<QString, std::shared_ptr<IPropertyKey>> keys(TDataServer& server) {
    std::map<QString, std::shared_ptr<IPropertyKey>> out;
    for (const TClassInfo* cls : {&TUpdPatient::StaticClass(), &TUpdVisits::StaticClass()}) {
      // The lookup takes an old and a new object rather than a class, so an empty instance stands
      // for the class, with null as the old version.
      auto probe = std::dynamic_pointer_cast<TDataObject>(cls->Create());
      auto updater = std::dynamic_pointer_cast<TPropertyUpdater>(server.LookupUpdater(nullptr, probe));
      for (int i = 0; updater && i < updater->GetKeyCount(); ++i)
        out[updater->GetKey(i)->GetBinding()->GetName()] = updater->GetKey(i);
      auto withItems = std::dynamic_pointer_cast<TPropertyUpdater2>(updater);
      // Follows the chain of item levels until null. For TUpdVisits the first level gives
      // UpdVisitByDate and UpdVisitByStaff, the nested one UpdNoteByText. An updater that is no
      // TPropertyUpdater2 has no levels to follow.
      for (auto level = withItems ? withItems->GetSubUpdater() : nullptr; level;
           level = dynamic_cast<TSubUpdater&>(*level).GetNested())
        for (int i = 0; i < level->GetKeyCount(); ++i) out[level->GetKey(i)->GetBinding()->GetName()] = level->GetKey(i);
    }
    return out;
  }
  // A missing key is reported as a failure as well as answered with an empty list; otherwise a
  // test that expects no entries would pass on a misspelt name.
  static Entries entries(TDataServer& server, const QString& name) {
    auto all = keys(server);
    if (!all.count(name)) {
      ADD_FAILURE() << "no key " << name.toStdString();
      return {};
    }
    return entriesOf(*all[name]);
  }
  // A snapshot of the five keys that the two registrations keep, for comparing before and after.
  // UpdPlain is not among them, since no updater holds it.
  static std::map<QString, Entries> everyEntry(TDataServer& server) {
    std::map<QString, Entries> out;
    for (auto& [name, key] : keys(server)) out[name] = entriesOf(*key);
    return out;
  }
};

}  // namespace

namespace {

std::shared_ptr<TUpdPatient> patient(const QString& surname, int32_t code) {
  auto p = std::make_shared<TUpdPatient>();
  p->Surname = surname;
  p->Code = code;
  return p;
}

TEST_F(UpdatersTest, APatientsKeysFollowItsSavesAndDelete) {
  auto server = open();
  auto smith = patient(QStringLiteral("Smith"), 120);
  server->Save(smith, false);
  auto jones = patient(QStringLiteral("Jones"), 7);
  server->Save(jones, false);
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientBySurname")), (Entries{{"Jones", 2}, {"Smith", 1}}));
  // Codes sort as numbers: 7 comes before 120, though as text "120" would come first.
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientByCode")), (Entries{{"7", 2}, {"120", 1}}));
  // Only the surname changes. The entry "Smith" must go and "Abbot" must take its place ahead of
  // "Jones", while the key on Code stays as it was.
  smith->Surname = QStringLiteral("Abbot");
  server->Save(smith, false);
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientBySurname")), (Entries{{"Abbot", 1}, {"Jones", 2}}));
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientByCode")), (Entries{{"7", 2}, {"120", 1}}));
  server->Delete(2);
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientBySurname")), (Entries{{"Abbot", 1}}));
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientByCode")), (Entries{{"120", 1}}));
}

TEST_F(UpdatersTest, ClassesWithoutARegistrationOfTheirOwnChangeNoKey) {
  auto server = open();
  const auto before = everyEntry(*server);
  // Neither a class nobody registered nor a descendant of a registered class.
  auto record = std::make_shared<TTestRecord>();
  server->Save(record, false);
  auto child = std::make_shared<TUpdPatientChild>();
  child->Surname = QStringLiteral("Child");
  server->Save(child, false);
  server->Delete(record->GetID());
  EXPECT_EQ(everyEntry(*server), before);
}

TEST_F(UpdatersTest, ItemsAreMergedByIDAndTheirEntriesPointAtTheContainer) {
  auto server = open();
  // The patient's entry also serves at the end of the test, where deleting the container must
  // leave it alone.
  server->Save(patient(QStringLiteral("Owner"), 1), false);  // ID 1; the container gets 2
  auto visits = std::make_shared<TUpdVisits>();
  // Out of ID order, and one item without an ID of its own: it is dropped, and the
  // merge goes on (departure recorded in the project's decisions, entry 36).
  visits->add(3, 45003, 2, {QStringLiteral("crown")});
  visits->add(1, 45001, 1, {QStringLiteral("check"), QStringLiteral("xray")});
  // Its date 45009 and staff 9 occur nowhere else, so an entry made for this item would show in
  // the lists below.
  visits->add(0, 45009, 9);
  visits->add(2, 45002, 1);
  server->Save(visits, false);
  const int32_t c = visits->GetID();
  EXPECT_EQ(entries(*server, QStringLiteral("UpdVisitByDate")), (Entries{{"45001", c}, {"45002", c}, {"45003", c}}));
  // Entries sort by staff first and by date within the same staff, so both visits of staff 1 come
  // before the later one of staff 2.
  EXPECT_EQ(entries(*server, QStringLiteral("UpdVisitByStaff")),
            (Entries{{"1, 45001", c}, {"1, 45002", c}, {"2, 45003", c}}));
  EXPECT_EQ(entries(*server, QStringLiteral("UpdNoteByText")), (Entries{{"check", c}, {"crown", c}, {"xray", c}}));

  // One removed, one changed, one added, one left as it was.
  auto changed = std::dynamic_pointer_cast<TUpdVisits>(server->Get(c));
  // Delete takes an index, not an ID, so the visit is found by ID first and asked where it stands.
  changed->Items.Delete(changed->find(2)->GetIndex());
  changed->find(3)->Date = 45030;
  // The note keeps its ID 1 and only its text changes, so the merge has to replace "crown" by
  // "bridge" one level below the visit.
  changed->find(3)->Notes.ItemAs<TUpdNote>(0)->Text = QStringLiteral("bridge");
  changed->add(5, 45005, 3, {QStringLiteral("scale")});
  server->Save(changed, false);
  EXPECT_EQ(entries(*server, QStringLiteral("UpdVisitByDate")), (Entries{{"45001", c}, {"45005", c}, {"45030", c}}));
  // Visit 3 keeps staff 2, yet its entry changes from "2, 45003" to "2, 45030", because the date
  // is part of the same key.
  EXPECT_EQ(entries(*server, QStringLiteral("UpdVisitByStaff")),
            (Entries{{"1, 45001", c}, {"2, 45030", c}, {"3, 45005", c}}));
  EXPECT_EQ(entries(*server, QStringLiteral("UpdNoteByText")),
            (Entries{{"bridge", c}, {"check", c}, {"scale", c}, {"xray", c}}));

  // A rebuild gives the same entries; a delete removes them all.
  const auto before = everyEntry(*server);
  // The server has to be released before its key file is removed; the next open then finds the
  // data file alone and must build the keys from it.
  server.reset();
  QFile::remove(path(QStringLiteral("Server/Arvale.key")));
  {
    testsupport::ScopedUserInteraction ui;
    server = open();
  }
  EXPECT_EQ(everyEntry(*server), before);
  server->Delete(c);
  EXPECT_EQ(entries(*server, QStringLiteral("UpdVisitByDate")), Entries{});
  EXPECT_EQ(entries(*server, QStringLiteral("UpdNoteByText")), Entries{});
  // The patient's entry is still there, so the delete took away only what pointed at the
  // container.
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientByCode")), (Entries{{"1", 1}}));
}

TEST_F(UpdatersTest, KeyNamesThatCannotBeResolvedFailTheSaveBeforeAnythingIsWritten) {
  struct Case {
    QString keyName;
    QString message;
  };
  // Each name lacks "=", so it must be found among the server's keys. The first is not there, the
  // second is not a property key, and the third is one, but made for TUpdPatient and not for
  // TTestRecord.
  const std::vector<Case> cases = {
      {"Nowhere", "Server key Nowhere does not exist"},
      {"UpdPlain", "Server key UpdPlain does not support IPropertyKey"},
      {"UpdPatientByCode", "Server key UpdPatientByCode cannot handle object class TTestRecord"},
  };
  auto server = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyName.toStdString());
    RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), TTestRecord::StaticClass(), {c.keyName});
    // Drops the updater table built so far, so that the next save builds it again with the
    // registration just made.
    server->ResetUpdaters();
    const int64_t size = server->GetDataSize();
    try {
      server->Save(std::make_shared<TTestRecord>(), false);
      ADD_FAILURE() << "saved";
    } catch (const EDataServerError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(server->GetDataSize(), size);
    // The table that failed is not kept half built: the next save fails the same way.
    EXPECT_THROW(server->Save(patient(QStringLiteral("x"), 1), false), EDataServerError);
    // The bad registration goes before the reset, so each case meets only its own bad name, and
    // after the last case the table can be built again.
    UnregisterUpdaters(TTestRecord::StaticClass());
    server->ResetUpdaters();
  }
  auto p = patient(QStringLiteral("Fine"), 3);
  server->Save(p, false);
  // The ID is read from the object, so the check does not depend on whether the failed saves used
  // up any IDs.
  EXPECT_EQ(entries(*server, QStringLiteral("UpdPatientByCode")), (Entries{{"3", p->GetID()}}));
}

}  // namespace
