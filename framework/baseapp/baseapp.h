// BaseApp: the application engine, the application side of the ACI
// connection. One object per process owns the root multistore over the
// application database, the message and gRPC query routers, the transaction
// decoder and encoder, the application mempool, the ante and post handlers,
// the application's block hooks, the per-mode states and the node's
// settings.
//
// Lifecycle: NewBaseApp builds it with the options applied; the application
// assembly mounts stores and sets hooks, handlers, routers, the interface
// registry and the encoder; LoadLatestVersion (or LoadVersion) loads the
// root multistore, creates the check state and seals the object. A setter
// marked "sealed" panics "<Name>() on sealed BaseApp" from then on; the
// others stay usable, of which only SetProtocolVersion is called while the
// node runs. Close closes the databases.
//
// The ACI calls: InitChain and Info, CheckTx (with InsertTx and ReapTxs),
// FinalizeBlock and Commit answer the consensus engine; every transaction of
// any of them, of a simulation and of a proposal runs through RunTx. A
// transaction's failure is a response code, never a failure of the call; a
// call fails for a request it cannot serve (a wrong height, a halt, an
// unknown check type), for an abort in a block hook, and for an exception
// that is no transaction's fault (memory exhausted), so that nodes never
// answer differently for reasons of their own.
//
// Threads: the consensus connection serialises the ACI calls. Beside them,
// simulations (and, in tests, checks) run from other threads. Locks, always
// in this order: `workingStateMu_` (the root multistore's working state:
// held shared by every run outside block execution while it reads through
// its state's branch, exclusively while the working hash step, Commit,
// InitChain's initial version and SimWriteState write it, since the tree
// stores beneath take one writer and read their working trees unlocked);
// `mu` (the name, the versions and the creation of every transaction
// context, held for writing throughout getContextForTx); the state manager's
// lock; a state's lock. The mempool's own lock is never taken with
// `workingStateMu_` held. Everything else is configured before the object is
// shared.
#ifndef FRAMEWORK_BASEAPP_BASEAPP_H_
#define FRAMEWORK_BASEAPP_BASEAPP_H_

#include <cstdint>
#include <functional>
#include <any>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/baseapp/grpcrouter.h"
#include "framework/baseapp/msgservice_router.h"
#include "framework/baseapp/recovery.h"
#include "framework/baseapp/state/state.h"
#include "framework/baseapp/tx_verifier.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/core/writer_first_mutex.h"
#include "framework/store/pruning/options.h"
#include "framework/store/types/multistore.h"
#include "framework/store/types/streaming.h"
#include "framework/types/aci_handlers.h"
#include "framework/types/context.h"
#include "framework/types/handler.h"
#include "framework/types/mempool/mempool.h"
#include "framework/types/tx_runner.h"

namespace olvenar::aci {
class RequestQuery;
class ResponseQuery;
class RequestInfo;
class ResponseInfo;
class RequestCommit;
class ResponseCommit;
class RequestListSnapshots;
class ResponseListSnapshots;
class RequestLoadSnapshotChunk;
class ResponseLoadSnapshotChunk;
class RequestOfferSnapshot;
class ResponseOfferSnapshot;
class RequestApplySnapshotChunk;
class ResponseApplySnapshotChunk;
}  // namespace olvenar::aci
namespace framework::baseapp::oe {
class OptimisticExecution;
using Option = std::function<void(OptimisticExecution&)>;
}  // namespace framework::baseapp::oe
namespace olvenar::types {
class ConsensusParams;
class Header;
}  // namespace olvenar::types
namespace framework::store::db {
class DB;
}  // namespace framework::store::db
namespace framework::store::snapshots {
class Manager;
class Store;
namespace types {
struct SnapshotOptions;
}  // namespace types
}  // namespace framework::store::snapshots

namespace framework::baseapp {

using types::ExecMode;

// The consensus-parameter store the application installs.
class ParamStore {
 public:
  virtual ~ParamStore() = default;
  virtual errors::Result<olvenar::types::ConsensusParams> Get(const types::Context& ctx) = 0;
  virtual errors::Result<bool> Has(const types::Context& ctx) = 0;
  virtual errors::Error Set(const types::Context& ctx, const olvenar::types::ConsensusParams& params) = 0;
};

// Loads the root multistore at start; the default loads the latest version.
using StoreLoader = std::function<errors::Error(store::types::CommitMultiStore& ms)>;
errors::Error DefaultStoreLoader(store::types::CommitMultiStore& ms);

// Answers the "p2p" "filter" queries for one peer address or id.
using PeerFilter = std::function<olvenar::aci::ResponseQuery(std::string_view info)>;

// Reads one of the node's settings by key: its value, or an empty std::any.
using SettingReader = std::function<std::any(std::string_view key)>;
// A loaded plugin object (held in a record of its own: an expected of a
// bare std::any does not compile everywhere).
struct StreamingPlugin {
  // Tagged, so that nothing else converts into a plugin by way of std::any.
  StreamingPlugin(std::in_place_t, std::any object) : Object(std::move(object)) {}
  std::any Object;
};
// Loads a plugin by name with a log level: the plugin object, or an error.
using StreamingPluginLoader =
    std::function<errors::Result<StreamingPlugin>(std::string_view name, std::string_view log_level)>;
// Starts the plugin process (NewStreamingPlugin); the object is its
// std::shared_ptr<ACIListener>.
StreamingPluginLoader DefaultStreamingPluginLoader();
// The stores whose writes a listener sees: all with a "*" entry, else each
// named store the table has (names without one skipped), sorted by name.
std::vector<store::types::StoreKeyRef> ExposeStoreKeys(const std::vector<std::string>& names,
                                                       const std::map<std::string, store::types::StoreKeyRef>& keys);

class BaseApp;
// Applied to the application while it is built, before it is sealed.
using BaseAppOption = std::function<void(BaseApp&)>;

// What the end-blockers answer.
struct EndBlockResult {
  std::vector<olvenar::aci::ValidatorUpdate> ValidatorUpdates;
  types::Events Events;
  bool HasEndBlocker = false;  // validator updates are absent without one
};

class BaseApp : public ProposalTxVerifier {
 public:
  // NewBaseApp's steps; the options run in order.
  BaseApp(std::string name, std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db,
          types::TxDecoder tx_decoder, const std::vector<BaseAppOption>& options = {});
  ~BaseApp() override;
  BaseApp(const BaseApp&) = delete;
  BaseApp& operator=(const BaseApp&) = delete;

  // ---- loading and sealing
  // "failed to load latest version: %w", else Init's result.
  errors::Error LoadLatestVersion();
  // "failed to load version %d: %w", else Init's result.
  errors::Error LoadVersion(int64_t version);
  // Creates the check state, seals, then answers the pruning options'
  // check (so a bad pruning setting leaves a sealed object with a check
  // state). A second call panics "cannot call initFromMainStore: baseapp
  // already sealed".
  errors::Error Init();
  void Seal() { sealed_ = true; }
  bool IsSealed() const { return sealed_; }
  // Closes the application database, then the snapshot metadata database;
  // both failures joined, the application database's first.
  errors::Error Close();

  // ---- accessors
  std::string Name() const;
  uint64_t AppVersion() const;
  std::string Version() const;
  const std::shared_ptr<core::Logger>& Logger() const { return logger_; }
  bool Trace() const { return trace_; }
  const std::shared_ptr<MsgServiceRouter>& GetMsgServiceRouter() const { return msgServiceRouter_; }
  const std::shared_ptr<GRPCQueryRouter>& GetGRPCQueryRouter() const { return grpcQueryRouter_; }
  const std::shared_ptr<store::types::CommitMultiStore>& CommitMultiStore() const { return cms_; }
  const std::shared_ptr<store::snapshots::Manager>& SnapshotManager() const { return snapshotManager_; }
  // The optimistic executor, or null when the option was not given.
  oe::OptimisticExecution* OptimisticExecutor() const { return optimisticExec_.get(); }
  store::types::CommitID LastCommitID() const;
  int64_t LastBlockHeight() const { return LastCommitID().Version; }
  const std::string& ChainID() const { return chainID_; }
  const types::AnteHandler& AnteHandler() const { return anteHandler_; }
  const types::PostHandler& PostHandler() const { return postHandler_; }
  const std::shared_ptr<types::mempool::Mempool>& Mempool() const { return mempool_; }
  const types::PreBlocker& PreBlocker() const { return aciHandlers_.PreBlocker; }
  const types::ACIHandlers& ACIHandlers() const { return aciHandlers_; }
  BaseApp& GetBaseApp() { return *this; }
  const codec::ProtoCodec& Codec() const { return cdc_; }
  const std::shared_ptr<codec::types::InterfaceRegistry>& InterfaceRegistry() const { return interfaceRegistry_; }
  const types::TxDecoder& TxDecoder() const { return txDecoder_; }
  const types::TxEncoder& TxEncoder() const { return txEncoder_; }
  const state::GasConfig& GasConfig() const { return gasConfig_; }
  bool FauxMerkleMode() const { return fauxMerkleMode_; }
  bool SigverifyTx() const { return sigverifyTx_; }
  bool DisableBlockGasMeter() const { return disableBlockGasMeter_; }
  uint64_t HaltHeight() const { return haltHeight_; }
  uint64_t HaltTime() const { return haltTime_; }
  uint64_t MinRetainBlocks() const { return minRetainBlocks_; }
  int64_t InitialHeight() const { return initialHeight_; }
  const std::set<std::string>& IndexEvents() const { return indexEvents_; }
  const store::types::StreamingManager& StreamingManager() const { return streamingManager_; }
  const RecoveryMiddlewarePtr& RunTxRecoveryMiddleware() const { return runTxRecoveryMiddleware_; }
  const std::shared_ptr<store::types::MultiStore>& QueryMultiStore() const { return qms_; }
  const PeerFilter& AddrPeerFilter() const { return addrPeerFilter_; }
  const PeerFilter& IDPeerFilter() const { return idPeerFilter_; }
  state::Manager& StateManager() { return *stateManager_; }

  // ---- store mounting (on the root database, before loading)
  // By kind: KV (as a plain database store in faux-merkle mode, else a
  // tree), transient, memory, object. Another kind panics "Unrecognized
  // store key type :%T".
  void MountStores(const std::vector<store::types::StoreKeyRef>& keys);
  // Each table in name order.
  void MountKVStores(const std::map<std::string, std::shared_ptr<store::types::KVStoreKey>>& keys);
  void MountTransientStores(const std::map<std::string, std::shared_ptr<store::types::TransientStoreKey>>& keys);
  void MountMemoryStores(const std::map<std::string, std::shared_ptr<store::types::MemoryStoreKey>>& keys);
  void MountObjectStores(const std::map<std::string, std::shared_ptr<store::types::ObjectStoreKey>>& keys);
  void MountStore(const store::types::StoreKeyRef& key, store::types::StoreType type);

  // ---- consensus parameters
  // Empty without a parameter store, or (logged as "failed to get consensus
  // params") when it fails. Never fails.
  olvenar::types::ConsensusParams GetConsensusParams(const types::Context& ctx) const;
  // "cannot store consensus params with no params store set" without one.
  errors::Error StoreConsensusParams(const types::Context& ctx, const olvenar::types::ConsensusParams& params);

  // ---- setters checked against sealing
  void SetName(std::string name);
  void SetVersion(std::string version);
  void SetParamStore(std::shared_ptr<ParamStore> store);
  void SetDB(std::shared_ptr<store::db::DB> db);
  void SetCMS(std::shared_ptr<store::types::CommitMultiStore> cms);
  void SetInitChainer(types::InitChainer fn);
  void SetPreBlocker(types::PreBlocker fn);
  void SetBeginBlocker(types::BeginBlocker fn);
  void SetEndBlocker(types::EndBlocker fn);
  void SetPrepareCheckStater(types::PrepareCheckStater fn);
  void SetPrecommiter(types::Precommiter fn);
  virtual void SetAnteHandler(types::AnteHandler handler);
  // An empty handler means none.
  virtual void SetPostHandler(types::PostHandler handler);
  void SetAddrPeerFilter(PeerFilter filter);
  void SetIDPeerFilter(PeerFilter filter);
  void SetFauxMerkleMode();
  void SetStoreLoader(StoreLoader loader);
  // A null store leaves no snapshot manager.
  void SetSnapshot(std::shared_ptr<store::snapshots::Store> store, const store::snapshots::types::SnapshotOptions& opts);
  void SetMempool(std::shared_ptr<types::mempool::Mempool> mempool);
  void SetProcessProposal(types::ProcessProposalHandler handler);
  void SetPrepareProposal(types::PrepareProposalHandler handler);
  void SetCheckTxHandler(types::CheckTxHandler handler);
  // Work on a decoded new transaction that may run outside the engine's
  // lock, beside checks and blocks (signatures verified into the ante's
  // cache); it must decide nothing.
  void SetCheckTxPreparer(std::function<void(types::Tx&)> preparer);
  void SetInsertTxHandler(types::InsertTxHandler handler);
  void SetReapTxsHandler(types::ReapTxsHandler handler);
  void SetExtendVoteHandler(types::ExtendVoteHandler handler);
  void SetVerifyVoteExtensionHandler(types::VerifyVoteExtensionHandler handler);

  // ---- setters usable at any time
  // The upgrade module's protocol-version setter.
  void SetProtocolVersion(uint64_t version);
  void SetNotSigverifyTx() { sigverifyTx_ = false; }
  // Also the routers' registry and the codec over it; before any service
  // is registered.
  void SetInterfaceRegistry(std::shared_ptr<codec::types::InterfaceRegistry> registry);
  virtual void SetTxDecoder(types::TxDecoder decoder) { txDecoder_ = std::move(decoder); }
  virtual void SetTxEncoder(types::TxEncoder encoder) { txEncoder_ = std::move(encoder); }
  void SetQueryMultiStore(std::shared_ptr<store::types::MultiStore> ms) { qms_ = std::move(ms); }
  void SetStreamingManager(store::types::StreamingManager manager) { streamingManager_ = std::move(manager); }
  // Enabling it under a parallel runner panics "Cannot enable block gas
  // meter while parallel execution is configured".
  void SetDisableBlockGasMeter(bool disable);
  void SetMsgServiceRouter(std::shared_ptr<MsgServiceRouter> router) { msgServiceRouter_ = std::move(router); }
  void SetGRPCQueryRouter(std::shared_ptr<GRPCQueryRouter> router) { grpcQueryRouter_ = std::move(router); }
  // Panics "cannot set circuit breaker with no msg service router set"
  // without a message router.
  void SetCircuitBreaker(std::shared_ptr<CircuitBreaker> breaker);
  // Each in front of the chain: the last added is tried first.
  void AddRunTxRecoveryHandler(const std::vector<RecoveryHandler>& handlers);

  // ---- what the option constructors set (no sealed check)
  // A new optimistic executor over the engine's block execution.
  void setOptimisticExecution(const std::vector<oe::Option>& options);
  void setHaltHeight(uint64_t h) { haltHeight_ = h; }
  void setHaltTime(uint64_t t) { haltTime_ = t; }
  void setMinRetainBlocks(uint64_t n) { minRetainBlocks_ = n; }
  void setInterBlockCache(std::shared_ptr<store::types::MultiStorePersistentCache> cache) {
    interBlockCache_ = std::move(cache);
  }
  void setTrace(bool trace) { trace_ = trace; }
  // "type.key" texts; a repeated one counts once.
  void setIndexEvents(const std::vector<std::string>& keys) { indexEvents_ = {keys.begin(), keys.end()}; }
  void setChainID(std::string id) { chainID_ = std::move(id); }
  void setMinGasPrices(types::DecCoins prices) { gasConfig_.MinGasPrices = std::move(prices); }
  // 0 means unlimited.
  void setQueryGasLimit(uint64_t limit);
  void setInitialHeight(int64_t h) { initialHeight_ = h; }

  // ---- the transaction road (runtx.cc)
  // Runs one transaction in a mode (see runtx.cc for the road): its bytes,
  // or the caller's decoded transaction (then not decoded again), its index
  // (-1 outside a block), a cache of values for the run and a multistore to
  // run on in place of the state's (both optional). Gas is reported on every
  // way out; in Finalize it is charged to the block gas meter on every way
  // out too (a context without one, as the tools' contexts have, counts as
  // unlimited). The ante branch is written once the ante handler succeeds,
  // in every mode: a failed message keeps the fee and sequence the ante
  // handler took, and a mempool that refuses a checked transaction leaves
  // the ante handler's writes in the check state. The message branch is
  // written only in Finalize and only without error. Aborts (Panic) become
  // errors through the recovery chain, the out-of-gas handler first, then
  // the added handlers (the last added first), then the default one; other
  // exceptions leave RunTx and fail the ACI call.
  types::RunTxOutcome RunTx(ExecMode mode, core::BytesView tx_bytes, std::shared_ptr<types::Tx> tx, int64_t tx_index,
                            types::IncarnationCacheRef cache = nullptr, types::MultiStoreRef ms = nullptr);
  // The messages in order, only in Finalize and Simulate: each one's
  // "message" event and own events (with "msg_index"), its first response;
  // Data is the encoded TxMsgData of the responses.
  errors::Result<types::Result> runMsgs(const types::Context& ctx, const std::vector<MsgPtr>& msgs,
                                        const std::vector<MsgPtr>& msgs_v2, ExecMode mode);
  // The "message" event ("action", "sender" when there is a first signer,
  // "module" unless an event of the message names one) followed by `events`.
  errors::Result<types::Events> createEvents(const codec::ProtoCodec& cdc, types::Events events,
                                             const google::protobuf::Message& msg,
                                             const google::protobuf::Message& msg_v2) const;
  // At least one message, each passing its own stateless check.
  static errors::Error validateBasicTxMsgs(const std::vector<MsgPtr>& msgs);
  // Runs the bytes as a transaction of the block being finalised; a non-zero
  // code becomes an error with the result's log as its text.
  errors::Error ExecuteGenesisTx(core::BytesView tx);

  // ---- ProposalTxVerifier
  errors::Result<core::Bytes> PrepareProposalVerifyTx(std::shared_ptr<types::Tx> tx) override;
  errors::Result<VerifiedTx> ProcessProposalVerifyTx(core::BytesView tx_bytes) override;
  errors::Result<std::shared_ptr<types::Tx>> TxDecode(core::BytesView tx_bytes) override;
  errors::Result<core::Bytes> TxEncode(const types::Tx& tx) override;

  // ---- transaction checks and simulation (checktx.cc)
  // The answer for a new (type 0) or rechecked (1) transaction: a failing
  // one as a code, codespace and log with its gas and its ante events
  // unmarked; a passing one with its result's events marked for indexing.
  // Fails only for another type ("unknown RequestCheckTx type: %s") or an
  // exception that is no transaction's fault.
  errors::Result<olvenar::aci::ResponseCheckTx> CheckTx(const olvenar::aci::RequestCheckTx& req);
  // Before the locked check of a new transaction, from any thread: the
  // preparer over the decoded transaction; nothing for one that does not
  // decode or without a preparer. Never throws.
  void PrepareCheckTx(core::BytesView tx_bytes) const;
  // "InsertTx handler not set" / "ReapTxs handler not set" without handlers.
  errors::Result<olvenar::aci::ResponseInsertTx> InsertTx(const olvenar::aci::RequestInsertTx& req);
  errors::Result<olvenar::aci::ResponseReapTxs> ReapTxs(const olvenar::aci::RequestReapTxs& req);
  // RunTx in Simulate on a private branch of the check state; the ante
  // events are left out.
  types::RunTxOutcome Simulate(core::BytesView tx_bytes);
  // The transaction encoded (a failure is ErrInvalidRequest wrapping the
  // encoder's text) and run as a real check: the mempool sees it and the
  // check state keeps the ante handler's writes. Ante events left out.
  types::RunTxOutcome SimCheck(const types::TxEncoder& encoder, std::shared_ptr<types::Tx> tx) {
    return simRun(ExecMode::ExecModeCheck, encoder, std::move(tx));
  }
  // The same in Finalize, on the finalize state (which must exist).
  types::RunTxOutcome SimDeliver(const types::TxEncoder& encoder, std::shared_ptr<types::Tx> tx) {
    return simRun(ExecMode::ExecModeFinalize, encoder, std::move(tx));
  }
  types::RunTxOutcome SimTxFinalizeBlock(const types::TxEncoder& encoder, std::shared_ptr<types::Tx> tx) {
    return SimDeliver(encoder, std::move(tx));
  }
  // Writes the finalize state's branch into the root multistore (the
  // finalize state must exist).
  void SimWriteState();

  // ---- chain initialisation and block lifecycle (aci.cc)
  // Checks the chain id, fixes the initial height, stores the genesis
  // consensus parameters, sets the finalize and check states, runs the
  // init-chainer and checks its validators against the request's (the same
  // members with the same powers in any order). Nothing is committed.
  errors::Result<olvenar::aci::ResponseInitChain> InitChain(const olvenar::aci::RequestInitChain& req);
  // Name, version, protocol version, last committed height and app hash.
  olvenar::aci::ResponseInfo Info(const olvenar::aci::RequestInfo& req);
  // Executes a decided block: halt and height checks, the pre-blockers,
  // begin-blockers, every transaction and the end-blockers in the finalize
  // state; answers the events, one result per transaction, the validator
  // updates, the consensus parameters and the working app hash. A hook's
  // error or abort is the call's error (no response, no working hash). The
  // optimistic executor's result, when it ran this block, is taken over at
  // the start (marked in aci.cc).
  errors::Result<olvenar::aci::ResponseFinalizeBlock> FinalizeBlock(const olvenar::aci::RequestFinalizeBlock& req);
  // The block's execution without the working hash; cancellation of `ctx`
  // is observed after the begin-blockers, after each transaction and after
  // the end-blockers.
  errors::Result<olvenar::aci::ResponseFinalizeBlock> internalFinalizeBlock(
      const core::RequestContextRef& ctx, const olvenar::aci::RequestFinalizeBlock& req);
  // "invalid height: %d" at 0 or less; "invalid height: %d; expected: %d"
  // off the last committed version plus one (the initial height before the
  // first commit, when that is above 1).
  errors::Error validateFinalizeBlockHeight(const olvenar::aci::RequestFinalizeBlock& req) const;
  // "halt per configuration height %d time %d" from the halt height on, or
  // from a block time (Unix seconds) at or past the halt time.
  errors::Error checkHalt(int64_t height, const types::Time& block_time) const;
  // Persists the block: answers the retain height, opens the next check
  // state from the committed version, drops the finalize state, triggers a
  // snapshot. Fails only when no block was finalised since the last commit.
  errors::Result<olvenar::aci::ResponseCommit> Commit();
  // The lowest height the consensus engine must keep after committing
  // `commit_height` (0: keep everything). An interval times kept snapshots
  // beyond 64 bits keeps everything.
  int64_t GetBlockRetentionHeight(int64_t commit_height);
  // Writes the finalize state's branch into the root multistore's working
  // state and answers its hash.
  core::Bytes workingHash();

  // The block's hooks, each on the finalize state; their events marked for
  // indexing, the begin- and end-blockers' with a last "mode" attribute.
  errors::Result<types::Events> preBlock(const olvenar::aci::RequestFinalizeBlock& req);
  errors::Result<types::Events> beginBlock();
  errors::Result<EndBlockResult> endBlock();
  // Runs the block's transactions through the runner (DefaultRunner over the
  // decoder, installed at the first block when none is).
  errors::Result<std::vector<olvenar::aci::ExecTxResult>> executeTxsWithExecutor(
      const types::Context& ctx, types::MultiStoreRef ms, const std::vector<core::BytesView>& txs);
  // One transaction of the block through RunTx, as its result.
  olvenar::aci::ExecTxResult deliverTx(core::BytesView tx_bytes, std::shared_ptr<types::Tx> tx, types::MultiStoreRef ms,
                                       int64_t index, types::IncarnationCacheRef cache);
  // Installs a runner; a parallel one with the block gas meter enabled panics
  // "Cannot configure parallel execution while block gas meter is enabled".
  void SetBlockSTMTxRunner(std::shared_ptr<types::TxRunner> runner);
  const std::shared_ptr<types::TxRunner>& TxRunner() const { return txRunner_; }
  // The parallel executor's runner, or one wrapping it at any depth.
  static bool isParallelTxRunner(types::TxRunner* runner);

  // ---- proposals (proposals.cc)
  // Each rebuilds its mode's state and delegates to the installed handler.
  // PrepareProposal stops a running optimistic execution first; a handler's
  // error or abort answers the request's transactions unchanged (logged).
  // Errors: "PrepareProposal handler not set", "PrepareProposal called with
  // invalid height" (after the state's reset).
  errors::Result<olvenar::aci::ResponsePrepareProposal> PrepareProposal(
      const olvenar::aci::RequestPrepareProposal& req);
  // Above the initial height it stops a running optimistic execution and
  // resets the finalize state; an accepted block above the initial height
  // then starts one. A handler's error or abort answers REJECT (logged).
  // Errors: "ProcessProposal handler not set", "ProcessProposal called with
  // invalid height" (before any state is touched).
  errors::Result<olvenar::aci::ResponseProcessProposal> ProcessProposal(
      const olvenar::aci::RequestProcessProposal& req);
  // At the initial height: a branch of the finalize state's Context with an
  // empty header and header information; otherwise `ctx` unchanged.
  types::Context getContextForProposal(const types::Context& ctx, int64_t height);

  // ---- vote extensions (vote_extensions.cc)
  // On a throw-away branch of the committed state (of the finalize state at
  // the initial height), only from the enabling height of the consensus
  // parameters on. A handler's error gives an empty extension / REJECT
  // (logged); a handler's abort is the call's error ("recovered application
  // panic in ExtendVote: %v").
  errors::Result<olvenar::aci::ResponseExtendVote> ExtendVote(const core::RequestContextRef& ctx,
                                                             const olvenar::aci::RequestExtendVote& req);
  errors::Result<olvenar::aci::ResponseVerifyVoteExtension> VerifyVoteExtension(
      const olvenar::aci::RequestVerifyVoteExtension& req);

  // ---- snapshots (aci_snapshots.cc): translations to the snapshot manager
  // No manager: an empty list, an empty chunk; offers and chunks ABORT.
  errors::Result<olvenar::aci::ResponseListSnapshots> ListSnapshots(const olvenar::aci::RequestListSnapshots& req);
  errors::Result<olvenar::aci::ResponseLoadSnapshotChunk> LoadSnapshotChunk(
      const olvenar::aci::RequestLoadSnapshotChunk& req);
  // Never fail: every outcome is a result code.
  errors::Result<olvenar::aci::ResponseOfferSnapshot> OfferSnapshot(const olvenar::aci::RequestOfferSnapshot& req);
  errors::Result<olvenar::aci::ResponseApplySnapshotChunk> ApplySnapshotChunk(
      const olvenar::aci::RequestApplySnapshotChunk& req);

  // ---- streaming (streaming.cc)
  // Loads the plugins the "streaming" settings name (in name order) and
  // registers each as the one ACI listener over the stores of
  // "streaming.aci.keys" ("*": all). "failed to load streaming plugin: %w",
  // "failed to register streaming plugin %w".
  // (The node's AppOptions reach it through streaming.h.)
  errors::Error RegisterStreamingServices(const SettingReader& opts,
                                          const std::map<std::string, store::types::StoreKeyRef>& keys);
  // Registers the plugin, which must be a std::shared_ptr<ACIListener>
  // ("unexpected plugin type %T"), as the one listener over the stores of
  // "streaming.aci.keys", replacing any earlier one.
  errors::Error RegisterStreamingListener(const SettingReader& opts, std::any plugin,
                                          const std::map<std::string, store::types::StoreKeyRef>& keys);
  // Replaces how RegisterStreamingServices loads a plugin (tests).
  void SetStreamingPluginLoader(StreamingPluginLoader loader) { streamingPluginLoader_ = std::move(loader); }

  // ---- contexts
  // The context of one transaction in a mode, from the mode's state: the
  // bytes and index, a new infinite gas meter, the signature switch and the
  // consensus parameters read through the state's branch; ReCheck sets both
  // check flags, Simulate runs on a further branch with its own event
  // manager (never written back). Panics "state is nil for mode %v" when
  // the mode has no state. Holds `mu` for writing throughout.
  types::Context getContextForTx(ExecMode mode, core::BytesView tx_bytes, int64_t tx_index);
  // The context over a new branch of its multistore, and that branch.
  std::pair<types::Context, std::shared_ptr<store::types::CacheMultiStore>> cacheTxContext(
      const types::Context& ctx) const;
  types::Context GetContextForFinalizeBlock(core::BytesView tx_bytes) {
    return getContextForTx(ExecMode::ExecModeFinalize, tx_bytes, -1);
  }
  types::Context GetContextForCheckTx(core::BytesView tx_bytes) {
    return getContextForTx(ExecMode::ExecModeCheck, tx_bytes, -1);
  }
  // Over the chosen state's own branch (the check state with the check
  // flag and the minimum gas prices, else the finalize state), which must
  // exist.
  types::Context NewContextLegacy(bool is_check, const olvenar::types::Header& header);
  types::Context NewContext(bool is_check);
  // Replaces the finalize state and answers its context.
  types::Context NewNextBlockContext(const olvenar::types::Header& header);
  // Directly over the root multistore, no branch.
  types::Context NewUncachedContext(bool is_check, const olvenar::types::Header& header);

  // ---- block gas
  // 0 without block parameters or with MaxGas -1; panics "invalid maximum
  // block gas: %d" below -1.
  uint64_t GetMaximumBlockGas(const types::Context& ctx) const;
  // The no-op meter while disabled (the default); else limited by the
  // maximum block gas when that is above 0, otherwise infinite.
  std::shared_ptr<store::types::GasMeter> getBlockGasMeter(const types::Context& ctx) const;
  // The gas a proposal counts for a transaction: `gas_wanted` unless it is
  // 0 and the transaction declares a limit.
  static uint64_t txGasForBlockAccounting(const types::Tx* tx, uint64_t gas_wanted);

  // ---- telemetry
  // The finalize state's context, else an empty one.
  types::Context metricsCtx() const;

  // ---- queries
  // Answers every query, failures as error responses; an abort below is
  // ErrPanic with the abort's text. Height 0 is the latest commit. Routes:
  // the broadcast path is refused, a gRPC query method, "app" (version;
  // simulate: the data run as a transaction in simulate mode, answered as
  // the SimulationResponse's protobuf JSON), "store" (raw reads of the root
  // store), "p2p" (peer filters).
  olvenar::aci::ResponseQuery Query(const core::RequestContextRef& ctx, const olvenar::aci::RequestQuery& req);
  // A check-mode Context over a read-only branch of the query store (the
  // root store when none is set) at `height` (0: latest), with the check or
  // finalize state's header, the node's minimum gas prices and a gas meter
  // limited to the query gas limit. `checkHeader` asks, for height 0, that
  // the header be of the latest height; a commit running meanwhile never
  // refuses it (the pick is made again over the new check state), only a
  // check state truly behind does.
  errors::Result<types::Context> CreateQueryContext(int64_t height, bool prove);
  errors::Result<types::Context> CreateQueryContextWithCheckHeader(int64_t height, bool prove, bool checkHeader);
  // The installed filter's answer; an empty response without one.
  olvenar::aci::ResponseQuery FilterPeerByAddrPort(std::string_view info) const;
  olvenar::aci::ResponseQuery FilterPeerByID(std::string_view info) const;

 private:
  olvenar::aci::ResponseQuery query(const core::RequestContextRef& ctx, olvenar::aci::RequestQuery req);
  olvenar::aci::ResponseQuery handleQueryApp(const std::vector<std::string>& parts,
                                             const olvenar::aci::RequestQuery& req);
  olvenar::aci::ResponseQuery handleQueryStore(const std::vector<std::string>& parts,
                                               const olvenar::aci::RequestQuery& req);
  olvenar::aci::ResponseQuery handleQueryP2P(const std::vector<std::string>& parts) const;

  void checkSealed(const char* setter) const;
  types::RunTxOutcome simRun(ExecMode mode, const types::TxEncoder& encoder, std::shared_ptr<types::Tx> tx);

  mutable std::shared_mutex mu_;
  std::shared_ptr<core::Logger> logger_;
  std::string name_;
  std::shared_ptr<store::db::DB> db_;
  std::shared_ptr<store::types::CommitMultiStore> cms_;
  std::shared_ptr<store::types::MultiStore> qms_;
  StoreLoader storeLoader_;
  std::shared_ptr<GRPCQueryRouter> grpcQueryRouter_;
  std::shared_ptr<MsgServiceRouter> msgServiceRouter_;
  std::shared_ptr<codec::types::InterfaceRegistry> interfaceRegistry_;
  types::TxDecoder txDecoder_;
  std::function<void(types::Tx&)> checkTxPreparer_;  // set before the seal
  types::TxEncoder txEncoder_;
  std::shared_ptr<types::mempool::Mempool> mempool_;
  types::AnteHandler anteHandler_;
  types::PostHandler postHandler_;
  types::ACIHandlers aciHandlers_;
  PeerFilter addrPeerFilter_;
  PeerFilter idPeerFilter_;
  bool fauxMerkleMode_ = false;
  bool sigverifyTx_ = true;
  std::shared_ptr<store::snapshots::Manager> snapshotManager_;
  std::shared_ptr<store::snapshots::Store> snapshotStore_;
  std::unique_ptr<state::Manager> stateManager_;
  std::shared_ptr<store::types::MultiStorePersistentCache> interBlockCache_;
  std::shared_ptr<ParamStore> paramStore_;
  state::GasConfig gasConfig_;
  int64_t initialHeight_ = 0;
  bool sealed_ = false;
  uint64_t haltHeight_ = 0;
  uint64_t haltTime_ = 0;
  uint64_t minRetainBlocks_ = 0;
  std::string version_;
  uint64_t appVersion_ = 0;
  RecoveryMiddlewarePtr runTxRecoveryMiddleware_;
  bool trace_ = false;
  std::set<std::string> indexEvents_;
  store::types::StreamingManager streamingManager_;
  std::string chainID_;
  codec::ProtoCodec cdc_;
  bool disableBlockGasMeter_ = true;
  std::shared_ptr<types::TxRunner> txRunner_;
  StreamingPluginLoader streamingPluginLoader_;
  mutable core::WriterFirstMutex workingStateMu_;
  // Last, so that it goes first: its destructor stops a background run
  // that still uses the engine.
  std::unique_ptr<oe::OptimisticExecution> optimisticExec_;
};

// The path's parts split at every "/"; a leading empty part is dropped.
std::vector<std::string> SplitACIQueryPath(std::string_view path);
// ErrInvalidRequest for a height below 0.
errors::Error checkNegativeHeight(int64_t height);

std::shared_ptr<BaseApp> NewBaseApp(std::string name, std::shared_ptr<core::Logger> logger,
                                    std::shared_ptr<store::db::DB> db, types::TxDecoder tx_decoder,
                                    const std::vector<BaseAppOption>& options = {});

// ---- option constructors (what the node server builds from its settings)
BaseAppOption SetPruning(store::pruning::PruningOptions opts);
// Parsed now: unparsable text panics "invalid minimum gas prices: %v".
BaseAppOption SetMinGasPrices(std::string_view prices);
// 0 means 18446744073709551615.
BaseAppOption SetQueryGasLimit(uint64_t limit);
BaseAppOption SetHaltHeight(uint64_t height);
BaseAppOption SetHaltTime(uint64_t unix_seconds);
BaseAppOption SetMinRetainBlocks(uint64_t blocks);
BaseAppOption SetInterBlockCache(std::shared_ptr<store::types::MultiStorePersistentCache> cache);
BaseAppOption SetTrace(bool trace);
BaseAppOption SetIndexEvents(std::vector<std::string> keys);
BaseAppOption SetSnapshot(std::shared_ptr<store::snapshots::Store> store, store::snapshots::types::SnapshotOptions opts);
BaseAppOption SetChainID(std::string chain_id);
BaseAppOption SetMempool(std::shared_ptr<types::mempool::Mempool> mempool);
// The executor of accepted proposals (see oe/optimistic_execution.h).
BaseAppOption SetOptimisticExecution(std::vector<oe::Option> options = {});
BaseAppOption SetVARNELCacheSize(int size);
BaseAppOption SetVARNELDisableFastNode(bool disable);
BaseAppOption SetVARNELSyncPruning(bool sync);

// The gas meter that counts nothing: limit 0, never out of gas.
std::shared_ptr<store::types::GasMeter> NewNoopGasMeter();

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_BASEAPP_H_
