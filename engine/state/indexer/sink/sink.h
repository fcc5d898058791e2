// The choice of indexers from the [tx_index] section of config.toml:
//   "kv"    the key-value pair over the engine database "tx_index" (the
//           block indexer sees it under the prefix "block_events")
//   "psql"  the PostgreSQL event sink behind its two adapters
//   other   the null indexers ("null" in the configuration template, or
//           anything else): nothing is opened, and indexing is disabled
#ifndef ENGINE_STATE_INDEXER_SINK_SINK_H_
#define ENGINE_STATE_INDEXER_SINK_SINK_H_

#include <string>

#include "engine/config/config.h"
#include "engine/state/indexer/block.h"
#include "engine/state/txindex/indexer.h"

namespace engine::state::indexer::sink {

struct Indexers {
  engine::state::txindex::TxIndexerPtr TxIndexer;
  engine::state::indexer::BlockIndexerPtr BlockIndexer;
  bool AllIndexersDisabled = false;
};

// Errors: the database provider's, unchanged; "the psql connection
// settings cannot be empty"; "creating psql indexer: <cause>".
Result<Indexers> IndexerFromConfigWithDisabledIndexers(const engine::config::Config& cfg,
                                                       const engine::config::DBProvider& dbProvider,
                                                       const std::string& chainID);

}  // namespace engine::state::indexer::sink

#endif  // ENGINE_STATE_INDEXER_SINK_SINK_H_
