/*
 * Runs the prune command against real databases in a temporary home. Prepare commits versions and
 * closes the database, Run executes the command and records its output and the settings the
 * application saw, and Readable reopens the database to see which versions are left. The database
 * must be closed between these steps, as each one opens it anew.
 */
#include "framework/client/pruning/prune.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/client/store_app_testutil.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/rootmulti/store.h"

namespace framework::client::pruning {
namespace {

namespace fs = std::filesystem;

class PruneCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id keep tests that run at the same time out of each other's
    // directories.
    home_ = fs::temp_directory_path() /
            ("qv_prune_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(::getpid()));
    // Process ids are reused, so a home left by an earlier run could otherwise be picked up.
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "data");
    std::ofstream(home_ / "config" / "genesis.json") << R"({"chain_id":"prune-chain"})";
  }
  void TearDown() override { fs::remove_all(home_); }

  // Commits up to `latest` in the home's application database, then closes it.
  void Prepare(int64_t latest) {
    auto opts = std::make_shared<server::types::MapAppOptions>();
    opts->Set("home", home_.string());
    opts->Set("chain-id", std::string("prune-chain"));
    // Keeps every committed version, so that whatever is missing later was deleted by the command.
    opts->Set("pruning", std::string("nothing"));
    auto db = server::OpenDB(home_.string(), "goleveldb");
    ASSERT_TRUE(db) << db.error().Message();
    testutil::StoreApp app(core::NewNopLogger(), std::shared_ptr<store::db::DB>(std::move(*db)), opts);
    app.CommitUpTo(latest);
    // goleveldb locks its directory while open, so the command could not open the database without
    // this Close.
    ASSERT_FALSE(app.Close());
  }

  // Which of the versions can still be read.
  std::vector<int64_t> Readable(std::initializer_list<int64_t> versions) {
    auto db = server::OpenDB(home_.string(), "goleveldb");
    EXPECT_TRUE(db);
    std::shared_ptr<store::db::DB> shared(std::move(*db));
    auto cms = store::rootmulti::NewStore(shared, nullptr);
    cms->MountStoreWithDB(store::types::NewKVStoreKey("bank"), store::types::StoreType::StoreTypeVARNEL, nullptr);
    EXPECT_FALSE(cms->LoadLatestVersion());
    std::vector<int64_t> out;
    // A version counts as readable if a view of the multistore at that height can be made; the
    // others are left out and the order of the request is kept.
    for (int64_t v : versions) {
      if (cms->CacheMultiStoreWithVersion(v)) out.push_back(v);
    }
    (void)shared->Close();
    return out;
  }

  errors::Error Run(std::vector<std::string> args) {
    cli::Command root;
    root.Use = "root";
    // The error is returned by ExecuteArgs and checked there, so the usual error and usage texts
    // would just be noise.
    root.SilenceErrors = true;
    root.SilenceUsage = true;
    // Attaches the server context from which the command takes its logger.
    server::CreateExecuteContext(root);
    // The creator stands in for a node's own. It notes the settings it is given before moving them
    // into the application, and the home is passed as the command's default, so cases need no
    // --home.
    root.AddCommand(Cmd(
        [this](std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db,
               std::shared_ptr<const server::types::AppOptions> opts) -> std::shared_ptr<server::types::Application> {
          // Read now: the settings hold the command's flags.
          seenBackend_ = server::GetAppDBBackend(*opts);
          seenSyncPruning_ = server::CastString(*opts, "varnel-sync-pruning");
          return std::make_shared<testutil::StoreApp>(std::move(logger), std::move(db), std::move(opts));
        },
        home_.string()));
    std::ostringstream o, e;
    root.SetOut(&o);
    root.SetErr(&e);
    args.insert(args.begin(), "prune");
    errors::Error err = root.ExecuteArgs(args);
    // Replaced on each run, so Printed looks at the latest one only.
    out_ = o.str();
    return err;
  }

  // The line feed pins the end of the line: "pruning heights up to 4" does not match a line ending
  // in 40. The start is left open.
  bool Printed(const std::string& line) const { return out_.find(line + "\n") != std::string::npos; }

  fs::path home_;
  std::string out_;
  // Set when the creator is called. A run refused earlier leaves the values of the run before it
  // in place.
  std::string seenBackend_, seenSyncPruning_;
};

TEST_F(PruneCmd, MethodsAndTheirPruningHeights) {
  struct Case {
    std::vector<std::string> args;
    std::string options;  // the strategy line
    int64_t height;
  };
  Prepare(40);
  // The order matters, as the cases share one database and prune further each time: nothing at
  // -362840, then up to 10, then up to 38.
  const std::vector<Case> cases = {
      {{}, "strategy: 0, keep-recent: 362880, interval: 10", 40 - 362880},
      {{"custom", "--pruning-keep-recent", "30", "--pruning-interval", "10"}, "strategy: 3, keep-recent: 30, interval: 10", 10},
      {{"everything"}, "strategy: 1, keep-recent: 2, interval: 10", 38},
  };
  for (const auto& c : cases) {
    errors::Error err = Run(c.args);
    ASSERT_FALSE(err) << err.Message() << "\n" << out_;
    EXPECT_TRUE(Printed("get pruning options from command flags, " + c.options)) << out_;
    EXPECT_TRUE(Printed("pruning heights up to " + std::to_string(c.height))) << out_;
    EXPECT_TRUE(Printed("successfully pruned the application root multi stores")) << out_;
    // The application saw only the command's settings.
    EXPECT_EQ(seenSyncPruning_, "true");
  }
  // Both sides of each boundary are probed. 11 outlived the custom run but not the last one, 38 is
  // gone because the pruning height is included, and 39 is the first one kept.
  EXPECT_EQ(Readable({1, 10, 11, 38, 39, 40}), (std::vector<int64_t>{39, 40}));
  // The store reports the next height as its earliest.
  auto db = server::OpenDB(home_.string(), "goleveldb");
  ASSERT_TRUE(db);
  // One above the last pruning height, 38 + 1.
  EXPECT_EQ(store::rootmulti::GetEarliestVersion(**db), 39);
  (void)(*db)->Close();
  // Nothing keeps no recent height: the pruning height is the latest, and
  // the trees keep their latest version.
  ASSERT_FALSE(Run({"NOTHING"}));
  // The capitals show that method names are matched without regard to case. The interval is 0
  // although the flag defaults to 10, because a named method brings its own values.
  EXPECT_TRUE(Printed("get pruning options from command flags, strategy: 2, keep-recent: 0, interval: 0")) << out_;
  EXPECT_TRUE(Printed("pruning heights up to 40")) << out_;
  // Version 40 equals the pruning height and is still there.
  EXPECT_EQ(Readable({40}), (std::vector<int64_t>{40}));
}

TEST_F(PruneCmd, RefusalsBeforeAndAfterTheDatabase) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool opened;  // whether the database was opened
  };
  // The first four fail on the options or the argument count, before the database is touched. The
  // last passes those checks, and opening creates an empty database whose latest height is 0.
  const std::vector<Case> cases = {
      {{"custom", "--pruning-keep-recent", "1"}, "invalid custom pruning options: ", false},
      {{"custom", "--pruning-keep-recent", "100", "--pruning-interval", "5"}, "invalid custom pruning options: ", false},
      {{"weekly"}, "unknown pruning strategy weekly", false},
      {{"a", "b"}, "accepts between 0 and 1 arg(s), received 2", false},
      {{"everything"}, "the database has no valid heights to prune, the latest height: 0", true},
  };
  for (const auto& c : cases) {
    // Starting without the directory makes its presence afterwards a sign that this very run
    // opened the database.
    fs::remove_all(home_ / "data" / "application.db");
    errors::Error err = Run(c.args);
    ASSERT_TRUE(err) << c.args[0];
    // Compared by its beginning, since the custom cases add the reason after the colon.
    EXPECT_TRUE(err.Message().starts_with(c.err)) << err.Message();
    EXPECT_EQ(fs::exists(home_ / "data" / "application.db"), c.opened) << c.args[0];
  }
  // A different backend only through the flag: goleveldb otherwise.
  Prepare(3);
  ASSERT_FALSE(Run({"everything"}));
  EXPECT_EQ(seenBackend_, "goleveldb");
  // The goleveldb files are removed so that the other backend starts on an empty directory.
  fs::remove_all(home_ / "data");
  fs::create_directories(home_ / "data");
  // Without the reset, the value of the run before would remain if the creator were not reached.
  seenBackend_.clear();
  // The outcome itself is not asserted. A recorded backend is proof enough that the flag was read
  // and that the creator ran with it.
  errors::Error err = Run({"everything", "--app-db-backend", "pebbledb"});
  EXPECT_EQ(seenBackend_, "pebbledb") << err.Message();
}

}  // namespace
}  // namespace framework::client::pruning
