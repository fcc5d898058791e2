// The in-process client over a running single validator, and its
// subscriptions over a bare event bus (where each event is placed by hand).
#include "engine/rpc/client/local/local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/rpc/core/node_env_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::client::local {
namespace {

namespace fc = framework::core;
namespace fe = framework::errors;
namespace lg = engine::libs::log;
using engine::internal::autopool::testing::RecordingLogger;
using engine::rpc::core::Environment;
using engine::rpc::core::testing::NodeEnv;
using framework::core::testing::WaitFor;
using framework::errors::Error;

// The tests find log entries by exact text, so both strings must match what the client logs to the
// letter. If they drift apart, the checks for zero such lines would pass without proving anything.
constexpr char kDropLine[] = "wanted to publish ResultEvent, but out channel is full";
constexpr char kResubscribeLine[] = "subscription was canceled, resubscribing...";

// The cancel function runs before the return, so the caller receives a context that is already
// done.
RequestContextRef CancelledContext() {
  auto [ctx, cancel] = fc::WithCancel(fc::Background());
  cancel();
  return ctx;
}

// The client over a running validator; destroyed before the node.
struct LocalNode {
  // Members are destroyed in reverse order of declaration, so the node has to stay declared ahead
  // of the client that uses its bus and environment.
  NodeEnv n;
  Local client;
  explicit LocalNode(const std::string& name) : n(name), client(n.node->bus, n.env) {}
};

// A logger that records, and holds the first entry with `gated` until
// Open: a way to keep an events task busy at a known point.
class GateLogger final : public lg::Logger {
 public:
  using lg::Logger::Log;
  using lg::Logger::With;
  explicit GateLogger(std::string gated) : gated_(std::move(gated)) {}

  // The entry is recorded before the gate is looked at, so a test can count a line while the task
  // that logged it is still blocked here. Other messages return without taking the lock.
  void Log(lg::Level level, std::string_view msg, std::span<const lg::Value> kv) override {
    rec->Log(level, msg, kv);
    if (msg != gated_) return;
    std::unique_lock l(mu_);
    // Only the first gated entry waits. Later ones pass straight through, even while the gate is
    // still closed.
    if (used_) return;
    used_ = true;
    held_ = true;
    cv_.notify_all();
    // The wait gives up the mutex, which lets Held and Open run meanwhile. If Open came first, the
    // predicate is already true and nothing blocks.
    cv_.wait(l, [&] { return open_; });
  }
  // A derived logger is the plain recorder: its lines land in the same record, but they do not
  // stop at the gate.
  std::shared_ptr<lg::Logger> With(std::span<const lg::Value>) override { return rec; }
  bool Held() {
    std::lock_guard l(mu_);
    return held_;
  }
  // The flag is not reset, so opening twice or before any entry arrives does no harm, and nothing
  // waits at the gate afterwards.
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }

  std::shared_ptr<RecordingLogger> rec = std::make_shared<RecordingLogger>();

 private:
  std::string gated_;
  std::mutex mu_;
  std::condition_variable cv_;
  // All three flags are read and written under mu_.
  bool used_ = false, held_ = false, open_ = false;
};

// A started bus with the client over it (no environment).
struct BusClient {
  engine::types::EventBusPtr bus = engine::types::NewEventBus();
  std::shared_ptr<GateLogger> log = std::make_shared<GateLogger>("");
  std::unique_ptr<Local> client;

  // A null logger keeps the default one made above. The logger is set before a test can subscribe,
  // so no subscription starts without it. A bus that fails to start throws, since no test could go
  // on.
  explicit BusClient(std::shared_ptr<GateLogger> logger = nullptr) {
    if (logger) log = std::move(logger);
    if (Error err = bus->Start()) throw fe::Panic(err);
    client = std::make_unique<Local>(bus, nullptr);
    client->SetLogger(log);
  }
  // The gate opens first: a test that returns early may leave a task blocked in Log, and that task
  // could not end when the client is destroyed. The client goes before the bus it uses. The result
  // of Stop is ignored because a test may have stopped the bus itself.
  ~BusClient() {
    log->Open();
    client.reset();
    (void)bus->Stop();
  }
  // The payload is a new-round event whatever type is given, so HeightOf can read back the number
  // that tells events apart. The type is what the queries match as ov.event.
  void Publish(const std::string& type, int64_t height = 0) {
    auto data = std::make_shared<engine::types::EventDataNewRound>();
    data->Height = height;
    if (Error err = bus->Publish(type, data)) throw fe::Panic(err);
  }
  size_t Lines(const char* msg) const { return log->rec->Entries(msg).size(); }
};

// Parses the query and prints it back, the form in which the client reports queries in events and
// log lines. The query must be valid, as the parse result is used unchecked.
std::string Canonical(const std::string& query) { return engine::libs::pubsub::query::New(query)->String(); }

// The next event within the wait limit.
std::optional<ResultEvent> Next(const EventChannel& ch, std::chrono::milliseconds limit = fc::testing::kWaitLimit) {
  // The deadline turns a missing event into an empty optional instead of a hang. A received event
  // is taken off the channel, so each call moves on to the next one.
  auto [ctx, cancel] = fc::WithDeadline(fc::Background(), std::chrono::system_clock::now() + limit);
  auto got = ch->Receive(ctx);
  cancel();
  return got.value;
}

// A cast to a reference throws std::bad_cast on any other payload type, so a wrong event fails the
// test loudly. Data must not be null.
int64_t HeightOf(const ResultEvent& ev) {
  return dynamic_cast<const engine::types::EventDataNewRound&>(*ev.Data).Height;
}

// ---- forwarding -------------------------------------------------------------

// Each call subscribes under a name of its own: with one shared name (the
// in-process calls' empty remote address) five of them would fail with
// "max_subscriptions_per_client 5 reached".
TEST(LocalRPCClient, TenConcurrentCommitsAllSucceed) {
  LocalNode t("local-ten");
  // The test means something only while the limit is below the ten calls, so a changed default
  // stops it here.
  ASSERT_EQ(t.n.env->Config.MaxSubscriptionsPerClient, 5);
  // No check answer comes before all ten hold their subscription.
  t.n.mempool->Hold();
  // Each thread writes only its own slot; join orders the reads after.
  std::vector<std::optional<Result<ResultBroadcastTxCommit>>> results(10);
  std::atomic<int> failed{0};
  std::vector<std::thread> calls;
  for (size_t i = 0; i < results.size(); ++i) {
    calls.emplace_back([&, i] {
      results[i] = t.client.BroadcastTxCommit(fc::Background(), fmt::format("k{}=v", i));
      // The first star opens the optional filled on the line above, so the negation tests the
      // call's own result.
      if (!*results[i]) ++failed;
    });
  }
  // Failures count too, so refused calls do not stall the wait: with five held in the check and
  // five refused, 5 + 5 reaches 10. This is an EXPECT on purpose of control flow: returning here
  // would skip Release and the joins, and destroying a joinable thread ends the process.
  EXPECT_TRUE(WaitFor([&] { return t.n.mempool->checks.load() + failed.load() >= 10; }));
  t.n.mempool->Release();
  for (auto& c : calls) c.join();
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = *results[i];
    ASSERT_TRUE(r) << "commit " << i << ": " << r.error().Message();
    EXPECT_GT(r->Height, 0) << i;
  }
  // Each finished commit must also have given up its subscription, or the names would pile up on
  // the bus.
  EXPECT_EQ(t.n.node->bus->NumClients(), 0);
}

TEST(LocalRPCClient, ACancelledCallerContextStillCompletes) {
  LocalNode t("local-cancelled");
  const auto ctx = CancelledContext();
  // The context is done before the call starts, yet the commit has to wait for its block and
  // succeed, so the client cannot be passing the cancellation on.
  auto commit = t.client.BroadcastTxCommit(ctx, "cancel=me");
  ASSERT_TRUE(commit) << commit.error().Message();
  EXPECT_GT(commit->Height, 0);
  auto status = t.client.Status(ctx);
  ASSERT_TRUE(status) << status.error().Message();
  // The validator keeps running, so the chain may already be past the committed height; equality
  // would be flaky.
  EXPECT_GE(status->SyncInfo.LatestBlockHeight, commit->Height);
  t.n.env->ConsensusState = std::make_shared<engine::rpc::core::testing::FixedConsensus>();
  auto rs = t.client.ConsensusState(ctx);
  ASSERT_TRUE(rs) << rs.error().Message();
  EXPECT_EQ(rs->RoundState.Text, R"({"height/round/step":"3/0/1"})");
  auto block = t.client.Block(ctx, commit->Height);
  ASSERT_TRUE(block) << block.error().Message();
  EXPECT_EQ(block->Block->Header.Height, commit->Height);
}

// Health reads nothing: not while the node catches up, not over an
// environment without a single component, not without an environment.
TEST(LocalRPCClient, HealthTouchesNothing) {
  LocalNode t("local-health");
  t.n.sync->syncing = true;
  EXPECT_TRUE(t.client.Health(fc::Background()));
  // The counter-check: the same node refuses a broadcast while syncing, which shows the flag is in
  // force and Health passed in spite of it.
  auto sync = t.client.BroadcastTxSync(fc::Background(), "a=b");
  ASSERT_FALSE(sync);
  EXPECT_TRUE(fe::Is(sync.error(), engine::rpc::core::ErrEndpointClosedCatchingUp));

  Local bare(nullptr, std::make_shared<Environment>());
  EXPECT_TRUE(bare.Health(fc::Background()));
  Local none(nullptr, nullptr);
  EXPECT_TRUE(none.Health(fc::Background()));
}

TEST(LocalRPCClient, AFailedConfigureLeavesNoEnvironment) {
  auto logger = std::make_shared<RecordingLogger>();
  // New still returns a client when the configure function fails. The error goes to the logger,
  // and the client is left without an environment.
  auto client = Local::New(
      nullptr, []() -> Result<std::shared_ptr<Environment>> { return fe::Fail(fe::New("no stores")); }, logger);
  auto lines = logger->Entries("Error configuring RPC");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, lg::Level::kError);
  EXPECT_EQ(lines[0].kv["err"], "no stores");
  EXPECT_FALSE(client->HasEnvironment());

  const auto ctx = fc::Background();
  // The calls have different result types; reducing each to its Error lets one loop check them
  // all.
  const std::vector<std::pair<const char*, std::function<Error()>>> calls = {
      {"Status", [&] { return client->Status(ctx).error(); }},
      {"Genesis", [&] { return client->Genesis(ctx).error(); }},
      {"ConsensusState", [&] { return client->ConsensusState(ctx).error(); }},
      {"BroadcastTxCommit", [&] { return client->BroadcastTxCommit(ctx, "a=b").error(); }},
      {"Commit", [&] { return client->Commit(ctx, std::nullopt).error(); }},
      {"Tx", [&] { return client->Tx(ctx, "hash", false).error(); }},
      {"DialSeeds", [&] { return client->DialSeeds(ctx, {"id@1.2.3.4:26656"}).error(); }},
  };
  for (const auto& [name, call] : calls) {
    Error err = call();
    EXPECT_TRUE(fe::Is(err, ErrNoEnvironment)) << name << ": " << err.Message();
    EXPECT_EQ(err.Message(), "RPC environment is not configured") << name;
  }
  EXPECT_TRUE(client->Health(ctx));
  // Subscriptions depend on the event bus and not on the environment, so the missing bus gives a
  // message of its own.
  auto sub = client->Subscribe(ctx, "s", "ov.event='Custom'");
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().Message(), "event bus is not configured");

  auto built = std::make_shared<Environment>();
  auto ok = Local::New(nullptr, [&]() -> Result<std::shared_ptr<Environment>> { return built; }, logger);
  EXPECT_TRUE(ok->HasEnvironment());
  // The logger is shared with the failed attempt, so a count still at one shows that the
  // successful configure logged no error.
  EXPECT_EQ(logger->Entries("Error configuring RPC").size(), 1u);
}

// Callers tell an unknown hash by the error's kind; other failures pass.
TEST(LocalRPCClient, AnUnknownTxIsATxNotFoundError) {
  auto env = std::make_shared<Environment>();
  env->TxIndexer = engine::rpc::core::testing::IndexOfTxs(100, 8);
  Local client(nullptr, env);
  // The hash is 32 bytes of value 1 and the message prints two hex digits a byte, hence the 64
  // digits expected below.
  const Bytes hash(32, '\x01');
  auto missing = client.Tx(fc::Background(), hash, false);
  ASSERT_FALSE(missing);
  const auto* kind = fe::As<TxNotFoundError>(missing.error());
  ASSERT_NE(kind, nullptr) << missing.error().Message();
  EXPECT_EQ(kind->Hash(), hash);
  EXPECT_EQ(missing.error().Message(), "tx (0101010101010101010101010101010101010101010101010101010101010101) not found");

  // Replacing the indexer in the shared environment changes what the existing client answers.
  // Disabled indexing must not look like an unknown hash, or callers would take the transaction as
  // absent.
  env->TxIndexer = std::make_shared<engine::state::txindex::null::TxIndex>();
  auto disabled = client.Tx(fc::Background(), hash, false);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(fe::As<TxNotFoundError>(disabled.error()), nullptr);
  EXPECT_EQ(disabled.error().Message(), "transaction indexing is disabled");
}

// A genesis document of two or more chunks is only served by chunks.
TEST(LocalRPCClient, GenesisChunkRule) {
  struct Case {
    const char* name;
    size_t app_state_bytes;
    bool whole;
  };
  const Case cases[] = {
      {"one chunk", 16, true},
      {"two chunks", engine::rpc::core::kGenesisChunkSize + 16, false},
  };
  for (const auto& c : cases) {
    auto env = std::make_shared<Environment>();
    auto doc = std::make_shared<engine::types::GenesisDoc>();
    doc->ChainID = "chunk-chain";
    // The added quotes make the text a valid JSON string.
    doc->AppState.text = "\"" + std::string(c.app_state_bytes, 'a') + "\"";
    env->GenDoc = doc;
    ASSERT_FALSE(env->InitGenesisChunks()) << c.name;
    Local client(nullptr, env);
    auto whole = client.Genesis(fc::Background());
    if (c.whole) {
      ASSERT_TRUE(whole) << c.name << ": " << whole.error().Message();
      EXPECT_EQ(whole->Genesis->ChainID, "chunk-chain");
    } else {
      ASSERT_FALSE(whole) << c.name;
      EXPECT_EQ(whole.error().Message(), "genesis response is large, please use the genesis_chunked API instead");
    }
    // Chunk 0 is served in both cases, so a client can always start with the chunked call and
    // learn the total from its answer.
    auto first = client.GenesisChunked(fc::Background(), 0);
    ASSERT_TRUE(first) << c.name << ": " << first.error().Message();
    EXPECT_EQ(first->TotalChunks, c.whole ? 1 : 2) << c.name;
  }
}

// ---- subscriptions ----------------------------------------------------------

TEST(LocalRPCClient, DefaultCapacityDropsTheSecondUnreadEvent) {
  BusClient b;
  auto out = b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ((*out)->Cap(), 1u);
  b.Publish("Custom", 1);
  // Event 1 must have reached the caller's channel before event 2 is published. Otherwise both
  // could meet in the subscription's own buffer of one, and the bus would cancel the subscription
  // instead of the client dropping an event.
  ASSERT_TRUE(WaitFor([&] { return (*out)->Len() == 1; }));
  b.Publish("Custom", 2);
  ASSERT_TRUE(WaitFor([&] { return b.Lines(kDropLine) == 1; }));
  auto line = b.log->rec->Entries(kDropLine).at(0);
  EXPECT_EQ(line.level, lg::Level::kError);
  EXPECT_EQ(line.kv["query"], Canonical("ov.event='Custom'"));
  // The log names the payload's type, which is a new round here although the event was published
  // as Custom.
  EXPECT_EQ(line.kv["result"], "olvenar/event/NewRound");
  auto ev = Next(*out);
  ASSERT_TRUE(ev);
  // The unread event stays and the newer one is lost.
  EXPECT_EQ(HeightOf(*ev), 1);
  EXPECT_EQ(ev->Query, Canonical("ov.event='Custom'"));
  EXPECT_EQ(ev->Events.at("ov.event"), std::vector<std::string>{"Custom"});
  // A drop on the caller's channel leaves the subscription itself alive, so nothing is renewed.
  EXPECT_EQ(b.Lines(kResubscribeLine), 0u);
}

// A hand-over channel: each event waits for the reader, none is dropped.
TEST(LocalRPCClient, CapacityZeroHandsEveryEventOver) {
  BusClient b;
  auto out = b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'", 0);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ((*out)->Cap(), 0u);
  // Publishing can block until the reader takes an earlier event, so it needs a thread of its own.
  std::thread publisher([&] {
    for (int64_t h = 1; h <= 3; ++h) b.Publish("Custom", h);
  });
  for (int64_t h = 1; h <= 3; ++h) {
    auto ev = Next(*out);
    ASSERT_TRUE(ev) << h;
    EXPECT_EQ(HeightOf(*ev), h);
  }
  publisher.join();
  EXPECT_EQ(b.Lines(kDropLine), 0u);
}

// An unread hand-over event holds the whole bus: the client's destruction
// must free it and end its task.
TEST(LocalRPCClient, DestroyingTheClientFreesAHandOverSubscription) {
  BusClient b;
  auto out = b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'", 0);
  ASSERT_TRUE(out) << out.error().Message();
  b.Publish("Custom", 1);  // never read
  b.client.reset();
  // The destroyed client has also taken its subscription off the bus.
  EXPECT_EQ(b.bus->NumClients(), 0);
  b.Publish("Custom", 2);  // the bus's loop takes commands again
  // The same subscriber name and query are accepted again, which the bus would refuse if the first
  // subscription were still there.
  auto other = std::make_unique<Local>(b.bus, nullptr);
  EXPECT_TRUE(other->Subscribe(fc::Background(), "s", "ov.event='Custom'", 0));
}

TEST(LocalRPCClient, SubscribeRefusesBadQueriesAndDoubles) {
  BusClient b;
  // An unclosed string, a missing operand and a lone keyword.
  for (const char* bad : {"ov.event='Custom", "ov.event =", "AND"}) {
    auto out = b.client->Subscribe(fc::Background(), "s", bad);
    ASSERT_FALSE(out) << bad;
    Error parser = engine::libs::pubsub::query::New(bad).error();
    // The expected text is built from the parser's own error, so the test pins only the prefix the
    // client adds.
    EXPECT_EQ(out.error().Message(), "failed to parse query: " + parser.Message()) << bad;
  }
  EXPECT_EQ(b.bus->NumClients(), 0);
  EXPECT_EQ(b.client->RunningEventTasks(), 0u);

  ASSERT_TRUE(b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'"));
  // This differs from the first query only in its spaces, and still counts as the same
  // subscription.
  auto again = b.client->Subscribe(fc::Background(), "s", "ov.event = 'Custom'");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "failed to subscribe: already subscribed");
  EXPECT_TRUE(fe::Is(again.error(), engine::libs::pubsub::ErrAlreadySubscribed));
  EXPECT_FALSE(b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'", -1));
  // Neither the double nor the negative capacity left a task behind; the one running belongs to
  // the first subscription.
  EXPECT_EQ(b.client->RunningEventTasks(), 1u);
}

TEST(LocalRPCClient, UnsubscribingEndsTheTaskWithoutResubscribing) {
  struct Case {
    const char* name;
    std::function<Error(Local&)> unsubscribe;
  };
  const Case cases[] = {
      {"Unsubscribe", [](Local& c) { return c.Unsubscribe(fc::Background(), "s", "ov.event='Custom'"); }},
      {"UnsubscribeAll", [](Local& c) { return c.UnsubscribeAll(fc::Background(), "s"); }},
  };
  for (const auto& c : cases) {
    BusClient b;
    ASSERT_TRUE(b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'")) << c.name;
    ASSERT_TRUE(b.client->Subscribe(fc::Background(), "s", "ov.event='Other'", 0)) << c.name;
    EXPECT_FALSE(c.unsubscribe(*b.client)) << c.name;
    // Unsubscribe names only the Custom query, so the task for Other goes on; UnsubscribeAll ends
    // both.
    const size_t left = std::string(c.name) == "Unsubscribe" ? 1 : 0;
    EXPECT_TRUE(WaitFor([&] { return b.client->RunningEventTasks() == left; })) << c.name;
    EXPECT_EQ(b.Lines(kResubscribeLine), 0u) << c.name;
    // Repeating the call finds nothing to remove. For Unsubscribe that holds even though the
    // subscriber still has its other subscription.
    EXPECT_TRUE(fe::Is(c.unsubscribe(*b.client), engine::libs::pubsub::ErrSubscriptionNotFound)) << c.name;
  }
  BusClient b;
  Error bad = b.client->Unsubscribe(fc::Background(), "s", "ov.event=");
  EXPECT_EQ(bad.Message(), "failed to parse query: " + engine::libs::pubsub::query::New("ov.event=").error().Message());
}

// The bus cancels a subscription whose buffer overflows; the client
// renews it and events flow again on the channel the caller holds.
TEST(LocalRPCClient, AnOverflowCancelledSubscriptionResubscribes) {
  BusClient b(std::make_shared<GateLogger>(kDropLine));
  auto out = b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'");
  // The marker has its own subscriber and a roomy channel, so it gets through while the first
  // subscription's task is stuck.
  auto marks = b.client->Subscribe(fc::Background(), "watch", "ov.event='Mark'", 10);
  ASSERT_TRUE(out && marks);
  b.Publish("Custom", 1);
  ASSERT_TRUE(WaitFor([&] { return (*out)->Len() == 1; }));
  // Event 2 finds the channel full: the task stays in the drop log line
  // while events 3 and 4 reach the subscription, whose buffer holds one.
  b.Publish("Custom", 2);
  // Once held, the task has taken event 2 and can take no more: event 3 fills the buffer of one
  // and event 4 overflows it.
  ASSERT_TRUE(WaitFor([&] { return b.log->Held(); }));
  b.Publish("Custom", 3);
  b.Publish("Custom", 4);
  // The bus handles publications in order: once the mark is out, event 4
  // has overflowed the subscription.
  b.Publish("Mark");
  ASSERT_TRUE(Next(*marks));
  // Only now can the task leave its log line, find the subscription cancelled and start the
  // renewal.
  b.log->Open();
  ASSERT_TRUE(WaitFor([&] { return b.Lines(kResubscribeLine) == 1; }));
  auto line = b.log->rec->Entries(kResubscribeLine).at(0);
  EXPECT_EQ(line.kv["err"], "internal subscription event buffer is out of capacity");
  EXPECT_EQ(line.kv["query"], Canonical("ov.event='Custom'"));

  // Event 1 stayed in the channel throughout. Reading it frees the single slot, without which a
  // renewed event would be dropped.
  auto first = Next(*out);
  ASSERT_TRUE(first);
  EXPECT_EQ(HeightOf(*first), 1);
  // The renewal takes a moment: publish until an event comes through.
  std::optional<ResultEvent> renewed;
  EXPECT_TRUE(WaitFor([&] {
    // An event published before the renewal reaches no one, so each try publishes again and waits
    // 50 ms before the next.
    b.Publish("Custom", 5);
    renewed = Next(*out, std::chrono::milliseconds(50));
    return renewed.has_value();
  }));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(HeightOf(*renewed), 5);
  EXPECT_EQ(b.Lines(kResubscribeLine), 1u);
  // One task for each of the two subscriptions: the renewal goes on without adding another.
  EXPECT_EQ(b.client->RunningEventTasks(), 2u);
}

TEST(LocalRPCClient, TasksEndWhenTheBusStops) {
  BusClient b;
  ASSERT_TRUE(b.client->Subscribe(fc::Background(), "s", "ov.event='Custom'"));
  ASSERT_TRUE(b.client->Subscribe(fc::Background(), "t", "ov.event='Custom'", 0));
  // An Error is true when it holds a failure, so false means the bus stopped properly.
  ASSERT_FALSE(b.bus->Stop());
  EXPECT_TRUE(WaitFor([&] { return b.client->RunningEventTasks() == 0; }));
  // A stopped bus must end the tasks for good; a renewal against it could not succeed.
  EXPECT_EQ(b.Lines(kResubscribeLine), 0u);
}

}  // namespace
}  // namespace engine::rpc::client::local
