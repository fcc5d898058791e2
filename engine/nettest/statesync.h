// State sync over the test network, for tests only. Serving nodes take
// snapshots in their application and answer on the state sync and block
// sync channels; a syncing node holds consensus back, restores a snapshot,
// bootstraps its stores with the restored state and commit, block-syncs to
// the head and hands over to consensus, as the node program does at start.
//
// The state provider is the light-client one over a light client that reads
// the serving nodes' block and state stores, which the test trusts (the
// verifying light client over RPC servers is not part of the test network).
#ifndef ENGINE_NETTEST_STATESYNC_H_
#define ENGINE_NETTEST_STATESYNC_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/nettest/nettest.h"
#include "engine/statesync/light_provider.h"
#include "engine/statesync/reactor.h"
#include "engine/types/validation.h"
#include "framework/core/bytes.h"

namespace engine::nettest {

namespace ss = ::engine::statesync;
namespace bsync = ::engine::blocksync;

// Light blocks from a node's stores up to `maxHeight` (a server that is that
// far): header and block ID from the block store, the commit stored with the
// next block (the seen commit at the top), the validators of that height.
// Each block is checked against its commit before it is handed out.
class StoreLightClient final : public ss::LightClient {
 public:
  StoreLightClient(Node& primary, int64_t maxHeight, ss::LightBlockProviderPtr identity)
      : chainID_(primary.chain->genesis.ChainID),
        blocks_(primary.chain->block_store),
        states_(primary.chain->state_store),
        maxHeight_(maxHeight),
        primary_(std::move(identity)) {}

  framework::errors::Result<engine::types::LightBlockPtr> VerifyLightBlockAtHeight(
      const framework::core::RequestContextRef&, int64_t height, std::chrono::system_clock::time_point) override {
    namespace fe = framework::errors;
    if (height < 1) return fe::Fail(fe::New("negative or zero height"));
    auto meta = height <= maxHeight_ ? blocks_->LoadBlockMeta(height) : nullptr;
    if (!meta) return fe::Fail(fe::Newf("no light block at height {}", height));
    auto commit = blocks_->LoadBlockCommit(height);
    if (!commit) commit = blocks_->LoadSeenCommit(height);
    auto vals = states_->LoadValidators(height);
    if (!commit || !vals) return fe::Fail(fe::Newf("no commit or validators at height {}", height));
    if (Error err = engine::types::VerifyCommitLight(chainID_, vals->get(), meta->BlockID, height, commit.get())) {
      return fe::Fail(err);
    }
    auto lb = std::make_shared<engine::types::LightBlock>();
    lb->SignedHeader = std::make_shared<engine::types::SignedHeader>();
    lb->SignedHeader->Header = std::make_shared<engine::types::Header>(meta->Header);
    lb->SignedHeader->Commit = commit;
    lb->ValidatorSet = *vals;
    if (Error err = lb->ValidateBasic(chainID_)) return fe::Fail(err);
    return lb;
  }
  ss::LightBlockProviderPtr Primary() const override { return primary_; }
  std::string ChainID() const override { return chainID_; }

 private:
  const std::string chainID_;
  const std::shared_ptr<engine::store::BlockStore> blocks_;
  const std::shared_ptr<engine::state::Store> states_;
  const int64_t maxHeight_;
  const ss::LightBlockProviderPtr primary_;
};

// The parameters of a height from the same node's state store, checked
// against the trusted header's consensus hash as the verifying client does.
class StoreParamsSource final : public ss::ConsensusParamsSource {
 public:
  explicit StoreParamsSource(Node& primary) : states_(primary.chain->state_store) {}
  framework::errors::Result<engine::types::ConsensusParams> ConsensusParams(const framework::core::RequestContextRef& ctx,
                                                                            const std::string&,
                                                                            const ss::LightClientPtr& lc,
                                                                            int64_t height) override {
    namespace fe = framework::errors;
    auto params = states_->LoadConsensusParams(height);
    if (!params) return params;
    auto lb = lc->VerifyLightBlockAtHeight(ctx, height, std::chrono::system_clock::now());
    if (!lb) return fe::Fail(lb.error());
    const std::string got(params->Hash().Bytes()), want((*lb)->SignedHeader->Header->ConsensusHash.Bytes());
    if (got != want) {
      return fe::Fail(fe::Newf("params hash {} does not match trusted hash {}", framework::core::HexUpper(got),
                               framework::core::HexUpper(want)));
    }
    return params;
  }

 private:
  const std::shared_ptr<engine::state::Store> states_;
};

// The light-client state provider over `servers` (two at least, the first
// the primary), serving light blocks up to `maxHeight`.
inline framework::errors::Result<ss::StateProviderPtr> StoreStateProvider(Node& syncing, std::vector<Node*> servers,
                                                                         int64_t maxHeight) {
  std::vector<std::string> addresses;
  for (Node* s : servers) addresses.push_back(s->Addr().DialString());
  auto st = syncing.chain->state_store->Load();
  if (!st) return framework::errors::Fail(st.error());
  Node& primary = *servers.front();
  auto factory = [&](const ss::RequestContextRef&, const std::string&, const ss::TrustOptions&,
                     const std::vector<std::string>& addrs,
                     engine::libs::log::LoggerRef) -> framework::errors::Result<ss::LightClientParts> {
    ss::LightClientParts parts;
    for (size_t i = 0; i < addrs.size(); ++i) parts.Providers.push_back(std::make_shared<ss::LightBlockProvider>());
    parts.Client = std::make_shared<StoreLightClient>(primary, maxHeight, parts.Providers.front());
    parts.Params = std::make_shared<StoreParamsSource>(primary);
    return parts;
  };
  return ss::NewLightClientStateProvider(framework::core::Background(), st->ChainID, st->Version,
                                         syncing.chain->genesis.InitialHeight, addresses, {}, syncing.log, factory);
}

// A node's snapshot connection whose served chunks pass through `edit`
// first (a server that corrupts what it sends).
class EditedChunksConn final : public proxy::AppConnSnapshot {
 public:
  using Edit = std::function<void(olvenar::aci::ResponseLoadSnapshotChunk&)>;
  EditedChunksConn(std::shared_ptr<proxy::AppConnSnapshot> inner, Edit edit)
      : inner_(std::move(inner)), edit_(std::move(edit)) {}
  framework::errors::Result<olvenar::aci::ResponseApplySnapshotChunk> ApplySnapshotChunk(
      const proxy::CallContext& ctx, const olvenar::aci::RequestApplySnapshotChunk& req) override {
    return inner_->ApplySnapshotChunk(ctx, req);
  }
  framework::errors::Error Error() const override { return inner_->Error(); }
  framework::errors::Result<olvenar::aci::ResponseListSnapshots> ListSnapshots(
      const proxy::CallContext& ctx, const olvenar::aci::RequestListSnapshots& req) override {
    return inner_->ListSnapshots(ctx, req);
  }
  framework::errors::Result<olvenar::aci::ResponseLoadSnapshotChunk> LoadSnapshotChunk(
      const proxy::CallContext& ctx, const olvenar::aci::RequestLoadSnapshotChunk& req) override {
    auto r = inner_->LoadSnapshotChunk(ctx, req);
    if (r) edit_(*r);
    return r;
  }
  framework::errors::Result<olvenar::aci::ResponseOfferSnapshot> OfferSnapshot(
      const proxy::CallContext& ctx, const olvenar::aci::RequestOfferSnapshot& req) override {
    return inner_->OfferSnapshot(ctx, req);
  }

 private:
  const std::shared_ptr<proxy::AppConnSnapshot> inner_;
  const Edit edit_;
};

// The state sync reactor ("STATESYNC") and block sync reactor ("BLOCKSYNC")
// of a node: both serve; on a syncing node block sync waits for Enable and
// consensus for block sync's hand-over.
struct SyncReactors {
  std::shared_ptr<ss::Reactor> stateSync;
  std::shared_ptr<bsync::Reactor> blockSync;
};

// Snapshots every `interval` heights in chunks of `chunkBytes` (serving),
// each served chunk edited by `served` when given; `syncing` holds
// consensus back until the node has state-synced.
inline NodeOptions WithStateSync(bool syncing, int64_t interval = 0, size_t chunkBytes = 0,
                                 EditedChunksConn::Edit served = nullptr) {
  NodeOptions o;
  o.waitSync = syncing;
  o.services = [interval, chunkBytes](Node& n) -> Error {
    if (interval > 0) n.chain->app->inner->SetSnapshots(interval, chunkBytes);
    return {};
  };
  o.reactors = [served](Node& n) {
    auto st = n.chain->state_store->Load();
    if (!st) throw framework::errors::Panic(st.error());
    config::StateSyncConfig cfg;
    cfg.RootDir = n.Home();
    auto r = std::make_shared<SyncReactors>();
    std::shared_ptr<proxy::AppConnSnapshot> snapshots = n.chain->conns->Snapshot();
    if (served) snapshots = std::make_shared<EditedChunksConn>(snapshots, served);
    r->stateSync =
        std::make_shared<ss::Reactor>(cfg, snapshots, n.chain->conns->Query(), nullptr, cfg.TempDirPath());
    r->stateSync->SetLogger(n.log);
    r->blockSync = std::make_shared<bsync::Reactor>(false, false, *st, n.chain->exec, n.chain->block_store, "", 0,
                                                    bsync::NopMetrics());
    r->blockSync->SetLogger(n.log);
    n.AddService("sync", r);
    return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"STATESYNC", r->stateSync},
                                                                {"BLOCKSYNC", r->blockSync}};
  };
  return o;
}

// One state sync of a started syncing node on a task of its own, then the
// hand-over: the state store bootstrapped with the restored state, the
// restored commit saved as the seen commit of its height, block sync
// enabled from there (it switches to consensus once caught up).
class StateSyncRun {
 public:
  StateSyncRun(Node& n, ss::StateProviderPtr provider, std::chrono::nanoseconds discovery)
      : task_([this, &n, provider = std::move(provider), discovery] {
          auto sync = n.Service<SyncReactors>("sync");
          auto r = sync->stateSync->Sync(provider, discovery);
          Error err = r ? Error() : r.error();
          if (!err) err = n.chain->state_store->Bootstrap(r->State);
          if (!err) err = n.chain->block_store->SaveSeenCommit(r->State.LastBlockHeight, *r->Commit);
          if (!err) err = sync->blockSync->Enable(r->State);
          std::lock_guard lock(mu_);
          if (r) restored_ = std::move(*r);
          err_ = std::move(err);
          done_ = true;
        }) {}
  ~StateSyncRun() { task_.join(); }
  StateSyncRun(const StateSyncRun&) = delete;
  StateSyncRun& operator=(const StateSyncRun&) = delete;

  bool Done() const { return done_.load(); }
  // Once Done: the error of the run or the hand-over, and what was restored.
  Error Err() const {
    std::lock_guard lock(mu_);
    return err_;
  }
  std::optional<ss::Restored> Restored() const {
    std::lock_guard lock(mu_);
    return restored_;
  }

 private:
  mutable std::mutex mu_;
  Error err_;
  std::optional<ss::Restored> restored_;
  std::atomic<bool> done_{false};
  std::thread task_;  // last: it starts once the rest is built
};

}  // namespace engine::nettest

#endif  // ENGINE_NETTEST_STATESYNC_H_
