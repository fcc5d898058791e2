// Transactions: the three broadcasts, the dry check, the mempool's content,
// and the lookup and search of executed transactions.
#include <algorithm>
#include <chrono>

#include "engine/libs/pubsub/query/query.h"
#include "engine/rpc/core/env.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/state/txindex/null/null.h"
#include "framework/core/queue.h"

namespace engine::rpc::core {

namespace fe = framework::errors;
namespace fc = framework::core;

namespace {

// Returned by `TxSearch` after the index has been searched, so a bad query is reported before a
// bad order.
const char kOrderByError[] = "expected order_by to be either `asc` or `desc` or empty";

using CheckTxQueue = fc::Queue<olvenar::aci::ResponseCheckTx>;

// Copies the bytes, so the transaction does not depend on the caller's buffer.
engine::types::Tx ToTx(const Bytes& b) { return engine::types::Tx(std::string(b.begin(), b.end())); }

// Whether the call came over HTTP or websocket, whose context ends when the
// client goes away.
bool OverTheWire(const Context& ctx) {
  // A `dynamic_cast` of a null pointer gives null, so a call with neither a websocket nor an HTTP
  // request, such as an in-process one, yields false.
  return ctx.WSConn != nullptr ||
         dynamic_cast<const engine::rpc::jsonrpc::server::Request*>(ctx.HTTPReq) != nullptr;
}

// The wait for the application's answer: the call's own context, bounded by
// `limit` when that context may never end (a gRPC call without deadline, an
// in-process call), since a mempool may report no answer at all.
struct BoundedWait {
  // The context to wait on: either the caller's own or one derived from it with a deadline.
  fc::RequestContextRef ctx;
  // Set only when the constructor made a deadline of its own. Otherwise it stays empty and the
  // destructor has nothing to release.
  fc::CancelFunc cancel;
  BoundedWait(const Context& call, std::chrono::nanoseconds limit) {
    fc::RequestContextRef parent = call.Ctx();
    // A deadline the caller brought is kept even if it is longer than `limit`: with a limit of 10
    // seconds and a caller's deadline of 60, the wait may last 60.
    if (OverTheWire(call) || (parent && parent->Deadline())) {
      ctx = std::move(parent);
      return;
    }
    // `parent` may be null here, in which case the background context takes its place.
    auto [c, f] = fc::WithDeadline(parent ? parent : fc::Background(),
                                   std::chrono::system_clock::now() +
                                       std::chrono::duration_cast<std::chrono::system_clock::duration>(limit));
    ctx = std::move(c);
    cancel = std::move(f);
  }
  ~BoundedWait() {
    if (cancel) cancel();
  }
};

// Call this only after a wait on `ctx` has failed, because the text comes from the context's own
// error, as in "broadcast confirmation not received: context deadline exceeded". The error is also
// kept as the cause.
Error ConfirmationNotReceived(const fc::RequestContextRef& ctx) {
  Error cause = ctx->Err();
  return fe::WithCause("broadcast confirmation not received: " + cause.Message(), cause);
}

// A callback that hands the answer to the waiting call and never blocks:
// the queue holds the one answer whether or not anybody still waits.
engine::mempool::CheckTxCallback Deliver(const std::shared_ptr<CheckTxQueue>& q) {
  // The callback shares ownership of the queue, so an answer that comes after the call has timed
  // out still lands in live memory. The result of `TrySend` is dropped because nobody is left to
  // tell.
  return [q](const olvenar::aci::ResponseCheckTx& res) { (void)q->TrySend(res); };
}

// A missing indexer and the null indexer both count as indexing being disabled.
bool IsNullTxIndexer(const engine::state::txindex::TxIndexerPtr& idx) {
  return !idx || dynamic_cast<engine::state::txindex::null::TxIndex*>(idx.get()) != nullptr;
}

}  // namespace

// Passes no callback, so the application's verdict is not reported. The caller learns of an error
// from the mempool itself, and otherwise gets code 0 and the hash.
Result<types::ResultBroadcastTx> Environment::BroadcastTxAsync(Context&, Bytes tx) {
  if (MempoolReactor && MempoolReactor->WaitSync()) return fe::Fail(ErrEndpointClosedCatchingUp);
  engine::types::Tx t = ToTx(tx);
  // Taken now because `t` is moved into the mempool on the next line.
  HexBytes hash(t.Hash());
  if (Error err = Mempool->CheckTx(std::move(t), nullptr, engine::mempool::TxInfo{})) return fe::Fail(err);
  types::ResultBroadcastTx out;
  out.Hash = std::move(hash);
  return out;
}

Result<types::ResultBroadcastTx> Environment::BroadcastTxSync(Context& ctx, Bytes tx) {
  if (MempoolReactor && MempoolReactor->WaitSync()) return fe::Fail(ErrEndpointClosedCatchingUp);
  engine::types::Tx t = ToTx(tx);
  HexBytes hash(t.Hash());
  // Room for one answer lets the callback deliver even before `Receive` is reached.
  auto q = std::make_shared<CheckTxQueue>(1);
  if (Error err = Mempool->CheckTx(std::move(t), Deliver(q), engine::mempool::TxInfo{})) return fe::Fail(err);
  BoundedWait wait(ctx, Config.TimeoutBroadcastTxCommit);
  auto got = q->Receive(wait.ctx);
  // The error is built while `wait` is still alive. Its destructor cancels the context afterwards,
  // so the message names the real reason for the end of the wait.
  if (!got.ok()) return fe::Fail(ConfirmationNotReceived(wait.ctx));
  const auto& r = *got.value;
  // A refusal by the application is a normal result with a nonzero code, not an error of the call.
  return types::ResultBroadcastTx{r.code(), HexBytes(r.data()), r.log(), r.codespace(), std::move(hash)};
}

Result<types::ResultBroadcastTxCommit> Environment::BroadcastTxCommit(Context& ctx, Bytes tx,
                                                                      types::ResultBroadcastTxCommit* partial) {
  if (MempoolReactor && MempoolReactor->WaitSync()) return fe::Fail(ErrEndpointClosedCatchingUp);
  const std::string subscriber = ctx.RemoteAddr();
  // Held from the limit check until the subscription exists. Without it, two calls could both see
  // the last free place and both take it.
  std::unique_lock registering(subscribe_mu_);
  if (Error err = checkSubscriptionLimits(subscriber)) return fe::Fail(err);

  engine::types::Tx t = ToTx(tx);
  HexBytes hash(t.Hash());
  // The subscription must exist before the transaction enters the mempool. In the other order a
  // block could include it in between, and the event would be missed.
  auto query = engine::types::EventQueryTxFor(t);
  engine::types::SubscriptionPtr sub;
  {
    // The five seconds bound the subscribing alone; the context is canceled as soon as `Subscribe`
    // returns.
    auto [subCtx, cancel] = fc::WithDeadline(ctx.Ctx(), std::chrono::system_clock::now() + std::chrono::seconds(5));
    auto s = EventBus->Subscribe(subCtx, subscriber, query);
    cancel();
    // Released before the long waits below, which would otherwise hold up every other user of this
    // lock.
    registering.unlock();
    if (!s) {
      Logger->Error("Error on broadcast_tx_commit", {"err", s.error()});
      return fe::Fail(fe::WithCause("failed to subscribe to tx: " + s.error().Message(), s.error()));
    }
    sub = std::move(*s);
  }
  // Whatever the outcome, the subscription goes when the call returns.
  struct Unsubscribe {
    // The guard is created once `Subscribe` has succeeded, so earlier returns have nothing to
    // undo. It holds references to `subscriber` and `query`, which are declared before it and so
    // outlive it.
    Environment* env;
    const std::string& subscriber;
    const engine::types::QueryRef& query;
    ~Unsubscribe() {
      // Uses the background context because the caller's may have ended already, and the
      // subscription must go even then. A destructor cannot return an error, so it is logged.
      if (Error err = env->EventBus->Unsubscribe(fc::Background(), subscriber, query)) {
        env->Logger->Error("Error unsubscribing from eventBus", {"err", err});
      }
    }
  } unsubscribe{this, subscriber, query};

  auto q = std::make_shared<CheckTxQueue>(1);
  if (Error err = Mempool->CheckTx(std::move(t), Deliver(q), engine::mempool::TxInfo{})) {
    Logger->Error("Error on broadcastTxCommit", {"err", err});
    return fe::Fail(fe::WithCause("error on broadcastTxCommit: " + err.Message(), err));
  }
  olvenar::aci::ResponseCheckTx checkRes;
  {
    // This wait and the one for the block each get the full timeout. With 10 seconds configured, a
    // call without a deadline may take about 20.
    BoundedWait wait(ctx, Config.TimeoutBroadcastTxCommit);
    auto got = q->Receive(wait.ctx);
    if (!got.ok()) return fe::Fail(ConfirmationNotReceived(wait.ctx));
    checkRes = std::move(*got.value);
  }

  types::ResultBroadcastTxCommit out;
  out.CheckTx = {checkRes};
  out.Hash = hash;
  // A refused transaction is not waited for. The caller gets the check's result with height 0 and
  // an empty `TxResult`, and no error.
  if (checkRes.code() != 0) return out;

  // Built on the background context, so a client that goes away does not end this wait. It ends
  // with the event, the timer or the cancellation of the subscription.
  auto [timer, stopTimer] = fc::WithDeadline(
      fc::Background(), std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                               Config.TimeoutBroadcastTxCommit));
  auto msg = sub->Out().Receive(timer, sub->Canceled());
  stopTimer();
  if (msg.ok()) {
    auto data = engine::types::EventDataAs<engine::types::EventDataTx>(*msg.value);
    if (!data) return fe::Fail(data.error());
    out.TxResult = {(*data)->TxResult.result()};
    out.Height = (*data)->TxResult.height();
    return out;
  }
  // The return value can carry only the error, so a caller that wants the check result and the
  // hash after a timeout or cancellation gets them here. Earlier failures leave `partial`
  // untouched.
  if (partial != nullptr) *partial = out;
  Error err;
  // `kQuit` means the subscription was canceled; every other failed outcome is reported as a
  // timeout.
  if (msg.outcome == fc::QueueWait::kQuit) {
    Error why = sub->Err();
    err = fe::Newf("txSub was canceled (reason: {})", why ? why.Message() : std::string("Zarvik exited"));
  } else {
    err = fe::New("timed out waiting for tx to be included in a block");
  }
  Logger->Error("Error on broadcastTxCommit", {"err", err});
  return fe::Fail(err);
}

Result<types::ResultCheckTx> Environment::CheckTx(Context&, Bytes tx) {
  olvenar::aci::RequestCheckTx req;
  req.set_tx(std::string(tx.begin(), tx.end()));
  req.set_type(olvenar::aci::NEW);
  // Asks the application directly and bypasses the mempool, so the transaction is neither stored
  // nor passed on.
  auto res = ProxyAppMempool->CheckTx(fc::Background(), req);
  if (!res) return fe::Fail(res.error());
  return types::ResultCheckTx{std::move(*res)};
}

Result<types::ResultUnconfirmedTxs> Environment::UnconfirmedTxs(Context&, OptInt limit) {
  // Brings the limit into range: none or 0 gives 30, and 1000 is cut to 100.
  const int64_t n = validatePerPage(limit);
  engine::types::Txs txs = Mempool->ReapMaxTxs(static_cast<int>(n));
  types::ResultUnconfirmedTxs out;
  // `Count` is the number returned and `Total` the number held: with 150 waiting and no limit
  // given, 30 and 150.
  out.Count = static_cast<int64_t>(txs.size());
  out.Total = Mempool->Size();
  out.TotalBytes = Mempool->SizeBytes();
  out.Txs = std::vector<engine::types::Tx>(txs.begin(), txs.end());
  return out;
}

Result<types::ResultUnconfirmedTxs> Environment::NumUnconfirmedTxs(Context&) {
  types::ResultUnconfirmedTxs out;
  // `Txs` stays unset here and is written as `null`, which sets this answer apart from an empty
  // list.
  out.Count = Mempool->Size();
  out.Total = Mempool->Size();
  out.TotalBytes = Mempool->SizeBytes();
  return out;
}

Result<types::ResultUnsafeFlushMempool> Environment::UnsafeFlushMempool(Context&) {
  Mempool->Flush();
  return types::ResultUnsafeFlushMempool{};
}

types::ResultTx Environment::makeResultTx(const olvenar::aci::TxResult& r, HexBytes hash, bool prove) {
  types::ResultTx out;
  out.Hash = std::move(hash);
  out.Height = r.height();
  out.Index = r.index();
  out.TxResult = {r.result()};
  out.Tx = engine::types::Tx(r.tx());
  if (prove) {
    // The index can outlive the block, for example after pruning. Then the proof is left out and
    // the record is still returned. The index check keeps `Proof` within the block's transactions.
    auto block = BlockStore->LoadBlock(r.height());
    if (block && r.index() < block->Data.Txs.size()) out.Proof = block->Data.Txs.Proof(static_cast<int>(r.index()));
  }
  return out;
}

Result<types::ResultTx> Environment::Tx(Context&, Bytes hash, bool prove) {
  if (IsNullTxIndexer(TxIndexer)) return fe::Fail(fe::New("transaction indexing is disabled"));
  const std::string h(hash.begin(), hash.end());
  auto r = TxIndexer->Get(h);
  if (!r) return fe::Fail(r.error());
  // `Get` can succeed and still hold no record, so "not found" is a separate case from an index
  // error. The hash is shown in upper-case hex.
  if (!*r) return fe::Fail(fe::Newf("tx ({}) not found", framework::core::HexUpper(h)));
  return makeResultTx(**r, HexBytes(h), prove);
}

Result<types::ResultTxSearch> Environment::TxSearch(Context& ctx, std::string query, bool prove, OptInt page,
                                                    OptInt perPage, std::string orderBy) {
  using engine::state::txindex::TxSearchKey;
  if (IsNullTxIndexer(TxIndexer)) return fe::Fail(fe::New("transaction indexing is disabled"));
  // Checked before parsing, so an overlong query costs no parser work.
  if (query.size() > kMaxQueryLength) return fe::Fail(fe::New("maximum query length exceeded"));
  auto q = engine::libs::pubsub::query::New(query);
  if (!q) return fe::Fail(q.error());
  // Keys only: a search over a long chain may match every transaction, and
  // only one page of records is ever loaded.
  auto found = TxIndexer->SearchKeys(ctx.Ctx(), *q);
  if (!found) return fe::Fail(found.error());
  std::vector<TxSearchKey> keys = std::move(*found);
  // Height first, then position in the block, which is the order of execution.
  auto asc = [](const TxSearchKey& a, const TxSearchKey& b) {
    return a.Height != b.Height ? a.Height < b.Height : a.Index < b.Index;
  };
  if (orderBy.empty() || orderBy == "asc") {
    std::sort(keys.begin(), keys.end(), asc);
  } else if (orderBy == "desc") {
    // Swapping the arguments reverses both height and index, so the last transaction of the
    // highest block comes first.
    std::sort(keys.begin(), keys.end(), [&](const TxSearchKey& a, const TxSearchKey& b) { return asc(b, a); });
  } else {
    return fe::Fail(fe::New(kOrderByError));
  }
  const int64_t total = static_cast<int64_t>(keys.size());
  // Turns the page into a range of positions in `keys`: for 20 keys, page 2 with 7 per page starts
  // at 7 and ends at 13.
  auto range = paginate(page, perPage, total);
  if (!range) return fe::Fail(range.error());

  types::ResultTxSearch out;
  out.TotalCount = total;
  for (int64_t i = range->first; i < range->first + range->count; ++i) {
    const TxSearchKey& k = keys[static_cast<size_t>(i)];
    auto r = TxIndexer->Get(k.HashView());
    if (!r) return fe::Fail(r.error());
    // `TotalCount` still includes a skipped record, so a page may hold fewer entries than its
    // range.
    if (!*r) continue;  // a record cannot vanish from the index; a damaged one is skipped
    // With `prove` set, `makeResultTx` loads a block for each record on the page.
    out.Txs.push_back(makeResultTx(**r, HexBytes(engine::types::Tx((*r)->tx()).Hash()), prove));
  }
  return out;
}

}  // namespace engine::rpc::core
