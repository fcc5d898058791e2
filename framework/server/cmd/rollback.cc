/*
 * Moves the engine's state and the application's multistore back together, in an order that finds
 * out whether the multistore can follow before the engine is written. RollbackStores does this on
 * stores it is handed; the command built by NewRollbackCmd opens the database, creates the
 * application, passes in its multistore, closes the application and prints the result. Errors
 * carry one of two prefixes that tell which side refused.
 */
#include "framework/server/cmd/rollback.h"

#include <fmt/format.h>

#include "cmd/zarvik/reset.h"
#include "framework/baseapp/baseapp.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/db/db.h"

namespace framework::server::cmd {

namespace fe = framework::errors;

namespace {

fe::Error engineFailure(const fe::Error& err) {
  return fe::WithCause("failed to rollback Zarvik state: " + err.Message(), err);
}

fe::Error storeFailure(const fe::Error& err) {
  return fe::WithCause("failed to rollback to version: " + err.Message(), err);
}

}  // namespace

fe::Result<std::pair<int64_t, core::Bytes>> RollbackStores(const engine::config::Config& config,
                                                           store::types::CommitMultiStore& cms, bool hard) {
  // Reads the height the engine would go back to; the engine is written further down, by
  // RollbackState.
  auto target = ::cmd::zarvik::RollbackHeight(config);
  if (!target) return fe::Fail(engineFailure(target.error()));
  // Height 0 or below is no version to return to, so it is refused while both stores are
  // unchanged.
  if (*target <= 0) return fe::Fail(storeFailure(fe::Newf("invalid rollback height target: {}", *target)));
  // A probe: opening the view fails if the multistore cannot serve that version, and the view
  // itself is dropped at once.
  if (auto view = cms.CacheMultiStoreWithVersion(*target); !view) return fe::Fail(storeFailure(view.error()));
  auto rolled = ::cmd::zarvik::RollbackState(config, hard);
  if (!rolled) return fe::Fail(engineFailure(rolled.error()));
  // Uses the height the engine reports having reached, not the earlier target, so the multistore
  // follows what was actually done.
  if (fe::Error err = cms.RollbackToVersion(rolled->first)) return fe::Fail(storeFailure(err));
  return rolled;
}

std::string RollbackMessage(int64_t height, const core::Bytes& appHash) {
  std::string hash;
  // Reading each byte as unsigned gives 0xAB as AB, and the width of two keeps the zero of 0x01.
  // An empty hash adds nothing.
  for (unsigned char b : appHash) hash += fmt::format("{:02X}", b);
  return fmt::format("Rolled back state to height {} and hash {}", height, hash);
}

std::unique_ptr<cli::Command> NewRollbackCmd(types::AppCreator appCreator, const std::string& defaultHome) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "rollback";
  c->Short = "rollback Halvoro SDK and Zarvik state by one height";
  c->Long =
      "A state rollback is performed to recover from an incorrect application state transition,\n"
      "when Zarvik has persisted an incorrect app hash and is thus unable to make\n"
      "progress. Rollback overwrites a state at height n with the state at height n - 1.\n"
      "The application also rolls back to height n - 1. No blocks are removed, so upon\n"
      "restarting Zarvik the transactions in block n will be re-executed against the\n"
      "application.\n";
  c->Flags().String("home", "", defaultHome, "The application home directory");
  c->Flags().Bool("hard", "", false, "remove last block as well as state");
  // The creator is moved into the handler because the handler runs after this function has
  // returned.
  c->RunE = [appCreator = std::move(appCreator)](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    std::shared_ptr<Context> svr = GetServerContextFromCmd(cmd);
    auto appOpts = std::make_shared<ViperAppOptions>(svr->Viper);
    auto opened = OpenDB(svr->Config.Base.RootDir, GetAppDBBackend(*appOpts));
    if (!opened) return opened.error();
    std::shared_ptr<store::db::DB> db(std::move(*opened));
    std::shared_ptr<types::Application> app = appCreator(svr->Logger, db, appOpts);
    const bool hard = cmd.Flags().GetBool("hard").value_or(false);
    auto rolled = RollbackStores(svr->Config, *app->Base()->CommitMultiStore(), hard);
    // Closed before the line is printed: the closing logs, and the line is
    // the command's last output. The application's Close closes its
    // databases too.
    (void)app->Close();
    // Looked at after the close, so a failed rollback closes the application too.
    if (!rolled) return rolled.error();
    cmd.OutOrStdout() << RollbackMessage(rolled->first, rolled->second);
    return {};
  };
  return c;
}

}  // namespace framework::server::cmd
