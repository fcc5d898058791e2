// Hexadecimal text to bytes, with the messages users see for bad input.
#ifndef FRAMEWORK_CORE_HEX_H_
#define FRAMEWORK_CORE_HEX_H_

#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::core {

// Digits of either case; "encoding/hex: invalid byte: U+0058 'X'" for the
// first character that is none, "encoding/hex: odd length hex string" for
// an odd count of digits.
errors::Result<Bytes> DecodeHex(std::string_view hex);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_HEX_H_
