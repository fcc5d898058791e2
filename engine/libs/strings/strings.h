// Small text helpers.
#ifndef ENGINE_LIBS_STRINGS_STRINGS_H_
#define ENGINE_LIBS_STRINGS_STRINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace engine::libs::strings {

// Splits at every separator, trims the cut set from both ends of each piece
// and keeps the non-empty pieces; an empty text gives an empty list.
std::vector<std::string> SplitAndTrimEmpty(std::string_view s, std::string_view sep, std::string_view cutset);

// Not empty, and every byte in 32..126.
bool IsASCIIText(std::string_view s);

// Removes every space; any other byte outside 33..126 is a caller's breach
// and throws Panic "non-ASCII (non-tab) char 0x<XX>". Test IsASCIIText first.
std::string ASCIITrim(std::string_view s);

}  // namespace engine::libs::strings

#endif  // ENGINE_LIBS_STRINGS_STRINGS_H_
