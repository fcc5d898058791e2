#include "engine/mempool/clist_mempool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <shared_mutex>

#include <fmt/format.h>

#include "framework/core/request_context.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::mempool {

namespace pb = ::olvenar::aci;
using libs::clist::CElementRef;

namespace {

// The response's text, built only for a logger that keeps debug lines.
std::string resText(const libs::log::LoggerRef& logger, const pb::ResponseCheckTx& r) {
  return logger->Enabled(libs::log::Level::kDebug) ? r.ShortDebugString() : std::string();
}

// A byte list in its default text form: "[1 2 3]".
std::string byteListText(const framework::core::Bytes& b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(b[i])));
  }
  return out + "]";
}

}  // namespace

bool mempoolTx::isSender(uint16_t id) const {
  std::lock_guard l(mu_);
  const auto first = firstSenders_.begin() + numFirst_;
  return std::find(firstSenders_.begin(), first, id) != first ||
         std::find(moreSenders_.begin(), moreSenders_.end(), id) != moreSenders_.end();
}

bool mempoolTx::addSender(uint16_t id) {
  std::lock_guard l(mu_);
  const auto first = firstSenders_.begin() + numFirst_;
  if (std::find(firstSenders_.begin(), first, id) != first ||
      std::find(moreSenders_.begin(), moreSenders_.end(), id) != moreSenders_.end()) {
    return true;
  }
  if (numFirst_ < kInlineSenders) {
    firstSenders_[numFirst_++] = id;
  } else {
    moreSenders_.push_back(id);
  }
  return false;
}

namespace {

// An entry and the list element that holds it: the element's value is the
// entry's address.
struct listedTx {
  listedTx(int64_t height, int64_t gas_wanted, framework::core::BytesView tx, uint16_t sender)
      : entry(height, gas_wanted, tx, sender), elem(std::any(&entry)) {}
  mempoolTx entry;
  libs::clist::CElement elem;
};

// The entry, the reference counts of its handles and the transaction's
// bytes share one allocation, laid out in that order: a pool keeps one
// allocation per transaction, and the caller's bytes go back to the
// thread that made them, whose next transaction reuses them.
constexpr size_t kCountsRoom = 64;  // the handles' control block

struct listedBlock {
  char* start;
  size_t size;
  void free() const { ::operator delete(start, size, std::align_val_t{alignof(listedTx)}); }
};

// Hands the handles' control block the room kept for it behind the entry;
// giving it back frees the whole allocation (the last handle, weak ones
// included, is gone by then).
template <typename T>
struct countsRoom {
  using value_type = T;
  listedBlock block;
  explicit countsRoom(listedBlock b) : block(b) {}
  template <typename U>
  countsRoom(const countsRoom<U>& o) : block(o.block) {}  // NOLINT: rebinding
  T* allocate(size_t n) {
    static_assert(sizeof(T) <= kCountsRoom && alignof(T) <= alignof(listedTx));
    if (n != 1) throw std::bad_alloc();
    return reinterpret_cast<T*>(block.start + sizeof(listedTx));
  }
  void deallocate(T*, size_t) { block.free(); }
  template <typename U>
  bool operator==(const countsRoom<U>& o) const {
    return block.start == o.block.start;
  }
};

std::shared_ptr<listedTx> makeListed(int64_t height, int64_t gas_wanted, framework::core::BytesView tx,
                                     uint16_t sender) {
  listedBlock block{nullptr, sizeof(listedTx) + kCountsRoom + tx.size()};
  block.start = static_cast<char*>(::operator new(block.size, std::align_val_t{alignof(listedTx)}));
  char* const bytes = block.start + sizeof(listedTx) + kCountsRoom;
  if (!tx.empty()) std::memcpy(bytes, tx.data(), tx.size());
  listedTx* p;
  try {
    p = new (block.start) listedTx(height, gas_wanted, framework::core::BytesView(bytes, tx.size()), sender);
  } catch (...) {
    block.free();
    throw;
  }
  // The memory is freed by the control block, not by the deleter.
  return std::shared_ptr<listedTx>(p, [](listedTx* l) { l->~listedTx(); }, countsRoom<listedTx>(block));
}

mempoolTx* entryOf(const libs::clist::CElement& e) { return *std::any_cast<mempoolTx*>(&e.Value); }

// The entry, kept alive by its element.
mempoolTxPtr entryRef(const CElementRef& e) { return mempoolTxPtr(e, entryOf(*e)); }

}  // namespace

const mempoolTx& TxOf(const libs::clist::CElement& e) { return *entryOf(e); }

CListMempoolOption WithPreCheck(PreCheckFunc f) {
  return [f = std::move(f)](CListMempool& m) { m.preCheck_ = f; };
}
CListMempoolOption WithPostCheck(PostCheckFunc f) {
  return [f = std::move(f)](CListMempool& m) { m.postCheck_ = f; };
}
CListMempoolOption WithMetrics(MetricsPtr metrics) {
  return [metrics = std::move(metrics)](CListMempool& m) { m.metrics_ = metrics; };
}

CListMempool::CListMempool(const config::MempoolConfig& cfg, std::shared_ptr<proxy::AppConnMempool> proxy_app_conn,
                           int64_t height, std::vector<CListMempoolOption> options)
    : height_(height),
      config_(cfg),
      txs_(libs::clist::New()),
      proxyAppConn_(std::move(proxy_app_conn)),
      logger_(libs::log::NewNopLogger()),
      metrics_(NopMetrics()) {
  const size_t listBound = static_cast<size_t>(std::max<int64_t>(config_.Size, 0));
  for (indexShard& sh : index_) sh.txs.reserve(firstBuckets(listBound, kIndexShards));
  if (config_.CacheSize > 0) {
    cache_ = std::make_unique<LRUTxCache>(static_cast<size_t>(config_.CacheSize));
  } else {
    cache_ = std::make_unique<NopTxCache>();
  }
  proxyAppConn_->SetResponseCallback(
      [this](const pb::Request& req, const pb::Response& res) { globalCb(req, res); });
  for (auto& o : options) o(*this);
}

CListMempool::~CListMempool() { proxyAppConn_->SetResponseCallback(nullptr); }

Error CListMempool::reserve(size_t tx_size) {
  const int64_t len = static_cast<int64_t>(tx_size);
  int64_t n = slots_.load();
  do {
    if (n >= config_.Size) return ErrMempoolIsFull::Make(n, config_.Size, slotBytes_.load(), config_.MaxTxsBytes);
  } while (!slots_.compare_exchange_weak(n, n + 1));
  int64_t b = slotBytes_.load();
  do {
    if (len + b > config_.MaxTxsBytes) {
      slots_.fetch_sub(1);
      return ErrMempoolIsFull::Make(n, config_.Size, b, config_.MaxTxsBytes);
    }
  } while (!slotBytes_.compare_exchange_weak(b, b + len));
  if (recheck_.state.load() == recheckStateFull) {
    release(tx_size);
    return ErrRecheckFull;
  }
  return {};
}

void CListMempool::release(size_t tx_size) {
  slotBytes_.fetch_sub(static_cast<int64_t>(tx_size));
  slots_.fetch_sub(1);
}

Error CListMempool::CheckTx(types::Tx tx, CheckTxCallback cb, const TxInfo& info) {
  std::shared_lock lock(updateMtx_);
  const size_t txSize = tx.size();
  // The place is taken before the application is asked and given back when
  // the transaction is not added: checks under way together can never
  // overfill the pool, and one that finds it full is refused here, with an
  // error, rather than dropped after an accepting answer.
  if (Error err = reserve(txSize)) {
    metrics_->RejectedTxs->Add(1);
    return err;
  }
  bool handedOver = false;
  struct Giveback {
    CListMempool* m;
    size_t size;
    const bool& handedOver;
    ~Giveback() {
      if (!handedOver) m->release(size);
    }
  } giveback{this, txSize, handedOver};
  if (static_cast<int64_t>(txSize) > config_.MaxTxBytes) return ErrTxTooLarge::Make(config_.MaxTxBytes, txSize);
  if (preCheck_) {
    if (Error err = preCheck_(tx)) return ErrPreCheck::Make(err);
  }
  if (Error err = proxyAppConn_->Error()) return ErrAppConnMempool::Make(err);

  const types::TxKey key = tx.Key();
  if (!cache_->PushKey(key)) {
    metrics_->AlreadyReceivedTxs->Add(1);
    if (auto e = getTx(key)) e->addSender(info.SenderID);
    return ErrTxInCache;
  }

  // One request a thread, its buffer reused: the client copies what it
  // keeps before returning.
  thread_local pb::RequestCheckTx req;
  req.set_tx(tx.Bytes());
  req.set_type(pb::NEW);
  // Held once: a copy per call is a reference count every submitting
  // thread writes.
  static const framework::core::RequestContextRef background = framework::core::Background();
  auto reqRes = proxyAppConn_->CheckTxAsync(background, req);
  if (!reqRes) {
    // A connection that reports no failure of its own answered with the
    // application's error for this one transaction: that transaction is
    // refused, the node goes on.
    if (Error connErr = proxyAppConn_->Error()) {
      throw framework::errors::Panic(
          fmt::format("CheckTx request for tx {} failed: {}", byteListText(tx.Hash()), connErr.Message()));
    }
    logger_->Error("application failed to check transaction", {"tx", keyHex(key), "err", reqRes.error()});
    metrics_->FailedTxs->Add(1);
    cache_->RemoveKey(key);
    return reqRes.error();
  }
  // From here the answer's handler owns the reserved place.
  handedOver = true;
  // In process the answer is there already: handled here, without a
  // callback to allocate.
  if (auto res = (*reqRes)->DeliveredResponse()) {
    reqResCb(std::move(tx), key, info, cb, *res);
    return {};
  }
  // Called once: the transaction moves on into its entry.
  (*reqRes)->SetCallback([this, tx = std::move(tx), key, info, cb = std::move(cb)](const pb::Response& res) mutable {
    reqResCb(std::move(tx), key, info, cb, res);
  });
  return {};
}

void CListMempool::reqResCb(types::Tx tx, const types::TxKey& key, const TxInfo& info, const CheckTxCallback& cb,
                            const pb::Response& res) {
  if (recheck_.state.load() != recheckStateIdle) {
    throw framework::errors::Panic(fmt::format("rechecking has not finished; cannot check new tx {}", keyHex(key)));
  }
  resCbFirstTime(std::move(tx), key, info, res);
  metrics_->Size->Set(static_cast<double>(Size()));
  metrics_->SizeBytes->Set(static_cast<double>(SizeBytes()));
  if (cb) cb(res.has_check_tx() ? res.check_tx() : pb::ResponseCheckTx::default_instance());
}

void CListMempool::resCbFirstTime(types::Tx tx, const types::TxKey& key, const TxInfo& info,
                                  const pb::Response& res) {
  if (!res.has_check_tx()) {
    release(tx.size());
    return;
  }
  const pb::ResponseCheckTx& r = res.check_tx();
  const bool debug = logger_->Enabled(libs::log::Level::kDebug);
  Error postErr;
  if (postCheck_) postErr = postCheck_(tx, r);
  if (r.code() != 0 || postErr) {
    if (debug) {
      logger_->Debug("rejected bad transaction", {"tx", keyHex(key), "peerID", info.SenderP2PID, "res",
                                                  resText(logger_, r), "err", postErr});
    }
    metrics_->FailedTxs->Add(1);
    if (!config_.KeepInvalidTxsInCache) cache_->RemoveKey(key);
    release(tx.size());
    return;
  }
  // The place was reserved by CheckTx: no second capacity test here.
  auto listed = makeListed(height_.load(), r.gas_wanted(), tx.Bytes(), info.SenderID);
  if (mempoolTxPtr existing = addTx(key, CElementRef(listed, &listed->elem))) {
    release(tx.size());
    existing->addSender(info.SenderID);
    if (debug) {
      logger_->Debug("transaction already there, not adding it again",
                     {"tx", keyHex(key), "res", resText(logger_, r), "height", height_.load(), "total", Size()});
    }
    metrics_->RejectedTxs->Add(1);
    return;
  }
  if (debug) {
    logger_->Debug("added good transaction",
                   {"tx", keyHex(key), "res", resText(logger_, r), "height", height_.load(), "total", Size()});
  }
  notifyTxsAvailable();
}

// Adds the entry unless its key is listed already (two submissions of the
// same bytes without a cache); then the entry already there.
mempoolTxPtr CListMempool::addTx(const types::TxKey& key, CElementRef elem) {
  const int64_t len = static_cast<int64_t>(TxOf(elem).Size());
  // The index entry is made before the shard is locked, and an unused one
  // freed after.
  indexMap::node_type fresh = detachedNode<indexMap>(key), unused;
  fresh.mapped() = std::move(elem);
  {
    indexShard& sh = shardOf(key);
    std::lock_guard l(sh.mu);
    auto r = sh.txs.insert(std::move(fresh));
    if (!r.inserted) {
      unused = std::move(r.node);
      return entryRef(r.position->second);
    }
    try {
      txs_->PushBackElement(r.position->second);
    } catch (...) {
      unused = sh.txs.extract(r.position);  // no entry without its element
      throw;
    }
    txsBytes_.fetch_add(len);
    txsCount_.fetch_add(1);
  }
  metrics_->TxSizeBytes->Observe(static_cast<double>(len));
  return nullptr;
}

bool CListMempool::hasTx(const types::TxKey& key) const {
  indexShard& sh = shardOf(key);
  std::lock_guard l(sh.mu);
  return sh.txs.contains(key);
}

mempoolTxPtr CListMempool::getTx(const types::TxKey& key) const {
  indexShard& sh = shardOf(key);
  std::lock_guard l(sh.mu);
  auto it = sh.txs.find(key);
  if (it == sh.txs.end()) return nullptr;
  return entryRef(it->second);
}

void CListMempool::notifyTxsAvailable() {
  if (Size() == 0) throw framework::errors::Panic("notified txs available but mempool is empty!");
  if (!txsAvailable_) return;
  bool expected = false;
  if (notifiedTxsAvailable_.compare_exchange_strong(expected, true)) (void)txsAvailable_->TrySend({});
}

void CListMempool::EnableTxsAvailable() { txsAvailable_ = std::make_shared<TxsAvailableQueue>(1); }

std::shared_ptr<TxsAvailableQueue> CListMempool::TxsAvailable() { return txsAvailable_; }

Error CListMempool::FlushAppConn() {
  if (Error err = proxyAppConn_->Flush(framework::core::Background())) return ErrFlushAppConn::Make(err);
  return {};
}

void CListMempool::Flush() {
  std::unique_lock lock(updateMtx_);
  // Places reserved by checks still under way stay theirs.
  slotBytes_.fetch_sub(txsBytes_.exchange(0));
  cache_->Reset();
  std::array<std::unique_lock<framework::core::AdaptiveMutex>, kIndexShards> locks;
  for (size_t i = 0; i < kIndexShards; ++i) locks[i] = std::unique_lock(index_[i].mu);
  slots_.fetch_sub(txsCount_.exchange(0));
  for (CElementRef e = txs_->Front(); e;) {
    CElementRef next = e->Next();
    txs_->Remove(e);
    e->DetachPrev();
    e = std::move(next);
  }
  for (indexShard& sh : index_) sh.txs.clear();
}

void CListMempool::Lock() {
  int32_t active = recheckStateActive;
  if (recheck_.state.compare_exchange_strong(active, recheckStateFull)) {
    logger_->Debug("the state of recheckFull has flipped");
  }
  updateMtx_.lock();
}

Error CListMempool::RemoveTxByKey(const types::TxKey& key) {
  indexShard& sh = shardOf(key);
  std::lock_guard l(sh.mu);
  auto it = sh.txs.find(key);
  if (it == sh.txs.end()) return ErrTxNotFound;
  CElementRef e = std::move(it->second);
  sh.txs.erase(it);
  // Bytes before count: a reader without the lock that sees the count fall
  // to zero finds the bytes gone too.
  const size_t len = TxOf(e).Size();
  txsBytes_.fetch_sub(static_cast<int64_t>(len));
  txsCount_.fetch_sub(1);
  release(len);
  txs_->Remove(e);
  e->DetachPrev();
  return {};
}

types::Txs CListMempool::ReapMaxBytesMaxGas(int64_t max_bytes, int64_t max_gas) {
  std::shared_lock lock(updateMtx_);
  types::Txs out;
  out.reserve(static_cast<size_t>(txsCount_.load()));
  int64_t runningSize = 0;
  int64_t runningGas = 0;
  txs_->ForEach([&](const libs::clist::CElement& e) {
    const mempoolTx& m = TxOf(e);
    runningSize += txEncodedSize(m.Size());
    if (max_bytes >= 0 && runningSize > max_bytes) return false;
    runningGas += m.GasWanted();
    if (max_gas >= 0 && runningGas > max_gas) return false;
    out.push_back(m.Tx());
    return true;
  });
  return out;
}

types::Txs CListMempool::ReapMaxTxs(int max) {
  std::shared_lock lock(updateMtx_);
  const int64_t len = txsCount_.load();
  const int64_t n = max < 0 ? len : std::min<int64_t>(max, len);
  types::Txs out;
  out.reserve(static_cast<size_t>(n));
  txs_->ForEach([&](const libs::clist::CElement& e) {
    if (static_cast<int64_t>(out.size()) >= n) return false;
    out.push_back(TxOf(e).Tx());
    return true;
  });
  return out;
}

// ---- update and recheck -----------------------------------------------------

Error CListMempool::Update(int64_t height, const types::Txs& txs, const ExecTxResults& results,
                           PreCheckFunc pre_check, PostCheckFunc post_check) {
  logger_->Debug("Update", {"height", height, "len(txs)", static_cast<int64_t>(txs.size())});
  height_.store(height);
  notifiedTxsAvailable_.store(false);
  if (pre_check) preCheck_ = std::move(pre_check);
  if (post_check) postCheck_ = std::move(post_check);
  for (size_t i = 0; i < txs.size(); ++i) {
    const types::Tx& tx = txs[i];
    const uint32_t code = static_cast<int>(i) < results.size() ? results[static_cast<int>(i)].code() : 0;
    if (code == 0) {
      (void)cache_->Push(tx);
    } else if (!config_.KeepInvalidTxsInCache) {
      cache_->Remove(tx);
    }
    const types::TxKey key = tx.Key();
    if (Error err = RemoveTxByKey(key); err && logger_->Enabled(libs::log::Level::kDebug)) {
      logger_->Debug("Committed transaction not in local mempool (not an error)", {"key", keyHex(key), "error", err});
    }
  }
  if (config_.Recheck) recheckTxs();
  if (Size() > 0) notifyTxsAvailable();
  metrics_->Size->Set(static_cast<double>(Size()));
  metrics_->SizeBytes->Set(static_cast<double>(SizeBytes()));
  return {};
}

void CListMempool::recheckTxs() {
  logger_->Debug("recheck txs", {"height", height_.load(), "num-txs", Size()});
  if (Size() == 0) return;
  if (recheck_.state.load() != recheckStateIdle) {
    throw framework::errors::Panic("Having more than one rechecking process at a time is not possible.");
  }
  {
    // A signal left by a response handled after an earlier timeout must
    // not end this recheck early.
    std::lock_guard d(recheck_.doneMu);
    recheck_.doneSignal = false;
  }
  CElementRef end;
  {
    std::lock_guard l(recheck_.mu);
    recheck_.cursor = txs_->Front();
    recheck_.end = end = txs_->Back();
    recheck_.numPendingTxs.store(0);
    recheck_.state.store(recheckStateActive);
  }
  const auto ctx = framework::core::Background();
  for (CElementRef e = txs_->Front(); e;) {
    const types::Tx tx = TxOf(e).Tx();
    recheck_.numPendingTxs.fetch_add(1);
    pb::RequestCheckTx req;
    req.set_tx(tx.Bytes());
    req.set_type(pb::RECHECK);
    auto reqRes = proxyAppConn_->CheckTxAsync(ctx, req);
    if (!reqRes) {
      if (Error connErr = proxyAppConn_->Error()) {
        throw framework::errors::Panic(
            fmt::format("(re-)CheckTx request for tx {} failed: {}", byteListText(tx.Hash()), connErr.Message()));
      }
      // The application failed on this transaction alone: it no longer
      // passes, as if it had answered with a failing code.
      logger_->Error("application failed to recheck transaction", {"tx", keyHex(tx.Key()), "err", reqRes.error()});
      if (recheck_.state.load() != recheckStateIdle) resCbRecheck(tx, nullptr);
    }
    if (e == end) break;
    e = e->Next();  // a removed entry keeps its link to its successor
  }
  (void)proxyAppConn_->Flush(ctx);
  {
    std::unique_lock d(recheck_.doneMu);
    const bool done = recheck_.doneCv.wait_for(d, config_.RecheckTimeout, [&] { return recheck_.doneSignal; });
    recheck_.doneSignal = false;
    d.unlock();
    if (!done) {
      std::lock_guard l(recheck_.mu);
      if (recheck_.state.load() != recheckStateIdle) {
        recheck_.cursor = nullptr;
        recheck_.end = nullptr;
        recheck_.state.store(recheckStateIdle);
        logger_->Error("timed out waiting for recheck responses");
      }
    }
  }
  if (int32_t n = recheck_.numPendingTxs.load(); n > 0) {
    logger_->Error("not all txs were rechecked", {"not-rechecked", static_cast<int64_t>(n)});
  }
  logger_->Debug("done rechecking txs", {"height", height_.load(), "num-txs", Size()});
}

void CListMempool::signalDone() {
  std::lock_guard d(recheck_.doneMu);
  recheck_.doneSignal = true;
  recheck_.doneCv.notify_all();
}

void CListMempool::globalCb(const pb::Request& req, const pb::Response& res) {
  if (!req.has_check_tx() || req.check_tx().type() != pb::RECHECK || !res.has_check_tx()) return;
  const types::Tx tx(req.check_tx().tx());
  if (recheck_.state.load() == recheckStateIdle) {
    logger_->Error("rechecking has finished; discard late recheck response", {"tx", keyHex(tx.Key())});
    return;
  }
  metrics_->RecheckTimes->Add(1);
  resCbRecheck(tx, &res.check_tx());
  metrics_->Size->Set(static_cast<double>(Size()));
}

// Responses come in request order; an entry whose response never comes is
// passed over. The search stops at `end`: a response that matches nothing
// up to there is not found, and the recheck is over.
bool CListMempool::findNextEntryMatching(const types::Tx& tx) {
  std::unique_lock l(recheck_.mu);
  bool found = false;
  while (recheck_.state.load() != recheckStateIdle && recheck_.cursor) {
    if (TxOf(recheck_.cursor).Bytes() == tx.Bytes()) {
      found = true;
      recheck_.numPendingTxs.fetch_sub(1);
      break;
    }
    if (recheck_.cursor == recheck_.end) break;
    recheck_.cursor = recheck_.cursor->Next();
  }
  if (!recheck_.cursor || recheck_.cursor == recheck_.end) {
    recheck_.cursor = nullptr;
    recheck_.end = nullptr;
    recheck_.state.store(recheckStateIdle);
  }
  if (recheck_.state.load() != recheckStateIdle) {
    recheck_.cursor = recheck_.cursor->Next();
    return found;
  }
  l.unlock();
  signalDone();
  return found;
}

void CListMempool::resCbRecheck(const types::Tx& tx, const pb::ResponseCheckTx* res) {
  if (!findNextEntryMatching(tx)) return;
  Error postErr;
  if (res && postCheck_) postErr = postCheck_(tx, *res);
  if (res && res->code() == 0 && !postErr) return;
  if (logger_->Enabled(libs::log::Level::kDebug)) {
    logger_->Debug("tx is no longer valid", {"tx", keyHex(tx.Key()), "res", res ? resText(logger_, *res) : std::string(),
                                             "postCheckErr", postErr});
  }
  if (Error err = RemoveTxByKey(tx.Key())) {
    logger_->Debug("Transaction could not be removed from mempool", {"err", err});
  }
  if (!config_.KeepInvalidTxsInCache) {
    cache_->Remove(tx);
    metrics_->EvictedTxs->Add(1);
  }
}

}  // namespace engine::mempool
