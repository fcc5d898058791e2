// The command builder: the flag builder of the requests and the hooks
// through which generated commands reach the node and get their connection
// flags.
#ifndef FRAMEWORK_AUTOCLI_BUILDER_H_
#define FRAMEWORK_AUTOCLI_BUILDER_H_

#include <functional>
#include <memory>

#include "framework/autocli/flag/builder.h"
#include "framework/cli/command.h"
#include "framework/client/grpc_client_conn.h"
#include "framework/errors/result.h"

namespace framework::autocli {

struct Builder {
  // The flags of the requests; required to build a method command (its
  // codecs and resolvers complete, see flag::Builder::ValidateAndComplete).
  // Its FileResolver is where services are looked up.
  std::shared_ptr<const flag::Builder> FlagBuilder;
  // The connection a query command calls, read when the command runs.
  std::function<errors::Result<std::shared_ptr<const client::GRPCClientConn>>(cli::Command&)> GetClientConn;
  // Adds the connection flags of query commands; absent: none.
  std::function<void(cli::Command&)> AddQueryConnFlags;
  // Adds the transaction flags ("from" among them) of transaction commands;
  // absent: none.
  std::function<void(cli::Command&)> AddTxConnFlags;
};

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_BUILDER_H_
