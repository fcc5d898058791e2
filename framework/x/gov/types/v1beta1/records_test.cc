// The legacy records: content access through proposals and submissions,
// list texts and equality, emptiness, and the genesis section.
#include "framework/x/gov/types/v1beta1/records.h"

#include <gtest/gtest.h>

#include "framework/codec/types/interface_registry.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1beta1/codec.h"

namespace framework::x::gov::types::v1beta1 {
namespace {

std::shared_ptr<codec::types::InterfaceRegistry> Registry() {
  auto reg = codec::types::NewInterfaceRegistry();
  // The message interface is declared before RegisterInterfaces adds the four governance messages
  // as its implementations.
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
  RegisterInterfaces(*reg);
  return reg;
}

Proposal TextProposalRecord(uint64_t id, const char* title, ProposalStatus status) {
  // Proposal has no setter for its content, so a submission packs it and the Any is copied over.
  // An Error tests true on failure, so EXPECT_FALSE here means success.
  MsgSubmitProposal m;
  EXPECT_FALSE(m.SetContent(NewTextProposal(title, "d")));
  Proposal p;
  p.Record.set_proposal_id(id);
  p.Record.set_status(status);
  p.Content = m.Content;
  return p;
}

TEST(LegacyRecords, ProposalsReadThroughTheirContent) {
  Proposals ps{{TextProposalRecord(1, "First", gpb::PROPOSAL_STATUS_PASSED),
                TextProposalRecord(2, "Second", gpb::PROPOSAL_STATUS_VOTING_PERIOD)}};
  // The titles are readable without a registry because the copied Any still carries the cached
  // content. The expected text has no newline at its end, as String trims it.
  EXPECT_EQ(ps.String(),
            "ID - (Status) [Type] Title\n1 - (PROPOSAL_STATUS_PASSED) [Text] First\n"
            "2 - (PROPOSAL_STATUS_VOTING_PERIOD) [Text] Second");
  EXPECT_EQ(Proposals{}.String(), "ID - (Status) [Type] Title");
  EXPECT_EQ(ps.List[0].ProposalRoute(), "gov");

  // Decoded from bytes, a proposal has no content until unpacked.
  Proposals decoded;
  for (const auto& p : ps.List) decoded.List.push_back(Proposal::FromProto(p.ToProto()));
  EXPECT_EQ(decoded.List[0].GetContent(), nullptr);
  EXPECT_EQ(decoded.List[0].ProposalType(), "");
  EXPECT_EQ(decoded.List[0].GetTitle(), "");
  // Holds although only ps has cached contents, since equality looks at the packed bytes.
  EXPECT_TRUE(decoded.Equal(ps));
  // The registry is a temporary that is gone after this statement, yet the title is read on the
  // next line: the decoded content does not depend on it.
  ASSERT_FALSE(decoded.UnpackInterfaces(*Registry()));
  EXPECT_EQ(decoded.List[1].GetTitle(), "Second");
  // The status is now the only difference, which shows that fields outside the content count as
  // well.
  decoded.List[1].Record.set_status(gpb::PROPOSAL_STATUS_FAILED);
  EXPECT_FALSE(decoded.Equal(ps));

  // The first failure stops the walk.
  decoded.List[0].Content.TypeUrl = "/nowhere.Type";
  // With the cached value dropped too, the entry is left with its bytes and a type URL that
  // Registry() never registered, so unpacking has to fail.
  decoded.List[0].Content.SetCachedValue(nullptr);
  EXPECT_TRUE(decoded.UnpackInterfaces(*Registry()));
}

TEST(LegacyRecords, SubmissionContentAndDeposit) {
  auto addr = framework::types::AccAddress(core::Bytes(20, '\x01'));
  auto m = NewMsgSubmitProposal(NewTextProposal("t", "d"),
                                framework::types::NewCoins(framework::types::NewInt64Coin("stake", 5)), addr);
  // An ASSERT, because the lines below dereference m and must not run on a failed result.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Record.proposer(), addr.String());
  EXPECT_EQ(m->GetInitialDeposit().String(), "5stake");
  EXPECT_EQ(m->GetContent()->GetTitle(), "t");
  // The type URL is a slash followed by the full protobuf name of the packed record.
  EXPECT_EQ(m->Content.TypeUrl, "/halvoro.gov.v1beta1.TextProposal");

  // A content without a protobuf record cannot be packed.
  struct Bare final : Content {
    std::string GetDescription() const override { return ""; }
    std::string GetTitle() const override { return ""; }
    std::string ProposalRoute() const override { return ""; }
    std::string ProposalType() const override { return ""; }
    std::string String() const override { return ""; }
    errors::Error ValidateBasic() const override { return {}; }
  };
  // Bare does not override AsMessage, so SetContent finds no record to pack.
  const errors::Error err = m->SetContent(std::make_shared<Bare>());
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The class
  // name that follows is left unchecked.
  EXPECT_EQ(err.Message().rfind("can't proto marshal ", 0), 0u);
  // The failed call left the earlier content in place.
  EXPECT_EQ(m->GetContent()->GetTitle(), "t");

  // A message that is no content reads as none.
  MsgSubmitProposal other = MsgSubmitProposal::FromProto(m->ToProto());
  // The round trip through protobuf dropped the cached content, so it has to be unpacked again
  // before GetDescription can be called on it.
  ASSERT_FALSE(other.UnpackInterfaces(*Registry()));
  EXPECT_EQ(other.GetContent()->GetDescription(), "d");
  // The cached value is a wrapper around a vote, not a Content, so the cast in ContentOf yields
  // null even though the Any is not empty.
  other.Content.SetCachedValue(std::make_shared<codec::types::MessageValue>(std::make_shared<MsgVote>()));
  EXPECT_EQ(other.GetContent(), nullptr);
}

TEST(LegacyRecords, ListsEmptinessAndParameters) {
  std::vector<Vote> votes(1);
  votes[0].set_proposal_id(6);
  votes[0].set_voter("v");
  auto* o = votes[0].add_options();
  o->set_option(gpb::VOTE_OPTION_YES);
  o->set_weight("1000000000000000000");
  EXPECT_EQ(VotesString(votes), "Votes for Proposal 6:\n  v: [option: VOTE_OPTION_YES weight: \"1000000000000000000\"]");
  EXPECT_EQ(VotesString({}), "[]");
  EXPECT_EQ(DepositsString({}), "[]");
  EXPECT_TRUE(VotesEqual(votes, votes));
  // The lengths 1 and 0 differ, so the lists are unequal before any element is compared.
  EXPECT_FALSE(VotesEqual(votes, {}));

  EXPECT_TRUE(Empty(Deposit()));
  EXPECT_TRUE(Empty(Vote()));
  EXPECT_FALSE(Empty(votes[0]));
  EXPECT_EQ(VoteOptionString(gpb::VOTE_OPTION_ABSTAIN), "VOTE_OPTION_ABSTAIN");
  // No status has the number 77, so its digits are printed.
  EXPECT_EQ(ProposalStatusString(77), "77");

  // Wire-form decimals and integers compare by value.
  TallyParams a, b;
  a.set_quorum("334000000000000000");
  b.set_quorum("334000000000000000");
  EXPECT_TRUE(Equal(a, b));
  // Only the last digit changes, so the comparison must keep full precision.
  b.set_quorum("334000000000000001");
  EXPECT_FALSE(Equal(a, b));
  // Restores the quorum so that the threshold alone differs: "1" against an unset, empty text.
  b.set_quorum(a.quorum());
  b.set_threshold("1");
  EXPECT_FALSE(Equal(a, b));
  TallyResult ta, tb;
  ta.set_yes("5");
  tb.set_yes("5");
  EXPECT_TRUE(Equals(ta, tb));
  tb.set_no("1");
  EXPECT_FALSE(Equals(ta, tb));
  DepositParams da, db;
  da.mutable_max_deposit_period()->set_seconds(10);
  // db has no period set and reads as zero seconds. Neither side has coins, so the period decides.
  EXPECT_FALSE(Equal(da, db));
  db.mutable_max_deposit_period()->set_seconds(10);
  EXPECT_TRUE(Equal(da, db));
  VotingParams va, vb;
  // Nanoseconds alone must be enough to tell two periods apart.
  vb.mutable_voting_period()->set_nanos(1);
  EXPECT_FALSE(Equal(va, vb));

  GenesisState g;
  EXPECT_TRUE(g.Empty());
  g.Proposals.push_back(TextProposalRecord(1, "t", gpb::PROPOSAL_STATUS_PASSED));
  EXPECT_FALSE(g.Empty());
  GenesisState back = GenesisState::FromProto(g.ToProto());
  // Checked before unpacking: back has only packed content while g holds a cached one, and they
  // still compare equal.
  EXPECT_TRUE(back.Equal(g));
  ASSERT_FALSE(back.UnpackInterfaces(*Registry()));
  EXPECT_EQ(back.Proposals[0].GetTitle(), "t");
  // Unpacking did not affect equality, so the starting id is the one difference that makes the
  // states unequal.
  back.Record.set_starting_proposal_id(2);
  EXPECT_FALSE(back.Equal(g));
}

}  // namespace
}  // namespace framework::x::gov::types::v1beta1
