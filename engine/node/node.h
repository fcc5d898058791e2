// The engine node: one consensus-engine node assembled from its
// configuration, keys, genesis document and application connection, with
// its services started and stopped in a fixed order.
#ifndef ENGINE_NODE_NODE_H_
#define ENGINE_NODE_NODE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/config/config.h"
#include "engine/consensus/reactor.h"
#include "engine/consensus/state.h"
#include "engine/evidence/pool.h"
#include "engine/libs/log/logger.h"
#include "engine/libs/service/service.h"
#include "engine/mempool/mempool.h"
#include "engine/node/genesis.h"
#include "engine/node/metrics.h"
#include "engine/p2p/key.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/p2p.h"
#include "engine/p2p/transport.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/rpc/core/env.h"
#include "engine/state/indexer/block.h"
#include "engine/state/state.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer.h"
#include "engine/statesync/reactor.h"
#include "engine/statesync/stateprovider.h"
#include "engine/store/store.h"
#include "engine/types/event_bus.h"
#include "engine/types/genesis.h"
#include "engine/types/vote.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::node {

using framework::errors::Error;
using framework::errors::Result;

class Node;
// Receives the finished node and may change it; applied in the order given.
using Option = std::function<void(Node&)>;

struct NodeParts;

// A built node. Construction leaves the application connections, the event
// bus, the indexer service and a remote signer's endpoint running; Start
// runs the servers, the peer-to-peer layer and (when chosen) state sync;
// Stop undoes it all and closes the databases last.
class Node final : public engine::libs::service::BaseService {
 public:
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Error OnStart() override;
  void OnStop() override;

  std::shared_ptr<engine::p2p::Switcher> Switch() const;
  std::shared_ptr<engine::store::BlockStore> BlockStore() const;
  std::shared_ptr<engine::consensus::Reactor> ConsensusReactor() const;
  std::shared_ptr<engine::p2p::Reactor> MempoolReactor() const;
  std::shared_ptr<engine::mempool::Mempool> Mempool() const;
  std::shared_ptr<engine::evidence::Pool> EvidencePool() const;
  engine::types::EventBusPtr EventBus() const;
  std::shared_ptr<engine::types::PrivValidator> PrivValidator() const;
  const engine::types::GenesisDoc& GenesisDoc() const;
  std::shared_ptr<engine::proxy::AppConns> ProxyApp() const;
  engine::config::Config& Config() const;
  bool IsListening() const;
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const;
  // One text: "Listener(@<p2p.external_address>)".
  std::vector<std::string> Listeners() const;
  std::shared_ptr<engine::state::Store> StateStore() const;
  std::shared_ptr<engine::consensus::State> ConsensusState() const;
  bool StateSyncEnabled() const;

  // The RPC environment over this node's parts (not kept by the node).
  Result<std::shared_ptr<engine::rpc::core::Environment>> ConfigureRPC();

  // The addresses the RPC servers listen on, in the order of rpc.laddr
  // (after Start; for tests and programs that asked for port 0).
  std::vector<std::string> RPCAddresses() const;

 private:
  friend Result<std::shared_ptr<Node>> NewNodeWithContext(
      framework::core::RequestContextRef ctx, engine::config::Config& config,
      std::shared_ptr<engine::types::PrivValidator> privValidator,
      std::shared_ptr<const engine::p2p::NodeKey> nodeKey, std::shared_ptr<engine::proxy::ClientCreator> clientCreator,
      GenesisDocProvider genesisDocProvider, engine::config::DBProvider dbProvider, MetricsProvider metricsProvider,
      engine::libs::log::LoggerRef logger, std::vector<Option> options);
  explicit Node(engine::libs::log::LoggerRef logger);
  Error performStateSync();
  void closeDatabases();

  std::unique_ptr<NodeParts> p_;
};

// Builds a node that is not started. `config` is the caller's record: the
// node keeps a reference to it (and turns p2p.pex off with libp2p). `ctx`
// bounds only the handshake with the application. A failed construction
// stops and closes what it had started, in reverse order.
Result<std::shared_ptr<Node>> NewNodeWithContext(
    framework::core::RequestContextRef ctx, engine::config::Config& config,
    std::shared_ptr<engine::types::PrivValidator> privValidator, std::shared_ptr<const engine::p2p::NodeKey> nodeKey,
    std::shared_ptr<engine::proxy::ClientCreator> clientCreator, GenesisDocProvider genesisDocProvider,
    engine::config::DBProvider dbProvider, MetricsProvider metricsProvider, engine::libs::log::LoggerRef logger,
    std::vector<Option> options = {});

}  // namespace engine::node

#endif  // ENGINE_NODE_NODE_H_
