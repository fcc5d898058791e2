// Timestamp flags: RFC 3339 date and time.
#ifndef FRAMEWORK_AUTOCLI_FLAG_TIMESTAMP_H_
#define FRAMEWORK_AUTOCLI_FLAG_TIMESTAMP_H_

#include <memory>

#include "framework/autocli/flag/types.h"

namespace framework::autocli::flag {

// With an offset or Z, fractional seconds accepted; shown in UTC without
// the fraction.
std::shared_ptr<const Type> timestampType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_TIMESTAMP_H_
