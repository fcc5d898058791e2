// The inspect server: read-only RPC over the stores of a node that is not
// running, served on every address of the configuration until a context
// ends; then the stores it was given are closed (the state store first).
#ifndef ENGINE_INSPECT_INSPECT_H_
#define ENGINE_INSPECT_INSPECT_H_

#include <memory>

#include "engine/inspect/rpc/rpc.h"

namespace engine::inspect {

class Inspector {
 public:
  // Takes over closing the two stores; the indexers stay the caller's.
  Inspector(engine::config::RPCConfig cfg, std::shared_ptr<engine::state::BlockStore> bs,
            std::shared_ptr<engine::state::Store> ss, engine::state::txindex::TxIndexerPtr txidx,
            engine::state::indexer::BlockIndexerPtr blkidx, engine::libs::log::LoggerRef logger = nullptr);

  // Serves until `ctx` ends or one server fails (which stops the others),
  // closes the state store then the block store, and returns the first
  // serving error.
  framework::errors::Error Run(const framework::core::RequestContextRef& ctx);

  const engine::rpc::core::RoutesMap& Routes() const { return *routes_; }

 private:
  std::shared_ptr<const engine::rpc::core::RoutesMap> routes_;
  engine::config::RPCConfig config_;
  engine::libs::log::LoggerRef logger_;
  std::shared_ptr<engine::state::Store> ss_;
  std::shared_ptr<engine::state::BlockStore> bs_;
};

// The package's logger: plain text on standard output, one line at a time.
engine::libs::log::LoggerRef InspectLogger();

}  // namespace engine::inspect

#endif  // ENGINE_INSPECT_INSPECT_H_
