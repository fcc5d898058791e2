// TxIndexer: what every transaction indexer offers, and the Batch of one
// block's results. The indexer service hands each committed block's
// results to AddBatch; the RPC layer's transaction lookup and search call
// Get and Search.
//
// Implementations: the key-value indexer (kv/), the PostgreSQL sink's
// adapter (engine/state/indexer/sink/psql/) and the null indexer (null/).
// AddBatch and Index are called from one task; Get and Search only read and
// may run beside them.
#ifndef ENGINE_STATE_TXINDEX_INDEXER_H_
#define ENGINE_STATE_TXINDEX_INDEXER_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/libs/pubsub/query/query.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "olvenar/aci/types.pb.h"

namespace engine::state::txindex {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;
using olvenar::aci::TxResult;

// The results of one block, one position per transaction.
struct Batch {
  std::vector<TxResult> Ops;

  // A batch of n empty positions.
  explicit Batch(size_t n = 0) : Ops(n) {}
  // A copy owns every result it holds.
  Batch(const Batch& other) : Ops(other.Ops) {}
  Batch(Batch&& other) noexcept : Ops(std::move(other.Ops)), owners_(std::move(other.owners_)) {}
  Batch& operator=(const Batch& other) {
    if (this != &other) {
      std::vector<TxResult> copy(other.Ops);
      release();
      Ops = std::move(copy);
    }
    return *this;
  }
  Batch& operator=(Batch&& other) noexcept {
    if (this != &other) {
      release();
      Ops = std::move(other.Ops);
      owners_ = std::move(other.owners_);
    }
    return *this;
  }
  ~Batch() { release(); }

  // Places the result at the position of its Index, which the block's
  // numbering keeps inside the batch (a larger index grows it). Always
  // succeeds.
  Error Add(const TxResult& result) {
    TxResult& op = place(result);
    op = result;
    return {};
  }
  // The same, the execution result read in place from `result`, which
  // `owner` keeps alive for as long as the batch holds it: the indexer does
  // not copy each transaction's events out of the block's event.
  Error Add(const TxResult& result, std::shared_ptr<const void> owner) {
    TxResult& op = place(result);
    op.set_height(result.height());
    op.set_index(result.index());
    op.set_tx(result.tx());
    if (result.has_result()) {
      // Only read through a const batch; handed back (release) before the
      // position would delete it.
      op.unsafe_arena_set_allocated_result(const_cast<olvenar::aci::ExecTxResult*>(&result.result()));
      owners_[result.index()] = std::move(owner);
    }
    return {};
  }
  size_t Size() const { return Ops.size(); }

 private:
  TxResult& place(const TxResult& result) {
    const size_t i = result.index();
    if (i >= Ops.size()) Ops.resize(i + 1);
    if (i < owners_.size() && owners_[i]) {
      (void)Ops[i].unsafe_arena_release_result();
      owners_[i].reset();
    }
    if (owners_.size() < Ops.size()) owners_.resize(Ops.size());
    return Ops[i];
  }
  void release() noexcept {
    for (size_t i = 0; i < owners_.size() && i < Ops.size(); ++i) {
      if (owners_[i]) (void)Ops[i].unsafe_arena_release_result();
    }
    owners_.clear();
  }
  std::vector<std::shared_ptr<const void>> owners_;  // set where a result is borrowed
};

// A batch of n empty positions.
inline Batch NewBatch(size_t n) { return Batch(n); }

// Where one matching transaction is: what a paged search needs to order and
// page the matches before it loads any record.
struct TxSearchKey {
  int64_t Height = 0;
  uint32_t Index = 0;
  std::array<uint8_t, 32> Hash{};  // SHA-256 of the transaction

  BytesView HashView() const { return {reinterpret_cast<const char*>(Hash.data()), Hash.size()}; }
};

// "the indexer keeps no indexed height": IndexedHeight of an indexer with
// nowhere to keep one; compared by identity.
extern const Error ErrIndexedHeightNotKept;

class TxIndexer {
 public:
  virtual ~TxIndexer() = default;

  // Indexes every result of one block.
  virtual Error AddBatch(const Batch& b) = 0;
  // The stored result of the transaction with that hash, or none.
  virtual Result<std::optional<TxResult>> Get(BytesView hash) = 0;
  // Indexes one result.
  virtual Error Index(const TxResult& result) = 0;
  // The results whose events match the query (an absent query has no
  // conditions), in no defined order.
  virtual Result<std::vector<TxResult>> Search(const RequestContextRef& ctx,
                                               const engine::libs::pubsub::query::Query& q) = 0;
  virtual void SetLogger(engine::libs::log::LoggerRef logger) = 0;

  // The height up to which every committed block has been handed to both
  // indexers (blocks whose indexing failed count as handed), or none when
  // nothing is recorded yet; the indexer service catches up from there at
  // start. ErrIndexedHeightNotKept from an indexer that cannot keep it (the
  // default).
  virtual Result<std::optional<int64_t>> IndexedHeight() { return framework::errors::Fail(ErrIndexedHeightNotKept); }
  // Records that height, after both indexers had the block. A height lost
  // to a crash only makes the next start index that block again, which
  // every indexer takes as a no-op, so the write need not be synced.
  // The default does nothing.
  virtual Error SetIndexedHeight(int64_t height) {
    (void)height;
    return {};
  }

  // The same matches as Search, each only as its key, so that a caller that
  // pages them holds a few dozen bytes per match instead of every record.
  // This default runs Search; an indexer that can do better overrides it.
  virtual Result<std::vector<TxSearchKey>> SearchKeys(const RequestContextRef& ctx,
                                                      const engine::libs::pubsub::query::Query& q) {
    auto all = Search(ctx, q);
    if (!all) return framework::errors::Fail(all.error());
    std::vector<TxSearchKey> keys;
    keys.reserve(all->size());
    for (const TxResult& r : *all) {
      TxSearchKey k{r.height(), r.index(), {}};
      const std::string digest = HashOf(r.tx());
      std::copy_n(digest.begin(), std::min(digest.size(), k.Hash.size()), k.Hash.begin());
      keys.push_back(k);
    }
    return keys;
  }

 protected:
  // SHA-256 of the transaction bytes.
  static std::string HashOf(std::string_view tx);
};

using TxIndexerPtr = std::shared_ptr<TxIndexer>;


}  // namespace engine::state::txindex

#endif  // ENGINE_STATE_TXINDEX_INDEXER_H_
