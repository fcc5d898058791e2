/*
 * Builds errors that carry a gRPC status code and text, and renders them as one line through the
 * code's name, so Status(5, "x") reads "rpc error: code = NotFound desc = x".
 */
#include "framework/errors/status.h"

#include <array>
#include <memory>

namespace framework::errors {

std::string_view GrpcCodeName(uint32_t code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",          "Unknown",            "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
      "Unimplemented", "Internal",     "Unavailable",        "DataLoss",        "Unauthenticated"};
  // The code is the index, so the order of kNames matters; 17 and above read "Unknown", just like
  // code 2.
  return code < kNames.size() ? kNames[code] : std::string_view("Unknown");
}

std::string StatusError::Message() const {
  return fmt::format("rpc error: code = {} desc = {}", GrpcCodeName(code_), message_);
}

Error Status(uint32_t code, std::string message) {
  return Error(std::make_shared<StatusError>(code, std::move(message)));
}

}  // namespace framework::errors
