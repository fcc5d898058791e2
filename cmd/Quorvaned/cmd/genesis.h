// The "genesis" group: checking a genesis file and funding its accounts.
#ifndef CMD_QUORVANED_CMD_GENESIS_H_
#define CMD_QUORVANED_CMD_GENESIS_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/client/context.h"

namespace cmd::quorvaned::cmd {

// "genesis" with "validate", "add-genesis-account" and
// "bulk-add-genesis-account". The application's codec, module basics and
// address codec are resolved when one of them runs, not while the tree is
// built, so commands that need none start without that work. They work
// under the root's home (its persistent "home" flag).
std::unique_ptr<framework::cli::Command> GenesisCommand();

// "init [moniker]" over the application's module basics, resolved in the
// same way when it runs.
std::unique_ptr<framework::cli::Command> InitCommand(const std::string& default_home);

// The root's query and tx groups completed with the modules' own commands
// (framework::autocli::EnhanceRootCommand over the application's modules
// and address codecs).
framework::errors::Error EnhanceRootCommand(framework::cli::Command& root, const framework::client::Context& client_ctx);

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_GENESIS_H_
