/*
 * Builds the application engine, loads its stores and hands out the contexts its calls run in. The
 * constructor applies the options and fills what they left open with defaults. Stores are then
 * mounted, and LoadLatestVersion or LoadVersion loads them and goes on to Init, which creates the
 * check state and seals the engine. After that, setters that go through checkSealed throw.
 * Contexts are made from the states in stateManager_, or straight over cms_ when no branch is
 * wanted. The option constructors at the end return closures that the constructor runs while the
 * engine is still open.
 */
#include "framework/baseapp/baseapp.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "framework/baseapp/oe/optimistic_execution.h"
#include "framework/baseapp/proposal_handlers.h"
#include "framework/baseapp/telemetry.h"
#include "framework/errors/panic.h"
#include "framework/store/db/db.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/store.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/x/auth/tx/builder.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {

namespace st = ::framework::store::types;

namespace {

// Names the dynamic type of the key, as typeid on a polymorphic reference looks at the object
// itself. Used for the panic text in MountStores, where the leading star marks a pointer. If
// demangling fails the mangled name is used.
std::string TypeNameOf(const st::StoreKey& key) {
  const char* mangled = typeid(key).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : mangled;
  // The demangler allocates its result with malloc, so it is freed here, after the copy into out.
  // Freeing a null pointer does nothing.
  std::free(demangled);
  return "*" + out;
}

// Counts nothing and never runs out. Limit and GasRemaining are both 0 here, so a caller must ask
// IsOutOfGas or IsPastLimit and not compare the numbers itself.
class noopGasMeter final : public st::GasMeter {
 public:
  void ConsumeGas(st::Gas, std::string_view) override {}
  st::Gas GasConsumed() const override { return 0; }
  st::Gas GasConsumedToLimit() const override { return 0; }
  st::Gas GasRemaining() const override { return 0; }
  bool IsOutOfGas() const override { return false; }
  bool IsPastLimit() const override { return false; }
  st::Gas Limit() const override { return 0; }
  void RefundGas(st::Gas, std::string_view) override {}
  std::string String() const override { return "noopGasMeter"; }
};

}  // namespace

std::shared_ptr<st::GasMeter> NewNoopGasMeter() { return std::make_shared<noopGasMeter>(); }

errors::Error DefaultStoreLoader(st::CommitMultiStore& ms) { return ms.LoadLatestVersion(); }

// The logger may be null, in which case a silent one stands in. The engine logs through a copy
// tagged with its module, while the multistore gets the untagged logger. The database is shared
// between db_ and the multistore built over it.
BaseApp::BaseApp(std::string name, std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db,
                 types::TxDecoder tx_decoder, const std::vector<BaseAppOption>& options)
    : logger_(logger ? logger->With({{"module", "baseapp"}}) : core::NewNopLogger()),
      name_(std::move(name)),
      db_(db),
      cms_(store::rootmulti::NewStore(db, logger ? logger : core::NewNopLogger())),
      storeLoader_(DefaultStoreLoader),
      grpcQueryRouter_(std::make_shared<GRPCQueryRouter>()),
      msgServiceRouter_(std::make_shared<MsgServiceRouter>()),
      txDecoder_(std::move(tx_decoder)) {
  // No limit on query gas unless an option sets one.
  gasConfig_.QueryGasLimit = UINT64_MAX;
  // Options run in the order given, on an engine that already has its logger, multistore and
  // routers. stateManager_ is still null here, so an option must not ask for a context.
  for (const BaseAppOption& option : options) option(*this);
  // Must follow the options, which may install a mempool, and precede the proposal handlers, which
  // are built on whichever mempool is in place.
  if (!mempool_) SetMempool(std::make_shared<types::mempool::NoOpMempool>());
  // The default handlers, each only where the options installed none.
  std::shared_ptr<DefaultProposalHandler> proposals = NewDefaultProposalHandler(mempool_, this);
  if (!aciHandlers_.PrepareProposalHandler) SetPrepareProposal(proposals->PrepareProposalHandler());
  if (!aciHandlers_.ProcessProposalHandler) {
    // With a mempool that does nothing, the no-op process handler is used in place of the default
    // one.
    SetProcessProposal(proposals->MempoolIsNoOp() ? NoOpProcessProposal() : proposals->ProcessProposalHandler());
  }
  if (!aciHandlers_.ExtendVoteHandler) SetExtendVoteHandler(NoOpExtendVote());
  if (!aciHandlers_.VerifyVoteExtensionHandler) SetVerifyVoteExtensionHandler(NoOpVerifyVoteExtensionHandler());
  // Done after the options so that the cache reaches the multistore finally chosen, even if an
  // option replaced it through SetCMS.
  if (interBlockCache_) cms_->SetInterBlockCache(interBlockCache_);
  runTxRecoveryMiddleware_ = newDefaultRecoveryMiddleware();
  cdc_ = codec::ProtoCodec(codec::types::NewInterfaceRegistry());
  // Problems of the program's descriptors are the developers' to fix; they
  // do not stop the node.
  std::shared_ptr<core::Logger> warn_to = logger ? logger : core::NewNopLogger();
  if (errors::Error err = types::msgservice::ValidateProtoAnnotations(nullptr)) {
    warn_to->Warn("error validating merged proto registry annotations", {{"error", err.Message()}});
  }
  // After the options, so minimum gas prices set by one reach the check state.
  stateManager_ = std::make_unique<state::Manager>(gasConfig_);
}

BaseApp::~BaseApp() {
  // A background run still going uses the engine: stopped and waited for
  // before anything else goes.
  optimisticExec_.reset();
}

// The callback holds a plain pointer to this engine, so the runner must not outlive it. The
// destructor sees to that by resetting it first.
void BaseApp::setOptimisticExecution(const std::vector<oe::Option>& options) {
  optimisticExec_ = std::make_unique<oe::OptimisticExecution>(
      logger_,
      [this](const core::RequestContextRef& ctx, const olvenar::aci::RequestFinalizeBlock& req) {
        return internalFinalizeBlock(ctx, req);
      },
      options);
}

std::shared_ptr<BaseApp> NewBaseApp(std::string name, std::shared_ptr<core::Logger> logger,
                                    std::shared_ptr<store::db::DB> db, types::TxDecoder tx_decoder,
                                    const std::vector<BaseAppOption>& options) {
  return std::make_shared<BaseApp>(std::move(name), std::move(logger), std::move(db), std::move(tx_decoder), options);
}

// ---- loading and sealing ------------------------------------------------------

errors::Error BaseApp::LoadLatestVersion() {
  // The loader is replaceable through SetStoreLoader, and it works on the multistore before Init
  // builds any state over it.
  if (errors::Error err = storeLoader_(*cms_)) {
    return errors::WithCause("failed to load latest version: " + err.Message(), err);
  }
  // A successful load ends in Init and so seals the engine. Everything that goes through
  // checkSealed must be set before loading, and a second load throws.
  return Init();
}

// Loads the given version directly from the multistore. storeLoader_ is not consulted, unlike in
// LoadLatestVersion.
errors::Error BaseApp::LoadVersion(int64_t version) {
  logger_->Info("NOTICE: this could take a long time to migrate VARNEL store to fastnode if you enable Fast Node.\n");
  if (errors::Error err = cms_->LoadVersion(version)) {
    return errors::WithCause(fmt::format("failed to load version {}: {}", version, err.Message()), err);
  }
  return Init();
}

// Being sealed already is a programming error and throws, while a missing multistore or state
// manager is returned as an error.
errors::Error BaseApp::Init() {
  if (sealed_) throw errors::Panic(std::string("cannot call initFromMainStore: baseapp already sealed"));
  if (!cms_) return errors::New("commit multi-store must not be nil");
  if (!stateManager_) return errors::New("state manager must not be nil");
  olvenar::types::Header header;
  header.set_chain_id(chainID_);
  // The check state must exist before any transaction is checked, since getContextForTx throws
  // when a mode has no state. Its header carries only the chain id.
  stateManager_->SetState(ExecMode::ExecModeCheck, cms_, header, logger_, streamingManager_);
  Seal();
  // Pruning options are validated last, so the engine is already sealed when they are refused.
  return cms_->GetPruning().Validate();
}

// A failure to close one database does not keep the other from being closed. Both errors are
// collected and returned joined.
errors::Error BaseApp::Close() {
  std::vector<errors::Error> errs;
  if (db_) {
    logger_->Info("Closing application.db");
    if (errors::Error err = db_->Close()) errs.push_back(errors::WithCause("failed to close application.db: " + err.Message(), err));
  }
  // The snapshot store is kept in snapshotStore_ beside the manager for this purpose, so that its
  // database can be closed here.
  if (snapshotManager_ && snapshotStore_) {
    logger_->Info("Closing snapshots/metadata.db");
    if (errors::Error err = snapshotStore_->CloseDB()) {
      errs.push_back(errors::WithCause("failed to close snapshots/metadata.db: " + err.Message(), err));
    }
  }
  return errors::Join(std::move(errs));
}

// ---- accessors ---------------------------------------------------------------

std::string BaseApp::Name() const {
  std::shared_lock lock(mu_);
  return name_;
}

// The lock matters after sealing too, as SetProtocolVersion may change the value on a running
// engine.
uint64_t BaseApp::AppVersion() const {
  std::shared_lock lock(mu_);
  return appVersion_;
}

std::string BaseApp::Version() const {
  std::shared_lock lock(mu_);
  return version_;
}

st::CommitID BaseApp::LastCommitID() const { return cms_->LastCommitID(); }

// ---- mounting ------------------------------------------------------------------

void BaseApp::MountStores(const std::vector<st::StoreKeyRef>& keys) {
  for (const st::StoreKeyRef& key : keys) {
    // The kind of key decides the kind of store. Faux Merkle mode is read at this moment, so
    // SetFauxMerkleMode has to be called before mounting to have an effect.
    if (dynamic_cast<const st::KVStoreKey*>(key.get()) != nullptr) {
      MountStore(key, fauxMerkleMode_ ? st::StoreType::StoreTypeDB : st::StoreType::StoreTypeVARNEL);
    } else if (dynamic_cast<const st::TransientStoreKey*>(key.get()) != nullptr) {
      MountStore(key, st::StoreType::StoreTypeTransient);
    } else if (dynamic_cast<const st::MemoryStoreKey*>(key.get()) != nullptr) {
      MountStore(key, st::StoreType::StoreTypeMemory);
    } else if (dynamic_cast<const st::ObjectStoreKey*>(key.get()) != nullptr) {
      MountStore(key, st::StoreType::StoreTypeObject);
    } else {
      // A null key fails every cast above and ends here too, reported as <nil>.
      throw errors::Panic(fmt::format("Unrecognized store key type :{}", key ? TypeNameOf(*key) : "<nil>"));
    }
  }
}

void BaseApp::MountKVStores(const std::map<std::string, std::shared_ptr<st::KVStoreKey>>& keys) {
  for (const auto& [name, key] : keys) {
    MountStore(key, fauxMerkleMode_ ? st::StoreType::StoreTypeDB : st::StoreType::StoreTypeVARNEL);
  }
}

void BaseApp::MountTransientStores(const std::map<std::string, std::shared_ptr<st::TransientStoreKey>>& keys) {
  for (const auto& [name, key] : keys) MountStore(key, st::StoreType::StoreTypeTransient);
}

void BaseApp::MountMemoryStores(const std::map<std::string, std::shared_ptr<st::MemoryStoreKey>>& keys) {
  for (const auto& [name, key] : keys) MountStore(key, st::StoreType::StoreTypeMemory);
}

void BaseApp::MountObjectStores(const std::map<std::string, std::shared_ptr<st::ObjectStoreKey>>& keys) {
  for (const auto& [name, key] : keys) MountStore(key, st::StoreType::StoreTypeObject);
}

// All the mounting calls end here. The null last argument means that no separate database is given
// for the store.
void BaseApp::MountStore(const st::StoreKeyRef& key, st::StoreType type) { cms_->MountStoreWithDB(key, type, nullptr); }

// ---- consensus parameters ----------------------------------------------------------

olvenar::types::ConsensusParams BaseApp::GetConsensusParams(const types::Context& ctx) const {
  if (!paramStore_) return {};
  auto params = paramStore_->Get(ctx);
  if (!params) {
    logger_->Error("failed to get consensus params", {{"err", params.error().Message()}});
    return {};
  }
  return std::move(*params);
}

errors::Error BaseApp::StoreConsensusParams(const types::Context& ctx, const olvenar::types::ConsensusParams& params) {
  // Reading without a param store gives empty params, but writing without one is an error, since
  // the values would be lost.
  if (!paramStore_) return errors::New("cannot store consensus params with no params store set");
  return paramStore_->Set(ctx, params);
}

// ---- setters -------------------------------------------------------------------------

void BaseApp::checkSealed(const char* setter) const {
  if (sealed_) throw errors::Panic(fmt::format("{}() on sealed BaseApp", setter));
}

void BaseApp::SetName(std::string name) {
  checkSealed("SetName");
  std::unique_lock lock(mu_);
  name_ = std::move(name);
}

void BaseApp::SetVersion(std::string version) {
  checkSealed("SetVersion");
  std::unique_lock lock(mu_);
  version_ = std::move(version);
}

// Has no seal check, so the version can change while the engine runs, and the lock is what keeps
// AppVersion from reading it halfway.
void BaseApp::SetProtocolVersion(uint64_t version) {
  std::unique_lock lock(mu_);
  appVersion_ = version;
}

void BaseApp::SetParamStore(std::shared_ptr<ParamStore> store) {
  checkSealed("SetParamStore");
  paramStore_ = std::move(store);
}
void BaseApp::SetDB(std::shared_ptr<store::db::DB> db) {
  checkSealed("SetDB");
  db_ = std::move(db);
}
void BaseApp::SetCMS(std::shared_ptr<st::CommitMultiStore> cms) {
  checkSealed("SetCMS");
  cms_ = std::move(cms);
}
void BaseApp::SetInitChainer(types::InitChainer fn) {
  checkSealed("SetInitChainer");
  aciHandlers_.InitChainer = std::move(fn);
}
void BaseApp::SetPreBlocker(types::PreBlocker fn) {
  checkSealed("SetPreBlocker");
  aciHandlers_.PreBlocker = std::move(fn);
}
void BaseApp::SetBeginBlocker(types::BeginBlocker fn) {
  checkSealed("SetBeginBlocker");
  aciHandlers_.BeginBlocker = std::move(fn);
}
void BaseApp::SetEndBlocker(types::EndBlocker fn) {
  checkSealed("SetEndBlocker");
  aciHandlers_.EndBlocker = std::move(fn);
}
void BaseApp::SetPrepareCheckStater(types::PrepareCheckStater fn) {
  checkSealed("SetPrepareCheckStater");
  aciHandlers_.PrepareCheckStater = std::move(fn);
}
void BaseApp::SetPrecommiter(types::Precommiter fn) {
  checkSealed("SetPrecommiter");
  aciHandlers_.Precommiter = std::move(fn);
}
void BaseApp::SetAnteHandler(types::AnteHandler handler) {
  checkSealed("SetAnteHandler");
  anteHandler_ = std::move(handler);
}
void BaseApp::SetPostHandler(types::PostHandler handler) {
  checkSealed("SetPostHandler");
  postHandler_ = std::move(handler);
}
void BaseApp::SetAddrPeerFilter(PeerFilter filter) {
  checkSealed("SetAddrPeerFilter");
  addrPeerFilter_ = std::move(filter);
}
void BaseApp::SetIDPeerFilter(PeerFilter filter) {
  checkSealed("SetIDPeerFilter");
  idPeerFilter_ = std::move(filter);
}
void BaseApp::SetFauxMerkleMode() {
  checkSealed("SetFauxMerkleMode");
  fauxMerkleMode_ = true;
}
void BaseApp::SetStoreLoader(StoreLoader loader) {
  checkSealed("SetStoreLoader");
  storeLoader_ = std::move(loader);
}

void BaseApp::SetSnapshot(std::shared_ptr<store::snapshots::Store> store,
                          const store::snapshots::types::SnapshotOptions& opts) {
  checkSealed("SetSnapshot");
  // A null store turns snapshots off. Manager and store are cleared together, so Close and the
  // snapshot calls find neither.
  if (!store) {
    snapshotManager_.reset();
    snapshotStore_.reset();
    return;
  }
  // Acts on the multistore held at this moment, so a SetCMS has to come before this call and not
  // after it.
  cms_->SetSnapshotInterval(opts.Interval);
  // The manager tells the multistore which heights it snapshots when the
  // multistore takes such announcements.
  auto* snapshotter = dynamic_cast<store::snapshots::types::Snapshotter*>(cms_.get());
  // Copied before the line below moves the argument into the manager.
  snapshotStore_ = store;
  snapshotManager_ = std::make_shared<store::snapshots::Manager>(std::move(store), opts, snapshotter,
                                                                 store::snapshots::ExtensionMap{}, logger_);
}

void BaseApp::SetMempool(std::shared_ptr<types::mempool::Mempool> mempool) {
  checkSealed("SetMempool");
  mempool_ = std::move(mempool);
}
void BaseApp::SetProcessProposal(types::ProcessProposalHandler handler) {
  checkSealed("SetProcessProposal");
  aciHandlers_.ProcessProposalHandler = std::move(handler);
}
void BaseApp::SetPrepareProposal(types::PrepareProposalHandler handler) {
  checkSealed("SetPrepareProposal");
  aciHandlers_.PrepareProposalHandler = std::move(handler);
}
void BaseApp::SetCheckTxHandler(types::CheckTxHandler handler) {
  checkSealed("SetCheckTxHandler");
  aciHandlers_.CheckTxHandler = std::move(handler);
}
void BaseApp::SetCheckTxPreparer(std::function<void(types::Tx&)> preparer) {
  checkSealed("SetCheckTxPreparer");
  checkTxPreparer_ = std::move(preparer);
}
void BaseApp::SetInsertTxHandler(types::InsertTxHandler handler) {
  checkSealed("SetInsertTxHandler");
  aciHandlers_.InsertTxHandler = std::move(handler);
}
void BaseApp::SetReapTxsHandler(types::ReapTxsHandler handler) {
  checkSealed("SetReapTxsHandler");
  aciHandlers_.ReapTxsHandler = std::move(handler);
}
void BaseApp::SetExtendVoteHandler(types::ExtendVoteHandler handler) {
  checkSealed("SetExtendVoteHandler");
  aciHandlers_.ExtendVoteHandler = std::move(handler);
}
void BaseApp::SetVerifyVoteExtensionHandler(types::VerifyVoteExtensionHandler handler) {
  checkSealed("SetVerifyVoteExtensionHandler");
  aciHandlers_.VerifyVoteExtensionHandler = std::move(handler);
}

// Both routers and the codec must resolve types from the same registry, so they are replaced
// together. The argument is moved only at its last use.
void BaseApp::SetInterfaceRegistry(std::shared_ptr<codec::types::InterfaceRegistry> registry) {
  interfaceRegistry_ = registry;
  grpcQueryRouter_->SetInterfaceRegistry(registry);
  msgServiceRouter_->SetInterfaceRegistry(registry);
  cdc_ = codec::ProtoCodec(std::move(registry));
}

void BaseApp::SetCircuitBreaker(std::shared_ptr<CircuitBreaker> breaker) {
  if (!msgServiceRouter_) throw errors::Panic(std::string("cannot set circuit breaker with no msg service router set"));
  msgServiceRouter_->SetCircuit(std::move(breaker));
}

// Each handler is joined to the chain built so far. Given {a, b}, b is put in front of a, and a in
// front of what was there before, at first the default middleware.
void BaseApp::AddRunTxRecoveryHandler(const std::vector<RecoveryHandler>& handlers) {
  for (const RecoveryHandler& h : handlers) runTxRecoveryMiddleware_ = newRecoveryMiddleware(h, runTxRecoveryMiddleware_);
}

// Zero means no limit and is stored as the largest value, so code that reads the limit needs no
// special case for it.
void BaseApp::setQueryGasLimit(uint64_t limit) { gasConfig_.QueryGasLimit = limit == 0 ? UINT64_MAX : limit; }

// ---- contexts ------------------------------------------------------------------------

types::Context BaseApp::getContextForTx(ExecMode mode, core::BytesView tx_bytes, int64_t tx_index) {
  std::unique_lock lock(mu_);
  std::shared_ptr<state::State> s = stateManager_->GetState(mode);
  if (!s) throw errors::Panic(fmt::format("state is nil for mode {}", static_cast<int>(mode)));
  types::Context ctx = s->Context()
                           .WithTxBytes(core::Bytes(tx_bytes))
                           .WithTxIndex(tx_index)
                           .WithGasMeter(st::NewInfiniteGasMeter())
                           .WithIsSigverifyTx(sigverifyTx_);
  // The params are read through the context, so it has to be built before they can be added to it.
  ctx = ctx.WithConsensusParams(GetConsensusParams(ctx));
  if (mode == ExecMode::ExecModeReCheck) ctx = ctx.WithIsReCheckTx(true);
  // A simulation works on a cached branch. The second half of the pair is dropped, so its writes
  // do not reach the state of the mode.
  if (mode == ExecMode::ExecModeSimulate) ctx = ctx.CacheContext().first.WithExecMode(ExecMode::ExecModeSimulate);
  return ctx;
}

// Branches the store for a piece of work that may fail. The returned context writes to the branch,
// which is handed back as well so that the caller can decide whether to keep the writes.
std::pair<types::Context, std::shared_ptr<st::CacheMultiStore>> BaseApp::cacheTxContext(const types::Context& ctx) const {
  std::shared_ptr<st::CacheMultiStore> branch = ctx.MultiStore()->CacheMultiStore();
  return {ctx.WithMultiStore(branch), branch};
}

// Works on the shared state of the check or the finalize mode, not on a branch, and throws if that
// state does not exist. Only the check context gets the minimum gas prices.
types::Context BaseApp::NewContextLegacy(bool is_check, const olvenar::types::Header& header) {
  if (is_check) {
    std::shared_ptr<state::State> s = stateManager_->GetState(ExecMode::ExecModeCheck);
    if (!s) throw errors::Panic(fmt::format("state is nil for mode {}", 0));
    return types::NewContext(s->MultiStore, header, true, logger_).WithMinGasPrices(gasConfig_.MinGasPrices);
  }
  std::shared_ptr<state::State> s = stateManager_->GetState(ExecMode::ExecModeFinalize);
  if (!s) throw errors::Panic(fmt::format("state is nil for mode {}", 7));
  return types::NewContext(s->MultiStore, header, false, logger_);
}

types::Context BaseApp::NewContext(bool is_check) { return NewContextLegacy(is_check, olvenar::types::Header()); }

// Sets a finalize state with this header first, so unlike NewContextLegacy it does not depend on
// one being there.
types::Context BaseApp::NewNextBlockContext(const olvenar::types::Header& header) {
  stateManager_->SetState(ExecMode::ExecModeFinalize, cms_, header, logger_, streamingManager_);
  return stateManager_->GetState(ExecMode::ExecModeFinalize)->Context();
}

// Sits directly on the multistore, so writes bypass the check and finalize states.
types::Context BaseApp::NewUncachedContext(bool is_check, const olvenar::types::Header& header) {
  return types::NewContext(cms_, header, is_check, logger_);
}

// ---- block gas ---------------------------------------------------------------------------

uint64_t BaseApp::GetMaximumBlockGas(const types::Context& ctx) const {
  const olvenar::types::ConsensusParams params = GetConsensusParams(ctx);
  if (!params.has_block()) return 0;
  const int64_t max_gas = params.block().max_gas();
  if (max_gas < -1) throw errors::Panic(fmt::format("invalid maximum block gas: {}", max_gas));
  if (max_gas == -1) return 0;
  return static_cast<uint64_t>(max_gas);
}

// A disabled meter comes first and skips reading the params altogether. Otherwise a maximum of 0
// becomes an infinite meter, since a real meter with limit 0 would refuse the first unit of gas.
std::shared_ptr<st::GasMeter> BaseApp::getBlockGasMeter(const types::Context& ctx) const {
  if (disableBlockGasMeter_) return NewNoopGasMeter();
  const uint64_t max = GetMaximumBlockGas(ctx);
  return max > 0 ? st::NewGasMeter(max) : st::NewInfiniteGasMeter();
}

// Falls back to the limit the transaction declares when no wanted gas was reported: 0 with a
// declared 200000 counts as 200000, and 50000 stays 50000. With no transaction the 0 stands.
uint64_t BaseApp::txGasForBlockAccounting(const types::Tx* tx, uint64_t gas_wanted) {
  if (gas_wanted != 0 || tx == nullptr) return gas_wanted;
  return tx->GetGas();  // every transaction declares its gas limit
}

// Outside a block there may be no finalize state, and an empty context is returned instead of
// throwing as NewContextLegacy does.
types::Context BaseApp::metricsCtx() const {
  std::shared_ptr<state::State> s = stateManager_->GetState(ExecMode::ExecModeFinalize);
  return s ? s->Context() : types::Context();
}

// ---- option constructors ----------------------------------------------------------------

BaseAppOption SetPruning(store::pruning::PruningOptions opts) {
  return [opts](BaseApp& app) { app.CommitMultiStore()->SetPruning(opts); };
}

// The text is parsed when the option is made, so a malformed price throws here, before any engine
// is built.
BaseAppOption SetMinGasPrices(std::string_view prices) {
  auto parsed = types::ParseDecCoins(prices);
  if (!parsed) throw errors::Panic(fmt::format("invalid minimum gas prices: {}", parsed.error().Message()));
  return [coins = std::move(*parsed)](BaseApp& app) { app.setMinGasPrices(coins); };
}

BaseAppOption SetQueryGasLimit(uint64_t limit) {
  return [limit](BaseApp& app) { app.setQueryGasLimit(limit); };
}
BaseAppOption SetHaltHeight(uint64_t height) {
  return [height](BaseApp& app) { app.setHaltHeight(height); };
}
BaseAppOption SetHaltTime(uint64_t unix_seconds) {
  return [unix_seconds](BaseApp& app) { app.setHaltTime(unix_seconds); };
}
BaseAppOption SetMinRetainBlocks(uint64_t blocks) {
  return [blocks](BaseApp& app) { app.setMinRetainBlocks(blocks); };
}
BaseAppOption SetInterBlockCache(std::shared_ptr<st::MultiStorePersistentCache> cache) {
  return [cache](BaseApp& app) { app.setInterBlockCache(cache); };
}
BaseAppOption SetTrace(bool trace) {
  return [trace](BaseApp& app) { app.setTrace(trace); };
}
// The closure keeps its own list and passes it on without moving it out, so the same option can be
// applied to more than one engine.
BaseAppOption SetIndexEvents(std::vector<std::string> keys) {
  return [keys = std::move(keys)](BaseApp& app) { app.setIndexEvents(keys); };
}
// The store is shared by each engine the option is applied to. A null store is allowed and turns
// snapshots off.
BaseAppOption SetSnapshot(std::shared_ptr<store::snapshots::Store> store, store::snapshots::types::SnapshotOptions opts) {
  return [store, opts](BaseApp& app) { app.SetSnapshot(store, opts); };
}
BaseAppOption SetChainID(std::string chain_id) {
  return [chain_id = std::move(chain_id)](BaseApp& app) { app.setChainID(chain_id); };
}
// The runner is created when the option runs, since its callback needs the engine it belongs to.
BaseAppOption SetOptimisticExecution(std::vector<oe::Option> options) {
  return [options = std::move(options)](BaseApp& app) { app.setOptimisticExecution(options); };
}

// Takes effect before the constructor picks its defaults, so the default proposal handlers are
// built on this mempool.
BaseAppOption SetMempool(std::shared_ptr<types::mempool::Mempool> mempool) {
  return [mempool](BaseApp& app) { app.SetMempool(mempool); };
}
BaseAppOption SetVARNELCacheSize(int size) {
  return [size](BaseApp& app) { app.CommitMultiStore()->SetVARNELCacheSize(size); };
}
BaseAppOption SetVARNELDisableFastNode(bool disable) {
  return [disable](BaseApp& app) { app.CommitMultiStore()->SetVARNELDisableFastNode(disable); };
}
BaseAppOption SetVARNELSyncPruning(bool sync) {
  return [sync](BaseApp& app) { app.CommitMultiStore()->SetVARNELSyncPruning(sync); };
}

}  // namespace framework::baseapp
