// The instant type lives in framework/core (the engine links it without the
// framework's types); this name keeps the framework's own spelling.
#ifndef FRAMEWORK_TYPES_TIME_H_
#define FRAMEWORK_TYPES_TIME_H_

#include "framework/core/time.h"

namespace framework::types {

using core::DaysIn;
using core::ParseRFC3339;
using core::Time;

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_TIME_H_
