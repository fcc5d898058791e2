// The small steps of node assembly: the running application connections,
// event bus, indexers and remote signer, the start-up log lines, and the
// two tests of the node's configuration and state it decides by.
#ifndef ENGINE_NODE_HELPERS_H_
#define ENGINE_NODE_HELPERS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/config.h"
#include "engine/crypto/crypto.h"
#include "engine/libs/log/logger.h"
#include "engine/p2p/key.h"
#include "engine/proxy/metrics.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/indexer/block.h"
#include "engine/state/services.h"
#include "engine/state/state.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer.h"
#include "engine/state/txindex/indexer_service.h"
#include "engine/types/event_bus.h"
#include "engine/types/vote.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::node {

using framework::errors::Error;
using framework::errors::Result;

// The source revision recorded when the build was configured; empty when
// none was.
std::string_view CommitHash();

// Whether the state's only validator has `localAddr` (false for a set of
// two or more; an empty set compares an empty address).
bool onlyValidatorIsUs(const state::State& st, const crypto::Address& localAddr);

// `s` cut at every `sep`, each piece trimmed of `cutset` at both ends,
// empty pieces dropped; "" gives none.
std::vector<std::string> splitAndTrimEmpty(std::string_view s, std::string_view sep, std::string_view cutset);

// The four application connections ("multiAppConn", module "proxy"),
// started; a start failure: "error starting proxy app connections: %v".
Result<std::shared_ptr<proxy::AppConns>> createAndStartProxyAppConns(
    std::shared_ptr<proxy::ClientCreator> clientCreator, const libs::log::LoggerRef& logger,
    std::shared_ptr<proxy::Metrics> metrics);

// The event bus (capacity 0: unbuffered), module "events", started.
Result<types::EventBusPtr> createAndStartEventBus(const libs::log::LoggerRef& logger, int64_t bufferCapacity);

struct IndexerServiceAndIndexers {
  std::shared_ptr<state::txindex::IndexerService> Service;  // null when indexing is off
  state::txindex::TxIndexerPtr TxIndexer;
  state::indexer::BlockIndexerPtr BlockIndexer;
};

// The indexers of [tx_index] and, unless indexing is off, the started
// service feeding them (module "txindex"); errors as they are. Given the
// stores, the service first catches up with the committed blocks that the
// index lacks.
Result<IndexerServiceAndIndexers> createAndStartIndexerService(
    const config::Config& cfg, const std::string& chainID, const config::DBProvider& dbProvider,
    types::EventBusPtr eventBus, const libs::log::LoggerRef& logger,
    std::shared_ptr<state::BlockStore> blockStore = nullptr, std::shared_ptr<state::Store> stateStore = nullptr);

// A retrying client (50 tries, 100 ms apart) of a remote signer listened
// for on `listenAddr`, once the signer has connected and sent its key.
// Errors: "failed to start private validator: %w", "can't get pubkey: %w".
Result<std::shared_ptr<types::PrivValidator>> createAndStartPrivValidatorSocketClient(
    const std::string& listenAddr, const std::string& chainID, const p2p::NodeKey& nodeKey,
    const libs::log::LoggerRef& logger);

// "Version info", a block-protocol mismatch, and whether this node is a
// validator (on the consensus logger).
void logNodeStartupInfo(const state::State& st, const crypto::PubKey& pubKey, const libs::log::LoggerRef& logger,
                        const libs::log::LoggerRef& consensusLogger);

}  // namespace engine::node

#endif  // ENGINE_NODE_HELPERS_H_
