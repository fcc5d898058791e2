// bootstrap-state: fills a stopped node's empty engine stores with the
// light client's state and commit at a height, for a node whose
// application state came from elsewhere (a snapshot restored by hand).
#ifndef FRAMEWORK_SERVER_CMD_BOOTSTRAP_STATE_H_
#define FRAMEWORK_SERVER_CMD_BOOTSTRAP_STATE_H_

#include <memory>

#include "framework/cli/command.h"
#include "framework/server/types/application.h"

namespace framework::server::cmd {

// Height 0 (the default) means the application's last commit: the
// application is built over its database to read it. The genesis comes
// from the genesis file, read as the application's document. No arguments.
std::unique_ptr<cli::Command> BootstrapStateCmd(types::AppCreator appCreator);

}  // namespace framework::server::cmd

#endif  // FRAMEWORK_SERVER_CMD_BOOTSTRAP_STATE_H_
