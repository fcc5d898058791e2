// The engine's own command set: version, show-node-id and the whole
// "zarvik" tree.
#ifndef CMD_ZARVIK_COMMANDS_H_
#define CMD_ZARVIK_COMMANDS_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"

namespace cmd::zarvik {

// "0.39.0", then "+" and the build's commit when the build recorded one.
std::string EngineVersion();

// Prints EngineVersion, or with --verbose/-v the JSON of the engine,
// interface, block and peer-to-peer protocol versions. Reads no
// configuration.
std::unique_ptr<framework::cli::Command> NewVersionCmd();

// Prints the node ID of the configured node key, or with --libp2p its
// libp2p peer ID in base58.
std::unique_ptr<framework::cli::Command> NewShowNodeIDCmd();

// The root with every engine command below it, in the listing order.
std::unique_ptr<framework::cli::Command> NewZarvikCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_COMMANDS_H_
