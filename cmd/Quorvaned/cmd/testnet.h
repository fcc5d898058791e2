// The multi-node command: the home directories of a small local network of
// validators meant to run as separate processes, each with its key files,
// a funded account key (seed words in key_seed.json, 0600, never printed),
// a signed gentx, its own config.toml and app.toml with ports of its own,
// and one common genesis file holding every validator's gentx.
//
// Bad input (a negative count, a negative stake, fewer ports than nodes) is
// refused before anything is written. When making a node's directory, key
// files or account key fails, what this run made is removed; anything that
// was in the output directory before stays.
#ifndef CMD_QUORVANED_CMD_TESTNET_H_
#define CMD_QUORVANED_CMD_TESTNET_H_

#include <memory>

#include "framework/cli/command.h"

namespace cmd::quorvaned::cmd {

std::unique_ptr<framework::cli::Command> NewTestnetMultiNodeCmd();

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_TESTNET_H_
