// The governance parameters: the defaults (built once at start) and the
// stateless check of a parameter set.
#ifndef FRAMEWORK_X_GOV_TYPES_V1_PARAMS_H_
#define FRAMEWORK_X_GOV_TYPES_V1_PARAMS_H_

#include <google/protobuf/duration.pb.h>

#include <string>

#include "framework/errors/errors.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "halvoro/gov/v1/gov.pb.h"

namespace framework::x::gov::types::v1 {

using Params = ::halvoro::gov::v1::Params;

// Module-level defaults, computed on first use and never changed.
const math::Int& DefaultMinDepositTokens();           // 10000000
const math::Int& DefaultMinExpeditedDepositTokens();  // five times the above
const math::LegacyDec& DefaultQuorum();                 // 0.334
const math::LegacyDec& DefaultThreshold();              // 0.5
const math::LegacyDec& DefaultExpeditedThreshold();     // 0.667
const math::LegacyDec& DefaultVetoThreshold();          // 0.334
const math::LegacyDec& DefaultMinInitialDepositRatio(); // 0
const math::LegacyDec& DefaultProposalCancelRatio();    // 0.5
const math::LegacyDec& DefaultMinDepositRatio();        // 0.01
inline constexpr bool DefaultBurnProposalPrevote = false;
inline constexpr bool DefaultBurnVoteQuorom = false;
inline constexpr bool DefaultBurnVoteVeto = true;
inline constexpr char DefaultProposalCancelDestAddress[] = "";
inline constexpr int64_t DefaultPeriodSeconds = 172800;           // 48 h
inline constexpr int64_t DefaultExpeditedPeriodSeconds = 86400;   // 24 h

// Every decimal in its 18-digit text; both deposits one coin of the bond
// denomination as it stands at the call.
Params DefaultParams();

// The thirty checks in order; the first failure as a plain error. The
// misspelt "quorom" texts are the ones clients already match on, so they
// stay as they are.
errors::Error ValidateBasic(const Params& p);

// Go-style text of a protobuf duration ("48h0m0s"), saturated at the
// 64-bit nanosecond range.
std::string DurationText(const google::protobuf::Duration& d);

}  // namespace framework::x::gov::types::v1

#endif  // FRAMEWORK_X_GOV_TYPES_V1_PARAMS_H_
