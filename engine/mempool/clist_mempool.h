// CListMempool: the list mempool of mempool type "flood". Transactions are
// checked by the application over the mempool connection, kept in order of
// acceptance in a concurrent list (walked by the reactor's gossip tasks
// without any mempool lock), reaped into proposals and removed by Update
// when committed; Update then rechecks the rest against the new state.
//
// Locking: CheckTx and the reaps hold the update lock shared, Lock/Unlock
// (the block executor, around the application's commit and Update) and
// Flush hold it exclusively; the executor's Unlock comes from its
// background update, on another thread than its Lock. The reaps walk the
// list held shared, so new entries wait for them. Response handlers
// touch only the list, the index, interlocked values, the cache and the
// metrics.
//
// An application error for one transaction, on a connection that reports
// no failure of its own, refuses that transaction: at first check it is
// returned and counted as failed, at recheck the transaction is dropped as
// if it had been answered with a failing code in its place (in process,
// where every answer arrives inside its send, that is its place).
//
// Fatal conditions (broken invariants and a failed application connection)
// throw framework::errors::Panic, which stops the node.
#ifndef ENGINE_MEMPOOL_CLIST_MEMPOOL_H_
#define ENGINE_MEMPOOL_CLIST_MEMPOOL_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/clist/clist.h"
#include "engine/libs/log/logger.h"
#include "engine/mempool/cache.h"
#include "engine/mempool/errors.h"
#include "engine/mempool/filter.h"
#include "engine/mempool/mempool.h"
#include "engine/mempool/metrics.h"
#include "engine/mempool/update_lock.h"
#include "engine/proxy/app_conn.h"

namespace olvenar::aci {
class Request;
class Response;
}  // namespace olvenar::aci

namespace engine::mempool {

// One accepted transaction. height, gasWanted and the bytes never change;
// the sender set only grows and may be read while it grows. The bytes are
// held by whoever made the entry (the list mempool keeps them in the
// entry's own allocation) and live as long as it does.
class mempoolTx {
 public:
  // `sender` is the first sender.
  mempoolTx(int64_t height, int64_t gas_wanted, framework::core::BytesView tx, uint16_t sender)
      : height_(height), gasWanted_(gas_wanted), tx_(tx), firstSenders_{sender}, numFirst_(1) {}
  int64_t Height() const { return height_; }
  int64_t GasWanted() const { return gasWanted_; }
  framework::core::BytesView Bytes() const { return tx_; }
  size_t Size() const { return tx_.size(); }
  // A copy of the transaction.
  types::Tx Tx() const { return types::Tx(framework::core::Bytes(tx_)); }
  bool isSender(uint16_t id) const;
  // Whether the ID was there already.
  bool addSender(uint16_t id);

 private:
  const int64_t height_;
  const int64_t gasWanted_;
  const framework::core::BytesView tx_;
  static constexpr size_t kInlineSenders = 4;

  mutable std::mutex mu_;
  // Few: the peers that sent it, the first ones in place.
  std::array<uint16_t, kInlineSenders> firstSenders_{};
  uint8_t numFirst_ = 0;
  std::vector<uint16_t> moreSenders_;
};
using mempoolTxPtr = std::shared_ptr<mempoolTx>;

// The entry held by a list element of the mempool.
const mempoolTx& TxOf(const libs::clist::CElement& e);
inline const mempoolTx& TxOf(const libs::clist::CElementRef& e) { return TxOf(*e); }

enum recheckStateEnum : int32_t { recheckStateIdle = 0, recheckStateActive = 1, recheckStateFull = 2 };

class CListMempool;
using CListMempoolOption = std::function<void(CListMempool&)>;
CListMempoolOption WithPreCheck(PreCheckFunc f);
CListMempoolOption WithPostCheck(PostCheckFunc f);
CListMempoolOption WithMetrics(MetricsPtr m);

class CListMempool final : public Mempool {
 public:
  // Registers its response callback on `proxy_app_conn`.
  CListMempool(const config::MempoolConfig& cfg, std::shared_ptr<proxy::AppConnMempool> proxy_app_conn, int64_t height,
               std::vector<CListMempoolOption> options = {});
  ~CListMempool() override;

  void SetLogger(libs::log::LoggerRef logger) { logger_ = std::move(logger); }

  // Returning no error means only that the application was asked; its
  // answer reaches `cb`. An application error for this one transaction,
  // while the connection itself reports none, rejects the transaction
  // (returned, counted as failed, uncached); a failed connection is fatal.
  Error CheckTx(types::Tx tx, CheckTxCallback cb, const TxInfo& info) override;
  void EnableTxsAvailable() override;
  void Flush() override;
  Error FlushAppConn() override;
  void Lock() override;
  types::Txs ReapMaxBytesMaxGas(int64_t max_bytes, int64_t max_gas) override;
  types::Txs ReapMaxTxs(int max) override;
  // Takes no lock: its callers are serialised already. Leaves the cache.
  Error RemoveTxByKey(const types::TxKey& key) override;
  int Size() override { return static_cast<int>(txsCount_.load()); }
  int64_t SizeBytes() override { return txsBytes_.load(); }
  std::shared_ptr<TxsAvailableQueue> TxsAvailable() override;
  void Unlock() override { updateMtx_.unlock(); }
  // The caller holds Lock. Always returns no error.
  Error Update(int64_t height, const types::Txs& txs, const ExecTxResults& results, PreCheckFunc pre_check,
               PostCheckFunc post_check) override;

  // For the reactor's gossip tasks.
  libs::clist::CElementRef TxsFront() const { return txs_->Front(); }
  libs::clist::Latch TxsWaitChan() const { return txs_->WaitChan(); }
  int64_t Height() const { return height_.load(); }
  const config::MempoolConfig& Config() const { return config_; }
  TxCache& Cache() { return *cache_; }
  int32_t recheckState() const { return recheck_.state.load(); }
  const MetricsPtr& metrics() const { return metrics_; }
  bool hasTx(const types::TxKey& key) const;
  // The entry under `key`, or null.
  mempoolTxPtr getTx(const types::TxKey& key) const;

 private:
  struct recheck {
    std::mutex mu;  // cursor and end: the response thread and the timeout path
    libs::clist::CElementRef cursor;
    libs::clist::CElementRef end;
    std::mutex doneMu;
    std::condition_variable doneCv;
    bool doneSignal = false;  // the one slot of the done signal
    std::atomic<int32_t> numPendingTxs{0};
    std::atomic<int32_t> state{recheckStateIdle};
  };

  // Takes a place of `tx_size` bytes within both limits, or fails with the
  // mempool-full error (or the recheck-full one) and takes nothing.
  Error reserve(size_t tx_size);
  // Gives a place back: the transaction was not added, or it left the list.
  void release(size_t tx_size);
  void reqResCb(types::Tx tx, const types::TxKey& key, const TxInfo& info, const CheckTxCallback& cb,
                const olvenar::aci::Response& res);
  void resCbFirstTime(types::Tx tx, const types::TxKey& key, const TxInfo& info, const olvenar::aci::Response& res);
  // `elem` is a list element made together with its entry.
  mempoolTxPtr addTx(const types::TxKey& key, libs::clist::CElementRef elem);
  void notifyTxsAvailable();
  void globalCb(const olvenar::aci::Request& req, const olvenar::aci::Response& res);
  bool findNextEntryMatching(const types::Tx& tx);
  // `res` null: the application failed on this transaction alone.
  void resCbRecheck(const types::Tx& tx, const olvenar::aci::ResponseCheckTx* res);
  void recheckTxs();
  void signalDone();
  void removeInvalid(const types::Tx& tx, bool evict);

  // What every accepted transaction writes, and the update lock that every
  // check writes, sit on cache lines of their own: beside the fields that
  // every check only reads (the height, the limits, the connection) they
  // would take those away from each submitting thread at each write.
  std::atomic<int64_t> height_;
  alignas(64) std::atomic<int64_t> txsBytes_{0};
  std::atomic<int64_t> txsCount_{0};  // the list's length, kept beside it so that readers take no list lock
  // The places taken: the listed transactions and those whose check is
  // under way. Never above the limits; the listed ones never above these.
  std::atomic<int64_t> slots_{0};
  std::atomic<int64_t> slotBytes_{0};
  std::atomic<bool> notifiedTxsAvailable_{false};
  alignas(64) std::shared_ptr<TxsAvailableQueue> txsAvailable_;  // set once, before use
  const config::MempoolConfig config_;
  alignas(64) updateLock updateMtx_;  // released by the block executor's worker, not the locking thread
  alignas(64) PreCheckFunc preCheck_;
  PostCheckFunc postCheck_;
  std::unique_ptr<libs::clist::CList> txs_;
  std::shared_ptr<proxy::AppConnMempool> proxyAppConn_;
  recheck recheck_;
  // The index of the list by key, in shards by the key's first byte (a
  // digest byte, so the shards fill evenly): checks of different
  // transactions seldom wait for each other. A shard's lock covers its map
  // and the list's push or removal that goes with each of its entries, so
  // its holder may wait for the list's lock: enough shards that others
  // seldom wait behind it. Not many more: Flush holds every shard's lock at
  // once, and ThreadSanitizer follows at most 64 locks held by one thread.
  static constexpr size_t kIndexShards = 32;
  using indexMap = std::unordered_map<types::TxKey, libs::clist::CElementRef, TxKeyHash>;
  struct alignas(64) indexShard {
    framework::core::AdaptiveMutex mu;
    indexMap txs;
  };
  indexShard& shardOf(const types::TxKey& key) const { return index_[key[0] % kIndexShards]; }
  mutable std::array<indexShard, kIndexShards> index_;
  std::unique_ptr<TxCache> cache_;
  libs::log::LoggerRef logger_;
  MetricsPtr metrics_;

  friend CListMempoolOption WithPreCheck(PreCheckFunc f);
  friend CListMempoolOption WithPostCheck(PostCheckFunc f);
  friend CListMempoolOption WithMetrics(MetricsPtr m);
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_CLIST_MEMPOOL_H_
