/*
 * Compares the heights of the application (A), the saved state (T) and the block store (S), and
 * closes the gaps from stored blocks. HandshakeWithContext asks the application for A and its
 * hash; ReplayBlocksWithContext then runs InitChain when A is 0, turns away heights that cannot be
 * closed, and picks a path. replayBlocks executes blocks in the application alone, while
 * replayBlock sends one block through the block executor and so moves the state as well. Where the
 * application already has that last block, a mock connection answers in its place. The advanced
 * state goes to the state store and is not handed back, so a caller must load it again.
 */
#include "engine/consensus/handshake.h"

#include <mutex>

#include <fmt/format.h>

#include "engine/aci/client/local_client.h"
#include "engine/crypto/merkle/tree.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/proxy/metrics.h"
#include "engine/types/proto_time.h"
#include "engine/types/validator_updates.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace engine::consensus {

namespace errors = framework::errors;
namespace aci = olvenar::aci;
using engine::libs::bytes::HexBytes;
using framework::errors::Fail;
using framework::errors::Panic;

namespace {

// Dumps the state on one line for the panic text below. Doubled braces are how fmt prints a
// literal brace, and the two hashes go through HexBytes because they are raw bytes.
std::string stateText(const state::State& s) {
  return fmt::format(
      "{{Version:{{Consensus:{{Block:{} App:{}}} Software:{}}} ChainID:{} InitialHeight:{} LastBlockHeight:{} "
      "LastBlockID:{} LastBlockTime:{} LastHeightValidatorsChanged:{} LastHeightConsensusParamsChanged:{} "
      "LastResultsHash:{} AppHash:{}}}",
      s.Version.Consensus.Block, s.Version.Consensus.App, s.Version.Software, s.ChainID, s.InitialHeight,
      s.LastBlockHeight, s.LastBlockID.String(), s.LastBlockTime.String(), s.LastHeightValidatorsChanged,
      s.LastHeightConsensusParamsChanged, HexBytes(s.LastResultsHash), HexBytes(s.AppHash));
}

// Answers FinalizeBlock with the stored answer and everything else as the
// base application does.
class mockProxyApp final : public engine::aci::types::BaseApplication {
 public:
  explicit mockProxyApp(aci::ResponseFinalizeBlock resp) : resp_(std::move(resp)) {}
  // The request is ignored: whatever block is passed, the stored answer comes back, so one
  // instance must serve just the block that answer belongs to.
  Result<aci::ResponseFinalizeBlock> FinalizeBlock(const engine::aci::types::CallContext&,
                                                   const aci::RequestFinalizeBlock&) override {
    return resp_;
  }
  // The real application committed this block before the restart, so nothing is left to commit and
  // an empty answer will do.
  Result<aci::ResponseCommit> Commit(const engine::aci::types::CallContext&, const aci::RequestCommit&) override {
    return aci::ResponseCommit();
  }

 private:
  aci::ResponseFinalizeBlock resp_;
};

}  // namespace

std::shared_ptr<mempool::TxsAvailableQueue> emptyMempool::TxsAvailable() {
  return std::make_shared<mempool::TxsAvailableQueue>(0);
}

// The client gets a mutex of its own, so it shares no lock with the real application's
// connections. A client that fails to start throws, since the return type has no room for an
// error.
std::shared_ptr<proxy::AppConnConsensus> newMockProxyApp(const aci::ResponseFinalizeBlock& resp) {
  auto app = std::make_shared<mockProxyApp>(resp);
  auto client = engine::aci::client::NewLocalClient(std::make_shared<std::mutex>(), app);
  if (Error err = client->Start()) throw Panic(err);
  return proxy::NewAppConnConsensus(client, proxy::NopMetrics());
}

// A header carries the app hash that resulted from the block before it, so `app_hash` must be the
// one from height h - 1 when `block` is at height h: the result of block 3 is checked against the
// header of block 4.
void assertAppHashEqualsOneFromBlock(const Bytes& app_hash, types::Block& block) {
  if (app_hash != block.Header.AppHash.Bytes()) {
    throw Panic(fmt::format("block.AppHash does not match AppHash after replay. Got {}, expected {}.\n\nBlock: {}\n",
                            HexBytes(app_hash), block.Header.AppHash, block.String()));
  }
}

// Here both sides belong to the same height: `app_hash` must be the result of the block at
// st.LastBlockHeight, or InitChain's answer when there is no block yet.
void assertAppHashEqualsOneFromState(const Bytes& app_hash, const state::State& st) {
  if (app_hash != st.AppHash) {
    throw Panic(fmt::format(
        "state.AppHash does not match AppHash after replay. Got\n{}, expected {}.\n\nState: {}\n\nDid you reset "
        "Zarvik without resetting your application's data?",
        HexBytes(app_hash), HexBytes(st.AppHash), stateText(st)));
  }
}

// Works on a copy of the state, so the caller's object is left as it was. The event bus and logger
// start as no-ops, which makes SetEventBus and SetLogger optional, but they must be called before
// the handshake to have an effect on it.
Handshaker::Handshaker(std::shared_ptr<state::Store> state_store, const state::State& st,
                       std::shared_ptr<state::BlockStore> store, types::GenesisDoc gen_doc)
    : state_store_(std::move(state_store)),
      initial_state_(st.Copy()),
      store_(std::move(store)),
      event_bus_(std::make_shared<types::NopEventBus>()),
      gen_doc_(std::move(gen_doc)),
      logger_(engine::libs::log::NewNopLogger()) {}

std::unique_ptr<Handshaker> NewHandshaker(std::shared_ptr<state::Store> state_store, const state::State& st,
                                          std::shared_ptr<state::BlockStore> store, types::GenesisDoc gen_doc) {
  return std::make_unique<Handshaker>(std::move(state_store), st, std::move(store), std::move(gen_doc));
}

Error Handshaker::Handshake(proxy::AppConns& proxy_app) {
  return HandshakeWithContext(framework::core::Background(), proxy_app);
}

// A failed Info call or a negative height is returned before anything is written. Errors keep
// their cause, so a caller can still find the kind of a replay error with errors::As; panics from
// the replay pass straight through.
Error Handshaker::HandshakeWithContext(const framework::core::RequestContextRef& ctx, proxy::AppConns& proxy_app) {
  auto info = proxy_app.Query()->Info(ctx, proxy::RequestInfo());
  if (!info) {
    return errors::WithCause(fmt::format("error calling Info: {}", info.error().Message()), info.error());
  }
  const int64_t app_height = info->last_block_height();
  if (app_height < 0) return errors::Newf("got a negative last block height ({}) from the app", app_height);
  const Bytes app_hash = info->last_block_app_hash();

  logger_->Info("ACI Handshake App Info", {"height", app_height, "hash", HexBytes(app_hash), "software-version",
                                           info->version(), "protocol-version", info->app_version()});

  // Only a state without blocks takes the application's version from Info; a later state keeps its
  // own. Consensus parameters in InitChain's answer can still replace this value during the
  // replay.
  if (initial_state_.LastBlockHeight == 0) initial_state_.Version.Consensus.App = info->app_version();

  auto replayed = ReplayBlocksWithContext(ctx, app_hash, app_height, proxy_app, initial_state_.Copy());
  if (!replayed) {
    return errors::WithCause(fmt::format("error on replay: {}", replayed.error().Message()), replayed.error());
  }
  logger_->Info("Completed ACI Handshake - Zarvik and App are synced",
                {"appHeight", app_height, "appHash", HexBytes(*replayed)});
  return {};
}

Result<Bytes> Handshaker::ReplayBlocks(const state::State& st, Bytes app_hash, int64_t app_block_height,
                                       proxy::AppConns& proxy_app) {
  return ReplayBlocksWithContext(framework::core::Background(), std::move(app_hash), app_block_height, proxy_app,
                                 st.Copy());
}

// `st` is taken by value because InitChain's answer may change it before the paths below use it.
// Examples of the choice: A=7, S=T=10 replays 8 to 10 into the application; A=T=10, S=11 applies
// 11 with the real application; A=S=11, T=10 applies 11 with the mock.
Result<Bytes> Handshaker::ReplayBlocksWithContext(const framework::core::RequestContextRef& ctx, Bytes app_hash,
                                                  int64_t app_block_height, proxy::AppConns& proxy_app,
                                                  state::State st) {
  const int64_t store_base = store_->Base();
  const int64_t store_height = store_->Height();
  const int64_t state_height = st.LastBlockHeight;
  logger_->Info("ACI Replay Blocks",
                {"appHeight", app_block_height, "storeHeight", store_height, "stateHeight", state_height});

  // Height 0 means the application holds nothing, even if the state and store are far ahead. It is
  // then initialised from genesis first and gets the stored blocks further down.
  if (app_block_height == 0) {
    std::vector<types::ValidatorPtr> vals;
    vals.reserve(gen_doc_.Validators.size());
    for (const auto& gv : gen_doc_.Validators) vals.push_back(types::NewValidator(gv.PubKey, gv.Power));
    auto val_set = types::NewValidatorSet(vals);
    // An empty genesis list is not refused here, because the application may still name validators
    // in its answer.
    if (!val_set) return Fail(val_set.error());

    aci::RequestInitChain req;
    auto ts = types::TimeToProto(gen_doc_.GenesisTime);
    if (!ts) return Fail(ts.error());
    *req.mutable_time() = *ts;
    req.set_chain_id(gen_doc_.ChainID);
    req.set_initial_height(gen_doc_.InitialHeight);
    const types::ConsensusParams gen_params =
        gen_doc_.ConsensusParams ? *gen_doc_.ConsensusParams : types::DefaultConsensusParams();
    *req.mutable_consensus_params() = gen_params.ToProto();
    for (auto& vu : types::ov2pb::ValidatorUpdates(**val_set)) *req.add_validators() = std::move(vu);
    req.set_app_state_bytes(gen_doc_.AppState.text);

    // InitChain is not cancelled halfway: an application half initialised
    // would be worse than a late stop.
    auto res = proxy_app.Consensus()->InitChain(framework::core::Background(), req);
    if (!res) return Fail(res.error());
    // From here on the hash is InitChain's answer and no longer the one Info reported.
    app_hash = res->app_hash();

    // Only a state with no block takes the answer. On an existing chain the validators and
    // parameters have moved on since genesis, and writing these over them would undo that.
    if (state_height == 0) {
      if (!res->app_hash().empty()) st.AppHash = res->app_hash();
      // The application's list replaces the genesis validators and is not merged with them.
      // NextValidators is the same set one proposer rotation further on.
      if (res->validators_size() > 0) {
        auto new_vals =
            types::pb2ov::ValidatorUpdates({res->validators().begin(), res->validators().end()});
        if (!new_vals) return Fail(new_vals.error());
        auto set = types::NewValidatorSet(*new_vals);
        if (!set) return Fail(set.error());
        st.Validators = *set;
        st.NextValidators = (*set)->CopyIncrementProposerPriority(1);
      } else if (gen_doc_.Validators.empty()) {
        return Fail(errors::New("validator set is nil in genesis and still empty after InitChain"));
      }
      if (res->has_consensus_params()) {
        st.ConsensusParams = st.ConsensusParams.Update(&res->consensus_params());
        // The version in the state must follow the one in the parameters, so both are set
        // together.
        st.Version.Consensus.App = st.ConsensusParams.Version.App;
      }
      // There are no results before the first block, so this is the Merkle root of an empty list.
      // The save is what makes the values above visible to whoever loads the state next.
      st.LastResultsHash = engine::crypto::merkle::HashFromByteSlices(std::span<const Bytes>());
      if (Error err = state_store_->Save(st)) return Fail(err);
    }
  }

  // With no block stored there is nothing to replay and just the hash can be compared.
  if (store_height == 0) {
    assertAppHashEqualsOneFromState(app_hash, st);
    return app_hash;
  }
  // An application at 0 needs the blocks from the initial height on. With InitialHeight 1 and a
  // base of 6, blocks 1 to 5 are gone and it cannot be brought up.
  if (app_block_height == 0 && st.InitialHeight < store_base) {
    return Fail(state::ErrAppBlockHeightTooLow::New(app_block_height, store_base));
  }
  // The next block the application needs is A + 1, so base - 1 is the lowest height that works:
  // with a base of 6, 5 passes and 4 is refused.
  if (app_block_height > 0 && app_block_height < store_base - 1) {
    return Fail(state::ErrAppBlockHeightTooLow::New(app_block_height, store_base));
  }
  // Stored blocks can only move an application forward, so one that is ahead of the store is
  // refused. This comes before the panics below and wins when both would apply.
  if (store_height < app_block_height) {
    return Fail(state::ErrAppBlockHeightTooHigh::New(store_height, app_block_height));
  }
  // Kept as panics: a store behind the state or more than one block ahead
  // cannot come from any crash, and no start may go on over it.
  if (store_height < state_height) {
    throw Panic(fmt::format("StateBlockHeight ({}) > StoreBlockHeight ({})", state_height, store_height));
  }
  if (store_height > state_height + 1) {
    throw Panic(fmt::format("StoreBlockHeight ({}) > StateBlockHeight + 1 ({})", store_height, state_height + 1));
  }

  if (store_height == state_height) {
    if (app_block_height < store_height) {
      // The state already covers the last block, so it must not be applied there again.
      return replayBlocks(ctx, st, proxy_app, app_block_height, store_height, false);
    }
    // app_block_height == store_height
    assertAppHashEqualsOneFromState(app_hash, st);
    return app_hash;
  }

  // store_height == state_height + 1
  if (app_block_height < state_height) {
    // With A=8, T=10 and S=11, blocks 9 and 10 go into the application alone and 11 then advances
    // both.
    return replayBlocks(ctx, st, proxy_app, app_block_height, store_height, true);
  }
  if (app_block_height == state_height) {
    logger_->Info("Replay last block using real app");
    // Neither side has the last block, so the real application executes it and the state moves
    // with it.
    auto next = replayBlock(st, store_height, proxy_app.Consensus());
    if (!next) return Fail(next.error());
    return next->AppHash;
  }
  // app_block_height == store_height: the application committed the block
  // but the state was not saved; its saved answer stands in for it.
  auto resp = state_store_->LoadLastFinalizeBlockResponse(store_height);
  if (!resp) return Fail(resp.error());
  aci::ResponseFinalizeBlock answer = **resp;
  // A stored answer may lack the app hash. The application stands at this very height, so the hash
  // from Info is the result of the same block and can fill the gap.
  if (answer.app_hash().empty()) answer.set_app_hash(app_hash);
  logger_->Info("Replay last block using mock app");
  auto next = replayBlock(st, store_height, newMockProxyApp(answer));
  if (!next) return Fail(next.error());
  return next->AppHash;
}

Result<Bytes> Handshaker::replayBlocks(const framework::core::RequestContextRef& ctx, const state::State& st,
                                       proxy::AppConns& proxy_app, int64_t app_block_height,
                                       int64_t store_block_height, bool mutate_state) {
  Bytes app_hash;
  bool have_hash = false;
  // A chain may begin above height 1: with an initial height of 100, a fresh application starts at
  // block 100.
  const int64_t first = app_block_height == 0 ? st.InitialHeight : app_block_height + 1;
  // When the state must move too, the last block is held back for replayBlock below.
  const int64_t last = mutate_state ? store_block_height - 1 : store_block_height;
  auto conn = proxy_app.Consensus();
  for (int64_t h = first; h <= last; ++h) {
    // Checked between blocks, so a cancelled replay stops with whole blocks committed and the next
    // start goes on from the application's new height.
    if (ctx && ctx->Err()) return Fail(ctx->Err());
    logger_->Info("Applying block", {"height", h});
    types::BlockPtr block = store_->LoadBlock(h);
    if (!block) return Fail(errors::Newf("block at height {} not found", h));
    // The first block has no earlier result from this loop to compare. A flag is used because an
    // empty hash is itself a possible result.
    if (have_hash) assertAppHashEqualsOneFromBlock(app_hash, *block);
    auto got = state::ExecCommitBlock(*conn, *block, logger_, *state_store_, gen_doc_.InitialHeight);
    if (!got) return Fail(got.error());
    ++n_blocks_;
    app_hash = std::move(*got);
    have_hash = true;
  }
  state::State final_state = st;
  if (mutate_state) {
    // `st` is one block behind the store, and by now the loop has brought the application to that
    // same height, as applying the last block requires.
    auto next = replayBlock(st, store_block_height, conn);
    if (!next) return Fail(next.error());
    final_state = std::move(*next);
    app_hash = final_state.AppHash;
  }
  // When the state was not mutated, this compares the last replayed result with the saved state.
  // Otherwise the hash was just taken from that state.
  assertAppHashEqualsOneFromState(app_hash, final_state);
  return app_hash;
}

// `conn` decides who executes the block, the real application or the mock. The meta is loaded as
// well because ApplyBlock needs the stored block ID. The counter moves only after success.
Result<state::State> Handshaker::replayBlock(const state::State& st, int64_t height,
                                             std::shared_ptr<proxy::AppConnConsensus> conn) {
  types::BlockPtr block = store_->LoadBlock(height);
  auto meta = store_->LoadBlockMeta(height);
  if (!block || !meta) return Fail(errors::Newf("block at height {} not found", height));
  auto exec = state::NewBlockExecutor(state_store_, logger_, std::move(conn), std::make_shared<emptyMempool>(),
                                      std::make_shared<state::EmptyEvidencePool>(), store_);
  exec->SetEventBus(event_bus_);
  auto next = exec->ApplyBlock(st, meta->BlockID, block);
  if (!next) return Fail(next.error());
  ++n_blocks_;
  return next;
}

}  // namespace engine::consensus
