// Subscriptions through a real websocket server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"
#include "framework/core/json_value.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::core {
namespace {

namespace srv = engine::rpc::jsonrpc::server;
using framework::core::testing::WaitFor;
using srv::testing::WSClient;
using testing::ChainEnv;

struct WSEnv : ChainEnv {
  std::unique_ptr<testing::TestRPCServer> rpc;
  explicit WSEnv(std::function<void(engine::config::RPCConfig&)> tweak = nullptr) {
    // The settings are changed before the server is built on this environment.
    if (tweak) tweak(env->Config);
    rpc = std::make_unique<testing::TestRPCServer>(env);
  }
  // The server goes first, while the environment and the event bus of the base still exist.
  ~WSEnv() { rpc.reset(); }
  std::unique_ptr<WSClient> Dial() { return rpc->Dial(); }
};

std::string SubscribeParams(const std::string& query) { return testing::QueryParams(query); }
framework::core::JSONValue Parse(const std::string& text) { return testing::ParseAnswer(text); }
using testing::Call;
using testing::ErrorData;

const std::string kNewBlock = "ov.event = 'NewBlock'";

// Over plain HTTP the method is not found at all (-32601 in JSON-RPC), so the call does not get as
// far as the handler's own check for a websocket.
TEST(RPCSubscriptions, SubscribeIsWebsocketOnly) {
  WSEnv e;
  srv::testing::HTTPClient http(e.rpc->port());
  auto res = http.Post(Call("1", "subscribe", SubscribeParams(kNewBlock)));
  auto v = Parse(res.body);
  ASSERT_NE(v.Find("error"), nullptr) << res.body;
  EXPECT_EQ(v.Find("error")->Find("code")->raw, "-32601");
}

TEST(RPCSubscriptions, LimitsAndDuplicates) {
  WSEnv e([](engine::config::RPCConfig& c) { c.MaxSubscriptionsPerClient = 5; });
  auto a = e.Dial();
  ASSERT_NE(a, nullptr);
  a->Send(Call("s0", "subscribe", SubscribeParams(kNewBlock)));
  EXPECT_EQ(ErrorData(Parse(a->Read())), "");
  // A new request id does not make a new subscription: the same client with the same query is
  // refused.
  a->Send(Call("s1", "subscribe", SubscribeParams(kNewBlock)));
  EXPECT_EQ(ErrorData(Parse(a->Read())), "already subscribed");
  // A second connection has its own remote address and so counts as another subscriber, which may
  // reuse both the query and the request id.
  auto b = e.Dial();
  b->Send(Call("s0", "subscribe", SubscribeParams(kNewBlock)));
  EXPECT_EQ(ErrorData(Parse(b->Read())), "");

  // The first subscription, s0, already counts, so these four bring the client to its limit of
  // five and m5 is the one refused.
  for (int i = 1; i < 5; ++i) {
    a->Send(Call("m" + std::to_string(i), "subscribe", SubscribeParams("tm.x = " + std::to_string(i))));
    EXPECT_EQ(ErrorData(Parse(a->Read())), "") << i;
  }
  a->Send(Call("m5", "subscribe", SubscribeParams("tm.x = 5")));
  EXPECT_EQ(ErrorData(Parse(a->Read())), "max_subscriptions_per_client 5 reached");

  const std::string head = "tm.x = 1 AND tm.y = 'x";
  // The head has 22 characters; 490 letters and the closing quote bring the query to 513. The
  // query is well formed, so its length is the reason for the refusal.
  b->Send(Call("long", "subscribe", SubscribeParams(head + std::string(513 - head.size() - 1, 'y') + "'")));
  EXPECT_EQ(ErrorData(Parse(b->Read())), "maximum query length exceeded");
  b->Send(Call("bad", "subscribe", SubscribeParams("tm.x = ")));
  // Searching from position 0 backwards makes this a prefix test; the parser's own wording after
  // the prefix is left open.
  EXPECT_EQ(ErrorData(Parse(b->Read())).rfind("failed to parse query: ", 0), 0u);
  // The query parses, but this client did not subscribe to it, so the error comes from the bus.
  b->Send(Call("u", "unsubscribe", SubscribeParams("tm.x = 9")));
  EXPECT_EQ(ErrorData(Parse(b->Read())), "subscription not found");
}

// Each block produces one message bearing the id of the subscribe request and the query text as
// the client wrote it.
TEST(RPCSubscriptions, EventsCarryTheQueryAndTheRequestID) {
  WSEnv e;
  auto c = e.Dial();
  c->Send(Call("blocks-1", "subscribe", SubscribeParams(kNewBlock)));
  EXPECT_EQ(ErrorData(Parse(c->Read())), "");
  for (int h = 1; h <= 2; ++h) {
    e.Step(1);
    auto v = Parse(c->Read());
    ASSERT_EQ(ErrorData(v), "");
    EXPECT_EQ(v.Find("id")->text, "blocks-1");
    const auto* result = v.Find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Find("query")->text, kNewBlock);
    EXPECT_EQ(result->Find("data")->Find("type")->text, "olvenar/event/NewBlock");
    EXPECT_EQ(result->Find("events")->Find("ov.event")->items.at(0).text, "NewBlock");
  }
  // After unsubscribe nothing more comes: the next message is the answer
  // to the call after the next block.
  c->Send(Call("u", "unsubscribe", SubscribeParams("ov.event='NewBlock'")));
  EXPECT_EQ(ErrorData(Parse(c->Read())), "");
  e.Step();
  c->Send(Call("h", "health"));
  auto v = Parse(c->Read());
  // A leftover event would arrive first and bear the id blocks-1.
  EXPECT_EQ(v.Find("id")->text, "h");
}

// The bus stops without an unsubscribe, so the client is told. The reason is the text the pump
// falls back to when the subscription carries no error.
TEST(RPCSubscriptions, StoppingTheBusCancelsWithItsReason) {
  WSEnv e;
  auto c = e.Dial();
  c->Send(Call("s", "subscribe", SubscribeParams(kNewBlock)));
  EXPECT_EQ(ErrorData(Parse(c->Read())), "");
  ASSERT_FALSE(e.bus->Stop());
  auto v = Parse(c->Read());
  EXPECT_EQ(v.Find("id")->text, "s");
  EXPECT_EQ(v.Find("error")->Find("code")->raw, "-32000");
  EXPECT_EQ(ErrorData(v), "subscription was canceled (reason: Zarvik exited)");
}

TEST(RPCSubscriptions, DisconnectRemovesTheClientsSubscriptions) {
  WSEnv e;
  {
    auto c = e.Dial();
    c->Send(Call("s", "subscribe", SubscribeParams(kNewBlock)));
    EXPECT_EQ(ErrorData(Parse(c->Read())), "");
    EXPECT_EQ(e.bus->NumClients(), 1);
  }
  // The client object closed its connection at the end of the block above, but the server notices
  // in its own time, so the count is polled.
  EXPECT_TRUE(WaitFor([&] { return e.bus->NumClients() == 0; }));
  // Blocks go on without anybody to write to.
  e.Grow(2);
}

TEST(RPCSubscriptions, OverflowCancelsWithTheCapacityReason) {
  // With room for one message, a second event that arrives while the first still waits cancels the
  // subscription.
  WSEnv e([](engine::config::RPCConfig& c) { c.SubscriptionBufferSize = 1; });
  auto c = e.Dial();
  c->Send(Call("s", "subscribe", SubscribeParams(kNewBlock)));
  EXPECT_EQ(ErrorData(Parse(c->Read())), "");
  // The client reads nothing meanwhile: once the connection's queue and
  // the socket are full, the pump waits and the one-message queue overflows.
  for (int i = 0; i < 50000 && e.bus->NumClients() > 0; ++i) {
    (void)e.bus->Publish("NewBlock", std::make_shared<engine::types::EventDataString>(std::string(200, 'x')));
  }
  // Sent after the overflow as an end marker: the cancellation has to arrive before this answer.
  c->Send(Call("h", "health"));
  // The events queued before the overflow are read and passed over until the error appears.
  for (;;) {
    auto v = Parse(c->Read());
    ASSERT_NE(v.Find("id")->text, "h") << "no cancellation before the next answer";
    if (v.Find("error") == nullptr) continue;
    EXPECT_EQ(ErrorData(v), "subscription was canceled (reason: internal subscription event buffer is out of capacity)");
    break;
  }
}

// A connection whose every queued write fails, as one whose client stopped
// reading for longer than the write limit; what is offered is kept.
class StalledConn final : public engine::rpc::jsonrpc::types::WSRPCConnection {
 public:
  framework::core::RequestContextRef Context() override { return framework::core::Background(); }
  std::string GetRemoteAddr() const override { return "stalled:1"; }
  // Reports success, so the pump takes the offer as delivered, and keeps the error text for the
  // test to compare.
  bool TryWriteRPCResponse(const engine::rpc::jsonrpc::types::RPCResponse& r) override {
    std::lock_guard l(mu);
    offered.push_back(r.Error ? r.Error->Data : std::string("<no error>"));
    return true;
  }
  framework::errors::Error WriteRPCResponse(const framework::core::RequestContextRef&,
                                            const engine::rpc::jsonrpc::types::RPCResponse&) override {
    // Fails at once instead of after the real write limit, which keeps the test short. The counter
    // is atomic because the pump thread raises it while the test reads it.
    writes++;
    return framework::errors::New("context deadline exceeded");
  }
  // Guards `offered`, which the pump thread fills and the test thread reads.
  std::mutex mu;
  std::vector<std::string> offered;
  std::atomic<int> writes{0};
};

// Runs the same three blocks against a failing connection under both settings, calling Subscribe
// directly with no server in between.
TEST(RPCSubscriptions, SlowClientRule) {
  for (bool close : {false, true}) {
    ChainEnv e;
    e.env->Config.CloseOnSlowClient = close;
    StalledConn conn;
    engine::rpc::jsonrpc::types::RPCRequest req;
    req.ID = engine::rpc::jsonrpc::types::JSONRPCID::Str("slow");
    Context ctx{&req, &conn, nullptr};
    ASSERT_TRUE(e.env->Subscribe(ctx, kNewBlock).has_value());
    // Three blocks give three events for the pump to write.
    e.Grow(3);
    if (close) {
      // One failed write ends the pump with the cancellation; later blocks
      // are not written at all.
      ASSERT_TRUE(WaitFor([&] {
        // The lock is taken anew on each poll, so the pump can get in between to record its offer.
        std::lock_guard l(conn.mu);
        return !conn.offered.empty();
      }));
      std::lock_guard l(conn.mu);
      EXPECT_EQ(conn.offered, (std::vector<std::string>{"subscription was canceled (reason: slow client)"}));
      // The pump left its loop after the first failure, so the other two events cause no write.
      EXPECT_EQ(conn.writes, 1);
    } else {
      // Each event is dropped and the pump goes on.
      EXPECT_TRUE(WaitFor([&] { return conn.writes == 3; }));
      std::lock_guard l(conn.mu);
      EXPECT_TRUE(conn.offered.empty());
    }
    // Joins the pump before `conn` goes out of scope; the pump holds a plain pointer to it. The
    // address must match the one StalledConn reports.
    e.env->DisconnectHook()("stalled:1");
  }
}

}  // namespace
}  // namespace engine::rpc::core
