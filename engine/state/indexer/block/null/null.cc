/*
 * Answers block index requests without any storage: a height lookup fails with an error, while a
 * search succeeds with an empty list.
 */
#include "engine/state/indexer/block/null/null.h"

namespace engine::state::indexer::block::null {

Result<bool> BlockerIndexer::Has(int64_t) {
  return framework::errors::Fail(framework::errors::New("indexing is disabled (set 'tx_index = \"kv\"' in config)"));
}

Result<std::vector<int64_t>> BlockerIndexer::Search(const RequestContextRef&,
                                                    const engine::libs::pubsub::query::Query&) {
  return std::vector<int64_t>();
}

}  // namespace engine::state::indexer::block::null
