// Shared helpers of the fuzz targets.
//
// FUZZ_CHECK stops the run with a message when a property of a decoder does
// not hold (a round trip that changes the value, say): libFuzzer reports the
// abort as a crash and keeps the input.
#ifndef FUZZ_FUZZ_CHECK_H_
#define FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: FUZZ_CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace fuzz {

inline std::string_view AsView(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits the input at the first occurrence of `sep` (the input unchanged and
// an empty tail when there is none), so that one input can carry two fields.
inline std::pair<std::string_view, std::string_view> SplitAt(std::string_view in, char sep) {
  size_t i = in.find(sep);
  if (i == std::string_view::npos) return {in, std::string_view()};
  return {in.substr(0, i), in.substr(i + 1)};
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_CHECK_H_
