/*
 * Tests the proxy end to end against in-process nodes, and its route table and time-out rule on
 * their own. Served builds a light client that trusts one node, puts a proxy in front of a primary
 * that may be another node, and runs it on its own thread. HTTP answers are fetched with curl and
 * filtered with jq in a shell; websocket behaviour is driven by a Python script or a C++ client.
 * The subscription tests watch the client's counters and the captured log to see that a disconnect
 * cleans up.
 */
#include "engine/light/proxy/proxy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/light/chain_test_util.h"
#include "engine/light/client_http.h"
#include "engine/light/node_test_util.h"
#include "engine/rpc/core/routes.h"
#include "framework/core/wait_test.h"

namespace engine::light::proxy {
namespace {

using framework::core::Background;
using framework::core::testing::WaitFor;
using nodetest::Node;

// Height of the chains that Served runs on; its clock is set from the block time at this height,
// so the tests ask for nothing above it.
constexpr int64_t kHeights = 20;

// A command's standard output, and whether it exited 0.
std::pair<std::string, bool> Run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A shell that can't be started counts as a failed command with no output.
  if (p == nullptr) return {"", false};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // For a pipeline the shell reports the status of the last command, so in Get it is jq's status
  // that decides.
  const int rc = ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {out, rc == 0};
}

// A proxy on 127.0.0.1 for a light client over `trusted`, its answers
// asked of `primary`.
class Served {
 public:
  // The light client takes `trusted` as its primary and its witness, starting from height 1, while
  // the proxy sends its queries to `primary`. Passing two different nodes thus plays a primary
  // whose chain departs from the trusted one.
  Served(Node& trusted, Node& primary, engine::libs::log::LoggerRef logger = nullptr) {
    auto lc = NewHTTPClient(Background(), trusted.ChainID(), trusted.TrustAt(1), trusted.Address(),
                            {trusted.Address()}, chaintest::MemStore(), {SequentialVerification()});
    EXPECT_TRUE(lc) << lc.error().Message();
    // The clock is pinned to a moment after the last block's time, so verification doesn't depend
    // on when the test runs.
    const Time now = nodetest::After(trusted.TimeAt(kHeights));
    // A first answer verifies every height up to it, one request each: on a
    // loaded machine under a sanitizer that outlasts the default write
    // timeout, which would cut the answer.
    srv::Config cfg = srv::DefaultConfig();
    // NewProxy derives the primary client's time-out from this value as well, so that one becomes
    // 120 seconds.
    cfg.WriteTimeout = std::chrono::minutes(2);
    // Port 0 lets the system choose a free port; the real one is read from the listener below.
    auto p = NewProxy(rpc::LightClientOf(*lc), "tcp://127.0.0.1:0", "http://" + primary.Address(), cfg,
                      std::move(logger), {rpc::NowFn([now] { return now; })});
    EXPECT_TRUE(p) << p.error().Message();
    proxy = std::move(*p);
    // ListenAndServe blocks until the listener closes, so it needs a thread of its own.
    thread_ = std::thread([this] { served_ = proxy->ListenAndServe(); });
    EXPECT_TRUE(WaitFor([&] { return proxy->Listener() != nullptr; }));
    // The port is what follows the last colon: an address ending in ":34567" gives "34567".
    const std::string addr = proxy->Listener()->Addr();
    port = addr.substr(addr.rfind(':') + 1);
  }
  // The order matters: closing the listener makes Serve return, and only then can the join finish.
  // The client is stopped last, when the serving thread no longer uses it.
  ~Served() {
    (void)proxy->Listener()->Close();
    thread_.join();
    (void)proxy->Client->Stop();
  }
  // `jq -r <filter>` of the answer to a URI GET of `target`.
  std::string Get(const std::string& target, const std::string& filter) {
    // The single quotes keep & in the URL and | in the filter away from the shell, so neither
    // argument may itself contain a single quote. Queries write it as %27.
    auto [out, ok] = Run("curl -s 'http://127.0.0.1:" + port + "/" + target + "' | jq -r '" + filter + "'");
    EXPECT_TRUE(ok) << target;
    return out;
  }

  std::unique_ptr<Proxy> proxy;
  std::string port;

 private:
  std::thread thread_;
  Error served_;
};

TEST(LightProxy, RoutesAreTheNodesLessCheckTx) {
  Node node(2);
  // The client needs no primary and no light client here, since the routes are only inspected and
  // not called.
  auto routes = RPCRoutes(rpc::NewClient(nullptr, nullptr));
  auto nodeRoutes = engine::rpc::core::GetRoutes(node.env.env);
  nodeRoutes.erase("check_tx");
  ASSERT_EQ(routes.size(), 30u);
  ASSERT_EQ(nodeRoutes.size(), 30u);
  for (const auto& [name, f] : nodeRoutes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(routes.contains(name));
    const auto& mine = *routes.at(name);
    // Argument names and cache flags must equal the node's, so that a caller can switch between
    // node and proxy without changing its requests.
    EXPECT_EQ(mine.argNames, f->argNames);
    EXPECT_EQ(mine.ws, f->ws);
    EXPECT_EQ(mine.cacheable, f->cacheable);
    EXPECT_EQ(mine.noCacheDefArgs, f->noCacheDefArgs);
  }
  // A block without height is not cacheable; with height 10 it is.
  std::vector<std::any> none{std::optional<int64_t>()};
  std::vector<std::any> ten{std::optional<int64_t>(10)};
  EXPECT_FALSE(srv::cacheableWithArgs(*routes.at("block"), none));
  EXPECT_TRUE(srv::cacheableWithArgs(*routes.at("block"), ten));
}

TEST(LightProxy, PrimaryTimeoutInWholeSeconds) {
  struct Case {
    std::chrono::nanoseconds write;
    unsigned want;
  };
  // 1999 ms must give 1 and not 2, because the fraction is dropped and not rounded. A write
  // time-out of -1 ns is cut to 0, which means no limit.
  for (const Case& tc : std::vector<Case>{{std::chrono::seconds(10), 10},
                                          {std::chrono::milliseconds(500), 0},
                                          {std::chrono::milliseconds(1999), 1},
                                          {std::chrono::nanoseconds(-1), 0}}) {
    srv::Config cfg = srv::DefaultConfig();
    cfg.WriteTimeout = tc.write;
    EXPECT_EQ(primaryTimeoutSeconds(cfg), tc.want) << tc.write.count();
  }
}

TEST(LightProxy, CurlAndJqThroughTheProxy) {
  Node node(kHeights);
  // The same node is both trusted and primary, so its answers agree with the verified headers.
  Served s(node, node);
  const auto hashAt = [&](int64_t h) { return engine::libs::bytes::HexBytes(node.HashAt(h)).String(); };
  EXPECT_EQ(s.Get("block?height=5", ".result.block_id.hash"), hashAt(5));
  EXPECT_EQ(s.Get("header?height=7", ".result.header.height"), "7");
  // The csv filter quotes strings but not booleans, so the expected text also shows that canonical
  // is a JSON boolean and the height a JSON string.
  EXPECT_EQ(s.Get("commit?height=6", "[.result.canonical, .result.signed_header.header.height] | @csv"), "true,\"6\"");
  EXPECT_EQ(s.Get("validators?height=5&page=1&per_page=1", "[.result.count, .result.total] | @csv"), "\"1\",\"1\"");
  // With one validator and one per page there is only page 1, so page 2 must come back as an error
  // and not as an empty list.
  EXPECT_EQ(s.Get("validators?height=5&page=2&per_page=1", ".error.data"),
            "page should be within [1, 1] range, given 2");
  EXPECT_EQ(s.Get("block_results?height=9", ".result.height"), "9");
  // Answered from the trusted block the light client brought.
  EXPECT_EQ(s.Get("header", ".result.header.height"), std::to_string(kHeights));
  // Websocket-only methods are unknown over HTTP.
  EXPECT_EQ(s.Get("subscribe?query=%22ov.event%3D%27NewBlock%27%22", ".error.code"), "-32601");
}

TEST(LightProxy, WrongAnswerOfThePrimaryIsRefused) {
  Node trusted(kHeights);
  // The two chains agree at height 9 and differ at height 12, as the checks below rely on.
  Node forked(kHeights, 10);
  Served s(trusted, forked);
  const auto hex = [](const std::string& b) { return engine::libs::bytes::HexBytes(b).String(); };
  // The message names the primary's hash first and the trusted one second.
  EXPECT_EQ(s.Get("block?height=12", ".error.data"), "block header " + hex(forked.HashAt(12)) +
                                                           " does not match with trusted header " +
                                                           hex(trusted.HashAt(12)));
  // One refused answer doesn't spoil the proxy: a height where both chains agree is still served.
  EXPECT_EQ(s.Get("block?height=9", ".result.block_id.hash"), hex(trusted.HashAt(9)));
}

TEST(LightProxy, AddressInUseFailsAfterTheClientStarted) {
  Node node(kHeights);
  // Holds the port that the second proxy below tries to take.
  Served s(node, node);
  auto lc = NewHTTPClient(Background(), node.ChainID(), node.TrustAt(1), node.Address(), {node.Address()},
                          chaintest::MemStore(), {});
  ASSERT_TRUE(lc) << lc.error().Message();
  // The primary's address is taken unchanged: without a scheme it is no URL.
  auto bad = NewProxy(rpc::LightClientOf(*lc), "tcp://127.0.0.1:0", "::bad", srv::DefaultConfig(), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("failed to create http client for ::bad: ", 0), 0u) << bad.error().Message();
  // Making a proxy on a taken port succeeds, because NewProxy doesn't listen yet.
  auto second = NewProxy(rpc::LightClientOf(*lc), "tcp://127.0.0.1:" + s.port, "http://" + node.Address(),
                         srv::DefaultConfig(), nullptr);
  ASSERT_TRUE(second) << second.error().Message();
  // Can be called on this thread, since it returns at once when the address is taken. By then it
  // has started the client, which is why the test stops it at the end.
  Error err = (*second)->ListenAndServe();
  EXPECT_TRUE(err) << "served on a taken address";
  EXPECT_TRUE((*second)->Client->IsRunning());
  EXPECT_EQ((*second)->Listener(), nullptr);
  (void)(*second)->Client->Stop();
}

// Two websocket clients subscribe to one query; the first disconnects; the
// second still gets the events.
constexpr char kTwoSubscribers[] = R"PY(
import asyncio, json, sys, websockets
async def main(port):
    url = "ws://127.0.0.1:%s/websocket" % port
    q = "ov.event='NewBlock'"
    a = await websockets.connect(url)
    b = await websockets.connect(url)
    for ws, i in ((a, 5), (b, 7)):
        await ws.send(json.dumps({"jsonrpc": "2.0", "id": i, "method": "subscribe", "params": {"query": q}}))
        r = json.loads(await asyncio.wait_for(ws.recv(), 60))
        assert r.get("id") == i and "error" not in r, r
    await a.close()
    print("ready", flush=True)
    while True:
        r = json.loads(await asyncio.wait_for(b.recv(), 60))
        if r.get("id") == "7#event":
            print("event", r["result"]["query"], flush=True)
            break
    await b.close()
asyncio.run(main(sys.argv[1]))
)PY";

TEST(LightProxy, OneClientLeavesTheOtherStillReceives) {
  Node node(kHeights);
  auto logger = chaintest::LinesLogger::Make();
  Served s(node, node, logger);
  // Guards `lines`, which the reader thread fills while the test thread searches it.
  std::mutex mu;
  std::vector<std::string> lines;
  const std::string script = ::testing::TempDir() + "light_proxy_two_subscribers.py";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kTwoSubscribers, f);
    std::fclose(f);
  }
  // Reads the script's output on a separate thread, because fgets blocks while the test has to
  // step the node. The script flushes each line, or "ready" could sit in its pipe buffer.
  std::thread py([&] {
    FILE* p = ::popen((std::string(QV_PYTHON3) + " " + script + " " + s.port).c_str(), "r");
    if (p == nullptr) return;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      std::lock_guard l(mu);
      lines.emplace_back(buf);
    }
    ::pclose(p);
  });
  // Compares prefixes because the stored lines keep their newline.
  auto has = [&](const std::string& prefix) {
    std::lock_guard l(mu);
    for (const auto& line : lines)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  };
  const bool ready = WaitFor([&] { return has("ready"); });
  bool received = false;
  if (ready) {
    // The first one's disconnect has been handled: the other holds on alone.
    EXPECT_TRUE(WaitFor([&] { return s.proxy->Client->NumLocalSubscriptions() == 1; }));
    // Both subscribers shared one forwarding task for the query, and it must outlive the first
    // one's leaving.
    EXPECT_EQ(s.proxy->Client->NumForwardingTasks(), 1u);
    // Steps the node until the event shows up, at most 50 times with up to a second of waiting
    // after each step.
    for (int i = 0; i < 50 && !received; ++i) {
      node.env.Step();
      received = WaitFor([&] { return has("event ov.event='NewBlock'"); }, std::chrono::seconds(1));
    }
  }
  // The script ends by itself, after the event or when one of its 60-second waits runs out. The
  // checks around the thread use EXPECT and not ASSERT, as an early return would destroy a thread
  // not yet joined and end the process.
  py.join();
  EXPECT_TRUE(ready);
  EXPECT_TRUE(received);
  // With the second subscriber gone too, the query's forwarding task has to end.
  EXPECT_TRUE(WaitFor([&] { return s.proxy->Client->NumForwardingTasks() == 0; }));
  EXPECT_EQ(logger->Count("error|Failed to unsubscribe addr from events"), 0);
}

TEST(LightProxy, SubscribeDisconnectCyclesOverWebsocket) {
  Node node(kHeights);
  auto logger = chaintest::LinesLogger::Make();
  Served s(node, node, logger);
  const uint16_t port = static_cast<uint16_t>(std::stoi(s.port));
  // A connection that held nothing ends without a complaint.
  srv::testing::WSClient::Dial(port).reset();
  for (int i = 0; i < 50; ++i) {
    auto ws = srv::testing::WSClient::Dial(port);
    ASSERT_TRUE(ws);
    ws->Send(engine::rpc::core::testing::Call("1", "subscribe",
                                              engine::rpc::core::testing::QueryParams("ov.event='Tx'")));
    // Waiting for the answer makes sure that the subscription exists before the connection is
    // dropped. An empty error text means it was accepted.
    EXPECT_EQ(engine::rpc::core::testing::ErrorData(engine::rpc::core::testing::ParseAnswer(ws->Read())), "");
    ws.reset();
    // Checked in each cycle, so that a task left behind is reported in the cycle that leaked it
    // and doesn't pile up.
    ASSERT_TRUE(WaitFor([&] { return s.proxy->Client->NumForwardingTasks() == 0; })) << "cycle " << i;
  }
  // Also covers the connection opened first, which had no subscription to drop.
  EXPECT_EQ(logger->Count("error|Failed to unsubscribe addr from events"), 0);
}

}  // namespace
}  // namespace engine::light::proxy
