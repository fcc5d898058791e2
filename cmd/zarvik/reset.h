// The reset and rollback commands: they bring a stopped node's engine data
// back to an earlier point, working offline on the home directory.
#ifndef CMD_ZARVIK_RESET_H_
#define CMD_ZARVIK_RESET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "framework/cli/command.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace cmd::zarvik {

// Address book removed unless kept, the whole database directory removed
// (the application's databases too, as the command's name warns) and made
// again with mode 0700, then the private validator reset (or made). Every
// failure is logged and the reset goes on.
void resetAll(const std::string& dbDir, const std::string& addrBookFile, const std::string& privValKeyFile,
              const std::string& privValStateFile, const engine::libs::log::LoggerRef& logger, bool keepAddrBook);

// Removes blockstore.db, state.db, cs.wal, evidence.db and tx_index.db of
// the database directory, in that order, and makes the directory again.
// Everything else there stays (the validator's state file included).
void resetState(const std::string& dbDir, const engine::libs::log::LoggerRef& logger);

// A missing or unreadable key file: a new validator written; otherwise its
// last-sign state back to 0/0/0. An undecodable key file ends the process.
void resetFilePV(const std::string& privValKeyFile, const std::string& privValStateFile,
                 const engine::libs::log::LoggerRef& logger);

// Deletes the file; a missing one is silent.
void removeAddrBook(const std::string& addrBookFile, const engine::libs::log::LoggerRef& logger);

struct Stores {
  std::shared_ptr<engine::store::BlockStore> BlockStore;
  std::shared_ptr<engine::state::Store> StateStore;
};

// Opens the "blockstore" and "state" databases of the configuration.
// "no blockstore found in <dir>" / "no statestore found in <dir>" when the
// database is missing (nothing is created then); an open error unchanged.
framework::errors::Result<Stores> loadStateAndBlockStore(const engine::config::Config& config);

// The state of height n replaced by that of n - 1 (and block n removed with
// `removeBlock`); both stores closed whatever happened. The height and app
// hash the application must roll back to.
framework::errors::Result<std::pair<int64_t, framework::core::Bytes>> RollbackState(
    const engine::config::Config& config, bool removeBlock);

// RollbackState's height, both stores read only and closed.
framework::errors::Result<int64_t> RollbackHeight(const engine::config::Config& config);

std::unique_ptr<framework::cli::Command> NewResetAllCmd();
std::unique_ptr<framework::cli::Command> NewResetStateCmd();
std::unique_ptr<framework::cli::Command> NewRollbackCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_RESET_H_
