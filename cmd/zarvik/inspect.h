// The inspect command: read-only RPC over a stopped node's stores and
// indexers, without consensus, for a node that refuses to start.
#ifndef CMD_ZARVIK_INSPECT_H_
#define CMD_ZARVIK_INSPECT_H_

#include <memory>

#include "engine/config/config.h"
#include "framework/cli/command.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace cmd::zarvik {

// Opens the block store then the state store, reads the genesis file and
// builds the indexers, and serves until `ctx` ends. Every way out closes
// both stores; a failure before serving is returned.
framework::errors::Error runInspect(const framework::core::RequestContextRef& ctx,
                                    const engine::config::Config& config);

// runInspect under a context that SIGINT or SIGTERM ends.
std::unique_ptr<framework::cli::Command> NewInspectCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_INSPECT_H_
