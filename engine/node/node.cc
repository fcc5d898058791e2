/*
 * Wires databases, application connections, reactors and a peer switch into one Node, then starts
 * and stops them in a fixed order. NewNodeWithContext fills the NodeParts record step by step,
 * with later steps taking parts that earlier ones made, and an Undo list releases what already
 * runs if a step fails. OnStart keeps new servers in locals and moves them into NodeParts once no
 * step is left that can fail. OnStop shuts down the sources of work before it closes the
 * databases. The small view classes give the RPC methods narrow interfaces over the same shared
 * parts.
 */
#include "engine/node/node.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "engine/libs/log/logger.h"
#include "engine/lp2p/switch.h"
#include "engine/node/helpers.h"
#include "engine/node/networking.h"
#include "engine/node/reactors.h"
#include "engine/node/rpc_start.h"
#include "engine/node/servers.h"
#include "engine/node/statesync.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/pex/addrbook.h"
#include "engine/p2p/pex/pex_reactor.h"
#include "engine/p2p/switch.h"
#include "engine/privval/signer_client.h"
#include "engine/state/execution.h"
#include "engine/state/txindex/indexer_service.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"

namespace engine::node {

namespace fe = framework::errors;
namespace elog = engine::libs::log;

// The state behind Node::p_, which node.h only forward-declares. Members are destroyed in reverse
// order of declaration, so the task and servers at the end go before the reactors and stores they
// use. Keep a new member below the ones it depends on.
struct NodeParts {
  // Not owned: this points at the caller's record, which must outlive the node.
  engine::config::Config* config = nullptr;
  engine::types::GenesisDoc genesisDoc;
  std::shared_ptr<engine::types::PrivValidator> privValidator;
  std::shared_ptr<engine::p2p::MultiplexTransport> transport;  // null with libp2p
  std::shared_ptr<engine::p2p::Switcher> sw;
  std::shared_ptr<engine::lp2p::host::Host> host;  // libp2p only
  std::shared_ptr<engine::p2p::DefaultNodeInfo> nodeInfo;
  std::shared_ptr<const engine::p2p::NodeKey> nodeKey;
  // Atomic because RPC calls may read it through IsListening on other threads while OnStart and
  // OnStop write it.
  std::atomic<bool> isListening{false};
  engine::types::EventBusPtr eventBus;
  std::shared_ptr<engine::db::DB> stateDB;
  std::shared_ptr<engine::state::Store> stateStore;
  std::shared_ptr<engine::store::BlockStore> blockStore;
  std::shared_ptr<engine::blocksync::Reactor> bcReactor;
  // Carries the reactor together with the callables WaitSync and EnableInOutTxs. Either may be
  // empty, so code that uses them tests for that first.
  waitSyncReactor mempoolReactor;
  std::shared_ptr<engine::mempool::Mempool> mempool;
  bool stateSync = false;
  std::shared_ptr<engine::statesync::Reactor> stateSyncReactor;
  // performStateSync hands out the address of this member, so it must stay in place for as long as
  // the state-sync task lives.
  engine::statesync::StateProviderPtr stateSyncProvider;
  engine::state::State stateSyncGenesis;
  std::shared_ptr<engine::consensus::State> consensusState;
  std::shared_ptr<engine::consensus::Reactor> consensusReactor;
  std::shared_ptr<engine::evidence::Reactor> evidenceReactor;
  std::shared_ptr<engine::evidence::Pool> evidencePool;
  std::shared_ptr<engine::proxy::AppConns> proxyApp;
  std::shared_ptr<engine::state::BlockExecutor> blockExec;
  engine::state::txindex::TxIndexerPtr txIndexer;
  engine::state::indexer::BlockIndexerPtr blockIndexer;
  std::shared_ptr<engine::state::txindex::IndexerService> indexerService;
  std::shared_ptr<engine::p2p::pex::addrBook> addrBook;
  std::shared_ptr<engine::p2p::pex::Reactor> pexReactor;
  // Set by OnStart once every step succeeded.
  std::unique_ptr<RPCServers> rpcServers;
  std::unique_ptr<AuxHTTPServer> prometheusSrv;
  std::unique_ptr<AuxHTTPServer> pprofSrv;
  std::unique_ptr<StateSyncTask> stateSyncTask;
  std::vector<std::string> rpcAddresses;
};

namespace {

// The views of the node's parts that the RPC methods read.
class ConsensusView final : public engine::rpc::core::Consensus {
 public:
  explicit ConsensusView(std::shared_ptr<engine::consensus::State> cs) : cs_(std::move(cs)) {}
  Result<std::string> GetRoundStateJSON() const override { return cs_->GetRoundStateJSON(); }
  Result<std::string> GetRoundStateSimpleJSON() const override { return cs_->GetRoundStateSimpleJSON(); }

 private:
  std::shared_ptr<engine::consensus::State> cs_;
};

class SyncView final : public engine::rpc::core::syncReactor {
 public:
  explicit SyncView(std::function<bool()> waitSync) : waitSync_(std::move(waitSync)) {}
  bool WaitSync() const override { return waitSync_ ? waitSync_() : false; }

 private:
  std::function<bool()> waitSync_;
};

class PeersView final : public engine::rpc::core::peers {
 public:
  // `sw` must not be null, since the methods below dereference it unchecked. The shared pointer
  // keeps the switch alive for as long as an RPC environment holds this view.
  explicit PeersView(std::shared_ptr<engine::p2p::Switcher> sw) : sw_(std::move(sw)) {}
  Error AddPersistentPeers(const std::vector<std::string>& addrs) override { return sw_->AddPersistentPeers(addrs); }
  Error AddPrivatePeerIDs(const std::vector<std::string>& ids) override { return sw_->AddPrivatePeerIDs(ids); }
  Error AddUnconditionalPeerIDs(const std::vector<std::string>& ids) override {
    return sw_->AddUnconditionalPeerIDs(ids);
  }
  Error DialPeersAsync(const std::vector<std::string>& addrs) override { return sw_->DialPeersAsync(addrs); }
  const engine::p2p::IPeerSet& Peers() const override { return sw_->Peers(); }

 private:
  std::shared_ptr<engine::p2p::Switcher> sw_;
};

// The node as the RPC methods' transport view; it holds the node weakly
// (the environment may outlive a stopped node in a client).
class TransportView final : public engine::rpc::core::transport {
 public:
  explicit TransportView(const Node* node) : node_(node) {}
  bool IsListening() const override { return node_->IsListening(); }
  std::vector<std::string> Listeners() const override { return node_->Listeners(); }
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const override { return node_->NodeInfo(); }

 private:
  const Node* node_;
};

// Steps to undo, run in reverse when construction fails.
class Undo {
 public:
  // Reverse order matters because later parts use earlier ones: the indexer service stops before
  // the event bus it was given, and the bus before the application connections. Being a
  // destructor, this covers early returns and also exceptions that unwind through the
  // construction.
  ~Undo() {
    if (!armed_) return;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  // Steps should capture their shared pointers by value, so that the part is still there when the
  // step runs.
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void Disarm() { armed_ = false; }

 private:
  bool armed_ = true;
  std::vector<std::function<void()>> steps_;
};

// Logs a failed stop and carries on, so that one part's error does not keep the remaining parts
// from being shut down. An empty Error means success and logs nothing.
void logStopError(const elog::LoggerRef& logger, std::string_view msg, const Error& err) {
  if (err) logger->Error(msg, {"err", err.Message()});
}

}  // namespace

Node::Node(elog::LoggerRef logger)
    : BaseService(logger ? logger : elog::NewNopLogger(), "Node", this), p_(std::make_unique<NodeParts>()) {}

// Stop has to be called here, because in the base class destructor OnStop would no longer reach
// this class's override. The task and servers are then released while the node is still whole: the
// RPC environment reads it through a plain pointer.
Node::~Node() {
  if (IsRunning()) (void)Stop();
  p_->stateSyncTask.reset();
  p_->rpcServers.reset();
  p_->prometheusSrv.reset();
  p_->pprofSrv.reset();
}

// Errors come back through fe::Fail while `undo` is still armed, so returning early is enough to
// release earlier parts. Steps 19 and 22 throw fe::Panic instead when the offline height cannot be
// read or reset. `nodeKey` is dereferenced without a check and must not be null.
Result<std::shared_ptr<Node>> NewNodeWithContext(framework::core::RequestContextRef ctx, engine::config::Config& config,
                                                 std::shared_ptr<engine::types::PrivValidator> privValidator,
                                                 std::shared_ptr<const engine::p2p::NodeKey> nodeKey,
                                                 std::shared_ptr<engine::proxy::ClientCreator> clientCreator,
                                                 GenesisDocProvider genesisDocProvider,
                                                 engine::config::DBProvider dbProvider, MetricsProvider metricsProvider,
                                                 elog::LoggerRef logger, std::vector<Option> options) {
  if (!logger) logger = elog::NewNopLogger();
  // The constructor is private and open to this function as a friend, which std::make_shared could
  // not use.
  std::shared_ptr<Node> node(new Node(logger));
  NodeParts& n = *node->p_;
  n.config = &config;
  n.nodeKey = nodeKey;
  // Declared after `node`, so it is destroyed first and its steps run while the node's parts still
  // exist.
  Undo undo;

  // 1. Databases.
  DBs dbs = initDBs(config, dbProvider);
  // Registered before dbs.err is tested: initDBs can report an error and still return an open
  // block store, which then has to be closed too.
  if (dbs.blockStore) {
    undo.Add([bs = dbs.blockStore] { (void)bs->Close(); });
  }
  if (dbs.err) return fe::Fail(dbs.err);
  n.blockStore = dbs.blockStore;
  n.stateDB = dbs.stateDB;
  // 2. State store.
  n.stateStore = engine::state::NewStore(n.stateDB, engine::state::StoreOptions{config.Storage.DiscardACIResponses});
  undo.Add([ss = n.stateStore] { (void)ss->Close(); });
  // 3. State and genesis.
  auto loaded = LoadStateFromDBOrGenesisDocProvider(n.stateDB, genesisDocProvider);
  if (!loaded) return fe::Fail(loaded.error());
  engine::state::State st = loaded->state;
  n.genesisDoc = loaded->genesis;
  // 4. Metrics.
  if (!metricsProvider) metricsProvider = DefaultMetricsProvider(config.Instrumentation);
  const MetricSets metrics = metricsProvider(n.genesisDoc.ChainID);
  // 5. Application connections.
  auto conns = createAndStartProxyAppConns(clientCreator, logger, metrics.Proxy);
  if (!conns) return fe::Fail(conns.error());
  n.proxyApp = *conns;
  undo.Add([c = n.proxyApp] { (void)c->Stop(); });
  // 6. Event bus.
  auto bus = createAndStartEventBus(logger, config.Base.EventBusBufferCapacity);
  if (!bus) return fe::Fail(bus.error());
  n.eventBus = *bus;
  undo.Add([b = n.eventBus] { (void)b->Stop(); });
  // 7. Indexers.
  auto idx = createAndStartIndexerService(config, n.genesisDoc.ChainID, dbProvider, n.eventBus, logger,
                                          n.blockStore, n.stateStore);
  if (!idx) return fe::Fail(idx.error());
  n.indexerService = idx->Service;
  n.txIndexer = idx->TxIndexer;
  n.blockIndexer = idx->BlockIndexer;
  if (n.indexerService) undo.Add([s = n.indexerService] { (void)s->Stop(); });
  // 8. Private validator.
  if (!config.Base.PrivValidatorListenAddr.empty()) {
    // A configured listen address takes precedence: the socket client replaces the validator that
    // the caller passed in.
    auto pv =
        createAndStartPrivValidatorSocketClient(config.Base.PrivValidatorListenAddr, n.genesisDoc.ChainID, *nodeKey, logger);
    if (!pv) return fe::Fail(fe::Wrap(pv.error(), "error with private validator socket client"));
    privValidator = *pv;
  }
  n.privValidator = privValidator;
  undo.Add([pv = n.privValidator] {
    // The cast finds validators that are also services. It yields null for the others and for a
    // null pointer, so the step then does nothing, including when the check in step 9 is what
    // fails.
    if (auto* c = dynamic_cast<engine::libs::service::Service*>(pv.get()); c && c->IsRunning()) (void)c->Stop();
  });
  // 9. Public key.
  if (!n.privValidator) return fe::Fail(fe::New("can't get pubkey: no private validator"));
  auto pubKey = n.privValidator->GetPubKey();
  if (!pubKey) return fe::Fail(fe::Wrap(pubKey.error(), "can't get pubkey"));
  if (!*pubKey) return fe::Fail(fe::New("can't get pubkey: no key"));
  const engine::crypto::Address localAddr = (*pubKey)->Address();
  // 10. State sync?
  n.stateSync = config.StateSync.Enable && !onlyValidatorIsUs(st, localAddr);
  // State sync is for a node without local history. With a stored height of, say, 120 the flag is
  // cleared and the node goes through the handshake below instead.
  if (n.stateSync && st.LastBlockHeight > 0) {
    logger->Info("Found local state with non-zero height, skipping state sync");
    n.stateSync = false;
  }
  // 11.
  const elog::LoggerRef consensusLogger = logger->With({"module", "consensus"});
  // 12. Handshake.
  if (!n.stateSync) {
    if (Error err = doHandshake(ctx, n.stateStore, st, n.blockStore, n.genesisDoc, n.eventBus, *n.proxyApp,
                                consensusLogger)) {
      return fe::Fail(err);
    }
    // The handshake is given the state store and may move the saved state forward, so `st` is read
    // again. Without this the reactors below would be built on the state from before the
    // handshake.
    auto reloaded = n.stateStore->Load();
    if (!reloaded) return fe::Fail(fe::Wrap(reloaded.error(), "cannot load state"));
    st = *reloaded;
  }
  // 13.
  logNodeStartupInfo(st, **pubKey, logger, consensusLogger);
  // 14, 15. Block sync and waiting.
  const bool enableBlockSync = !onlyValidatorIsUs(st, localAddr) && !n.stateSync;
  const bool waitForSync = n.stateSync || (enableBlockSync && !config.BlockSync.AdaptiveSync);
  if (config.BlockSync.AdaptiveSync) logger->Info("Adaptive sync (blocksync + consensus) is enabled!");
  // 16. Mempool.
  auto mp = createMempoolAndMempoolReactor(config, n.proxyApp, st, waitForSync, metrics.Mempool, logger);
  if (!mp) return fe::Fail(mp.error());
  n.mempool = mp->Mempool;
  n.mempoolReactor = mp->Reactor;
  // 17. Evidence.
  auto ev = createEvidenceReactor(config, dbProvider, n.stateStore, n.blockStore, logger);
  if (!ev) return fe::Fail(ev.error());
  n.evidenceReactor = ev->Reactor;
  n.evidencePool = ev->Pool;
  undo.Add([p = n.evidencePool] { (void)p->Close(); });
  // 18. Block executor.
  n.blockExec = engine::state::NewBlockExecutor(
      n.stateStore, logger->With({"module", "state"}), n.proxyApp->Consensus(), n.mempool, n.evidencePool,
      n.blockStore,
      {engine::state::BlockExecutorWithMetrics(metrics.State),
       engine::state::BlockExecutorWithBlockTimeTolerance(config.Consensus.BlockTimeTolerance)});
  // 19. Offline state-sync height.
  int64_t offlineHeight = 0;
  // The offline height matters just while no block is stored. If the block store is empty and 500
  // was recorded, block sync and consensus both get 500; with blocks present or no record they get
  // 0.
  if (n.blockStore->Height() == 0) {
    auto h = n.stateStore->GetOfflineStateSyncHeight();
    if (h) {
      offlineHeight = *h;
    } else if (h.error().Message() != "value empty") {
      throw fe::Panic(fmt::format("failed to retrieve statesynced height from store {}; expected state store height to be {}",
                                  h.error().Message(), st.LastBlockHeight));
    }
  }
  // 20. Block sync.
  auto bc = createBlocksyncReactor(config, st, n.blockExec, n.blockStore, enableBlockSync, localAddr.Bytes(), logger,
                                   metrics.BlockSync, offlineHeight);
  if (!bc) return fe::Fail(fe::Wrap(bc.error(), "could not create blocksync reactor"));
  n.bcReactor = *bc;
  // Block sync hands over to consensus and then lets the mempool take
  // transactions.
  if (n.mempoolReactor.EnableInOutTxs) n.bcReactor->SetMempoolEnabler(n.mempoolReactor.EnableInOutTxs);
  // 21. Consensus.
  auto cs = createConsensusReactor(config, st, n.blockExec, n.blockStore, n.mempool, n.evidencePool, n.privValidator,
                                   metrics.Consensus, waitForSync, n.eventBus, consensusLogger, offlineHeight);
  n.consensusState = cs.State;
  n.consensusReactor = cs.Reactor;
  // 22. The offline height has served once a block is stored on top of it:
  // resetting it earlier would leave a bootstrapped state over an empty
  // block store that no later start accepts.
  if (n.blockStore->Height() > 0) {
    auto h = n.stateStore->GetOfflineStateSyncHeight();
    // A read error is passed over here, and a height that is already 0 is not written again.
    if (h && *h != 0) {
      if (Error err = n.stateStore->SetOfflineStateSyncHeight(0)) {
        throw fe::Panic(fmt::format("failed to reset the offline state sync height {}", err.Message()));
      }
    }
  }
  // 23. State sync reactor.
  n.stateSyncReactor = createStateSyncReactor(config, n.proxyApp, metrics.StateSync, logger);
  // 24.
  if (config.P2P.PexReactor && config.P2P.LibP2P.Enabled) {
    // Changes the caller's record, and does so before makeNodeInfo and the switch are given the
    // configuration.
    config.P2P.PexReactor = false;
    logger->Info("Peer exchange (PEX) reactor is disabled: it does not work with the libp2p transport");
  }
  // 25. Node information.
  auto info = makeNodeInfo(config, *nodeKey, n.txIndexer, n.genesisDoc, st);
  if (!info) return fe::Fail(info.error());
  n.nodeInfo = *info;
  // 26, 27. Transport and switch.
  const elog::LoggerRef p2pLogger = logger->With({"module", "p2p"});
  NodeReactors reactors;
  reactors.Mempool = n.mempoolReactor.Reactor;
  reactors.Blocksync = n.bcReactor;
  reactors.Consensus = n.consensusReactor;
  reactors.Evidence = n.evidenceReactor;
  reactors.StateSync = n.stateSyncReactor;
  // Exactly one branch sets the switch. With libp2p, `transport`, `addrBook` and `pexReactor` stay
  // null, and OnStart and OnStop test `transport` before they use it.
  if (config.P2P.LibP2P.Enabled) {
    auto hs = createLibp2pHostAndSwitch(config, n.nodeInfo, *nodeKey, reactors, metrics.P2P, st, p2pLogger);
    if (!hs) return fe::Fail(hs.error());
    n.host = hs->Host;
    n.sw = hs->Switch;
  } else {
    auto ts = createZarvTransportWithSwitch(config, n.nodeInfo, nodeKey, n.proxyApp, reactors, metrics.P2P, p2pLogger);
    n.transport = ts.Transport;
    n.sw = ts.Switch;
    auto peers = setUpZarvPeers(config, *ts.Switch, *nodeKey, p2pLogger, logger);
    if (!peers) return fe::Fail(peers.error());
    n.addrBook = peers->AddrBook;
    n.pexReactor = peers->PEX;
  }
  // 28.
  n.stateSyncGenesis = st;
  // Options see a fully wired node. They run before Disarm, so an option that throws still has the
  // started parts undone.
  for (const Option& option : options) option(*node);
  undo.Disarm();
  return node;
}

Error Node::OnStart() {
  NodeParts& n = *p_;
  engine::config::Config& config = *n.config;
  // 1. The genesis time.
  const auto now = engine::types::time::Now();
  // Start blocks its caller here until genesis. For a genesis time of 100 s + 500 ns and a clock
  // at 98 s + 200 ns, the sleep is 2 s + 300 ns.
  if (n.genesisDoc.GenesisTime > now) {
    Logger->Info("Genesis time is in the future. Sleeping until then...",
                 {"genTime", n.genesisDoc.GenesisTime.FormatRFC3339Nano()});
    const auto nanos = [](const framework::core::Time& t) {
      return std::chrono::seconds(t.UnixSeconds()) + std::chrono::nanoseconds(t.Nanosecond());
    };
    std::this_thread::sleep_for(nanos(n.genesisDoc.GenesisTime) - nanos(now));
  }
  std::unique_ptr<AuxHTTPServer> pprofSrv, prometheusSrv;
  std::unique_ptr<RPCServers> rpcServers;
  bool listened = false, switchStarted = false;
  // Captures by reference, so it acts on what has been started at the moment of the call. The
  // flags are set after a successful Listen or Start, which keeps it from stopping a switch that
  // failed to start. The switch goes down before the transport under it.
  auto cleanup = [&] {
    if (switchStarted) logStopError(Logger, "error stopping switch during OnStart cleanup", n.sw->Stop());
    if (listened && n.transport) {
      logStopError(Logger, "error closing transport during OnStart cleanup", n.transport->Close());
    }
    if (rpcServers) {
      for (const auto& l : rpcServers->Listeners()) {
        logStopError(Logger, "error closing rpc listener during OnStart cleanup", l->Close());
      }
      rpcServers.reset();
    }
    if (prometheusSrv) prometheusSrv->Shutdown();
    if (pprofSrv) pprofSrv->Shutdown();
  };
  // 2. Profiling.
  if (config.RPC.IsPprofEnabled()) {
    auto srv = startPprofServer(config.RPC, Logger);
    // No cleanup call is needed, as nothing has been started yet at this point.
    if (!srv) return srv.error();
    pprofSrv = std::move(*srv);
  }
  // 3. Metrics.
  if (config.Instrumentation.IsPrometheusEnabled()) prometheusSrv = startPrometheusServer(config.Instrumentation, Logger);
  // 4. RPC.
  if (!config.RPC.ListenAddress.empty()) {
    // RPC comes up before the switch, so requests can arrive during the steps below. Until the end
    // of OnStart they see IsListening as false.
    auto env = ConfigureRPC();
    if (!env) {
      cleanup();
      return env.error();
    }
    auto servers = startRPC(*env, config.RPC, Logger);
    if (!servers) {
      cleanup();
      return servers.error();
    }
    rpcServers = std::move(*servers);
  }
  // 5. Own address.
  auto addr = engine::p2p::NewNetAddressString(
      engine::p2p::IDAddressString(std::string(n.nodeKey->ID()), config.P2P.ListenAddress));
  if (!addr) {
    cleanup();
    return addr.error();
  }
  // 6. Listening.
  if (n.transport) {
    if (Error err = n.transport->Listen(*addr)) {
      cleanup();
      return err;
    }
    listened = true;
  }
  // 7. Switch.
  if (Error err = n.sw->Start()) {
    cleanup();
    return err;
  }
  switchStarted = true;
  // 8. Persistent peers.
  if (Error err = n.sw->DialPeersAsync(splitAndTrimEmpty(config.P2P.PersistentPeers, ",", " "))) {
    cleanup();
    return fe::Wrap(err, "could not dial peers from persistent_peers field");
  }
  // 9. State sync.
  if (n.stateSync) {
    if (Error err = performStateSync()) {
      cleanup();
      return fe::Wrap(err, "failed to start state sync");
    }
  }
  // 10.
  n.pprofSrv = std::move(pprofSrv);
  n.prometheusSrv = std::move(prometheusSrv);
  if (rpcServers) {
    n.rpcAddresses.clear();
    // Read from the listeners before `rpcServers` is moved away, so that a configured port 0 shows
    // up as the port really bound.
    for (const auto& l : rpcServers->Listeners()) n.rpcAddresses.push_back(l->Addr());
  }
  n.rpcServers = std::move(rpcServers);
  n.isListening = true;
  return {};
}

// Collects the parts and passes them to the free function of the same name. The qualified call is
// required, since the unqualified name would find this member. OnStart calls it after the switch
// has started, and the returned task is kept so that OnStop can end it.
Error Node::performStateSync() {
  NodeParts& n = *p_;
  StateSyncParts parts;
  parts.config = n.config;
  parts.stateSyncGenesis = n.stateSyncGenesis;
  parts.stateSyncReactor = n.stateSyncReactor;
  parts.blockSyncReactor = n.bcReactor;
  parts.mempoolReactor = n.mempoolReactor.Reactor;
  parts.consensusReactor = n.consensusReactor;
  parts.stateStore = n.stateStore;
  parts.blockStore = n.blockStore;
  // Passed by address, so the free function works on the node's own member and not on a copy.
  parts.stateSyncProvider = &n.stateSyncProvider;
  auto task = engine::node::performStateSync(parts);
  if (!task) return task.error();
  n.stateSyncTask = std::move(*task);
  return {};
}

// Errors are logged and never end the sequence, so closeDatabases is reached even when an earlier
// part fails to stop.
void Node::OnStop() {
  NodeParts& n = *p_;
  Logger->Info("Stopping Node");
  logStopError(Logger, "Error closing eventBus", n.eventBus->Stop());
  if (n.indexerService) logStopError(Logger, "Error closing indexerService", n.indexerService->Stop());
  // This signer client has its own Close, called ahead of the switch. Other validators that are
  // services are stopped further down.
  if (auto* c = dynamic_cast<engine::privval::RetrySignerClient*>(n.privValidator.get())) c->Close();
  logStopError(Logger, "Error closing switch", n.sw->Stop());
  // The state-sync task ends with the reactors it waited on.
  n.stateSyncTask.reset();
  if (n.transport) logStopError(Logger, "Error closing transport", n.transport->Close());
  // Cleared before the RPC listeners close, so a request still being served sees the node as no
  // longer listening.
  n.isListening = false;
  if (n.rpcServers) {
    for (const auto& l : n.rpcServers->Listeners()) {
      Logger->Info("Closing rpc listener", {"listener", l->Addr()});
      if (Error err = l->Close()) Logger->Error("Error closing listener", {"listener", l->Addr(), "err", err.Message()});
    }
    n.rpcServers.reset();
  }
  if (auto* s = dynamic_cast<engine::libs::service::Service*>(n.privValidator.get()); s && s->IsRunning()) {
    logStopError(Logger, "Error closing private validator", s->Stop());
  }
  if (n.prometheusSrv) n.prometheusSrv->Shutdown();
  if (n.pprofSrv) n.pprofSrv->Shutdown();
  // Everything that writes to the databases has stopped.
  if (n.consensusState->IsRunning()) (void)n.consensusState->Stop();
  n.consensusState->Wait();
  n.blockExec->WaitMempoolUpdate();
  closeDatabases();
}

// Each store is closed on its own and a failure is only logged, so one bad close does not leave
// the others open. Call it last, after the waits in OnStop.
void Node::closeDatabases() {
  NodeParts& n = *p_;
  if (n.blockStore) {
    Logger->Info("Closing blockstore");
    logStopError(Logger, "problem closing blockstore", n.blockStore->Close());
  }
  if (n.stateStore) {
    Logger->Info("Closing statestore");
    logStopError(Logger, "problem closing statestore", n.stateStore->Close());
  }
  if (n.evidencePool) {
    Logger->Info("Closing evidencestore");
    logStopError(Logger, "problem closing evidencestore", n.evidencePool->Close());
  }
}

// Builds a fresh environment on each call. The consensus and switch views share ownership of their
// parts, while the transport view points back at this node and so relies on it staying alive.
Result<std::shared_ptr<engine::rpc::core::Environment>> Node::ConfigureRPC() {
  NodeParts& n = *p_;
  RPCEnvironmentParts parts;
  parts.proxyApp = n.proxyApp;
  parts.stateStore = n.stateStore;
  parts.blockStore = n.blockStore;
  parts.evidencePool = n.evidencePool;
  parts.consensusState = std::make_shared<ConsensusView>(n.consensusState);
  parts.consensusReactor = std::make_shared<SyncView>([r = n.consensusReactor] { return r->WaitSync(); });
  // WaitSync may be empty here, in which case SyncView answers false.
  parts.mempoolReactor = std::make_shared<SyncView>(n.mempoolReactor.WaitSync);
  parts.sw = std::make_shared<PeersView>(n.sw);
  parts.transport = std::make_shared<TransportView>(this);
  parts.privValidator = n.privValidator;
  // A copy, so the environment does not depend on the lifetime of the node's own document.
  parts.genesisDoc = std::make_shared<engine::types::GenesisDoc>(n.genesisDoc);
  parts.txIndexer = n.txIndexer;
  parts.blockIndexer = n.blockIndexer;
  parts.eventBus = n.eventBus;
  parts.mempool = n.mempool;
  return engine::node::ConfigureRPC(parts, *n.config, Logger);
}

std::shared_ptr<engine::p2p::Switcher> Node::Switch() const { return p_->sw; }
std::shared_ptr<engine::store::BlockStore> Node::BlockStore() const { return p_->blockStore; }
std::shared_ptr<engine::consensus::Reactor> Node::ConsensusReactor() const { return p_->consensusReactor; }
std::shared_ptr<engine::p2p::Reactor> Node::MempoolReactor() const { return p_->mempoolReactor.Reactor; }
std::shared_ptr<engine::mempool::Mempool> Node::Mempool() const { return p_->mempool; }
std::shared_ptr<engine::evidence::Pool> Node::EvidencePool() const { return p_->evidencePool; }
engine::types::EventBusPtr Node::EventBus() const { return p_->eventBus; }
std::shared_ptr<engine::types::PrivValidator> Node::PrivValidator() const { return p_->privValidator; }
// The reference points into the node and is valid only as long as the node exists.
const engine::types::GenesisDoc& Node::GenesisDoc() const { return p_->genesisDoc; }
std::shared_ptr<engine::proxy::AppConns> Node::ProxyApp() const { return p_->proxyApp; }
// This is the caller's own record, so changes made through it are seen by the node and the caller
// alike.
engine::config::Config& Node::Config() const { return *p_->config; }
bool Node::IsListening() const { return p_->isListening.load(); }
std::shared_ptr<const engine::p2p::NodeInfo> Node::NodeInfo() const { return p_->nodeInfo; }
std::vector<std::string> Node::Listeners() const {
  // Reports the configured external address and not the bound one; with none configured the text
  // is "Listener(@)".
  return {fmt::format("Listener(@{})", p_->config->P2P.ExternalAddress)};
}
std::shared_ptr<engine::state::Store> Node::StateStore() const { return p_->stateStore; }
std::shared_ptr<engine::consensus::State> Node::ConsensusState() const { return p_->consensusState; }
bool Node::StateSyncEnabled() const { return p_->stateSync; }
// Empty until OnStart has succeeded with RPC configured. OnStop does not clear the list, so the
// last addresses stay readable afterwards.
std::vector<std::string> Node::RPCAddresses() const { return p_->rpcAddresses; }

}  // namespace engine::node
