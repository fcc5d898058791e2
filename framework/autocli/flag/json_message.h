// Flags of other message fields: protobuf JSON, inline or from a .json file.
#ifndef FRAMEWORK_AUTOCLI_FLAG_JSON_MESSAGE_H_
#define FRAMEWORK_AUTOCLI_FLAG_JSON_MESSAGE_H_

#include <memory>

#include "framework/autocli/flag/types.h"

namespace google::protobuf {
class Descriptor;
}  // namespace google::protobuf

namespace framework::autocli::flag {

// A text ending in ".json" (lower case) names a file read whole; otherwise
// the text is the JSON. Read with the protobuf JSON mapping over the
// builder's type resolver, unknown fields refused. Help type
// "<full name> (json)".
std::shared_ptr<const Type> jsonMessageFlagType(const google::protobuf::Descriptor& d);

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_JSON_MESSAGE_H_
