// The slashing parameters, their two checks, and the genesis record. The
// decimal fields hold LegacyDec's binary form (the scaled integer as text);
// an empty field reads as the absent (nil) value.
#ifndef FRAMEWORK_X_SLASHING_TYPES_PARAMS_H_
#define FRAMEWORK_X_SLASHING_TYPES_PARAMS_H_

#include <cstdint>
#include <string>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "framework/math/legacy_dec.h"
#include "halvoro/slashing/v1beta1/genesis.pb.h"
#include "halvoro/slashing/v1beta1/slashing.pb.h"

namespace framework::x::slashing::types {

using Params = ::halvoro::slashing::v1beta1::Params;
using ValidatorSigningInfo = ::halvoro::slashing::v1beta1::ValidatorSigningInfo;
using GenesisState = ::halvoro::slashing::v1beta1::GenesisState;
using MissedBlock = ::halvoro::slashing::v1beta1::MissedBlock;

inline constexpr int64_t DefaultSignedBlocksWindow = 100;
inline constexpr int64_t DefaultDowntimeJailSeconds = 600;
math::LegacyDec DefaultMinSignedPerWindow();
math::LegacyDec DefaultSlashFractionDoubleSign();
math::LegacyDec DefaultSlashFractionDowntime();

std::string DecToWire(const math::LegacyDec& d);
// Empty wire reads as nil; a malformed one is an error.
errors::Result<math::LegacyDec> DecFromWire(const std::string& wire);

// Signed nanoseconds of a protobuf duration and its "1m0s" text.
__int128 DurationNanos(const google::protobuf::Duration& d);
std::string DurationText(const google::protobuf::Duration& d);

Params NewParams(int64_t window, const math::LegacyDec& min_signed, int64_t jail_seconds,
                 const math::LegacyDec& double_sign, const math::LegacyDec& downtime);
Params DefaultParams();

// The parameter check (what an update must pass). Plain errors.
errors::Error Validate(const Params& p);

GenesisState DefaultGenesisState();
// The stricter genesis check of the parameters; the lists are not examined.
errors::Error ValidateGenesis(const GenesisState& gs);

}  // namespace framework::x::slashing::types

#endif  // FRAMEWORK_X_SLASHING_TYPES_PARAMS_H_
