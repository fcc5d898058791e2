/*
 * Implements error kinds that keep their details as fields and build their text from them whenever
 * Message is called. Each New goes through Make, which puts a concrete node on the heap and hands
 * it back as a general Error, so callers can still find the kind behind it. The two protobuf
 * conversion kinds pass their cause through Present while they are constructed.
 */
#include "engine/types/errors/errors.h"

#include <memory>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::types::errors {
namespace {

template <typename T, typename... A>
Error Make(A&&... a) {
  // The node is created as T, not as its base, which is what lets a lookup by kind find it later.
  return Error(std::make_shared<T>(std::forward<A>(a)...));
}

// The conversion errors exist only around an actual failure.
Error Present(Error err, const char* kind) {
  // Panics instead of returning an error, since wrapping an absent error is a mistake in the
  // calling code.
  if (!err) throw framework::errors::Panic(fmt::format("{} needs an error to wrap", kind));
  return err;
}

}  // namespace

Error ErrInvalidCommitHeight::New(int64_t expected, int64_t actual) {
  return Make<ErrInvalidCommitHeight>(expected, actual);
}
std::string ErrInvalidCommitHeight::Message() const {
  return fmt::format("Invalid commit -- wrong height: {} vs {}", Expected, Actual);
}

Error ErrInvalidCommitSignatures::New(int64_t expected, int64_t actual) {
  return Make<ErrInvalidCommitSignatures>(expected, actual);
}
std::string ErrInvalidCommitSignatures::Message() const {
  return fmt::format("Invalid commit -- wrong set size: {} vs {}", Expected, Actual);
}

// The check sits in the initializer, so building the node directly, without New, cannot skip it.
ErrMsgToProto::ErrMsgToProto(std::string message_name, Error err)
    : MessageName(std::move(message_name)), Err(Present(std::move(err), "ErrMsgToProto")) {}
Error ErrMsgToProto::New(std::string message_name, Error err) {
  return Make<ErrMsgToProto>(std::move(message_name), std::move(err));
}
// Err is read without a test because the constructor refused an absent one.
std::string ErrMsgToProto::Message() const { return fmt::format("{} to proto error: {}", MessageName, Err.Message()); }

ErrMsgFromProto::ErrMsgFromProto(std::string message_name, Error err)
    : MessageName(std::move(message_name)), Err(Present(std::move(err), "ErrMsgFromProto")) {}
Error ErrMsgFromProto::New(std::string message_name, Error err) {
  return Make<ErrMsgFromProto>(std::move(message_name), std::move(err));
}
std::string ErrMsgFromProto::Message() const {
  return fmt::format("{} msg from proto error: {}", MessageName, Err.Message());
}

Error ErrNegativeField::New(std::string field) { return Make<ErrNegativeField>(std::move(field)); }
std::string ErrNegativeField::Message() const { return fmt::format("{} can't be negative", Field); }

Error ErrRequiredField::New(std::string field) { return Make<ErrRequiredField>(std::move(field)); }
std::string ErrRequiredField::Message() const { return fmt::format("{} is required", Field); }

Error ErrInvalidField::New(std::string field, std::string reason) {
  return Make<ErrInvalidField>(std::move(field), std::move(reason));
}
std::string ErrInvalidField::Message() const { return fmt::format("invalid field {} {}", Field, Reason); }

Error ErrWrongField::New(std::string field, Error err) { return Make<ErrWrongField>(std::move(field), std::move(err)); }
std::string ErrWrongField::Message() const {
  // This kind accepts an absent Err, so it has to be tested before its message is read.
  return fmt::format("wrong {}: {}", Field, Err ? Err.Message() : std::string("<nil>"));
}

}  // namespace engine::types::errors
