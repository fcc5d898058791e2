// The list mempool's update lock: released on another thread than the one
// that took it (as the block executor's background update does), and a
// writer that waits keeps new readers out. Run under ThreadSanitizer in CI.
#include "engine/mempool/update_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "framework/core/blocked_test.h"
#include "framework/core/wait_test.h"

namespace engine::mempool {
namespace {

using framework::core::testing::PublishedID;
using framework::core::testing::ThreadID;
using framework::core::testing::WaitFor;
using framework::core::testing::WaitUntilAsleep;

TEST(MempoolUpdateLock, ReleasedByAnotherThreadLetsReadersAndWritersIn) {
  updateLock mu;
  int guarded = 0;
  for (int round = 0; round < 3; ++round) {
    std::thread locker([&] {
      mu.lock();
      ++guarded;
    });
    locker.join();
    PublishedID readerID{0};
    std::atomic<int> seen{-1};
    std::thread reader([&] {
      readerID = ThreadID();
      std::shared_lock l(mu);
      seen = guarded;
    });
    ASSERT_TRUE(WaitUntilAsleep(readerID));
    EXPECT_EQ(seen.load(), -1);
    std::thread unlocker([&] {
      ++guarded;
      mu.unlock();
    });
    unlocker.join();
    reader.join();
    EXPECT_EQ(seen.load(), 2 * round + 2);
  }
}

TEST(MempoolUpdateLock, AWaitingWriterHoldsNewReadersBackUntilItIsDone) {
  updateLock mu;
  mu.lock_shared();
  PublishedID writerID{0};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    writerID = ThreadID();
    std::unique_lock l(mu);
    written = true;
  });
  ASSERT_TRUE(WaitUntilAsleep(writerID));
  EXPECT_FALSE(written.load());

  PublishedID readerID{0};
  std::atomic<bool> read{false};
  std::atomic<bool> writtenBeforeRead{false};
  std::thread reader([&] {
    readerID = ThreadID();
    std::shared_lock l(mu);
    writtenBeforeRead = written.load();
    read = true;
  });
  ASSERT_TRUE(WaitUntilAsleep(readerID));
  EXPECT_FALSE(read.load());

  mu.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_TRUE(written.load());
  EXPECT_TRUE(writtenBeforeRead.load());
}

// Readers on many threads count themselves apart: the writer waits for
// every one of them, and each reader that comes while it waits waits too.
TEST(MempoolUpdateLock, AWriterWaitsForTheReadersOfEveryThread) {
  updateLock mu;
  constexpr int kReaders = 40;  // more than the lock's slots
  std::atomic<int> inside{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      std::shared_lock l(mu);
      inside.fetch_add(1);
      released.wait();
      inside.fetch_sub(1);
    });
  }
  ASSERT_TRUE(WaitFor([&] { return inside.load() == kReaders; }));
  PublishedID writerID{0};
  std::atomic<int> seenByWriter{-1};
  std::thread writer([&] {
    writerID = ThreadID();
    std::unique_lock l(mu);
    seenByWriter = inside.load();
  });
  ASSERT_TRUE(WaitUntilAsleep(writerID));
  EXPECT_EQ(seenByWriter.load(), -1);
  release.set_value();
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(seenByWriter.load(), 0);
}

TEST(MempoolUpdateLock, ReadersShareIt) {
  updateLock mu;
  mu.lock_shared();
  std::atomic<bool> in{false};
  std::thread other([&] {
    std::shared_lock l(mu);
    in = true;
  });
  EXPECT_TRUE(WaitFor([&] { return in.load(); }));
  other.join();
  mu.unlock_shared();
  std::unique_lock l(mu);
}

}  // namespace
}  // namespace engine::mempool
