/*
 * Builds the bare tx and query parent commands; each call returns a fresh one that the caller owns
 * and can extend.
 */
#include "framework/cli/roots.h"

namespace framework::cli {

std::unique_ptr<Command> NewTxRootCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "tx";
  cmd->Short = "Transactions subcommands";
  return cmd;
}

std::unique_ptr<Command> NewQueryRootCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "query";
  cmd->Aliases = {"q"};
  cmd->Short = "Querying subcommands";
  return cmd;
}

}  // namespace framework::cli
