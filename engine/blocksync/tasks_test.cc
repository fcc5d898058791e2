// The task group: a thread whose task ended takes the next one, yet a new
// task never waits behind a running one.
#include "engine/blocksync/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/wait_test.h"

namespace engine::blocksync {
namespace {

using framework::core::testing::WaitFor;

// Set on the thread that ran the first task (thread ids come back for new
// threads, thread-local values do not).
thread_local bool ranFirst = false;

TEST(BlockSyncTasks, EndedThreadRunsTheNextTaskAndBusyOnesAreNotWaitedFor) {
  TaskGroup tasks;
  std::atomic<bool> reused{false};
  tasks.Spawn([] { ranFirst = true; });
  tasks.Wait();
  // The one idle thread takes the first waiter; the task it waits for must
  // get a thread of its own.
  std::atomic<bool> released{false};
  tasks.Spawn([&] {
    reused = ranFirst;
    EXPECT_TRUE(WaitFor([&] { return released.load(); }));
  });
  tasks.Spawn([&] { released = true; });
  tasks.Wait();
  EXPECT_TRUE(reused);
}

}  // namespace
}  // namespace engine::blocksync
