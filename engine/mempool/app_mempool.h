// AppMempool (mempool type "app"): the application keeps the pool; this
// one stores nothing. It screens each transaction (empty, too large, seen
// recently: an expiring-key guard of seen_cache_size keys, swept every
// 2 s), forwards local submissions with CheckTx (answered on a task of
// its own) and peers' transactions with InsertTx (answered on the
// caller's task), and streams what the application hands out through
// ReapTxs, asked every reap_interval, for gossip. Block building gets
// nothing from it.
//
// Refused transactions stay guarded for check_tx_retry_delay (a tenth of
// it for codes 32000 and above, "retryable"). An InsertTx refused with a
// code from 1 to 31999, or whose call failed, stays guarded until the
// guard evicts it, so peers re-sending it are answered "tx already seen"
// without asking the application again. A CheckTx whose call failed is
// forgotten as retryable: the submitter was told it was taken, and must be
// able to send it again.
#ifndef ENGINE_MEMPOOL_APP_MEMPOOL_H_
#define ENGINE_MEMPOOL_APP_MEMPOOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/internal/guard/guard.h"
#include "engine/libs/log/logger.h"
#include "engine/mempool/cache.h"
#include "engine/mempool/errors.h"
#include "engine/mempool/mempool.h"
#include "engine/mempool/metrics.h"
#include "engine/proxy/app_conn.h"
#include "framework/core/request_context.h"

namespace engine::mempool {

// A one-slot hand-over of reaped transaction lists; closed by the reap
// loop when it ends. Thread-safe.
class TxStreamChannel {
 public:
  // Waits until the slot is free or `ctx` is done; false when done.
  bool Send(std::vector<std::string> txs, const framework::core::RequestContextRef& ctx);
  // The next list; nullopt once closed and drained.
  std::optional<std::vector<std::string>> Receive();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::vector<std::string>> slot_;
  bool closed_ = false;
};

class AppMempool;
using AppMempoolOption = std::function<void(AppMempool&)>;
AppMempoolOption WithAMLogger(libs::log::LoggerRef logger);
AppMempoolOption WithAMMetrics(MetricsPtr metrics);

class AppMempool final : public Mempool {
 public:
  // Throws framework::errors::Panic "capacity must be greater than 0" for
  // seen_cache_size < 1 and "mempool.CheckTxRetryDelay must be positive";
  // the configuration's validation refuses both first.
  AppMempool(const config::MempoolConfig& cfg, std::shared_ptr<proxy::AppConnMempool> app,
             std::vector<AppMempoolOption> options = {});
  // Waits for the CheckTx tasks still running and for the reap loops,
  // each of which ends with its stream's context.
  ~AppMempool() override;

  // Screens, then asks the application on a task of its own; the callback
  // gets the answer unless the call fails. The TxInfo is not used.
  Error CheckTx(types::Tx tx, CheckTxCallback cb, const TxInfo& info) override;
  // Screens, then asks the application and answers its verdict.
  Error InsertTx(const types::Tx& tx);
  // Starts the reap loop bound to `ctx`; its channel closes when it ends.
  std::shared_ptr<TxStreamChannel> TxStream(const framework::core::RequestContextRef& ctx);
  Error FlushAppConn() override;

  void EnableTxsAvailable() override {}
  void Flush() override {}
  void Lock() override {}
  types::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override { return {}; }
  types::Txs ReapMaxTxs(int) override { return {}; }
  Error RemoveTxByKey(const types::TxKey&) override { return {}; }
  int Size() override { return 0; }
  int64_t SizeBytes() override { return 0; }
  std::shared_ptr<TxsAvailableQueue> TxsAvailable() override { return nullptr; }
  void Unlock() override {}
  Error Update(int64_t, const types::Txs&, const ExecTxResults&, PreCheckFunc, PostCheckFunc) override { return {}; }

  const config::MempoolConfig& Config() const { return config_; }
  const MetricsPtr& metrics() const { return metrics_; }
  const libs::log::LoggerRef& logger() const { return logger_; }

 private:
  Error guardTx(const types::Tx& tx);
  void forgetTx(const types::TxKey& key, bool retryable);
  void reapTxs(const framework::core::RequestContextRef& ctx, const std::shared_ptr<TxStreamChannel>& ch);
  void taskDone();

  framework::core::RequestContextRef ctx_;
  const config::MempoolConfig config_;
  MetricsPtr metrics_;
  std::shared_ptr<proxy::AppConnMempool> app_;
  internal::guard::Guard<types::TxKey, TxKeyHash> guard_;
  std::chrono::nanoseconds checkTxRetryDelay_;
  libs::log::LoggerRef logger_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;  // running CheckTx and reap tasks

  friend AppMempoolOption WithAMLogger(libs::log::LoggerRef logger);
  friend AppMempoolOption WithAMMetrics(MetricsPtr metrics);
};

// The transaction's SHA-256 in 64 upper-case hexadecimal characters.
std::string txHash(const types::Tx& tx);

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_APP_MEMPOOL_H_
