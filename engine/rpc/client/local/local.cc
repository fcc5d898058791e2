/*
 * Answers RPC client calls inside the node's process and turns event bus subscriptions into
 * channels. Calls pass through forward, which takes a reference to the environment and gives the
 * call a fresh context. Subscribe registers with the bus, then startTask runs eventsRoutine on a
 * thread of its own, which moves events from the bus to the caller's channel and uses resubscribe
 * when the bus cancels. Shutdown is in two stages: closing_ stops publishing and renewal while
 * tasks still drain, then ended_ ends whatever still waits. The environment and the task list have
 * separate locks, and neither is held during a forwarded call or a join.
 */
#include "engine/rpc/client/local/local.h"

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "engine/libs/pubsub/query/query.h"
#include "engine/rpc/jsonrpc/types/types.h"
#include "engine/state/txindex/null/null.h"

namespace engine::rpc::client::local {

namespace fe = framework::errors;
namespace fc = framework::core;
namespace jt = engine::rpc::jsonrpc::types;
namespace core = engine::rpc::core;
using engine::libs::pubsub::QueryPtr;

const fe::Error ErrNoEnvironment = fe::New("RPC environment is not configured");

namespace {

// Subscriber names are unique across every client of the process, so two
// clients over one bus never share a name either.
std::atomic<uint64_t> g_calls{0};

// How long the destructor waits for the bus to take each unsubscription.
constexpr auto kUnsubscribeTimeout = std::chrono::seconds(5);
// Resubscription pauses double from 20 ms; the exponent stops growing here
// so that the pause cannot overflow (about 124 days).
constexpr int kMaxBackoffExponent = 30;

// What an environment method sees of an in-process call: a subscriber name
// of its own and a context that never ends (the method's own limits apply).
class inProcessCall final : public jt::HTTPRequest {
 public:
  // The counter is incremented first, so names begin at "local-client-1"; being atomic, it gives
  // concurrent calls different numbers.
  inProcessCall() : remote_(fmt::format("local-client-{}", ++g_calls)) {}
  std::string RemoteAddr() const override { return remote_; }
  fc::RequestContextRef Ctx() const override { return fc::Background(); }
  // There is no HTTP request behind the call: parameters reach the environment as plain arguments,
  // so these lookups have nothing to return.
  std::string_view Method() const override { return ""; }
  std::string_view URL() const override { return ""; }
  std::string QueryValue(std::string_view) const override { return {}; }
  std::string FormValue(std::string_view) const override { return {}; }

 private:
  std::string remote_;
};

// One call's context; the caller's context is deliberately not part of it.
struct Call {
  // ctx is given the address of req, so req must be declared first and a Call must stay where it
  // was built: the ctx of a copy would still refer to the original's req.
  inProcessCall req;
  core::Context ctx{nullptr, nullptr, &req};
};

// Unwraps a result held by pointer: an error passes through, a null pointer becomes a
// default-built T, and otherwise the value is moved out. The move empties the pointee, so it must
// not be shared with anyone who still reads it.
template <typename T>
Result<T> Deref(Result<std::shared_ptr<T>> r) {
  if (!r) return fe::Fail(r.error());
  if (!*r) return T{};
  return std::move(**r);
}

}  // namespace

// State of one subscription, shared between its thread and the client. After startTask only the
// thread touches sub, which it replaces on renewal; subscriber and query no longer change, so the
// destructor can read them without a lock.
struct Local::Task {
  engine::types::SubscriptionPtr sub;
  std::string subscriber;
  QueryPtr query;
  // The caller holds the same channel, so it survives renewals and can still be read after the
  // task has ended.
  EventChannel out;
  // Ends when the client is destroyed or the bus stops.
  fc::RequestContextRef stopCtx;
  std::thread thread;
  // Set as the thread's last step, so a join after seeing it true is short.
  std::atomic<bool> done{false};
};

Local::Local(engine::types::EventBusPtr bus, std::shared_ptr<core::Environment> env)
    : bus_(std::move(bus)), env_(std::move(env)) {}

std::unique_ptr<Local> Local::New(engine::types::EventBusPtr bus, const ConfigureRPCFunc& configure,
                                  engine::libs::log::LoggerRef node_logger) {
  std::shared_ptr<core::Environment> env;
  // Starts out as a failure, so a missing function takes the same logged path as one that fails. A
  // function that succeeds with a null pointer logs nothing, but also leaves the client without an
  // environment.
  Result<std::shared_ptr<core::Environment>> built = fe::Fail(fe::New("no ConfigureRPC given"));
  if (configure) built = configure();
  if (built) {
    env = std::move(*built);
  } else if (node_logger) {
    node_logger->Error("Error configuring RPC", {"err", built.error()});
  }
  return std::make_unique<Local>(std::move(bus), std::move(env));
}

// The order matters. closing_ comes first, so that no task renews what is about to be removed;
// then the subscriptions are removed; ended_ comes last, for tasks that no cancellation reached.
// No Subscribe may overlap with this: a task added after the swap would never be joined, and
// destroying a joinable std::thread terminates the process.
Local::~Local() {
  closing_->Notify();
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard l(tasks_mu_);
    // Taken out under the lock, so that the slow steps below run without it.
    tasks.swap(tasks_);
  }
  // Tasks go on draining (a hand-over subscription holds the bus until its
  // reader takes each event) while their subscriptions are removed.
  if (bus_ && bus_->IsRunning()) {
    for (const auto& t : tasks) {
      // A finished task's name and query may by now belong to a later subscription, which has a
      // task of its own in this list.
      if (t->done) continue;
      // The wait ends after five seconds or when the bus stops, whichever is first. The limit is
      // per task: three subscriptions that the bus does not take can cost up to 15 seconds.
      auto [ctx, cancel] = fc::WithDeadline(bus_->Quit()->Context(), std::chrono::system_clock::now() + kUnsubscribeTimeout);
      (void)bus_->Unsubscribe(ctx, t->subscriber, t->query);
      cancel();
    }
  }
  // Ends every stopCtx, which wakes tasks blocked in Receive or in a hand-over Send; without it a
  // join could wait forever.
  ended_->Notify();
  for (auto& t : tasks) t->thread.join();
}

void Local::SetLogger(engine::libs::log::LoggerRef logger) {
  // Null becomes a logger that does nothing, so tasks can log without a null check.
  logger_ = logger ? std::move(logger) : engine::libs::log::NewNopLogger();
}

// The return type is deduced, so this definition has to stay above the methods that call it. R is
// whatever f returns, which lets the missing-environment error come back in the caller's own
// result type.
template <typename F>
auto Local::forward(F&& f) {
  using R = decltype(f(std::declval<core::Context&>(), std::declval<core::Environment&>()));
  // Held for the call: a release while it runs leaves it its environment.
  std::shared_ptr<core::Environment> env = environment();
  if (!env) return R(fe::Fail(ErrNoEnvironment));
  Call call;
  return f(call.ctx, *env);
}

// Returns a counted reference rather than a plain pointer, so the environment stays valid for the
// caller after the lock is released.
std::shared_ptr<core::Environment> Local::environment() const {
  std::lock_guard lock(envMu_);
  return env_;
}

// The swap moves the last step out of the lock: if this was the final reference, the environment
// is destroyed after envMu_ is free, so teardown code that calls back into this client does not
// deadlock. Calls already running keep their own reference and finish normally. A second release
// finds null and changes nothing.
void Local::ReleaseEnvironment() {
  std::shared_ptr<core::Environment> env;
  {
    std::lock_guard lock(envMu_);
    env.swap(env_);
  }
}

// ---- forwarding -------------------------------------------------------------

Result<ResultACIInfo> Local::ACIInfo(const RequestContextRef&) {
  return forward([&](core::Context& c, core::Environment& env) { return env.ACIInfo(c); });
}

Result<ResultACIQuery> Local::ACIQuery(const RequestContextRef& ctx, const std::string& path, const HexBytes& data) {
  return ACIQueryWithOptions(ctx, path, data, ACIQueryOptions{0, false});
}

Result<ResultACIQuery> Local::ACIQueryWithOptions(const RequestContextRef&, const std::string& path,
                                                  const HexBytes& data, ACIQueryOptions opts) {
  return forward([&](core::Context& c, core::Environment& env) { return env.ACIQuery(c, path, data, opts.Height, opts.Prove); });
}

Result<ResultBlock> Local::Block(const RequestContextRef&, std::optional<int64_t> height) {
  return forward([&](core::Context& c, core::Environment& env) { return env.Block(c, height); });
}

Result<ResultBlock> Local::BlockByHash(const RequestContextRef&, const Bytes& hash) {
  // The hash is copied into the environment's own byte type; its length is not checked here. The
  // transaction calls below convert their bytes in the same way.
  return forward([&](core::Context& c, core::Environment& env) { return env.BlockByHash(c, core::Bytes(hash.begin(), hash.end())); });
}

Result<ResultBlockResults> Local::BlockResults(const RequestContextRef&, std::optional<int64_t> height) {
  return forward([&](core::Context& c, core::Environment& env) { return env.BlockResults(c, height); });
}

Result<ResultBlockSearch> Local::BlockSearch(const RequestContextRef&, const std::string& query,
                                             std::optional<int> page, std::optional<int> per_page,
                                             const std::string& order_by) {
  return forward([&](core::Context& c, core::Environment& env) { return env.BlockSearch(c, query, page, per_page, order_by); });
}

Result<ResultBlockchainInfo> Local::BlockchainInfo(const RequestContextRef&, int64_t min_height, int64_t max_height) {
  return forward([&](core::Context& c, core::Environment& env) { return env.BlockchainInfo(c, min_height, max_height); });
}

Result<ResultBroadcastEvidence> Local::BroadcastEvidence(const RequestContextRef&,
                                                         const engine::types::EvidencePtr& ev) {
  return forward([&](core::Context& c, core::Environment& env) { return env.BroadcastEvidence(c, ev); });
}

Result<ResultBroadcastTx> Local::BroadcastTxAsync(const RequestContextRef&, const Bytes& tx) {
  return forward([&](core::Context& c, core::Environment& env) { return env.BroadcastTxAsync(c, core::Bytes(tx.begin(), tx.end())); });
}

Result<ResultBroadcastTxCommit> Local::BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) {
  return BroadcastTxCommitWithPartial(ctx, tx, nullptr);
}

Result<ResultBroadcastTxCommit> Local::BroadcastTxCommitWithPartial(const RequestContextRef&, const Bytes& tx,
                                                                    ResultBroadcastTxCommit* partial) {
  return forward(
      [&](core::Context& c, core::Environment& env) { return env.BroadcastTxCommit(c, core::Bytes(tx.begin(), tx.end()), partial); });
}

Result<ResultBroadcastTx> Local::BroadcastTxSync(const RequestContextRef&, const Bytes& tx) {
  return forward([&](core::Context& c, core::Environment& env) { return env.BroadcastTxSync(c, core::Bytes(tx.begin(), tx.end())); });
}

Result<ResultCheckTx> Local::CheckTx(const RequestContextRef&, const Bytes& tx) {
  return forward([&](core::Context& c, core::Environment& env) { return env.CheckTx(c, core::Bytes(tx.begin(), tx.end())); });
}

Result<ResultCommit> Local::Commit(const RequestContextRef&, std::optional<int64_t> height) {
  // Success does not prove that a commit was found: Deref turns a null answer into an empty
  // record, so callers have to look at the content.
  return forward([&](core::Context& c, core::Environment& env) { return Deref(env.Commit(c, height)); });
}

Result<ResultConsensusParams> Local::ConsensusParams(const RequestContextRef&, std::optional<int64_t> height) {
  return forward([&](core::Context& c, core::Environment& env) { return env.ConsensusParams(c, height); });
}

Result<ResultConsensusState> Local::ConsensusState(const RequestContextRef&) {
  // The return type is spelled out because the branches return different types, a failure and a
  // record. This call reads a member of the environment directly, so it must check that member for
  // null itself.
  return forward([&](core::Context&, core::Environment& env) -> Result<ResultConsensusState> {
    if (!env.ConsensusState) return fe::Fail(fe::New("consensus state is not configured"));
    auto rs = env.ConsensusState->GetRoundStateSimpleJSON();
    if (!rs) return fe::Fail(rs.error());
    // The state's JSON text is moved in as it is, without being parsed.
    return ResultConsensusState{ctypes::RawJSON{std::move(*rs)}};
  });
}

Result<ResultDumpConsensusState> Local::DumpConsensusState(const RequestContextRef&) {
  return forward([&](core::Context& c, core::Environment& env) { return env.DumpConsensusState(c); });
}

Result<ResultGenesis> Local::Genesis(const RequestContextRef&) {
  // The environment alone knows its chunk count; its rule is this client's.
  return forward([&](core::Context& c, core::Environment& env) { return env.Genesis(c); });
}

Result<ResultGenesisChunk> Local::GenesisChunked(const RequestContextRef&, unsigned chunk) {
  return forward([&](core::Context& c, core::Environment& env) { return env.GenesisChunked(c, chunk); });
}

Result<ResultHeader> Local::Header(const RequestContextRef&, std::optional<int64_t> height) {
  return forward([&](core::Context& c, core::Environment& env) { return env.Header(c, height); });
}

Result<ResultHeader> Local::HeaderByHash(const RequestContextRef&, const HexBytes& hash) {
  return forward([&](core::Context& c, core::Environment& env) { return env.HeaderByHash(c, hash); });
}

Result<ResultHealth> Local::Health(const RequestContextRef&) { return ResultHealth{}; }

Result<ResultNetInfo> Local::NetInfo(const RequestContextRef&) {
  return forward([&](core::Context& c, core::Environment& env) { return env.NetInfo(c); });
}

Result<ResultUnconfirmedTxs> Local::NumUnconfirmedTxs(const RequestContextRef&) {
  return forward([&](core::Context& c, core::Environment& env) { return env.NumUnconfirmedTxs(c); });
}

Result<ResultStatus> Local::Status(const RequestContextRef&) {
  return forward([&](core::Context& c, core::Environment& env) { return env.Status(c); });
}

Result<ResultTx> Local::Tx(const RequestContextRef&, const Bytes& hash, bool prove) {
  return forward([&](core::Context& c, core::Environment& env) -> Result<ResultTx> {
    // The first lookup decides the normal case; everything after it only refines an error.
    auto r = env.Tx(c, core::Bytes(hash.begin(), hash.end()), prove);
    if (r) return r;
    // The environment answers an unknown hash with text only: ask the
    // indexer again so that the caller gets the error's kind.
    const auto& idx = env.TxIndexer;
    // Without an indexer, or with the null one, a second lookup could not tell an unknown hash
    // from indexing being off, so the environment's error stands.
    if (idx && dynamic_cast<engine::state::txindex::null::TxIndex*>(idx.get()) == nullptr) {
      auto again = idx->Get(std::string(hash.begin(), hash.end()));
      // Only a lookup that succeeds with an empty record proves the hash unknown. If the lookup
      // itself fails, or the transaction was indexed in between, the first error is returned.
      if (again && !*again) return fe::Fail(NewTxNotFoundError(hash));
    }
    return r;
  });
}

Result<ResultTxSearch> Local::TxSearch(const RequestContextRef&, const std::string& query, bool prove,
                                       std::optional<int> page, std::optional<int> per_page,
                                       const std::string& order_by) {
  return forward([&](core::Context& c, core::Environment& env) { return env.TxSearch(c, query, prove, page, per_page, order_by); });
}

Result<ResultUnconfirmedTxs> Local::UnconfirmedTxs(const RequestContextRef&, std::optional<int> limit) {
  return forward([&](core::Context& c, core::Environment& env) { return env.UnconfirmedTxs(c, limit); });
}

Result<ResultValidators> Local::Validators(const RequestContextRef&, std::optional<int64_t> height,
                                           std::optional<int> page, std::optional<int> per_page) {
  return forward([&](core::Context& c, core::Environment& env) { return env.Validators(c, height, page, per_page); });
}

Result<ResultDialSeeds> Local::DialSeeds(const RequestContextRef&, const std::vector<std::string>& seeds) {
  return forward([&](core::Context& c, core::Environment& env) { return env.UnsafeDialSeeds(c, seeds); });
}

Result<ResultDialPeers> Local::DialPeers(const RequestContextRef&, const std::vector<std::string>& peers,
                                         bool persistent, bool unconditional, bool private_) {
  return forward(
      [&](core::Context& c, core::Environment& env) { return env.UnsafeDialPeers(c, peers, persistent, unconditional, private_); });
}

// ---- events -----------------------------------------------------------------

Result<EventChannel> Local::Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                      const std::string& query, std::optional<int> capacity) {
  // Everything that can fail is checked before a task exists, so a refused call leaves no thread
  // or subscription behind.
  if (!bus_) return fe::Fail(fe::New("event bus is not configured"));
  auto parsed = engine::libs::pubsub::query::New(query);
  if (!parsed) return fe::Fail(fe::WithCause("failed to parse query: " + parsed.error().Message(), parsed.error()));
  // Absent gives 1, 0 selects the hand-over form, 5 gives a bus subscription and a channel of 5
  // each, and -1 is refused.
  const int cap = capacity.value_or(1);
  if (cap < 0) return fe::Fail(fe::Newf("capacity must not be negative, got {}", cap));
  QueryPtr q = engine::types::WrapQuery(std::move(*parsed));
  auto sub = cap == 0 ? bus_->SubscribeUnbuffered(ctx, subscriber, q) : bus_->Subscribe(ctx, subscriber, q, {cap});
  if (!sub) return fe::Fail(fe::WithCause("failed to subscribe: " + sub.error().Message(), sub.error()));

  auto task = std::make_shared<Task>();
  task->sub = std::move(*sub);
  task->subscriber = subscriber;
  task->query = std::move(q);
  // The cast relies on the check above: a negative number would turn into a huge size.
  task->out = std::make_shared<EventQueue>(static_cast<size_t>(cap));
  // Ends with ended_ or with the bus. The caller's context is left out on purpose, as it covers
  // only the act of subscribing and may end long before the subscription does.
  task->stopCtx = ended_->Context(bus_->Quit()->Context());
  // Copied now, because the task is moved away on the next line and may not be used afterwards.
  EventChannel out = task->out;
  startTask(std::move(task));
  return out;
}

framework::errors::Error Local::Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                            const std::string& query) {
  if (!bus_) return fe::New("event bus is not configured");
  auto parsed = engine::libs::pubsub::query::New(query);
  if (!parsed) return fe::WithCause("failed to parse query: " + parsed.error().Message(), parsed.error());
  // Only the bus is told. The task notices the cancellation on its own thread and ends a little
  // later, so RunningEventTasks may still count it for a moment. The channel is not closed, so a
  // reader without a deadline keeps waiting.
  return bus_->Unsubscribe(ctx, subscriber, engine::types::WrapQuery(std::move(*parsed)));
}

framework::errors::Error Local::UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) {
  if (!bus_) return fe::New("event bus is not configured");
  return bus_->UnsubscribeAll(ctx, subscriber);
}

size_t Local::RunningEventTasks() {
  std::lock_guard l(tasks_mu_);
  // The list also holds finished tasks until the next Subscribe joins them, hence the filter:
  // three entries with one done count as 2.
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->done; }));
}

void Local::startTask(std::shared_ptr<Task> task) {
  std::vector<std::shared_ptr<Task>> finished;
  {
    // Held until the new task is in the list, so other threads never see a half-registered one.
    std::lock_guard l(tasks_mu_);
    // Tasks that ended by themselves are joined here, so they do not pile up.
    auto ended = std::stable_partition(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->done; });
    finished.assign(ended, tasks_.end());
    tasks_.erase(ended, tasks_.end());
    // tasks_ keeps the task alive until its thread is joined.
    task->thread = std::thread([this, t = task.get()] {
      // The thread holds a plain pointer. If it owned the task, it could drop the last reference
      // itself and destroy its own std::thread while still joinable, which terminates the process.
      eventsRoutine(*t);
      t->done = true;
    });
    // Moving the shared pointer does not move the Task, so the address the thread was given stays
    // valid.
    tasks_.push_back(std::move(task));
  }
  // Joined without the lock, so other Subscribe calls need not wait for these threads.
  for (auto& t : finished) t->thread.join();
}

// Loops until the context ends, the subscription is removed on request, or renewal is given up.
// Each round waits for three things at once: an event, the end of stopCtx, and a cancellation by
// the bus.
void Local::eventsRoutine(Task& task) {
  // The query stays the same across renewals, so its text is built once for the events and the log
  // lines.
  const std::string queryText = task.query->String();
  for (;;) {
    auto msg = task.sub->Out().Receive(task.stopCtx, task.sub->Canceled());
    if (msg.outcome == fc::QueueWait::kContextEnded) return;  // client destroyed or bus stopped
    if (msg.outcome == fc::QueueWait::kQuit) {
      // Read before the renewal, which replaces the subscription that holds the reason.
      fe::Error why = task.sub->Err();
      // A stopping bus cancels every subscription with no reason: no renewal.
      if (fe::Is(why, engine::libs::pubsub::ErrUnsubscribed) || closing_->IsNotified() || !bus_->IsRunning()) return;
      logger_->Error("subscription was canceled, resubscribing...", {"err", why, "query", queryText});
      task.sub = resubscribe(task);
      // Null means that the client or the bus is going away, so there is nothing left to serve.
      if (!task.sub) return;
      if (closing_->IsNotified()) {
        // Renewed after the destructor removed the old one: remove this too.
        auto [ctx, cancel] = fc::WithDeadline(task.stopCtx, std::chrono::system_clock::now() + kUnsubscribeTimeout);
        (void)bus_->Unsubscribe(ctx, task.subscriber, task.query);
        cancel();
        return;
      }
      // The next round already waits on the new subscription; the caller keeps its channel and
      // notices only a gap.
      continue;
    }
    // While the client goes away, events are only drained.
    if (closing_->IsNotified()) continue;
    ResultEvent ev;
    ev.Query = queryText;
    // The pointer form of any_cast gives null for another type instead of throwing; the event is
    // then still delivered, with Data left empty.
    if (const auto* data = std::any_cast<engine::types::OVEventDataPtr>(&msg.value->Data())) ev.Data = *data;
    ev.Events = msg.value->Events();
    if (task.out->Cap() == 0) {
      // A hand-over channel waits for its reader, but not past the client.
      (void)task.out->Send(std::move(ev), task.stopCtx, closing_);
    } else if (!task.out->TrySend(ev)) {
      // TrySend got ev without a move because its data is still needed here. The channel keeps the
      // older events: with capacity 1 and a slow reader, the first stays and later ones are lost
      // until it is read.
      logger_->Error("wanted to publish ResultEvent, but out channel is full",
                     {"result", std::string(engine::types::EventDataName(ev.Data.get())),
                      "query", queryText});
    }
  }
}

// Tries until the bus accepts the subscription again; null tells eventsRoutine to end. It runs on
// the task's thread, so its pauses hold up only this subscription.
engine::types::SubscriptionPtr Local::resubscribe(Task& task) {
  // Either notification cuts a pause short, so even a very long one does not delay shutdown.
  const std::array<fc::NotificationRef, 2> stop{closing_, bus_->Quit()};
  // The bus keeps a cancelled subscription's name until it is
  // unsubscribed, and would refuse every renewal as "already subscribed".
  (void)bus_->Unsubscribe(task.stopCtx, task.subscriber, task.query);
  int attempts = 0;
  while (bus_->IsRunning() && !closing_->IsNotified()) {
    // The first subscription's context is long gone: this one ends only
    // with the client or the bus.
    auto sub = bus_->Subscribe(task.stopCtx, task.subscriber, task.query);
    // No capacity is passed, so the renewed subscription has the bus's default, whatever the
    // caller asked for at first; the caller's own channel keeps its size.
    if (sub) return std::move(*sub);
    ++attempts;
    // The count is raised before the shift, so the first failure waits 10 << 1 = 20 ms, the second
    // 40 ms and the third 80 ms. The 64-bit constant matters: 10 << 30 does not fit in 32 bits.
    const auto pause = std::chrono::milliseconds(10LL << std::min(attempts, kMaxBackoffExponent));
    // True means that a notification fired rather than that the time ran out. The steady clock
    // keeps the pause right when the system time is changed.
    if (fc::WaitAnyUntil(stop, std::chrono::steady_clock::now() + pause)) return nullptr;
  }
  // Reached when the bus has stopped or the client is closing before another attempt could be
  // made.
  return nullptr;
}

}  // namespace engine::rpc::client::local
