#include "framework/types/mempool/sender_nonce.h"

#include <limits>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/x/auth/tx/builder.h"

namespace framework::types::mempool {

namespace {

// The senders still to be drawn from in one selection, each with its next
// transaction. Shared by the iterators of that selection. A drawn sender's
// slot is refilled from the back when it runs out: the order of the
// remaining senders plays no part, each draw being uniform over them.
struct Selection {
  struct Cursor {
    SenderNonceMempool::SenderTxs::const_iterator next, end;
  };
  std::vector<Cursor> senders;
  math::Rand* rnd = nullptr;

  // The next transaction of a drawn sender; null when none is left.
  const PooledTx* Draw() {
    if (senders.empty()) return nullptr;
    const size_t i = static_cast<size_t>(rnd->Intn(senders.size()));
    Cursor& c = senders[i];
    const PooledTx* tx = &c.next->second;
    if (++c.next == c.end) {
      c = senders.back();
      senders.pop_back();
    }
    return tx;
  }
};

// Senders in ascending order of their texts, each at its lowest nonce.
Selection Begin(const std::map<std::string, SenderNonceMempool::SenderTxs, std::less<>>& senders,
                math::Rand& rnd) {
  Selection sel;
  sel.rnd = &rnd;
  sel.senders.reserve(senders.size());
  for (const auto& [name, txs] : senders) sel.senders.push_back({txs.begin(), txs.end()});
  return sel;
}

class senderNonceMempoolIterator final : public Iterator {
 public:
  senderNonceMempoolIterator(std::shared_ptr<Selection> sel, const PooledTx* current)
      : sel_(std::move(sel)), current_(current) {}
  std::unique_ptr<Iterator> Next() override { return Step(sel_); }
  const PooledTx& Tx() const override { return *current_; }

  static std::unique_ptr<Iterator> Step(const std::shared_ptr<Selection>& sel) {
    const PooledTx* tx = sel->Draw();
    if (tx == nullptr) return nullptr;
    return std::make_unique<senderNonceMempoolIterator>(sel, tx);
  }

 private:
  std::shared_ptr<Selection> sel_;
  const PooledTx* current_;
};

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
  if (it == senders_.end()) it = senders_.emplace(std::move(key->sender), SenderTxs()).first;
  auto [slot, added] = it->second.insert_or_assign(key->nonce, PooledTx{std::move(tx), opt.GasWanted});
  (void)slot;
  if (added) ++count_;
  return {};
}

errors::Error SenderNonceMempool::removeLocked(const types::Tx& tx) {
  auto key = keyOf(tx);
  if (!key) return key.error();
  auto it = senders_.find(key->sender);
  if (it == senders_.end()) return ErrTxNotFound;
  if (it->second.erase(key->nonce) == 0) return ErrTxNotFound;
  if (it->second.empty()) senders_.erase(it);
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
  std::lock_guard lock(mtx_);
  auto sel = std::make_shared<Selection>(Begin(senders_, rnd_));
  return senderNonceMempoolIterator::Step(sel);
}

void SenderNonceMempool::SelectBy(const core::RequestContext&, const std::vector<core::Bytes>&,
                                  const SelectCallback& callback) {
  std::lock_guard lock(mtx_);
  Selection sel = Begin(senders_, rnd_);
  for (const PooledTx* tx = sel.Draw(); tx != nullptr && callback(*tx); tx = sel.Draw()) {
  }
}

std::shared_ptr<types::Tx> SenderNonceMempool::NextSenderTx(std::string_view sender) {
  std::lock_guard lock(mtx_);
  auto it = senders_.find(sender);
  if (it == senders_.end() || it->second.empty()) return nullptr;
  return it->second.begin()->second.Tx;
}

}  // namespace framework::types::mempool
