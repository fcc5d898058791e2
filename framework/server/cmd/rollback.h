// rollback: undoes the last height of a stopped node, engine and
// application together, so that the block runs again after an incorrect
// application state transition.
#ifndef FRAMEWORK_SERVER_CMD_ROLLBACK_H_
#define FRAMEWORK_SERVER_CMD_ROLLBACK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/config/config.h"
#include "framework/cli/command.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/server/types/application.h"
#include "framework/store/types/multistore.h"

namespace framework::server::cmd {

// The engine's state (and with `hard` its last block) and the multistore
// back by one height. The engine's target height is read first and the
// multistore must hold that version before either store is written: a
// multistore that cannot follow would leave the engine one height below
// the application, and with `hard` the block gone too, a node that no
// longer starts. The height and app hash rolled back to.
errors::Result<std::pair<int64_t, core::Bytes>> RollbackStores(const engine::config::Config& config,
                                                               store::types::CommitMultiStore& cms, bool hard);

// "Rolled back state to height %d and hash %X".
std::string RollbackMessage(int64_t height, const core::Bytes& appHash);

// The command "rollback": RollbackStores over the application `appCreator`
// builds, which is closed (with its database) before the command returns.
// Prints "Rolled back state to height %d and hash %X" without a line break.
std::unique_ptr<cli::Command> NewRollbackCmd(types::AppCreator appCreator, const std::string& defaultHome);

}  // namespace framework::server::cmd

#endif  // FRAMEWORK_SERVER_CMD_ROLLBACK_H_
