// The query commands made from a module's query service: one command per
// method, whose flags and arguments fill the request (framework/autocli/
// flag/builder.h), which calls the method on the node and prints the answer.
#ifndef FRAMEWORK_AUTOCLI_QUERY_H_
#define FRAMEWORK_AUTOCLI_QUERY_H_

#include <functional>
#include <memory>
#include <string>

#include "framework/autocli/flag/builder.h"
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

struct Builder {
  // The flags of the requests; required to build a method command (its
  // codecs and resolvers complete, see flag::Builder::ValidateAndComplete).
  std::shared_ptr<const flag::Builder> FlagBuilder;
  // The connection a query command calls, read when the command runs.
  std::function<errors::Result<std::shared_ptr<const client::GRPCClientConn>>(cli::Command&)> GetClientConn;
  // Adds the connection flags of query commands; absent: none.
  std::function<void(cli::Command&)> AddQueryConnFlags;
};

// The connection of the client context the command carries, with the
// command's persistent flags read over it (--node reaches the node's RPC
// interface); its errors come back unchanged.
errors::Result<std::shared_ptr<const client::GRPCClientConn>> GetClientQueryConn(cli::Command& cmd);

// A query answer as the query commands print it: JSON with fields in
// declaration order, enumerations by name, two-space indented unless
// `indent` is false; durations as hours, minutes and seconds ("504h0m0s"),
// decimal coins as their 18-digit decimal and denomination
// ("0.000000000000000001ulumo"). A decimal coin whose amount is not a
// non-negative integer or that has no denomination fails, as "cannot
// marshal response %v: %w".
errors::Result<std::string> MarshalQueryResponse(const google::protobuf::Message& response, bool indent);

// Adds to `cmd` the method commands of the descriptor's service, in the
// service's declaration order, and those of its sub-command groups (an
// existing sub-command of a group's name is filled in place). Methods with
// `skip` get none; an existing command of a method command's name wins.
// Fails with "can't find service %s: %v" when the service is not compiled
// into the program and "rpc method %q not found for service %q" for an
// option naming a method the service lacks.
errors::Error AddQueryServiceCommands(const Builder& builder, cli::Command& cmd,
                                      const halvoro::autocli::v1::ServiceCommandDescriptor& descriptor);

// The command of one query method (options may be null): its use is the
// options' or the method's name in kebab case, its short text the options'
// or "Execute the <Method> RPC method". Run, it builds the request, calls
// "/<service>/<Method>" at --height (0: the latest) and prints the answer
// as two-space indented JSON in field order ("--no-indent": one line), or
// as YAML for the output "text". Usage is not printed on failure.
errors::Result<std::unique_ptr<cli::Command>> BuildQueryMethodCommand(
    const Builder& builder, const google::protobuf::MethodDescriptor& method,
    const halvoro::autocli::v1::RpcCommandOptions* options);

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_QUERY_H_
