/*
 * Screens transactions, forwards them to the application and streams out what the application
 * hands back, with no pool of its own. CheckTx and InsertTx both start with guardTx, which claims
 * the key in one shared guard; forgetTx later gives back the keys that may be tried again. CheckTx
 * and TxStream work on detached threads that use the object through `this`, so tasks_ counts them
 * and the destructor waits for zero. A reap loop runs until its context is done, so that context
 * must end before the mempool can be destroyed.
 */
#include "engine/mempool/app_mempool.h"

#include <thread>

#include <fmt/format.h>

#include "engine/aci/client/local_client.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::mempool {

namespace pb = ::olvenar::aci;
namespace fc = framework::core;
namespace fe = framework::errors;

constexpr uint32_t kRetryableCode = 32000;

std::string txHash(const types::Tx& tx) { return keyHex(tx.Key()); }

// ---- stream channel ---------------------------------------------------------

bool TxStreamChannel::Send(std::vector<std::string> txs, const fc::RequestContextRef& ctx) {
  std::unique_lock l(mu_);
  // The context's end is polled: its signal cannot wake this wait.
  while (slot_ && !closed_) {
    if (ctx && ctx->Err()) return false;
    // Ten milliseconds bounds how long an ended context goes unnoticed; Receive and Close end the
    // wait sooner through cv_.
    cv_.wait_for(l, std::chrono::milliseconds(10));
  }
  // Tested again because the loop also ends on a close, or with the slot free and the context
  // already done; the list is then dropped.
  if (closed_ || (ctx && ctx->Err())) return false;
  slot_ = std::move(txs);
  // Senders and receivers wait on the same cv_, so waking just one thread could pick another
  // sender and leave the receiver asleep.
  cv_.notify_all();
  return true;
}

std::optional<std::vector<std::string>> TxStreamChannel::Receive() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return slot_.has_value() || closed_; });
  // A list still in the slot at closing is delivered first; nullopt comes on the call after it.
  if (!slot_) return std::nullopt;
  auto out = std::move(*slot_);
  slot_.reset();
  cv_.notify_all();
  return out;
}

void TxStreamChannel::Close() {
  std::lock_guard l(mu_);
  closed_ = true;
  cv_.notify_all();
}

// ---- mempool ----------------------------------------------------------------

AppMempoolOption WithAMLogger(libs::log::LoggerRef logger) {
  return [logger = std::move(logger)](AppMempool& m) { m.logger_ = logger; };
}
AppMempoolOption WithAMMetrics(MetricsPtr metrics) {
  return [metrics = std::move(metrics)](AppMempool& m) { m.metrics_ = metrics; };
}

namespace {
// Caps the 64-bit setting before it is narrowed to int: a plain cast would turn 4294967296 into 0.
int guardCapacity(int64_t seen) { return seen > INT32_MAX ? INT32_MAX : static_cast<int>(seen); }
}  // namespace

AppMempool::AppMempool(const config::MempoolConfig& cfg, std::shared_ptr<proxy::AppConnMempool> app,
                       std::vector<AppMempoolOption> options)
    : ctx_(fc::Background()),
      config_(cfg),
      metrics_(NopMetrics()),
      app_(std::move(app)),
      guard_(guardCapacity(cfg.SeenCacheSize), std::chrono::seconds(2)),
      checkTxRetryDelay_(cfg.CheckTxRetryDelay),
      logger_(libs::log::NewNopLogger()) {
  // Options run after the member initialisers, so they replace the no-op logger and metrics set
  // there.
  for (auto& o : options) o(*this);
  if (checkTxRetryDelay_ <= std::chrono::nanoseconds(0)) {
    throw fe::Panic("mempool.CheckTxRetryDelay must be positive");
  }
}

AppMempool::~AppMempool() {
  std::unique_lock l(tasksMu_);
  tasksCv_.wait(l, [&] { return tasks_ == 0; });
}

void AppMempool::taskDone() {
  // Notifying under the lock keeps the destructor from seeing zero and destroying tasksCv_ while
  // notify_all still runs on it.
  std::lock_guard l(tasksMu_);
  --tasks_;
  tasksCv_.notify_all();
}

Error AppMempool::guardTx(const types::Tx& tx) {
  if (tx.size() == 0) return ErrEmptyTx;
  // A limit of 0 or less turns the size check off; a transaction of exactly the limit passes.
  if (config_.MaxTxBytes > 0 && static_cast<int64_t>(tx.size()) > config_.MaxTxBytes) {
    return ErrTxTooLarge::Make(config_.MaxTxBytes, static_cast<int64_t>(tx.size()));
  }
  // The claim comes last, so an empty or oversized transaction takes no place in the guard and
  // gets the same answer each time.
  if (!guard_.Claim(tx.Key())) {
    metrics_->AlreadyReceivedTxs->Add(1);
    return ErrSeenTx;
  }
  return {};
}

void AppMempool::forgetTx(const types::TxKey& key, bool retryable) {
  guard_.ForgetAfter(key, retryable ? checkTxRetryDelay_ / 10 : checkTxRetryDelay_);
}

Error AppMempool::InsertTx(const types::Tx& tx) {
  if (Error err = guardTx(tx)) return err;
  pb::RequestInsertTx req;
  req.set_tx(tx.Bytes());
  auto res = app_->InsertTx(ctx_, req);
  // A failed call carries no code, so its error text shows code=0.
  const uint32_t code = res ? res->code() : 0;
  if (!res) {
    metrics_->FailedTxs->Add(1);
    return fe::WithCause(fmt::format("unable to insert tx: (code={}): {}", code, res.error().Message()), res.error());
  }
  if (code == 0) {
    metrics_->TxSizeBytes->Observe(static_cast<double>(tx.size()));
    return {};
  }
  if (code >= kRetryableCode) forgetTx(tx.Key(), true);
  metrics_->RejectedTxs->Add(1);
  return fe::Newf("invalid code: (code={})", code);
}

Error AppMempool::CheckTx(types::Tx tx, CheckTxCallback cb, const TxInfo&) {
  if (Error err = guardTx(tx)) return err;
  auto ctx = aci::client::LockFreeContext(ctx_);
  {
    // Counted before the thread exists: if the thread counted itself, the destructor could see
    // zero and finish just before it ran.
    std::lock_guard l(tasksMu_);
    ++tasks_;
  }
  std::thread([this, tx = std::move(tx), cb = std::move(cb), ctx] {
    try {
      pb::RequestCheckTx req;
      req.set_tx(tx.Bytes());
      auto res = app_->CheckTx(ctx, req);
      if (!res) {
        logger_->Error("AppMempool.CheckTx: error inserting tx", {"error", res.error(), "tx", txHash(tx)});
        // The submitter was told the transaction was taken: it may send it
        // again soon.
        forgetTx(tx.Key(), true);
      } else {
        // The callback runs on this task's thread, so it must not destroy the mempool, whose
        // destructor waits for this very task.
        if (cb) cb(*res);
        if (res->code() != 0) forgetTx(tx.Key(), res->code() >= kRetryableCode);
      }
    } catch (const std::exception& e) {
      logger_->Error("panic in AppMempool.CheckTx", {"panic", std::string(e.what()), "tx", txHash(tx)});
    } catch (...) {
      logger_->Error("panic in AppMempool.CheckTx", {"panic", "unknown", "tx", txHash(tx)});
    }
    taskDone();
  }).detach();
  // No error means only that the screening passed; the application's verdict goes to the callback.
  return {};
}

Error AppMempool::FlushAppConn() {
  if (Error err = app_->Flush(ctx_)) return ErrFlushAppConn::Make(err);
  return {};
}

std::shared_ptr<TxStreamChannel> AppMempool::TxStream(const fc::RequestContextRef& ctx) {
  auto ch = std::make_shared<TxStreamChannel>();
  {
    std::lock_guard l(tasksMu_);
    ++tasks_;
  }
  std::thread([this, ctx, ch] {
    try {
      reapTxs(ctx, ch);
    } catch (const std::exception& e) {
      logger_->Error("panic in AppMempool.reapTxs", {"panic", std::string(e.what())});
    } catch (...) {
      logger_->Error("panic in AppMempool.reapTxs", {"panic", "unknown"});
    }
    // Runs after an exception too, so a reader blocked in Receive is released. taskDone comes last
    // because the mempool may be gone once it returns.
    ch->Close();
    taskDone();
  }).detach();
  return ch;
}

void AppMempool::reapTxs(const fc::RequestContextRef& ctx, const std::shared_ptr<TxStreamChannel>& ch) {
  pb::RequestReapTxs req;
  req.set_max_bytes(config_.ReapMaxBytes);
  req.set_max_gas(config_.ReapMaxGas);
  for (;;) {
    // The wait precedes each request, the first included, so the `continue`s below cannot spin on
    // errors or empty answers.
    if (ctx->Done()->WaitUntil(fc::WallTime(std::chrono::system_clock::now() + config_.ReapInterval))) {
      logger_->Debug("AppMempool.reapTxs: context is done");
      return;
    }
    auto res = app_->ReapTxs(ctx, req);
    if (!res) {
      if (fe::IsOf(res.error(), {fc::ErrCanceled, fc::ErrDeadlineExceeded})) {
        logger_->Debug("AppMempool.reapTxs: context done while reaping txs");
        return;
      }
      logger_->Error("AppMempool.reapTxs: error reaping txs", {"error", res.error()});
      continue;
    }
    if (res->txs_size() == 0) continue;
    metrics_->ReapedTxs->Add(res->txs_size());
    std::vector<std::string> txs(res->txs().begin(), res->txs().end());
    // The keys are taken now because Send moves the list away.
    std::vector<types::TxKey> keys;
    keys.reserve(txs.size());
    for (const auto& t : txs) keys.push_back(types::Tx(t).Key());
    if (!ch->Send(std::move(txs), ctx)) {
      logger_->Debug("AppMempool.reapTxs: context done while streaming txs");
      return;
    }
    // Claimed so that a peer sending one back is answered as seen. A key may be claimed already,
    // from InsertTx or CheckTx, so the result does not matter.
    for (const auto& k : keys) (void)guard_.Claim(k);
  }
}

}  // namespace engine::mempool
