/*
 * Builds the prune command and carries it out. A run gathers the command's flags into a settings
 * store of its own, derives the pruning options from it, opens the database and lets the
 * application creator build the application on top. The root multistore of that application then
 * deletes versions up to the latest height less the number to keep. Options are checked before the
 * database is opened, so a refused method leaves the disk untouched.
 */
#include "framework/client/pruning/prune.h"

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "framework/baseapp/baseapp.h"
#include "framework/cli/settings.h"
#include "framework/core/logger.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/db/db.h"
#include "framework/store/rootmulti/store.h"
#include "framework/version/version.h"

namespace framework::client::pruning {

namespace {

constexpr char kFlagHome[] = "home";
constexpr char kFlagAppDBBackend[] = "app-db-backend";
constexpr char kFlagKeepRecent[] = "pruning-keep-recent";
constexpr char kFlagInterval[] = "pruning-interval";

// Every ancestor's persistent flags, then the command's own: bound in this
// order, a flag of the command wins over an inherited one of its name
// ("home").
std::vector<cli::Flag*> commandFlags(cli::Command& cmd) {
  std::vector<cli::Command*> chain;
  // Inserting at the front turns the walk from parent to root around, so the root's flags come
  // first and nearer commands override them.
  for (cli::Command* c = cmd.Parent(); c != nullptr; c = c->Parent()) chain.insert(chain.begin(), c);
  std::vector<cli::Flag*> all;
  for (cli::Command* c : chain) {
    for (cli::Flag* f : c->PersistentFlags().Sorted()) all.push_back(f);
  }
  for (cli::Flag* f : cmd.PersistentFlags().Sorted()) all.push_back(f);
  for (cli::Flag* f : cmd.Flags().Sorted()) all.push_back(f);
  return all;
}

// The environment prefix of the program's own settings, so that the fresh
// store reads QUORVANE_HOME and the like, never a bare HOME.
std::string envPrefix() {
  // The prefix is read back from a sample name: with the prefix QUORVANE the key "k" gives
  // "QUORVANE_K", and dropping two characters leaves the prefix.
  const std::string probe = cli::Settings::Global().EnvName("k");
  // Without a prefix the name does not end in "_K", and a bare "_K" is too short. Both fall
  // through to the application name in capitals.
  if (probe.size() > 2 && probe.ends_with("_K")) return probe.substr(0, probe.size() - 2);
  std::string name = version::NewInfo().AppName;
  // toupper is undefined for negative values, hence the cast through unsigned char.
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

std::shared_ptr<core::Logger> commandLogger(cli::Command& cmd) {
  // A missing server context or a logger that cannot be made does not stop the command; it then
  // runs without log output.
  if (auto svr = server::GetServerContextFromCmd(cmd)) {
    if (auto logger = server::CreateSDKLogger(*svr, cmd.OutOrStdout())) return *logger;
  }
  return core::NewNopLogger();
}

errors::Error prune(cli::Command& cmd, const std::vector<std::string>& args,
                    const server::types::AppCreator& appCreator, const std::string& defaultHome) {
  // A settings store of the command's flags alone.
  auto settings = std::make_shared<cli::Settings>();
  settings->SetEnvPrefix(envPrefix());
  settings->BindFlags(commandFlags(cmd));
  // The trees delete versions at once, not in the background.
  settings->Set("varnel-sync-pruning", "true");
  // The method is an argument, not a flag, so it has to be put into the settings by hand before
  // the options are read from them.
  settings->Set("pruning", args.empty() ? "default" : args[0]);
  const auto opts = std::make_shared<server::ViperAppOptions>(settings);

  auto pruningOpts = server::GetPruningOptionsFromFlags(*opts);
  if (!pruningOpts) return pruningOpts.error();
  cmd.OutOrStdout() << fmt::format(
      "get pruning options from command flags, strategy: {}, keep-recent: {}, interval: {}\n",
      static_cast<int>(pruningOpts->Strategy), pruningOpts->KeepRecent, pruningOpts->Interval);

  std::string home = settings->GetString(kFlagHome);
  // The flag has a default of its own, so this matters when home was set to an empty text.
  if (home.empty()) home = defaultHome;
  auto opened = server::OpenDB(home, server::GetAppDBBackend(*opts));
  if (!opened) return opened.error();
  // Shared, because the application, the closing guard and the height lookup below all use this
  // one handle.
  std::shared_ptr<store::db::DB> db(std::move(*opened));
  std::shared_ptr<server::types::Application> app;
  // Closed on every way out: the application's Close closes its databases.
  struct CloseAll {
    // References, not copies: the guard is set up while app is still null and must see the value
    // assigned later. It is declared after both variables, so it is destroyed before them.
    std::shared_ptr<store::db::DB>& db;
    std::shared_ptr<server::types::Application>& app;
    ~CloseAll() {
      // One or the other, since an application closes the database itself and a second Close would
      // hit a closed handle.
      if (app) {
        (void)app->Close();
      } else {
        (void)db->Close();
      }
    }
  } closeAll{db, app};

  app = appCreator(commandLogger(cmd), db, opts);
  // No application, no base and a multistore of another type all end in a null cms and so in the
  // same error.
  auto base = app ? app->Base() : nullptr;
  auto cms = base ? std::dynamic_pointer_cast<store::rootmulti::Store>(base->CommitMultiStore()) : nullptr;
  if (!cms) return errors::New("currently only support the pruning of rootmulti.Store type");

  // Read straight from the database; one just created reports 0 and is refused below.
  const int64_t latest = store::rootmulti::GetLatestVersion(*db);
  if (latest <= 0) return errors::Newf("the database has no valid heights to prune, the latest height: {}", latest);

  // May be 0 or below: the store then prunes nothing.
  const int64_t pruningHeight = latest - static_cast<int64_t>(pruningOpts->KeepRecent);
  // With the latest height 40, keeping 30 gives 10, and keeping 362880 gives -362840. The cast to
  // a signed type is what lets the result go below zero instead of wrapping round.
  cmd.OutOrStdout() << fmt::format("pruning heights up to {}\n", pruningHeight);
  // The height itself is deleted too: at 38 of 40, versions 39 and 40 remain.
  if (auto err = cms->PruneStores(pruningHeight)) return err;
  cmd.OutOrStdout() << "successfully pruned the application root multi stores\n";
  return {};
}

}  // namespace

// Only assembles the command. The creator is not called until the command runs and its options
// have passed.
std::unique_ptr<cli::Command> Cmd(server::types::AppCreator appCreator, const std::string& defaultNodeHome) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "prune [pruning-method]";
  c->Short = "Prune app history states by keeping the recent heights and deleting old heights";
  c->Long =
      "Prune app history states by keeping the recent heights and deleting old heights.\n"
      "The pruning option is provided via the 'pruning' argument or alternatively with '--pruning-keep-recent'\n"
      "\n"
      "- default: the last 362880 states are kept\n"
      "- nothing: all historic states will be saved, nothing will be deleted (i.e. archiving node)\n"
      "- everything: 2 latest states will be kept\n"
      "- custom: allow pruning options to be manually specified through 'pruning-keep-recent'\n"
      "\n"
      "Note: When the --app-db-backend flag is not specified, the default backend type is 'goleveldb'.\n"
      "Supported app-db-backend types include 'goleveldb', 'rocksdb', 'pebbledb'.";
  c->Example = "prune custom --pruning-keep-recent 100 --app-db-backend 'goleveldb'";
  c->Args = cli::RangeArgs(0, 1);
  c->Flags().String(kFlagHome, "", defaultNodeHome, "The application home directory");
  c->Flags().String(kFlagAppDBBackend, "", "", "The type of database for application and snapshots databases");
  c->Flags().Uint(kFlagKeepRecent, "", 0, "Number of recent heights to keep on disk (ignored if pruning is not 'custom')");
  // Though pruning here does not wait for an interval, the value is still validated: custom with
  // an interval of 5 is refused.
  c->Flags().Uint(kFlagInterval, "", 10,
                  "Height interval at which pruned heights are removed from disk (ignored if pruning is not 'custom'), \n"
                  "this is not used by this command but kept for compatibility with the complete pruning options");
  // The closure owns copies of both values, because it runs after Cmd has returned and its
  // parameters are gone.
  c->RunE = [appCreator = std::move(appCreator), defaultNodeHome](cli::Command& cmd,
                                                                  const std::vector<std::string>& args) {
    return prune(cmd, args, appCreator, defaultNodeHome);
  };
  return c;
}

}  // namespace framework::client::pruning
