// Copies of one client Context used from many threads at once: the copies
// share the engine HTTP RPC client, the codec and the interface registry,
// and every answer must still be the one its own query asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/rpc/client/http/http.h"
#include "engine/rpc/core/env.h"
#include "engine/rpc/core/server_test_util.h"
#include "framework/client/bank_query_app_test_util.h"
#include "framework/client/context.h"
#include "framework/client/zarv_rpc.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/status.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client {
namespace {

namespace bq = ::halvoro::bank::v1beta1;

// The threads count and record failures instead of asserting, and the main thread does the
// checking once they have ended. Even rounds read at the copy's own Height and odd ones at a
// height sent in the metadata, so both ways of choosing a height run side by side over one client.
TEST(ContextQueries, SixteenThreadsShareOneClient) {
  auto env = std::make_shared<engine::rpc::core::Environment>();
  env->ProxyAppQuery = std::make_shared<testutil::BankQueryApp>();
  engine::rpc::core::testing::TestRPCServer server(env);
  auto http = engine::rpc::client::http::HTTP::New("tcp://127.0.0.1:" + std::to_string(server.port()), "/websocket");
  ASSERT_TRUE(http) << http.error().Message();

  Context shared;
  // GRPCClient stays unset, so Invoke takes the ACI query path and each thread meets the others in
  // the one shared Client.
  shared.Client = NewZarvRPC(std::shared_ptr<engine::rpc::client::Client>(std::move(*http)));
  auto registry = codec::types::NewInterfaceRegistry();
  shared.Codec = codec::ProtoCodec(registry);
  shared.InterfaceRegistry = registry;

  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  // Holds each thread until all 16 have arrived, so that their first queries overlap. The count
  // must equal the number of threads started, or the wait would never end.
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  // One slot per thread, sized before the first thread starts: each thread writes only its own
  // slot, so no lock is needed, and the slots are read after the joins.
  std::vector<std::string> first_error(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The copy's Height is t + 1, so
    // 1 to 16.
    threads.emplace_back([&, t, copy = shared.WithHeight(t + 1)] {
      auto fail = [&](const std::string& what) {
        wrong.fetch_add(1);
        if (first_error[t].empty()) first_error[t] = what;
      };
      // Thread 2 asks for ten letters "c", so no two threads share an address, while threads 0, 3,
      // 6 and so on share a denom.
      const std::string address(8 + t, static_cast<char>('a' + t));
      const std::string denom = "denom" + std::to_string(t % 3);
      start.arrive_and_wait();
      // Odd rounds give heights no other thread or round uses: t = 2, r = 3 gives 1000 + 40 + 3 =
      // 1043. Even rounds stay at 16 or below.
      for (int r = 0; r < kRounds; ++r) {
        // The record's height, or a header's above it.
        const int64_t height = r % 2 == 0 ? t + 1 : 1000 + t * kRounds + r;
        bq::QueryBalanceRequest req;
        req.set_address(address);
        req.set_denom(denom);
        Metadata out{{"x-halvoro-block-height", std::to_string(height)}};
        Metadata header;
        CallOptions opts;
        opts.Header = &header;
        if (r % 2 == 1) opts.Outgoing = &out;
        bq::QueryBalanceResponse reply;
        if (errors::Error err = copy.Invoke(core::Background(), testutil::kBalancePath, &req, &reply, opts)) {
          fail("invoke: " + err.Message());
          continue;
        }
        // The expected amount is worked out from this thread's address and height, so an answer
        // meant for another thread's query shows up here.
        if (reply.balance().denom() != denom || reply.balance().amount() != testutil::BalanceAmount(address, height)) {
          fail("balance " + reply.ShortDebugString() + " at " + std::to_string(height));
        }
        // Compares the whole map: one entry, naming the height this round asked for.
        if (header != Metadata{{"x-halvoro-block-height", std::to_string(height)}}) fail("header");

        // A raw query with a proof asked, and an application error.
        olvenar::aci::RequestQuery raw;
        raw.set_path(testutil::kBalancePath);
        raw.set_data(req.SerializeAsString());
        raw.set_prove(true);
        auto got = copy.QueryACI(raw);
        // The raw request names no height, so the copy's t + 1 applies in odd rounds too: a height
        // sent in the metadata of the Invoke above must not stick to the copy.
        if (!got || got->height() != t + 1) {
          fail("raw query " + (got ? std::to_string(got->height()) : got.error().Message()));
        }
        // The raw query has already taken its encoded bytes from req, so the address can go now.
        // The refusal must keep its code and message while other threads get good answers.
        req.clear_address();
        const errors::Error refused = copy.Invoke(core::Background(), testutil::kBalancePath, &req, &reply, {});
        if (!refused || errors::GRPCStatusOf(refused).code != errors::kGrpcInvalidArgument ||
            errors::GRPCStatusOf(refused).message != "invalid address") {
          fail("refusal: " + refused.Message());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(first_error[t], "") << "thread " << t;
}

}  // namespace
}  // namespace framework::client
