/*
 * Checks that the block info views report the fields of the three request types and stay readable
 * once the request, or the view they came from, is gone. Helpers fill the common fields with
 * distinct values, so an accessor that reads the wrong field gives a visibly wrong result.
 */
#include "framework/baseapp/info.h"

#include <gtest/gtest.h>

#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {
namespace {

namespace aci = ::olvenar::aci;

void Vote(aci::Validator* v, char fill, int64_t power) {
  v->set_address(std::string(20, fill));
  v->set_power(power);
}

aci::Misbehavior Evidence() {
  aci::Misbehavior m;
  m.set_type(aci::DUPLICATE_VOTE);
  Vote(m.mutable_validator(), 'e', 30);
  m.set_height(4);
  m.mutable_time()->set_seconds(100);
  m.mutable_time()->set_nanos(7);
  m.set_total_voting_power(90);
  return m;
}

// Works on any request with these field names; the last commit is left to the caller because its
// name differs by type.
template <typename Req>
void FillHeader(Req& req) {
  *req.add_misbehavior() = Evidence();
  req.set_next_validators_hash("next-vals");
  req.set_proposer_address(std::string(20, 'p'));
}

TEST(BlockInfoViews, FinalizeAndProcessViewsCopyTheRequest) {
  aci::RequestFinalizeBlock fin;
  FillHeader(fin);
  fin.mutable_decided_last_commit()->set_round(2);
  auto* v = fin.mutable_decided_last_commit()->add_votes();
  Vote(v->mutable_validator(), 'a', 10);
  v->set_block_id_flag(olvenar::types::BLOCK_ID_FLAG_COMMIT);

  aci::RequestProcessProposal proc;
  FillHeader(proc);
  proc.mutable_proposed_last_commit()->set_round(3);

  auto finalize = NewZarvInfo(fin);
  auto process = NewZarvInfo(proc);
  // A part taken from a view keeps what it reads alive.
  auto detached = NewZarvInfo(fin)->GetLastCommit()->Votes()->Get(0)->Validator();
  // A view still borrowing from the request would now read cleared fields instead of power 10, one
  // vote and "next-vals".
  fin.Clear();  // the views hold copies
  EXPECT_EQ(detached->Power(), 10);

  struct Case {
    std::shared_ptr<const types::BlockInfo> info;
    int32_t round;
    size_t votes;
  } cases[] = {{finalize, 2, 1}, {process, 3, 0}};
  // The process request sets a round but no votes, so an empty vote list is covered beside a
  // filled one.
  for (const Case& c : cases) {
    EXPECT_EQ(c.info->GetValidatorsHash(), "next-vals");
    EXPECT_EQ(c.info->GetProposerAddress(), std::string(20, 'p'));
    auto ev = c.info->GetEvidence();
    ASSERT_EQ(ev->Len(), 1u);
    auto e = ev->Get(0);
    EXPECT_EQ(e->Type(), 1);
    EXPECT_EQ(e->Height(), 4);
    EXPECT_EQ(e->Time(), types::Time::Unix(100, 7));
    EXPECT_EQ(e->TotalVotingPower(), 90);
    EXPECT_EQ(e->Validator()->Address(), std::string(20, 'e'));
    EXPECT_EQ(e->Validator()->Power(), 30);
    auto commit = c.info->GetLastCommit();
    EXPECT_EQ(commit->Round(), c.round);
    EXPECT_EQ(commit->Votes()->Len(), c.votes);
  }
  auto vote = finalize->GetLastCommit()->Votes()->Get(0);
  // BLOCK_ID_FLAG_COMMIT passes through as its enum number.
  EXPECT_EQ(vote->GetBlockIDFlag(), 2);
  EXPECT_EQ(vote->Validator()->Address(), std::string(20, 'a'));
  EXPECT_EQ(vote->Validator()->Power(), 10);
}

TEST(BlockInfoViews, EmptyBlockAndFirstCommit) {
  // Nothing is set in this temporary request, which is gone after the statement. Unset protobuf
  // messages and lists read as defaults, so the accessors need no null checks.
  auto info = NewZarvInfo(aci::RequestFinalizeBlock());
  EXPECT_EQ(info->GetEvidence()->Len(), 0u);
  EXPECT_EQ(info->GetLastCommit()->Votes()->Len(), 0u);
  EXPECT_EQ(info->GetLastCommit()->Round(), 0);
  EXPECT_TRUE(info->GetProposerAddress().empty());
}

TEST(BlockInfoViews, PreparationReadsTheLocalExtendedCommit) {
  auto req = std::make_shared<aci::RequestPrepareProposal>();
  FillHeader(*req);
  req->mutable_local_last_commit()->set_round(1);
  auto* v = req->mutable_local_last_commit()->add_votes();
  Vote(v->mutable_validator(), 'x', 5);
  // The extension and its signature complete the vote, but the wrapper has no accessor for them,
  // so nothing below reads them.
  v->set_vote_extension("secret-ext");
  v->set_extension_signature("sig");
  v->set_block_id_flag(olvenar::types::BLOCK_ID_FLAG_NIL);
  auto info = NewPrepareProposalInfo(req);
  req.reset();  // the view keeps the request alive
  EXPECT_EQ(info->GetValidatorsHash(), "next-vals");
  EXPECT_EQ(info->GetEvidence()->Len(), 1u);
  auto votes = info->GetLastCommit()->Votes();
  ASSERT_EQ(votes->Len(), 1u);
  auto vote = votes->Get(0);
  EXPECT_EQ(vote->GetBlockIDFlag(), 3);
  EXPECT_EQ(vote->Validator()->Address(), std::string(20, 'x'));
  EXPECT_EQ(vote->Validator()->Power(), 5);
  // Views outlive the view they came from.
  auto detached = NewPrepareProposalInfo(std::make_shared<aci::RequestPrepareProposal>(aci::RequestPrepareProposal()))
                      ->GetLastCommit()
                      ->Votes();
  // The info and commit wrappers died with the statement above; the list's own pointer still holds
  // the request.
  EXPECT_EQ(detached->Len(), 0u);
}

}  // namespace
}  // namespace framework::baseapp
