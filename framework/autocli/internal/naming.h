// The names AutoCLI gives commands, flags and enumeration values.
#ifndef FRAMEWORK_AUTOCLI_INTERNAL_NAMING_H_
#define FRAMEWORK_AUTOCLI_INTERNAL_NAMING_H_

#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class EnumDescriptor;
class EnumValueDescriptor;
class FieldDescriptor;
class MethodDescriptor;
}  // namespace google::protobuf

namespace framework::autocli::internal {

// `text` (trimmed) as delimited words in one case: a boundary falls between
// a lower-case letter and a capital, between a digit and a letter, and before
// the last capital of a run followed by a lower-case letter; a blank, "_",
// "-" or "." becomes one delimiter each. Bytes are judged one by one (ASCII
// letters and digits only): "IBCDenom" gives "ibc-denom", "v1beta1"
// "v1-beta1", "foo__bar" "foo--bar".
std::string ToDelimited(std::string_view text, char delimiter, bool upper);

// ToDelimited of the short name with "-", lower case.
std::string DescriptorKebabName(std::string_view short_name);
std::string DescriptorKebabName(const google::protobuf::FieldDescriptor& d);
std::string DescriptorKebabName(const google::protobuf::MethodDescriptor& d);
std::string DescriptorKebabName(const google::protobuf::Descriptor& d);

}  // namespace framework::autocli::internal

#endif  // FRAMEWORK_AUTOCLI_INTERNAL_NAMING_H_
