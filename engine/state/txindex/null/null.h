// The null transaction indexer, chosen when [tx_index] indexer names no
// indexer: it keeps nothing, and lookups say that indexing is disabled.
// It keeps no indexed height either (ErrIndexedHeightNotKept): with
// nothing indexed there is nothing to catch up with.
#ifndef ENGINE_STATE_TXINDEX_NULL_NULL_H_
#define ENGINE_STATE_TXINDEX_NULL_NULL_H_

#include "engine/state/txindex/indexer.h"

namespace engine::state::txindex::null {

// "indexing is disabled (set 'tx_index = \"kv\"' in config)"
extern const Error ErrIndexingDisabled;

class TxIndex final : public TxIndexer {
 public:
  Error AddBatch(const Batch&) override { return {}; }
  // Always ErrIndexingDisabled.
  Result<std::optional<TxResult>> Get(BytesView hash) override;
  Error Index(const TxResult&) override { return {}; }
  // Always an empty list.
  Result<std::vector<TxResult>> Search(const RequestContextRef& ctx,
                                       const engine::libs::pubsub::query::Query& q) override;
  void SetLogger(engine::libs::log::LoggerRef) override {}
};

}  // namespace engine::state::txindex::null

#endif  // ENGINE_STATE_TXINDEX_NULL_NULL_H_
