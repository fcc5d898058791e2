// A seeded run of allocations, delegations, undelegations, redelegations,
// slashes, deposits and withdrawals through the real staking keeper; after
// every block nothing was created or lost.
#include <gtest/gtest.h>

#include <random>

#include "framework/x/distribution/keeper/rewards_testutil_test.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {
namespace {

using framework::types::NewInt64Coin;
using framework::types::ValAddress;
using testutil::Addr;
using testutil::RewardsFixture;
namespace st = ::framework::x::staking::types;

// Tokens per unit of consensus power: a stake of 3 * M votes with power 3.
constexpr int64_t M = 1000000;
const char kVals[] = {'a', 'b', 'c'};
const char kDels[] = {'d', 'e', 'f', 'g'};

// Keeps the books for the run. Whatever enters is added to `in`, and Check demands that it equals
// what is still held plus what was paid out, so a new step that brings in coins must also add to
// `in`.
struct Chain : RewardsFixture {
  DecCoins in;  // fees allocated and funds deposited
  // The fixed seed makes a failure repeatable with the same standard library. The engine's output
  // is standardised, but the mapping done by uniform_int_distribution is not.
  std::mt19937_64 rng{125};

  // Both bounds are inclusive, hence 0 to 2 for three validators and 0 to 3 for four delegators.
  int64_t Pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
  char PickVal() { return kVals[Pick(0, 2)]; }
  char PickDel() { return kDels[Pick(0, 3)]; }

  // Runs `step` on a branch written back only when it succeeds: staking
  // refuses some random requests (too many entries, nothing delegated).
  template <class F>
  void Try(F&& step) {
    auto [branch, write] = ctx.CacheContext();
    const Context saved = ctx;
    // The steps read the member ctx, so swapping it sends their writes to the branch. The saved
    // context is restored before the branch is written back.
    ctx = branch;
    const bool ok = step();
    ctx = saved;
    if (ok) write();
  }

  // Counts whole balances as payouts, so any other credit to these accounts would upset the
  // totals.
  DecCoins Paid() const {
    DecCoins out;
    for (char c : kDels) out = out.Add(framework::types::NewDecCoinsFromCoins(Balance(AccAddress(Addr(c)))));
    for (char c : kVals) out = out.Add(framework::types::NewDecCoinsFromCoins(Balance(AccAddress(Addr(c)))));
    return out;
  }

  void Check() {
    // Compares exact decimals: with 100 in and 30 paid, pool and outstanding rewards must make 70,
    // and so must the module's balance.
    const DecCoins held = Pool().Add(K().GetTotalRewards(ctx));
    ASSERT_EQ(held.Add(Paid()).String(), in.String());
    const DecCoins balance = framework::types::NewDecCoinsFromCoins(Balance(ModuleAddr("distribution")));
    ASSERT_EQ(balance.Add(Paid()).String(), in.String());
    auto [whole, rest] = held.TruncateDecimal();
    ASSERT_FALSE(balance.SafeSub(framework::types::NewDecCoinsFromCoins(whole)).second)
        << "balance " << balance.String() << " below " << whole.String();
    for (char c : kVals) {
      // Commission is a part of the outstanding rewards, so it may not exceed them in any
      // denomination.
      auto [left, negative] = Outstanding(Addr(c)).SafeSub(Commission(Addr(c)));
      ASSERT_FALSE(negative) << c << ": " << Outstanding(Addr(c)).String() << " < " << Commission(Addr(c)).String();
    }
  }

  void Allocate() {
    // Either amount may be drawn as zero. If both are, the set is empty and nothing is minted, yet
    // the block still runs.
    const Coins fees = framework::types::NewCoins(NewInt64Coin("stake", Pick(0, 1000)), NewInt64Coin("atom", Pick(0, 7)));
    if (!fees.empty()) Mint("fee_collector", fees);
    in = in.Add(framework::types::NewDecCoinsFromCoins(fees));
    std::vector<std::pair<const st::Validator*, int64_t>> votes;
    std::vector<st::Validator> vals;
    // Filled completely before any address is taken: a later push_back could move the elements and
    // leave the pointers in votes dangling.
    for (char c : kVals) vals.push_back(Get(c));
    for (const auto& v : vals) votes.emplace_back(&v, v.GetConsensusPower(math::NewInt(M)));
    ASSERT_FALSE(K().BeginBlocker(ctx.WithVoteInfos(Votes(votes))));
  }
};

TEST(RewardsInvariants, SeededBlocksKeepEveryCoin) {
  Chain r;
  r.InstallHooks();
  // The long third rate does not divide fees evenly, which brings rounding into the run.
  for (char c : kVals) r.Val(c, 0, c == 'a' ? "0.1" : c == 'b' ? "0.05" : "0.333333333333333333", st::Bonded);
  // By character code, d and g go to b, e to c and f to a, so every validator starts with stake.
  for (char c : kDels) ASSERT_FALSE(r.Delegate(c, kVals[c % 3], 3 * M));
  int withdrawn = 0, slashed = 0;
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    r.ctx = r.ctx.WithBlockHeight(r.ctx.BlockHeight() + 1);
    r.Allocate();
    const AccAddress del(Addr(r.PickDel()));
    const char val = r.PickVal();
    switch (r.Pick(0, 6)) {
      case 0:
        r.Try([&] { return !r.Delegate(static_cast<char>(del.Bytes()[0]), val, r.Pick(1, 3) * M); });
        break;
      case 1:
        r.Try([&] {
          auto d = r.staking->GetDelegation(r.ctx, del.Bytes(), Addr(val));
          if (!d) return false;
          // Takes the whole, a half or a third of the shares; a divisor of 1 removes the
          // delegation entirely.
          return bool(r.staking->Undelegate(r.ctx, del, Addr(val), d->Shares.QuoInt64(r.Pick(1, 3))));
        });
        break;
      case 2:
        r.Try([&] {
          auto d = r.staking->GetDelegation(r.ctx, del.Bytes(), Addr(val));
          // The next validator in the ring, so source and target differ: c gives 3 % 3 = 0, which
          // is a.
          const char to = kVals[(val - 'a' + 1) % 3];
          if (!d) return false;
          return bool(r.staking->BeginRedelegation(r.ctx, del, Addr(val), Addr(to), d->Shares.QuoInt64(2)));
        });
        break;
      case 3:
        r.Try([&] {
          const auto v = r.Get(val);
          if (v.Tokens.IsZero()) return false;
          // The fraction lies between 0.01 and 0.20.
          auto burnt = r.staking->Slash(r.ctx, *v.GetConsAddr(), r.ctx.BlockHeight(),
                                        v.GetConsensusPower(math::NewInt(M)), math::LegacyNewDecWithPrec(r.Pick(1, 20), 2));
          slashed += bool(burnt) && !burnt->IsZero();
          return bool(burnt);
        });
        break;
      case 4:
        r.Try([&] {
          auto paid = r.K().WithdrawDelegationRewards(r.ctx, del, ValAddress(Addr(val)));
          withdrawn += bool(paid);
          return bool(paid);
        });
        break;
      case 5:
        r.Try([&] { return bool(r.K().WithdrawValidatorCommission(r.ctx, ValAddress(Addr(val)))); });
        break;
      case 6: {
        // This account is outside Paid, which is harmless because it gives away exactly what it
        // was minted.
        const AccAddress s(Addr('s'));
        const Coins amount = framework::types::NewCoins(NewInt64Coin("stake", r.Pick(1, 50)));
        r.MintTo(s, amount);
        ASSERT_FALSE(r.K().FundCommunityPool(r.ctx, amount, s));
        r.in = r.in.Add(framework::types::NewDecCoinsFromCoins(amount));
        break;
      }
    }
    r.Check();
    // A failed ASSERT inside Check or Allocate leaves just that function, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
  // The run went through the interesting paths.
  EXPECT_GT(withdrawn, 0);
  EXPECT_GT(slashed, 0);
  EXPECT_FALSE(r.Paid().empty());
}

}  // namespace
}  // namespace framework::x::distribution::keeper
