/*
 * Turns the configured indexer kind into a pair of indexers, one for transactions and one for
 * blocks. Both halves of a pair rest on one backend: a single opened database, or a single event
 * sink. The fallback pair is the one that sets AllIndexersDisabled.
 */
#include "engine/state/indexer/sink/sink.h"

#include "engine/db/prefix_db.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/indexer/block/null/null.h"
#include "engine/state/indexer/sink/psql/psql.h"
#include "engine/state/txindex/kv/kv.h"
#include "engine/state/txindex/null/null.h"

namespace engine::state::indexer::sink {

namespace fe = framework::errors;

Result<Indexers> IndexerFromConfigWithDisabledIndexers(const engine::config::Config& cfg,
                                                       const engine::config::DBProvider& dbProvider,
                                                       const std::string& chainID) {
  const std::string& kind = cfg.TxIndex.Indexer;
  if (kind == "kv") {
    auto opened = dbProvider(engine::config::DBContext{.ID = "tx_index", .Config = &cfg});
    if (!opened) return fe::Fail(opened.error());
    std::shared_ptr<engine::db::DB> store = std::move(*opened);
    Indexers out;
    out.TxIndexer = engine::state::txindex::kv::NewTxIndex(store);
    // The block indexer gets a prefixed view of the database opened above, so one provider call
    // serves both indexers.
    out.BlockIndexer = block::kv::New(engine::db::NewPrefixDB(store, "block_events"));
    return out;
  }
  if (kind == "psql") {
    // Checked before the sink is created, so an empty setting gets its own message without the
    // "creating psql indexer" prefix.
    if (cfg.TxIndex.PsqlConn.empty()) return fe::Fail(fe::New("the psql connection settings cannot be empty"));
    auto es = psql::NewEventSink(cfg.TxIndex.PsqlConn, chainID);
    if (!es) return fe::Fail(fe::WithCause("creating psql indexer: " + es.error().Message(), es.error()));
    Indexers out;
    out.TxIndexer = (*es)->TxIndexer();
    out.BlockIndexer = (*es)->BlockIndexer();
    return out;
  }
  // The comparisons above are exact, so "KV" lands here too, without an error.
  Indexers out;
  out.TxIndexer = std::make_shared<engine::state::txindex::null::TxIndex>();
  out.BlockIndexer = std::make_shared<block::null::BlockerIndexer>();
  out.AllIndexersDisabled = true;
  return out;
}

}  // namespace engine::state::indexer::sink
