// The request message of a generated command as flags and positional
// arguments, and the names the generated commands and flags take.
//
// A request field becomes a flag named by its kebab-case name (or the name
// its flag options give), unless a positional argument names it. Flags are
// made for the scalar kinds (signed and unsigned integers, bool, string,
// enums by value name or number), for lists of those (one flag repeated or
// comma-separated) and for a page request (page-offset, page-limit,
// page-count-total, page-reverse). Other fields (bytes, messages other than
// the page request, maps, floating point) get no flag and stay unset.
#ifndef FRAMEWORK_AUTOCLI_FLAG_H_
#define FRAMEWORK_AUTOCLI_FLAG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cli/command.h"
#include "framework/cli/flags.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace halvoro::autocli::v1 {
class RpcCommandOptions;
}  // namespace halvoro::autocli::v1

namespace framework::autocli {

// `text` (trimmed) as delimited words in one case: a boundary falls between
// a lower-case letter and a capital, between a digit and a letter, and before
// the last capital of a run followed by a lower-case letter; a blank, "_",
// "-" or "." becomes one delimiter. "DelegatorValidators" gives
// "delegator-validators", "IBCDenom" "ibc-denom", "v1beta1" "v1-beta1".
std::string ToDelimited(std::string_view text, char delimiter, bool upper);

// ToDelimited with "-", lower case: the flag name of a field, the command
// name of a method.
std::string DescriptorKebabName(std::string_view name);

// Where a generated command's request comes from: filled once when the
// command is built, read when it runs. The flags live on the command's flag
// set, which outlives the binder's use.
class MessageBinder {
 public:
  // The argument-count rule of the command: exactly as many arguments as
  // positional fields, one fewer when the last is optional, or at least that
  // many when the last takes the rest.
  cli::ArgsFunc ArgsRule;

  // Fills `msg` (of the bound type) from the parsed flags and `args`. A text
  // that does not parse for its field fails with the field's name and the
  // parse error.
  errors::Error BuildMessage(const std::vector<std::string>& args, google::protobuf::Message& msg) const;

 private:
  friend errors::Result<std::shared_ptr<MessageBinder>> AddMessageFlags(
      cli::FlagSet& flags, const google::protobuf::Descriptor& type,
      const halvoro::autocli::v1::RpcCommandOptions& options, const std::string& prefix);

  struct FieldFlag {
    const google::protobuf::FieldDescriptor* field;
    const cli::Flag* flag;                 // null for the page request
    std::shared_ptr<MessageBinder> page;  // the page request's own flags
  };
  const cli::FlagSet* flag_set_ = nullptr;
  std::vector<const google::protobuf::FieldDescriptor*> positional_;
  bool varargs_ = false;
  std::vector<FieldFlag> flags_;
};

// Registers the flags of `type`'s fields on `flags` (names after `prefix`
// unless the options name them) and returns their binder. Fails on a
// positional argument for a field the message lacks ("can't find field %s
// in %s"), a varargs or optional argument that is not the last ("varargs
// positional argument %s must be the last argument", "optional positional
// argument %s must be the last argument"), one both varargs and optional
// ("positional argument %s can't be both optional and varargs"), a flag
// option for a field the message lacks ("can't find field %s on %s
// specified as a flag"), or a default that its flag refuses.
errors::Result<std::shared_ptr<MessageBinder>> AddMessageFlags(cli::FlagSet& flags,
                                                               const google::protobuf::Descriptor& type,
                                                               const halvoro::autocli::v1::RpcCommandOptions& options,
                                                               const std::string& prefix);

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_FLAG_H_
