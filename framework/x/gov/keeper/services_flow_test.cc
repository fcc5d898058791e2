// The governance services as transactions and queries reach them in the
// engine: proposals submitted, funded, voted on and cancelled by signed
// transactions, queried through ACI, refused messages leaving the state as
// it was but for the fee; and genesis export of that state imported into a
// new chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/x/gov/keeper/services_app_testutil_test.h"
#include "framework/x/gov/types/v1beta1/records.h"
#include "halvoro/base/aci/v1beta1/aci.pb.h"

namespace framework::x::gov::keeper {
namespace {

using apptest::GovApp;
using testutil::Fixture;
namespace beta = ::framework::x::gov::types::v1beta1;

// Collects the values from all events of the type, in order. An empty result means that the
// attribute was not emitted, which the flow uses to show that voting had not started.
std::vector<std::string> Attr(const olvenar::aci::ExecTxResult& r, std::string_view type, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& e : r.events()) {
    if (e.type() != type) continue;
    for (const auto& a : e.attributes()) {
      if (a.key() == key) out.push_back(a.value());
    }
  }
  return out;
}

// Decodes the response of the first message in the transaction. The type URL is not compared, so
// Resp must be the type that message returns. A result without responses throws instead of giving
// a default value.
template <typename Resp>
Resp FirstResponse(const olvenar::aci::ExecTxResult& r) {
  ::halvoro::base::aci::v1beta1::TxMsgData data;
  Resp out;
  if (!data.ParseFromString(r.data()) || data.msg_responses_size() == 0 ||
      !out.ParseFromString(data.msg_responses(0).value())) {
    throw errors::Panic("no response");
  }
  return out;
}

// Carries the text content as a message of the current kind. The wrapped content names the
// governance account as its authority, while the proposer signs the transaction, so the two
// addresses differ on purpose.
v1::MsgPtr TextSubmission(const GovApp& app, char proposer, int64_t deposit, const std::string& title) {
  auto exec = v1::NewLegacyContent(beta::NewTextProposal(title, title + " body"), app.GovText()).value();
  // The MsgPtr points at the record inside exec and shares ownership of exec, so the record lives
  // as long as the message list needs it.
  auto m = v1::NewMsgSubmitProposal({v1::MsgPtr(exec, &exec->Record())}, GovApp::Stake(deposit), app.Text(proposer), "",
                                    title, title + " body", false)
               .value();
  return std::make_shared<gpb::MsgSubmitProposal>(m.ToProto());
}

// The older message holds the content directly, without an authority; the legacy service does the
// conversion on the chain.
v1::MsgPtr LegacySubmission(const GovApp& app, char proposer, int64_t deposit) {
  beta::MsgSubmitProposal m;
  if (auto err = m.SetContent(beta::NewTextProposal("Legacy", "Legacy body"))) throw errors::Panic(err);
  m.SetInitialDeposit(GovApp::Stake(deposit));
  m.SetProposer(app.Text(proposer));
  return std::make_shared<bpb::MsgSubmitProposal>(m.ToProto());
}

// Weights are passed on as decimal text without any check, so a test can also build a vote whose
// weights do not add up to 1.
v1::MsgPtr Weighted(const GovApp& app, char voter, uint64_t id, std::vector<std::pair<VoteOption, const char*>> opts) {
  auto m = std::make_shared<gpb::MsgVoteWeighted>();
  m->set_proposal_id(id);
  m->set_voter(app.Text(voter));
  for (auto [o, w] : opts) {
    auto* opt = m->add_options();
    opt->set_option(o);
    opt->set_weight(w);
  }
  return m;
}

std::vector<uint64_t> Ids(const qpb::QueryProposalsResponse& r) {
  std::vector<uint64_t> out;
  for (const auto& p : r.proposals()) out.push_back(p.id());
  return out;
}

// The order is yes, abstain, no, veto; the expected strings in the tests depend on it.
std::string Counts(const TallyResult& t) {
  return t.yes_count() + " " + t.abstain_count() + " " + t.no_count() + " " + t.no_with_veto_count();
}

// Proposal 1 (current message, deposit 60 then 40 more), proposal 2
// (legacy, funded at once), votes of all four kinds on proposal 1,
// proposal 1 passed by the end-of-block step, proposal 3 submitted and
// cancelled, proposal 4 left in its deposit period.
void RunFlow(GovApp& app) {
  // Both go into one block, and ids follow the order of the transactions, so p's proposal is 1 and
  // d's is 2.
  auto b = app.Finish({app.Tx('p', {TextSubmission(app, 'p', 60, "Text")}), app.Tx('d', {LegacySubmission(app, 'd', 100)})});
  // A fatal assertion leaves only RunFlow, not the test that called it, which is why callers check
  // HasFatalFailure afterwards.
  for (const auto& r : b.tx_results()) ASSERT_EQ(r.code(), 0u) << r.log();
  EXPECT_EQ(FirstResponse<gpb::MsgSubmitProposalResponse>(b.tx_results(0)).proposal_id(), 1u);
  EXPECT_EQ(FirstResponse<bpb::MsgSubmitProposalResponse>(b.tx_results(1)).proposal_id(), 2u);
  // A deposit of 60 is below the minimum of 100, so the attribute is missing; d's 100 reaches it,
  // and proposal 2 starts voting in the same transaction.
  EXPECT_EQ(Attr(b.tx_results(0), "submit_proposal", "voting_period_start"), std::vector<std::string>{});
  EXPECT_EQ(Attr(b.tx_results(1), "submit_proposal", "voting_period_start"), std::vector<std::string>{"2"});

  // 60 + 40 = 100, so this deposit opens the voting on proposal 1, and its event says so.
  auto dep = std::make_shared<gpb::MsgDeposit>(types::v1::NewMsgDeposit(app.Key('d').Address, 1, GovApp::Stake(40)));
  auto r = app.Deliver('d', {dep});
  ASSERT_EQ(r.code(), 0u) << r.log();
  EXPECT_EQ(Attr(r, "proposal_deposit", "voting_period_start"), std::vector<std::string>{"1"});

  auto vote = [&](char voter, VoteOption o) {
    return std::make_shared<gpb::MsgVote>(types::v1::NewMsgVote(app.Key(voter).Address, 1, o, ""));
  };
  auto legacyVote = std::make_shared<bpb::MsgVote>();
  legacyVote->set_proposal_id(1);
  legacyVote->set_voter(app.Text('m'));
  legacyVote->set_option(bpb::VOTE_OPTION_YES);
  auto legacyWeighted = std::make_shared<bpb::MsgVoteWeighted>();
  legacyWeighted->set_proposal_id(1);
  legacyWeighted->set_voter(app.Text('n'));
  // Legacy weights are written as integers scaled by 10^18, so these stand for 0.6 and 0.4, where
  // the current message takes "0.5".
  for (auto [o, w] : {std::pair{bpb::VOTE_OPTION_YES, "600000000000000000"}, {bpb::VOTE_OPTION_NO_WITH_VETO, "400000000000000000"}}) {
    auto* opt = legacyWeighted->add_options();
    opt->set_option(o);
    opt->set_weight(w);
  }
  b = app.Finish({app.Tx('V', {vote('V', gpb::VOTE_OPTION_YES)}),
                  app.Tx('W', {Weighted(app, 'W', 1, {{gpb::VOTE_OPTION_YES, "0.5"}, {gpb::VOTE_OPTION_NO, "0.5"}})}),
                  app.Tx('m', {legacyVote}), app.Tx('n', {legacyWeighted})});
  for (const auto& t : b.tx_results()) ASSERT_EQ(t.code(), 0u) << t.log();

  // The live tally: V 800 and m 200 yes; W's 400 split; n's 100 as 60 yes,
  // 40 veto.
  qpb::QueryTallyResultRequest tally;
  tally.set_proposal_id(1);
  auto live = app.Query<qpb::QueryTallyResultResponse>("TallyResult", tally);
  ASSERT_EQ(live.first, 0u);
  // Yes is 800 + 200 + 200 + 60 = 1260, no is W's other 200, and veto is n's 40. Delegators who
  // vote for themselves are taken out of their validator's share, so nothing counts twice.
  EXPECT_EQ(Counts(live.second.tally()), "1260 0 200 40");
  // The query's branch was thrown away with the votes it counted.
  EXPECT_EQ(app.Query<qpb::QueryTallyResultResponse>("TallyResult", tally).second.tally().yes_count(), "1260");

  // The outcome stored as the end-of-block step stores it.
  app.endBlock = [&app](const Context& ctx) {
    auto p = app.K().Proposals.Get(ctx, 1).value();
    // Here the tally runs on the block's own context, so its removal of the counted votes is
    // committed, unlike in the query above.
    auto out = app.K().Tally(ctx, p);
    if (out.Err || !out.Passes) throw errors::Panic("proposal 1 does not pass");
    p.Record.set_status(v1::gpb::PROPOSAL_STATUS_PASSED);
    *p.Record.mutable_final_tally_result() = out.Tally;
    // Storing the new status does not take the proposal out of this queue, so it is removed by
    // hand, under the voting end it was queued with.
    Fixture::Must(app.K().ActiveProposalsQueue.Remove(
        ctx, QueueKey(TimeFromProto(p.Record.voting_end_time()), 1)));
    Fixture::Must(app.K().SetProposal(ctx, p));
  };
  // An empty block is enough to run the end-of-block step once.
  app.Finish({});
  // The proposal has passed and its votes are gone, so this answer can only come from the stored
  // result. It must equal the live tally.
  auto stored = app.Query<qpb::QueryTallyResultResponse>("TallyResult", tally);
  EXPECT_EQ(Counts(stored.second.tally()), "1260 0 200 40");
  qpb::QueryVotesRequest votes;
  votes.set_proposal_id(1);
  EXPECT_EQ(app.Query<qpb::QueryVotesResponse>("Votes", votes).second.votes_size(), 0);

  // Cancellation: its response and event.
  ASSERT_EQ(app.Deliver('p', {TextSubmission(app, 'p', 10, "Cancel")}).code(), 0u);
  auto cancel = std::make_shared<gpb::MsgCancelProposal>(types::v1::NewMsgCancelProposal(3, app.Text('p')));
  // Taken before delivery, because Deliver moves the height on; the response reports the height of
  // the block that ran the cancellation.
  const int64_t at = app.height;
  r = app.Deliver('p', {cancel});
  ASSERT_EQ(r.code(), 0u) << r.log();
  auto resp = FirstResponse<gpb::MsgCancelProposalResponse>(r);
  EXPECT_EQ(resp.proposal_id(), 3u);
  EXPECT_EQ(resp.canceled_height(), static_cast<uint64_t>(at));
  // The fixture's block time is 1700000000 seconds plus the height.
  EXPECT_EQ(resp.canceled_time().seconds(), 1700000000 + at);
  EXPECT_EQ(Attr(r, "cancel_proposal", "sender"), std::vector<std::string>{app.Text('p')});
  EXPECT_EQ(Attr(r, "cancel_proposal", "proposal_id"), std::vector<std::string>{"3"});

  // 10stake is below the minimum, so proposal 4 stays in its deposit period and gives the status
  // filter and the export a proposal of that kind.
  ASSERT_EQ(app.Deliver('x', {TextSubmission(app, 'x', 10, "Waiting")}).code(), 0u);
}

TEST(GovServicesFlow, SubmitFundVoteTallyQueryAndCancel) {
  GovApp app;
  RunFlow(app);
  if (HasFatalFailure()) return;

  qpb::QueryProposalsRequest req;
  // A zero status or character switches that filter off. The request is reused between calls, so
  // each field is set again and the pagination cleared, or a limit from one call would carry over
  // into the next.
  auto q = [&](int status, char voter, char depositor, uint64_t limit = 0, const std::string& key = "") {
    req.set_proposal_status(static_cast<v1::ProposalStatus>(status));
    req.set_voter(voter ? app.Text(voter) : "");
    req.set_depositor(depositor ? app.Text(depositor) : "");
    req.clear_pagination();
    if (limit) req.mutable_pagination()->set_limit(limit);
    if (!key.empty()) req.mutable_pagination()->set_key(key);
    auto r = app.Query<qpb::QueryProposalsResponse>("Proposals", req);
    EXPECT_EQ(r.first, 0u);
    return r.second;
  };
  // Id 3 is missing because the cancelled proposal was deleted, not marked.
  EXPECT_EQ(Ids(q(0, 0, 0)), (std::vector<uint64_t>{1, 2, 4}));
  EXPECT_EQ(Ids(q(v1::gpb::PROPOSAL_STATUS_PASSED, 0, 0)), std::vector<uint64_t>{1});
  EXPECT_EQ(Ids(q(v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD, 0, 0)), std::vector<uint64_t>{2});
  EXPECT_EQ(Ids(q(v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD, 0, 0)), std::vector<uint64_t>{4});
  // Proposal 1's votes were counted and removed by the tally.
  EXPECT_EQ(Ids(q(0, 'm', 0)), std::vector<uint64_t>{});
  // d paid 40 into proposal 1 and 100 into proposal 2. Deposits are still on record after proposal
  // 1 has passed, while its votes are not.
  EXPECT_EQ(Ids(q(0, 0, 'd')), (std::vector<uint64_t>{1, 2}));
  auto first = q(0, 0, 'd', 1);
  EXPECT_EQ(Ids(first), std::vector<uint64_t>{1});
  // The page key is applied along with the filter: the second page goes on with d's next proposal
  // and not simply with the next id.
  EXPECT_EQ(Ids(q(0, 0, 'd', 1, first.pagination().next_key())), std::vector<uint64_t>{2});

  // Votes on proposal 2, then by voter.
  auto v = std::make_shared<gpb::MsgVote>(types::v1::NewMsgVote(app.Key('z').Address, 2, gpb::VOTE_OPTION_ABSTAIN, ""));
  ASSERT_EQ(app.Deliver('z', {v}).code(), 0u);
  EXPECT_EQ(Ids(q(0, 'z', 0)), std::vector<uint64_t>{2});
  qpb::QueryTallyResultRequest t4;
  t4.set_proposal_id(4);
  // Nobody can have voted on a proposal in its deposit period, so its tally is all zeros and the
  // query still succeeds.
  EXPECT_EQ(Counts(app.Query<qpb::QueryTallyResultResponse>("TallyResult", t4).second.tally()), "0 0 0 0");
}

TEST(GovServicesFlow, RefusedMessagesLeaveTheStateButTheFee) {
  GovApp app;
  // Puts proposal 1 into voting, so the weighted vote and the deposit below are refused for their
  // own content and not for want of a proposal.
  ASSERT_EQ(app.Deliver('d', {LegacySubmission(app, 'd', 100)}).code(), 0u);
  // The content names x as its authority and x signs the transaction, so the signature is valid
  // and the refusal comes from the governance service.
  auto wrongSigner = std::make_shared<gpb::MsgExecLegacyContent>(
      v1::NewLegacyContent(beta::NewTextProposal("t", "d"), app.Text('x')).value()->Record());
  auto foreign = std::make_shared<gpb::MsgDeposit>(types::v1::NewMsgDeposit(
      app.Key('x').Address, 1, Coins{framework::types::NewInt64Coin("zzz", 5)}));
  struct Case {
    const char* name;
    v1::MsgPtr msg;
    uint32_t code;
    std::string log;
  } cases[] = {
      {"legacy content signed by another", wrongSigner, 13,
       "expected " + app.GovText() + " got " + app.Text('x') + ": expected gov account as only signer for proposal message"},
      {"weights summing to 0.9", Weighted(app, 'x', 1, {{gpb::VOTE_OPTION_YES, "0.5"}, {gpb::VOTE_OPTION_NO, "0.4"}}), 7,
       "total weight lower than 1.00: invalid vote option"},
      {"deposit in a foreign denomination", foreign, 23,
       "deposited 5zzz, but gov accepts only the following denom(s): [stake]: invalid deposit denom"},
  };
  const AccAddress feeCollector = *app.accounts->GetModuleAddress("fee_collector");
  for (const Case& c : cases) {
    // Taken anew for each case, since the previous one has already charged its fee.
    const auto gov = app.Entries(app.govKey), staking = app.Entries(app.stakingKey), distr = app.Entries(app.distrKey);
    const Int payer = app.Balance(app.Key('x').Address), fees = app.Balance(feeCollector);
    const Int zzz = app.Balance(app.Key('x').Address, "zzz"), held = app.Balance(app.GovAddr());
    auto r = app.Deliver('x', {c.msg});
    EXPECT_EQ(r.code(), c.code) << c.name;
    EXPECT_EQ(r.codespace(), "gov") << c.name;
    // Only the ending is compared, which leaves room for whatever the engine puts in front of the
    // module's error text.
    EXPECT_TRUE(r.log().ends_with(c.log)) << c.name << ": " << r.log();
    EXPECT_EQ(app.Entries(app.govKey), gov) << c.name;
    EXPECT_EQ(app.Entries(app.stakingKey), staking) << c.name;
    EXPECT_EQ(app.Entries(app.distrKey), distr) << c.name;
    // The fee is taken by the ante chain, whose changes are kept when the message fails. The
    // sequence is used up in the same way, so the next case signs with the right one.
    EXPECT_EQ(app.Balance(app.Key('x').Address), payer.Sub(math::NewInt(10))) << c.name;
    EXPECT_EQ(app.Balance(feeCollector), fees.Add(math::NewInt(10))) << c.name;
    // x owns 10^6 zzz, so the deposit was refused for its denomination and not for a lack of
    // funds, and the coins have not moved.
    EXPECT_EQ(app.Balance(app.Key('x').Address, "zzz"), zzz) << c.name;
    EXPECT_EQ(app.Balance(app.GovAddr()), held) << c.name;
  }
}

TEST(GovGenesis, ExportAfterTheFlowImportsIntoAnEmptyStore) {
  GovApp app;
  RunFlow(app);
  if (HasFatalFailure()) return;
  auto exported = ExportGenesis(app.Committed(), app.K());
  ASSERT_TRUE(exported) << exported.error().Message();
  // Ids 1 to 4 have been given out, the cancelled 3 included, so the new chain goes on at 5
  // although three proposals are exported.
  EXPECT_EQ(exported->Record.starting_proposal_id(), 5u);
  EXPECT_EQ(exported->Proposals.size(), 3u);
  // What the deposits of proposals 2 and 4 leave in the module account.
  const Coins held = app.bankBase.GetAllBalances(app.Committed(), app.GovAddr());
  // 100 for proposal 1 (60 + 40), which the end-of-block function in the flow did not pay back,
  // 100 for proposal 2 and 10 for proposal 4.
  EXPECT_EQ(held.String(), "210stake");

  apptest::AppOptions o;
  o.Import = *exported;
  o.ImportBalance = held;
  GovApp fresh(o);
  // Compares the raw stores, so the import must reproduce every key and value, not just the
  // records that queries show.
  EXPECT_EQ(fresh.Entries(fresh.govKey), app.Entries(app.govKey));
  // The queues were rebuilt: proposal 2 active, proposal 4 inactive.
  const Context ctx = fresh.Committed();
  size_t active = 0, inactive = 0;
  // Returning false tells Walk to go on, so an unexpected second entry would be visited and fail
  // the test.
  Fixture::Must(fresh.K().ActiveProposalsQueue.Walk(ctx, nullptr, [&](const QueueKey& k, const uint64_t&) -> errors::Result<bool> {
    EXPECT_EQ(k.K2(), 2u);
    ++active;
    return false;
  }));
  Fixture::Must(fresh.K().InactiveProposalsQueue.Walk(ctx, nullptr, [&](const QueueKey& k, const uint64_t&) -> errors::Result<bool> {
    EXPECT_EQ(k.K2(), 4u);
    ++inactive;
    return false;
  }));
  // The checks inside the walks do not run on an empty queue, so the counts are what proves that
  // an entry was there.
  EXPECT_EQ(active, 1u);
  EXPECT_EQ(inactive, 1u);
}

}  // namespace
}  // namespace framework::x::gov::keeper
