/*
 * Takes finalised blocks from the store of one node in a network and feeds them to another that
 * cannot decide by itself. The tests cover the structural errors, ingestion of consecutive heights
 * with the refusals around it, and a call that overlaps a shutdown. Candidates mostly come from
 * FromStore, which pairs the source node's block and commit with the destination node's block
 * validation.
 */
#include "engine/consensus/ingest.h"

#include <gtest/gtest.h>

#include "engine/consensus/reactor_test_util.h"

namespace engine::consensus {
namespace {

using namespace testutil;
namespace fe = ::framework::errors;

// The stored block of `height` with the commit that finalised it.
IngestCandidatePtr FromStore(NetNode& src, NetNode& dst, int64_t height, Error* basic = nullptr) {
  // The part set is rebuilt from the loaded block, and its header becomes part of the candidate's
  // block ID. No extended commit is passed, so Verify accepts the result only where vote
  // extensions are disabled.
  auto block = src.chain.block_store->LoadBlock(height);
  EXPECT_TRUE(block);
  auto parts = *block->MakePartSet(et::BlockPartSizeBytes);
  auto commit = src.chain.block_store->LoadSeenCommit(height);
  auto exec = dst.chain.exec;
  auto [c, err] = NewIngestCandidate(block, parts, commit, nullptr,
                                     [exec](const engine::state::State& st, const et::BlockPtr& b) {
                                       // Runs on the destination's executor, since that is the
                                       // node about to take the block.
                                       return exec->ValidateBlock(st, b);
                                     });
  // Without an out parameter the structural error is dropped, and the caller gets the candidate
  // either way.
  if (basic) *basic = err;
  return c;
}

TEST(VerifiedBlockIngestion, BasicChecks) {
  Network n(4);
  n.Start({3});
  ASSERT_TRUE(n.WaitHeight({0}, 3));
  auto& src = *n.nodes[0];
  auto& dst = *n.nodes[3];
  Error err;
  auto good = FromStore(src, dst, 2, &err);
  EXPECT_FALSE(err);
  struct Case {
    const char* name;
    std::function<void(IngestCandidate&)> spoil;
    std::string text;
  };
  const Case cases[] = {
      {"no block", [](IngestCandidate& c) { c.block = nullptr; }, "block is nil: validation error"},
      {"no parts", [](IngestCandidate& c) { c.blockParts = nullptr; }, "part set is nil: validation error"},
      {"no commit", [](IngestCandidate& c) { c.commit = nullptr; }, "commit is nil: validation error"},
      {"no validator", [](IngestCandidate& c) { c.blockValidator = nullptr; }, "block validator is nil: validation error"},
      {"commit of another height",
       [&](IngestCandidate& c) { c.commit = src.chain.block_store->LoadSeenCommit(3); },
       "commit height mismatch: got 3, want 2: validation error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh candidate for each case, because spoil changes it in place. Its block ID was already
    // cached during construction, but these cases fail on the null or height checks, before the ID
    // is compared.
    auto cand = FromStore(src, dst, 2);
    c.spoil(*cand);
    Error e = cand->ValidateBasic();
    EXPECT_EQ(e.Message(), c.text);
    EXPECT_TRUE(fe::Is(e, ErrValidation));
  }
  // With extensions enabled at the height, a candidate without the
  // extended commit fails verification.
  auto st = *dst.chain.state_store->Load();
  // Enabling from height 1 makes extensions required at height 2. Verify tests this before any
  // signature, so the destination's state need not have reached height 1.
  st.ConsensusParams.ACI.VoteExtensionsEnableHeight = 1;
  EXPECT_EQ(good->Verify(st).Message(), "invalid ext commit state: height 2: extensionsPresent=false, extensionsEnabled=true");
}

TEST(VerifiedBlockIngestion, BlocksFromAnotherStoreIntoARunningState) {
  Network n(4);
  n.Start({3});  // node3 runs alone: it cannot decide
  // Height 7 is needed for the gap case at the end; the loop itself uses only 1 to 4.
  ASSERT_TRUE(n.WaitHeight({0}, 7));
  auto& src = *n.nodes[0];
  auto& dst = *n.nodes[3];

  // Never verified: refused, nothing changes.
  auto raw = FromStore(src, dst, 1);
  Error e = dst.reactor->IngestVerifiedBlock(raw);
  EXPECT_EQ(e.Message(), "unverified ingest candidate: validation error");
  EXPECT_TRUE(fe::Is(e, ErrValidation));
  EXPECT_EQ(dst.Height(), 0);

  for (int64_t h = 1; h <= 4; ++h) {
    SCOPED_TRACE(h);
    auto c = FromStore(src, dst, h);
    // The state is loaded anew for each height because ingesting the previous block advanced it,
    // and Verify needs the validators and parameters that result.
    ASSERT_FALSE(c->Verify(*dst.chain.state_store->Load()));
    ASSERT_FALSE(dst.reactor->IngestVerifiedBlock(c));
    // Checked without waiting: by the time the call returns, the block is stored, the state saved
    // and the round state moved on to h + 1.
    EXPECT_EQ(dst.Height(), h);
    EXPECT_EQ(dst.chain.state_store->Load()->LastBlockHeight, h);
    auto rs = dst.cs->GetRoundState();
    EXPECT_EQ(rs.Height, h + 1);
    // The vote set that Verify built from the commit is what the next height carries as its last
    // commit.
    EXPECT_EQ(rs.LastCommit, c->commitVoteSet);
  }
  n.ExpectSameChain({0, 3}, 4);

  // A height the state has already: exactly ErrAlreadyIncluded.
  auto again = FromStore(src, dst, 3);
  // Set by hand to get past the refusal of unverified candidates and reach the height check.
  again->verified = true;
  EXPECT_EQ(dst.reactor->IngestVerifiedBlock(again), ErrAlreadyIncluded);

  // A height beyond the next one.
  auto gap = FromStore(src, dst, 7);
  // Heights 1 to 4 are in, so 5 is next and 7 would skip two blocks.
  gap->verified = true;
  e = dst.reactor->IngestVerifiedBlock(gap);
  EXPECT_EQ(e.Message(), "got 7, want 5: height gap invariant violated");
  EXPECT_TRUE(fe::Is(e, ErrHeightGap));
}

// The call must return whichever way the race goes: the loop may take the request and refuse it as
// unverified, or end first, which gives "consensus shutdown".
TEST(VerifiedBlockIngestion, ShutdownEndsTheWait) {
  Harness h;  // never started: the loop is not there to answer
  auto c = std::make_shared<IngestCandidate>();
  c->block = std::make_shared<et::Block>();
  std::thread stopper([&] {
    // The delay gives the call below time to be waiting before the loop starts and stops.
    std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(h.cs->Start());
    (void)h.cs->Stop();
  });
  // Either the loop answers (unverified) or it has ended first.
  Error e = h.cs->IngestVerifiedBlock(c);
  // Joined before the harness goes out of scope, since the thread uses it by reference.
  stopper.join();
  EXPECT_TRUE(e.Message() == "consensus shutdown" || fe::Is(e, ErrValidation)) << e.Message();
}

}  // namespace
}  // namespace engine::consensus
