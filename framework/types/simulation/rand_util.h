// The random functions module simulations draw fees, amounts, texts, times
// and coin subsets with. Each draws only from the source handed in, in the
// order its comment gives; that order is part of the contract, so a run
// repeats from its seed. None of them changes any state.
#ifndef FRAMEWORK_TYPES_SIMULATION_RAND_UTIL_H_
#define FRAMEWORK_TYPES_SIMULATION_RAND_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/types.h"

namespace framework::types {
class Context;
}  // namespace framework::types

namespace framework::types::simulation {

// The 52 letters random texts are made of, lower case first.
inline constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The account at Intn(count) and its index. An empty list throws
// errors::Panic "RandomAcc: no accounts".
std::pair<Account, int64_t> RandomAcc(Rand& r, const std::vector<Account>& accounts);
// The first account with the address, or (an empty account, false).
std::pair<Account, bool> FindAccount(const std::vector<Account>& accounts, const AccAddress& address);

// The element at Intn(count) and true; an empty list gives an empty element
// and false, without a draw.
template <typename T>
std::pair<T, bool> RandSliceElem(Rand& r, const std::vector<T>& elems) {
  if (elems.empty()) return {T{}, false};
  return {elems[static_cast<size_t>(r.Intn(static_cast<int64_t>(elems.size())))], true};
}

// Empty coins: no fees and no draw. Otherwise Perm(count), walked to the
// first coin with a non-zero amount; all zero: "no coins found for random
// fees"; else one coin of that denomination with RandPositiveInt(amount).
// ctx is not consulted (may be null).
errors::Result<Coins> RandomFees(Rand& r, const types::Context* ctx, const Coins& spendableCoins);

// n letters: one Int63 (also for n 0) read as ten 6-bit chunks from the low
// bits up; chunks below 52 pick a letter, filling from the last position to
// the first; a new Int63 after every ten chunks.
std::string RandStringOfLength(Rand& r, int n);

// max below 1: "max too small". max 1: 1, no draw. Otherwise
// 1 + IntBelow(max - 1), so within [1, max - 1].
errors::Result<math::Int> RandPositiveInt(Rand& r, const math::Int& max);

// c = Intn(10): 0 gives zero, 1 gives max, else IntBelow(max) (zero without
// a draw when max is not positive).
math::Int RandomAmount(Rand& r, const math::Int& max);
// The same on the decimal's scaled integer (18 fractional digits).
math::LegacyDec RandomDecAmount(Rand& r, const math::LegacyDec& max);

// 2062-01-01 01:01:01 UTC plus Int63n(6307200000) whole seconds (200 years
// of 365 days), as an instant in UTC.
core::Time RandTimestamp(Rand& r);

// min + Intn(max - min). max not above min throws errors::Panic
// "RandIntBetween: max must be above min".
int64_t RandIntBetween(Rand& r, int64_t min, int64_t max);

// Empty coins: empty. Otherwise index Intn(count) with RandPositiveInt of its
// amount (an error gives an empty set), then for every other coin in order
// Intn(2) and, on 1, RandPositiveInt of its amount (a failed draw leaves the
// coin out); sorted by denomination.
Coins RandSubsetCoins(Rand& r, const Coins& coins);

}  // namespace framework::types::simulation

#endif  // FRAMEWORK_TYPES_SIMULATION_RAND_UTIL_H_
