// Random inserts, deletes and finds on two trees of one key file, compared with
// std::multiset / std::set models, with close and reopen between phases, walks in
// both directions and the invariant checker after each phase. The number of
// operations is ARVALE_BTREE_OPS (default 300000).

#include "store/testsupport/KeyFileHarness.h"

#include <array>
#include <random>
#include <set>

using namespace keytest;

namespace {

using Bytes = std::array<uint8_t, 8>;
constexpr int kCodeSize = 120;

// The 8 bytes that order a code, followed by bytes that ride along.
std::vector<uint8_t> codeBytes(const Bytes& b) {
  // The filler after the eight ordering bytes is the same in each code, so the tail can't change
  // the order of two codes. The model therefore needs only the eight bytes, and the walk at the
  // end of a phase can rebuild the full 120 bytes and compare them.
  std::vector<uint8_t> out(kCodeSize, 0x5A);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

int operationCount() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("ARVALE_BTREE_OPS", &ok);
  // An unset, non-numeric, zero or negative setting falls back to 300000.
  return ok && n > 0 ? n : 300000;
}

// The first entry at or after (value, ref) in the model; ref -1 means before every
// reference of that value.
template <class Set, class Value>
typename Set::const_iterator lowerBound(const Set& model, const Value& value, int32_t ref) {
  // INT32_MIN sorts before any reference the test stores, so (value, INT32_MIN) lands on the
  // value's lowest reference, or on the next greater value if this one is absent.
  return model.lower_bound({value, ref == -1 ? INT32_MIN : ref});
}

// What Find must return according to the model. With entries (10,1), (10,3) and (20,5), looking
// for 10/2 gives 3 when nearest is set and -1 when it is not, while 10/-1 gives 1 either way. A
// nearest find may return an entry of a greater value.
template <class Set, class Value>
int32_t expectedFind(const Set& model, const Value& value, int32_t ref, bool nearest) {
  auto it = lowerBound(model, value, ref);
  if (it == model.end()) return -1;
  if (nearest) return it->second;
  return it->first == value && (ref < 0 || it->second == ref) ? it->second : -1;
}

class BTreeDifferentialTest : public ::testing::Test {
protected:
  QString path() const { return m_dir.filePath("Arvale.key"); }
  QTemporaryDir m_dir;
};

TEST_F(BTreeDifferentialTest, RandomOperationsAgreeWithTheModel) {
  const int total = operationCount();
  const int phases = 6;
  // The fixed seed makes a failing run repeat exactly, provided the operation count is the same.
  std::mt19937 random(20261212);
  // Both models order pairs by value and then reference, which is the order the trees must keep.
  // The multiset never holds a pair twice, because an insert reaches it only after the count was
  // zero.
  std::multiset<std::pair<int32_t, int32_t>> ints;  // value, reference
  std::set<std::pair<Bytes, int32_t>> codes;
  auto randomBytes = [&] {
    Bytes b{};
    // Three letters in eight places give 6561 codes, so many entries share a code and differ only
    // by reference.
    for (auto& c : b) c = static_cast<uint8_t>('A' + random() % 3);  // few distinct values
    return b;
  };

  // The models outlive the phases while the file is closed and reopened, so each later phase
  // starts by depending on what the previous one wrote.
  for (int phase = 0; phase < phases; ++phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase);
    OpenKeyFile f(Env::defaultEnv(), path());
    // The first phase creates the file, which is not yet clean. Later phases open a file that
    // close() finished.
    EXPECT_EQ(f.stream->GetClean(), phase > 0);
    auto key = f.integerKey("ID");
    // 120-byte entries: 15 to 30 items a page, so this tree grows several levels.
    auto code = f.bytesKey("Code", kCodeSize);
    // Early phases grow the trees, later ones shrink them.
    const int insertShare = phase < 3 ? 60 : 35;
    // With the default count a phase runs 50000 operations. Phases 0 to 2 make about 60% inserts,
    // 25% deletes and 15% finds; phases 3 to 5 make 35%, 50% and 15%.
    for (int op = 0; op < total / phases; ++op) {
      const int kind = static_cast<int>(random() % 100);
      const bool onInts = random() % 2 == 0;
      if (kind < insertShare) {
        const int32_t ref = static_cast<int32_t>(random() % 100000);
        if (onInts) {
          const int32_t v = static_cast<int32_t>(random() % 5000) - 2500;
          const bool dup = ints.count({v, ref}) > 0;
          // A refused insert leaves the model alone, so a tree that changed anyway would show up
          // in the later walks and entry counts.
          if (dup) EXPECT_THROW(key->Insert(v, ref), EDuplicateKey);
          else {
            key->Insert(v, ref);
            ints.insert({v, ref});
          }
        } else {
          const Bytes b = randomBytes();
          const bool dup = codes.count({b, ref}) > 0;
          // The vector from codeBytes lives until the end of the full expression, so the pointer
          // stays valid for the call.
          if (dup) EXPECT_THROW(f.tree->Insert(*code, codeBytes(b).data(), ref), EDuplicateKey);
          else {
            f.tree->Insert(*code, codeBytes(b).data(), ref);
            codes.insert({b, ref});
          }
        }
      } else if (kind < 85) {
        // Delete an entry that exists (mostly) or one that may not.
        if (onInts) {
          int32_t v = static_cast<int32_t>(random() % 5000) - 2500, ref = static_cast<int32_t>(random() % 100000);
          // A random pair would almost never exist among 500 million possible ones, so three times
          // in four the delete takes the first stored entry at or after the random value.
          if (random() % 4 != 0) {
            auto it = lowerBound(ints, v, -1);
            if (it != ints.end()) std::tie(v, ref) = *it;
          }
          // Deleting an absent pair must do nothing and must not throw; the model does the same
          // below.
          key->Delete(v, ref);
          auto it = ints.find({v, ref});
          if (it != ints.end()) ints.erase(it);
        } else {
          Bytes b = randomBytes();
          int32_t ref = static_cast<int32_t>(random() % 100000);
          if (random() % 4 != 0) {
            auto it = lowerBound(codes, b, -1);
            if (it != codes.end()) std::tie(b, ref) = *it;
          }
          f.tree->Delete(*code, codeBytes(b).data(), ref);
          codes.erase({b, ref});
        }
      } else {
        const bool nearest = random() % 2 == 0;
        if (onInts) {
          // The range is 100 wider on each side than the stored values of -2500 to 2499, so finds
          // also fall before the first entry and past the last.
          const int32_t v = static_cast<int32_t>(random() % 5200) - 2600;
          int32_t ref = random() % 2 ? -1 : static_cast<int32_t>(random() % 100000);
          // Borrowing a stored reference makes exact hits common; a random one would rarely match.
          if (random() % 3 == 0) {
            auto it = lowerBound(ints, v, -1);
            if (it != ints.end()) ref = it->second;
          }
          ASSERT_EQ(key->Find(v, ref, nearest), expectedFind(ints, v, ref, nearest)) << v << "/" << ref;
          // The cursor goes on from the entry found.
          auto it = lowerBound(ints, v, ref);
          // Even a find that returns -1 leaves the cursor on the first entry at or after the one
          // asked for, so Next must give the entry after that. Next is not checked when no such
          // entry exists.
          if (it != ints.end()) {
            ++it;
            ASSERT_EQ(key->Next(), it == ints.end() ? -1 : it->second);
          }
        } else {
          const Bytes b = randomBytes();
          const int32_t ref = random() % 2 ? -1 : static_cast<int32_t>(random() % 100000);
          const int32_t found = f.tree->Find(*code, codeBytes(b).data(), ref, nearest);
          ASSERT_EQ(found, expectedFind(codes, b, ref, nearest));
          // Scan takes no start position and goes on from the cursor, so it runs only when the
          // find left the cursor on an entry.
          if (nearest && found != -1) {
            // A scan from the entry found hands over the entries in order and stops
            // where it is told, leaving the cursor there.
            const int stopAfter = static_cast<int>(random() % 40);
            auto it = lowerBound(codes, b, ref);
            int seen = 0;
            f.tree->Scan(*code, [&](const uint8_t* keyBytes, int32_t dataRef) {
              EXPECT_TRUE(it != codes.end());
              // Stops a scan that hands over too many entries before the model's end iterator is
              // dereferenced.
              if (it == codes.end()) return false;
              EXPECT_TRUE(std::equal(it->first.begin(), it->first.end(), keyBytes)) << seen;
              EXPECT_EQ(dataRef, it->second) << seen;
              // With stopAfter 0 the scan ends at its first entry. The model iterator is not
              // advanced on the stopping entry, so it stays where the cursor should be.
              if (seen++ == stopAfter) return false;
              ++it;
              return true;
            });
            // If the scan ran out of entries first, the iterator is already at the end and Next
            // must give -1.
            if (it != codes.end()) ++it;
            ASSERT_EQ(code->Next(), it == codes.end() ? -1 : it->second);
          }
        }
      }
    }

    // Walks in both directions.
    {
      std::vector<int32_t> forward, backward, model;
      for (const auto& e : ints) model.push_back(e.second);
      for (int32_t r = key->First(); r != -1; r = key->Next()) forward.push_back(r);
      for (int32_t r = key->Last(); r != -1; r = key->Prior()) backward.push_back(r);
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(forward, model);
      EXPECT_EQ(backward, model);
      std::vector<std::pair<Bytes, int32_t>> walked;
      for (int32_t r = code->First(); r != -1; r = code->Next()) {
        std::vector<uint8_t> data(kCodeSize);
        ASSERT_EQ(f.tree->GetKeyData(*code, data.data()), r);
        // Rebuilding the code from its first eight bytes also proves that the 112 filler bytes
        // came through unchanged.
        ASSERT_EQ(data, codeBytes(Bytes{data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]}));
        Bytes b{};
        std::copy_n(data.begin(), 8, b.begin());
        walked.push_back({b, r});
      }
      // The form with four iterators also fails when the lengths differ.
      EXPECT_TRUE(std::equal(walked.begin(), walked.end(), codes.begin(), codes.end()));
      std::vector<int32_t> scanned, codeRefs;
      for (const auto& e : codes) codeRefs.push_back(e.second);
      // First places the cursor for the scan. An empty tree has no entry to start from, so the
      // scan is skipped and both lists stay empty.
      if (code->First() != -1)
        f.tree->Scan(*code, [&](const uint8_t*, int32_t dataRef) {
          scanned.push_back(dataRef);
          return true;
        });
      EXPECT_EQ(scanned, codeRefs);
      EXPECT_EQ(code->Next(), -1) << "a scan to the end leaves the cursor past the last entry";
      std::vector<int32_t> codeBackward, codeModel;
      for (int32_t r = code->Last(); r != -1; r = code->Prior()) codeBackward.push_back(r);
      for (auto it = codes.rbegin(); it != codes.rend(); ++it) codeModel.push_back(it->second);
      EXPECT_EQ(codeBackward, codeModel);
    }
    // The checker opens the file by its path, so the stream has to be closed first.
    f.close();
    const keyfile::CheckReport report = check(path());
    ASSERT_TRUE(report.ok()) << report.toText().toStdString();
    // The indexes below need both trees. They come in the order the keys were first made, ID and
    // then Code.
    ASSERT_EQ(report.trees.size(), 2u);
    EXPECT_EQ(report.trees[0].entries, static_cast<int64_t>(ints.size()));
    EXPECT_EQ(report.trees[1].entries, static_cast<int64_t>(codes.size()));
  }
}

}  // namespace
