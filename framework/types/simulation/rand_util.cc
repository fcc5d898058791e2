/*
 * Turns bounded draws on the caller's Rand into account picks, fees, texts, amounts, times and
 * coin subsets. RandPositiveInt is the shared step for coins: RandomFees passes its error on,
 * while RandSubsetCoins drops the coin or returns an empty set. Adding, removing or reordering a
 * draw in any function shifts whatever is drawn later from the same source.
 */
#include "framework/types/simulation/rand_util.h"

#include <string>

#include "framework/errors/panic.h"

namespace framework::types::simulation {

std::pair<Account, int64_t> RandomAcc(Rand& r, const std::vector<Account>& accounts) {
  if (accounts.empty()) throw errors::Panic(std::string("RandomAcc: no accounts"));
  const int64_t idx = r.Intn(static_cast<int64_t>(accounts.size()));
  return {accounts[static_cast<size_t>(idx)], idx};
}

std::pair<Account, bool> FindAccount(const std::vector<Account>& accounts, const AccAddress& address) {
  for (const auto& a : accounts) {
    if (a.Address.Equals(address)) return {a, true};
  }
  return {Account{}, false};
}

errors::Result<Coins> RandomFees(Rand& r, const types::Context* /*ctx*/, const Coins& spendableCoins) {
  if (spendableCoins.empty()) return Coins{};
  const auto perm = r.Perm(static_cast<int64_t>(spendableCoins.size()));
  const Coin* randCoin = nullptr;
  for (int64_t i : perm) {
    randCoin = &spendableCoins[static_cast<size_t>(i)];
    if (!randCoin->Amount.IsZero()) break;
  }
  // The loop leaves either the first non-zero coin or, when there is none, the last one visited,
  // so testing this one coin settles the matter. The early return for empty coins ensures the
  // pointer was set.
  if (randCoin->Amount.IsZero()) return errors::Fail(errors::New("no coins found for random fees"));
  auto amt = RandPositiveInt(r, randCoin->Amount);
  if (!amt) return errors::Fail(amt.error());
  Coins fees;
  fees.push_back(Coin{randCoin->Denom, *amt});
  return fees;
}

std::string RandStringOfLength(Rand& r, int n) {
  constexpr int kBits = 6;
  constexpr int64_t kMask = (1 << kBits) - 1;
  // 63 / 6 gives 10 chunks, and the top 3 bits of each Int63 go unused.
  constexpr int kChunks = 63 / kBits;
  // A negative n gives an empty string, and the loop below does not run.
  std::string b(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  int64_t cache = r.Int63();
  int remain = kChunks;
  for (int i = n - 1; i >= 0;) {
    if (remain == 0) {
      cache = r.Int63();
      remain = kChunks;
    }
    const int64_t idx = cache & kMask;
    // Chunks 52 to 63 are skipped rather than wrapped round, which keeps the letters equally
    // likely. A skipped chunk is used up, but i stays on the same position.
    if (idx < static_cast<int64_t>(kLetters.size())) {
      b[static_cast<size_t>(i)] = kLetters[static_cast<size_t>(idx)];
      --i;
    }
    cache >>= kBits;
    --remain;
  }
  return b;
}

errors::Result<math::Int> RandPositiveInt(Rand& r, const math::Int& max) {
  if (max.IsNil() || !max.GTE(math::NewInt(1))) return errors::Fail(errors::New("max too small"));
  // Without this return the bound below would be 0, and IntBelow would panic.
  if (max.Equal(math::NewInt(1))) return math::NewInt(1);
  return r.IntBelow(max.SubRaw(1)).AddRaw(1);
}

math::Int RandomAmount(Rand& r, const math::Int& max) {
  switch (r.Intn(10)) {
    case 0:
      return math::ZeroInt();
    case 1:
      return max;
    default:
      // IntBelow panics on a non-positive bound, so zero is returned instead. The Intn(10) above
      // has been drawn by then.
      if (!max.IsPositive()) return math::ZeroInt();
      return r.IntBelow(max);
  }
}

math::LegacyDec RandomDecAmount(Rand& r, const math::LegacyDec& max) {
  switch (r.Intn(10)) {
    case 0:
      return math::LegacyZeroDec();
    case 1:
      return max;
    default: {
      auto scaled = max.BigInt();
      if (!scaled || scaled->Sign() <= 0) return math::LegacyZeroDec();
      auto bound = scaled->Resize<5>();
      return math::DecFromScaled(r.IntBelow(*bound));
    }
  }
}

core::Time RandTimestamp(Rand& r) {
  // 200 years of 365 days, in seconds.
  constexpr int64_t kSpan = 6307200000;
  // Leap days are not counted in the span, so it ends 48 days short of the same date in 2262.
  const core::Time start = core::Time::Date(2062, 1, 1, 1, 1, 1, 0);
  return core::Time::Unix(start.UnixSeconds() + r.Int63n(kSpan), 0);
}

int64_t RandIntBetween(Rand& r, int64_t min, int64_t max) {
  if (max <= min) throw errors::Panic(std::string("RandIntBetween: max must be above min"));
  return min + r.Intn(max - min);
}

Coins RandSubsetCoins(Rand& r, const Coins& coins) {
  if (coins.empty()) return Coins{};
  const int64_t idx = r.Intn(static_cast<int64_t>(coins.size()));
  const Coin& first = coins[static_cast<size_t>(idx)];
  auto amt = RandPositiveInt(r, first.Amount);
  if (!amt) return Coins{};
  Coins subset;
  subset.push_back(Coin{first.Denom, *amt});
  for (size_t i = 0; i < coins.size(); ++i) {
    if (static_cast<int64_t>(i) == idx) continue;
    // The flip comes before the amount is looked at, so a coin with a zero amount still uses this
    // draw.
    if (r.Intn(2) != 1) continue;
    auto a = RandPositiveInt(r, coins[i].Amount);
    if (!a) continue;
    subset.push_back(Coin{coins[i].Denom, *a});
  }
  // The first pick was pushed ahead of the rest whatever its position, so the set may be out of
  // order until now.
  subset.Sort();
  return subset;
}

}  // namespace framework::types::simulation
