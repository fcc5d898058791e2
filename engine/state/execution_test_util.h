// Test support for block execution (never in the node): a FIFO mempool, an
// application wrapper with extra switches, and a chain driven without
// consensus: genesis signers, blocks from CreateProposalBlock, commits
// signed by the current set, applied with ApplyVerifiedBlock.
#ifndef ENGINE_STATE_EXECUTION_TEST_UTIL_H_
#define ENGINE_STATE_EXECUTION_TEST_UTIL_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/aci/client/local_client.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/db/memdb.h"
#include "engine/mempool/mempool.h"
#include "engine/proxy/app_conn.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/execution.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/types/genesis.h"
#include "engine/types/part_set.h"
#include "engine/types/vote_test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace engine::state::testing {

namespace pb = olvenar::aci;
using framework::errors::Error;

// The text of the panic `fn` throws; empty when it returns.
template <typename F>
std::string PanicText(F&& fn) {
  try {
    fn();
  } catch (const framework::errors::Panic& p) {
    return p.what();
  }
  return {};
}

// Transactions in arrival order. Lock/Unlock may be called from different
// threads (the executor unlocks from its background task), so the hold is
// a flag under a condition variable rather than a mutex.
class FifoMempool final : public mempool::Mempool {
 public:
  Error CheckTx(types::Tx tx, mempool::CheckTxCallback, const mempool::TxInfo&) override {
    std::unique_lock l(mu_);
    waitFree(l);
    txs_.push_back(std::move(tx));
    return {};
  }
  void EnableTxsAvailable() override {}
  void Flush() override {
    std::unique_lock l(mu_);
    txs_.clear();
  }
  Error FlushAppConn() override { return flush_error; }
  void Lock() override {
    std::unique_lock l(mu_);
    waitFree(l);
    held_ = true;
  }
  void Unlock() override {
    {
      std::lock_guard l(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  types::Txs ReapMaxBytesMaxGas(int64_t max_bytes, int64_t) override {
    std::unique_lock l(mu_);
    waitFree(l);
    ++reaps;
    last_reap_max_bytes = max_bytes;
    types::Txs out;
    int64_t total = 0;
    for (const auto& tx : txs_) {
      const int64_t size = types::ComputeProtoSizeForTxs({tx});
      if (max_bytes >= 0 && total + size > max_bytes) break;
      total += size;
      out.push_back(tx);
    }
    return out;
  }
  types::Txs ReapMaxTxs(int max) override {
    std::unique_lock l(mu_);
    waitFree(l);
    types::Txs out;
    for (const auto& tx : txs_) {
      if (max >= 0 && static_cast<int>(out.size()) >= max) break;
      out.push_back(tx);
    }
    return out;
  }
  Error RemoveTxByKey(const types::TxKey&) override { return {}; }
  int Size() override {
    std::unique_lock l(mu_);
    return static_cast<int>(txs_.size());
  }
  int64_t SizeBytes() override { return 0; }
  std::shared_ptr<mempool::TxsAvailableQueue> TxsAvailable() override { return nullptr; }
  Error Update(int64_t height, const types::Txs& txs, const mempool::ExecTxResults&, mempool::PreCheckFunc,
               mempool::PostCheckFunc) override {
    if (on_update) on_update(height);
    std::lock_guard l(mu_);
    updates_held += held_ ? 1 : 0;
    // A block reaped from here holds the first transactions in order: those
    // go without a set of the block (this update runs beside the timed
    // application of a block in the benchmarks).
    size_t front = 0;
    while (front < txs.size() && front < txs_.size() && txs_[front].Bytes() == txs[front].Bytes()) ++front;
    txs_.erase(txs_.begin(), txs_.begin() + static_cast<std::ptrdiff_t>(front));
    if (!txs_.empty()) {
      std::unordered_set<std::string_view> committed;
      for (const auto& tx : txs) committed.insert(tx.Bytes());
      std::erase_if(txs_, [&](const types::Tx& tx) { return committed.count(tx.Bytes()) > 0; });
    }
    last_update_height = height;
    return update_error;
  }

  Error flush_error;
  Error update_error;
  std::function<void(int64_t)> on_update;  // runs on the updating task
  std::atomic<int> reaps{0};
  std::atomic<int64_t> last_reap_max_bytes{0};
  std::atomic<int64_t> last_update_height{0};
  std::atomic<int> updates_held{0};

  bool Held() {
    std::lock_guard l(mu_);
    return held_;
  }

 private:
  void waitFree(std::unique_lock<std::mutex>& l) {
    cv_.wait(l, [&] { return !held_; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::deque<types::Tx> txs_;
};

// The key/value application with two more switches: a consensus-parameter
// update answered at one height, and a count of FinalizeBlock calls per
// height (to show no block is executed twice).
class ChainApp final : public engine::aci::types::BaseApplication {
 public:
  explicit ChainApp(std::shared_ptr<db::DB> db) : inner(std::make_shared<engine::aci::testapp::Application>(db)) {}

#define QV_FORWARD(Name)                                                                             \
  framework::errors::Result<pb::Response##Name> Name(const engine::aci::types::CallContext& ctx,      \
                                                     const pb::Request##Name& req) override {        \
    return inner->Name(ctx, req);                                                                    \
  }
  QV_FORWARD(Query)
  QV_FORWARD(CheckTx)
  QV_FORWARD(ReapTxs)
  // The key/value application's snapshots (off unless inner->SetSnapshots).
  QV_FORWARD(ListSnapshots)
  QV_FORWARD(OfferSnapshot)
  QV_FORWARD(LoadSnapshotChunk)
  QV_FORWARD(ApplySnapshotChunk)
#undef QV_FORWARD

  // Also tells on_insert (on the inserting task) of each accepted one.
  framework::errors::Result<pb::ResponseInsertTx> InsertTx(const engine::aci::types::CallContext& ctx,
                                                           const pb::RequestInsertTx& req) override {
    auto r = inner->InsertTx(ctx, req);
    if (r && r->code() == 0 && on_insert) on_insert(req.tx());
    return r;
  }

  // Each call is answered by its hook when one is set, else by the
  // key/value application; the last request of each is kept.
  framework::errors::Result<pb::ResponseInfo> Info(const engine::aci::types::CallContext& ctx,
                                                   const pb::RequestInfo& req) override {
    last_info = req;
    auto r = inner->Info(ctx, req);
    if (r && on_info) on_info(*r);
    return r;
  }
  framework::errors::Result<pb::ResponseInitChain> InitChain(const engine::aci::types::CallContext& ctx,
                                                             const pb::RequestInitChain& req) override {
    ++inits;
    last_init = req;
    if (on_init) return on_init(req);
    return inner->InitChain(ctx, req);
  }
  framework::errors::Result<pb::ResponsePrepareProposal> PrepareProposal(
      const engine::aci::types::CallContext& ctx, const pb::RequestPrepareProposal& req) override {
    last_prepare = req;
    if (on_prepare) return on_prepare(req);
    return inner->PrepareProposal(ctx, req);
  }
  framework::errors::Result<pb::ResponseProcessProposal> ProcessProposal(
      const engine::aci::types::CallContext& ctx, const pb::RequestProcessProposal& req) override {
    last_process = req;
    if (on_process) return on_process(req);
    return inner->ProcessProposal(ctx, req);
  }
  framework::errors::Result<pb::ResponseExtendVote> ExtendVote(const engine::aci::types::CallContext& ctx,
                                                               const pb::RequestExtendVote& req) override {
    last_extend = req;
    return inner->ExtendVote(ctx, req);
  }
  framework::errors::Result<pb::ResponseVerifyVoteExtension> VerifyVoteExtension(
      const engine::aci::types::CallContext& ctx, const pb::RequestVerifyVoteExtension& req) override {
    if (on_verify) return on_verify(req);
    return inner->VerifyVoteExtension(ctx, req);
  }
  framework::errors::Result<pb::ResponseCommit> Commit(const engine::aci::types::CallContext& ctx,
                                                       const pb::RequestCommit& req) override {
    ++commits;
    if (on_commit) on_commit();
    return inner->Commit(ctx, req);
  }

  std::function<framework::errors::Result<pb::ResponsePrepareProposal>(const pb::RequestPrepareProposal&)> on_prepare;
  std::function<framework::errors::Result<pb::ResponseProcessProposal>(const pb::RequestProcessProposal&)> on_process;
  std::function<framework::errors::Result<pb::ResponseVerifyVoteExtension>(const pb::RequestVerifyVoteExtension&)>
      on_verify;
  std::function<void(pb::ResponseFinalizeBlock&)> on_finalize;  // edits the answer
  std::function<void()> on_commit;
  std::function<void(const std::string&)> on_insert;  // set before the application is used
  std::function<void(pb::ResponseInfo&)> on_info;  // edits the answer
  std::function<framework::errors::Result<pb::ResponseInitChain>(const pb::RequestInitChain&)> on_init;
  pb::RequestInfo last_info;
  pb::RequestInitChain last_init;
  int inits = 0;
  pb::RequestPrepareProposal last_prepare;
  pb::RequestProcessProposal last_process;
  pb::RequestExtendVote last_extend;
  int commits = 0;

  framework::errors::Result<pb::ResponseFinalizeBlock> FinalizeBlock(const engine::aci::types::CallContext& ctx,
                                                                     const pb::RequestFinalizeBlock& req) override {
    ++executed[req.height()];
    auto r = inner->FinalizeBlock(ctx, req);
    if (r && req.height() == param_update_height) *r->mutable_consensus_param_updates() = param_update;
    if (r && on_finalize) on_finalize(*r);
    return r;
  }

  std::shared_ptr<engine::aci::testapp::Application> inner;
  int64_t param_update_height = -1;
  olvenar::types::ConsensusParams param_update;
  std::map<int64_t, int> executed;
};

// The validator update that adds (power > 0) or removes a test signer.
inline pb::ValidatorUpdate UpdateFor(const types::testutil::TestSigner& s, int64_t power) {
  pb::ValidatorUpdate u;
  *u.mutable_pub_key() = *engine::crypto::encoding::PubKeyToProto(s.Pub().get());
  u.set_power(power);
  return u;
}

// A chain of `n` genesis signers (seeds 0..n-1, power 10) over the given
// databases, executed without consensus.
struct Chain {
  std::vector<std::shared_ptr<types::testutil::TestSigner>> signers;
  types::GenesisDoc genesis;
  std::shared_ptr<db::DB> state_db, block_db, app_db;
  std::shared_ptr<Store> state_store;
  std::shared_ptr<engine::store::BlockStore> block_store;
  std::shared_ptr<ChainApp> app;
  std::shared_ptr<proxy::AppConns> conns;
  std::shared_ptr<FifoMempool> mempool = std::make_shared<FifoMempool>();
  std::shared_ptr<BlockExecutor> exec;
  State state;
  types::ExtendedCommit last_commit;  // of the last block; height 0 before the first
  bool genesis_saved = false;

  static types::GenesisDoc MakeGenesis(int n) {
    types::GenesisDoc g;
    g.ChainID = types::testutil::kChainID;
    g.GenesisTime = framework::core::Time::Unix(1700000000, 0);
    g.InitialHeight = 1;
    for (int i = 0; i < n; ++i) {
      types::GenesisValidator v;
      v.PubKey = types::testutil::TestSigner(i).Pub();
      v.Power = 10;
      g.Validators.push_back(v);
    }
    auto p = types::DefaultConsensusParams();
    g.ConsensusParams = p;
    (void)g.ValidateAndComplete();
    return g;
  }

  // Opens the stores and the application over the databases (memdb when
  // absent) and loads the state from the store or the genesis.
  explicit Chain(int n, std::shared_ptr<db::DB> sdb = nullptr, std::shared_ptr<db::DB> bdb = nullptr,
                 std::shared_ptr<db::DB> adb = nullptr)
      : genesis(MakeGenesis(n)),
        state_db(sdb ? sdb : std::shared_ptr<db::DB>(db::NewMemDB())),
        block_db(bdb ? bdb : std::shared_ptr<db::DB>(db::NewMemDB())),
        app_db(adb ? adb : std::shared_ptr<db::DB>(db::NewMemDB())) {
    for (int i = 0; i < std::max(n, 8); ++i) signers.push_back(std::make_shared<types::testutil::TestSigner>(i));
    state_store = NewStore(state_db, StoreOptions{});
    block_store = engine::store::NewBlockStore(block_db);
    app = std::make_shared<ChainApp>(app_db);
    conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app), proxy::NopMetrics());
    if (Error err = conns->Start()) throw framework::errors::Panic(err);
    if (auto st = state_store->LoadFromDBOrGenesisDoc(genesis)) state = std::move(*st);
    exec = NewBlockExecutor(state_store, nullptr, conns->Consensus(), mempool,
                            std::make_shared<EmptyEvidencePool>(), block_store);
  }
  ~Chain() { conns->Stop(); }

  void ReloadState() {
    state = *state_store->Load();
    if (block_store->Height() > 0) {
      if (auto ec = block_store->LoadBlockExtendedCommit(block_store->Height())) {
        last_commit = *ec;
      } else if (auto c = block_store->LoadSeenCommit(block_store->Height())) {
        last_commit = *c->WrappedExtendedCommit();
      }
    }
  }

  std::shared_ptr<types::testutil::TestSigner> SignerOf(const types::HexBytes& addr) const {
    for (const auto& s : signers) {
      if (s->Pub()->Address() == addr) return s;
    }
    return nullptr;
  }

  // The commit of `block_id` at `height`, signed by every member of `vals`
  // with timestamps one second after `time`.
  types::ExtendedCommit Sign(const types::ValidatorSet& vals, const types::BlockID& block_id, int64_t height,
                             framework::core::Time time, bool extensions = false) const {
    types::ExtendedCommit ec;
    ec.Height = height;
    ec.Round = 0;
    ec.BlockID = block_id;
    for (size_t i = 0; i < vals.Validators.size(); ++i) {
      types::Vote v;
      v.Type = types::PrecommitType;
      v.Height = height;
      v.BlockID = block_id;
      v.Timestamp = framework::core::Time::Unix(time.UnixSeconds() + 1, time.Nanosecond());
      v.ValidatorAddress = vals.Validators[i]->Address;
      v.ValidatorIndex = static_cast<int32_t>(i);
      auto p = v.ToProto();
      SignerOf(v.ValidatorAddress)->SignVote(genesis.ChainID, p);
      v.Signature = p.signature();
      if (extensions) v.ExtensionSignature = p.extension_signature();
      ec.ExtendedSignatures.push_back(types::VoteExtendedCommitSig(&v));
    }
    return ec;
  }

  int64_t NextHeight() const {
    return state.LastBlockHeight == 0 ? state.InitialHeight : state.LastBlockHeight + 1;
  }

  // The next proposal block, not saved anywhere.
  types::BlockPtr NextBlock() {
    // What the handshake would have saved for a new chain.
    if (state.LastBlockHeight == 0 && !genesis_saved) {
      (void)state_store->Save(state);
      genesis_saved = true;
    }
    auto proposer = state.Validators->GetProposer()->Address;
    auto block = exec->CreateProposalBlock(framework::core::Background(), NextHeight(), state, last_commit, proposer);
    if (!block) throw framework::errors::Panic(block.error());
    return *block;
  }

  // The block ID of a block (its parts of the standard size).
  static types::BlockID IDOf(types::Block& block) {
    auto parts = *block.MakePartSet(types::BlockPartSizeBytes);
    return types::BlockID{block.Hash(), parts->Header()};
  }

  // Builds the next block, signs it, saves it in the block store: what
  // consensus does before applying. The block and its ID.
  std::pair<types::BlockPtr, types::BlockID> Propose() {
    auto block = NextBlock();
    const int64_t h = block->Header.Height;
    auto parts = *block->MakePartSet(types::BlockPartSizeBytes);
    types::BlockID id{block->Hash(), parts->Header()};
    const bool ext = state.ConsensusParams.ACI.VoteExtensionsEnabled(h);
    types::ExtendedCommit seen = Sign(*state.Validators, id, h, block->Header.Time, ext);
    if (ext) {
      block_store->SaveBlockWithExtendedCommit(*block, *parts, seen);
    } else {
      block_store->SaveBlock(*block, *parts, *seen.ToCommit());
    }
    last_commit = seen;
    return {block, id};
  }

  // One height: proposal, signatures, the block saved, then applied.
  void Step() {
    auto [block, id] = Propose();
    auto next = exec->ApplyVerifiedBlock(state, id, block);
    if (!next) throw framework::errors::Panic(next.error());
    state = std::move(*next);
    exec->WaitMempoolUpdate();
  }
};

}  // namespace engine::state::testing

#endif  // ENGINE_STATE_EXECUTION_TEST_UTIL_H_
