/*
 * The queues are driven from one thread, so the result of each pop and the state of the signal are
 * exact after every step. TryTake reads the signal without the risk of blocking.
 */
#include "engine/internal/autopool/queue.h"

#include <any>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine::internal::autopool {
namespace {

// The cast throws for any type but std::string, so the tests push std::string objects; a bare
// literal would be stored as a const char*.
std::string PopText(PriorityQueue& q) {
  auto v = q.Pop();
  return v ? std::any_cast<std::string>(*v) : "<none>";
}

TEST(AutoPoolQueue, FifoKeepsArrivalOrder) {
  Queue q;
  EXPECT_FALSE(q.Pop().has_value());
  for (int i = 1; i <= 3; ++i) q.Push(i);
  EXPECT_EQ(q.Len(), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(std::any_cast<int>(*q.Pop()), i);
  EXPECT_EQ(q.Len(), 0);
  EXPECT_FALSE(q.Pop().has_value());
}

TEST(AutoPoolQueue, HigherPriorityFirstAndArrivalOrderWithinALevel) {
  PriorityQueue q(10);
  const std::vector<std::pair<int, std::string>> pushes = {{3, "p3"}, {10, "p10a"}, {1, "p1"}, {10, "p10b"}};
  for (const auto& [prio, v] : pushes) ASSERT_FALSE(q.Push(v, prio));
  for (const char* want : {"p10a", "p10b", "p3", "p1", "<none>"}) EXPECT_EQ(PopText(q), want);
}

// The highest level goes from 4 to 1 when p5 leaves, stays at 1 when p1 arrives, and rises to 6
// with p7. Popping p7 then has to walk down to level 0 to find p1.
TEST(AutoPoolQueue, HighestLevelIsRecomputedAfterALevelEmpties) {
  PriorityQueue q(10);
  ASSERT_FALSE(q.Push(std::string("p5"), 5));
  ASSERT_FALSE(q.Push(std::string("p2"), 2));
  EXPECT_EQ(PopText(q), "p5");
  // A push below the remaining level must not hide it, nor one above.
  ASSERT_FALSE(q.Push(std::string("p1"), 1));
  EXPECT_EQ(PopText(q), "p2");
  ASSERT_FALSE(q.Push(std::string("p7"), 7));
  EXPECT_EQ(PopText(q), "p7");
  EXPECT_EQ(PopText(q), "p1");
  EXPECT_EQ(PopText(q), "<none>");
}

TEST(AutoPoolQueue, PriorityOutsideTheLevelsIsRefused) {
  PriorityQueue q(10);
  for (int prio : {0, 11, -1}) {
    auto err = q.Push(std::string("x"), prio);
    EXPECT_TRUE(err == ErrPriority) << prio;
    EXPECT_EQ(err.Message(), "invalid priority");
  }
  EXPECT_EQ(PopText(q), "<none>");
  // Has to run before the accepted pushes below, since those post a signal.
  EXPECT_FALSE(q.WaitForValues().TryTake()) << "a refused push signals nothing";
  EXPECT_FALSE(q.Push(std::string("lowest"), 1));
  EXPECT_FALSE(q.Push(std::string("highest"), 10));
}

TEST(AutoPoolQueue, PushSignalsCoalesce) {
  PriorityQueue q(3);
  // Five values leave a single signal, so signals cannot be used to count values.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(q.Push(i, 2));
  EXPECT_TRUE(q.WaitForValues().TryTake());
  EXPECT_FALSE(q.WaitForValues().TryTake());
  q.WaitForValues().Post();
  // No other thread posts here, so this would block for good if the Post above had not left the
  // signal pending.
  q.WaitForValues().Wait();  // a pending signal is taken at once
  EXPECT_FALSE(q.WaitForValues().TryTake());
}

}  // namespace
}  // namespace engine::internal::autopool
