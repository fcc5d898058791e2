// Call-stack capture and symbolisation for wrapped errors.
#ifndef FRAMEWORK_ERRORS_STACK_H_
#define FRAMEWORK_ERRORS_STACK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace framework::errors {

// At most 32 return addresses, starting with the caller of the function that
// calls CaptureStack (`skip` further frames are dropped first).
std::vector<uintptr_t> CaptureStack(int skip);

struct Frame {
  std::string function;  // demangled, "unknown" when no function is there
  std::string file;      // full source path, empty when unknown
  int line = 0;
};

// Resolves a return address (looked up at address minus one).
Frame Symbolize(uintptr_t return_address);

// A source path as the build recorded it, made relative to the source root
// (also when it was recorded relative to the build folder).
std::string SourceRelativePath(std::string_view file);

}  // namespace framework::errors

#endif  // FRAMEWORK_ERRORS_STACK_H_
