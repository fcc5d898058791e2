// Enumeration flags by value name.
#ifndef FRAMEWORK_AUTOCLI_FLAG_ENUM_H_
#define FRAMEWORK_AUTOCLI_FLAG_ENUM_H_

#include <memory>
#include <string>

#include "framework/autocli/flag/types.h"

namespace google::protobuf {
class EnumDescriptor;
class EnumValueDescriptor;
}  // namespace google::protobuf

namespace framework::autocli::flag {

// The value name shown and accepted: the enumeration's own prefix
// (BOND_STATUS_ for BondStatus) removed, then lower case with "-" between
// words ("unbonded").
std::string enumValueName(const google::protobuf::EnumDescriptor& e, const google::protobuf::EnumValueDescriptor& v);

// Names matched exactly and case-sensitively; "%s is not a valid value for
// enum %s. Valid values are: %s". Help type "BondStatus (unspecified |
// unbonded | unbonding | bonded)"; default the name of value 0.
std::shared_ptr<const Type> enumType(const google::protobuf::EnumDescriptor& e);

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_ENUM_H_
