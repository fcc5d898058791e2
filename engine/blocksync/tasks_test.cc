// The task group: a thread whose task ended takes the next one, yet a new
// task never waits behind a running one.
#include "engine/blocksync/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/core/wait_test.h"

namespace engine::blocksync {
namespace {

using framework::core::testing::WaitFor;

// Set on the thread that ran the first task (thread ids come back for new
// threads, thread-local values do not).
thread_local bool ranFirst = false;

TEST(BlockSyncTasks, EndedThreadRunsTheNextTaskAndBusyOnesAreNotWaitedFor) {
  TaskGroup tasks;
  tasks.Spawn([] { ranFirst = true; });
  tasks.Wait();
  // The group's one thread is idle now, and no other exists: the next task
  // is its.
  std::atomic<bool> reused{false};
  tasks.Spawn([&] { reused = ranFirst; });
  tasks.Wait();
  EXPECT_TRUE(reused);
  // The idle thread takes the first of two tasks; the second, which the
  // first waits for, must get a thread of its own. (Which thread runs which
  // is not fixed: a thread whose task ends may take a queued task before
  // the idle one it was queued for wakes.)
  std::atomic<bool> released{false};
  tasks.Spawn([&] { EXPECT_TRUE(WaitFor([&] { return released.load(); })); });
  tasks.Spawn([&] { released = true; });
  tasks.Wait();
  EXPECT_TRUE(released);
}

// Jobs come out lowest key first, equal keys in their order, and no more
// workers are asked for than the limit; a worker that found the queue empty
// is no longer counted.
TEST(BlockSyncTasks, OrderedJobsLowestKeyFirstWithinTheWorkerLimit) {
  OrderedJobs jobs(2);
  std::vector<int> ran;
  const struct {
    int64_t key;
    int id;
    bool startsWorker;
  } pushes[] = {{5, 0, true}, {3, 1, true}, {9, 2, false}, {3, 3, false}, {-1, 4, false}};
  for (const auto& p : pushes) {
    EXPECT_EQ(jobs.Push(p.key, [&ran, id = p.id] { ran.push_back(id); }), p.startsWorker) << p.id;
  }
  while (auto job = jobs.Next()) job();
  EXPECT_EQ(ran, (std::vector<int>{4, 1, 3, 0, 2}));
  // One of the two workers has left; the other still runs.
  EXPECT_TRUE(jobs.Push(1, [] {}));
  EXPECT_FALSE(jobs.Push(1, [] {}));
  jobs.Clear();
  EXPECT_FALSE(jobs.Next());
  EXPECT_FALSE(jobs.Next());
  EXPECT_TRUE(jobs.Push(1, [] {}));
}

}  // namespace
}  // namespace engine::blocksync
