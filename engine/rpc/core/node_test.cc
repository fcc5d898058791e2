// The single validator behind the HTTP and websocket server on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rpc/core/node_env_test_util.h"
#include "engine/rpc/core/server_test_util.h"
#include "framework/core/base64.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::core {
namespace {

using testing::Call;
using testing::ErrorData;
using testing::NodeEnv;
using testing::ParseAnswer;
using testing::QueryParams;
using testing::TestRPCServer;

// Transactions travel as base64 inside the JSON parameters, so the route's Bytes argument receives
// the decoded text.
std::string TxParams(const std::string& tx) { return R"({"tx":")" + framework::core::Base64Encode(tx) + R"("})"; }

TEST(RPCTxMethods, NodeCommitOverPOSTReachesAWebsocketSubscriber) {
  NodeEnv n("rpc-node-commit");
  TestRPCServer rpc(n.env);
  auto ws = rpc.Dial();
  ASSERT_NE(ws, nullptr);
  ws->Send(Call("tx-sub", "subscribe", QueryParams("ov.event='Tx'")));
  // Reading the subscribe answer here proves that the subscription exists before the transaction
  // is posted. It also takes that answer off the socket, so the next read yields the event.
  ASSERT_EQ(ErrorData(ParseAnswer(ws->Read())), "");

  engine::rpc::jsonrpc::server::testing::HTTPClient http(rpc.port());
  auto res = http.Post(Call("c", "broadcast_tx_commit", TxParams("name=satoshi")));
  auto v = ParseAnswer(res.body);
  ASSERT_EQ(ErrorData(v), "") << res.body;
  const auto* result = v.Find("result");
  ASSERT_NE(result, nullptr) << res.body;
  const int64_t height = std::stoll(result->Find("height")->text);
  EXPECT_GT(height, 0);
  EXPECT_EQ(result->Find("tx_result")->Find("code")->raw, "0");
  EXPECT_EQ(result->Find("hash")->text, HexBytes(engine::types::Tx(std::string("name=satoshi")).Hash()).String());

  // The event carries the id of the subscribe call, which is how a client tells pushed events from
  // other answers on the connection.
  auto ev = ParseAnswer(ws->Read());
  EXPECT_EQ(ev.Find("id")->text, "tx-sub");
  const auto* data = ev.Find("result")->Find("data");
  EXPECT_EQ(data->Find("type")->text, "olvenar/event/Tx");
  EXPECT_EQ(ev.Find("result")->Find("events")->Find("tx.height")->items.at(0).text, std::to_string(height));
}

// One client: in-process calls, which carry no remote address and so share
// one subscriber name. A websocket connection runs its calls one at a time.
TEST(RPCTxMethods, TenConcurrentCommitsOfOneClientHitThePerClientLimit) {
  NodeEnv n("rpc-node-ten");
  // The check answers wait until five calls have failed: the other five hold
  // their subscriptions meanwhile.
  n.mempool->Hold();
  // Guards both result vectors while the calls run; after the joins the test reads them without
  // it.
  std::mutex mu;
  std::vector<std::string> errors;
  std::vector<int64_t> heights;
  std::vector<std::thread> calls;
  for (int i = 0; i < 10; ++i) {
    calls.emplace_back([&, i] {
      Context ctx;
      // Each call sends its own transaction, k0=v to k9=v, so none is a duplicate of another.
      auto r = n.env->BroadcastTxCommit(ctx, Bytes{'k', static_cast<uint8_t>('0' + i), '=', 'v'});
      std::lock_guard l(mu);
      if (r) {
        heights.push_back(r->Height);
      } else {
        errors.push_back(r.error().Message());
      }
    });
  }
  // A failed wait is only recorded, not fatal: returning here would destroy joinable threads,
  // which terminates the process, and would leave the held checks unanswered.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] {
    std::lock_guard l(mu);
    return errors.size() >= 5;
  }));
  // The release must precede the joins, since the five remaining calls cannot finish while their
  // check answers are held.
  n.mempool->Release();
  for (auto& t : calls) t.join();
  ASSERT_EQ(errors.size(), 5u);
  for (const auto& e : errors) EXPECT_EQ(e, "max_subscriptions_per_client 5 reached");
  ASSERT_EQ(heights.size(), 5u);
  for (int64_t h : heights) EXPECT_GT(h, 0);
}

TEST(RPCBlockQueries, NodeBlockSearchRefusesALongQuery) {
  NodeEnv n("rpc-node-search");
  TestRPCServer rpc(n.env);
  engine::rpc::jsonrpc::server::testing::HTTPClient http(rpc.port());
  const std::string head = "block.height >= 1 AND block.height < 1";
  // The head has 38 characters, so 475 zeros bring the query to 513. They merely lengthen the last
  // number, which keeps the query well formed and leaves its length as the reason for refusal.
  const std::string q = head + std::string(513 - head.size(), '0');
  auto v = ParseAnswer(http.Post(Call("s", "block_search", QueryParams(q))).body);
  EXPECT_EQ(ErrorData(v), "maximum query length exceeded");
}

}  // namespace
}  // namespace engine::rpc::core
