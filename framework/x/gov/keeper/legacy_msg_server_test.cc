// The legacy message service: content proposals wrapped and submitted by
// the current service, and votes and deposits converted.
#include "framework/x/gov/keeper/legacy_msg_server.h"

#include <gtest/gtest.h>

#include "framework/x/distribution/types/codec.h"
#include "framework/x/distribution/types/proposal.h"
#include "framework/x/gov/keeper/services_testutil_test.h"
#include "framework/x/gov/types/v1beta1/records.h"

namespace framework::x::gov::keeper {
namespace {

namespace gt = testutil::gt;
namespace beta = testutil::beta;
using testutil::Fixture;
using testutil::Services;

// Builds the wire message from account 'p' and funds that account with the deposit first, so a
// submission that passes the checks can also pay. A null content leaves the field unset, which is
// how the missing-content case is made; content that cannot be packed panics, since that would be
// a broken test rather than a refusal.
bpb::MsgSubmitProposal LegacySubmit(Fixture& f, const beta::ContentPtr& content, int64_t deposit) {
  f.Fund(f.Acc('p'), f.Stake(deposit));
  beta::MsgSubmitProposal m;
  if (content) {
    if (auto err = m.SetContent(content)) throw errors::Panic(err);
  }
  m.SetInitialDeposit(f.Stake(deposit));
  m.SetProposer(f.Text(f.Acc('p')));
  return m.ToProto();
}

// Content, but of a proposal type governance has not registered.
beta::ContentPtr SpendProposal() {
  // Only the title and description are filled in. That is enough because the proposal type is
  // refused before the content's own check would look at the rest.
  distribution::types::CommunityPoolSpendProposal::Proto p;
  p.set_title("t");
  p.set_description("d");
  return std::make_shared<distribution::types::CommunityPoolSpendProposal>(std::move(p));
}

// Follows one text proposal from the legacy message to the stored record. The deposit of 100 stake
// is enough in this fixture to open the voting period at once, which both the status and the event
// below depend on.
TEST(GovLegacyMsgServer, SubmitProposalWrapsTheContent) {
  Fixture f;
  Services s(f);
  auto m = LegacySubmit(f, beta::NewTextProposal("Legacy title", "Legacy description"), 100);
  auto r = s.Legacy->SubmitProposal(s.Call(), &m);
  ASSERT_TRUE(r) << r.error().Message();
  auto p = f.K().Proposals.Get(f.ctx, r->proposal_id());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Record.metadata(), "");
  EXPECT_FALSE(p->Record.expedited());
  EXPECT_EQ(p->Record.title(), "Legacy title");
  EXPECT_EQ(p->Record.summary(), "Legacy description");
  EXPECT_EQ(p->Record.proposer(), f.Text(f.Acc('p')));
  EXPECT_EQ(p->Record.status(), v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD);
  ASSERT_EQ(p->Messages.size(), 1u);
  EXPECT_EQ(p->Messages[0].TypeUrl, "/halvoro.gov.v1.MsgExecLegacyContent");
  auto msgs = p->GetMsgs();
  ASSERT_TRUE(msgs);
  // The cast is to a reference, so a message of another type throws and fails the test instead of
  // giving a null to check.
  const auto& exec = dynamic_cast<const gpb::MsgExecLegacyContent&>(*(*msgs)[0]);
  EXPECT_EQ(exec.authority(), f.Text(f.GovAddr()));
  EXPECT_EQ(exec.content().type_url(), "/halvoro.gov.v1beta1.TextProposal");
  // The current service's event: voting started with the deposit.
  EXPECT_EQ(s.Attribute("submit_proposal", "voting_period_start"), std::vector<std::string>{std::to_string(r->proposal_id())});
}

// The cases follow the order of the checks in SubmitProposal: content present, type registered,
// then the content's own rules. Expected texts read from the detail to the general error, as
// wrapping puts the detail in front.
TEST(GovLegacyMsgServer, SubmitProposalRefusals) {
  // A content type whose proposal type is not registered.
  testutil::Options o;
  // Without these registrations the spend content would not resolve, and the refusal would be
  // "missing content" instead of the one for its type.
  o.Interfaces = [](codec::types::InterfaceRegistry& reg) { distribution::types::RegisterInterfaces(reg); };
  Fixture f(o);
  Services s(f);
  struct Case {
    const char* name;
    beta::ContentPtr content;
    const char* want;
  } cases[] = {
      {"no content", nullptr, "missing content: invalid proposal content"},
      {"unregistered type", SpendProposal(), "CommunityPoolSpend: invalid proposal type"},
      {"content's own check", beta::NewTextProposal(" ", "d"), "proposal title cannot be blank: invalid proposal content"},
  };
  for (const Case& c : cases) {
    auto m = LegacySubmit(f, c.content, 100);
    auto r = s.Legacy->SubmitProposal(s.Call(), &m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
  // A content whose type URL resolves to no content is missing too.
  auto m = LegacySubmit(f, beta::NewTextProposal("t", "d"), 100);
  m.mutable_content()->set_type_url("/halvoro.bank.v1beta1.MsgSend");
  EXPECT_EQ(testutil::ErrText(s.Legacy->SubmitProposal(s.Call(), &m)), "missing content: invalid proposal content");
  // The current service's checks apply: the deposit's denomination.
  auto foreign = LegacySubmit(f, beta::NewTextProposal("t", "d"), 100);
  // The account holds stake and no zzz was funded, yet the expected refusal is about the
  // denomination: that check runs before AddDeposit.
  foreign.mutable_initial_deposit(0)->set_denom("zzz");
  EXPECT_EQ(testutil::ErrText(s.Legacy->SubmitProposal(s.Call(), &foreign)),
            "deposited 100zzz, but gov accepts only the following denom(s): [stake]: invalid deposit denom");
}

TEST(GovLegacyMsgServer, VotesAndDepositsReachTheCurrentService) {
  Fixture f;
  Services s(f);
  // AddVote consults only the voting-period set, so the votes below need a proposal that is
  // already active.
  const uint64_t id = f.Active();

  bpb::MsgVote vote;
  vote.set_proposal_id(id);
  vote.set_voter(f.Text(f.Acc('a')));
  vote.set_option(bpb::VOTE_OPTION_NO);
  ASSERT_TRUE(s.Legacy->Vote(s.Call(), &vote));
  auto v = f.K().Votes.Get(f.ctx, PairKey(id, f.Acc('a')));
  ASSERT_TRUE(v);
  EXPECT_EQ(gt::v1beta1::CompactText(*v), "proposal_id: " + std::to_string(id) + " voter: \"" + f.Text(f.Acc('a')) +
                                              "\" options { option: VOTE_OPTION_NO weight: \"1.000000000000000000\" }");
  // The zero option passes through the legacy cast untouched; the refusal and the option name in
  // it come from the current service.
  vote.set_option(bpb::VOTE_OPTION_UNSPECIFIED);
  EXPECT_EQ(testutil::ErrText(s.Legacy->Vote(s.Call(), &vote)), "VOTE_OPTION_UNSPECIFIED: invalid vote option");

  // Weights arrive as scaled integers and are stored as 18-digit text.
  bpb::MsgVoteWeighted weighted;
  weighted.set_proposal_id(id);
  weighted.set_voter(f.Text(f.Acc('b')));
  // No options have been added yet. The legacy path reports the empty list as "[]", where the
  // current VoteWeighted would say "null".
  EXPECT_EQ(testutil::ErrText(s.Legacy->VoteWeighted(s.Call(), &weighted)), "[]: invalid request");
  for (auto [o, w] : {std::pair{bpb::VOTE_OPTION_YES, "600000000000000000"}, {bpb::VOTE_OPTION_ABSTAIN, "400000000000000000"}}) {
    auto* opt = weighted.add_options();
    opt->set_option(o);
    opt->set_weight(w);
  }
  ASSERT_TRUE(s.Legacy->VoteWeighted(s.Call(), &weighted));
  v = f.K().Votes.Get(f.ctx, PairKey(id, f.Acc('b')));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->options_size(), 2);
  EXPECT_EQ(v->options(0).weight(), "0.600000000000000000");
  EXPECT_EQ(v->options(1).weight(), "0.400000000000000000");
  // Now 0.6 + 0.3 = 0.9, which parses and is in range option by option but falls short of the
  // exact total of one.
  weighted.mutable_options(1)->set_weight("300000000000000000");
  EXPECT_EQ(testutil::ErrText(s.Legacy->VoteWeighted(s.Call(), &weighted)),
            "total weight lower than 1.00: invalid vote option");
  // Decimal text is not the legacy wire form, so this fails while the weight is being converted,
  // before the total is looked at. The error shows the option with its weight as sent.
  weighted.mutable_options(1)->set_weight("0.4");
  EXPECT_EQ(testutil::ErrText(s.Legacy->VoteWeighted(s.Call(), &weighted)),
            "option: VOTE_OPTION_ABSTAIN weight: \"0.4\": invalid vote option");

  f.Fund(f.Acc('c'), f.Stake(5));
  bpb::MsgDeposit deposit;
  deposit.set_proposal_id(id);
  deposit.set_depositor(f.Text(f.Acc('c')));
  // The amount is still empty here, so nothing stands in front of the colon: the refusal prints
  // the coins it was given.
  EXPECT_EQ(testutil::ErrText(s.Legacy->Deposit(s.Call(), &deposit)), ": invalid coins");
  *deposit.add_amount() = Fixture::ProtoCoin("stake", 5);
  ASSERT_TRUE(s.Legacy->Deposit(s.Call(), &deposit));
  EXPECT_EQ(f.K().Deposits.Get(f.ctx, PairKey(id, f.Acc('c')))->amount(0).amount(), "5");
}

}  // namespace
}  // namespace framework::x::gov::keeper
