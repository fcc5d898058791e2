// XRand: the run's source with the range helpers message factories use.
#ifndef FRAMEWORK_TESTUTIL_SIMSX_XRAND_H_
#define FRAMEWORK_TESTUTIL_SIMSX_XRAND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
#include "framework/types/simulation/rand.h"

namespace framework::testutil::simsx {

using types::simulation::Rand;

// Borrows the source; the plain draws stay available through it.
class XRand {
 public:
  explicit XRand(Rand* r) : r_(r) {}

  Rand& Source() const { return *r_; }
  int64_t Intn(int64_t n) const { return r_->Intn(n); }
  int64_t Int63() const { return r_->Int63(); }
  int64_t Int63n(int64_t n) const { return r_->Int63n(n); }
  uint64_t Uint64() const { return r_->Uint64(); }
  std::vector<int64_t> Perm(int64_t n) const { return r_->Perm(n); }

  // RandStringOfLength(n).
  std::string StringN(int n) const;
  // RandSubsetCoins.
  types::Coins SubsetCoins(const types::Coins& coins) const;
  // The coin at Intn(count); no coins: errors::Panic "XRand.Coin: no coins".
  types::Coin Coin(const types::Coins& coins) const;
  // RandomDecAmount.
  math::LegacyDec DecN(const math::LegacyDec& max) const;
  // min + Intn(max - min).
  int64_t IntInRange(int64_t min, int64_t max) const;
  // min + Int63n(max - min); min not below max: errors::Panic "min must be
  // less than max"; a span of 2^63 or more: errors::Panic "span too large".
  uint64_t Uint64InRange(uint64_t min, uint64_t max) const;
  // min + Intn(max - min); errors::Panic "min must be less than max".
  uint32_t Uint32InRange(uint32_t min, uint32_t max) const;
  // RandPositiveInt.
  errors::Result<math::Int> PositiveSDKIntn(const math::Int& max) const;
  // d = max - min (overflow throws); d not positive: "min value must not be
  // greater or equal to max"; else min + RandPositiveInt(d).
  errors::Result<math::Int> PositiveSDKIntInRange(const math::Int& min, const math::Int& max) const;
  // RandTimestamp.
  core::Time Timestamp() const;
  // Intn(100) > 50: true with probability 49/100.
  bool Bool() const;
  // RandomAmount.
  math::Int Amount(const math::Int& balance) const;

 private:
  Rand* r_;
};

}  // namespace framework::testutil::simsx

#endif  // FRAMEWORK_TESTUTIL_SIMSX_XRAND_H_
