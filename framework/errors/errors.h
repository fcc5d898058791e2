// Coded errors: the error value of the whole system.
//
// An Error is a cheap, immutable, shared handle to an error node; a
// default-constructed Error is *absent* and means success. Nodes come in
// kinds (registered, wrapped, stack carrier, plain text, ...) and each
// kind answers a set of optional capabilities, which the mapping functions
// (ACIInfo, GRPCStatusOf, Is, IsOf) look for one at a time:
//   code       ACICode()      a numeric code inside a codespace
//   codespace  Codespace()    the name of the defining module or library
//   cause      HasCause()     the next error inward (which may be absent)
//   unpack     Unpack()       several bundled errors
//   stack      StackTrace()   return addresses captured at the first wrap
//
// Registered errors are created once at start-up with Register and compared
// by identity, never by their fields. Wrap adds context; a wrapped error
// reads as "context: inner text". A chain carries exactly one call stack,
// captured by its first Wrap.
//
// Fallible calls return Error (absent on success) or Result<T>
// (framework/errors/result.h). Broken invariants throw the panic types of
// framework/errors/panic.h.
//
// Registered errors defined as namespace-scope globals must not be copied
// during the static initialisation of another translation unit; bind them by
// reference there instead.
#ifndef FRAMEWORK_ERRORS_ERRORS_H_
#define FRAMEWORK_ERRORS_ERRORS_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace framework::errors {

class ErrorValue;

// gRPC status codes used by the error layer.
inline constexpr uint32_t kGrpcUnknown = 2;

// A gRPC status without any dependency on the gRPC library.
struct GrpcStatus {
  uint32_t code = 0;
  std::string message;
};

class Error {
 public:
  Error() = default;  // absent
  explicit Error(std::shared_ptr<const ErrorValue> v) : v_(std::move(v)) {}

  // True when an error is present.
  explicit operator bool() const { return v_ != nullptr; }
  bool IsAbsent() const { return v_ == nullptr; }

  // The error's full text; empty for an absent error.
  std::string Message() const;

  // Identity of the node; two handles of one registered error are equal.
  bool operator==(const Error& o) const { return v_ == o.v_; }

  // Wrap and Wrapf (below) applied to this error, mostly a registered one:
  // ErrInvalidAddress.Wrap("empty address string"). Unlike the free
  // functions, their own frame stays the innermost of the captured stack.
  [[gnu::noinline]] Error Wrap(std::string desc) const;
  template <typename... Args>
  Error Wrapf(fmt::format_string<Args...> f, Args&&... args) const {
    if (!v_) return Error();
    return Wrap(fmt::format(f, std::forward<Args>(args)...));
  }

  const ErrorValue* get() const { return v_.get(); }
  const ErrorValue* operator->() const { return v_.get(); }

 private:
  std::shared_ptr<const ErrorValue> v_;
};

// Base of every error node. Nodes are immutable once built.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;

  virtual std::string Message() const = 0;

  // code capability
  virtual std::optional<uint32_t> ACICode() const { return std::nullopt; }
  // codespace capability
  virtual std::optional<std::string> Codespace() const { return std::nullopt; }
  // cause capability: HasCause says whether the node has one at all; the
  // cause itself may be absent.
  virtual bool HasCause() const { return false; }
  virtual Error Cause() const { return Error(); }
  // unpack capability
  virtual const std::vector<Error>* Unpack() const { return nullptr; }
  // stack capability
  virtual const std::vector<uintptr_t>* StackTrace() const { return nullptr; }
  // The node's own identity test, when it has one (Is capability).
  virtual std::optional<bool> IsTarget(const Error& /*self*/, const Error& /*target*/) const { return std::nullopt; }
  // The node's own gRPC status, when it has one.
  virtual std::optional<GrpcStatus> OwnGRPCStatus(const Error& /*self*/) const { return std::nullopt; }
  // Text form for the "%+v" verb (verbose) and "%v" verb; defaults to the text.
  virtual std::string Format(bool /*plus*/) const { return Message(); }
};

// A registered error: codespace, code, description and gRPC code.
class RegisteredError final : public ErrorValue {
 public:
  RegisteredError(std::string codespace, uint32_t code, uint32_t grpc_code, std::string desc)
      : codespace_(std::move(codespace)), code_(code), desc_(std::move(desc)), grpc_code_(grpc_code) {}

  std::string Message() const override { return desc_; }
  std::optional<uint32_t> ACICode() const override { return code_; }
  std::optional<std::string> Codespace() const override { return codespace_; }
  std::optional<bool> IsTarget(const Error& self, const Error& target) const override;
  std::optional<GrpcStatus> OwnGRPCStatus(const Error& self) const override;

  const std::string& codespace() const { return codespace_; }
  uint32_t code() const { return code_; }
  const std::string& desc() const { return desc_; }
  uint32_t grpc_code() const { return grpc_code_; }

 private:
  std::string codespace_;
  uint32_t code_;
  std::string desc_;
  uint32_t grpc_code_;
};

// ---- construction -------------------------------------------------------

// A plain error without a code, whose text is `text`. Each call makes a new
// identity.
Error New(std::string text);

// `e`, kept to the end of the process and never destroyed: for a global
// error that threads still running at exit may copy (a connection's
// routines), which a destroyed global would leave them reading freed memory.
inline const Error& Immortal(Error e) { return *new Error(std::move(e)); }

// A plain error with formatted text.
template <typename... Args>
Error Newf(fmt::format_string<Args...> f, Args&&... args) {
  return New(fmt::format(f, std::forward<Args>(args)...));
}

// An error whose whole text is `text` and that unwraps to `cause` (a
// formatted text that embeds the cause's text, such as "out of range: %w").
Error WithCause(std::string text, Error cause);

// An error that bundles several (the unpack capability); absent errors in the
// list are dropped and an all-absent list gives an absent error.
Error Join(std::vector<Error> errs);

// Registers a new coded error under "codespace:code". A key already taken is
// overwritten after a note on standard error, unless the environment variable
// HALVORO_SDK_SUPPRESS_DUPLICATE_ERROR_CODE_LOG is exactly "true".
Error RegisterWithGRPCCode(std::string_view codespace, uint32_t code, uint32_t grpc_code, std::string_view desc);
// RegisterWithGRPCCode with the gRPC code Unknown (2).
Error Register(std::string_view codespace, uint32_t code, std::string_view desc);

// Wraps an error with context; an absent error gives an absent result. The
// first wrap of a chain captures the call stack.
Error Wrap(const Error& err, std::string desc);

template <typename... Args>
Error Wrapf(const Error& err, fmt::format_string<Args...> f, Args&&... args) {
  if (!err) return Error();
  return Wrap(err, fmt::format(f, std::forward<Args>(args)...));
}

// ---- inspection ---------------------------------------------------------

// The standard chain test: walks `err` and everything it unwraps to; a node
// identical to `target`, or one whose own identity test accepts it, matches.
bool Is(const Error& err, const Error& target);

// The first node of kind T (an ErrorValue subclass) in `err`'s chain, found
// the way Is walks it (causes, then bundled errors depth first); null when
// there is none. The node lives as long as `err` does.
template <typename T>
const T* As(const Error& err) {
  Error cur = err;
  while (cur) {
    if (const auto* hit = dynamic_cast<const T*>(cur.get())) return hit;
    if (const auto* list = cur->Unpack()) {
      for (const Error& e : *list) {
        if (const T* hit = As<T>(e)) return hit;
      }
      return nullptr;
    }
    if (!cur->HasCause()) return nullptr;
    cur = cur->Cause();
  }
  return nullptr;
}

// True when `received` is present and Is(received, t) holds for some target.
bool IsOf(const Error& received, std::initializer_list<Error> targets);

// The codespace, code and log that a failed ACI response carries. With
// `debug` the log is the verbose form (with the call stack).
struct ACIInfoResult {
  std::string codespace;
  uint32_t code = 0;
  std::string log;
};
ACIInfoResult ACIInfo(const Error& err, bool debug);

// The gRPC status of an error (Unknown with the text for uncoded errors).
GrpcStatus GRPCStatusOf(const Error& err);

// Formatting as the "%v" (plus = false) and "%+v" (plus = true) verbs.
std::string Format(const Error& err, bool plus);

// Panics (framework::errors::Panic) with an error wrapping `err` when it is
// present; for interface methods whose error result is always absent.
void AssertNil(const Error& err);

// ---- built-in errors of the codespace "undefined" ------------------------

inline constexpr std::string_view kUndefinedCodespace = "undefined";
extern const Error errInternal;       // undefined:1 "internal"
extern const Error ErrStopIterating;  // undefined:2 "stop iterating"
extern const Error ErrPanic;          // undefined:111222 "panic"

}  // namespace framework::errors

#endif  // FRAMEWORK_ERRORS_ERRORS_H_
