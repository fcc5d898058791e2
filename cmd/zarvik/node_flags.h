// The engine's node flags, added to the command that starts a node.
#ifndef CMD_ZARVIK_NODE_FLAGS_H_
#define CMD_ZARVIK_NODE_FLAGS_H_

#include "framework/cli/command.h"

namespace cmd::zarvik {

// Adds the 22 node flags to the command's own flags, each named after the
// configuration key it sets ("rpc.laddr"; only p2p.external-address differs)
// with the current package configuration's value as its default. The
// genesis_hash flag takes hexadecimal and keeps its bytes in the package
// state.
void AddNodeFlags(framework::cli::Command& cmd);

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_NODE_FLAGS_H_
