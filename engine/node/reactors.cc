/*
 * Turns the configuration, the stores and the application connections into a node's pools and
 * reactors, without starting any of them. The mempool kinds are reduced to one pool interface and
 * a small struct of callbacks, so the caller need not know which kind it got. The mempool and
 * evidence pool made here are later inputs to the consensus state, which shares the block store
 * with the evidence and block-sync parts. Refused settings and database failures come back as
 * errors, so the caller can still close what it opened; an unknown mempool type throws instead.
 */
#include "engine/node/reactors.h"

#include <fmt/format.h>

#include "engine/mempool/app_mempool.h"
#include "engine/mempool/app_reactor.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/nop_mempool.h"
#include "engine/mempool/reactor.h"
#include "framework/errors/panic.h"

namespace engine::node {

namespace fe = framework::errors;

Result<MempoolAndReactor> createMempoolAndMempoolReactor(const config::Config& cfg,
                                                         const std::shared_ptr<proxy::AppConns>& proxyApp,
                                                         const state::State& st, bool waitSync,
                                                         mempool::MetricsPtr memplMetrics,
                                                         const libs::log::LoggerRef& logger) {
  const std::string& type = cfg.Mempool.Type;
  if (type.empty() || type == "flood") {
    auto logged = logger->With({"module", "mempool"});
    // The pool starts from this state's last height, and both filters are built from the same
    // state, so st must already hold the consensus parameters that the first transactions are to
    // be checked against.
    auto mp = std::make_shared<mempool::CListMempool>(
        cfg.Mempool, proxyApp->Mempool(), st.LastBlockHeight,
        std::vector<mempool::CListMempoolOption>{mempool::WithMetrics(std::move(memplMetrics)),
                                                 mempool::WithPreCheck(state::TxPreCheck(st)),
                                                 mempool::WithPostCheck(state::TxPostCheck(st))});
    mp->SetLogger(logged);
    auto reactor = std::make_shared<mempool::Reactor>(cfg.Mempool, mp, waitSync);
    // Consensus waits on this signal only when blocks wait for transactions.
    if (cfg.Consensus.WaitForTxs()) mp->EnableTxsAvailable();
    reactor->SetLogger(logged);
    // The callbacks capture the shared pointer, so the reactor lives as long as either of them
    // does.
    return MempoolAndReactor{mp, {reactor, [reactor] { return reactor->WaitSync(); },
                                  [reactor] { reactor->EnableInOutTxs(); }}};
  }
  if (type == "app") {
    // The pool itself aborts on this; a construction error leaves the caller
    // able to close what it opened.
    if (cfg.Mempool.CheckTxRetryDelay <= config::Duration::zero()) {
      return fe::Fail(fe::New("mempool.CheckTxRetryDelay must be positive"));
    }
    auto logged = logger->With({"module", "mempool"});
    // This pool takes its logger as a construction option, where the list pool is given one
    // afterwards.
    auto mp = std::make_shared<mempool::AppMempool>(
        cfg.Mempool, proxyApp->Mempool(),
        std::vector<mempool::AppMempoolOption>{mempool::WithAMLogger(logged),
                                               mempool::WithAMMetrics(std::move(memplMetrics))});
    auto reactor = std::make_shared<mempool::AppReactor>(cfg.Mempool, mp, waitSync);
    reactor->SetLogger(logged);
    return MempoolAndReactor{mp, {reactor, [reactor] { return reactor->WaitSync(); },
                                  [reactor] { reactor->EnableInOutTxs(); }}};
  }
  // No logger or metrics are passed on in this branch. The third callback stays empty, and calling
  // an empty std::function throws std::bad_function_call, so callers must test it before use.
  if (type == "nop") {
    auto reactor = std::make_shared<mempool::NopMempoolReactor>();
    return MempoolAndReactor{std::make_shared<mempool::NopMempool>(),
                             {reactor, [reactor] { return reactor->WaitSync(); }, {}}};
  }
  // The {:?} format puts the type in quotes, so bogus appears as "bogus" in the message.
  throw fe::Panic(fmt::format("unknown mempool type: {:?}", type));
}

Result<EvidenceAndReactor> createEvidenceReactor(const config::Config& cfg, const config::DBProvider& dbProvider,
                                                 std::shared_ptr<state::Store> stateStore,
                                                 std::shared_ptr<store::BlockStore> blockStore,
                                                 const libs::log::LoggerRef& logger) {
  // The identifier tells the provider which database to open; the context only borrows cfg through
  // a pointer.
  auto db = dbProvider(config::DBContext{"evidence", &cfg});
  if (!db) return fe::Fail(db.error());
  auto logged = logger->With({"module", "evidence"});
  // The provider hands over sole ownership, which becomes shared ownership here. If the pool
  // cannot be made, the caller gets the error alone and has no database handle to close.
  auto pool = evidence::Pool::New(std::shared_ptr<engine::db::DB>(std::move(*db)), std::move(stateStore),
                                  std::move(blockStore));
  if (!pool) return fe::Fail(pool.error());
  // Reactor and returned struct share one pool, so evidence that consensus adds through the
  // struct's handle is in the pool the reactor works on.
  auto reactor = std::make_shared<evidence::Reactor>(*pool);
  reactor->SetLogger(logged);
  return EvidenceAndReactor{reactor, *pool};
}

Result<std::shared_ptr<blocksync::Reactor>> createBlocksyncReactor(
    const config::Config& cfg, const state::State& st, std::shared_ptr<state::BlockExecutor> blockExec,
    std::shared_ptr<store::BlockStore> blockStore, bool blockSync, const std::string& localAddr,
    const libs::log::LoggerRef& logger, blocksync::MetricsPtr metrics, int64_t offlineStateSyncHeight) {
  // The match is exact, so an empty version or "V0" is refused like "v1". The test comes before
  // anything is built.
  if (cfg.BlockSync.Version != "v0") {
    return fe::Fail(fe::Newf("invalid blocksync version {:?}. v1, v2 are deprecated. Use v0", cfg.BlockSync.Version));
  }
  auto reactor = std::make_shared<blocksync::Reactor>(blockSync, cfg.BlockSync.AdaptiveSync, st, std::move(blockExec),
                                                      std::move(blockStore), localAddr, offlineStateSyncHeight,
                                                      std::move(metrics));
  reactor->SetLogger(logger->With({"module", "blocksync"}));
  return reactor;
}

ConsensusAndReactor createConsensusReactor(const config::Config& cfg, const state::State& st,
                                           std::shared_ptr<state::BlockExecutor> blockExec,
                                           std::shared_ptr<store::BlockStore> blockStore,
                                           std::shared_ptr<mempool::Mempool> mempool,
                                           std::shared_ptr<evidence::Pool> evidencePool,
                                           std::shared_ptr<types::PrivValidator> privValidator,
                                           consensus::MetricsPtr csMetrics, bool waitSync,
                                           std::shared_ptr<types::EventBus> eventBus,
                                           const libs::log::LoggerRef& consensusLogger,
                                           int64_t offlineStateSyncHeight) {
  // csMetrics is copied into this option and not moved, because the reactor below needs it too.
  // The mempool goes in behind a notifier adapter, while the stores and the evidence pool are
  // handed on directly.
  auto cs = std::make_shared<consensus::State>(
      cfg.Consensus, st, std::move(blockExec), std::move(blockStore), consensus::MempoolTxNotifier(std::move(mempool)),
      std::move(evidencePool),
      std::vector<consensus::StateOption>{consensus::StateMetrics(csMetrics),
                                          consensus::OfflineStateSyncHeight(offlineStateSyncHeight)});
  // Sets the timeout ticker's logger too.
  cs->SetLogger(consensusLogger);
  // Without a signer this step is skipped, and the consensus state is left with no key to sign
  // votes.
  if (privValidator) cs->SetPrivValidator(std::move(privValidator));
  // The reactor receives a bare pointer that keeps nothing alive, which is why the state is
  // returned beside it. waitSync decides whether the reactor begins by waiting for a sync to
  // finish.
  auto reactor = std::make_shared<consensus::Reactor>(
      cs.get(), waitSync, std::vector<consensus::ReactorOption>{consensus::ReactorMetrics(csMetrics)});
  // Reactor and state get the same logger as it was passed in; unlike in the other functions, no
  // module is added here, so the caller must have set it.
  reactor->SetLogger(consensusLogger);
  // Reaches the consensus state and, through it, the block executor.
  reactor->SetEventBus(std::move(eventBus));
  return {reactor, cs};
}

std::shared_ptr<statesync::Reactor> createStateSyncReactor(const config::Config& cfg,
                                                           const std::shared_ptr<proxy::AppConns>& proxyApp,
                                                           statesync::MetricsPtr ssMetrics,
                                                           const libs::log::LoggerRef& logger) {
  // Uses the application's snapshot and query connections, apart from the one the mempool checks
  // transactions on.
  auto reactor = std::make_shared<statesync::Reactor>(cfg.StateSync, proxyApp->Snapshot(), proxyApp->Query(),
                                                      std::move(ssMetrics), cfg.StateSync.TempDirPath());
  reactor->SetLogger(logger->With({"module", "statesync"}));
  return reactor;
}

}  // namespace engine::node
