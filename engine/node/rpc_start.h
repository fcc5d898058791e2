// The node's RPC side: the environment the methods read, and the servers
// started over it (one JSON-RPC server per rpc.laddr address, each with its
// own router and websocket endpoint, and the gRPC broadcast server).
#ifndef ENGINE_NODE_RPC_START_H_
#define ENGINE_NODE_RPC_START_H_

#include <memory>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/mempool/mempool.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/rpc/core/env.h"
#include "engine/rpc/core/routes.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/types/vote.h"
#include "framework/errors/result.h"

namespace engine::rpc::grpc {
class GRPCServer;
}  // namespace engine::rpc::grpc

namespace engine::node {

// The parts of a built node that the RPC methods read; the node adapts its
// consensus state, reactors and switch to the environment's views.
struct RPCEnvironmentParts {
  std::shared_ptr<engine::proxy::AppConns> proxyApp;
  std::shared_ptr<engine::state::Store> stateStore;
  std::shared_ptr<engine::state::BlockStore> blockStore;
  std::shared_ptr<engine::state::EvidencePool> evidencePool;
  std::shared_ptr<engine::rpc::core::Consensus> consensusState;
  std::shared_ptr<engine::rpc::core::syncReactor> consensusReactor;
  std::shared_ptr<engine::rpc::core::syncReactor> mempoolReactor;
  std::shared_ptr<engine::rpc::core::peers> sw;
  std::shared_ptr<engine::rpc::core::transport> transport;  // the node's own view (IsListening, Listeners, NodeInfo)
  std::shared_ptr<engine::types::PrivValidator> privValidator;
  std::shared_ptr<const engine::types::GenesisDoc> genesisDoc;
  engine::state::txindex::TxIndexerPtr txIndexer;
  engine::state::indexer::BlockIndexerPtr blockIndexer;
  engine::types::EventBusPtr eventBus;
  std::shared_ptr<engine::mempool::Mempool> mempool;
};

// A new environment over the parts: the validator's key read once ("can't
// get pubkey: %w"), [rpc] copied, the genesis chunks prepared (their error
// as is). `logger` is the node's; the environment logs as module "rpc".
framework::errors::Result<std::shared_ptr<engine::rpc::core::Environment>> ConfigureRPC(
    const RPCEnvironmentParts& parts, const engine::config::Config& config, engine::libs::log::LoggerRef logger);

// The JSON-RPC server settings of [rpc]: the write time-out is
// timeout_broadcast_tx_commit + 1 s from 10 s on, else 10 s.
engine::rpc::jsonrpc::server::Config RPCServerConfig(const engine::config::RPCConfig& rpc);

// One listener startRPC opened: closing it ends its server.
class RPCListener {
 public:
  virtual ~RPCListener() = default;
  virtual std::string Addr() const = 0;
  virtual framework::errors::Error Close() = 0;
};

// What startRPC started. The servers run until their listeners close; the
// destructor closes any still open and waits for the serving threads.
class RPCServers {
 public:
  struct Served;
  RPCServers();
  ~RPCServers();
  RPCServers(const RPCServers&) = delete;
  RPCServers& operator=(const RPCServers&) = delete;

  // The RPC listeners in rpc.laddr order, then the gRPC one.
  const std::vector<std::shared_ptr<RPCListener>>& Listeners() const { return listeners_; }
  // The route table the servers serve (with the unsafe routes when on).
  const engine::rpc::core::RoutesMap& Routes() const;

 private:
  friend framework::errors::Result<std::unique_ptr<RPCServers>> startRPC(
      std::shared_ptr<engine::rpc::core::Environment>, const engine::config::RPCConfig&, engine::libs::log::LoggerRef);
  std::unique_ptr<Served> served_;
  std::vector<std::shared_ptr<RPCListener>> listeners_;
};

// Serves `env` on every rpc.laddr address (split at ",", trimmed, empties
// dropped) and on rpc.grpc_laddr when set. A listen failure closes what was
// opened and is returned as is. `logger` is the node's.
framework::errors::Result<std::unique_ptr<RPCServers>> startRPC(std::shared_ptr<engine::rpc::core::Environment> env,
                                                                const engine::config::RPCConfig& rpc,
                                                                engine::libs::log::LoggerRef logger);

}  // namespace engine::node

#endif  // ENGINE_NODE_RPC_START_H_
