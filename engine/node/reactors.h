// The node's pools and reactors, built in the order node assembly calls
// them: the mempool with its reactor, the evidence pool with its reactor,
// the block-sync reactor, the consensus state with its reactor, and the
// state-sync reactor. Each component logs with its own "module".
#ifndef ENGINE_NODE_REACTORS_H_
#define ENGINE_NODE_REACTORS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/blocksync/metrics.h"
#include "engine/blocksync/reactor.h"
#include "engine/config/config.h"
#include "engine/consensus/metrics.h"
#include "engine/consensus/reactor.h"
#include "engine/consensus/state.h"
#include "engine/evidence/pool.h"
#include "engine/evidence/reactor.h"
#include "engine/libs/log/logger.h"
#include "engine/mempool/mempool.h"
#include "engine/mempool/metrics.h"
#include "engine/p2p/p2p.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/execution.h"
#include "engine/state/state.h"
#include "engine/state/store.h"
#include "engine/statesync/metrics.h"
#include "engine/statesync/reactor.h"
#include "engine/store/store.h"
#include "engine/types/event_bus.h"
#include "engine/types/vote.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::node {

using framework::errors::Error;
using framework::errors::Result;

// The node's view of its mempool reactor: the reactor the switch carries,
// whether it still waits for block or state sync, and the switch-on that
// lets it take and gossip transactions (empty for the "nop" reactor, which
// has none).
struct waitSyncReactor {
  p2p::ReactorPtr Reactor;
  std::function<bool()> WaitSync;
  std::function<void()> EnableInOutTxs;
};

struct MempoolAndReactor {
  std::shared_ptr<mempool::Mempool> Mempool;
  waitSyncReactor Reactor;
};

// The mempool of `mempool.type` ("flood" or empty, "app", "nop") and its
// reactor. The list mempool takes the state's size pre-check and max-gas
// post-check (state::TxPostCheck; -1 lets every answer pass) and signals
// available transactions when consensus waits for them. "app" with a
// check_tx_retry_delay that is not positive: "mempool.CheckTxRetryDelay
// must be positive". Any other type ends the process ("unknown mempool
// type: %q"; validation refuses it first).
Result<MempoolAndReactor> createMempoolAndMempoolReactor(const config::Config& cfg,
                                                         const std::shared_ptr<proxy::AppConns>& proxyApp,
                                                         const state::State& st, bool waitSync,
                                                         mempool::MetricsPtr memplMetrics,
                                                         const libs::log::LoggerRef& logger);

struct EvidenceAndReactor {
  std::shared_ptr<evidence::Reactor> Reactor;
  std::shared_ptr<evidence::Pool> Pool;
};

// The pool over the "evidence" database and its reactor; the provider's and
// the pool's errors as they are.
Result<EvidenceAndReactor> createEvidenceReactor(const config::Config& cfg, const config::DBProvider& dbProvider,
                                                 std::shared_ptr<state::Store> stateStore,
                                                 std::shared_ptr<store::BlockStore> blockStore,
                                                 const libs::log::LoggerRef& logger);

// The block-sync reactor ("v0" only: "invalid blocksync version %q. v1, v2
// are deprecated. Use v0"). The reactor itself ends the process when the
// store's height (or the offline height over an empty store) is not the
// state's. `localAddr` is the signer's address bytes.
Result<std::shared_ptr<blocksync::Reactor>> createBlocksyncReactor(
    const config::Config& cfg, const state::State& st, std::shared_ptr<state::BlockExecutor> blockExec,
    std::shared_ptr<store::BlockStore> blockStore, bool blockSync, const std::string& localAddr,
    const libs::log::LoggerRef& logger, blocksync::MetricsPtr metrics, int64_t offlineStateSyncHeight);

struct ConsensusAndReactor {
  std::shared_ptr<consensus::Reactor> Reactor;
  // The reactor points at it: keep it as long as the reactor.
  std::shared_ptr<consensus::State> State;
};

// The consensus state (metrics, then the offline height), its signer when
// one is given, and its reactor with the event bus set through it.
ConsensusAndReactor createConsensusReactor(const config::Config& cfg, const state::State& st,
                                           std::shared_ptr<state::BlockExecutor> blockExec,
                                           std::shared_ptr<store::BlockStore> blockStore,
                                           std::shared_ptr<mempool::Mempool> mempool,
                                           std::shared_ptr<evidence::Pool> evidencePool,
                                           std::shared_ptr<types::PrivValidator> privValidator,
                                           consensus::MetricsPtr csMetrics, bool waitSync,
                                           std::shared_ptr<types::EventBus> eventBus,
                                           const libs::log::LoggerRef& consensusLogger,
                                           int64_t offlineStateSyncHeight);

// The state-sync reactor, built whether or not state sync is on; chunks go
// under the section's TempDirPath().
std::shared_ptr<statesync::Reactor> createStateSyncReactor(const config::Config& cfg,
                                                           const std::shared_ptr<proxy::AppConns>& proxyApp,
                                                           statesync::MetricsPtr ssMetrics,
                                                           const libs::log::LoggerRef& logger);

}  // namespace engine::node

#endif  // ENGINE_NODE_REACTORS_H_
