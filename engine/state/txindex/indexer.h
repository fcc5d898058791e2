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

#include <cstddef>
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

  // Places the result at the position of its Index, which the block's
  // numbering keeps inside the batch (a larger index grows it). Always
  // succeeds.
  Error Add(const TxResult& result) {
    if (result.index() >= Ops.size()) Ops.resize(size_t{result.index()} + 1);
    Ops[result.index()] = result;
    return {};
  }
  size_t Size() const { return Ops.size(); }
};

// A batch of n empty positions.
inline Batch NewBatch(size_t n) { return Batch(n); }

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
};

using TxIndexerPtr = std::shared_ptr<TxIndexer>;

}  // namespace engine::state::txindex

#endif  // ENGINE_STATE_TXINDEX_INDEXER_H_
