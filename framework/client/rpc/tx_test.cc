/*
 * Tests the hash parser and the wait-tx command against an in-process node. The fixture's run puts
 * the command under a new root, hands it the fake through the client factory and captures what it
 * prints. The fake records its calls in order, so tests check both the output and the release of
 * subscription and client after success, failure and timeout. Where an event has to arrive during
 * the wait, a helper thread watches the recorded calls and sends it once the lookup has begun.
 */
#include "framework/client/rpc/tx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/crypto/crypto.h"
#include "engine/rpc/client/client_test_util.h"
#include "engine/types/events.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/core/bytes.h"
#include "framework/types/errors.h"
#include "framework/version/version.h"

namespace framework::client::rpc {
namespace {

namespace rc = engine::rpc::client;

// A node whose transaction lookup and subscription a test controls; every
// call is recorded in order.
class FakeEvents final : public rc::testing::UnimplementedClient {
 public:
  // Guards calls, which helper threads poll while the command runs on the test's thread.
  std::mutex mu;
  std::vector<std::string> calls;
  std::string query;
  // Null until Subscribe runs and replaced by each Subscribe, so a second run in one test starts
  // with a new queue.
  rc::EventChannel ch;
  std::optional<rc::ResultTx> stored;
  // Included while the lookup runs: the event reaches a subscriber only.
  bool includeDuringLookup = false;
  std::atomic<bool> connected{true};

  void record(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  // The event holds the raw transaction bytes and no separate hash; the gas figure of 77 lets a
  // test recognise in the output that the result came from here.
  static rc::ResultEvent txEvent(const std::string& tx, int64_t height) {
    auto data = std::make_shared<engine::types::EventDataTx>();
    data->TxResult.set_height(height);
    data->TxResult.set_tx(tx);
    data->TxResult.mutable_result()->set_gas_used(77);
    rc::ResultEvent ev;
    ev.Data = data;
    return ev;
  }
  framework::errors::Error Start() override {
    record("start");
    return {};
  }
  framework::errors::Error Stop() override {
    record("stop");
    return {};
  }
  rc::Result<rc::EventChannel> Subscribe(const rc::RequestContextRef&, const std::string& subscriber,
                                         const std::string& q, std::optional<int>) override {
    record("subscribe " + subscriber);
    query = q;
    ch = std::make_shared<rc::EventQueue>(1);
    return ch;
  }
  framework::errors::Error UnsubscribeAll(const rc::RequestContextRef&, const std::string& subscriber) override {
    record("unsubscribe " + subscriber);
    return {};
  }
  rc::Result<rc::ResultTx> Tx(const rc::RequestContextRef&, const rc::Bytes& hash, bool prove) override {
    record(prove ? "tx proved" : "tx");
    // The event is queued before the not-found answer goes back, so the lookup misses the
    // transaction and only the subscription can deliver it.
    if (includeDuringLookup && ch) (void)ch->TrySend(txEvent("the-tx", 12));
    if (stored) return *stored;
    return framework::errors::Fail(rc::NewTxNotFoundError(hash));
  }
};

class WaitTxCmd : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEvents> node = std::make_shared<FakeEvents>();
  std::string out;

  errors::Error run(const std::vector<std::string>& args, const std::string& input = "") {
    cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    root.SilenceUsage = true;
    // Local to this call: the context built below keeps plain pointers to the streams, which hold
    // because the command executes before run returns.
    std::ostringstream o, e;
    std::istringstream in(input);
    client::SetCmdClientContext(root, client::Context{});
    root.PersistentPreRunE = [&](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
      client::Context ctx;
      ctx.NodeURI = "tcp://127.0.0.1:1";
      ctx.Output = &o;
      ctx.Input = &in;
      return client::SetCmdClientContextHandler(cmd, std::move(ctx));
    };
    auto fake = node;
    root.AddCommand(WaitTxCmdWith([fake](const std::string& uri) -> errors::Result<WaitTxClient> {
      EXPECT_EQ(uri, "tcp://127.0.0.1:1");
      return WaitTxClient{fake, [fake] { return fake->connected.load(); }};
    }));
    root.SetOut(&o);
    root.SetErr(&e);
    errors::Error err = root.ExecuteArgs(args);
    out = o.str();
    return err;
  }
};

TEST_F(WaitTxCmd, ParseHashFromInputReadsBothOutputFormats) {
  struct Case {
    std::string in;
    std::string hex;  // empty: fails with err
    std::string err;
  };
  // A JSON value is taken as it stands, so the spaces in " ab " make it invalid hex, while a text
  // line is trimmed and "FF00  " parses. The label has to begin its line, the first of two txhash
  // lines wins, and an empty JSON value counts as no hash. Lower case input passes because decoded
  // bytes are compared, printed again in upper case.
  const std::vector<Case> cases = {
      {R"({"height":"0","txhash":"ABCD","code":0})", "ABCD", ""},
      {"{\"txhash\":  \"abcd\"  }", "ABCD", ""},
      {"{\"txhash\": \" ab \"}", "", "encoding/hex: invalid byte in \" ab \""},
      {"code: 0\ncodespace: \"\"\ntxhash: 0A0B\n", "0A0B", ""},
      {"txhash:   FF00  \ntxhash: 11\n", "FF00", ""},
      {"code: 0\nraw_log: x\n", "", "txhash not found"},
      {"", "", "txhash not found"},
      {R"({"code":0})", "", "txhash not found"},
      {R"({"txhash":""})", "", "txhash not found"},
      {"txhash: XYZ\n", "", "encoding/hex: invalid byte in \"XYZ\""},
      {R"({"txhash":"0g"})", "", "encoding/hex: invalid byte in \"0g\""},
      {" txhash: AB\n", "", "txhash not found"},
  };
  for (const auto& c : cases) {
    auto h = parseHashFromInput(c.in);
    if (c.hex.empty()) {
      ASSERT_FALSE(h) << c.in;
      EXPECT_EQ(h.error().Message(), c.err) << c.in;
    } else {
      ASSERT_TRUE(h) << c.in << ": " << h.error().Message();
      EXPECT_EQ(core::HexUpper(*h), c.hex);
    }
  }
}

TEST_F(WaitTxCmd, CommandShape) {
  // Qualified because inside a test of this fixture the plain name WaitTxCmd means the fixture
  // class and not the function.
  auto c = ::framework::client::rpc::WaitTxCmd();
  EXPECT_EQ(c->Use, "wait-tx [hash]");
  EXPECT_EQ(c->Aliases, std::vector<std::string>{"event-query-tx-for"});
  const std::string app = version::NewInfo().AppName;
  EXPECT_EQ(c->Example, "By providing the transaction hash:\n$ " + app + " q wait-tx [hash]\n\nOr, by piping a \"tx\" command:\n$ " +
                            app + " tx [flags] | " + app + " q wait-tx\n");
  const cli::Flag* t = c->Flags().Lookup("timeout");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->DefValue, "15s");
}

TEST_F(WaitTxCmd, StoredTransactionPrintedAtOnceAndEverythingReleased) {
  rc::ResultTx stored;
  stored.Hash = engine::libs::bytes::HexBytes(std::string("\xAB\xCD", 2));
  stored.Height = 5;
  stored.TxResult.Msg.set_gas_used(33);
  node->stored = stored;
  ASSERT_FALSE(run({"wait-tx", "abcd", "-o", "json"}));
  EXPECT_NE(out.find("\"txhash\":\"ABCD\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"height\":\"5\""), std::string::npos) << out;
  EXPECT_EQ(node->query, "ov.event='Tx' AND tx.hash='ABCD'");
  // The subscription comes before the lookup; in the other order a transaction included between
  // the two would be missed by both. Release runs in reverse, unsubscribing while the client is
  // still started.
  EXPECT_EQ(node->calls,
            (std::vector<std::string>{"start", "subscribe subscriber", "tx", "unsubscribe subscriber", "stop"}));
}

TEST_F(WaitTxCmd, TransactionIncludedBetweenSubscribeAndLookupIsSeen) {
  node->includeDuringLookup = true;
  // The SHA-256 of the same bytes the fake puts in its event, so input, event and printed txhash
  // agree.
  const std::string hash = core::HexUpper(engine::crypto::Sha256("the-tx"));
  ASSERT_FALSE(run({"wait-tx", "-o", "json"}, "{\"txhash\":\"" + hash + "\"}"));
  EXPECT_NE(out.find("\"txhash\":\"" + hash + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"height\":\"12\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"gas_used\":\"77\""), std::string::npos) << out;
}

TEST_F(WaitTxCmd, EventFromAnotherThreadIsPrinted) {
  std::thread sender([n = node] {
    // Waits on the condition, the subscription, not on time.
    for (;;) {
      {
        std::lock_guard l(n->mu);
        // Three calls are start, subscribe and the lookup. The lookup follows the return of
        // Subscribe, so ch is set by then, and reading calls under mu makes that write visible to
        // this thread.
        if (n->calls.size() >= 3) break;
      }
      std::this_thread::yield();
    }
    n->ch->Send(FakeEvents::txEvent("later", 20));
  });
  errors::Error err = run({"wait-tx", "0102", "--timeout", "20s", "-o", "json"});
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the process.
  sender.join();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NE(out.find("\"height\":\"20\""), std::string::npos) << out;
  EXPECT_EQ(node->calls.back(), "stop");
}

TEST_F(WaitTxCmd, FailuresReleaseTheSubscriptionAndClient) {
  // Timed out: ErrLogic, the hash in upper case.
  const auto start = std::chrono::steady_clock::now();
  errors::Error err = run({"wait-tx", "0a0b", "--timeout", "1s"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "timed out waiting for transaction 0A0B to be included in a block: internal logic error");
  EXPECT_TRUE(errors::Is(err, types::ErrLogic));
  // The lower bound leaves 50 ms of tolerance; the upper one shows that the wait followed the
  // flag's 1s and not the default of 15s.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(node->calls.back(), "stop");
  EXPECT_EQ(node->calls[node->calls.size() - 2], "unsubscribe subscriber");

  // Not hexadecimal: nothing subscribed.
  node->calls.clear();
  err = run({"wait-tx", "xyz"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "encoding/hex: invalid byte in \"xyz\"");
  // The client is started before the hash is parsed, so a bad hash still has to stop it, but there
  // is no subscription to undo.
  EXPECT_EQ(node->calls, (std::vector<std::string>{"start", "stop"}));

  // No hash on the input.
  node->calls.clear();
  err = run({"wait-tx"}, "code: 0\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "txhash not found");
  EXPECT_EQ(node->calls, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(WaitTxCmd, EndedSubscriptionIsNoSuccess) {
  // Other event data: what arrives when the subscription ends.
  std::thread ender([n = node] {
    for (;;) {
      {
        std::lock_guard l(n->mu);
        if (n->calls.size() >= 3) break;
      }
      std::this_thread::yield();
    }
    rc::ResultEvent ev;
    ev.Data = std::make_shared<engine::types::EventDataNewBlock>();
    n->ch->Send(ev);
  });
  errors::Error err = run({"wait-tx", "abcd", "--timeout", "20s"});
  ender.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "subscription ended before transaction ABCD was included in a block");
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(node->calls.back(), "stop");

  // The event connection dropped (the node stopped).
  node->calls.clear();
  // No event is sent in this run, so only Connected returning false can end the wait before the
  // 20s timeout; finishing in under 10 seconds shows that the command consults it.
  node->connected = false;
  const auto start = std::chrono::steady_clock::now();
  err = run({"wait-tx", "abcd", "--timeout", "20s"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "subscription ended before transaction ABCD was included in a block");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(node->calls.back(), "stop");
}

}  // namespace
}  // namespace framework::client::rpc
