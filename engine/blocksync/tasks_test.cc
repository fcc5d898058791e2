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

}  // namespace
}  // namespace engine::blocksync
