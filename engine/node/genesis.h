// The node's two core databases, its genesis document and its engine state,
// and the application handshake: what assembly and the offline bootstrap
// need before anything else is built.
//
// The genesis document is kept in the state database under "genesisDoc"
// (the engine's JSON encoding, written once, synced). Once stored, that copy
// is used and the provider is never asked again, so later edits of the
// genesis file do not change a node that has started once.
#ifndef ENGINE_NODE_GENESIS_H_
#define ENGINE_NODE_GENESIS_H_

#include <functional>
#include <memory>
#include <string_view>

#include "engine/config/config.h"
#include "engine/db/db.h"
#include "engine/libs/log/logger.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/state.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/types/event_bus.h"
#include "engine/types/genesis.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::node {

using framework::errors::Error;
using framework::errors::Result;

// The key of the stored genesis document in the state database.
inline constexpr std::string_view genesisDocKey = "genesisDoc";

// Supplies the genesis document on a node's first start.
using GenesisDocProvider = std::function<Result<types::GenesisDoc>()>;

// What initDBs opened. On a failure of the state database the block store
// is already open and is handed back beside the error, for the caller to
// close.
struct DBs {
  std::shared_ptr<store::BlockStore> blockStore;
  std::shared_ptr<db::DB> stateDB;
  Error err;
};

// Opens "blockstore" (and builds the block store over it), then "state",
// through `dbProvider`; the provider's errors come back as they are.
DBs initDBs(const config::Config& config, const config::DBProvider& dbProvider);

// The stored genesis document; "genesis doc not found" when none is. A
// read error or a stored value that does not decode ends the process (the
// node cannot go on from a store it cannot read).
Result<types::GenesisDoc> loadGenesisDoc(db::DB& stateDB);

// Writes `doc` under "genesisDoc" with a synchronous write.
Error saveGenesisDoc(db::DB& stateDB, const types::GenesisDoc& doc);

struct StateAndGenesis {
  state::State state;
  types::GenesisDoc genesis;
};

// The stored genesis document, or the provider's (validated, completed and
// stored) when none is; then the stored state, or the genesis state when
// none is stored. A document that fails validation is not stored.
Result<StateAndGenesis> LoadStateFromDBOrGenesisDocProvider(const std::shared_ptr<db::DB>& stateDB,
                                                            const GenesisDocProvider& genesisDocProvider);

// Runs the application handshake (Info, then the replay of what the
// application lacks); failure: "error during handshake: <cause>".
Error doHandshake(const framework::core::RequestContextRef& ctx, const std::shared_ptr<state::Store>& stateStore,
                  const state::State& state, const std::shared_ptr<store::BlockStore>& blockStore,
                  const types::GenesisDoc& genDoc, const std::shared_ptr<types::EventBus>& eventBus,
                  proxy::AppConns& proxyApp, libs::log::LoggerRef consensusLogger);

}  // namespace engine::node

#endif  // ENGINE_NODE_GENESIS_H_
