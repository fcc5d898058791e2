#include "framework/server/start/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

namespace framework::server::start {
namespace {

using errors::Error;

// A task that runs until the group's context ends.
std::function<Error()> untilCancelled(TaskGroup& g, std::atomic<int>& saw) {
  return [&g, &saw]() -> Error {
    g.Ctx()->Done()->Wait();
    saw.fetch_add(1);
    return errors::New("late");  // after the first: not the group's
  };
}

TEST(TaskGroup, TheFirstErrorCancelsTheOthersAndIsTheGroups) {
  TaskGroup g(core::Background());
  std::atomic<int> saw{0};
  g.Go(untilCancelled(g, saw));
  g.Go(untilCancelled(g, saw));
  g.Go([] { return errors::New("port taken"); });
  Error err = g.Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "port taken");
  EXPECT_EQ(saw.load(), 2);
  EXPECT_TRUE(g.Ctx()->Done()->IsDone());
}

TEST(TaskGroup, WaitJoinsTasksAddedByTasksAndEndsTheContext) {
  TaskGroup g(core::Background());
  std::atomic<bool> inner{false};
  g.Go([&]() -> Error {
    g.Go([&]() -> Error {
      inner.store(true);
      return {};
    });
    return {};
  });
  EXPECT_FALSE(g.Wait());
  EXPECT_TRUE(inner.load());
  EXPECT_TRUE(g.Ctx()->Done()->IsDone());
  // Nothing would join a task added now: it does not run.
  std::atomic<bool> late{false};
  g.Go([&]() -> Error {
    late.store(true);
    return {};
  });
  EXPECT_FALSE(g.Wait());
  EXPECT_FALSE(late.load());
}

TEST(TaskGroup, CancellingTheParentEndsTheTasksWithoutAnError) {
  auto [parent, cancel] = core::WithCancel(core::Background());
  TaskGroup g(parent);
  g.Go([&g]() -> Error {
    g.Ctx()->Done()->Wait();
    return {};
  });
  cancel();
  EXPECT_FALSE(g.Wait());
}

}  // namespace
}  // namespace framework::server::start
