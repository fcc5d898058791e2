// The consensus engine node inside the process: the application behind the
// ACI adapter and the in-process client's single mutex, the node's keys
// from the home directory (made on a first start), the genesis from the
// application's genesis file and the engine's metric sets.
#ifndef FRAMEWORK_SERVER_START_ZRK_NODE_H_
#define FRAMEWORK_SERVER_START_ZRK_NODE_H_

#include <functional>
#include <memory>

#include "engine/config/config.h"
#include "engine/node/genesis.h"
#include "engine/node/metrics.h"
#include "engine/node/node.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/server/context.h"
#include "framework/server/types/application.h"

namespace framework::server::start {

struct ZrkNode {
  std::shared_ptr<engine::node::Node> Node;
  // Stops the node when it still runs, then closes the application;
  // failures of both are ignored (the start command closes the
  // application once more and logs that).
  std::function<void()> Cleanup;
};

// In order: the node key (loaded, or made and saved), the adapter, the
// validator's key and sign state (loaded, or made and saved), the local
// client creator, the node over `ctx` (the task group's context), then its
// start. Any failure is returned as it is, after what was built is
// released: no node is left running. `config` must outlive the node.
errors::Result<ZrkNode> startZrkNode(const core::RequestContextRef& ctx, engine::config::Config& config,
                                     std::shared_ptr<types::Application> app, const Context& svrCtx);

// Reads the application genesis file at the configuration's genesis path
// and converts it to the engine's genesis document.
engine::node::GenesisDocProvider getGenDocProvider(const engine::config::Config& config);

// Prometheus sets labelled chain_id when the instrumentation asks for
// them, no-op sets otherwise.
engine::node::MetricsProvider metricsProvider(const engine::config::InstrumentationConfig& config);

}  // namespace framework::server::start

#endif  // FRAMEWORK_SERVER_START_ZRK_NODE_H_
