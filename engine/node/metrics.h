// The node's seven metric sets, made for one chain.
#ifndef ENGINE_NODE_METRICS_H_
#define ENGINE_NODE_METRICS_H_

#include <functional>
#include <string>

#include "engine/blocksync/metrics.h"
#include "engine/config/config.h"
#include "engine/consensus/metrics.h"
#include "engine/mempool/metrics.h"
#include "engine/p2p/metrics.h"
#include "engine/proxy/metrics.h"
#include "engine/state/metrics.h"
#include "engine/statesync/metrics.h"

namespace engine::node {

struct MetricSets {
  engine::consensus::MetricsPtr Consensus;
  engine::p2p::MetricsPtr P2P;
  engine::mempool::MetricsPtr Mempool;
  std::shared_ptr<engine::state::Metrics> State;
  std::shared_ptr<engine::proxy::Metrics> Proxy;
  engine::blocksync::MetricsPtr BlockSync;
  engine::statesync::MetricsPtr StateSync;
};

// Given the chain ID, the seven sets in the order consensus, peer-to-peer,
// mempool, state, proxy, block sync, state sync.
using MetricsProvider = std::function<MetricSets(const std::string& chainID)>;

// Prometheus sets in the process's registry under `instrumentation.namespace`,
// each metric labelled chain_id, when `instrumentation.prometheus` is on;
// sets that record nothing otherwise.
MetricsProvider DefaultMetricsProvider(const engine::config::InstrumentationConfig& config);

}  // namespace engine::node

#endif  // ENGINE_NODE_METRICS_H_
