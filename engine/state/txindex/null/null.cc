/*
 * Gives a lookup by hash the same shared error without looking at the hash, while a search
 * succeeds with no results whatever the query asks.
 */
#include "engine/state/txindex/null/null.h"

namespace engine::state::txindex::null {

const Error ErrIndexingDisabled = framework::errors::New("indexing is disabled (set 'tx_index = \"kv\"' in config)");

Result<std::optional<TxResult>> TxIndex::Get(BytesView) { return framework::errors::Fail(ErrIndexingDisabled); }

Result<std::vector<TxResult>> TxIndex::Search(const RequestContextRef&, const engine::libs::pubsub::query::Query&) {
  return std::vector<TxResult>();
}

}  // namespace engine::state::txindex::null
