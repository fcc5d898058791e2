// The query commands made from a module's query service: one command per
// method, whose flags and arguments fill the request (framework/autocli/
// flag/builder.h), which calls the method on the node and prints the answer.
#ifndef FRAMEWORK_AUTOCLI_QUERY_H_
#define FRAMEWORK_AUTOCLI_QUERY_H_

#include <memory>
#include <string>

#include "framework/autocli/builder.h"
#include "framework/cli/command.h"
#include "framework/client/grpc_client_conn.h"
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

// The connection of the client context the command carries, with the
// command's persistent flags read over it (--node reaches the node's RPC
// interface); its errors come back unchanged.
errors::Result<std::shared_ptr<const client::GRPCClientConn>> GetClientQueryConn(cli::Command& cmd);

// A query answer as the query commands print it: JSON with fields in
// declaration order, enumerations by name, two-space indented unless
// `indent` is false; durations as hours, minutes and seconds ("504h0m0s"),
// decimal coins as their 18-digit decimal and denomination
// ("0.000000000000000001ulumo"). A decimal coin whose amount is negative or
// whose denomination is invalid fails, as "cannot marshal response %v:
// invalid decimal coin %s".
errors::Result<std::string> MarshalQueryResponse(const google::protobuf::Message& response, bool indent);

// Prints query output on the command's output: the JSON, or YAML when the
// output format (the client context's, or the "output" flag when that is
// empty or given) is "text"; trimmed, with one line break.
errors::Error outOrStdoutFormat(cli::Command& cmd, const std::string& json);

// Adds to `cmd` the method commands of the descriptor's service, in the
// service's declaration order, and those of its sub-command groups (an
// existing sub-command of a group's name is filled in place). Methods with
// `skip`, or added in a newer release than the program's module, get none;
// an existing command of a method command's name wins. Fails with "can't
// find service %s: %v" when the service is not compiled into the program and
// "rpc method %q not found for service %q" for an option naming a method the
// service lacks.
errors::Error AddQueryServiceCommands(const Builder& builder, cli::Command& cmd,
                                      const halvoro::autocli::v1::ServiceCommandDescriptor& descriptor);

// The command of one query method (options may be null). Run, it builds the
// request, calls "/<service>/<Method>" at --height (0: the latest) and
// prints the answer as two-space indented JSON in field order
// ("--no-indent": one line), or as YAML for the output "text". The call's
// error comes back unchanged, without usage.
errors::Result<std::unique_ptr<cli::Command>> BuildQueryMethodCommand(
    const Builder& builder, const google::protobuf::MethodDescriptor& method,
    const halvoro::autocli::v1::RpcCommandOptions* options);

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_QUERY_H_
