// Field and message errors of the engine: failures of a check that callers
// recognise by kind (framework::errors::As<ErrRequiredField>(err)), not only
// by text. Each kind is an error node that carries the field or message name
// and builds its text from it; make one with its New.
#ifndef ENGINE_TYPES_ERRORS_ERRORS_H_
#define ENGINE_TYPES_ERRORS_ERRORS_H_

#include <cstdint>
#include <string>

#include "framework/errors/errors.h"

namespace engine::types::errors {

using framework::errors::Error;

// "Invalid commit -- wrong height: <expected> vs <actual>"
class ErrInvalidCommitHeight final : public framework::errors::ErrorValue {
 public:
  ErrInvalidCommitHeight(int64_t expected, int64_t actual) : Expected(expected), Actual(actual) {}
  static Error New(int64_t expected, int64_t actual);
  std::string Message() const override;
  int64_t Expected, Actual;
};

// "Invalid commit -- wrong set size: <expected> vs <actual>"
class ErrInvalidCommitSignatures final : public framework::errors::ErrorValue {
 public:
  ErrInvalidCommitSignatures(int64_t expected, int64_t actual) : Expected(expected), Actual(actual) {}
  static Error New(int64_t expected, int64_t actual);
  std::string Message() const override;
  int64_t Expected, Actual;
};

// "<message> to proto error: <err>"; unwraps to Err, which must be present.
class ErrMsgToProto final : public framework::errors::ErrorValue {
 public:
  ErrMsgToProto(std::string message_name, Error err);
  static Error New(std::string message_name, Error err);
  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  std::string MessageName;
  Error Err;
};

// "<message> msg from proto error: <err>"; unwraps to Err, which must be present.
class ErrMsgFromProto final : public framework::errors::ErrorValue {
 public:
  ErrMsgFromProto(std::string message_name, Error err);
  static Error New(std::string message_name, Error err);
  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  std::string MessageName;
  Error Err;
};

// "<field> can't be negative"
class ErrNegativeField final : public framework::errors::ErrorValue {
 public:
  explicit ErrNegativeField(std::string field) : Field(std::move(field)) {}
  static Error New(std::string field);
  std::string Message() const override;
  std::string Field;
};

// "<field> is required"
class ErrRequiredField final : public framework::errors::ErrorValue {
 public:
  explicit ErrRequiredField(std::string field) : Field(std::move(field)) {}
  static Error New(std::string field);
  std::string Message() const override;
  std::string Field;
};

// "invalid field <field> <reason>" (one blank before the reason, even an empty one)
class ErrInvalidField final : public framework::errors::ErrorValue {
 public:
  ErrInvalidField(std::string field, std::string reason) : Field(std::move(field)), Reason(std::move(reason)) {}
  static Error New(std::string field, std::string reason);
  std::string Message() const override;
  std::string Field, Reason;
};

// "wrong <field>: <err>" ("<nil>" for an absent Err). Only prints Err: it
// does not unwrap to it.
class ErrWrongField final : public framework::errors::ErrorValue {
 public:
  ErrWrongField(std::string field, Error err) : Field(std::move(field)), Err(std::move(err)) {}
  static Error New(std::string field, Error err);
  std::string Message() const override;
  std::string Field;
  Error Err;
};

}  // namespace engine::types::errors

#endif  // ENGINE_TYPES_ERRORS_ERRORS_H_
