// Binary flags: a file's content, hexadecimal or base64.
#ifndef FRAMEWORK_AUTOCLI_FLAG_BINARY_H_
#define FRAMEWORK_AUTOCLI_FLAG_BINARY_H_

#include <memory>

#include "framework/autocli/flag/types.h"

namespace framework::autocli::flag {

// The first that works: the whole file of that path, the text as
// hexadecimal (even length, either case), as standard padded base64;
// otherwise "input string is neither a valid file path, hex, or base64
// encoded".
std::shared_ptr<const Type> binaryType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_BINARY_H_
