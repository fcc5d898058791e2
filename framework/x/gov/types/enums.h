// How governance texts print an enumeration value: through %s its name (a
// number without a name as its decimal digits), through any other
// placeholder the decimal value of its low byte.
#ifndef FRAMEWORK_X_GOV_TYPES_ENUMS_H_
#define FRAMEWORK_X_GOV_TYPES_ENUMS_H_

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>

namespace framework::x::gov::types {

inline std::string EnumName(const google::protobuf::EnumDescriptor& d, int value) {
  const auto* v = d.FindValueByNumber(value);
  return v != nullptr ? v->name() : std::to_string(value);
}

inline std::string EnumLowByte(int value) { return std::to_string(static_cast<uint8_t>(value)); }

}  // namespace framework::x::gov::types

#endif  // FRAMEWORK_X_GOV_TYPES_ENUMS_H_
