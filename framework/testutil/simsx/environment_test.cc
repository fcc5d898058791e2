// Chain data: random accounts with filters, lookups, balances fetched once
// and blocked as a factory spends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/testutil/simsx/environment.h"
#include "framework/testutil/simsx/testing_test.h"

namespace framework::testutil::simsx {
namespace {

using testing::C;
using testing::DataFixture;

// Refuses each candidate, so a pick uses up its whole retry budget and the draws can be counted.
SimAccountFilterPtr Reject() {
  return std::make_shared<SimAccountFilterFn>([](SimAccount&) { return false; });
}

TEST(SimFactories, AnyAccountRetriesAndSkips) {
  struct Case {
    std::string name;
    int retries;  // -1: AnyAccount
    int draws;
  };
  // The number of draws is retries + 1: 0 gives 1 and 3 gives 4, while AnyAccount gives 2.
  for (const auto& c : std::vector<Case>{{"AnyAccount", -1, 2}, {"AnyAccountN 0", 0, 1}, {"AnyAccountN 3", 3, 4}}) {
    DataFixture f;
    auto ds = f.Source();
    SimAccount got = c.retries < 0 ? ds.AnyAccount(f.reporter, {Reject()}) : ds.AnyAccountN(c.retries, f.reporter, {Reject()});
    EXPECT_TRUE(got.Address.Empty()) << c.name;
    EXPECT_EQ(f.reporter.skips, std::vector<std::string>{"failed to find a matching account"}) << c.name;
    // The null account carries a preset empty balance, so this works without an address.
    EXPECT_TRUE(got.LiquidBalance().empty());
    // A second source replays the expected draws over three accounts. If the next Uint64 agrees,
    // the pick consumed exactly that many values, which a check of the result alone could not
    // show.
    simtypes::Rand ref(21);
    for (int i = 0; i < c.draws; ++i) ref.Intn(3);
    EXPECT_EQ(f.r.Uint64(), ref.Uint64()) << c.name;
  }

  // Filters are asked in order and a passing account comes back.
  DataFixture f;
  auto ds = f.Source();
  auto skipFirst = ExcludeAccounts({f.accounts[0]});
  for (int i = 0; i < 20; ++i) {
    // Fifty retries allow 51 draws. With two of three accounts acceptable, a run of misses that
    // long is practically ruled out, so no skip is expected.
    SimAccount a = ds.AnyAccountN(50, f.reporter, {skipFirst});
    ASSERT_FALSE(a.Address.Empty());
    EXPECT_FALSE(a.Equals(f.accounts[0]));
  }
  EXPECT_TRUE(f.reporter.skips.empty());
}

TEST(SimFactories, UniqueAccountsRemembersRejected) {
  // With a single account every draw hits the same one, which makes the filter's memory visible
  // without depending on the seed.
  DataFixture f(1);
  auto ds = f.Source();
  auto unique = UniqueAccounts();
  // The only account is recorded by the first filter, then rejected by the
  // second; the retry finds it recorded.
  EXPECT_TRUE(ds.AnyAccount(f.reporter, {unique, Reject()}).Address.Empty());
  EXPECT_TRUE(ds.AnyAccount(f.reporter, {unique}).Address.Empty());
  // One skip for each of the two failed picks; the rejected draws inside a pick add none.
  EXPECT_EQ(f.reporter.skips.size(), 2u);
  EXPECT_FALSE(ds.AnyAccount(f.reporter, {UniqueAccounts()}).Address.Empty());  // a new filter is fresh
}

TEST(SimFactories, Lookups) {
  DataFixture f;
  types::AccAddress gov(std::string(20, '\x07'));
  f.modules->modules["gov"] = gov;
  auto ds = f.Source();
  EXPECT_EQ(ds.AccountsCount(), 3u);
  ASSERT_EQ(ds.AllAccounts().size(), 3u);
  EXPECT_EQ(ds.AllAccounts()[2].AddressBech32, f.accounts[2].AddressBech32);
  EXPECT_TRUE(ds.HasAccount(f.accounts[1].AddressBech32));
  EXPECT_FALSE(ds.HasAccount("halvoro1nothing"));
  EXPECT_EQ(ds.GetAccount(f.reporter, f.accounts[1].AddressBech32).AddressBech32, f.accounts[1].AddressBech32);
  EXPECT_EQ(ds.GetAccountbyAccAddr(f.reporter, f.accounts[2].Address.Bytes()).AddressBech32,
            f.accounts[2].AddressBech32);
  EXPECT_EQ(ds.ModuleAccountAddress(f.reporter, "gov"), gov.String());
  EXPECT_EQ(ds.AccountAt(f.reporter, 0).AddressBech32, f.accounts[0].AddressBech32);
  // The lookups so far all found their target, so nothing may have been reported. The cases below
  // cover the misses.
  EXPECT_TRUE(f.reporter.skips.empty());

  struct Case {
    // A callable delays the lookup until the loop has cleared the skips. The failing lookups
    // return the null account or an empty text, so "" is expected in each row.
    std::function<std::string()> call;  // the address text got
    std::string skip;
  };
  std::vector<Case> cases = {
      {[&] { return ds.AccountAt(f.reporter, 3).AddressBech32; }, "account index out of range: 3"},
      {[&] { return ds.AccountAt(f.reporter, -1).AddressBech32; }, "account index out of range: -1"},
      {[&] { return ds.GetAccount(f.reporter, "halvoro1nothing").AddressBech32; }, "no account: halvoro1nothing"},
      {[&] { return ds.GetAccountbyAccAddr(f.reporter, "").AddressBech32; }, "can not find account for empty address"},
      {[&] { return ds.ModuleAccountAddress(f.reporter, "mint"); }, "unknown module account: mint"},
  };
  for (const auto& c : cases) {
    f.reporter.skips.clear();
    EXPECT_EQ(c.call(), "") << c.skip;
    EXPECT_EQ(f.reporter.skips, std::vector<std::string>{c.skip});
  }
}

TEST(SimFactories, BalancesCachedAndBlocked) {
  DataFixture f;
  f.bank->balances[f.accounts[0].Address.Bytes()] = C({{"aaa", 10}, {"bbb", 1000}, {"ccc", 3}});
  auto ds = f.Source();
  SimAccount a = ds.GetAccount(f.reporter, f.accounts[0].AddressBech32);
  SimAccount untouched = a;  // copied before the fetch: a balance of its own
  // Copies the coins out as a snapshot, since the balance behind the reference shrinks with the
  // draws below.
  const types::Coins first = a.LiquidBalance();
  SimAccount later = a;  // copied after: shares the cached balance
  EXPECT_EQ(f.bank->fetches, 1);

  types::Coins taken;
  // The six draws come from one shrinking balance, so their sum stays within the starting amounts.
  // If each began from the full balance, the sum could exceed, say, 10aaa.
  for (int i = 0; i < 6; ++i) taken = taken.Add(a.LiquidBalance().RandSubsetCoins(f.reporter));
  EXPECT_TRUE(first.IsAllGTE(taken)) << taken.String();
  // The copy shares the balance by pointer, so it sees what was drawn through the other account,
  // and still without a second fetch.
  EXPECT_EQ(later.LiquidBalance().String(), first.Sub(taken).String());
  EXPECT_EQ(f.bank->fetches, 1);
  // This copy was made while the pointer was null. Its first use fetches the full amounts again,
  // which raises the count to 2.
  EXPECT_EQ(untouched.LiquidBalance().String(), first.String());
  EXPECT_EQ(f.bank->fetches, 2);

  // One denomination: blocked in the balance; an absent one: a zero coin.
  SimAccount b = ds.GetAccount(f.reporter, f.accounts[0].AddressBech32);
  const types::Coin c = b.LiquidBalance().RandSubsetCoin(f.reporter, "bbb");
  EXPECT_TRUE(c.Amount.IsPositive());
  // A new lookup starts from the bank's full 1000bbb, whatever the earlier copies spent, so the
  // rest is 1000 less the amount drawn.
  EXPECT_EQ(b.LiquidBalance().AmountOf("bbb").String(), math::NewInt(1000).Sub(c.Amount).String());
  // Earlier draws may have reported empty results; clearing leaves just the skip under test.
  f.reporter.skips.clear();
  const types::Coin none = b.LiquidBalance().RandSubsetCoin(f.reporter, "zzz");
  EXPECT_EQ(none.Denom, "zzz");
  EXPECT_TRUE(none.Amount.IsZero());
  EXPECT_EQ(f.reporter.skips, std::vector<std::string>{"no such coin: zzz"});

  // BlockAmount: only a covered positive amount is taken.
  struct Case {
    types::Coin coin;
    bool ok;
  };
  SimAccount d = ds.GetAccount(f.reporter, f.accounts[0].AddressBech32);
  // The rows share one balance and depend on their order: 11aaa exceeds the 10 held, zzz is
  // absent, 10aaa takes all of it, and 1aaa then finds the denomination gone.
  for (const auto& k : std::vector<Case>{{{"aaa", math::NewInt(11)}, false},
                                         {{"zzz", math::NewInt(1)}, false},
                                         {{"aaa", math::NewInt(10)}, true},
                                         {{"aaa", math::NewInt(1)}, false}}) {
    EXPECT_EQ(d.LiquidBalance().BlockAmount(k.coin), k.ok) << k.coin.String();
  }
  EXPECT_EQ(d.LiquidBalance().String(), "1000bbb,3ccc");
  // Fees are drawn but not subtracted.
  EXPECT_EQ(d.LiquidBalance().RandFees().size(), 1u);
  EXPECT_EQ(d.LiquidBalance().String(), "1000bbb,3ccc");

  // An empty balance: "failed to find matching amount", then "got empty amounts".
  SimAccount poor = ds.GetAccount(f.reporter, f.accounts[1].AddressBech32);
  f.reporter.skips.clear();
  EXPECT_TRUE(poor.LiquidBalance().RandSubsetCoins(f.reporter).empty());
  // The first skip comes from the amount search, which stops before drawing on an empty balance;
  // the second comes from RandSubsetCoins on seeing the empty result.
  EXPECT_EQ(f.reporter.skips, (std::vector<std::string>{"failed to find matching amount", "got empty amounts"}));
}

TEST(SimFactories, AccountAndCoinFilters) {
  DataFixture f;
  f.bank->balances[f.accounts[0].Address.Bytes()] = C({{"aaa", 10}, {"bbb", 5}});
  f.bank->disabled = {"bbb"};
  auto ds = f.Source();
  // Both accounts are reused for all the rows, so a balance fetched for one filter serves the
  // later ones. That works because these filters read balances and take nothing.
  SimAccount rich = ds.AccountAt(f.reporter, 0);
  SimAccount poor = ds.AccountAt(f.reporter, 1);
  struct Case {
    std::string name;
    SimAccountFilterPtr filter;
    bool rich, poor;
  };
  std::vector<Case> cases = {
      {"GTE none", WithLiquidBalanceGTE({}), true, true},
      {"GTE 10aaa", WithLiquidBalanceGTE(C({{"aaa", 10}})), true, false},
      {"GTE 11aaa", WithLiquidBalanceGTE(C({{"aaa", 11}})), false, false},
      {"denom bbb", WithDenomBalance("bbb"), true, false},
      {"denom ccc", WithDenomBalance("ccc"), false, false},
      {"spendable", WithSpendableBalance(), true, false},
      {"exclude rich", ExcludeAccounts({f.accounts[0]}), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter->Accept(rich), c.rich) << c.name;
    EXPECT_EQ(c.filter->Accept(poor), c.poor) << c.name;
  }

  // The send-enabled filter asks the owner's bank; without one it aborts.
  auto sendable = WithSendEnabledCoins();
  // Accept is called directly here, without the visit that a balance makes before asking a filter.
  try {
    sendable->Accept(C({{"aaa", 1}}));
    ADD_FAILURE() << "no owner";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "account not set");
  }
  for (int i = 0; i < 20; ++i) {
    // Each round takes a new copy with the full 10aaa and 5bbb. A set containing bbb is refused
    // and drawn once more; after two refusals the result is empty, which also has no bbb, so the
    // check holds for either outcome.
    SimAccount a = ds.AccountAt(f.reporter, 0);
    auto got = a.LiquidBalance().RandSubsetCoins(f.reporter, {sendable});
    EXPECT_TRUE(got.AmountOf("bbb").IsZero()) << got.String();
  }
}

TEST(SimFactories, BlockTimeAndOneOf) {
  DataFixture f;
  auto t = core::Time::Unix(1700000000, 5);
  EXPECT_EQ(BlockTime(f.store.ctx.WithBlockTime(t)), t);
  // Two sources with the same seed give the same values, so ref predicts the index OneOf draws
  // from r.
  simtypes::Rand r(3), ref(3);
  std::vector<int> v{4, 5, 6};
  EXPECT_EQ(OneOf(r, v), v[static_cast<size_t>(ref.Intn(3))]);
  try {
    OneOf(r, std::vector<int>{});
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "OneOf: empty list");
  }
}

}  // namespace
}  // namespace framework::testutil::simsx
