// The node server's commands on the chain's root: start, the engine group
// "zarv" (node information, the engine's resets, bootstrap-state), export,
// version and rollback. The commands that read local files take the server
// Context's engine configuration for their paths.
#ifndef FRAMEWORK_SERVER_CMD_COMMANDS_H_
#define FRAMEWORK_SERVER_CMD_COMMANDS_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/server/cmd/export.h"
#include "framework/server/start/start.h"
#include "framework/server/types/application.h"

namespace framework::server::cmd {

// Adds, in this order: start (over `appCreator` and `opts`), zarv, export
// (over `appExport`, which may be empty), the framework's version and
// rollback.
void AddCommandsWithStartCmdOptions(cli::Command& root, const std::string& defaultHome,
                                    const types::AppCreator& appCreator, const types::AppExporter& appExport,
                                    start::StartCmdOptions opts);

// The group "zarv" (aliases "zarvik", "olvenar"): show-node-id,
// show-validator, show-address, version, unsafe-reset-all, reset-state and
// bootstrap-state.
std::unique_ptr<cli::Command> ZarvCommand(const types::AppCreator& appCreator);

std::unique_ptr<cli::Command> ShowNodeIDCmd();
// A key or state file that cannot be loaded ends the process, as the
// engine's loader does.
std::unique_ptr<cli::Command> ShowValidatorCmd();
std::unique_ptr<cli::Command> ShowAddressCmd();
// Four lines, keys sorted: ACI, BlockProtocol, P2PProtocol, Zarvik; then an
// empty line.
std::unique_ptr<cli::Command> VersionCmd();

}  // namespace framework::server::cmd

#endif  // FRAMEWORK_SERVER_CMD_COMMANDS_H_
