// The application-side mempool: the engine's own view of pending
// transactions, kept apart from the consensus engine's pool. CheckTx inserts
// what passes its checks with the gas it wants, the proposal handler selects
// from it, and transaction execution removes what failed a re-check or ran
// in a block.
//
//   Mempool, ExtMempool   the pool interfaces (ExtMempool adds removal with a
//                         reason and a guarded walk)
//   NoOpMempool           keeps nothing (the pool of every negative capacity)
//   SenderNonceMempool    per-sender lists ordered by nonce (sender_nonce.h)
//
// Errors: ErrTxNotFound and ErrMempoolTxMaxCapacity are plain errors,
// compared by identity.
#ifndef FRAMEWORK_TYPES_MEMPOOL_MEMPOOL_H_
#define FRAMEWORK_TYPES_MEMPOOL_MEMPOOL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/handler.h"

namespace framework::types::mempool {

// The capacity that keeps nothing: the node's "mempool.max-txs" default.
inline constexpr int DefaultMaxTx = -1;

// "tx not found in mempool"
extern const errors::Error ErrTxNotFound;
// "pool reached max tx capacity"
extern const errors::Error ErrMempoolTxMaxCapacity;

struct InsertOption {
  uint64_t GasWanted = 0;  // the limit of the transaction's gas meter after the ante handler
};

struct PooledTx {
  std::shared_ptr<types::Tx> Tx;
  uint64_t GasWanted = 0;
};

// Who removes a transaction: "prepare_proposal.remove_invalid",
// "run_tx.recheck", "run_tx.finalize".
using RemovalCaller = std::string;

struct RemoveReason {
  RemovalCaller Caller;
  errors::Error Error;  // the cause; may be absent
};

// A signer of a transaction: the address of its public key and its sequence.
struct SignerData {
  AccAddress Signer;
  uint64_t Sequence = 0;
  // "SignerData{Signer: %s, Sequence: %d}" with the bech32 text.
  std::string String() const;
};

class Iterator {
 public:
  virtual ~Iterator() = default;
  // The next position, or null at the end.
  virtual std::unique_ptr<Iterator> Next() = 0;
  virtual const PooledTx& Tx() const = 0;
};

// Answers whether the walk goes on.
using SelectCallback = std::function<bool(const PooledTx& tx)>;

class Mempool {
 public:
  virtual ~Mempool() = default;
  virtual int CountTx() = 0;
  virtual errors::Error Insert(const core::RequestContext& ctx, std::shared_ptr<types::Tx> tx, InsertOption opt) = 0;
  virtual errors::Error Remove(const types::Tx& tx) = 0;
  // The pooled transactions in selection order; null when there are none.
  // The iterator reads the pool without its lock: keep insertions and
  // removals out while walking it (or walk with SelectBy).
  virtual std::unique_ptr<Iterator> Select(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs) = 0;
};

class ExtMempool : public Mempool {
 public:
  virtual errors::Error RemoveWithReason(const core::RequestContext& ctx, const types::Tx& tx,
                                         const RemoveReason& reason) = 0;
  // Walks the selection order while the callback answers true, holding the
  // pool's lock throughout: the callback must not call into the pool.
  virtual void SelectBy(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs,
                        const SelectCallback& callback) = 0;
};

// The pool's SelectBy when it has one; otherwise Select and its iterator.
void SelectBy(const core::RequestContext& ctx, Mempool& pool, const std::vector<core::Bytes>& txs,
              const SelectCallback& callback);
// The pool's RemoveWithReason when it has one; otherwise its Remove.
errors::Error RemoveWithReason(const core::RequestContext& ctx, Mempool& pool, const types::Tx& tx,
                               RemovalCaller caller, errors::Error cause);

// Keeps nothing: every call succeeds and selects nothing.
class NoOpMempool final : public ExtMempool {
 public:
  int CountTx() override { return 0; }
  errors::Error Insert(const core::RequestContext&, std::shared_ptr<types::Tx>, InsertOption) override { return {}; }
  errors::Error Remove(const types::Tx&) override { return {}; }
  std::unique_ptr<Iterator> Select(const core::RequestContext&, const std::vector<core::Bytes>&) override {
    return nullptr;
  }
  errors::Error RemoveWithReason(const core::RequestContext&, const types::Tx&, const RemoveReason&) override {
    return {};
  }
  void SelectBy(const core::RequestContext&, const std::vector<core::Bytes>&, const SelectCallback&) override {}
};

// The signers of a transaction for the proposal handler.
class SignerExtractionAdapter {
 public:
  virtual ~SignerExtractionAdapter() = default;
  virtual errors::Result<std::vector<SignerData>> GetSigners(const types::Tx& tx) const = 0;
};

// One entry per signature, in order: the address of its public key and its
// sequence; the error of reading the signatures is returned. (Every
// transaction here is the one wrapper, which always offers its signatures.)
// A signature without a public key fails.
class DefaultSignerExtractionAdapter final : public SignerExtractionAdapter {
 public:
  errors::Result<std::vector<SignerData>> GetSigners(const types::Tx& tx) const override;
};

}  // namespace framework::types::mempool

#endif  // FRAMEWORK_TYPES_MEMPOOL_MEMPOOL_H_
