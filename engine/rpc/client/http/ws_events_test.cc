/*
 * Checks event subscriptions of the typed HTTP client end to end: what is sent over the websocket,
 * which channel an event lands on, and when subscriptions are renewed. EventsEnv runs the client
 * against a bus whose blocks are made by Step, while DrivenEvents uses a server whose frames the
 * test writes itself. Delivery happens on other threads, so tests poll with WaitFor or receive
 * under a deadline before they assert. Log lines caught by a capture logger serve as evidence for
 * dropped events and server errors.
 */
#include "engine/rpc/client/http/ws_events.h"

#include <gtest/gtest.h>

#include "engine/rpc/client/http/http_test_util_test.h"
#include "engine/rpc/jsonrpc/client/ws_test_server_test.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::client::http {
namespace {

using framework::core::Background;
using framework::core::testing::WaitFor;
using testing::TypedEnv;
namespace jt = engine::rpc::jsonrpc::client::testing;

// Used both as the query sent and as the text expected back in each event's Query.
const std::string kNewBlockQuery = "ov.event = 'NewBlock'";

// The capture logger goes in before Start, so messages logged from the start on can be counted.
struct EventsEnv : TypedEnv {
  std::shared_ptr<jt::CaptureWriter> log;
  EventsEnv() {
    auto [w, logger] = jt::CaptureLogger();
    log = w;
    client->SetLogger(logger);
    EXPECT_FALSE(client->Start());
  }
  // Subscribes and waits until the node holds the subscription.
  EventChannel Subscribe(const std::string& query, std::optional<int> capacity) {
    const int before = bus->NumClients() > 0 ? TotalSubscriptions() : 0;
    auto ch = client->Subscribe(Background(), "test", query, capacity);
    EXPECT_TRUE(ch.has_value()) << ch.error().Message();
    // The client's Subscribe can return before the node has acted on the request. Without this
    // wait a following Step could publish its block too early and the event would be missed.
    EXPECT_TRUE(WaitFor([&] { return TotalSubscriptions() > before; }));
    return ch ? *ch : nullptr;
  }
  // Counts bus clients, so the wait above ends once a new client shows up on the bus.
  int TotalSubscriptions() const { return bus->NumClients(); }
};

// All three operations must give the same error text on a client that was built but not started.
TEST(WSEvents, EventOperationsNeedStart) {
  TypedEnv e;
  const std::string want = "client is not running. Use .Start() method to start";
  auto ch = e.client->Subscribe(Background(), "s", kNewBlockQuery);
  ASSERT_FALSE(ch.has_value());
  EXPECT_EQ(ch.error().Message(), want);
  EXPECT_EQ(e.client->Unsubscribe(Background(), "s", kNewBlockQuery).Message(), want);
  EXPECT_EQ(e.client->UnsubscribeAll(Background(), "s").Message(), want);
}

TEST(WSEvents, EventsReachTheirQuerysChannel) {
  EventsEnv e;
  // Room for 10, so both blocks fit before the first is read.
  auto ch = e.Subscribe(kNewBlockQuery, 10);
  ASSERT_NE(ch, nullptr);
  e.Step(1);
  e.Step(1);
  for (int64_t h = 1; h <= 2; ++h) {
    // The deadline turns a lost event into a failed assertion instead of a test that hangs.
    auto got = ch->Receive(framework::core::WithDeadline(Background(), std::chrono::system_clock::now() +
                                                                           std::chrono::seconds(60))
                               .first);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->Query, kNewBlockQuery);
    // Data is held through a base pointer; the cast gives null if the event was decoded as another
    // type.
    const auto* nb = dynamic_cast<const engine::types::EventDataNewBlock*>(got.value->Data.get());
    ASSERT_NE(nb, nullptr);
    ASSERT_NE(nb->Block, nullptr);
    EXPECT_EQ(nb->Block->Header.Height, h);
  }
  // An Error tests true when it holds a failure, so EXPECT_FALSE means success here. With its only
  // query gone, the client must vanish from the bus too.
  EXPECT_FALSE(e.client->Unsubscribe(Background(), "test", kNewBlockQuery));
  EXPECT_TRUE(WaitFor([&] { return e.bus->NumClients() == 0; }));
}

// A client in a process without a node (a command, a proxy): run alone, as
// ctest runs each test, nothing but the client itself can have registered
// the event data's type.
TEST(WSEvents, EventsDecodeWithoutANodeInTheProcess) {
  jt::WSTestServer server;
  auto c = HTTP::New(server.remote(), "/websocket");
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_FALSE((*c)->Start());
  const std::string query = "ov.event = 'Tx'";
  auto ch = (*c)->Subscribe(Background(), "s", query, 1);
  ASSERT_TRUE(ch.has_value()) << ch.error().Message();
  // The subscribe request must have arrived before the answer is sent, because the scripted frame
  // replies to it.
  ASSERT_TRUE(WaitFor([&] { return server.messages().size() == 1; }));
  // The height travels as a string and the index as a number; the query text must equal the
  // subscribed one for the event to find its channel.
  server.SendText(R"({"jsonrpc":"2.0","id":0,"result":{"query":"ov.event = 'Tx'","data":{"type":"olvenar/event/Tx",)"
                  R"("value":{"TxResult":{"height":"7","index":0,"tx":"YT1i","result":{}}}},"events":{}}})");
  auto got = (*ch)->Receive(
      framework::core::WithDeadline(Background(), std::chrono::system_clock::now() + std::chrono::seconds(60)).first);
  ASSERT_TRUE(got.ok());
  const auto* tx = dynamic_cast<const engine::types::EventDataTx*>(got.value->Data.get());
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->TxResult.height(), 7);
  EXPECT_FALSE((*c)->Stop());
}

// No capacity means room for one event: the first step's event fills the channel, the second is
// dropped and logged once, and the length stays 1.
TEST(WSEvents, FullChannelDropsTheEvent) {
  EventsEnv e;
  auto ch = e.Subscribe(kNewBlockQuery, std::nullopt);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->Cap(), 1U);
  e.Step();
  e.Step();
  ASSERT_TRUE(WaitFor([&] { return e.log->Count("wanted to publish ResultEvent, but out channel is full") == 1; }));
  EXPECT_EQ(ch->Len(), 1U);
}

// The server refuses the duplicate, yet the client has already switched the query to the second
// channel. The event must therefore arrive there, the first channel stays empty, and the single
// logged error must not start a renewal.
TEST(WSEvents, SecondSubscriptionReplacesTheFirstWithoutRenewal) {
  EventsEnv e;
  auto first = e.Subscribe(kNewBlockQuery, 5);
  auto second = e.client->Subscribe(Background(), "test", kNewBlockQuery, 5);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(WaitFor([&] { return e.log->Count("already subscribed") == 1; }));
  e.Step();
  auto got = (*second)->Receive(framework::core::WithDeadline(Background(), std::chrono::system_clock::now() +
                                                                                std::chrono::seconds(60))
                                    .first);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(first->Len(), 0U);
  EXPECT_EQ(e.log->Count("Failed to resubscribe"), 0U);
  EXPECT_EQ(e.log->Count("WS error"), 1U);
}

TEST(WSEvents, NegativeCapacityIsRefused) {
  EventsEnv e;
  auto ch = e.client->Subscribe(Background(), "test", kNewBlockQuery, -1);
  ASSERT_FALSE(ch.has_value());
  // The text has no number, unlike the in-process client's, which would end in "got -1".
  EXPECT_EQ(ch.error().Message(), "capacity must not be negative");
}

// Against a websocket server that the test drives.
struct DrivenEvents {
  // Declared before the client, so it is destroyed after it and the client never outlives its
  // server.
  jt::WSTestServer server;
  std::unique_ptr<HTTP> client;
  std::shared_ptr<jt::CaptureWriter> log;
  DrivenEvents() {
    auto c = HTTP::New(server.remote(), "/websocket");
    EXPECT_TRUE(c.has_value());
    client = std::move(*c);
    auto [w, logger] = jt::CaptureLogger();
    log = w;
    client->SetLogger(logger);
    // Short delays keep the renewal tests quick. They are set before Start because the renewal
    // delay is a plain field without a lock.
    client->events().ws().SetReconnectForTest(25, std::chrono::milliseconds(5));
    client->events().SetRenewDelayForTest(std::chrono::milliseconds(1));
    EXPECT_FALSE(client->Start());
    for (const char* q : {"a.x = 1", "b.y = 2"}) EXPECT_TRUE(client->Subscribe(Background(), "s", q).has_value());
    // These two requests are the baseline for the counts in the tests below.
    EXPECT_TRUE(WaitFor([&] { return server.messages().size() == 2; }));
  }
  size_t Subscribes(const std::string& query) const {
    size_t n = 0;
    for (const auto& m : server.messages()) {
      // The quotes are part of the search text, so "unsubscribe_all" is not counted as a
      // subscribe.
      if (m.find("\"subscribe\"") != std::string::npos && m.find(query) != std::string::npos) ++n;
    }
    return n;
  }
};

TEST(WSEvents, EveryQueryIsRenewedAfterAReconnect) {
  DrivenEvents d;
  d.server.CloseWith(1001);
  // Two per query: one from the constructor and one from the renewal on the second connection.
  ASSERT_TRUE(WaitFor([&] { return d.Subscribes("a.x = 1") == 2 && d.Subscribes("b.y = 2") == 2; }));
  EXPECT_EQ(d.server.connections(), 2U);
}

TEST(WSEvents, ServerErrorOtherThanAlreadySubscribedRenewsAll) {
  DrivenEvents d;
  // The first error must leave the subscriptions alone; only the second renews them, and it renews
  // both queries although it answers a single request.
  d.server.SendText(R"({"jsonrpc":"2.0","id":0,"error":{"code":-32603,"message":"Internal error","data":"already subscribed"}})");
  d.server.SendText(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error","data":"node restarting"}})");
  ASSERT_TRUE(WaitFor([&] { return d.Subscribes("a.x = 1") == 2 && d.Subscribes("b.y = 2") == 2; }));
  EXPECT_EQ(d.log->Count("WS error"), 2U);
  // Undecodable results and unknown queries are dropped.
  d.server.SendText(R"({"jsonrpc":"2.0","id":2,"result":{"query":7}})");
  d.server.SendText(R"({"jsonrpc":"2.0","id":3,"result":{}})");
  ASSERT_TRUE(WaitFor([&] { return d.log->Count("failed to unmarshal response") == 1; }));
  EXPECT_FALSE(d.client->UnsubscribeAll(Background(), "s"));
  // Two first subscriptions, two renewals and this request make 5; a renewal set off by the
  // "already subscribed" answer would push the number higher.
  ASSERT_TRUE(WaitFor([&] { return d.server.messages().size() == 5; }));
  EXPECT_NE(d.server.messages().back().find("\"unsubscribe_all\""), std::string::npos);
}

}  // namespace
}  // namespace engine::rpc::client::http
