// Many websocket clients calling and subscribing while blocks are added.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::core {
namespace {

using testing::Call;
using testing::ErrorData;
using testing::ParseAnswer;
using testing::QueryParams;

TEST(RPCSubscriptions, ThirtyTwoClientsWhileTheChainGrows) {
  testing::ChainEnv e;
  e.Grow(2, 2);
  // Declared after the environment, so it is destroyed first and no longer serves when the stores
  // and the bus go.
  testing::TestRPCServer rpc(e.env);
  constexpr int kClients = 32, kRounds = 10;
  std::atomic<int> failures{0}, events{0}, answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The captures by reference hold because every thread is joined before these locals go.
    clients.emplace_back([&] {
      auto ws = rpc.Dial();
      if (!ws) {
        failures++;
        return;
      }
      // Answers come in call order; events may come between them.
      auto answer = [&](const std::string& id) {
        for (;;) {
          auto v = ParseAnswer(ws->Read());
          const auto* got = v.Find("id");
          if (got == nullptr) return false;
          // The awaited id is tested before "sub" is counted, so the first "sub" message is taken
          // as the answer to subscribe and later ones as events.
          if (got->text == id) return ErrorData(v).empty();
          if (got->text == "sub") events++;
        }
      };
      ws->Send(Call("sub", "subscribe", QueryParams("ov.event = 'NewBlock'")));
      if (!answer("sub")) failures++;
      for (int r = 0; r < kRounds; ++r) {
        const std::string n = std::to_string(r);
        ws->Send(Call("b" + n, "block"));
        ws->Send(Call("t" + n, "tx_search", R"({"query":"tx.height > 0","per_page":"5"})"));
        ws->Send(Call("s" + n, "status"));
        for (const std::string& id : {"b" + n, "t" + n, "s" + n}) {
          if (answer(id)) {
            answered++;
          } else {
            failures++;
          }
        }
      }
      ws->Send(Call("u", "unsubscribe_all"));
      if (!answer("u")) failures++;
    });
  }
  // Blocks are added from this thread while the clients call, so queries and events overlap with
  // writes to the stores and indexes.
  for (int h = 0; h < 20; ++h) e.Step(3);
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  // 32 clients with 10 rounds of three calls make 960 answers.
  EXPECT_EQ(answered, kClients * kRounds * 3);
  // Polled, since the server side may still be dropping clients when the threads have ended.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return e.bus->NumClients() == 0; }));
}

}  // namespace
}  // namespace engine::rpc::core
