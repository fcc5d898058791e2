// The distribution parameters and the genesis checks that need no store.
// Decimal fields hold the wire text of LegacyDec (the integer scaled by
// 10^18); an empty text is the absent value.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_PARAMS_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_PARAMS_H_

#include <string>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/dec_coin.h"
#include "halvoro/distribution/v1beta1/distribution.pb.h"
#include "halvoro/distribution/v1beta1/genesis.pb.h"

namespace framework::x::distribution::types {

using Params = ::halvoro::distribution::v1beta1::Params;
using FeePool = ::halvoro::distribution::v1beta1::FeePool;
using GenesisState = ::halvoro::distribution::v1beta1::GenesisState;

// LegacyDec to and from its wire text; an empty text reads as nil.
std::string DecToWire(const math::LegacyDec& d);
errors::Result<math::LegacyDec> DecFromWire(const std::string& wire);

// Community tax 0.02, both former proposer rewards 0, withdraw addresses on.
Params DefaultParams();

// Looks at the community tax only; the deprecated fields are the update
// message's business. Plain errors.
errors::Error ValidateBasic(const Params& p);

// Fails on any negative coin of the community pool.
errors::Error ValidateFeePool(const FeePool& fp);

// Default parameters, an empty pool and no records.
GenesisState DefaultGenesisState();
// The parameters' community-tax check, then the fee pool's; nothing else.
errors::Error ValidateGenesis(const GenesisState& gs);

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_PARAMS_H_
