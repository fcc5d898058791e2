// SenderNonceMempool: pooled transactions per sender, each sender's kept in
// ascending nonce order, selected in a random interleaving of senders that
// keeps every sender's nonce order.
//
// The sender of a transaction is the bech32 account text of its first
// signature's public key, its nonce ChooseNonce of that signature's
// sequence. A transaction whose first signature has no public key has no
// sender and is neither pooled nor removed.
//
// Capacity (SenderNonceMaxTxOpt): negative stores nothing (every insertion
// succeeds), 0 is unbounded, positive refuses an insertion once that many
// are pooled with ErrMempoolTxMaxCapacity - also one that would only replace
// the pooled transaction of the same sender and nonce.
//
// The interleaving comes from the pool's pseudo-random generator, seeded
// from the system's cryptographic source (8 bytes, big-endian, as a signed
// 64-bit seed), so each node orders senders differently; SenderNonceSeedOpt
// fixes the seed (tests).
//
// Thread safety: one mutex guards every operation for its whole duration,
// SelectBy with all its callback calls (which must not call into the pool).
// Select returns with the lock released: its iterator walks a copy of the
// selection taken under the lock, so insertions and removals meanwhile (such
// as removing each transaction found invalid) leave it intact.
// The generator is shared by all selections.
#ifndef FRAMEWORK_TYPES_MEMPOOL_SENDER_NONCE_H_
#define FRAMEWORK_TYPES_MEMPOOL_SENDER_NONCE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/math/rand.h"
#include "framework/types/mempool/mempool.h"

namespace framework::types::mempool {

class SenderNonceMempool;
using SenderNonceOption = std::function<void(SenderNonceMempool&)>;

// Sets the capacity.
SenderNonceOption SenderNonceMaxTxOpt(int max_tx);
// Seeds the generator with `seed` in place of the system's random source.
SenderNonceOption SenderNonceSeedOpt(int64_t seed);

// The key a transaction takes in its sender's list: for an unordered
// transaction its timeout time in nanoseconds since the Unix epoch ("unordered
// txs must not have sequence set" for a non-zero sequence; "invalid timestamp
// value" for a time before the epoch, none at all, or one past the 64-bit
// range), else the sequence.
errors::Result<uint64_t> ChooseNonce(uint64_t sequence, const types::Tx& tx);

class SenderNonceMempool final : public ExtMempool {
 public:
  // Capacity DefaultMaxTx unless an option sets one. Panics when the
  // system's random source cannot be read.
  explicit SenderNonceMempool(const std::vector<SenderNonceOption>& options = {});
  ~SenderNonceMempool() override;

  int CountTx() override;
  // Stores {tx, the option's gas} under (sender, nonce), replacing what
  // that key held.
  errors::Error Insert(const core::RequestContext& ctx, std::shared_ptr<types::Tx> tx, InsertOption opt) override;
  // ErrTxNotFound when (sender, nonce) is not pooled.
  errors::Error Remove(const types::Tx& tx) override;
  // Remove; the reason is not used.
  errors::Error RemoveWithReason(const core::RequestContext& ctx, const types::Tx& tx,
                                 const RemoveReason& reason) override;
  // The byte strings are not used.
  std::unique_ptr<Iterator> Select(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs) override;
  void SelectBy(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs,
                const SelectCallback& callback) override;

  // The sender's pooled transaction with the lowest nonce; null when none.
  std::shared_ptr<types::Tx> NextSenderTx(std::string_view sender);

  // The options' setters.
  void setMaxTx(int max_tx) { maxTx_ = max_tx; }
  void setSeed(int64_t seed) { rnd_.Seed(static_cast<uint64_t>(seed)); }

  // One sender's transactions in ascending nonce order, one per nonce: a
  // flat list, since a selection walks every sender's list in turn.
  struct Entry {
    uint64_t Nonce = 0;
    PooledTx Tx;
  };
  using SenderTxs = std::vector<Entry>;

 private:
  struct Key {
    std::string sender;
    uint64_t nonce = 0;
  };
  errors::Result<Key> keyOf(const types::Tx& tx) const;
  errors::Error removeLocked(const types::Tx& tx);
  const std::vector<const SenderTxs*>& senderLists();  // caller holds mtx_

  std::mutex mtx_;
  std::map<std::string, SenderTxs, std::less<>> senders_;
  // senders_'s lists in its order, rebuilt by the first selection after a
  // sender comes or goes: a selection starts at every sender, and stepping
  // through the map's scattered nodes costs more than the walk itself.
  std::vector<const SenderTxs*> lists_;
  bool listsStale_ = false;
  math::Xoshiro256 rnd_{math::SecureSeed()};  // guarded by mtx_
  int maxTx_ = DefaultMaxTx;
  size_t count_ = 0;  // pooled (sender, nonce) pairs
};

}  // namespace framework::types::mempool

#endif  // FRAMEWORK_TYPES_MEMPOOL_SENDER_NONCE_H_
