/*
 * Turns draws from a borrowed random source into ranged numbers, coins, amounts and times. Some
 * helpers forward to the simulation primitives, while the others shift a draw by the lower bound.
 * Each draw advances the shared source, so the order of calls decides the values a run sees. Bad
 * bounds are reported in two ways: the unsigned helpers throw a Panic, and PositiveSDKIntInRange
 * returns an error unless the subtraction itself overflows.
 */
#include "framework/testutil/simsx/xrand.h"

#include "framework/errors/panic.h"
#include "framework/types/simulation/rand_util.h"

namespace framework::testutil::simsx {

namespace sim = ::framework::types::simulation;

std::string XRand::StringN(int n) const { return sim::RandStringOfLength(*r_, n); }

types::Coins XRand::SubsetCoins(const types::Coins& coins) const { return sim::RandSubsetCoins(*r_, coins); }

types::Coin XRand::Coin(const types::Coins& coins) const {
  if (coins.empty()) throw errors::Panic(std::string("XRand.Coin: no coins"));
  return coins[static_cast<size_t>(r_->Intn(static_cast<int64_t>(coins.size())))];
}

math::LegacyDec XRand::DecN(const math::LegacyDec& max) const { return sim::RandomDecAmount(*r_, max); }

// The upper bound is excluded: (-3, 3) draws Intn(6), 0 to 5, and gives -3 to 2. The caller must
// keep min below max and their difference within int64_t.
int64_t XRand::IntInRange(int64_t min, int64_t max) const { return min + r_->Intn(max - min); }

uint64_t XRand::Uint64InRange(uint64_t min, uint64_t max) const {
  if (min >= max) throw errors::Panic(std::string("min must be less than max"));
  const uint64_t span = max - min;
  // Int63n takes a signed bound, so a larger span would turn negative in the cast below.
  if (span > static_cast<uint64_t>(INT64_MAX)) throw errors::Panic(std::string("span too large"));
  return min + static_cast<uint64_t>(r_->Int63n(static_cast<int64_t>(span)));
}

uint32_t XRand::Uint32InRange(uint32_t min, uint32_t max) const {
  if (min >= max) throw errors::Panic(std::string("min must be less than max"));
  return min + static_cast<uint32_t>(r_->Intn(static_cast<int64_t>(max - min)));
}

errors::Result<math::Int> XRand::PositiveSDKIntn(const math::Int& max) const {
  return sim::RandPositiveInt(*r_, max);
}

errors::Result<math::Int> XRand::PositiveSDKIntInRange(const math::Int& min, const math::Int& max) const {
  const math::Int d = max.Sub(min);  // overflow throws
  if (!d.IsPositive()) return errors::Fail(errors::New("min value must not be greater or equal to max"));
  // The draw starts at 1, so min itself is not returned. With min 1000 and max 1005, d is 5, the
  // draw is 1 to 4 and the result 1001 to 1004. A gap of one is special: the draw is 1 and the
  // result equals max.
  auto v = sim::RandPositiveInt(*r_, d);
  if (!v) return errors::Fail(v.error());
  return min.Add(*v);
}

core::Time XRand::Timestamp() const { return sim::RandTimestamp(*r_); }

bool XRand::Bool() const { return r_->Intn(100) > 50; }

math::Int XRand::Amount(const math::Int& balance) const { return sim::RandomAmount(*r_, balance); }

}  // namespace framework::testutil::simsx
