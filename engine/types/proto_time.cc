/*
 * Puts the range checks of time::ToTimestamp and time::FromTimestamp around the protobuf record,
 * so that both directions refuse the same years and hand the error on.
 */
#include "engine/types/proto_time.h"

#include <google/protobuf/timestamp.pb.h>

#include "engine/types/time/time.h"

namespace engine::types {

framework::errors::Result<google::protobuf::Timestamp> TimeToProto(framework::core::Time t) {
  auto ts = time::ToTimestamp(t);
  if (!ts) return framework::errors::Fail(ts.error());
  google::protobuf::Timestamp pb;
  pb.set_seconds(ts->seconds);
  pb.set_nanos(ts->nanos);
  return pb;
}

framework::errors::Result<framework::core::Time> TimeFromProto(const google::protobuf::Timestamp& ts) {
  return time::FromTimestamp(time::Timestamp{ts.seconds(), ts.nanos()});
}

framework::errors::Result<framework::core::Time> TimeFromProto(const google::protobuf::Timestamp* ts) {
  // Checked before the dereference: an absent field is a value here, not an error.
  if (ts == nullptr) return framework::core::Time();
  return TimeFromProto(*ts);
}

}  // namespace engine::types
