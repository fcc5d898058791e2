/*
 * Builds a light-client state provider, fetches a state and its commit for a recent height, and
 * writes them to the node's stores. There are two ways in: performStateSync checks the reactors
 * and starts a background task that restores from snapshots and then switches the node to block
 * sync, while BootstrapStateWithGenProvider does its work in the calling thread on empty stores
 * that it opens and closes itself. Both get their provider from newStateProvider and write through
 * storeSyncedState. The provider's light client and its parameter source share one underlying
 * client, so they work from the same trusted headers.
 */
#include "engine/node/statesync.h"

#include <chrono>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/blocksync/reactor.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/light/client.h"
#include "engine/light/provider/http/http.h"
#include "engine/light/rpc/client.h"
#include "engine/light/store/db/db.h"
#include "engine/db/memdb.h"
#include "engine/mempool/app_reactor.h"
#include "engine/mempool/reactor.h"
#include "engine/rpc/client/http/http.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"

namespace engine::node {

namespace fe = framework::errors;
namespace fc = framework::core;
namespace ss = engine::statesync;

namespace {

// The engine light client as the state provider's light client. Each light
// provider gets one identity that the provider map keys its address by.
class lightClientAdapter final : public ss::LightClient {
 public:
  // The map must hold the same identity objects that the factory lists as the parts' providers,
  // since Primary hands them out and they are matched as objects.
  lightClientAdapter(light::ClientPtr lc, std::map<light::ProviderPtr, ss::LightBlockProviderPtr> identities)
      : lc_(std::move(lc)), identities_(std::move(identities)) {}

  Result<types::LightBlockPtr> VerifyLightBlockAtHeight(const fc::RequestContextRef& ctx, int64_t height,
                                                        std::chrono::system_clock::time_point now) override {
    // Splits the time into whole seconds and remaining nanoseconds: 1.5 s after the epoch is
    // 1500000000 ns and becomes Unix(1, 500000000).
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    auto [lb, err] = lc_->VerifyLightBlockAtHeight(ctx, height, fc::Time::Unix(ns / 1000000000, ns % 1000000000));
    if (err) return fe::Fail(err);
    return lb;
  }
  // Looks the primary up on each call instead of remembering it, so the answer follows the client
  // if its primary changes. Returns null for a primary that is not in the map.
  ss::LightBlockProviderPtr Primary() const override {
    auto it = identities_.find(lc_->Primary());
    return it == identities_.end() ? nullptr : it->second;
  }
  std::string ChainID() const override { return lc_->ChainID(); }

 private:
  const light::ClientPtr lc_;
  const std::map<light::ProviderPtr, ss::LightBlockProviderPtr> identities_;
};

// The parameters through the verifying RPC client of the server asked.
class rpcParamsSource final : public ss::ConsensusParamsSource {
 public:
  explicit rpcParamsSource(light::ClientPtr lc) : lc_(std::move(lc)) {}
  // Connects anew to the given address on each call and checks the answer against the light client
  // held here; the light client passed as an argument is not used.
  Result<types::ConsensusParams> ConsensusParams(const fc::RequestContextRef& ctx, const std::string& address,
                                                 const ss::LightClientPtr&, int64_t height) override {
    auto http = rpc::client::http::HTTP::New(address, "/websocket");
    if (!http) return fe::Fail(http.error());
    light::rpc::Client verifying(std::shared_ptr<rpc::client::Client>(std::move(*http)),
                                 light::rpc::LightClientOf(lc_));
    auto res = verifying.ConsensusParams(ctx, height);
    if (!res) return fe::Fail(res.error());
    return res->ConsensusParams;
  }

 private:
  const light::ClientPtr lc_;
};

// An empty factory selects the HTTP light clients. The chain ID, version and initial height come
// from the given state, the trust options and servers from the configuration. A failure keeps the
// original error as its cause.
Result<ss::StateProviderPtr> newStateProvider(const fc::RequestContextRef& ctx, const config::Config& config,
                                              const state::State& st, libs::log::LoggerRef logger,
                                              const ss::LightClientFactory& factory) {
  ss::TrustOptions trust;
  trust.Period = config.StateSync.TrustPeriod;
  trust.Height = config.StateSync.TrustHeight;
  trust.Hash = config.StateSync.TrustHashBytes();
  auto provider = ss::NewLightClientStateProvider(ctx, st.ChainID, st.Version, st.InitialHeight,
                                                  config.StateSync.RPCServers, trust,
                                                  logger ? logger->With({"module", "light"}) : nullptr,
                                                  factory ? factory : httpLightClientFactory());
  if (!provider) {
    return fe::Fail(
        fe::WithCause("failed to set up light client state provider: " + provider.error().Message(), provider.error()));
  }
  return provider;
}

// Seen commit first, then state and offline height in one synced batch:
// a crash in between leaves no state, so the stores read as empty again.
Error storeSyncedState(state::Store& stateStore, store::BlockStore& blockStore, const state::State& st,
                       const types::Commit& commit, Error* commitErr) {
  // The error is also copied to commitErr, so that callers can tell a failed commit, which left
  // the state untouched, from a failed state write.
  if (Error err = blockStore.SaveSeenCommit(st.LastBlockHeight, commit)) {
    *commitErr = err;
    return err;
  }
  // The height is passed a second time as the offline height: a state at height 1000 has its seen
  // commit stored under 1000 and records 1000 here.
  return stateStore.BootstrapWithOfflineHeight(st, st.LastBlockHeight);
}

}  // namespace

// The returned function captures nothing; each call builds a separate light client with its own
// store.
ss::LightClientFactory httpLightClientFactory() {
  return [](const ss::RequestContextRef& ctx, const std::string& chainID, const ss::TrustOptions& trust,
            const std::vector<std::string>& addresses, libs::log::LoggerRef logger) -> Result<ss::LightClientParts> {
    ss::LightClientParts parts;
    std::vector<light::ProviderPtr> providers;
    std::map<light::ProviderPtr, ss::LightBlockProviderPtr> identities;
    for (const auto& address : addresses) {
      auto p = light::provider::http::New(chainID, address);
      if (!p) return fe::Fail(p.error());
      // The new object carries no data from the server; only its address matters. It goes into
      // both the map and the parts' list so that the primary can be recognised in that list.
      auto identity = std::make_shared<ss::LightBlockProvider>();
      identities.emplace(*p, identity);
      providers.push_back(*p);
      parts.Providers.push_back(identity);
    }
    // Needed before the code below, which takes the first provider and the range after it.
    if (providers.empty()) return fe::Fail(fe::New("no RPC servers"));
    light::TrustOptions lightTrust;
    lightTrust.Period = trust.Period;
    lightTrust.Height = trust.Height;
    lightTrust.Hash = libs::bytes::HexBytes(trust.Hash);
    // With servers A, B and C the primary is A and the witnesses are B and C; with a single server
    // the witness list is empty.
    std::vector<light::ProviderPtr> witnesses(providers.begin() + 1, providers.end());
    std::vector<light::Option> options{light::MaxRetryAttempts(5)};
    if (logger) options.push_back(light::Logger(logger));
    // The in-memory store means that trusted headers last no longer than this client, and a later
    // start begins again from the configured trust options.
    auto lc = light::NewClient(ctx, chainID, lightTrust, providers.front(), std::move(witnesses),
                               light::store::db::New(std::shared_ptr<db::DB>(db::NewMemDB()), ""), options);
    if (!lc) return fe::Fail(lc.error());
    parts.Client = std::make_shared<lightClientAdapter>(*lc, std::move(identities));
    parts.Params = std::make_shared<rpcParamsSource>(*lc);
    return parts;
  };
}

// ---- state sync at start ----

void StateSyncTask::Join() {
  // The flag must be set before the join, so that a task still inside Sync finds it when Sync
  // returns. A second call finds the thread no longer joinable and returns at once, which lets the
  // destructor follow an explicit Join.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

// Runs in the task's thread and reports failures only through the log, as no caller is left to
// receive them. Each failure returns before the next step, so block sync is not enabled unless the
// state was stored.
void StateSyncTask::run(StateSyncParts parts, ss::StateProviderPtr provider) {
  const auto& log = parts.stateSyncReactor->Logger;
  // Not null here, because performStateSync has made the same cast before starting the thread.
  auto blockSync = std::dynamic_pointer_cast<blocksync::Reactor>(parts.blockSyncReactor);
  auto fail = [&](std::string_view msg, const Error& err) {
    if (log) log->Error(msg, {"err", err});
  };
  auto restored = parts.stateSyncReactor->Sync(provider, parts.config->StateSync.DiscoveryTime);
  if (!restored) return fail("State sync failed", restored.error());
  // A node that is stopping hands over to nothing.
  if (stopping_) return;
  Error commitErr;
  if (Error err = storeSyncedState(*parts.stateStore, *parts.blockStore, restored->State, *restored->Commit,
                                   &commitErr)) {
    return fail(commitErr ? "Failed to store last seen commit" : "Failed to bootstrap node with new state", err);
  }
  if (parts.config->BlockSync.AdaptiveSync) {
    if (parts.consensusReactor) parts.consensusReactor->SwitchToConsensus(restored->State, true);
    // At most the cast that fits the reactor's type has an effect; an absent mempool reactor makes
    // both null and is skipped.
    if (auto m = std::dynamic_pointer_cast<mempool::Reactor>(parts.mempoolReactor)) m->EnableInOutTxs();
    if (auto m = std::dynamic_pointer_cast<mempool::AppReactor>(parts.mempoolReactor)) m->EnableInOutTxs();
  }
  if (Error err = blockSync->Enable(restored->State)) return fail("Failed to switch to block sync", err);
}

// The checks and the provider's set-up run in the calling thread, so their errors are returned
// directly. Once the thread has started, errors go to the log.
Result<std::unique_ptr<StateSyncTask>> performStateSync(const StateSyncParts& parts) {
  const auto& log = parts.stateSyncReactor->Logger;
  if (log) log->Info("Starting state sync");
  if (!std::dynamic_pointer_cast<blocksync::Reactor>(parts.blockSyncReactor)) {
    return fe::Fail(fe::New("invalid block sync reactor"));
  }
  if (parts.mempoolReactor && !std::dynamic_pointer_cast<mempool::Reactor>(parts.mempoolReactor) &&
      !std::dynamic_pointer_cast<mempool::AppReactor>(parts.mempoolReactor)) {
    return fe::Fail(fe::New("invalid mempool reactor"));
  }
  if (!*parts.stateSyncProvider) {
    // Bounds the provider's set-up only; it ends when this call returns.
    auto [ctx, cancel] = fc::WithDeadline(fc::Background(), std::chrono::system_clock::now() + std::chrono::seconds(10));
    auto provider =
        newStateProvider(ctx, *parts.config, parts.stateSyncGenesis, log, parts.lightClientFactory);
    // Called before the result is examined, so the context is released on success and failure
    // alike.
    cancel();
    if (!provider) return fe::Fail(provider.error());
    *parts.stateSyncProvider = *provider;
  }
  // The constructor is private, so std::make_unique cannot reach it; this function is a friend.
  std::unique_ptr<StateSyncTask> task(new StateSyncTask());
  // The raw task pointer stays valid because the task's destructor joins this thread. The parts
  // are copied, but the configuration is only pointed to and must outlive the task. The provider
  // is captured by value, so the thread does not read the node's slot.
  task->thread_ = std::thread([t = task.get(), parts, provider = *parts.stateSyncProvider] {
    // A store that cannot write throws; that ends this task, not the node.
    try {
      t->run(parts, provider);
    } catch (const std::exception& e) {
      if (parts.stateSyncReactor->Logger) parts.stateSyncReactor->Logger->Error("State sync failed", {"err", e.what()});
    }
    // Placed after the handler so that a task ended by such an exception also counts as done.
    t->done_ = true;
  });
  return task;
}

// ---- offline bootstrap ----

namespace {

// A store closed once, on whichever way out comes first.
struct onceCloser {
  std::function<Error()> close;
  Error Close() {
    if (!close) return {};
    // The function is taken out before it runs, so a second Close does nothing and reports no
    // error, even if the first one failed.
    auto c = std::move(close);
    close = nullptr;
    return c();
  }
};

}  // namespace

// The steps run in an inner function so that each early return still passes through the closing
// code at the end. Nothing is written until the stores have proved empty and the state, the app
// hash if given, and the commit have been obtained.
Error BootstrapStateWithGenProvider(const framework::core::RequestContextRef& ctxIn, const config::Config* configIn,
                                    const config::DBProvider* dbProviderIn, const GenesisDocProvider& genProvider,
                                    uint64_t height, const std::optional<std::string>& appHash,
                                    const ss::LightClientFactory& lightClientFactory, libs::log::LoggerRef logger) {
  auto log = logger ? logger : libs::log::NewOVLogger(libs::log::NewSyncWriter(libs::log::NewFdWriter(STDOUT_FILENO)));
  auto ctx = ctxIn ? ctxIn : fc::Background();
  // Declared at function level because the reference below may bind to it and is used until the
  // end.
  config::Config defaultConfig;
  if (!configIn) {
    log->Info("no config provided, using default configuration");
    defaultConfig = config::DefaultConfig();
  }
  const config::Config& config = configIn ? *configIn : defaultConfig;
  const config::DBProvider dbProvider = dbProviderIn ? *dbProviderIn : config::DBProvider(config::DefaultDBProvider);

  auto dbs = initDBs(config, dbProvider);
  // The closers are set up before the opening error is examined, so a store that did open is
  // closed even if the other failed.
  onceCloser blockClose, stateClose;
  if (dbs.blockStore) blockClose.close = [bs = dbs.blockStore] { return bs->Close(); };
  // Closed on every way out, also before the state store is built: the
  // database is free for the node afterwards.
  if (dbs.stateDB) stateClose.close = [d = dbs.stateDB] { return d->Close(); };
  auto body = [&]() -> Error {
    if (dbs.err) return dbs.err;
    if (!dbs.blockStore->IsEmpty()) return fe::New("blockstore not empty, trying to initialize non empty state");
    auto stateStore = state::NewStore(dbs.stateDB, state::StoreOptions{config.Storage.DiscardACIResponses});
    auto stored = stateStore->Load();
    if (!stored) return stored.error();
    // A state without validators counts as empty.
    if (stored->Validators && stored->Validators->Size() > 0) {
      return fe::New("state not empty, trying to initialize non empty state");
    }
    auto gen = LoadStateFromDBOrGenesisDocProvider(dbs.stateDB, genProvider);
    if (!gen) return gen.error();
    if (!fc::HexDecode(config.StateSync.TrustHash)) {
      return fe::Newf("invalid trust_hash {:?}: not hexadecimal", config.StateSync.TrustHash);
    }
    auto provider = newStateProvider(ctx, config, gen->state, log, lightClientFactory);
    if (!provider) return provider.error();
    const auto h = static_cast<uint64_t>(height);
    auto st = (*provider)->State(ctx, h);
    if (!st) return st.error();
    // An app hash that is present is compared byte for byte, even if it is an empty string;
    // hexadecimal is used only in the message.
    if (appHash) {
      if (*appHash != std::string(st->AppHash)) {
        // The mismatch is the answer; failures to close are only logged.
        if (Error err = blockClose.Close()) log->Error("failed to close blockstore: " + err.Message());
        if (Error err = stateClose.Close()) log->Error("failed to close statestore: " + err.Message());
        return fe::Newf(
            "the app hash returned by the light client does not match the provided appHash, expected {}, got {}",
            fc::HexUpper(st->AppHash), fc::HexUpper(*appHash));
      }
    } else {
      log->Info("warning: cannot verify appHash. Verification will happen when node boots up!");
    }
    auto commit = (*provider)->Commit(ctx, h);
    if (!commit) return commit.error();
    Error commitErr;
    if (Error err = storeSyncedState(*stateStore, *dbs.blockStore, *st, **commit, &commitErr)) {
      // A commit failure is returned as it is; only a failure to write the state and its height
      // gets the prefix.
      if (commitErr) return err;
      return fe::WithCause("failed to set synced height: " + err.Message(), err);
    }
    return {};
  };
  Error result = body();
  // A close failure replaces the result, even an earlier error, and the state store's wins if both
  // fail. After an app hash mismatch both closers are already spent, so the mismatch is what the
  // caller gets.
  if (Error err = blockClose.Close()) {
    log->Error("Failed to close blockstore", {"err", err});
    result = err;
  }
  if (Error err = stateClose.Close()) {
    log->Error("Failed to close statestore", {"err", err});
    result = err;
  }
  return result;
}

}  // namespace engine::node
