// The client side of the root command: the keyring and transaction
// configuration a command gets, and the "keys" group.
#ifndef CMD_QUORVANED_CMD_CLIENT_CMDS_H_
#define CMD_QUORVANED_CMD_CLIENT_CMDS_H_

#include <memory>

#include "framework/cli/command.h"
#include "framework/client/context.h"

namespace cmd::quorvaned::cmd {

// The keyring service name of this program.
inline constexpr char kKeyringServiceName[] = "Quorvaned";

// For a command with both keyring flags: the application's codec, interface
// registry and transaction configuration. Other commands are left as they
// are, so they start without resolving the application. The keyring itself
// comes from the flags and client.toml (the root pre-run).
void PrepareClientContext(framework::cli::Command& cmd, framework::client::Context& ctx);

// The "keys" group over the process's standard input.
std::unique_ptr<framework::cli::Command> KeysCommand();

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_CLIENT_CMDS_H_
