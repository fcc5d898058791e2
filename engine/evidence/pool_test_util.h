// A small chain for the evidence tests: four validators, stored block metas
// and commits by height, a state store that answers the state and the
// validator sets, and builders of valid duplicate-vote and light-client
// attack evidence against it.
#ifndef ENGINE_EVIDENCE_POOL_TEST_UTIL_H_
#define ENGINE_EVIDENCE_POOL_TEST_UTIL_H_

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/memdb.h"
#include "engine/evidence/block_store.h"
#include "engine/evidence/pool.h"
#include "engine/state/store.h"
#include "engine/types/block_test_util.h"
#include "engine/types/vote_test_util.h"
#include "framework/errors/panic.h"

namespace engine::evidence::testutil {

using namespace engine::types::testutil;  // NOLINT
namespace et = engine::types;
namespace fe = framework::errors;
using framework::core::Time;

// Nanoseconds in an hour; the LL suffix keeps the product in 64 bits, since 3,600,000,000,000 does
// not fit in 32.
inline constexpr int64_t kHour = 3600LL * 1000000000;

class FakeBlockStore final : public BlockStore {
 public:
  int64_t Height() override {
    std::lock_guard l(mu);
    // The map is ordered by height, so its last key is the tip; an empty store answers 0.
    return metas.empty() ? 0 : metas.rbegin()->first;
  }
  std::shared_ptr<et::Commit> LoadBlockCommit(int64_t h) override {
    std::lock_guard l(mu);
    auto it = commits.find(h);
    // Hands out the stored pointer itself, so a change made through it shows in every later load.
    return it == commits.end() ? nullptr : it->second;
  }
  std::shared_ptr<et::BlockMeta> LoadBlockMeta(int64_t h) override {
    std::function<void(int64_t)> hook;
    {
      std::lock_guard l(mu);
      // The hook is copied under the lock and run after it is released. It may therefore block, or
      // lock mu itself to edit the maps, without deadlock. The lookup comes afterwards under a
      // fresh lock, so this same call sees a block the hook has just added or removed.
      hook = on_load_meta;
    }
    if (hook) hook(h);
    std::lock_guard l(mu);
    auto it = metas.find(h);
    return it == metas.end() ? nullptr : it->second;
  }
  // Called (outside the lock) at every LoadBlockMeta, before it answers:
  // a test holds a verification there.
  std::function<void(int64_t)> on_load_meta;
  // Guards both maps and the hook. The fields are public, so code that changes them while a pool
  // is running must take this lock itself, as Chain::AddBlock does.
  std::mutex mu;
  std::map<int64_t, std::shared_ptr<et::BlockMeta>> metas;
  std::map<int64_t, std::shared_ptr<et::Commit>> commits;
};

// Answers Load and LoadValidators; everything else is refused.
class FakeStateStore final : public engine::state::Store {
 public:
  Error Bootstrap(const engine::state::State&) override { return fe::New("unused"); }
  Error Close() override { return {}; }
  Result<int64_t> GetOfflineStateSyncHeight() override { return fe::Fail(fe::New("unused")); }
  Result<engine::state::State> Load() override {
    std::lock_guard l(mu);
    // A set load_error wins over the state, so a test can make loading fail and clear the error
    // later without touching the state.
    if (load_error) return fe::Fail(load_error);
    return state.Copy();
  }
  Result<et::ConsensusParams> LoadConsensusParams(int64_t) override { return fe::Fail(fe::New("unused")); }
  Result<engine::state::ResponsePtr> LoadFinalizeBlockResponse(int64_t) override { return fe::Fail(fe::New("unused")); }
  Result<engine::state::State> LoadFromDBOrGenesisDoc(const et::GenesisDoc&) override {
    return fe::Fail(fe::New("unused"));
  }
  Result<engine::state::State> LoadFromDBOrGenesisFile(const std::string&) override {
    return fe::Fail(fe::New("unused"));
  }
  Result<engine::state::ResponsePtr> LoadLastFinalizeBlockResponse(int64_t) override {
    return fe::Fail(fe::New("unused"));
  }
  Result<et::ValidatorSetPtr> LoadValidators(int64_t h) override {
    std::lock_guard l(mu);
    auto it = vals.find(h);
    if (it == vals.end()) return fe::Fail(fe::Newf("could not find validator set for height #{}", h));
    // Chain files one shared set under every height; answering with a copy keeps a caller's
    // changes out of the other heights.
    return it->second->Copy();
  }
  Error PruneStates(int64_t, int64_t, int64_t) override { return fe::New("unused"); }
  Error Save(const engine::state::State&) override { return fe::New("unused"); }
  Error SaveFinalizeBlockResponse(int64_t, const olvenar::aci::ResponseFinalizeBlock&) override {
    return fe::New("unused");
  }
  Error SetOfflineStateSyncHeight(int64_t) override { return fe::New("unused"); }

  std::mutex mu;
  engine::state::State state;
  Error load_error;
  std::map<int64_t, et::ValidatorSetPtr> vals;
};

// Keeps "level|message" of every entry.
class MessageLogger final : public engine::libs::log::Logger {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  void Log(engine::libs::log::Level level, std::string_view msg, std::span<const engine::libs::log::Value>) override {
    std::lock_guard l(mu);
    lines.push_back(std::string(engine::libs::log::LevelName(level)) + "|" + std::string(msg));
  }
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    // Drops the bound values and returns this same logger, so lines logged through derived loggers
    // land in the one list that Count reads. Without Make, self is empty and this returns null.
    return self.lock();
  }
  // Matches whole entries, level prefix included; a part of a message counts as 0.
  int Count(std::string_view line) {
    std::lock_guard l(mu);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  static std::shared_ptr<MessageLogger> Make() {
    auto l = std::make_shared<MessageLogger>();
    l->self = l;
    return l;
  }
  // Weak, because a shared pointer to itself would keep the logger alive for ever.
  std::weak_ptr<MessageLogger> self;
  std::mutex mu;
  std::vector<std::string> lines;
};

// Blocks 1..height, each signed by all validators (four of powers 1 to 4
// unless another count is asked for, then of power 1), at TestTime(h).
struct Chain {
  Fixture f;
  std::shared_ptr<FakeBlockStore> blocks = std::make_shared<FakeBlockStore>();
  std::shared_ptr<FakeStateStore> states = std::make_shared<FakeStateStore>();
  std::shared_ptr<db::DB> db = db::NewMemDB();

  // With the default four validators the total power is 1+2+3+4 = 10. The state is set once, after
  // the blocks, for the tip `height`.
  explicit Chain(int64_t height, int64_t max_age_blocks = 100000, int64_t max_age = 48 * kHour, int n_vals = 4)
      : f(n_vals == 4 ? MakeValidators(4, {1, 2, 3, 4}) : MakeValidators(n_vals)) {
    for (int64_t h = 1; h <= height; ++h) AddBlock(h);
    states->state = StateAt(height, max_age_blocks, max_age);
  }
  // Adds or replaces the block at h but leaves states->state alone: after extending a chain of 10
  // to 11, the stored state still says 10 until the test assigns StateAt(11).
  void AddBlock(int64_t h) {
    auto meta = std::make_shared<et::BlockMeta>();
    meta->Header = MakeHeader(h, *f.vals);
    meta->BlockID = BlockIDFor(meta->Header);
    // Held until the validator set is stored too, so nobody can load the new block before its
    // validators can be found. The order is blocks first, then states; code that needs both locks
    // must keep it to avoid deadlock.
    std::lock_guard l(blocks->mu);
    blocks->metas[h] = meta;
    // One 'C' flag per validator, so four validators give "CCCC".
    blocks->commits[h] = MakeCommit(f, meta->BlockID, h, std::string(static_cast<size_t>(f.vals->Size()), 'C'));
    std::lock_guard l2(states->mu);
    states->vals[h] = f.vals;
  }
  // The state after block `height`, whose time is `time` (TestTime(height)
  // when unset).
  engine::state::State StateAt(int64_t height, int64_t max_age_blocks = 100000, int64_t max_age = 48 * kHour,
                               std::optional<Time> time = std::nullopt) const {
    engine::state::State st;
    st.ChainID = kChainID;
    st.InitialHeight = 1;
    st.LastBlockHeight = height;
    st.LastBlockTime = time ? *time : TestTime(height);
    // The validators never change along this chain, so the last, current and next sets are equal
    // copies.
    st.Validators = f.vals->Copy();
    st.NextValidators = f.vals->Copy();
    st.LastValidators = f.vals->Copy();
    st.ConsensusParams = et::DefaultConsensusParams();
    st.ConsensusParams.Evidence.MaxAgeNumBlocks = max_age_blocks;
    st.ConsensusParams.Evidence.MaxAgeDuration = max_age;
    return st;
  }
  // Every call builds a new pool over the same database and stores, so a second call acts like a
  // restart. A failed construction throws instead of returning an error.
  std::shared_ptr<Pool> NewPool() {
    auto p = Pool::New(db, states, blocks);
    if (!p) throw fe::Panic(p.error());
    return *p;
  }

  // Validator `idx` prevoting for two blocks at `height`.
  std::pair<et::VotePtr, et::VotePtr> Votes(int64_t height, int idx = 0, char a = 'a', char b = 'x') const {
    return {SignedVote(f, idx, et::PrevoteType, MakeBlockID(a), height),
            SignedVote(f, idx, et::PrevoteType, MakeBlockID(b), height)};
  }
  et::DuplicateVoteEvidencePtr DVE(int64_t height, int idx = 0, char a = 'a', char b = 'x') const {
    auto [va, vb] = Votes(height, idx, a, b);
    // Uses the block's own time and the chain's validator set, so the evidence agrees with what
    // the stores answer for that height.
    auto ev = et::NewDuplicateVoteEvidence(va, vb, TestTime(height), f.vals.get());
    if (!ev) throw fe::Panic(ev.error());
    return *ev;
  }

  // As DVE, with vote B's signature broken.
  et::DuplicateVoteEvidencePtr ForgedB(int64_t height) const {
    auto ev = DVE(height);
    // Copied first so that the flipped bit touches only this evidence. The signature keeps its
    // length, which leaves its content as the only thing wrong with it.
    ev->VoteB = ev->VoteB->Copy();
    ev->VoteB->Signature[0] ^= 1;
    return ev;
  }

  // A lunatic attack: a block at `conflicting` with another app hash,
  // signed by all, forked from the common height.
  et::LightClientAttackEvidencePtr Lunatic(int64_t common, int64_t conflicting) const {
    auto h = MakeHeader(conflicting, *f.vals);
    // Set before Attack computes the block ID, so the commit signs the altered header; 32 bytes is
    // the size of a SHA-256 hash.
    h.AppHash = et::HexBytes(std::string(32, 'z'));
    return Attack(std::move(h), common);
  }
  // A conflicting header of the form `h`, with the
  // byzantine validators the chain itself computes for it.
  // `flags` as MakeCommit takes them; empty: all sign.
  et::LightClientAttackEvidencePtr Attack(et::Header h, int64_t common, std::string flags = "") const {
    if (flags.empty()) flags.assign(static_cast<size_t>(f.vals->Size()), 'C');
    auto ev = std::make_shared<et::LightClientAttackEvidence>();
    auto sh = std::make_shared<et::SignedHeader>();
    sh->Header = std::make_shared<et::Header>(std::move(h));
    // The ID comes from the finished header, so any field the caller changed is covered by the
    // signatures.
    sh->Commit = MakeCommit(f, BlockIDFor(*sh->Header), sh->Header->Height, flags);
    ev->ConflictingBlock = std::make_shared<et::LightBlock>(et::LightBlock{sh, f.vals->Copy()});
    ev->CommonHeight = common;
    ev->TotalVotingPower = f.vals->Copy()->TotalVotingPower();
    ev->Timestamp = TestTime(common);
    et::SignedHeader trusted;
    // The trusted block is the one at the conflicting height, or the tip if the chain is shorter:
    // on a chain of 10, a conflicting height of 7 picks 7 and 12 picks 10. The chain needs at
    // least one block, since height 0 has no meta to read.
    const int64_t th = std::min<int64_t>(sh->Header->Height, blocks->Height());
    // Goes through LoadBlockMeta, so an on_load_meta hook that is already set also runs while the
    // evidence is being built.
    trusted.Header = std::make_shared<et::Header>(blocks->LoadBlockMeta(th)->Header);
    trusted.Commit = blocks->LoadBlockCommit(th);
    auto common_vals = f.vals->Copy();
    // Comes last because the answer depends on the conflicting block set above and on the trusted
    // header and commit.
    ev->ByzantineValidators = ev->GetByzantineValidators(common_vals.get(), &trusted);
    return ev;
  }
};

}  // namespace engine::evidence::testutil

#endif  // ENGINE_EVIDENCE_POOL_TEST_UTIL_H_
