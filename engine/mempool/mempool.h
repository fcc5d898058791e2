// The contract of the engine's transaction pools, as the consensus state,
// the block executor and the RPC server see it. The list mempool, the
// application-owned mempool and the no-op mempool implement it.
//
// Thread safety: every operation may be called from any task. Lock and
// Unlock give exclusive hold: while it is held no transaction is checked,
// added, reaped or removed. Update must be called with the mempool held.
#ifndef ENGINE_MEMPOOL_MEMPOOL_H_
#define ENGINE_MEMPOOL_MEMPOOL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "engine/types/tx.h"
#include "framework/core/queue.h"
#include "framework/errors/errors.h"

namespace olvenar::aci {
class ExecTxResult;
class ResponseCheckTx;
}  // namespace olvenar::aci

namespace engine::mempool {

using framework::errors::Error;

// A block's transaction results, in block order, as the application's
// answer holds them: read in place, never copied for the pool.
using ExecTxResults = google::protobuf::RepeatedPtrField<olvenar::aci::ExecTxResult>;

// The short ID of local submissions.
inline constexpr uint16_t UnknownPeerID = 0;

// Where a transaction came from.
struct TxInfo {
  uint16_t SenderID = UnknownPeerID;  // the mempool's short ID of the sending peer
  std::string SenderP2PID;            // the sender's node ID; empty for local submissions
};

// Refuses a transaction before the application sees it.
using PreCheckFunc = std::function<Error(const types::Tx& tx)>;
// Refuses a transaction after the application's CheckTx answer.
using PostCheckFunc = std::function<Error(const types::Tx& tx, const olvenar::aci::ResponseCheckTx& res)>;
// Receives the application's CheckTx answer of a submitted transaction.
using CheckTxCallback = std::function<void(const olvenar::aci::ResponseCheckTx& res)>;

// The signal that transactions are available (one value per height).
struct TxsAvailableSignal {};
using TxsAvailableQueue = framework::core::Queue<TxsAvailableSignal>;

class Mempool {
 public:
  virtual ~Mempool() = default;

  // Submits a transaction; `cb` (may be empty) later receives the answer.
  virtual Error CheckTx(types::Tx tx, CheckTxCallback cb, const TxInfo& info) = 0;
  // Turns on the once-per-height signal of TxsAvailable.
  virtual void EnableTxsAvailable() = 0;
  // Drops every transaction and clears the seen-transaction cache.
  virtual void Flush() = 0;
  // Waits until every request on the mempool's application connection has
  // been answered; a connection error comes back wrapped.
  virtual Error FlushAppConn() = 0;
  virtual void Lock() = 0;
  // Transactions from the front in mempool order, stopping before the first
  // that would take the running framed size or the running gas wanted above
  // its limit; a negative limit is no limit.
  virtual types::Txs ReapMaxBytesMaxGas(int64_t max_bytes, int64_t max_gas) = 0;
  // The first `max` transactions (all of them for a negative max).
  virtual types::Txs ReapMaxTxs(int max) = 0;
  virtual Error RemoveTxByKey(const types::TxKey& key) = 0;
  virtual int Size() = 0;
  // The raw lengths of the held transactions, added up.
  virtual int64_t SizeBytes() = 0;
  // The queue on which the mempool signals that it holds transactions, or
  // null for one that never signals.
  virtual std::shared_ptr<TxsAvailableQueue> TxsAvailable() = 0;
  virtual void Unlock() = 0;
  // Records the committed block of `height`: replaces the pre- and
  // post-check when given, removes the committed transactions, keeps the
  // successful ones in the seen cache and drops the failed ones from it,
  // and rechecks the rest when so configured.
  virtual Error Update(int64_t height, const types::Txs& txs, const ExecTxResults& results,
                       PreCheckFunc pre_check, PostCheckFunc post_check) = 0;
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_MEMPOOL_H_
