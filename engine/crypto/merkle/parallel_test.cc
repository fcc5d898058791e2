// The hashing threads are shared by every caller in the process (consensus,
// the block executor, peers' part checks): calls at once, calls from inside
// a task and failing tasks must each get all their work done exactly once.
// Run under ThreadSanitizer.
#include "engine/crypto/merkle/parallel.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace engine::crypto::merkle {
namespace {

TEST(ParallelForConcurrency, EveryIndexRunsOnceAndIsSeenByTheCaller) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
    std::vector<int> runs(n, 0);  // plain ints: the caller reads them after the join
    ParallelFor(n, [&](size_t i) { ++runs[i]; });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i], 1) << n << " #" << i;
  }
}

TEST(ParallelForConcurrency, ManyCallersAndNestedCalls) {
  constexpr int kCallers = 6;
  constexpr size_t kOuter = 16;
  constexpr size_t kInner = 50;
  std::vector<std::thread> callers;
  std::vector<std::vector<size_t>> sums(kCallers);
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        std::vector<size_t> out(kOuter, 0);
        ParallelFor(kOuter, [&](size_t i) {
          std::vector<size_t> inner(kInner, 0);
          ParallelFor(kInner, [&](size_t j) { inner[j] = i * j; });
          for (size_t v : inner) out[i] += v;
        });
        sums[c] = out;
      }
    });
  }
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) {
    for (size_t i = 0; i < kOuter; ++i) EXPECT_EQ(sums[c][i], i * (kInner * (kInner - 1) / 2)) << c;
  }
}

TEST(ParallelForConcurrency, AThrowingTaskReachesTheCallerAfterTheRest) {
  std::vector<int> runs(64, 0);
  EXPECT_THROW(ParallelFor(64,
                           [&](size_t i) {
                             ++runs[i];
                             if (i == 5) throw std::runtime_error("task 5");
                           }),
               std::runtime_error);
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
  // The threads are still there for the next call.
  std::atomic<size_t> total{0};
  ParallelFor(100, [&](size_t i) { total += i; });
  EXPECT_EQ(total.load(), 4950u);
}

}  // namespace
}  // namespace engine::crypto::merkle
