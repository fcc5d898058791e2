// gRPC status errors: an error that answers a service call with a chosen
// status code and message, without depending on the gRPC library.
#ifndef FRAMEWORK_ERRORS_STATUS_H_
#define FRAMEWORK_ERRORS_STATUS_H_

#include <cstdint>
#include <string>

#include "framework/errors/errors.h"

namespace framework::errors {

// gRPC status codes named by the services.
inline constexpr uint32_t kGrpcInvalidArgument = 3;
inline constexpr uint32_t kGrpcNotFound = 5;
inline constexpr uint32_t kGrpcUnimplemented = 12;
inline constexpr uint32_t kGrpcInternal = 13;

class StatusError final : public ErrorValue {
 public:
  StatusError(uint32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  // The text as a status error reads: "rpc error: code = <Name> desc = <message>".
  std::string Message() const override;
  std::optional<GrpcStatus> OwnGRPCStatus(const Error&) const override { return GrpcStatus{code_, message_}; }
  uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  uint32_t code_;
  std::string message_;
};

// A status error of `code` with `message`.
Error Status(uint32_t code, std::string message);

template <typename... Args>
Error Statusf(uint32_t code, fmt::format_string<Args...> f, Args&&... args) {
  return Status(code, fmt::format(f, std::forward<Args>(args)...));
}

// The name of a status code as gRPC writes it ("InvalidArgument").
std::string_view GrpcCodeName(uint32_t code);

}  // namespace framework::errors

#endif  // FRAMEWORK_ERRORS_STATUS_H_
