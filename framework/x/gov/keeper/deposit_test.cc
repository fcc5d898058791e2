// Deposit checks, adding deposits, refunds, burns and the cancellation
// charge.
#include <gtest/gtest.h>

#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;
namespace gt = ::framework::x::gov::types;
namespace gpb = ::halvoro::gov::v1;

Coins C(std::initializer_list<std::pair<const char*, int64_t>> coins) {
  Coins out;
  for (auto [d, n] : coins) out.push_back(framework::types::NewInt64Coin(d, n));
  return framework::types::NewCoins(out);
}

// Replaces the whole regular minimum and leaves the expedited one as it was.
void SetMin(v1::Params& p, const Coins& min) {
  p.clear_min_deposit();
  framework::types::CoinsToProto(min, p.mutable_min_deposit());
}

// Changes the stored parameters, which AddDeposit reads for itself; fields the edit does not touch
// keep their values.
void EditParams(Fixture& f, const std::function<void(v1::Params&)>& edit) {
  auto p = f.K().Params.Get(f.ctx).value();
  edit(p);
  Fixture::Must(f.K().Params.Set(f.ctx, p));
}

// Each case sets the minimum and the ratio in a new fixture, submits a proposal, lets 'e' deposit
// first where asked, and then judges the deposit by 'd'.
TEST(GovDeposits, AddDepositCases) {
  struct Case {
    const char* name;
    Coins min;
    const char* ratio;
    Coins before;  // deposited by 'e' first
    Coins amount;
    std::string want;  // empty: accepted
    // Whether the deposit by 'd' is the one that starts the voting period.
    bool starts = false;
  } cases[] = {
      {"threshold truncated to 1stake: 1stake passes", C({{"stake", 150}}), "0.01", {}, C({{"stake", 1}}), ""},
      {"a foreign denomination fails before the ratio", C({{"stake", 150}}), "0.01", {}, C({{"token", 2}}),
       "deposited 2token, but gov accepts only the following denom(s): [stake]: invalid deposit denom"},
      {"an empty deposit fails the ratio", C({{"stake", 150}}), "0.01", {}, {},
       "received  but need at least one of the following: 1stake: minimum deposit is too small"},
      {"an empty deposit passes with ratio 0", C({{"stake", 150}}), "0", {}, {}, ""},
      {"below every threshold", C({{"stake", 1000}, {"token", 500}}), "0.01", {}, C({{"stake", 9}, {"token", 4}}),
       "received 9stake,4token but need at least one of the following: 10stake,5token: minimum deposit is too small"},
      {"one denomination reaching its threshold", C({{"stake", 1000}, {"token", 500}}), "0.01", {}, C({{"token", 5}}),
       ""},
      {"exactly the minimum starts the voting period", C({{"stake", 150}}), "0.01", C({{"stake", 100}}),
       C({{"stake", 50}}), "", true},
      {"one of two denominations reached starts nothing", C({{"stake", 150}, {"token", 10}}), "0.01", {},
       C({{"stake", 150}}), ""},
      {"both denominations reached", C({{"stake", 150}, {"token", 10}}), "0.01", C({{"token", 10}}),
       C({{"stake", 150}}), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EditParams(f, [&](v1::Params& p) {
      SetMin(p, c.min);
      p.set_min_deposit_ratio(c.ratio);
    });
    const uint64_t id = f.Submit().value().Record.id();
    if (!c.before.empty()) {
      f.Fund(f.Acc('e'), c.before);
      // The first deposit must be accepted without starting the vote. 10token passes although the
      // stake threshold of 1 is missed: the token threshold is 10 * 0.01 = 0.1, truncated to 0.
      ASSERT_FALSE(f.K().AddDeposit(f.ctx, id, f.Acc('e'), c.before).value());
    }
    // 'd' gets exactly what it will deposit, so an unchanged balance after a refusal shows that no
    // coins moved.
    if (!c.amount.empty()) f.Fund(f.Acc('d'), c.amount);
    const auto got = f.K().AddDeposit(f.ctx, id, f.Acc('d'), c.amount);
    if (!c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want);
      EXPECT_EQ(f.Balance(f.Acc('d')), c.amount.AmountOf("stake"));
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.starts);
    const auto p = f.K().Proposals.Get(f.ctx, id).value();
    EXPECT_EQ(p.Record.status(), c.starts ? gpb::PROPOSAL_STATUS_VOTING_PERIOD : gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD);
    // The total includes the coins of both depositors.
    EXPECT_EQ(framework::types::CoinsFromProto(p.Record.total_deposit()).value(), c.before.Add(c.amount));
  }
}

// The proposal already holds 100stake from 'd', so another 30 must bring the proposal's total, the
// depositor's single record and the governance account to 130 each.
TEST(GovDeposits, DepositsInTheVotingPeriodCountAndActivateNothing) {
  Fixture f;
  const uint64_t id = f.Active(false, 'd');
  f.Fund(f.Acc('d'), f.Stake(30));
  auto got = f.K().AddDeposit(f.ctx, id, f.Acc('d'), f.Stake(30));
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  const auto p = f.K().Proposals.Get(f.ctx, id).value();
  EXPECT_EQ(p.Record.total_deposit(0).amount(), "130");
  EXPECT_EQ(f.K().GetDeposits(f.ctx, id).value().at(0).amount(0).amount(), "130");
  EXPECT_EQ(f.Balance(f.GovAddr()), math::NewInt(130));
  const auto events = f.ctx.EventManager()->events();
  ASSERT_FALSE(events.empty());
  // The deposit event comes after the hook and nothing follows it, so it is the last one. It
  // reports the 30stake of this deposit, not the 130 held.
  const auto& last = events.back();
  EXPECT_EQ(last.Type, "proposal_deposit");
  ASSERT_EQ(last.Attributes.size(), 3u);
  EXPECT_EQ(last.Attributes[0].Value, f.Acc('d').String());
  EXPECT_EQ(last.Attributes[1].Value, "30stake");
  EXPECT_EQ(last.Attributes[2].Value, std::to_string(id));
}

TEST(GovDeposits, MissingAndEndedProposalsAndBankFailures) {
  Fixture f;
  // No proposal 7 was submitted. The store's error is passed on as it is, so it can still be
  // matched by kind.
  auto missing = f.K().AddDeposit(f.ctx, 7, f.Acc('d'), f.Stake(1));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), collections::ErrNotFound));

  auto p = f.Submit().value();
  // The status is written straight into the record, which gives an ended proposal without running
  // a vote.
  p.Record.set_status(gpb::PROPOSAL_STATUS_REJECTED);
  // An Error is true when something failed, while a Result is true when it holds a value; hence
  // ASSERT_FALSE here and ASSERT_TRUE on an accepted AddDeposit.
  ASSERT_FALSE(f.K().SetProposal(f.ctx, p));
  auto ended = f.K().AddDeposit(f.ctx, p.Record.id(), f.Acc('d'), f.Stake(1));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Message(), "1: inactive proposal");

  const uint64_t open = f.Submit().value().Record.id();
  // 'd' has no coins in this test, so the deposit gets through the parameter checks and fails at
  // the bank transfer.
  auto poor = f.K().AddDeposit(f.ctx, open, f.Acc('d'), f.Stake(5));
  ASSERT_FALSE(poor);
  EXPECT_NE(poor.error().Message().find("insufficient funds"), std::string::npos) << poor.error().Message();
}

// Reads the depositor's record when told of a deposit.
struct ReadingHooks final : testutil::RecordingHooks {
  // Not owned: the test holds the keeper and sets this before the first deposit.
  const Keeper* k = nullptr;
  std::string seen;
  errors::Error AfterProposalDeposit(const gt::HooksCtx& ctx, uint64_t id, const AccAddress& a) override {
    auto d = k->Deposits.Get(ctx, PairKey(id, a));
    seen = d ? d->amount(0).amount() : "none";
    return {};
  }
};

// Fixes the order inside AddDeposit: storing the record before calling the hook would turn "none"
// into 4 and 4 into 10.
TEST(GovDeposits, TheHookSeesTheRecordWithoutThisDeposit) {
  Fixture f;
  // A separate keeper carries the hook. It works on the same state, so it finds the proposal
  // submitted through the fixture.
  auto k = f.NewGovKeeper();
  auto hooks = std::make_shared<ReadingHooks>();
  hooks->k = k.get();
  k->SetHooks(hooks);
  const uint64_t id = f.Submit().value().Record.id();
  f.Fund(f.Acc('d'), f.Stake(10));
  ASSERT_TRUE(k->AddDeposit(f.ctx, id, f.Acc('d'), f.Stake(4)));
  EXPECT_EQ(hooks->seen, "none");
  ASSERT_TRUE(k->AddDeposit(f.ctx, id, f.Acc('d'), f.Stake(6)));
  EXPECT_EQ(hooks->seen, "4");
  EXPECT_EQ(k->GetDeposits(f.ctx, id).value().at(0).amount(0).amount(), "10");
}

// Both checks are called directly with an edited copy of the parameters; nothing is written to the
// store.
TEST(GovDeposits, InitialDepositAndDenominationChecks) {
  struct Case {
    const char* name;
    Coins min;
    const char* ratio;
    Coins initial;
    bool expedited;
    std::string want;
  } cases[] = {
      {"1.5 rounds to 2: 1stake fails", C({{"stake", 150}}), "0.01", C({{"stake", 1}}), false,
       "was (1stake), need (2stake): minimum deposit is too small"},
      {"1.5 rounds to 2: 2stake passes", C({{"stake", 150}}), "0.01", C({{"stake", 2}}), false, ""},
      {"2.5 rounds to the even 2", C({{"stake", 250}}), "0.01", C({{"stake", 2}}), false, ""},
      {"the expedited minimum scales", C({{"stake", 150}}), "0.01", C({{"stake", 2}}), true,
       "was (2stake), need (5stake): minimum deposit is too small"},
      {"an empty initial deposit", C({{"stake", 150}}), "0.01", {}, false,
       "was (), need (2stake): minimum deposit is too small"},
      {"ratio 0 asks nothing", C({{"stake", 150}}), "0", {}, false, ""},
      {"a negative amount", C({{"stake", 150}}), "0", Coins{{framework::types::Coin{"stake", math::NewInt(-1)}}}, false,
       "-1stake: invalid coins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto p = f.K().Params.Get(f.ctx).value();
    // Only the regular minimum changes, so the expedited case is still measured against the
    // fixture's own expedited minimum.
    SetMin(p, c.min);
    p.set_min_initial_deposit_ratio(c.ratio);
    const auto err = f.K().validateInitialDeposit(f.ctx, p, c.initial, c.expedited);
    EXPECT_EQ(err ? err.Message() : "", c.want);
  }

  Fixture f;
  auto p = f.K().Params.Get(f.ctx).value();
  // Only the denominations matter to this check; the amounts of 1 are not compared.
  SetMin(p, C({{"atom", 1}, {"stake", 1}}));
  EXPECT_FALSE(f.K().validateDepositDenom(f.ctx, p, {}));
  EXPECT_FALSE(f.K().validateDepositDenom(f.ctx, p, C({{"stake", 3}})));
  // The expedited minimum plays no part.
  EXPECT_EQ(f.K().validateDepositDenom(f.ctx, p, C({{"stake", 3}, {"token", 1}})).Message(),
            "deposited 3stake,1token, but gov accepts only the following denom(s): [atom stake]: invalid deposit denom");
}

TEST(GovDeposits, RefundAndBurn) {
  Fixture f;
  const uint64_t id = f.Submit().value().Record.id();
  for (char d : {'a', 'b'}) {
    f.Fund(f.Acc(d), f.Stake(20));
    // 'a' deposits all of its 20 and 'b' keeps 5, so the refund has to bring both back to 20 from
    // different starting points.
    ASSERT_TRUE(f.K().AddDeposit(f.ctx, id, f.Acc(d), f.Stake(d == 'a' ? 20 : 15)));
  }
  ASSERT_FALSE(f.K().RefundAndDeleteDeposits(f.ctx, id));
  EXPECT_EQ(f.Balance(f.Acc('a')), math::NewInt(20));
  EXPECT_EQ(f.Balance(f.Acc('b')), math::NewInt(20));
  EXPECT_TRUE(f.K().GetDeposits(f.ctx, id).value().empty());

  // The refunded coins are deposited again on the same proposal, which also shows that the deleted
  // records leave no old amounts behind.
  for (char d : {'a', 'b'}) ASSERT_TRUE(f.K().AddDeposit(f.ctx, id, f.Acc(d), f.Stake(10)));
  // Taken after the last funding, so the burn alone can explain the change in supply.
  const Int supply = f.Supply();
  // Cleared so that entries 0 and 1 belong to the two burn calls below.
  f.bank->burns.clear();
  ASSERT_FALSE(f.K().DeleteAndBurnDeposits(f.ctx, id));
  EXPECT_EQ(f.Supply(), supply.Sub(math::NewInt(20)));
  EXPECT_TRUE(f.K().GetDeposits(f.ctx, id).value().empty());
  // Without records the bank is still asked, for nothing.
  ASSERT_FALSE(f.K().DeleteAndBurnDeposits(f.ctx, id));
  ASSERT_EQ(f.bank->burns.size(), 2u);
  EXPECT_EQ(f.bank->burns[0], f.Stake(20));
  EXPECT_TRUE(f.bank->burns[1].empty());
}

// In each case the refunds and the charge add up to the deposits. For the community pool, 7 and 5
// at 0.5 charge 3 and 2, returning 4 and 3 and leaving 5; truncating the sum of 12 instead would
// charge 6.
TEST(CancelCharge, ChargesRefundsAndDestinations) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, int64_t>> deposits;
    const char* ratio;
    std::string dest;  // "distribution" and "other" stand for those addresses
    std::vector<int64_t> refunds;  // per depositor, in order
    // At most one of these is above zero in a case, because the whole charge goes to one
    // destination.
    int64_t burned, pooled, sent;
  } cases[] = {
      {"7stake at 0.5: 4 back, 3 burned", {{'a', 7}}, "0.5", "", {4}, 3, 0, 0},
      {"two deposits of 1 at 0.5: nothing charged", {{'a', 1}, {'b', 1}}, "0.5", "", {1, 1}, 0, 0, 0},
      {"to the community pool", {{'a', 7}, {'b', 5}}, "0.5", "distribution", {4, 3}, 0, 5, 0},
      {"to another account", {{'a', 7}}, "0.5", "other", {4}, 0, 0, 3},
      {"ratio 0 refunds everything", {{'a', 7}}, "0", "", {7}, 0, 0, 0},
      {"ratio 1 refunds nothing", {{'a', 7}}, "1", "", {0}, 7, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const uint64_t id = f.Submit().value().Record.id();
    for (auto [d, n] : c.deposits) {
      f.Fund(f.Acc(d), f.Stake(n));
      ASSERT_TRUE(f.K().AddDeposit(f.ctx, id, f.Acc(d), f.Stake(n)));
    }
    // The table can only name the destinations; their address text comes from the fixture created
    // for each case.
    const std::string dest = c.dest == "distribution" ? f.Text(f.DistrAddr())
                             : c.dest == "other"      ? f.Text(f.Acc('o'))
                                                      : c.dest;
    const Int supply = f.Supply();
    f.bank->burns.clear();
    ASSERT_FALSE(f.K().ChargeDeposit(f.ctx, id, dest, c.ratio));
    for (size_t i = 0; i < c.deposits.size(); ++i) {
      // Each depositor was funded with just its deposit, so the final balance is the refund.
      EXPECT_EQ(f.Balance(f.Acc(c.deposits[i].first)), math::NewInt(c.refunds[i]));
    }
    // A zero charge returns before the bank is asked, unlike DeleteAndBurnDeposits, which makes
    // the call even for an empty sum.
    EXPECT_EQ(f.bank->burns.size(), c.burned > 0 ? 1u : 0u);
    EXPECT_EQ(f.Supply(), supply.Sub(math::NewInt(c.burned)));
    const auto pool = f.distribution->FeePool.Get(f.ctx).value().community_pool();
    if (c.pooled > 0) {
      ASSERT_EQ(pool.size(), 1);
      // The wire form of the decimal: the amount scaled by 10^18.
      EXPECT_EQ(pool[0].amount(), std::to_string(c.pooled) + "000000000000000000");
    } else {
      EXPECT_TRUE(pool.empty());
    }
    EXPECT_EQ(f.Balance(f.Acc('o')), math::NewInt(c.sent));
    // Nothing may stay behind: each coin has been refunded, burned, pooled or sent.
    EXPECT_TRUE(f.Balance(f.GovAddr()).IsZero());
    EXPECT_TRUE(f.K().GetDeposits(f.ctx, id).value().empty());
  }
}

// 7stake at 0.5 charges 3, so the destination is really decoded, and by then the refund of 4 has
// been sent and the record removed.
TEST(CancelCharge, AnUndecodableDestinationFailsAfterTheRefunds) {
  Fixture f;
  const uint64_t id = f.Submit().value().Record.id();
  f.Fund(f.Acc('a'), f.Stake(7));
  ASSERT_TRUE(f.K().AddDeposit(f.ctx, id, f.Acc('a'), f.Stake(7)));
  f.Commit();
  const Bytes before = f.Hash();
  // The call runs on a transaction branch, and the equal hash shows that the refund and the
  // removal made before the error were dropped with it.
  const auto err = f.Tx([&](const Context& tx) { return f.K().ChargeDeposit(tx, id, "nonsense", "0.5"); });
  EXPECT_TRUE(err);
  EXPECT_EQ(f.Hash(), before);
  // A ratio that does not parse is a broken invariant: parameters are
  // checked whenever they are set.
  EXPECT_NE(testutil::PanicText([&] { (void)f.K().ChargeDeposit(f.ctx, id, "", "half"); }), "no panic");
}

}  // namespace
}  // namespace framework::x::gov::keeper
