// What every generated command shares: the group commands, the method
// command around its request, and the walk over a service descriptor that
// makes one command per method.
#ifndef FRAMEWORK_AUTOCLI_COMMON_H_
#define FRAMEWORK_AUTOCLI_COMMON_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/autocli/builder.h"
#include "framework/cli/command.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
class MethodDescriptor;
}  // namespace google::protobuf

namespace halvoro::autocli::v1 {
class RpcCommandOptions;
class ServiceCommandDescriptor;
}  // namespace halvoro::autocli::v1

namespace framework::autocli {

enum class Kind { kQuery, kTx };

// What a method command does with the request built from its arguments.
using ExecFunc = std::function<errors::Error(cli::Command& cmd, google::protobuf::Message& request)>;

// A group: use text, short text, suggestions within two edits, and the group
// run action (the help, or the unknown-command error with suggestions).
std::unique_ptr<cli::Command> topLevelCmd(std::string use, std::string short_text);

// The sub-command whose use line or one of whose aliases is `name` or starts
// with `name` and a blank, in name order; null when none is.
cli::Command* findSubCommand(cli::Command& cmd, const std::string& name);

// The command of one method (options may be null): use, short text
// ("Execute the %s RPC method" by default), long, example, aliases,
// suggest-for, deprecated and version texts from the options; the request's
// flags and positional arguments; usage silenced on failure. Run, it lets
// the request's values read the running command's context, builds the
// request, hands a signer given as a flag or argument to "from", and calls
// `exec`.
errors::Result<std::unique_ptr<cli::Command>> buildMethodCommandCommon(
    const Builder& builder, const google::protobuf::MethodDescriptor& method,
    const halvoro::autocli::v1::RpcCommandOptions* options, ExecFunc exec);

// The walk shared by AddQueryServiceCommands and AddMsgServiceCommands.
errors::Error addServiceCommands(const Builder& builder, cli::Command& cmd,
                                 const halvoro::autocli::v1::ServiceCommandDescriptor& descriptor, Kind kind);

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_COMMON_H_
