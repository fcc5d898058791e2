// One compiled query shared by several threads, as the publish-subscribe
// loop and RPC handlers share the event bus's queries. Run under
// ThreadSanitizer: the decimal and big-integer paths use per-thread working
// values, which must never be shared.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/pubsub/query/query.h"

namespace engine::libs::pubsub::query {
namespace {

TEST(QueryMatchConcurrency, SharedQueryManyThreads) {
  const Query q = MustCompile("a.x < 0.5 AND a.y > 18446744073709551616 AND a.z = 'k'");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        bool hit = (i + t) % 2 == 0;
        Events ev = {{"a.x", {hit ? "0.4999999999" : "0.5000000001"}},
                     {"a.y", {"18446744073709551617" + std::string(i % 3, '0')}},
                     {"a.z", {"k"}}};
        if (*q.Matches(ev) != hit) wrong.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace engine::libs::pubsub::query
