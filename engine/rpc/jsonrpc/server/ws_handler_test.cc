#include "engine/rpc/jsonrpc/server/ws_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"
#include "framework/core/blocked_test.h"
#include "framework/core/request_context.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::rpc::jsonrpc::server {
namespace {

using framework::core::testing::WaitFor;
using framework::errors::New;
using testing::HTTPClient;
using testing::TestServer;
using testing::WSClient;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// The messages logged, in order (keys and values left out).
class MessageLog final : public engine::libs::log::Logger, public std::enable_shared_from_this<MessageLog> {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  void Log(engine::libs::log::Level, std::string_view msg, std::span<const engine::libs::log::Value>) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(msg);
  }
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return shared_from_this();
  }
  int Count(const std::string& msg) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), msg));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::atomic<int> g_big_calls{0};
std::atomic<int> g_flood_done{-1};

FuncMap Routes() {
  FuncMap m;
  m["echo"] = NewRPCFunc([](Context&, std::string msg) -> Result<std::string> { return msg; }, "msg");
  m["subscribe"] = NewWSRPCFunc([](Context& ctx) -> Result<std::string> {
    return ctx.WSConn != nullptr ? std::string("ws") : std::string("none");
  }, "");
  m["panic"] = NewRPCFunc([](Context&) -> Result<int> { throw framework::errors::Panic("route broke"); }, "");
  m["remote"] = NewRPCFunc([](Context& ctx) -> Result<std::string> { return ctx.RemoteAddr(); }, "");
  m["big"] = NewRPCFunc([](Context&) -> Result<std::string> {
    ++g_big_calls;
    return std::string(1 << 20, 'x');
  }, "");
  // Pushes answers without waiting until the queue refuses; how many went in.
  m["flood"] = NewRPCFunc([](Context& ctx) -> Result<int> {
    const auto resp = types::NewRPCSuccessResponseRaw(types::JSONRPCID::Str("push"), "\"" + std::string(1 << 16, 'y') + "\"");
    int n = 0;
    while (n < 100000 && ctx.WSConn->TryWriteRPCResponse(resp)) ++n;
    g_flood_done = n;
    return n;
  }, "");
  // Pushes with waiting to its own connection while it runs; what ended it.
  // Its waits end within 30 s, so that a wait that never ends by itself
  // shows as the answer "context deadline exceeded", not as a hung server.
  m["floodwait"] = NewRPCFunc([](Context& ctx) -> Result<std::string> {
    const auto resp = types::NewRPCSuccessResponseRaw(types::JSONRPCID::Str("push"), "1");
    auto [bounded, cancel] = framework::core::WithDeadline(ctx.WSConn->Context(),
                                                           std::chrono::system_clock::now() + std::chrono::seconds(30));
    for (int n = 0; n < 1000; ++n) {
      if (Error err = ctx.WSConn->WriteRPCResponse(bounded, resp)) {
        cancel();
        return err.Message();
      }
    }
    cancel();
    return std::string("all queued");
  }, "");
  return m;
}

const FuncMap& SharedRoutes() {
  static const FuncMap m = Routes();
  return m;
}

struct WSServer {
  explicit WSServer(std::vector<WSConnOption> opts = {}, Config cfg = DefaultConfig())
      : log(std::make_shared<MessageLog>()), manager(SharedRoutes(), std::move(opts)) {
    manager.SetLogger(log);
    RegisterRPCFuncs(mux, SharedRoutes(), engine::libs::log::NewNopLogger());
    mux.Handle("/websocket", manager.AsHandler());
    server = std::make_unique<TestServer>(mux.AsHandler(), cfg);
  }
  std::shared_ptr<MessageLog> log;
  WebsocketManager manager;
  ServeMux mux;
  std::unique_ptr<TestServer> server;
};

std::string Call(int id, const std::string& method, const std::string& params = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"" +
         (params.empty() ? "" : ",\"params\":" + params) + "}";
}

TEST(WebsocketServer, CallsAndErrors) {
  WSServer s;
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  struct Case {
    std::string send, want;
  };
  const std::vector<Case> cases = {
      {Call(1, "echo", R"({"msg":"hi"})"), R"({"jsonrpc":"2.0","id":1,"result":"hi"})"},
      // Only the first of two values is read.
      {Call(2, "echo", R"(["a"])") + Call(3, "echo", R"(["b"])"), R"({"jsonrpc":"2.0","id":2,"result":"a"})"},
      {"[" + Call(4, "echo") + "]",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error. Invalid JSON","data":"error unmarshaling request: cannot decode array into an RPC request"}})"},
      {Call(5, "nope"), R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found"}})"},
      {Call(6, "subscribe"), R"({"jsonrpc":"2.0","id":6,"result":"ws"})"},
      {Call(7, "panic"),
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"WSJSONRPC: route broke"}})"},
      {Call(8, "echo", R"({"msg":5})"), ""},
  };
  for (const auto& cs : cases) {
    c->Send(cs.send);
    const std::string got = c->Read();
    if (!cs.want.empty()) {
      EXPECT_EQ(got, cs.want) << cs.send;
    }
  }
  // The bad params answer reads as over HTTP POST.
  HTTPClient h(s.server->port());
  auto post = h.Post(Call(8, "echo", R"({"msg":5})"));
  c->Send(Call(8, "echo", R"({"msg":5})"));
  EXPECT_EQ(c->Read(), post.body);
  EXPECT_NE(post.body.find("-32602"), std::string::npos);
  // A notification gets no answer: the next answer is the next call's.
  c->Send(R"({"jsonrpc":"2.0","method":"echo","params":["n"]})");
  c->Send(Call(9, "remote"));
  EXPECT_NE(c->Read().find(R"("id":9,"result":"127.0.0.1:)"), std::string::npos);
  EXPECT_EQ(s.log->Count("Panic in WSJSONRPC handler"), 1);
  // Over HTTP the websocket-only route is refused.
  EXPECT_EQ(h.Get("/subscribe").status, 404);
}

TEST(WebsocketServer, OriginCheck) {
  struct Case {
    std::string origin;
    bool has;
    std::string host;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", false, "a:1", true},
      {"http://a:1", true, "a:1", true},
      {"https://A:1/page?x", true, "a:1", true},
      {"http://user@a:1", true, "a:1", true},
      {"http://a:2", true, "a:1", false},
      {"http://evil.example", true, "a:1", false},
      {"null", true, "a:1", false},
      {"a:1", true, "a:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckOrigin(c.origin, c.has, c.host), c.ok) << c.origin;

  WSServer s;
  const std::string host = "127.0.0.1:" + std::to_string(s.server->port());
  int status = 0;
  EXPECT_EQ(WSClient::Dial(s.server->port(), "/websocket", "http://evil.example", &status), nullptr);
  EXPECT_EQ(status, 403);
  EXPECT_NE(WSClient::Dial(s.server->port(), "/websocket", "http://" + host), nullptr);
  EXPECT_NE(WSClient::Dial(s.server->port()), nullptr);
}

TEST(WebsocketServer, PingIsAnsweredWithItsPayload) {
  WSServer s;
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  std::string pong;
  c->ws().control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pong = std::string(payload);
  });
  c->ws().ping("P");
  c->Send(Call(1, "echo", R"(["x"])"));  // reading the answer reads the pong before it
  EXPECT_EQ(c->Read(), R"({"jsonrpc":"2.0","id":1,"result":"x"})");
  EXPECT_EQ(pong, "P");
}

TEST(WebsocketServer, NormalCloseCallsOnDisconnectOnce) {
  std::mutex mu;
  std::vector<std::string> gone;
  WSServer s({OnDisconnect([&](const std::string& addr) {
    std::lock_guard lock(mu);
    gone.push_back(addr);
  })});
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  c->Send(Call(1, "remote"));
  const std::string answer = c->Read();
  c->ws().close(websocket::close_code::normal);
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("error while stopping connection") == 1; }));
  std::lock_guard lock(mu);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_NE(answer.find(gone[0]), std::string::npos);
  EXPECT_EQ(s.log->Count("Client closed the connection"), 1);
}

TEST(WebsocketServer, SilentClientIsDisconnectedAfterTheReadWait) {
  WSServer s({ReadWaitForTest(std::chrono::milliseconds(1500))});
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  // This client answers no pings (it never reads), so only its messages
  // count; after its last one the server waits one read wait.
  c->Send(Call(1, "echo", R"(["x"])"));
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("Failed to read request") == 1; }, std::chrono::seconds(10)));
  beast::error_code ec;
  c->Read();        // the answer
  c->Read(&ec);     // then the end
  EXPECT_TRUE(ec);
}

TEST(WebsocketServer, OverLongMessageEndsOnlyThatConnection) {
  WSServer s({ReadLimit(1000000)});
  auto other = WSClient::Dial(s.server->port());
  auto c = WSClient::Dial(s.server->port());
  ASSERT_TRUE(other && c);
  // The server may close before all of it is sent.
  beast::error_code ec;
  c->ws().text(true);
  c->ws().write(boost::asio::buffer(Call(1, "echo", "[\"" + std::string(2000000, 'z') + "\"]")), ec);
  c->Read(&ec);
  EXPECT_TRUE(ec);
  other->Send(Call(2, "echo", R"(["still"])"));
  EXPECT_EQ(other->Read(), R"({"jsonrpc":"2.0","id":2,"result":"still"})");
}

TEST(WebsocketServer, FullQueueRefusesTryWrite) {
  WSServer s({WriteChanCapacity(5)});
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  c->Send(Call(1, "flood"));
  // Nothing is read until the route has been refused: the kernel's buffers
  // take some answers, the queue five more, then it refuses.
  ASSERT_TRUE(WaitFor([] { return g_flood_done >= 0; }));
  EXPECT_GE(g_flood_done, 5);
  EXPECT_LT(g_flood_done, 100000);
  std::string last;
  for (int i = 0; i <= g_flood_done; ++i) last = c->Read();
  EXPECT_EQ(last, R"({"jsonrpc":"2.0","id":1,"result":)" + std::to_string(g_flood_done) + "}");
}

// The byte bound keeps answers from piling up behind a slow reader; one
// answer alone, however large, still goes out on an idle connection.
TEST(WebsocketServer, OneAnswerOverTheByteBoundStillGoesOut) {
  WSServer s({WriteQueueMaxBytes(1024)});
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  const std::string big(4096, 'b');
  c->Send(Call(1, "echo", "[\"" + big + "\"]"));
  EXPECT_EQ(c->Read(), R"({"jsonrpc":"2.0","id":1,"result":")" + big + "\"}");
  c->Send(Call(2, "echo", R"(["small"])"));
  EXPECT_EQ(c->Read(), R"({"jsonrpc":"2.0","id":2,"result":"small"})");
}

// A call's own connection is written by the call's thread once the call
// returns: waiting for room there could never end, so the wait refuses.
TEST(WebsocketServer, CallWaitingOnItsOwnFullQueueIsRefused) {
  WSServer s({WriteChanCapacity(5)});
  auto c = WSClient::Dial(s.server->port());
  ASSERT_NE(c, nullptr);
  c->Send(Call(1, "floodwait"));
  std::string last;
  for (int i = 0; i <= 5; ++i) last = c->Read();
  EXPECT_EQ(last, R"({"jsonrpc":"2.0","id":1,"result":"websocket write queue is full"})");
  // The connection goes on.
  c->Send(Call(2, "echo", R"({"msg":"x"})"));
  EXPECT_EQ(c->Read(), R"({"jsonrpc":"2.0","id":2,"result":"x"})");
}

// A sanitizer's shadow memory grows with every allocation, so the resident
// size says nothing about what the server holds there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

int64_t ResidentBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(WebsocketServer, ClientThatNeverReadsHoldsABoundedQueue) {
  WSServer s({WriteChanCapacity(200)});  // the node's configured count
  auto other = WSClient::Dial(s.server->port());
  ASSERT_NE(other, nullptr);
  const int64_t baseline = ResidentBytes();
  g_big_calls = 0;
  auto hog = WSClient::Dial(s.server->port());
  ASSERT_NE(hog, nullptr);
  // Small receive buffers, so that the kernel holds little of what the
  // server sends.
  hog->ws().next_layer().set_option(boost::asio::socket_base::receive_buffer_size(4096));
  // Each call carries 64 KiB the route ignores, so that the calls outgrow
  // the kernel's buffers: once the server stops reading, the sender waits.
  const std::string pad = R"({"pad":")" + std::string(1 << 16, 'p') + R"("})";
  framework::core::testing::PublishedID sender_tid{0};
  std::atomic<bool> sent_all{false};
  std::thread sender([&] {
    sender_tid = framework::core::testing::ThreadID();
    beast::error_code ec;
    for (int i = 0; i < 500 && !ec; ++i) {
      hog->ws().text(true);
      hog->ws().write(boost::asio::buffer(Call(i + 1, "big", pad)), ec);
    }
    sent_all = true;
  });
  // The queue fills and the connection stops reading: the calls stop well
  // short of 500 while another client is still served.
  ASSERT_TRUE(framework::core::testing::WaitUntilAsleepOr(sender_tid, [&] { return sent_all.load(); }));
  EXPECT_FALSE(sent_all);
  for (int i = 0; i < 20; ++i) {
    other->Send(Call(1000 + i, "echo", R"(["ok"])"));
    EXPECT_EQ(other->Read(), R"({"jsonrpc":"2.0","id":)" + std::to_string(1000 + i) + R"(,"result":"ok"})");
  }
  // With a queue bounded by count alone, the calls would run on until 200
  // answers (200 MiB) wait; bounded by bytes too, they stop near 10. The
  // wait can only end early by finding the fault.
  EXPECT_FALSE(WaitFor([] { return g_big_calls >= 40; }, std::chrono::seconds(3))) << g_big_calls;
  if (kResidentSizeMeaningful) {
    EXPECT_LT(ResidentBytes(), baseline + (int64_t{64} << 20));
  }
  hog->ws().next_layer().shutdown(boost::asio::socket_base::shutdown_both);  // ends the blocked write
  sender.join();
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
