// Conversions between canonical times and the protobuf Timestamp record,
// for the records of this folder.
#ifndef ENGINE_TYPES_PROTO_TIME_H_
#define ENGINE_TYPES_PROTO_TIME_H_

#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf

namespace engine::types {

// Fails for a year outside 1 to 9999, which the record cannot hold.
framework::errors::Result<google::protobuf::Timestamp> TimeToProto(framework::core::Time t);
// A time decoded from outside input: seconds outside years 1 to 9999 or
// nanos outside [0, 1e9) are refused, so that nothing built from decoded
// input fails to encode again.
framework::errors::Result<framework::core::Time> TimeFromProto(const google::protobuf::Timestamp& ts);
// The same for an optional field: an absent timestamp is the zero time
// (0001-01-01T00:00:00Z), not the Unix epoch.
framework::errors::Result<framework::core::Time> TimeFromProto(const google::protobuf::Timestamp* ts);

}  // namespace engine::types

#endif  // ENGINE_TYPES_PROTO_TIME_H_
