#include "framework/types/mempool/sender_nonce.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/x/auth/tx/builder.h"

namespace framework::types::mempool {

namespace {

// One selection: the whole interleaving, drawn when the selection begins,
// shared by the iterators of the selection.
//
// Each draw picks a sender uniformly among those with transactions left and
// takes its next one; a sender that runs out gives its slot to the last one
// (the order of the remaining senders plays no part, each draw being
// uniform over them). Drawing reads only the senders' positions, never a
// transaction, so it runs first and in one go; the walk afterwards knows
// where it goes next and asks the cache for entries a little ahead - with
// many senders every step lands somewhere else in memory.
//
// A walk under the pool's lock reads the pooled entries in place; an
// iterator, which outlives the lock, reads copies taken under it (kept), so
// removals and insertions while it is walked leave it pointing at what was
// selected.
struct Selection {
  std::vector<const PooledTx*> order;
  std::vector<PooledTx> kept;
  size_t pos = 0;

  static constexpr size_t kAhead = 16;

  // The next transaction in selection order; null when none is left.
  const PooledTx* Next() {
    if (pos >= order.size()) return nullptr;
    if (pos + kAhead < order.size()) __builtin_prefetch(order[pos + kAhead]);
    return order[pos++];
  }
};

// Senders in ascending order of their texts, each at its lowest nonce.
std::shared_ptr<Selection> Begin(const std::vector<const SenderNonceMempool::SenderTxs*>& senders, size_t count,
                                 math::Xoshiro256& rnd) {
  struct Cursor {
    const SenderNonceMempool::Entry* next;
    const SenderNonceMempool::Entry* end;
  };
  std::vector<Cursor> left;
  left.reserve(senders.size());
  for (size_t k = 0; k < senders.size(); ++k) {
    if (k + Selection::kAhead < senders.size()) __builtin_prefetch(senders[k + Selection::kAhead]);
    const SenderNonceMempool::SenderTxs& txs = *senders[k];
    left.push_back({txs.data(), txs.data() + txs.size()});
  }
  auto sel = std::make_shared<Selection>();
  sel->order.reserve(count);
  while (!left.empty()) {
    const size_t i = static_cast<size_t>(rnd.Intn(left.size()));
    Cursor& c = left[i];
    sel->order.push_back(&c.next->Tx);
    if (++c.next == c.end) {
      c = left.back();
      left.pop_back();
    }
  }
  for (size_t k = 0; k < Selection::kAhead && k < sel->order.size(); ++k) __builtin_prefetch(sel->order[k]);
  return sel;
}

class senderNonceMempoolIterator final : public Iterator {
 public:
  senderNonceMempoolIterator(std::shared_ptr<Selection> sel, const PooledTx* current)
      : sel_(std::move(sel)), current_(current) {}
  std::unique_ptr<Iterator> Next() override { return Step(sel_); }
  const PooledTx& Tx() const override { return *current_; }

  static std::unique_ptr<Iterator> Step(const std::shared_ptr<Selection>& sel) {
    const PooledTx* tx = sel->Next();
    if (tx == nullptr) return nullptr;
    return std::make_unique<senderNonceMempoolIterator>(sel, tx);
  }

 private:
  std::shared_ptr<Selection> sel_;
  const PooledTx* current_;
};

SenderNonceMempool::SenderTxs::iterator LowerBound(SenderNonceMempool::SenderTxs& list, uint64_t nonce) {
  return std::lower_bound(list.begin(), list.end(), nonce,
                          [](const SenderNonceMempool::Entry& e, uint64_t n) { return e.Nonce < n; });
}

}  // namespace

// ---- options ------------------------------------------------------------------

SenderNonceOption SenderNonceMaxTxOpt(int max_tx) {
  return [max_tx](SenderNonceMempool& p) { p.setMaxTx(max_tx); };
}

SenderNonceOption SenderNonceSeedOpt(int64_t seed) {
  return [seed](SenderNonceMempool& p) { p.setSeed(seed); };
}

// ---- nonces --------------------------------------------------------------------

errors::Result<uint64_t> ChooseNonce(uint64_t sequence, const types::Tx& tx) {
  if (!tx.GetUnordered()) return sequence;
  if (sequence != 0) return errors::Fail(errors::New("unordered txs must not have sequence set"));
  const auto ts = tx.GetTimeoutTimeStamp();
  int64_t ns = 0;
  // No timeout (the zero time) lies before the epoch, as does a negative
  // one; a time past the 64-bit nanosecond range has no nonce either.
  if (!ts || ts->first < 0 || __builtin_mul_overflow(ts->first, int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, int64_t{ts->second}, &ns) || ns < 0) {
    return errors::Fail(errors::New("invalid timestamp value"));
  }
  return static_cast<uint64_t>(ns);
}

// ---- the pool ------------------------------------------------------------------

SenderNonceMempool::SenderNonceMempool(const std::vector<SenderNonceOption>& options) {
  for (const SenderNonceOption& o : options) o(*this);
}

SenderNonceMempool::~SenderNonceMempool() = default;

errors::Result<SenderNonceMempool::Key> SenderNonceMempool::keyOf(const types::Tx& tx) const {
  auto sigs = tx.GetSignaturesV2();
  if (!sigs) return errors::Fail(sigs.error());
  if (sigs->empty()) return errors::Fail(errors::New("tx must have at least one signer"));
  const auto& first = sigs->front();
  if (!first.PubKey) return errors::Fail(errors::New("tx's first signer has no public key"));
  auto nonce = ChooseNonce(first.Sequence, tx);
  if (!nonce) return errors::Fail(nonce.error());
  return Key{AccAddress(first.PubKey->Address()).String(), *nonce};
}

int SenderNonceMempool::CountTx() {
  std::lock_guard lock(mtx_);
  return static_cast<int>(count_);
}

errors::Error SenderNonceMempool::Insert(const core::RequestContext&, std::shared_ptr<types::Tx> tx,
                                         InsertOption opt) {
  std::lock_guard lock(mtx_);
  if (maxTx_ > 0 && count_ >= static_cast<size_t>(maxTx_)) return ErrMempoolTxMaxCapacity;
  if (maxTx_ < 0) return {};
  auto key = keyOf(*tx);
  if (!key) return key.error();
  auto it = senders_.find(key->sender);
  if (it == senders_.end()) {
    it = senders_.emplace(std::move(key->sender), SenderTxs()).first;
    listsStale_ = true;
  }
  SenderTxs& list = it->second;
  auto at = LowerBound(list, key->nonce);
  if (at != list.end() && at->Nonce == key->nonce) {
    at->Tx = PooledTx{std::move(tx), opt.GasWanted};  // the same key: replaced
    return {};
  }
  list.insert(at, Entry{key->nonce, PooledTx{std::move(tx), opt.GasWanted}});
  ++count_;
  return {};
}

errors::Error SenderNonceMempool::removeLocked(const types::Tx& tx) {
  auto key = keyOf(tx);
  if (!key) return key.error();
  auto it = senders_.find(key->sender);
  if (it == senders_.end()) return ErrTxNotFound;
  SenderTxs& list = it->second;
  auto at = LowerBound(list, key->nonce);
  if (at == list.end() || at->Nonce != key->nonce) return ErrTxNotFound;
  list.erase(at);
  if (list.empty()) {
    senders_.erase(it);
    listsStale_ = true;
  }
  --count_;
  return {};
}

errors::Error SenderNonceMempool::Remove(const types::Tx& tx) {
  std::lock_guard lock(mtx_);
  return removeLocked(tx);
}

errors::Error SenderNonceMempool::RemoveWithReason(const core::RequestContext&, const types::Tx& tx,
                                                   const RemoveReason&) {
  std::lock_guard lock(mtx_);
  return removeLocked(tx);
}

std::unique_ptr<Iterator> SenderNonceMempool::Select(const core::RequestContext&, const std::vector<core::Bytes>&) {
  std::shared_ptr<Selection> sel;
  {
    std::lock_guard lock(mtx_);
    sel = Begin(senderLists(), count_, rnd_);
    sel->kept.reserve(sel->order.size());
    for (const PooledTx* tx : sel->order) sel->kept.push_back(*tx);
  }
  for (size_t i = 0; i < sel->kept.size(); ++i) sel->order[i] = &sel->kept[i];
  return senderNonceMempoolIterator::Step(sel);
}

void SenderNonceMempool::SelectBy(const core::RequestContext&, const std::vector<core::Bytes>&,
                                  const SelectCallback& callback) {
  std::lock_guard lock(mtx_);
  std::shared_ptr<Selection> sel = Begin(senderLists(), count_, rnd_);
  for (const PooledTx* tx = sel->Next(); tx != nullptr && callback(*tx); tx = sel->Next()) {
  }
}

const std::vector<const SenderNonceMempool::SenderTxs*>& SenderNonceMempool::senderLists() {
  if (listsStale_) {
    lists_.clear();
    lists_.reserve(senders_.size());
    for (const auto& [name, txs] : senders_) lists_.push_back(&txs);
    listsStale_ = false;
  }
  return lists_;
}

std::shared_ptr<types::Tx> SenderNonceMempool::NextSenderTx(std::string_view sender) {
  std::lock_guard lock(mtx_);
  auto it = senders_.find(sender);
  if (it == senders_.end() || it->second.empty()) return nullptr;
  return it->second.front().Tx.Tx;
}

}  // namespace framework::types::mempool
