// The exception types that stand for panics.
//
// Broken invariants and the misuse the store layers refuse are reported by
// throwing a Panic, which carries either an error value or a plain text, as
// the failing operation names it. The transaction runner catches them and
// turns them into errors: ErrorOutOfGas into the out-of-gas error, any other
// Panic into a recovered-panic error with its text. Nothing else should catch
// them.
#ifndef FRAMEWORK_ERRORS_PANIC_H_
#define FRAMEWORK_ERRORS_PANIC_H_

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "framework/errors/errors.h"
#include "framework/errors/stack.h"

namespace framework::errors {

class Panic : public std::exception {
 public:
  // A panic with a plain text.
  explicit Panic(std::string text) : text_(std::move(text)), stack_(CaptureStack(0)) {}
  // A panic with an error value; its text is the error's text.
  explicit Panic(Error err) : err_(std::move(err)), text_(err_.Message()), stack_(CaptureStack(0)) {}

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  // The error the panic carries; absent for a text panic.
  const Error& error() const { return err_; }
  // Return addresses from the panic's construction outward (its own
  // constructors included); empty for the out-of-gas signal.
  const std::vector<uintptr_t>& stack() const { return stack_; }

 protected:
  struct NoStack {};
  Panic(std::string text, NoStack) : text_(std::move(text)) {}

 private:
  Error err_;
  std::string text_;
  std::vector<uintptr_t> stack_;
};

// The panic payloads of the gas meters. Each carries the descriptor the
// caller gave to the failing charge (for example "ReadFlat"); the transaction
// runner tells them apart by type.
class GasPanic : public Panic {
 public:
  GasPanic(std::string text, std::string descriptor) : Panic(std::move(text)), descriptor_(std::move(descriptor)) {}
  const std::string& descriptor() const { return descriptor_; }

 protected:
  GasPanic(std::string text, std::string descriptor, NoStack n)
      : Panic(std::move(text), n), descriptor_(std::move(descriptor)) {}

 private:
  std::string descriptor_;
};

// The meter's limit was exceeded.
class ErrorOutOfGas : public GasPanic {
 public:
  explicit ErrorOutOfGas(std::string descriptor)
      : GasPanic("out of gas in location: " + descriptor, descriptor, NoStack{}) {}
};

// The consumed amount would pass the largest unsigned 64-bit value.
class ErrorGasOverflow : public GasPanic {
 public:
  explicit ErrorGasOverflow(std::string descriptor) : GasPanic("gas overflow in location: " + descriptor, descriptor) {}
};

// A refund larger than the consumed amount.
class ErrorNegativeGasConsumed : public GasPanic {
 public:
  explicit ErrorNegativeGasConsumed(std::string descriptor)
      : GasPanic("negative gas consumed in location: " + descriptor, descriptor) {}
};

}  // namespace framework::errors

#endif  // FRAMEWORK_ERRORS_PANIC_H_
