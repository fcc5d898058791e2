// The root commands of transactions and queries, to which the modules'
// commands are added (BasicManager::AddTxCommands / AddQueryCommands).
#ifndef FRAMEWORK_CLI_ROOTS_H_
#define FRAMEWORK_CLI_ROOTS_H_

#include <memory>

#include "framework/cli/command.h"

namespace framework::cli {

// "tx": no action of its own; an unknown subcommand is refused.
std::unique_ptr<Command> NewTxRootCmd();
// "query" (alias "q").
std::unique_ptr<Command> NewQueryRootCmd();

}  // namespace framework::cli

#endif  // FRAMEWORK_CLI_ROOTS_H_
