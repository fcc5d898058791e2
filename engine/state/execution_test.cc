/*
 * Runs a BlockExecutor against a small simulated chain and checks what it asks of the application,
 * mempool, evidence pool, stores and event publisher. A test usually builds a Chain, scripts the
 * application's answers through its on_... hooks, then either makes a block with NextBlock or
 * Propose, or moves a whole height forward with Step. The hooks have to be set before the block
 * that should meet them, and the recorded requests hold the latest call, so the order of lines
 * inside a test matters. Where a cache, a pool or a publisher is under test, a second executor is
 * built over the chain's own stores, mempool and connection. Later groups check the saved answer's
 * bytes, pruning, a failed mempool update and the results hash of a large block.
 */
#include "engine/state/execution.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/libs/metrics/metrics.h"
#include "engine/state/execution_test_util.h"
#include "engine/state/state_test_util.h"
#include "engine/types/test_util.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/state/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace engine::state {
namespace {

namespace pb = olvenar::aci;
using engine::libs::bytes::HexBytes;
using testing::Chain;


// An evidence pool that counts its calls and keeps what Update saw.
class CountingPool final : public EvidencePool {
 public:
  Error AddEvidence(types::EvidencePtr) override { return {}; }
  Error CheckEvidence(const types::EvidenceList&) override {
    ++checks;
    return {};
  }
  std::pair<types::EvidenceList, int64_t> PendingEvidence(int64_t) override { return {{}, 0}; }
  // Keeps the application hash as it stands at the moment of the call, then runs the hook, so a
  // test can look at the application and the state store in the middle of an apply.
  void Update(const State& st, const types::EvidenceList&) override {
    ++updates;
    seen_app_hash = st.AppHash;
    if (on_update) on_update();
  }
  int checks = 0;
  int updates = 0;
  // Starts as a text that no test expects, so that an empty hash seen by Update differs from
  // Update never having run.
  framework::core::Bytes seen_app_hash = "unset";
  std::function<void()> on_update;
};

// Records the event kinds in publishing order.
class RecordingBus final : public types::BlockEventPublisher {
 public:
  Error PublishEventNewBlock(const types::EventDataNewBlock&) override { return add("NewBlock"); }
  // The transaction count goes into the recorded text, so comparing the event list checks the
  // payload as well as the order.
  Error PublishEventNewBlockEvents(const types::EventDataNewBlockEvents& e) override {
    return add(fmt::format("NewBlockEvents/{}", e.NumTxs));
  }
  Error PublishEventNewBlockHeader(const types::EventDataNewBlockHeader&) override { return add("NewBlockHeader"); }
  Error PublishEventNewEvidence(const types::EventDataNewEvidence&) override { return add("NewEvidence"); }
  Error PublishEventTx(const types::EventDataTx& e) override {
    return add(fmt::format("Tx/{}/{}", e.TxResult.index(), e.TxResult.tx()));
  }
  Error PublishEventValidatorSetUpdates(const types::EventDataValidatorSetUpdates& e) override {
    return add(fmt::format("ValidatorSetUpdates/{}", e.ValidatorUpdates.size()));
  }
  std::vector<std::string> events;

 private:
  // Records first and then fails, so each publish call hands the executor an error. A complete
  // list therefore also proves that one failed publish does not stop the next.
  Error add(std::string e) {
    events.push_back(std::move(e));
    // A failing subscriber is logged and publishing goes on.
    return framework::errors::New("subscriber gone");
  }
};

// The power chooses which check the update meets: -1 fails as negative, 10 gets as far as the key
// type and fails there, and 0 is a removal, whose key type is not checked.
pb::ValidatorUpdate secp256k1Update(int64_t power) {
  pb::ValidatorUpdate u;
  u.mutable_pub_key()->set_secp256k1(
      types::testing::Unhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"));
  u.set_power(power);
  return u;
}

// The result of CheckTx is dropped, so a refused transaction would show up only later, in a
// block's contents or the mempool's size.
void addTxs(Chain& c, std::initializer_list<const char*> txs) {
  for (const char* t : txs) (void)c.mempool->CheckTx(types::Tx(t), nullptr, {});
}

// ---- proposals -------------------------------------------------------------------

TEST(BlockExecutor, ProposalBudgetAndReapLimit) {
  struct Row {
    int64_t max_bytes;
    int64_t want_max_tx_bytes;
    int64_t want_reap;
  };
  // With no block limit (-1) the application is still given a finite budget, 104857600 - 731 -
  // 3358 = 104853511, while the mempool is reaped with -1. With a limit of 1000000 both get the
  // same 995911.
  const Row rows[] = {
      {-1, 104857600 - 731 - 3358, -1},
      {1000000, 1000000 - 731 - 3358, 1000000 - 731 - 3358},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.max_bytes);
    // A new chain for each row keeps the earlier row's transaction and recorded requests out of
    // this one.
    Chain c(1);
    c.state.ConsensusParams.Block.MaxBytes = r.max_bytes;
    addTxs(c, {"a=1"});
    auto block = c.NextBlock();
    EXPECT_EQ(c.app->last_prepare.max_tx_bytes(), r.want_max_tx_bytes);
    EXPECT_EQ(c.mempool->last_reap_max_bytes.load(), r.want_reap);
    ASSERT_EQ(block->Data.Txs.size(), 1u);
  }
}

TEST(BlockExecutor, PrepareProposalAnswerIsBoundedButFree) {
  Chain c(1);
  addTxs(c, {"a=1", "b=2"});
  {
    SCOPED_TRACE("transactions the mempool never held, in another order");
    // Puts a new transaction first and then walks the request backwards, so a reaped a=1, b=2
    // comes back as new=tx, b=2, a=1. The block must follow the answer, not the mempool.
    c.app->on_prepare = [](const pb::RequestPrepareProposal& req) {
      pb::ResponsePrepareProposal r;
      r.add_txs("new=tx");
      for (int i = req.txs_size() - 1; i >= 0; --i) r.add_txs(req.txs(i));
      return framework::errors::Result<pb::ResponsePrepareProposal>(r);
    };
    auto block = c.NextBlock();
    ASSERT_EQ(block->Data.Txs.size(), 3u);
    EXPECT_EQ(block->Data.Txs[0].Bytes(), "new=tx");
    EXPECT_EQ(block->Data.Txs[1].Bytes(), "b=2");
  }
  {
    SCOPED_TRACE("over the budget");
    c.state.ConsensusParams.Block.MaxBytes = 10000;
    // The budget is 5911 bytes and the answer below is one transaction of exactly 5911. The
    // payload alone would fit; it is the framing inside block data, three more bytes at this
    // length, that puts it over at 5914.
    static constexpr int64_t max = 10000 - 731 - 3358;
    c.app->on_prepare = [](const pb::RequestPrepareProposal&) {
      pb::ResponsePrepareProposal r;
      r.add_txs(std::string(static_cast<size_t>(max), 'x'));
      return framework::errors::Result<pb::ResponsePrepareProposal>(r);
    };
    // Called directly, not through NextBlock, because the test needs the Result and its error
    // instead of a finished block.
    auto res = c.exec->CreateProposalBlock(framework::core::Background(), 1, c.state, c.last_commit,
                                           c.state.Validators->GetProposer()->Address);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), fmt::format("transaction data size exceeds maximum {}", max));
  }
}

TEST(BlockExecutor, InitialHeightGivesEmptyCommitInfo) {
  Chain c(2);
  // A fresh chain's first block is at the initial height, where no earlier validator set exists to
  // describe a last commit.
  auto block = c.NextBlock();
  EXPECT_EQ(c.app->last_prepare.local_last_commit().votes_size(), 0);
  EXPECT_EQ(c.app->last_prepare.local_last_commit().round(), 0);
  ASSERT_TRUE(c.exec->ProcessProposal(*block, c.state));
  EXPECT_EQ(c.app->last_process.proposed_last_commit().votes_size(), 0);
  types::Vote vote;
  // Height and hash must both match the block, since ExtendVote panics on a mismatch before there
  // is any answer to examine.
  vote.Height = 1;
  vote.BlockID.Hash = block->Hash();
  ASSERT_TRUE(c.exec->ExtendVote(framework::core::Background(), vote, *block, c.state));
  EXPECT_EQ(c.app->last_extend.proposed_last_commit().votes_size(), 0);

  // One height later the two validators' votes are there.
  c.Step();
  // Building the block is what refreshes last_prepare, which the final check of this test reads;
  // ProcessProposal refreshes last_process alone.
  auto next = c.NextBlock();
  ASSERT_TRUE(c.exec->ProcessProposal(*next, c.state));
  EXPECT_EQ(c.app->last_process.proposed_last_commit().votes_size(), 2);
  EXPECT_EQ(c.app->last_prepare.local_last_commit().votes_size(), 2);
}

TEST(BlockExecutor, ProcessProposalStatuses) {
  struct Row {
    int status;
    bool want;
    const char* panic;
  };
  // Status 7 shows that refusal is the default: anything that is neither 1 nor 0 gives false, with
  // no panic and no error. Status 0 is the one that panics.
  const Row rows[] = {{1, true, ""}, {2, false, ""}, {7, false, ""},
                      {0, false, "ProcessProposal responded with status UNKNOWN"}};
  Chain c(1);
  auto block = c.NextBlock();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    // The status is captured by value because the hook stays installed in the application after
    // this iteration's row is gone.
    c.app->on_process = [s = r.status](const pb::RequestProcessProposal&) {
      pb::ResponseProcessProposal resp;
      resp.set_status(static_cast<pb::ResponseProcessProposal::ProposalStatus>(s));
      return framework::errors::Result<pb::ResponseProcessProposal>(resp);
    };
    // A panic leaves this starting value in place, so the result is read only for the rows that
    // expect no panic.
    framework::errors::Result<bool> got = false;
    EXPECT_EQ(testing::PanicText([&] { got = c.exec->ProcessProposal(*block, c.state); }), r.panic);
    if (*r.panic == '\0') {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, r.want);
    }
  }
  c.app->on_process = [](const pb::RequestProcessProposal&) -> framework::errors::Result<pb::ResponseProcessProposal> {
    return framework::errors::Fail(framework::errors::New("app down"));
  };
  // A failed call to the application comes back as an ordinary error here, whereas the same
  // failure in VerifyVoteExtension panics.
  auto res = c.exec->ProcessProposal(*block, c.state);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "app down");
}

TEST(BlockExecutor, VoteExtensions) {
  Chain c(1);
  auto block = c.NextBlock();
  types::Vote vote;
  vote.Height = 1;
  vote.BlockID.Hash = block->Hash();
  vote.ValidatorAddress = c.state.Validators->Validators[0]->Address;
  vote.Extension = "ext";

  struct Row {
    int status;
    bool invalid;
    const char* panic;
  };
  const Row rows[] = {{1, false, ""}, {2, true, ""}, {5, true, ""},
                      {0, false, "VerifyVoteExtension responded with status UNKNOWN"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    c.app->on_verify = [s = r.status](const pb::RequestVerifyVoteExtension& req) {
      // Checked inside the hook, which proves that the vote's extension bytes reach the
      // application unchanged.
      EXPECT_EQ(req.vote_extension(), "ext");
      pb::ResponseVerifyVoteExtension resp;
      resp.set_status(static_cast<pb::ResponseVerifyVoteExtension::VerifyStatus>(s));
      return framework::errors::Result<pb::ResponseVerifyVoteExtension>(resp);
    };
    // Starts as no error and stays so when the call panics, which is why the UNKNOWN row can
    // expect invalid to be false alongside its panic text.
    Error err;
    EXPECT_EQ(testing::PanicText([&] { err = c.exec->VerifyVoteExtension(framework::core::Background(), vote); }), r.panic);
    // The shared error itself, so callers can recognise it by identity.
    EXPECT_EQ(err == types::ErrInvalidVoteExtension, r.invalid);
    EXPECT_EQ(static_cast<bool>(err), r.invalid);
  }
  c.app->on_verify =
      [](const pb::RequestVerifyVoteExtension&) -> framework::errors::Result<pb::ResponseVerifyVoteExtension> {
    return framework::errors::Fail(framework::errors::New("app down"));
  };
  // No error is returned for a failed call: it becomes a panic that carries the application's
  // text. A caller therefore can't mistake an unreachable application for an invalid extension.
  EXPECT_EQ(testing::PanicText([&] { (void)c.exec->VerifyVoteExtension(framework::core::Background(), vote); }),
            "VerifyVoteExtension call failed: app down");

  // A vote for another block or height is a broken invariant.
  types::Vote other = vote;
  other.BlockID.Hash = HexBytes(std::string(32, '\x01'));
  EXPECT_EQ(testing::PanicText([&] { (void)c.exec->ExtendVote(framework::core::Background(), other, *block, c.state); }),
            fmt::format("vote's hash does not match the block it is referring to {}!={}", block->Hash(),
                        other.BlockID.Hash));
  // Starting again from the good vote leaves the height as the sole mismatch. In both messages the
  // block's value comes first and the vote's second, so 1!=2 means block 1, vote 2.
  other = vote;
  other.Height = 2;
  EXPECT_EQ(testing::PanicText([&] { (void)c.exec->ExtendVote(framework::core::Background(), other, *block, c.state); }),
            "vote's and block's heights do not match 1!=2");
}

// ---- validation with its cache -------------------------------------------------------

TEST(BlockExecutor, CachedValidationRunsChecksOnceAndEvidenceEveryTime) {
  Chain c(4);
  auto pool = std::make_shared<CountingPool>();
  int clock_reads = 0;
  // A separate executor starts with an empty cache and has this pool to itself, so the counts
  // below come from the two ValidateBlock calls alone. The tolerance must not be 0, because that
  // switches the future-time check off and the clock would never be read.
  auto exec = NewBlockExecutor(c.state_store, nullptr, c.conns->Consensus(), c.mempool, pool, c.block_store,
                               {BlockExecutorWithBlockTimeTolerance(std::chrono::seconds(60)),
                                BlockExecutorWithClock([&] {
                                  // Counting clock reads is how the test sees whether the full
                                  // checks ran, since a cache hit returns the same success as a
                                  // real validation.
                                  ++clock_reads;
                                  return types::time::Now();
                                })});
  c.Step();
  auto block = c.NextBlock();
  EXPECT_FALSE(exec->ValidateBlock(c.state, block));
  EXPECT_FALSE(exec->ValidateBlock(c.state, block));
  EXPECT_EQ(clock_reads, 1);  // the checks ran once
  // The evidence pool is asked on both calls: its answer depends on the pool and not just on the
  // block, so a cached validation must not stand in for it.
  EXPECT_EQ(pool->checks, 2);
  EXPECT_EQ(exec->GetLastValidatedBlock(), block);
}

TEST(BlockExecutor, CacheKeepsTheHigherBlock) {
  Chain c(1);
  c.Step();
  // The state and commit after height 1 are kept so that a valid block for height 2 can still be
  // built once the chain has moved on to height 2 itself.
  const State s1 = c.state;
  const types::ExtendedCommit c1 = c.last_commit;
  c.Step();
  auto exec = NewBlockExecutor(c.state_store, nullptr, c.conns->Consensus(), c.mempool,
                               std::make_shared<EmptyEvidencePool>(), c.block_store);
  auto b3 = c.NextBlock();
  ASSERT_FALSE(exec->ValidateBlock(c.state, b3));
  // Another block of the same height, and a lower one: the cache stays.
  addTxs(c, {"k=v"});
  // The extra transaction gives this block another hash at the same height 3, so it can't be taken
  // for the cached one.
  auto b3b = c.NextBlock();
  ASSERT_NE(b3b->Hash(), b3->Hash());
  ASSERT_FALSE(exec->ValidateBlock(c.state, b3b));
  EXPECT_EQ(exec->GetLastValidatedBlock(), b3);
  // The chain's own executor builds the block; the one under test does nothing but validate, so
  // its cache changes through ValidateBlock alone.
  auto b2 = *c.exec->CreateProposalBlock(framework::core::Background(), 2, s1, c1,
                                         s1.Validators->GetProposer()->Address);
  ASSERT_FALSE(exec->ValidateBlock(s1, b2));
  EXPECT_EQ(exec->GetLastValidatedBlock(), b3);
}

// Block sync validates with the last commit skipped; a later full
// validation of the same block must still check the signatures.
TEST(BlockExecutor, SkippedLastCommitDoesNotSpareAFullValidation) {
  Chain c(4);
  c.Step();
  auto block = c.NextBlock();
  // Flips one bit of the third validator's signature, which leaves the commit well formed but
  // makes its verification fail.
  block->LastCommit->Signatures[2].Signature[5] ^= 1;
  block->LastCommit->ClearCaches();
  // The header must carry the altered commit's hash, or the validation that skips signatures would
  // fail too. The order matters: the commit's caches are cleared before its hash is taken again,
  // and the block's caches after its header has changed.
  block->Header.LastCommitHash = block->LastCommit->Hash();
  block->ClearCaches();

  auto exec = NewBlockExecutor(c.state_store, nullptr, c.conns->Consensus(), c.mempool,
                               std::make_shared<EmptyEvidencePool>(), c.block_store);
  // Passes, because the bad signature is the block's one defect and it is not looked at here. The
  // block may now be cached, but not as fully validated.
  EXPECT_FALSE(exec->ValidateBlockSkipLastCommit(c.state, block));
  Error err = exec->ValidateBlock(c.state, block);
  ASSERT_TRUE(err);
  // Compared with the uncached validateBlock, so the test follows that function's wording and
  // still proves that the real check ran.
  EXPECT_EQ(err.Message(), validateBlock(c.state, *block).Message());
  // ApplyBlock validates fully too.
  auto applied = exec->ApplyBlock(c.state, Chain::IDOf(*block), block);
  ASSERT_FALSE(applied);
  // The wrapper lets callers tell an invalid block from other failures by type, while its message
  // is the validation error's own, unchanged.
  ASSERT_NE(framework::errors::As<ErrInvalidBlock>(applied.error()), nullptr);
  EXPECT_EQ(applied.error().Message(), err.Message());

  // A block fully validated once is not checked again, skipped or not.
  Chain d(4);
  d.Step();
  auto good = d.NextBlock();
  auto exec2 = NewBlockExecutor(d.state_store, nullptr, d.conns->Consensus(), d.mempool,
                                std::make_shared<EmptyEvidencePool>(), d.block_store);
  ASSERT_FALSE(exec2->ValidateBlock(d.state, good));
  // The cache works in one direction: a full validation covers the lighter one, but the lighter
  // one never covers a full one.
  ASSERT_FALSE(exec2->ValidateBlockSkipLastCommit(d.state, good));
  EXPECT_EQ(exec2->GetLastValidatedBlock(), good);
}

// ---- applying -------------------------------------------------------------------------------

// What the state and application stores hold after a failed apply: nothing
// of the block.
void expectNothingCommitted(Chain& c, int64_t height) {
  // Asks the application and the state store separately, as either could have moved ahead alone.
  // For a failed block at height 2 both must still be at 1.
  EXPECT_EQ(c.app->inner->Height(), height - 1);
  EXPECT_EQ(c.state_store->Load()->LastBlockHeight, height - 1);
}

TEST(ApplyBlock, FailuresBeforeTheCommitLeaveNothingCommitted) {
  struct Row {
    const char* name;
    std::function<void(pb::ResponseFinalizeBlock&)> edit;
    std::string want;  // a prefix of the error
    bool response_saved;
  };
  // The rows follow the order of the steps. A wrong number of results is found before the answer
  // is saved, so no record exists for the height; the other edits fail after the save and leave
  // the record behind.
  const Row rows[] = {
      {"one result short", [](pb::ResponseFinalizeBlock& r) { r.mutable_tx_results()->RemoveLast(); },
       "expected tx results length to match size of transactions in block. Expected 2, got 1", false},
      {"negative power",
       [](pb::ResponseFinalizeBlock& r) { *r.add_validator_updates() = secp256k1Update(-1); },
       "error in validator updates: voting power can't be negative", true},
      {"unsupported key type",
       [](pb::ResponseFinalizeBlock& r) { *r.add_validator_updates() = secp256k1Update(10); },
       "error in validator updates: validator ", true},
      // A removal's key type is not looked at: the check passes and the
      // change set refuses to remove an unknown validator.
      {"removal of an unsupported key type",
       [](pb::ResponseFinalizeBlock& r) { *r.add_validator_updates() = secp256k1Update(0); },
       "commit failed for application: changing validator set: ", true},
      {"invalid parameter update",
       [](pb::ResponseFinalizeBlock& r) { r.mutable_consensus_param_updates()->mutable_block()->set_max_bytes(0); },
       "commit failed for application: validating new consensus params: ", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Chain c(1);
    c.Step();
    addTxs(c, {"a=1", "b=2"});
    // Installed after the first Step, so block 1 is applied with an unedited answer and block 2 is
    // the one that fails.
    c.app->on_finalize = r.edit;
    auto [block, id] = c.Propose();
    auto res = c.exec->ApplyVerifiedBlock(c.state, id, block);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message().substr(0, r.want.size()), r.want) << res.error().Message();
    expectNothingCommitted(c, 2);
    EXPECT_EQ(static_cast<bool>(c.state_store->LoadFinalizeBlockResponse(2)), r.response_saved);
    // The single commit belongs to height 1. An error that begins with "commit failed for
    // application" can thus arise while the next state is being computed, before the application
    // is asked to commit.
    EXPECT_EQ(c.app->commits, 1);
    EXPECT_FALSE(c.mempool->Held());
  }
  // The row above compares a prefix only, because the rest of the message prints the update
  // itself. Here the whole text is compared.
  Chain c(1);
  c.app->on_finalize = [](pb::ResponseFinalizeBlock& r) { *r.add_validator_updates() = secp256k1Update(10); };
  auto [block, id] = c.Propose();
  auto res = c.exec->ApplyVerifiedBlock(c.state, id, block);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(),
            fmt::format("error in validator updates: validator {} is using pubkey secp256k1, which is unsupported "
                        "for consensus",
                        secp256k1Update(10).ShortDebugString()));
}

TEST(ApplyBlock, CommitFailuresReleaseTheMempool) {
  struct Row {
    const char* name;
    bool flush_fails;
    std::string want;
  };
  const Row rows[] = {{"flush", true, "commit failed for application: flush broke"},
                      {"application commit", false, "commit failed for application: nothing to commit"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Chain c(1);
    if (r.flush_fails) c.mempool->flush_error = framework::errors::New("flush broke");
    auto [block, id] = c.Propose();
    // The hook commits the inner application just ahead of the executor's own commit, which then
    // finds nothing pending and fails with the text the row expects.
    if (!r.flush_fails) {
      // The application's Commit fails when it has nothing pending: finalise
      // through a fresh application that forgets the block.
      c.app->on_commit = [&c] { (void)c.app->inner->Commit(framework::core::Background(), {}); };
    }
    auto res = c.exec->ApplyVerifiedBlock(c.state, id, block);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), r.want);
    // Both failures come after the mempool has been taken, so the error path must release it;
    // otherwise later checks and reaps would wait for good.
    EXPECT_FALSE(c.mempool->Held());
    // Only the saved state is checked, not the application's height, because in the second row the
    // hook has already committed the application.
    EXPECT_EQ(c.state_store->Load()->LastBlockHeight, 0);
  }
}

TEST(ApplyBlock, StepsInOrder) {
  Chain c(2);
  auto pool = std::make_shared<CountingPool>();
  auto bus = std::make_shared<RecordingBus>();
  auto exec = NewBlockExecutor(c.state_store, nullptr, c.conns->Consensus(), c.mempool, pool, c.block_store);
  exec->SetEventBus(bus);
  // Replacing the chain's executor before the first Step makes both heights run through this pool
  // and publisher.
  c.exec = exec;
  c.Step();
  // While the application commits, the mempool is held; when the pool is
  // updated the application has committed and the state is not yet saved.
  bool held_at_commit = false;
  c.app->on_commit = [&] { held_at_commit = c.mempool->Held(); };
  // Starting at -1 tells a hook that never ran from one that read height 0.
  int64_t app_height_at_pool = -1, state_height_at_pool = -1;
  pool->on_update = [&] {
    app_height_at_pool = c.app->inner->Height();
    state_height_at_pool = c.state_store->Load()->LastBlockHeight;
  };
  addTxs(c, {"a=1", "b=2"});
  c.app->inner->SetValidatorUpdates({testing::UpdateFor(*c.signers[5], 10)});
  // Drops the events of block 1, so the list compared below belongs to block 2 alone.
  bus->events.clear();
  c.Step();

  EXPECT_TRUE(held_at_commit);
  // Application at 2 and saved state at 1 places the pool's update between the two. If the process
  // stops in that gap the application is one block ahead of the saved state, never behind it.
  EXPECT_EQ(app_height_at_pool, 2);
  EXPECT_EQ(state_height_at_pool, 1);
  EXPECT_EQ(pool->seen_app_hash, "");  // the pool sees the state before its app hash is set
  EXPECT_EQ(c.state_store->Load()->AppHash, c.app->inner->LastAppHash());
  EXPECT_EQ(c.mempool->updates_held.load(), 2);  // every mempool update ran with the mempool held
  EXPECT_EQ(c.mempool->Size(), 0);
  EXPECT_EQ(bus->events, (std::vector<std::string>{"NewBlock", "NewBlockHeader", "NewBlockEvents/2", "Tx/0/a=1",
                                                    "Tx/1/b=2", "ValidatorSetUpdates/1"}));

  // The change made at 2 is in the next validators only, for height 4.
  const auto& added = c.signers[5]->Pub()->Address();
  // The state after block 2 holds the validators of height 3 and, as the next ones, those of
  // height 4. An update answered at 2 takes effect at 2 + 2 = 4, so the new address may appear
  // only in the second set.
  EXPECT_TRUE(c.state.NextValidators->HasAddress(added.Bytes()));
  EXPECT_FALSE(c.state.Validators->HasAddress(added.Bytes()));
  EXPECT_EQ(c.state.LastHeightValidatorsChanged, 4);
  EXPECT_EQ(pool->updates, 2);
}

TEST(ApplyBlock, ParameterUpdateGovernsTheNextHeight) {
  Chain c(1);
  c.app->param_update_height = 2;
  c.app->param_update.mutable_block()->set_max_bytes(2000000);
  // Set explicitly because an unset field reads as 0, which is a limit of no gas at all, whereas
  // -1 means no limit.
  c.app->param_update.mutable_block()->set_max_gas(-1);
  c.app->param_update.mutable_version()->set_app(7);
  c.Step();
  c.Step();
  // Parameters take effect one height after the block that changed them, 2 + 1 = 3, which is a
  // height sooner than a validator change.
  EXPECT_EQ(c.state.LastHeightConsensusParamsChanged, 3);
  EXPECT_EQ(c.state.ConsensusParams.Block.MaxBytes, 2000000);
  EXPECT_EQ(c.state.Version.Consensus.App, 7u);
  auto next = c.NextBlock();
  EXPECT_EQ(next->Header.ConsensusHash, c.state.ConsensusParams.Hash());
  EXPECT_EQ(next->Header.Version.App, 7u);
}

TEST(ApplyBlock, ExecCommitBlockSavesNothing) {
  Chain c(1);
  addTxs(c, {"x=1"});
  auto [block, id] = c.Propose();
  // Replay goes straight to the application connection without an executor, so no mempool,
  // evidence pool or publisher is involved.
  auto hash = ExecCommitBlock(*c.conns->Consensus(), *block, engine::libs::log::NewNopLogger(), *c.state_store,
                              c.state.InitialHeight);
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, c.app->inner->LastAppHash());
  EXPECT_EQ(c.app->inner->Height(), 1);
  // Application at 1 and store at 0 is the intended result: the replay moves the application
  // forward and leaves saving to its caller.
  EXPECT_EQ(c.state_store->Load()->LastBlockHeight, 0);
  EXPECT_FALSE(c.state_store->LoadFinalizeBlockResponse(1));
  EXPECT_EQ(c.mempool->Size(), 1);
}

TEST(ApplyBlock, MempoolChecks) {
  State st = testing::TestState(1);
  // The longer rows need five framing bytes instead of three, one for the tag and four for the
  // length. With the limit at 104853511, a transaction of 104853506 bytes just fits, and one byte
  // more gives 104853512.
  struct Pre {
    int64_t max_bytes;
    size_t tx_len;
    std::string want;
  };
  // One validator: the limit is max bytes - 731 - 3358; a transaction of n
  // bytes (128 <= n < 16384) takes n + 3 framed.
  const Pre pre[] = {{5000, 908, ""},
                     {5000, 909, "tx size is too big: 912, max: 911"},
                     {-1, 104857600 - 731 - 3358 - 5, ""},
                     {-1, 104857600 - 731 - 3358 - 4, "tx size is too big: 104853512, max: 104853511"}};
  for (const Pre& r : pre) {
    SCOPED_TRACE(r.tx_len);
    // The state is changed before TxPreCheck is called, and a new check is made for each row, so
    // the row's limit is the one applied.
    st.ConsensusParams.Block.MaxBytes = r.max_bytes;
    EXPECT_EQ(TxPreCheck(st)(types::Tx(std::string(r.tx_len, 't'))).Message(), r.want);
  }
  struct Post {
    int64_t max_gas;
    int64_t wanted;
    std::string want;
  };
  // Without a gas limit even a negative amount passes, as the check is off altogether. With a
  // limit of 100 the bound is inclusive: 100 passes and 101 fails.
  const Post post[] = {{-1, -5, ""},
                       {100, -1, "gas wanted -1 is negative"},
                       {100, 100, ""},
                       {100, 101, "gas wanted 101 is greater than max gas 100"}};
  for (const Post& r : post) {
    SCOPED_TRACE(r.wanted);
    st.ConsensusParams.Block.MaxGas = r.max_gas;
    pb::ResponseCheckTx res;
    res.set_gas_wanted(r.wanted);
    EXPECT_EQ(TxPostCheck(st)(types::Tx("t"), res).Message(), r.want);
  }
}

TEST(StateMetrics, PrometheusFormAndUpdates) {
  engine::libs::metrics::Registry reg;
  // The labels are name and value pairs; the last name has no value and is expected to appear as
  // odd="unknown".
  auto m = PrometheusMetrics("zarvik", {"chain_id", "c1", "odd"}, reg);
  Chain c(1);
  c.exec = NewBlockExecutor(c.state_store, nullptr, c.conns->Consensus(), c.mempool,
                            std::make_shared<EmptyEvidencePool>(), c.block_store, {BlockExecutorWithMetrics(m)});
  c.app->inner->SetValidatorUpdates({testing::UpdateFor(*c.signers[3], 10)});
  c.app->param_update_height = 1;
  c.app->param_update.mutable_block()->set_max_bytes(3000000);
  c.app->param_update.mutable_block()->set_max_gas(-1);
  c.Step();
  // The second block brings no updates, so the processing count reaches 2 while both update
  // counters must stay at 1.
  c.Step();
  const std::string text = reg.Gather();
  const char* want[] = {
      "# HELP zarvik_state_block_processing_time Time spent processing FinalizeBlock\n",
      "# TYPE zarvik_state_block_processing_time histogram\n",
      "zarvik_state_block_processing_time_bucket{chain_id=\"c1\",odd=\"unknown\",le=\"1\"}",
      "zarvik_state_block_processing_time_bucket{chain_id=\"c1\",odd=\"unknown\",le=\"91\"}",
      "zarvik_state_block_processing_time_count{chain_id=\"c1\",odd=\"unknown\"} 2\n",
      "# HELP zarvik_state_consensus_param_updates ConsensusParamUpdates is the total number of times the "
      "application has updated the consensus params since process start. metrics:Number of consensus parameter "
      "updates returned by the application since process start.\n",
      "zarvik_state_consensus_param_updates{chain_id=\"c1\",odd=\"unknown\"} 1\n",
      "# HELP zarvik_state_validator_set_updates ValidatorSetUpdates is the total number of times the application "
      "has updated the validator set since process start. metrics:Number of validator set updates returned by the "
      "application since process start.\n",
      "zarvik_state_validator_set_updates{chain_id=\"c1\",odd=\"unknown\"} 1\n",
  };
  for (const char* w : want) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
  // The bucket bounds run 1, 11, 21 up to 91. The doubled brace is a literal one, so the search
  // also needs the bound to close the label list, and 1 can't match inside 11.
  for (int le = 1; le <= 91; le += 10) {
    EXPECT_NE(text.find(fmt::format("le=\"{}\"}}", le)), std::string::npos) << le;
  }
  EXPECT_EQ(text.find("le=\"101\""), std::string::npos);
}

}  // namespace
}  // namespace engine::state

namespace engine::state {
namespace {

// A large answer is encoded in pieces; the records must be the encoder's
// bytes exactly, with and without an application hash.
TEST(ApplyBlock, LargeAnswerIsSavedAsTheEncoderWritesIt) {
  for (const char* app_hash : {"hash-of-the-app", ""}) {
    SCOPED_TRACE(app_hash);
    pb::ResponseFinalizeBlock resp;
    resp.add_events()->set_type("begin");
    // The fields vary so that the encoded lengths do too. Zero codes and empty data are left out
    // of the encoding, and the first 700 gas values are negative, which take ten bytes each. A
    // wrongly computed size in any piece would show in the comparison.
    for (int i = 0; i < 1500; ++i) {
      auto* r = resp.add_tx_results();
      r->set_code(static_cast<uint32_t>(i % 3));
      r->set_data(std::string(static_cast<size_t>(i % 200), 'd'));
      r->set_gas_wanted(i - 700);
      auto* ev = r->add_events();
      ev->set_type("tx");
      auto* a = ev->add_attributes();
      a->set_key("k" + std::to_string(i));
      a->set_value(std::string(static_cast<size_t>(i % 150), 'v'));
    }
    *resp.add_validator_updates() = testing::UpdateFor(types::testutil::TestSigner(1), 5);
    resp.mutable_consensus_param_updates()->mutable_block()->set_max_bytes(100);
    resp.set_app_hash(app_hash);

    auto db = std::shared_ptr<db::DB>(db::NewMemDB());
    auto store = NewStore(db, StoreOptions{});
    ASSERT_FALSE(store->SaveFinalizeBlockResponse(42, resp));

    // The record under the "last" key wraps the answer together with its height, while the record
    // under the height's own key is the bare answer.
    olvenar::state::ACIResponsesInfo info;
    info.set_height(42);
    *info.mutable_response_finalize_block() = resp;
    EXPECT_EQ(**db->Get("lastACIResponseKey"), info.SerializeAsString());
    std::string record = resp.SerializeAsString();
    // An empty hash is still written in the height's record, as tag 0x2a (field 5,
    // length-delimited: 5 * 8 + 2) and length 0, though the plain encoder would leave the field
    // out. The size 2 is passed because the second byte is a zero and would otherwise end the
    // string.
    if (*app_hash == '\0') record.append("\x2a\x00", 2);
    EXPECT_EQ(**db->Get("aciResponsesKey:42"), record);
    auto back = store->LoadFinalizeBlockResponse(42);
    ASSERT_TRUE(back);
    // The explicit empty field reads back as a default value, so encoding the loaded answer again
    // gives the original bytes without those two.
    EXPECT_EQ((*back)->SerializeAsString(), resp.SerializeAsString());
  }
}

}  // namespace
}  // namespace engine::state

namespace engine::state {
namespace {

// Lines "level|message|key=value|..." of the messages about pruning.
class PruneLog final : public engine::libs::log::Logger {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  void Log(engine::libs::log::Level level, std::string_view msg,
           std::span<const engine::libs::log::Value> kv) override {
    // Each Step logs other things as well; dropping them keeps the exact comparisons below
    // independent of unrelated messages.
    if (msg.find("prune") == std::string_view::npos) return;
    std::string line = fmt::format("{}|{}", engine::libs::log::LevelName(level), msg);
    // Keys and values alternate in the list, and the bound i + 1 < size passes over a last key
    // that has no value.
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      const auto& v = kv[i + 1];
      const std::string text = v.kind() == engine::libs::log::Value::Kind::kInt    ? std::to_string(v.AsInt())
                               : v.kind() == engine::libs::log::Value::Kind::kUint ? std::to_string(v.AsUint())
                                                                                   : std::string(v.text());
      line += "|" + std::string(kv[i].text()) + "=" + text;
    }
    lines.push_back(std::move(line));
  }
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return nullptr;
  }
  // Hands over the lines and leaves the list empty, so each check sees what was logged since the
  // previous one.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

// Pruning follows the application's retain height: none for 0, none but a
// debug line for a height not above the base, else the blocks below it.
TEST(ApplyBlock, PruningByRetainHeight) {
  Chain c(1);
  auto rec = std::make_shared<PruneLog>();
  c.exec = NewBlockExecutor(c.state_store, rec, c.conns->Consensus(), c.mempool,
                            std::make_shared<EmptyEvidencePool>(), c.block_store);
  auto pruneLines = [&] { return rec->Take(); };
  for (int i = 0; i < 3; ++i) c.Step();
  EXPECT_TRUE(pruneLines().empty());
  c.app->inner->SetRetainBlocks(4);  // retain height 1 at height 4: the base
  c.Step();
  // The retain height is 4 - 4 + 1 = 1, equal to the base, so there is nothing below it to remove.
  // The line is still logged, with a count of 0.
  EXPECT_EQ(pruneLines(), std::vector<std::string>{"debug|pruned blocks|pruned=0|retain_height=1"});
  EXPECT_EQ(c.block_store->Base(), 1);
  c.app->inner->SetRetainBlocks(2);  // retain height 4 at height 5
  c.Step();
  // Keeping two blocks at height 5 gives 5 - 2 + 1 = 4. Blocks 1 to 3 go, and the retain height
  // itself is the lowest block kept.
  EXPECT_EQ(pruneLines(), std::vector<std::string>{"debug|pruned blocks|pruned=3|retain_height=4"});
  EXPECT_EQ(c.block_store->Base(), 4);
  EXPECT_EQ(c.block_store->LoadBlock(3), nullptr);
}

}  // namespace
}  // namespace engine::state

namespace engine::state {
namespace {

// A mempool that cannot be brought up to date would stay held or out of step
// with the chain: the background update ends the process instead.
TEST(ApplyBlock, FailedMempoolUpdateEndsTheProcess) {
  // The executor runs threads of its own, and a plain fork copies only the calling thread. This
  // style starts the test program afresh for the child instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The chain is built inside the statement, so it and its background update exist in the child
  // process alone, and the parent only matches the child's error output.
  EXPECT_DEATH(
      {
        Chain c(1);
        c.mempool->update_error = framework::errors::New("recheck broke");
        c.Step();
      },
      "client error during mempool.Update; error recheck broke");
}

}  // namespace
}  // namespace engine::state

namespace engine::state {
namespace {

// Enough transactions that the results hash is made on the executor's task
// and set after the commit: 300 results that each encode to nothing, whose
// root was computed independently in python.
TEST(ApplyBlock, LargeBlockResultsHashReachesTheSavedState) {
  Chain c(1);
  c.Step();
  // The results of CheckTx are dropped, but a refused transaction would not go unnoticed: with
  // fewer than 300 results the root would differ from the fixed one.
  for (int i = 0; i < 300; ++i) (void)c.mempool->CheckTx(types::Tx("k" + std::to_string(i) + "=v"), nullptr, {});
  c.Step();
  const std::string want = "C96FA9E65B011323291277A7E78A150B193F9883BE3F09AF9A70EFAC91BAC8A2";
  EXPECT_EQ(HexBytes(c.state.LastResultsHash).String(), want);
  // The returned state and the saved one are both checked, because the hash is made on another
  // thread: saving before it had arrived would store a state without it, and the next block's
  // validation depends on that value.
  EXPECT_EQ(HexBytes(c.state_store->Load()->LastResultsHash).String(), want);
}

}  // namespace
}  // namespace engine::state
