// Writing UTF-8 (the JSON reader's encoder, for other readers of escapes).
#ifndef FRAMEWORK_CORE_UTF8_H_
#define FRAMEWORK_CORE_UTF8_H_

#include <cstdint>
#include <string>

namespace framework::core {

// Appends the code point's UTF-8 bytes; the caller keeps to valid code
// points (no surrogates, at most U+10FFFF).
void AppendUTF8(std::string& out, uint32_t cp);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_UTF8_H_
