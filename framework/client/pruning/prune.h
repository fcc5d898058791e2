// `prune`: deletes old versions of a stopped node's application state in
// one go, keeping the most recent heights of a pruning method. The
// application is built over its database as the node would build it, so
// that the root multistore with all its trees is mounted and loaded.
//
// The command reads its own flags only, never the node's configuration
// files: every application setting it is not given keeps its default.
#ifndef FRAMEWORK_CLIENT_PRUNING_PRUNE_H_
#define FRAMEWORK_CLIENT_PRUNING_PRUNE_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/server/types/application.h"

namespace framework::client::pruning {

std::unique_ptr<cli::Command> Cmd(server::types::AppCreator appCreator, const std::string& defaultNodeHome);

}  // namespace framework::client::pruning

#endif  // FRAMEWORK_CLIENT_PRUNING_PRUNE_H_
