// The connections' threads: a route that holds its thread hands the other
// connections of that thread to a spare, and never shares its own strand.
#include "engine/rpc/jsonrpc/server/io_pool.h"

#include <gtest/gtest.h>

#include <atomic>

#include "framework/core/wait_test.h"

namespace engine::rpc::jsonrpc::server {
namespace {

namespace asio = boost::asio;
using framework::core::testing::WaitFor;

// A route that holds its thread until released.
struct HeldRoute {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};

  void Run(IOPool& pool) {
    pool.RunRoute([&] {
      entered = true;
      // Released by the test, which waits for its other conditions first.
      while (!release) std::this_thread::yield();
    });
    done = true;
  }
};

TEST(IOPool, SlowRouteLeavesTheOtherConnectionsOfItsThreadServed) {
  IOPool pool(1, 2);  // one I/O thread: every strand shares it
  auto held_conn = pool.NewStrand();
  auto other_conn = pool.NewStrand();
  HeldRoute route;
  asio::post(held_conn, [&] { route.Run(pool); });
  ASSERT_TRUE(WaitFor([&] { return route.entered.load(); }));

  std::atomic<bool> other_ran{false}, same_conn_ran{false};
  asio::post(held_conn, [&] { same_conn_ran = true; });
  asio::post(other_conn, [&] { other_ran = true; });
  EXPECT_TRUE(WaitFor([&] { return other_ran.load(); }));
  // The held connection's own next handler waits for its route.
  EXPECT_FALSE(same_conn_ran.load());
  EXPECT_FALSE(route.done.load());

  route.release = true;
  EXPECT_TRUE(WaitFor([&] { return same_conn_ran.load() && route.done.load(); }));
  // Back to one thread: the I/O thread still serves new work.
  std::atomic<bool> later{false};
  asio::post(other_conn, [&] { later = true; });
  EXPECT_TRUE(WaitFor([&] { return later.load(); }));
}

TEST(IOPool, SpareHeldByASlowRouteGetsAnotherSpare) {
  IOPool pool(1, 2);
  auto a = pool.NewStrand();
  auto b = pool.NewStrand();
  auto c = pool.NewStrand();
  HeldRoute first, second;
  asio::post(a, [&] { first.Run(pool); });
  ASSERT_TRUE(WaitFor([&] { return first.entered.load(); }));
  asio::post(b, [&] { second.Run(pool); });
  ASSERT_TRUE(WaitFor([&] { return second.entered.load(); }));

  std::atomic<bool> ran{false};
  asio::post(c, [&] { ran = true; });
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }));

  first.release = true;
  second.release = true;
  EXPECT_TRUE(WaitFor([&] { return first.done.load() && second.done.load(); }));
}

TEST(IOPool, FinishWaitsForARunningRoute) {
  auto pool = std::make_unique<IOPool>(2, 1);
  HeldRoute route;
  asio::post(pool->NewStrand(), [&] { route.Run(*pool); });
  ASSERT_TRUE(WaitFor([&] { return route.entered.load(); }));
  route.release = true;
  // Finish returns only once the thread running the route has ended.
  pool->Finish(std::chrono::seconds(60));
  EXPECT_TRUE(route.done.load());
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
