// Result<T>: the value of a fallible call, or its error.
//
// A function that can fail and yields nothing returns Error (absent on
// success). One that yields a value returns Result<T>; its error is always
// present when it holds no value. Use Fail(err) to return an error:
//   Result<Int> ParseInt(std::string_view s) {
//     if (s.empty()) return Fail(errors::New("empty"));
//     return Int(...);
//   }
#ifndef FRAMEWORK_ERRORS_RESULT_H_
#define FRAMEWORK_ERRORS_RESULT_H_

#include <expected>

#include "framework/errors/errors.h"

namespace framework::errors {

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// The error of a result, absent when it holds a value.
template <typename T>
Error ErrorOf(const Result<T>& r) {
  return r.has_value() ? Error() : r.error();
}

}  // namespace framework::errors

#endif  // FRAMEWORK_ERRORS_RESULT_H_
