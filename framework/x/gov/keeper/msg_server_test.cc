// The current message service's handlers over the keeper fixture: the order
// of SubmitProposal's checks, its gas and events, the vote, weighted-vote
// and deposit checks, cancellation, parameter updates and legacy content.
#include "framework/x/gov/keeper/msg_server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/x/gov/keeper/services_testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

namespace gt = testutil::gt;
namespace beta = testutil::beta;
using testutil::Fixture;
using testutil::Services;

// Most edits break something a later check would also refuse, so the error text shows which check
// ran first. The first case empties both title and summary and must name the title, and the second
// also spoils the proposer but must still name the summary.
TEST(GovMsgServer, SubmitProposalChecksInOrder) {
  Fixture f;
  Services s(f);
  struct Case {
    const char* name;
    std::function<void(gpb::MsgSubmitProposal&)> edit;
    const char* want;
  } cases[] = {
      {"empty title", [](auto& m) { m.set_title(""); m.set_summary(""); },
       "proposal title cannot be empty: invalid request"},
      {"empty summary", [](auto& m) { m.set_summary(""); m.set_proposer("bad"); },
       "proposal summary cannot be empty: invalid request"},
      {"proposer", [](auto& m) { m.set_proposer("bad"); m.clear_messages(); },
       "invalid proposer address: decoding bech32 failed: invalid bech32 string length 3: invalid address"},
      {"nothing proposed", [](auto& m) { m.clear_messages(); },
       "either metadata or Msgs length must be non-nil: no messages proposed"},
      {"empty metadata object", [](auto& m) { m.set_metadata("{}"); },
       "metadata title '' must equal proposal title 'title': invalid proposal content"},
      {"title in another case", [](auto& m) { m.set_metadata(R"({"TITLE":"title","Summary":"other"})"); },
       "metadata summary 'other' must equal proposal summary 'summary': invalid proposal content"},
      {"unresolved message",
       [](auto& m) {
         // Only the type URL changes here and the packed bytes stay. The new URL names no known
         // message, so the message cannot be resolved and the submission stops before the keeper
         // sees it.
         m.mutable_messages(0)->set_type_url("/halvoro.unknown.Msg");
       },
       "any cached value is nil, sdk.MsgProposal messages must be correctly packed any values"},
      {"foreign deposit", [](auto& m) { *m.add_initial_deposit() = Fixture::ProtoCoin("zzz", 1); },
       "deposited 100stake,1zzz, but gov accepts only the following denom(s): [stake]: invalid deposit denom"},
  };
  // Each case edits a fresh message that already carries 100stake, so edits do not add up across
  // cases. That is why the foreign deposit case reports 100stake,1zzz after adding a single coin.
  for (const Case& c : cases) {
    auto m = s.SubmitMsg(100);
    c.edit(m);
    auto r = s.Msg->SubmitProposal(s.Call(), &m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

// The first three texts do not read as a proposal object: plain text, a title of the wrong type
// and an array. The last two do read as one and pass because their title and summary match the
// message, whatever the letter case of the keys or the extra keys beside them.
TEST(GovMsgServer, MetadataThatIsNotProposalJSONIsAcceptedUnchecked) {
  Fixture f;
  Services s(f);
  for (const char* md : {"https://forum.example/p/1", R"({"title":1})", "[1,2]", R"({"title":"title","summary":"summary","authors":["a"],"x":{}})",
                         R"({"tItLe":"title","SUMMARY":"summary"})"}) {
    auto m = s.SubmitMsg(100);
    m.set_metadata(md);
    auto r = s.Msg->SubmitProposal(s.Call(), &m);
    EXPECT_TRUE(r) << md << ": " << r.error().Message();
  }
}

TEST(GovMsgServer, MetadataNestedBeyondTheReadersDepthIsNotProposalJSON) {
  testutil::Options o;
  // The metadata below is 600 bytes long, so the limit is raised to 1000. With a lower limit the
  // keeper's length check could refuse the text, and the test would say nothing about nesting.
  o.MaxMetadataLen = 1000;
  Fixture f(o);
  Services s(f);
  auto m = s.SubmitMsg(100);
  // These are 300 arrays inside each other, well formed but deeper than the reader goes. Giving up
  // on the depth must count as "not a proposal", not as an error of the submission.
  m.set_metadata(std::string(300, '[') + std::string(300, ']'));
  auto r = s.Msg->SubmitProposal(s.Call(), &m);
  EXPECT_TRUE(r) << r.error().Message();
}

TEST(GovMsgServer, SignallingProposalAndVotingPeriodEvent) {
  Fixture f;
  Services s(f);
  // No messages, a metadata text, a deposit below the minimum: stored, no
  // event of the service's own.
  auto m = s.SubmitMsg(40);
  m.clear_messages();
  m.set_metadata("signal");
  auto r = s.Msg->SubmitProposal(s.Call(), &m);
  ASSERT_TRUE(r) << r.error().Message();
  // The keeper emits a submission event of its own without this attribute, so the test looks for
  // the attribute and not for the absence of any event.
  EXPECT_EQ(s.Attribute("submit_proposal", "voting_period_start"), std::vector<std::string>{});
  EXPECT_EQ(f.K().Proposals.Get(f.ctx, r->proposal_id())->Record.status(), v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD);

  // The minimum at once starts the voting period.
  auto full = s.SubmitMsg(100);
  auto r2 = s.Msg->SubmitProposal(s.Call(), &full);
  ASSERT_TRUE(r2) << r2.error().Message();
  // The exact comparison with a single id also proves that the first proposal, still collecting
  // its deposit, added no such attribute.
  EXPECT_EQ(s.Attribute("submit_proposal", "voting_period_start"), std::vector<std::string>{std::to_string(r2->proposal_id())});
  EXPECT_EQ(f.K().Proposals.Get(f.ctx, r2->proposal_id())->Record.status(), v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD);
}

TEST(GovMsgServer, SubmitProposalChargesThreeTimesTheStoredProposal) {
  Fixture f;
  Services s(f);
  // This meter records gas by descriptor, which lets the charge be told apart from the gas of
  // ordinary store reads and writes in the same call.
  auto meter = std::make_shared<testutil::RecordingGasMeter>();
  f.ctx = f.ctx.WithGasMeter(meter);
  // 40 stays below the minimum, so the proposal remains in its deposit period. With 100 the voting
  // times and the status would change after the charge, and clearing the total deposit would no
  // longer give back the record that was measured.
  auto m = s.SubmitMsg(40);
  auto r = s.Msg->SubmitProposal(s.Call(), &m);
  ASSERT_TRUE(r) << r.error().Message();
  const auto stored = f.K().Proposals.Get(f.ctx, r->proposal_id());
  ASSERT_TRUE(stored);
  // As stored before the initial deposit was added.
  auto before = stored->ToProto();
  before.clear_total_deposit();
  const uint64_t size = before.ByteSizeLong();
  // A record of 200 bytes at a write cost of 30 per byte, for example, would be charged 3 * 200 *
  // 30 = 18000.
  EXPECT_EQ(meter->By("submit proposal"), 3 * size * f.ctx.KVGasConfig().WriteCostPerByte);
  // The equality above would also hold if both sides were zero, so this makes sure something was
  // really charged.
  EXPECT_GT(meter->By("submit proposal"), 0u);
}

// Value 0 has a name and is reported by it, while 7 has none and is reported as a number. The two
// accepted votes come last because the stored vote is read after the loop.
TEST(GovMsgServer, VoteOptions) {
  Fixture f;
  Services s(f);
  const uint64_t id = f.Active();
  struct Case {
    int option;
    const char* want;
  } cases[] = {{0, "VOTE_OPTION_UNSPECIFIED: invalid vote option"}, {7, "7: invalid vote option"}, {4, ""}, {1, ""}};
  for (const Case& c : cases) {
    gpb::MsgVote m = types::v1::NewMsgVote(f.Acc('v'), id, static_cast<VoteOption>(c.option), "md");
    auto r = s.Msg->Vote(s.Call(), &m);
    EXPECT_EQ(testutil::ErrText(r), c.want) << c.option;
  }
  // Votes are keyed by proposal and voter, so the vote for option 1 replaces the earlier one for
  // option 4. A single stored option shows that the two were not merged.
  auto v = f.K().Votes.Get(f.ctx, PairKey(id, f.Acc('v')));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->options_size(), 1);
  // A plain vote is given its weight by the service, written with 18 decimals. A weighted vote
  // keeps the voter's own text instead.
  EXPECT_EQ(v->options(0).weight(), "1.000000000000000000");
  EXPECT_EQ(v->metadata(), "md");
  gpb::MsgVote bad = types::v1::NewMsgVote(f.Acc('v'), id, gpb::VOTE_OPTION_YES, "");
  bad.set_voter("nope");
  EXPECT_EQ(testutil::ErrText(s.Msg->Vote(s.Call(), &bad)),
            "invalid voter address: decoding bech32 failed: invalid bech32 string length 4: invalid address");
}

// Each refused list aims at one rule. The repeated option adds up to exactly 1, so only the
// repetition can be at fault. 0.6 and 0.5 make 1.1, which is too much, and 0.3 alone is too
// little. The zero weight is refused although its list totals 1, and 1.5 fails as a single weight
// before any total is judged.
TEST(GovMsgServer, VoteWeightedChecks) {
  Fixture f;
  Services s(f);
  const uint64_t id = f.Active();
  struct Case {
    std::vector<std::pair<int, const char*>> options;
    const char* want;
  } cases[] = {
      {{}, "null: invalid request"},
      {{{1, "0.5"}, {1, "0.5"}}, "duplicated vote option: invalid vote option"},
      {{{1, "0.6"}, {3, "0.5"}}, "total weight overflow 1.00: invalid vote option"},
      {{{1, "0.3"}}, "total weight lower than 1.00: invalid vote option"},
      {{{1, "0"}, {3, "1"}}, "option: VOTE_OPTION_YES weight: \"0\": invalid vote option"},
      {{{1, "1.5"}}, "option: VOTE_OPTION_YES weight: \"1.5\": invalid vote option"},
      {{{5, "1"}}, "option: 5 weight: \"1\": invalid vote option"},
      {{{1, "x"}}, "option: VOTE_OPTION_YES weight: \"x\": invalid vote option"},
      {{{1, "0.5"}, {3, "0.5"}}, ""},
  };
  for (const Case& c : cases) {
    gpb::MsgVoteWeighted m;
    m.set_proposal_id(id);
    m.set_voter(f.Text(f.Acc('w')));
    for (auto [o, w] : c.options) {
      auto* opt = m.add_options();
      // The cast lets numbers outside the named options, such as 5, reach the handler, which has
      // to refuse them itself.
      opt->set_option(static_cast<VoteOption>(o));
      opt->set_weight(w);
    }
    auto r = s.Msg->VoteWeighted(s.Call(), &m);
    EXPECT_EQ(testutil::ErrText(r), c.want) << gt::v1beta1::CompactText(m);
  }
  // The options as given, weights unchanged.
  auto v = f.K().Votes.Get(f.ctx, PairKey(id, f.Acc('w')));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->options_size(), 2);
  // The text stays "0.5" and is not rewritten with 18 decimals. Only the last case is accepted, so
  // this vote can come from no other.
  EXPECT_EQ(v->options(0).weight(), "0.5");
  EXPECT_EQ(v->options(1).option(), gpb::VOTE_OPTION_NO);
}

// Each bad amount must be refused with its own text in the error, so an empty list leaves nothing
// before the colon. In the last case both coins are positive and the denoms are out of order,
// which alone makes the amount invalid.
TEST(GovMsgServer, DepositChecksAndEvent) {
  Fixture f;
  Services s(f);
  auto p = f.Submit();
  ASSERT_TRUE(p);
  const uint64_t id = p->Record.id();
  struct Case {
    std::vector<std::pair<const char*, const char*>> coins;
    const char* want;
  } cases[] = {
      {{}, ": invalid coins"},
      {{{"stake", "0"}}, "0stake: invalid coins"},
      {{{"stake", "-1"}}, "-1stake: invalid coins"},
      {{{"stake", "1x"}}, "1xstake: invalid coins"},
      {{{"zzz", "1"}, {"aaa", "1"}}, "1zzz,1aaa: invalid coins"},
  };
  for (const Case& c : cases) {
    gpb::MsgDeposit m;
    m.set_proposal_id(id);
    m.set_depositor(f.Text(f.Acc('d')));
    for (auto [d, a] : c.coins) {
      auto* coin = m.add_amount();
      coin->set_denom(d);
      coin->set_amount(a);
    }
    auto r = s.Msg->Deposit(s.Call(), &m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The depositor gets funds only now, so the refusals above did not depend on a balance. The
  // deposits of 60 and 40 reach the minimum of 100 with the second one, and only that one may
  // carry the voting period attribute.
  f.Fund(f.Acc('d'), f.Stake(100));
  gpb::MsgDeposit part = types::v1::NewMsgDeposit(f.Acc('d'), id, f.Stake(60));
  ASSERT_TRUE(s.Msg->Deposit(s.Call(), &part));
  EXPECT_EQ(s.Attribute("proposal_deposit", "voting_period_start"), std::vector<std::string>{});
  gpb::MsgDeposit rest = types::v1::NewMsgDeposit(f.Acc('d'), id, f.Stake(40));
  ASSERT_TRUE(s.Msg->Deposit(s.Call(), &rest));
  EXPECT_EQ(s.Attribute("proposal_deposit", "voting_period_start"), std::vector<std::string>{std::to_string(id)});
}

TEST(GovMsgServer, CancelProposalResponseAndEvent) {
  Fixture f;
  Services s(f);
  // Height and time are fixed before the proposal is submitted, and the response must repeat them
  // exactly, down to the 5 nanoseconds.
  f.ctx = f.ctx.WithBlockHeight(7).WithBlockTime(core::Time::Unix(2000, 5));
  auto p = f.Submit();
  ASSERT_TRUE(p);
  // The keeper compares this text with the stored proposer, so it must be the address the fixture
  // submits with.
  gpb::MsgCancelProposal m = types::v1::NewMsgCancelProposal(p->Record.id(), f.Text(f.Acc('p')));
  auto r = s.Msg->CancelProposal(s.Call(), &m);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->proposal_id(), p->Record.id());
  EXPECT_EQ(r->canceled_height(), 7u);
  EXPECT_EQ(r->canceled_time().seconds(), 2000);
  EXPECT_EQ(r->canceled_time().nanos(), 5);
  EXPECT_EQ(s.Events("cancel_proposal"),
            (std::vector<std::vector<std::pair<std::string, std::string>>>{
                {{"sender", f.Text(f.Acc('p'))}, {"proposal_id", std::to_string(p->Record.id())}}}));
  EXPECT_FALSE(*f.K().Proposals.Has(f.ctx, p->Record.id()));
  // The proposal is already gone, so an address error here, and not a missing proposal, shows that
  // the address is parsed before the keeper is called.
  m.set_proposer("x");
  EXPECT_EQ(testutil::ErrText(s.Msg->CancelProposal(s.Call(), &m)),
            "invalid proposer address: decoding bech32 failed: invalid bech32 string length 1: invalid address");
}

TEST(GovMsgServer, UpdateParamsAuthority) {
  Fixture f;
  Services s(f);
  // The update replaces the whole set, so the test starts from the stored parameters and changes
  // one value.
  auto params = *f.K().Params.Get(f.ctx);
  params.set_threshold("0.600000000000000000");
  gpb::MsgUpdateParams m;
  m.set_authority(testutil::kAuthority);
  *m.mutable_params() = params;

  olvenar::types::ConsensusParams cp;
  cp.mutable_authority()->set_authority(f.Text(f.Acc('o')));
  // An authority in the consensus parameters takes the place of the keeper's own. The message
  // below is refused under this context, yet the same message succeeds later under the fixture's
  // context.
  const Context other = f.ctx.WithConsensusParams(cp);
  auto refused = s.Msg->UpdateParams(std::make_shared<Context>(other), &m);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid authority: expected " + f.Text(f.Acc('o')) + ", got " +
                                           testutil::kAuthority + ": unauthorized");

  auto bad = m;
  // A threshold is a share of the votes and may not exceed one. The change is made on a copy, so
  // the valid message can still be sent afterwards.
  bad.mutable_params()->set_threshold("2");
  EXPECT_EQ(testutil::ErrText(s.Msg->UpdateParams(s.Call(), &bad)), "vote threshold too large: 2.000000000000000000");
  ASSERT_TRUE(s.Msg->UpdateParams(s.Call(), &m));
  EXPECT_EQ(f.K().Params.Get(f.ctx)->threshold(), "0.600000000000000000");
}

TEST(GovMsgServer, ExecLegacyContentOnlyForTheModuleAccount) {
  Fixture f;
  Services s(f);
  const auto text = f.TextContent();
  gpb::MsgExecLegacyContent m = static_cast<const gpb::MsgExecLegacyContent&>(*text);
  // A keeper configured with another authority still expects the module
  // account.
  const std::string other = f.Text(f.Acc('o'));
  // The server below keeps only a plain pointer, so this keeper has to stay in scope for as long
  // as the server is used.
  auto k = f.NewGovKeeper(0, other);
  const MsgServer server(k.get());
  m.set_authority(other);
  EXPECT_EQ(testutil::ErrText(server.ExecLegacyContent(s.Call(), &m)),
            "expected " + f.Text(f.GovAddr()) + " got " + other +
                ": expected gov account as only signer for proposal message");
  m.set_authority(f.Text(f.GovAddr()));
  EXPECT_TRUE(s.Msg->ExecLegacyContent(s.Call(), &m));

  // A content that is not one.
  gpb::MsgExecLegacyContent wrong = m;
  // The type named here is a bank message and not a legacy content, so the handler must refuse it
  // before any route is looked up.
  wrong.mutable_content()->set_type_url("/halvoro.bank.v1beta1.MsgSend");
  wrong.mutable_content()->set_value("");
  auto r = s.Msg->ExecLegacyContent(s.Call(), &wrong);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().ends_with("expected v1beta1.Content, got <nil>: invalid type: invalid proposal content"))
      << r.error().Message();
}

TEST(GovMsgServer, ExecLegacyContentRoutes) {
  // No "gov" route.
  testutil::Options none;
  // Without this route the call must end in the "no handler" error, which the keeper's dry run at
  // submission passes on unchanged.
  none.GovRoute = std::nullopt;
  Fixture f(none);
  Services s(f);
  gpb::MsgExecLegacyContent m = static_cast<const gpb::MsgExecLegacyContent&>(*f.TextContent());
  EXPECT_EQ(testutil::ErrText(s.Msg->ExecLegacyContent(s.Call(), &m)), "gov: no handler exists for proposal type");

  testutil::Options refusing;
  // This route exists but fails, and its reason must survive inside the wrapped error. Only the
  // start and the end of the text are compared, so what stands between them is left open.
  refusing.GovRoute = [](const Context&, const beta::Content&) { return errors::New("refused"); };
  Fixture g(refusing);
  Services t(g);
  gpb::MsgExecLegacyContent n = static_cast<const gpb::MsgExecLegacyContent&>(*g.TextContent());
  auto r = t.Msg->ExecLegacyContent(t.Call(), &n);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to run legacy handler gov, "));
  EXPECT_TRUE(r.error().Message().ends_with("refused: invalid proposal content"));
}

}  // namespace
}  // namespace framework::x::gov::keeper
