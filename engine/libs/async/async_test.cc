/*
 * Checks what Parallel returns for no tasks, for normal results, for throwing tasks, for plain
 * errors and for an abort. Sleeps make the lower-indexed task finish last, so that order by index
 * can be told from order of completion. The abort test instead holds a task back with a shared
 * flag.
 */
#include "engine/libs/async/async.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::libs::async {
namespace {

using namespace std::chrono_literals;
namespace errors = framework::errors;

TEST(ParallelTest, NoTasks) {
  // With no tasks there is no flag to wait for, so the call returns at once with ok true.
  auto [set, ok] = Parallel({});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(set.results.empty());
  EXPECT_TRUE(set.FirstError().IsAbsent());
}

TEST(ParallelTest, ResultsInTaskOrder) {
  // Task 0 finishes last.
  auto [set, ok] = Parallel({
      [](int i) { std::this_thread::sleep_for(30ms); return TaskOutcome{std::any(i * 10), false, {}}; },
      [](int i) { return TaskOutcome{std::any(i * 10), false, {}}; },
  });
  EXPECT_TRUE(ok);
  ASSERT_EQ(set.results.size(), 2u);
  EXPECT_TRUE(set.results[0].OK);
  EXPECT_TRUE(set.results[1].OK);
  EXPECT_EQ(std::any_cast<int>(set.results[0].result.Value), 0);
  EXPECT_EQ(std::any_cast<int>(set.results[1].result.Value), 10);
  // Task 0's value is the int 0, which still counts as a value: has_value tests presence, not
  // content.
  EXPECT_EQ(std::any_cast<int>(set.FirstValue()), 0);
}

TEST(ParallelTest, RaisedTaskFailsAlone) {
  auto [set, ok] = Parallel({
      [](int) -> TaskOutcome { throw errors::Panic("boom"); },
      [](int) { return TaskOutcome{std::any(std::string("fine")), false, {}}; },
      [](int) -> TaskOutcome { throw std::runtime_error("bad"); },
  });
  // Both throws are counted, yet neither ends the wait, so all three results are present below.
  EXPECT_FALSE(ok);
  ASSERT_TRUE(set.results[0].OK);
  EXPECT_TRUE(set.results[0].result.Error.Message().starts_with("panic in task boom : "));
  EXPECT_FALSE(set.results[0].result.Value.has_value());
  EXPECT_EQ(std::any_cast<std::string>(set.results[1].result.Value), "fine");
  EXPECT_TRUE(set.results[2].result.Error.Message().starts_with("panic in task bad : "));
  EXPECT_TRUE(set.FirstError().Message().starts_with("panic in task boom"));
}

TEST(ParallelTest, FirstErrorIsLowestIndex) {
  // The tasks may capture these locals by reference because neither aborts, so Parallel returns
  // only after both have posted their flags.
  errors::Error e0 = errors::New("e0"), e1 = errors::New("e1");
  auto [set, ok] = Parallel({
      [&](int) { std::this_thread::sleep_for(20ms); return TaskOutcome{{}, false, e0}; },
      [&](int) { return TaskOutcome{{}, false, e1}; },
  });
  EXPECT_TRUE(ok);  // errors are results, not aborts
  EXPECT_EQ(set.FirstError(), e0);
}

// An abort returns at once; the slow task finishes alone later, owning its
// state, and its result can still be received.
TEST(ParallelTest, AbortReturnsWhileOtherTaskRuns) {
  // Held by shared_ptr and captured by value, since the first task keeps using them after Parallel
  // has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto [set, ok] = Parallel({
      [release, finished](int) {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        finished->store(true);
        return TaskOutcome{std::any(std::string("late")), false, {}};
      },
      [](int) { return TaskOutcome{{}, true, {}}; },
  });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(set.results[0].OK);
  EXPECT_TRUE(set.results[1].OK);
  // Certain rather than a matter of timing: the task cannot leave its loop until release is set
  // below.
  EXPECT_FALSE(finished->load());
  release->store(true);
  TaskResult late;
  ASSERT_TRUE(set.chz[0]->ReceiveFor(framework::core::testing::kWaitLimit, &late));
  EXPECT_EQ(std::any_cast<std::string>(late.Value), "late");
  // The task sets finished before it returns, and its result is sent after that, so receiving the
  // result implies the flag.
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace engine::libs::async
