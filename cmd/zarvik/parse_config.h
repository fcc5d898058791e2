// The engine configuration of a command, from the process's settings
// registry (config.toml, the bound flags and the environment, as the root
// prepared by framework::cli::PrepareBaseCmd holds them).
#ifndef CMD_ZARVIK_PARSE_CONFIG_H_
#define CMD_ZARVIK_PARSE_CONFIG_H_

#include "engine/config/config.h"
#include "framework/cli/command.h"
#include "framework/errors/result.h"

namespace cmd::zarvik {

// DefaultConfig with the registry's settings decoded over it (a decoding
// error comes back unchanged; the flag p2p.external-address sets
// p2p.external_address); rooted at the home: ZRKHOME when set, else OVHOME
// (after one error line "Deprecated environment variable OVHOME identified.
// ZRKHOME should be used instead."), else the command's home flag (whose
// absence is the flag lookup's error); the home laid out (EnsureRoot, which
// ends the process when it cannot make a folder); then validated, a failure
// reading "error in config file: <error>".
framework::errors::Result<engine::config::Config> ParseConfig(framework::cli::Command& cmd);

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_PARSE_CONFIG_H_
