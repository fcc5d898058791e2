// BlockIndexer: what every block event indexer offers. The indexer service
// hands it each committed block's events (Index), before the block's
// transaction results go to the transaction indexer; the RPC layer's block
// search calls Search and Has.
//
// Implementations: the key-value indexer (block/kv/), the PostgreSQL sink's
// adapter (sink/psql/) and the null indexer (block/null/). Index is called
// from one task; Has and Search only read and may run beside it.
#ifndef ENGINE_STATE_INDEXER_BLOCK_H_
#define ENGINE_STATE_INDEXER_BLOCK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/libs/pubsub/query/query.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::types {
struct EventDataNewBlockEvents;
}

namespace engine::state::indexer {

using framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;

class BlockIndexer {
 public:
  virtual ~BlockIndexer() = default;

  // Whether the block at that height was indexed.
  virtual Result<bool> Has(int64_t height) = 0;
  // Indexes one block's events.
  virtual Error Index(const engine::types::EventDataNewBlockEvents& events) = 0;
  // The heights of the blocks whose events match the query (an absent
  // query has no conditions), ascending.
  virtual Result<std::vector<int64_t>> Search(const RequestContextRef& ctx,
                                              const engine::libs::pubsub::query::Query& q) = 0;
  virtual void SetLogger(engine::libs::log::LoggerRef logger) = 0;
};

using BlockIndexerPtr = std::shared_ptr<BlockIndexer>;

}  // namespace engine::state::indexer

#endif  // ENGINE_STATE_INDEXER_BLOCK_H_
