// The periods added to the instants of proposal records.
#ifndef FRAMEWORK_X_GOV_KEEPER_TIME_UTIL_H_
#define FRAMEWORK_X_GOV_KEEPER_TIME_UTIL_H_

#include <google/protobuf/duration.pb.h>

#include "framework/core/time.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::gov::keeper {

using staking::types::TimeFromProto;
using staking::types::TimeToProto;

// Periods are validated positive and bounded when parameters are set.
inline core::Time AddPeriod(const core::Time& t, const google::protobuf::Duration& d) {
  return core::Time::Unix(t.UnixSeconds() + d.seconds(), int64_t{t.Nanosecond()} + d.nanos());
}

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_TIME_UTIL_H_
