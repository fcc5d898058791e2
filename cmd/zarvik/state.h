// The state the engine's commands share: the engine configuration they run
// with, their logger and the node flags' values that are no configuration
// key. Created at program start; a command's pre-run replaces the
// configuration and the logger before the command runs, on the command's
// thread, and nothing changes them afterwards.
#ifndef CMD_ZARVIK_STATE_H_
#define CMD_ZARVIK_STATE_H_

#include <string>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"

namespace cmd::zarvik {

struct State {
  // DefaultConfig at start; ParseConfig's result once a command parsed it.
  engine::config::Config Config = engine::config::DefaultConfig();
  // The plain engine logger on standard output, through a synchronised writer.
  engine::libs::log::LoggerRef Logger;
  // The genesis_hash flag's bytes (decoded from hexadecimal); nothing reads
  // it to start the node.
  std::string GenesisHash;
};

State& PackageState();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_STATE_H_
