// The JSON value reader lives in framework/core (the engine links it without
// the codec library); this name keeps the codec's own spelling.
#ifndef FRAMEWORK_CODEC_JSON_VALUE_H_
#define FRAMEWORK_CODEC_JSON_VALUE_H_

#include "framework/core/json_value.h"

namespace framework::codec {

using core::JSONValue;
using core::kMaxJSONDepth;
using core::ParseJSON;
using core::WriteJSON;

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_JSON_VALUE_H_
