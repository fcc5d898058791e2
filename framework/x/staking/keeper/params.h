// The staking parameters: their defaults, their validation and the typed
// reads of the rate and the fee, whose stored forms are texts.
#ifndef FRAMEWORK_X_STAKING_KEEPER_PARAMS_H_
#define FRAMEWORK_X_STAKING_KEEPER_PARAMS_H_

#include <any>
#include <cstdint>

#include "framework/errors/result.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
#include "framework/x/staking/types/msg.h"

namespace framework::x::staking::keeper {

using Params = ::framework::x::staking::types::Params;

// 21 days, 100 validators, 7 entries, 10000 historical entries, the
// process's default bond denomination (read at every call), rate 0, a fee
// of 1000000 of that denomination.
Params DefaultParams();

// The first failing check of the eight, in order: unbonding time, max
// validators, max entries, bond denomination, minimum commission rate,
// historical entries, key rotation fee, the fee's denomination against the
// bond denomination.
errors::Error Validate(const Params& p);

// The field checks on their own; a value of another type fails with
// "invalid parameter type: %T".
errors::Error validateUnbondingTime(const std::any& v);      // int64_t nanoseconds
errors::Error validateMaxValidators(const std::any& v);      // uint32_t
errors::Error validateMaxEntries(const std::any& v);         // uint32_t
errors::Error validateHistoricalEntries(const std::any& v);  // uint32_t
errors::Error validateBondDenom(const std::any& v);          // std::string
errors::Error validateMinCommissionRate(const std::any& v);  // math::LegacyDec
errors::Error validateKeyRotationFee(const std::any& v);     // framework::types::Coin

// Nanoseconds of the stored duration.
int64_t UnbondingTimeNanos(const Params& p);
void SetUnbondingTimeNanos(Params& p, int64_t ns);
// Nil for an empty text; a text that does not parse is its error.
errors::Result<math::LegacyDec> MinCommissionRateOf(const Params& p);
void SetMinCommissionRate(Params& p, const math::LegacyDec& rate);
// A missing fee or amount reads as a nil amount.
errors::Result<framework::types::Coin> KeyRotationFeeOf(const Params& p);
void SetKeyRotationFee(Params& p, const framework::types::Coin& fee);

}  // namespace framework::x::staking::keeper

#endif  // FRAMEWORK_X_STAKING_KEEPER_PARAMS_H_
