/*
 * Takes one window of three through filling, eviction, reset and a negative value, then checks
 * that size zero is refused.
 */
#include "engine/internal/movavg/moving_average.h"

#include <gtest/gtest.h>

namespace engine::internal::movavg {
namespace {

using namespace std::chrono_literals;

TEST(MovingAverageTest, WindowResetAndTruncation) {
  MovingAverage m = NewMovingAverage(3);
  EXPECT_EQ(m.Avg(), std::make_pair(Duration(0), false));
  EXPECT_EQ(m.Add(10ms), 10ms);
  m.Add(20ms);
  m.Add(30ms);
  EXPECT_EQ(m.Add(40ms), 30ms);  // 10 dropped
  EXPECT_EQ(m.Len(), 3);
  EXPECT_EQ(m.Avg(), std::make_pair(Duration(30ms), true));
  m.Reset();
  EXPECT_EQ(m.Avg(), std::make_pair(Duration(0), false));
  EXPECT_EQ(m.Len(), 0);
  m.Add(1ns);
  // The sum 3 over two values is 1.5, cut to 1; a count left over from before Reset would give
  // another result.
  EXPECT_EQ(m.Add(2ns), 1ns);
  EXPECT_EQ(m.Add(-7ns), Duration(-4ns / 3));  // toward zero: -1
  EXPECT_THROW(MovingAverage(0), std::invalid_argument);
}

}  // namespace
}  // namespace engine::internal::movavg
