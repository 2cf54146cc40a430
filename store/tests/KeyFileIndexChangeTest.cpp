// A key file made while the repository defined other keys: a key added since, or one
// whose width changed, is rebuilt from the data file at open, so that it lists the
// objects already stored; a key file that matches is opened as it is.

#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/TestSupport.h"
#include "store/DataServer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A repository whose property keys over TTestRecord (name, definition) are chosen by
// the test before it opens.
class TChangingKeysServer : public TDataServer {
public:
  QStringList lines;
  // Static because DefineKeys reads the list while Create is still building the server, when a
  // test has no instance to hand it to.
  static std::vector<std::pair<QString, QString>>& Keys() {
    static std::vector<std::pair<QString, QString>> keys;
    return keys;
  }

protected:
  using TDataServer::TDataServer;
  // Lets the members of TDataServer, Create among them, reach the protected part of this class.
  friend class TDataServer;
  void Log(const QString& text) override { lines << text; }
  bool ShowRekeyStatistics() override { return false; }
  void DefineKeys() override {
    // One updater serves all the keys of the class; with an empty list it is still registered,
    // holding no key.
    auto updater = std::make_shared<TPropertyUpdater>();
    for (const auto& [name, definition] : Keys()) {
      auto key = std::make_shared<TPropertyKey>(GetBTree(), GetKeyBindings(), name, TTestRecord::StaticClass(), definition);
      AddPropertyKey(key);
      updater->AddKey(key);
    }
    RegisterUpdater(updater, TTestRecord::StaticClass());
  }
};

class KeyFileIndexChangeTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTestClasses();
    QDir(home()).mkpath(QStringLiteral("Server"));
  }
  void TearDown() override {
    // The list is static and outlives the servers, so it is emptied here to keep one test's keys
    // out of the next.
    TChangingKeysServer::Keys().clear();
    TempFolders::TearDown();
  }
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  std::shared_ptr<TChangingKeysServer> open(const std::vector<std::pair<QString, QString>>& keys,
                                            TRekeyProgressEvent progress = {}) {
    // Must come before Create, which takes the key definitions from this list.
    TChangingKeysServer::Keys() = keys;
    return TDataServer::Create<TChangingKeysServer>(dataPath(), std::move(progress));
  }
  // Judges by the log text alone: if the wording "rekeying" changed, the check for a rebuild would
  // fail, but the check for no rebuild would pass without proving anything.
  static bool rekeyed(const TChangingKeysServer& server) {
    return std::any_of(server.lines.begin(), server.lines.end(),
                       [](const QString& line) { return line.contains(QLatin1String("rekeying")); });
  }
};

struct KeyChange {
  const char* what;
  std::vector<std::pair<QString, QString>> before, after;
  QString listed;  // a key of after that must list every stored record
};

TEST_F(KeyFileIndexChangeTest, AKeyTheKeyFileDoesNotMatchIsRebuiltAtOpen) {
  const std::vector<KeyChange> changes = {
      {"a first property key", {}, {{"ByName", "Name:8"}}, "ByName"},
      {"a second property key", {{"ByName", "Name:8"}}, {{"ByName", "Name:8"}, {"ByCount", "Count"}}, "ByCount"},
      {"a key that changed its width", {{"ByName", "Name:8"}, {"ByCount", "Count"}},
       {{"ByName", "Name:12"}, {"ByCount", "Count"}}, "ByName"},
  };
  for (const KeyChange& change : changes) {
    SCOPED_TRACE(change.what);
    // The cases share one folder, so both files go; otherwise a case would open with the records
    // and keys of the one before.
    QFile::remove(dataPath());
    QFile::remove(path(QStringLiteral("Server/Arvale.key")));
    std::vector<int32_t> stored;
    {
      // The block ends this server's life before the same files are opened with other keys.
      auto server = open(change.before);
      for (int i = 0; i < 100; ++i) {
        auto record = std::make_shared<TTestRecord>();
        record->Name = QStringLiteral("n%1").arg(i, 4, 10, QLatin1Char('0'));
        record->Count = i;
        server->Save(record, false);
        // The IDs are collected in order of saving and never sorted, so the comparisons below
        // count on Save giving out ascending IDs.
        stored.push_back(record->GetID());
      }
    }
    {
      // Declared before the server, so it outlives the callback that holds it by reference.
      std::vector<int64_t> progress;
      auto server = open(change.after, [&](TDataServer*, int64_t position, int64_t) { progress.push_back(position); });
      EXPECT_TRUE(rekeyed(*server)) << server->lines.join(QLatin1Char('\n')).toStdString();
      EXPECT_FALSE(progress.empty()) << "the rebuild reports its progress";
      std::vector<int32_t> listed = server->ListKeyIDs(change.listed);
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, stored);
      // Still kept from here on.
      auto record = std::make_shared<TTestRecord>();
      record->Name = QStringLiteral("later");
      // Saved after the rebuild, this record shows that the rebuilt key is also updated: the last
      // open must list 101 IDs, not 100.
      server->Save(record, false);
      stored.push_back(record->GetID());
    }
    auto server = open(change.after);
    EXPECT_FALSE(rekeyed(*server)) << "a key file that matches is opened as it is";
    std::vector<int32_t> listed = server->ListKeyIDs(change.listed);
    // By name "later" comes before "n0000", though its ID is the newest; sorting by ID makes the
    // comparison independent of key order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, stored);
  }
}

}  // namespace
