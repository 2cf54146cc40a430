#include "platform/BackgroundSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A sync that can be held at its start, counting the syncs begun and what each
// found written.
struct HeldSync {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  int started = 0;
  int written = 0;            // bytes "written" by the test
  std::vector<int> covered;   // what each sync found written when it began
  bool fail = false;

  bool operator()() {
    std::unique_lock l(lock);
    ++started;
    covered.push_back(written);
    changed.notify_all();
    changed.wait(l, [&] { return !held; });
    return !fail;
  }
  void waitStarted(int n) {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard l(lock);
    held = false;
    changed.notify_all();
  }
};

TEST(BackgroundSyncTest, WritesMadeWhileASyncRunsShareTheNextSyncAndWaitCoversThemAll) {
  HeldSync disk;
  disk.held = true;
  TBackgroundSync sync([&] { return disk(); }, {});
  {
    std::lock_guard l(disk.lock);
    disk.written = 1;
  }
  sync.request();
  disk.waitStarted(1);  // the first sync runs, held
  for (int i = 2; i <= 50; ++i) {
    {
      std::lock_guard l(disk.lock);
      disk.written = i;
    }
    sync.request();
  }
  disk.release();
  EXPECT_TRUE(sync.wait());
  std::lock_guard l(disk.lock);
  // The burst behind the first sync cost one more, which found every write made.
  ASSERT_EQ(disk.started, 2);
  EXPECT_EQ(disk.covered, (std::vector<int>{1, 50}));
}

TEST(BackgroundSyncTest, AFailedSyncIsReportedOnceAndTheNextWaitSucceeds) {
  HeldSync disk;
  disk.fail = true;
  std::atomic<int> failures{0};
  TBackgroundSync sync([&] { return disk(); }, [&] { ++failures; });
  sync.request();
  EXPECT_FALSE(sync.wait());
  EXPECT_EQ(failures.load(), 1);
  disk.fail = false;
  sync.request();
  EXPECT_TRUE(sync.wait());
  EXPECT_EQ(failures.load(), 1);
  EXPECT_TRUE(sync.wait());  // nothing asked for: nothing to wait for
}

TEST(BackgroundSyncTest, GoingAwaySyncsWhatWasAskedFor) {
  HeldSync disk;
  disk.held = true;
  {
    TBackgroundSync sync([&] { return disk(); }, {});
    sync.request();
    disk.waitStarted(1);
    {
      std::lock_guard l(disk.lock);
      disk.written = 2;
    }
    sync.request();  // made while the first sync runs
    disk.release();
  }
  std::lock_guard l(disk.lock);
  EXPECT_EQ(disk.covered, (std::vector<int>{0, 2}));
}

}  // namespace
