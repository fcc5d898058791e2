// The null block indexer, chosen when [tx_index] indexer names no indexer:
// it keeps nothing, and lookups say that indexing is disabled.
#ifndef ENGINE_STATE_INDEXER_BLOCK_NULL_NULL_H_
#define ENGINE_STATE_INDEXER_BLOCK_NULL_NULL_H_

#include "engine/state/indexer/block.h"

namespace engine::state::indexer::block::null {

class BlockerIndexer final : public BlockIndexer {
 public:
  // Always "indexing is disabled (set 'tx_index = \"kv\"' in config)".
  Result<bool> Has(int64_t height) override;
  Error Index(const engine::types::EventDataNewBlockEvents&) override { return {}; }
  // Always an empty list.
  Result<std::vector<int64_t>> Search(const RequestContextRef& ctx,
                                      const engine::libs::pubsub::query::Query& q) override;
  void SetLogger(engine::libs::log::LoggerRef) override {}
};

}  // namespace engine::state::indexer::block::null

#endif  // ENGINE_STATE_INDEXER_BLOCK_NULL_NULL_H_
