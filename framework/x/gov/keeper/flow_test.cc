// A text proposal's road as users' transactions run it, and failing calls
// that leave the state as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Figure;
using testutil::Fixture;
namespace gpb = ::halvoro::gov::v1;

// Lists the counts as yes, abstain, no, veto, the order of the last four fields of an oracle line,
// so the two strings can be compared whole.
std::string Counts(const TallyResult& t) {
  return t.yes_count() + " " + t.abstain_count() + " " + t.no_count() + " " + t.no_with_veto_count();
}

// The counts part of an oracle tally line ("passes burns y a n v").
std::string OracleCounts(const std::string& name) {
  const std::string& line = Figure("tally/" + name);
  // Drops the two leading flags and their spaces, four characters as long as both flags are one
  // digit: "1 0 9 0 2 0" becomes "9 0 2 0".
  return line.substr(4);
}

// Runs three proposals through one fixture. Block time, balances and parameters carry over from
// one to the next, so moving a part changes the figures the later ones start from.
TEST(GovTextProposalFlow, SubmitFundVoteTallyVetoAndCancel) {
  Fixture f;
  // V (1000 tokens) and W (500 tokens, 400 shares); m delegates 200 to V,
  // n 100 to W.
  f.Val('V', 1000);
  // 500 tokens over 400 shares make a share of W worth 1.25 tokens. With a rate other than 1, a
  // tally that took shares for tokens would give different counts.
  f.Val('W', 500, 400);
  f.Delegate('m', 'V', math::LegacyNewDec(200));
  f.Delegate('n', 'W', math::LegacyNewDec(100));
  for (char a : {'p', 'd'}) f.Fund(f.Acc(a), f.Stake(200));
  f.Commit();
  const Keeper& k = f.K();

  // Submitted with half the minimum deposit, as the message service runs it.
  uint64_t id = 0;
  ASSERT_FALSE(f.Tx([&](const Context& tx) -> errors::Error {
    auto params = k.Params.Get(tx).value();
    // SubmitProposal takes no deposit argument, so the check on the opening deposit is a separate
    // call made before it, with the same 50 that AddDeposit pays in below.
    if (auto err = k.validateInitialDeposit(tx, params, f.Stake(50), false)) return err;
    auto p = k.SubmitProposal(tx, {f.TextContent("Upgrade", "Move on")}, "", "Upgrade", "Move on", f.Acc('p'), false);
    if (!p) return p.error();
    id = p->Record.id();
    auto started = k.AddDeposit(tx, id, f.Acc('p'), f.Stake(50));
    if (!started) return started.error();
    // AddDeposit returns whether this deposit started the voting period. 50 is half of the
    // minimum, so true would be wrong and is turned into an error that fails the transaction.
    return *started ? errors::New("started early") : errors::Error();
  }));
  f.Commit();
  EXPECT_EQ(f.Entries(Bytes(1, '\x02')).size(), 1u);

  // A second depositor completes it: voting starts, the queues move.
  f.ctx = f.ctx.WithBlockTime(Time::Unix(2000, 0));
  ASSERT_FALSE(f.Tx([&](const Context& tx) -> errors::Error {
    auto started = k.AddDeposit(tx, id, f.Acc('d'), f.Stake(50));
    if (!started) return started.error();
    return *started ? errors::Error() : errors::New("not started");
  }));
  EXPECT_TRUE(f.Entries(Bytes(1, '\x02')).empty());
  // The key holds the end of voting, not its start: block time 2000 plus a voting period of 172800
  // seconds, so 174800.
  EXPECT_TRUE(k.ActiveProposalsQueue.Has(f.ctx, QueueKey(Time::Unix(2000 + 172800, 0), id)).value());
  EXPECT_TRUE(k.VotingPeriodProposals.Has(f.ctx, id).value());
  f.Commit();

  // The validators and two delegators vote, n against its validator.
  for (auto [voter, option] : std::vector<std::pair<char, const char*>>{
           {'V', "VOTE_OPTION_YES=1"}, {'W', "VOTE_OPTION_YES=1"}, {'m', "VOTE_OPTION_YES=1"}, {'n', "VOTE_OPTION_NO=1"}}) {
    ASSERT_FALSE(f.Tx([&](const Context& tx) {
      return k.AddVote(tx, id, f.Acc(voter), WeightedVoteOptionsFromString(option).value(), "");
    }));
  }
  f.Commit();
  auto passed = k.Tally(f.ctx, k.Proposals.Get(f.ctx, id).value());
  ASSERT_FALSE(passed.Err);
  EXPECT_TRUE(passed.Passes);
  EXPECT_FALSE(passed.BurnDeposits);
  EXPECT_EQ(Counts(passed.Tally), OracleCounts("flow_pass"));
  // Tally removes the votes it counts, so a second tally of this proposal would find none.
  EXPECT_EQ(f.StoredVotes(id), 0u);
  f.Commit();

  // A second proposal, funded at once and vetoed: its deposits burn.
  uint64_t vetoed = 0;
  ASSERT_FALSE(f.Tx([&](const Context& tx) -> errors::Error {
    auto p = k.SubmitProposal(tx, {f.TextContent()}, "", "Second", "s", f.Acc('p'), false);
    if (!p) return p.error();
    vetoed = p->Record.id();
    return errors::ErrorOf(k.AddDeposit(tx, vetoed, f.Acc('d'), f.Stake(100)));
  }));
  for (auto [voter, option] :
       std::vector<std::pair<char, const char*>>{{'V', "VOTE_OPTION_NO_WITH_VETO=1"}, {'W', "VOTE_OPTION_YES=1"}}) {
    // V's veto stands for 1000 of the validators' 1500 tokens, two thirds, while W's yes has 500.
    // m and n do not vote this time.
    f.Vote(vetoed, voter, option);
  }
  f.Commit();
  auto veto = k.Tally(f.ctx, k.Proposals.Get(f.ctx, vetoed).value());
  ASSERT_FALSE(veto.Err);
  EXPECT_FALSE(veto.Passes);
  EXPECT_TRUE(veto.BurnDeposits);
  EXPECT_EQ(Counts(veto.Tally), OracleCounts("flow_veto"));
  const Int supply = f.Supply();
  // Tally just reports that the deposits are to be burned; the coins leave the supply with this
  // call. The fall of 100 is d's deposit, p having paid nothing here.
  ASSERT_FALSE(k.DeleteAndBurnDeposits(f.ctx, vetoed));
  EXPECT_EQ(f.Supply(), supply.Sub(math::NewInt(100)));
  f.Commit();

  // A third, cancelled with ratio 0.5 and the charge to the distribution
  // module's address: the community pool gains the charge.
  auto params = k.Params.Get(f.ctx).value();
  params.set_proposal_cancel_ratio("0.500000000000000000");
  params.set_proposal_cancel_dest(f.Text(f.DistrAddr()));
  ASSERT_FALSE(k.Params.Set(f.ctx, params));
  uint64_t cancelled = 0;
  ASSERT_FALSE(f.Tx([&](const Context& tx) -> errors::Error {
    auto p = k.SubmitProposal(tx, {}, "m", "Third", "", f.Acc('p'), false);
    if (!p) return p.error();
    cancelled = p->Record.id();
    if (auto err = errors::ErrorOf(k.AddDeposit(tx, cancelled, f.Acc('p'), f.Stake(7)))) return err;
    return errors::ErrorOf(k.AddDeposit(tx, cancelled, f.Acc('d'), f.Stake(5)));
  }));
  f.Commit();
  const Int p_before = f.Balance(f.Acc('p')), d_before = f.Balance(f.Acc('d'));
  const Int pool_before = f.Balance(f.DistrAddr());
  ASSERT_FALSE(f.Tx([&](const Context& tx) { return k.CancelProposal(tx, cancelled, f.Text(f.Acc('p'))); }));
  // The charge is rounded down for each deposit, not on the sum: half of 7 gives 3 and p gets 4
  // back, half of 5 gives 2 and d gets 3. The pool gains 3 + 2 = 5, where half of 12 would be 6.
  EXPECT_EQ(f.Balance(f.Acc('p')), p_before.Add(math::NewInt(4)));
  EXPECT_EQ(f.Balance(f.Acc('d')), d_before.Add(math::NewInt(3)));
  EXPECT_EQ(f.Balance(f.DistrAddr()), pool_before.Add(math::NewInt(5)));
  const auto pool = f.distribution->FeePool.Get(f.ctx).value().community_pool();
  ASSERT_EQ(pool.size(), 1);
  // Pool amounts are decimals written with 18 places and no point, so this is 5 coins.
  EXPECT_EQ(pool[0].amount(), "5000000000000000000");
  EXPECT_FALSE(k.Proposals.Has(f.ctx, cancelled).value());
  f.Commit();
}

// Runs calls that fail for different reasons, some after they have written to the store, and
// compares the state hash before and after each transaction.
TEST(GovTextProposalFlow, FailingCallsLeaveTheStateAsItWas) {
  Fixture f;
  f.Val('V', 1000);
  f.Fund(f.Acc('p'), f.Stake(50));
  const uint64_t open = f.Submit().value().Record.id();
  // 7 is below the minimum of 100, so this proposal stays in its deposit period, as the early-vote
  // case needs.
  ASSERT_TRUE(f.K().AddDeposit(f.ctx, open, f.Acc('p'), f.Stake(7)));
  const uint64_t active = f.Active();
  f.Commit();
  const Keeper& k = f.K();
  struct Case {
    const char* name;
    const char* failing_hook;
    std::function<errors::Error(const Context&)> call;
  } cases[] = {
      {"over-long title", "", [&](const Context& tx) {
         return errors::ErrorOf(k.SubmitProposal(tx, {}, "", std::string(256, 't'), "", f.Acc('p'), false));
       }},
      {"unroutable message", "", [&](const Context& tx) {
         auto vote = std::make_shared<gpb::MsgVote>();
         vote->set_voter(f.Text(f.GovAddr()));
         return errors::ErrorOf(k.SubmitProposal(tx, {vote}, "", "t", "", f.Acc('p'), false));
       }},
      {"submission hook", "submission", [&](const Context& tx) {
         return errors::ErrorOf(k.SubmitProposal(tx, {}, "", "t", "", f.Acc('p'), false));
       }},
      {"foreign denomination", "", [&](const Context& tx) {
         return errors::ErrorOf(k.AddDeposit(tx, open, f.Acc('p'), Coins{{framework::types::NewInt64Coin("token", 1)}}));
       }},
      {"insufficient funds", "", [&](const Context& tx) {
         return errors::ErrorOf(k.AddDeposit(tx, open, f.Acc('p'), f.Stake(1000)));
       }},
      {"deposit hook", "deposit", [&](const Context& tx) {
         // p still has 43 of its 50, so a payment of 1 is affordable and the hook is what fails.
         return errors::ErrorOf(k.AddDeposit(tx, open, f.Acc('p'), f.Stake(1)));
       }},
      {"vote in the deposit period", "", [&](const Context& tx) {
         return k.AddVote(tx, open, f.Acc('V'), NewNonSplitVoteOption(gpb::VOTE_OPTION_YES), "");
       }},
      {"vote hook", "vote", [&](const Context& tx) {
         return k.AddVote(tx, active, f.Acc('V'), NewNonSplitVoteOption(gpb::VOTE_OPTION_YES), "");
       }},
      {"vote with an invalid option", "", [&](const Context& tx) {
         return k.AddVote(tx, active, f.Acc('V'), {WeightedVoteOption()}, "");
       }},
      {"deposit record of an undecodable depositor", "", [&](const Context& tx) {
         Deposit d;
         d.set_proposal_id(open);
         d.set_depositor("someone");
         return k.SetDeposit(tx, d);
       }},
      {"cancel by another", "", [&](const Context& tx) { return k.CancelProposal(tx, open, f.Text(f.Acc('q'))); }},
      {"cancel to an undecodable destination", "", [&](const Context& tx) {
         auto params = k.Params.Get(tx).value();
         params.set_proposal_cancel_dest("nowhere");
         // Must throws if the preparation fails, so such a failure cannot pass for the error this
         // case expects. The changed parameter is part of what has to be rolled back.
         Fixture::Must(k.Params.Set(tx, params));
         return k.CancelProposal(tx, open, f.Text(f.Acc('p')));
       }},
      {"delete of a missing proposal", "", [&](const Context& tx) { return k.DeleteProposal(tx, 77); }},
      {"activation without parameters", "", [&](const Context& tx) {
         Fixture::Must(k.Params.Remove(tx));
         return k.ActivateVotingPeriod(tx, k.Proposals.Get(tx, open).value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, so the hook broken for one case works again in the next.
    f.hooks->fail = c.failing_hook;
    const Bytes before = f.Hash();
    EXPECT_TRUE(f.Tx(c.call));
    EXPECT_EQ(f.Hash(), before);
  }
  f.hooks->fail.clear();
}

}  // namespace
}  // namespace framework::x::gov::keeper
