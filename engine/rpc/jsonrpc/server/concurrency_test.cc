// Many clients at once over every transport, one route panicking at random;
// run under ThreadSanitizer (label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"
#include "framework/errors/panic.h"

namespace engine::rpc::jsonrpc::server {
namespace {

using testing::HTTPClient;
using testing::TestServer;
using testing::WSClient;

TEST(JSONRPCServerConcurrency, MixedClientsWithRandomPanics) {
  std::atomic<int> pushes{0};
  FuncMap routes;
  routes["echo"] = NewRPCFunc([](Context&, int64_t n) -> Result<int64_t> { return n; }, "n");
  routes["maybe"] = NewRPCFunc([](Context&, int64_t n) -> Result<int64_t> {
    if (n % 3 == 0) throw framework::errors::Panic("unlucky");
    return n;
  }, "n");
  routes["push"] = NewWSRPCFunc([&](Context& ctx) -> Result<bool> {
    ++pushes;
    // Another thread writes to the connection while the read task goes on.
    auto* conn = ctx.WSConn;
    std::thread([conn] {
      (void)conn->TryWriteRPCResponse(types::NewRPCSuccessResponseRaw(types::JSONRPCID::Str("ev"), "1"));
    }).join();
    return true;
  }, "");
  // Generous time-outs: a third of the calls panic, and capturing their stacks
  // is slow in the sanitizer build, while this test is about concurrency. A
  // websocket client waiting that long for its answers sends nothing the
  // connection's read wait would see.
  WebsocketManager manager(routes, {ReadWaitForTest(std::chrono::seconds(300))});
  ServeMux mux;
  RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
  mux.Handle("/websocket", manager.AsHandler());
  Config cfg = DefaultConfig();
  cfg.ReadTimeout = std::chrono::seconds(300);
  cfg.WriteTimeout = std::chrono::seconds(300);
  TestServer server(mux.AsHandler(), cfg);

  constexpr int kClients = 64;
  constexpr int kCalls = 15;
  std::atomic<int> ok{0}, bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 rng(c);
      auto check = [&](bool good) { (good ? ok : bad)++; };
      if (c % 3 == 2) {
        auto ws = WSClient::Dial(server.port());
        if (!ws) return check(false);
        for (int i = 0; i < kCalls; ++i) {
          const int64_t n = static_cast<int64_t>(rng() % 1000);
          const bool push = i % 5 == 0;
          ws->Send(std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) + R"(,"method":")" +
                   (push ? "push" : "maybe") + R"(","params":{"n":")" + std::to_string(n) + "\"}}");
          std::string answer = ws->Read();
          if (push) {
            // The pushed event and the call's answer, in either order.
            answer += ws->Read();
            check(answer.find(R"("id":"ev")") != std::string::npos);
          } else if (n % 3 == 0) {
            check(answer.find(R"("id":-1,"error":{"code":-32603)") != std::string::npos);
          } else {
            check(answer == R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":")" + std::to_string(n) +
                                "\"}");
          }
        }
        return;
      }
      HTTPClient http(server.port());
      for (int i = 0; i < kCalls; ++i) {
        const int64_t n = static_cast<int64_t>(rng() % 1000);
        testing::HTTPResult r;
        if (c % 3 == 0) {
          r = http.Post(R"({"jsonrpc":"2.0","id":1,"method":"maybe","params":{"n":")" + std::to_string(n) + "\"}}");
        } else {
          r = http.Get("/maybe?n=" + std::to_string(n));
        }
        check(r.status == (n % 3 == 0 ? 500 : 200));
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(ok, kClients * kCalls);
  EXPECT_GT(pushes, 0);
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
