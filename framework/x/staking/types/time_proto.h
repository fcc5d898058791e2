// Instants in the protobuf timestamp form of the staking records.
#ifndef FRAMEWORK_X_STAKING_TYPES_TIME_PROTO_H_
#define FRAMEWORK_X_STAKING_TYPES_TIME_PROTO_H_

#include <google/protobuf/timestamp.pb.h>

#include "framework/core/time.h"

namespace framework::x::staking::types {

inline void TimeToProto(const core::Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.UnixSeconds());
  out->set_nanos(t.Nanosecond());
}

// An absent timestamp reads as the Unix epoch, as its empty wire form does.
inline core::Time TimeFromProto(const google::protobuf::Timestamp& ts) { return core::Time::Unix(ts.seconds(), ts.nanos()); }

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_TIME_PROTO_H_
