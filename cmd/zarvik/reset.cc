/*
 * Implements the offline reset and rollback commands on a node's data directory. The two resets
 * delete files directly and log problems as they go, while rollback opens the block and state
 * stores and leaves the change to the state engine. Each reset command parses the configuration,
 * stores it in PackageState and passes plain paths to resetAll or resetState. Rollback reads the
 * configuration already held there, so the root pre-run must have come first. Both rollback
 * functions open the stores through loadStateAndBlockStore and close them before returning, which
 * lets a later run open the same databases.
 */
#include "cmd/zarvik/reset.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "cmd/zarvik/parse_config.h"
#include "cmd/zarvik/state.h"
#include "engine/libs/os/os.h"
#include "engine/privval/file.h"
#include "engine/state/rollback.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace fs = std::filesystem;
using engine::libs::log::LoggerRef;

namespace {

// Anything but "does not exist" counts as existing: a status that cannot be
// read is left to the removal to report.
bool exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // existing and gets removed. errno is read only after lstat has failed, when its value is
  // meaningful.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A failure is logged and not returned, so callers carry on with their next step. Mode 0700 keeps
// the directory to its owner.
void recreateDBDir(const std::string& dbDir, const LoggerRef& logger) {
  if (fe::Error err = engine::libs::os::EnsureDir(dbDir, 0700)) {
    logger->Error("unable to recreate dbDir", {"err", err.Message()});
  }
}

}  // namespace

// Tries the unlink straight away and sorts out the outcome from errno, with no separate check for
// existence that could be out of date by the time of the removal.
void removeAddrBook(const std::string& addrBookFile, const LoggerRef& logger) {
  if (::unlink(addrBookFile.c_str()) == 0) {
    logger->Info("Removed existing address book", {"file", addrBookFile});
    return;
  }
  // The errno tests must directly follow the unlink, because another library call may overwrite
  // the value.
  if (errno == ENOENT) return;
  logger->Info("Error removing address book", {"file", addrBookFile, "err", std::string(std::strerror(errno))});
}

void resetFilePV(const std::string& privValKeyFile, const std::string& privValStateFile, const LoggerRef& logger) {
  struct stat st {};
  if (::stat(privValKeyFile.c_str(), &st) != 0) {
    engine::privval::FilePV pv = engine::privval::GenFilePV(privValKeyFile, privValStateFile);
    if (fe::Error err = pv.Save()) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      std::exit(1);
    }
    logger->Info("Generated private validator file", {"keyFile", privValKeyFile, "stateFile", privValStateFile});
    return;
  }
  // Only the key has to be read here: the last-sign state starts out empty, and Reset below writes
  // it back. The validator keeps its address, and a state saved at height 7, round 1 ends at
  // height 0, round 0, step 0.
  auto pv = engine::privval::LoadFilePVEmptyState(privValKeyFile, privValStateFile);
  if (!pv) {
    // Writing a new key over an unreadable one would lose the validator.
    std::fprintf(stderr, "%s\n", pv.error().Message().c_str());
    std::exit(1);
  }
  if (fe::Error err = pv->Reset()) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::exit(1);
  }
  logger->Info("Reset private validator file to genesis state",
               {"keyFile", privValKeyFile, "stateFile", privValStateFile});
}

// The order matters. With the default layout the validator's state file lies inside dbDir, so
// resetFilePV has to run after the directory was removed and made again; run earlier, its fresh
// state file would be deleted with the rest.
void resetAll(const std::string& dbDir, const std::string& addrBookFile, const std::string& privValKeyFile,
              const std::string& privValStateFile, const LoggerRef& logger, bool keepAddrBook) {
  if (keepAddrBook) {
    logger->Info("The address book remains intact");
  } else {
    removeAddrBook(addrBookFile, logger);
  }
  std::error_code ec;
  // The error_code overload reports a failure through ec instead of throwing, so the steps below
  // still run. A directory that does not exist is no error.
  fs::remove_all(dbDir, ec);
  if (ec) {
    logger->Error("Error removing all blockchain history", {"dir", dbDir, "err", ec.message()});
  } else {
    logger->Info("Removed all blockchain history", {"dir", dbDir});
  }
  recreateDBDir(dbDir, logger);
  resetFilePV(privValKeyFile, privValStateFile, logger);
}

void resetState(const std::string& dbDir, const LoggerRef& logger) {
  // Both messages are spelled out for each entry because the wording differs: the tx_index.db
  // lines have no "all".
  struct Entry {
    const char* name;
    const char* removed;
    const char* failed;
  };
  static constexpr Entry kEntries[] = {
      {"blockstore.db", "Removed all blockstore.db", "error removing all blockstore.db"},
      {"state.db", "Removed all state.db", "error removing all state.db"},
      // Whatever wal_file says: the consensus log of the default layout.
      {"cs.wal", "Removed all cs.wal", "error removing all cs.wal"},
      {"evidence.db", "Removed all evidence.db", "error removing all evidence.db"},
      {"tx_index.db", "Removed tx_index.db", "error removing tx_index.db"},
  };
  for (const Entry& e : kEntries) {
    const std::string path = (fs::path(dbDir) / e.name).string();
    // remove_all reports no error for a missing path, so without this test an absent database
    // would be logged as removed.
    if (!exists(path)) continue;
    // A fresh ec for each entry: one failed removal is logged and the remaining entries are still
    // tried.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
      logger->Error(e.failed, {"dir", path, "err", ec.message()});
    } else {
      logger->Info(e.removed, {"dir", path});
    }
  }
  // Runs even when nothing was removed, so a dbDir that was missing exists afterwards.
  recreateDBDir(dbDir, logger);
}

// On success the caller owns two open stores and must close both. On failure nothing stays open,
// since the caller receives only the error.
fe::Result<Stores> loadStateAndBlockStore(const engine::config::Config& config) {
  const std::string dbDir = config.Base.DBDir();
  // The check comes before the open, because opening would create an empty database where none
  // was. The provider's ID "blockstore" corresponds to the directory blockstore.db.
  if (!exists((fs::path(dbDir) / "blockstore.db").string())) {
    return fe::Fail(fe::Newf("no blockstore found in {}", dbDir));
  }
  auto bdb = engine::config::DefaultDBProvider({.ID = "blockstore", .Config = &config});
  if (!bdb) return fe::Fail(bdb.error());
  Stores out;
  out.BlockStore = engine::store::NewBlockStore(std::shared_ptr<engine::db::DB>(std::move(*bdb)));
  // From here on the block store is open, so each failing path closes it before it returns.
  if (!exists((fs::path(dbDir) / "state.db").string())) {
    (void)out.BlockStore->Close();
    return fe::Fail(fe::Newf("no statestore found in {}", dbDir));
  }
  auto sdb = engine::config::DefaultDBProvider({.ID = "state", .Config = &config});
  if (!sdb) {
    (void)out.BlockStore->Close();
    return fe::Fail(sdb.error());
  }
  out.StateStore = engine::state::NewStore(std::shared_ptr<engine::db::DB>(std::move(*sdb)),
                                           {.DiscardACIResponses = config.Storage.DiscardACIResponses});
  return out;
}

fe::Result<std::pair<int64_t, framework::core::Bytes>> RollbackState(const engine::config::Config& config,
                                                                      bool removeBlock) {
  auto stores = loadStateAndBlockStore(config);
  if (!stores) return fe::Fail(stores.error());
  // The result is kept in a variable so that both stores are closed on success and on failure
  // alike. For a chain at height 5 it holds height 4 and the matching app hash.
  auto res = engine::state::Rollback(*stores->BlockStore, *stores->StateStore, removeBlock);
  (void)stores->BlockStore->Close();
  (void)stores->StateStore->Close();
  return res;
}

fe::Result<int64_t> RollbackHeight(const engine::config::Config& config) {
  auto stores = loadStateAndBlockStore(config);
  if (!stores) return fe::Fail(stores.error());
  auto res = engine::state::RollbackHeight(*stores->BlockStore, *stores->StateStore);
  (void)stores->BlockStore->Close();
  (void)stores->StateStore->Close();
  return res;
}

std::unique_ptr<cli::Command> NewResetAllCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "unsafe-reset-all";
  cmd->Aliases = {"unsafe_reset_all"};
  cmd->Short = "(unsafe) Remove all the data and WAL, reset this node's validator to genesis state";
  cmd->Flags().Bool("keep-addr-book", "", false, "keep the address book intact");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    auto conf = ParseConfig(c);
    if (!conf) return conf.error();
    State& st = PackageState();
    st.Config = std::move(*conf);
    // A flag that cannot be read counts as not set, so the address book is removed unless keeping
    // it was clearly asked for.
    auto keep = c.Flags().GetBool("keep-addr-book");
    resetAll(st.Config.Base.DBDir(), st.Config.P2P.AddrBookFile(), st.Config.Base.PrivValidatorKeyFile(),
             st.Config.Base.PrivValidatorStateFile(), st.Logger, keep && *keep);
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewResetStateCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "reset-state";
  cmd->Aliases = {"reset_state"};
  cmd->Short = "Remove all the data and WAL";
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    auto conf = ParseConfig(c);
    if (!conf) return conf.error();
    State& st = PackageState();
    st.Config = std::move(*conf);
    resetState(st.Config.Base.DBDir(), st.Logger);
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewRollbackCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "rollback";
  cmd->Short = "rollback Zarvik state by one height";
  cmd->Long =
      "A state rollback is performed to recover from an incorrect application state transition,\n"
      "when Zarvik has persisted an incorrect app hash and is thus unable to make\n"
      "progress. Rollback overwrites a state at height n with the state at height n - 1.\n"
      "The application should also roll back to height n - 1. If the --hard flag is not used,\n"
      "no blocks will be removed so upon restarting Zarvik the transactions in block n will be\n"
      "re-executed against the application. Using --hard will also remove block n. This can\n"
      "be done multiple times.\n";
  cmd->Flags().Bool("hard", "", false, "remove last block as well as state");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    auto hard = c.Flags().GetBool("hard");
    const bool removeBlock = hard && *hard;
    auto res = RollbackState(PackageState().Config, removeBlock);
    // The prefix goes into the message while the original error stays attached as the cause, so
    // callers can still examine it.
    if (!res) return fe::WithCause("failed to rollback state: " + res.error().Message(), res.error());
    std::string hash;
    // Each byte gives two upper-case digits, 0x0a becoming "0A". The unsigned type keeps bytes
    // from 0x80 up from turning negative.
    for (unsigned char b : res->second) hash += fmt::format("{:02X}", b);
    if (removeBlock) {
      c.OutOrStdout() << fmt::format("Rolled back both state and block to height {} and hash {}\n", res->first, hash);
    } else {
      c.OutOrStdout() << fmt::format("Rolled back state to height {} and hash {}\n", res->first, hash);
    }
    return {};
  };
  return cmd;
}

}  // namespace cmd::zarvik
