// Per-type message operations that generated messages cannot carry as
// methods: the stateless check (ValidateBasic) of a message type, found by
// its full protobuf name, so a same-named message of another descriptor
// pool finds it too.
//
// Registered while the program initialises, read-only afterwards (no lock).
#ifndef FRAMEWORK_TYPES_MSG_H_
#define FRAMEWORK_TYPES_MSG_H_

#include <functional>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::types {

using ValidateBasicFunc = std::function<errors::Error(const google::protobuf::Message& msg)>;

// A later registration for the same name replaces the earlier one; an empty
// function removes the check.
void RegisterValidateBasic(std::string full_name, ValidateBasicFunc fn);
// The message type's check, or null when it has none.
const ValidateBasicFunc* HasValidateBasic(const google::protobuf::Message& msg);
// The same by the type's full name.
const ValidateBasicFunc* FindValidateBasic(std::string_view full_name);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_MSG_H_
