// The commands that ask a running node over its RPC interface: status,
// and the block queries the chain places under its query group. Output is
// printed only once the answer is complete (the one exception: the
// "Falling back to latest block height:" line); "text" output is YAML made
// from the JSON.
#ifndef FRAMEWORK_SERVER_CMD_NODE_QUERY_H_
#define FRAMEWORK_SERVER_CMD_NODE_QUERY_H_

#include <memory>

#include "framework/cli/command.h"

namespace framework::server::cmd {

// The node's status in engine JSON (the default) or YAML ("-o text").
std::unique_ptr<cli::Command> StatusCommand();
// The block search; refused by the command line without --query.
std::unique_ptr<cli::Command> QueryBlocksCmd();
// A block by --type=height or --type=hash (the default); with no argument
// the latest block, whatever the type says.
std::unique_ptr<cli::Command> QueryBlockCmd();
// A block's execution results at a height (none: the latest).
std::unique_ptr<cli::Command> QueryBlockResultsCmd();

}  // namespace framework::server::cmd

#endif  // FRAMEWORK_SERVER_CMD_NODE_QUERY_H_
