/*
 * Exercises the callbacks that build, export and close the application, against temporary homes
 * and in-memory or on-disk databases. The fixture gives each test its own home directory and a
 * settings reader that names it; a test adds settings to that reader, wraps it with viper() and
 * passes it to the callback. The export test first commits a block to disk and then opens the same
 * directory again for each export. Refusals are checked by the text of the returned error, or of
 * the Panic where construction throws.
 */
#include "cmd/Quorvaned/cmd/app.h"
#include "cmd/Quorvaned/cmd/server_app.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/testutil_test.h"
#include "framework/cli/settings.h"
#include "framework/errors/panic.h"
#include "framework/server/context.h"
#include "framework/store/db/db.h"
#include "framework/types/address.h"
#include "olvenar/types/types.pb.h"
#include "olvenar/aci/types.pb.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;
using framework::server::types::MapAppOptions;

// Each call opens a new, empty database, so applications built in one test share no state. A
// failure to open throws, since a helper that returns a value cannot use ASSERT.
std::shared_ptr<framework::store::db::DB> memDB() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  if (!db) throw framework::errors::Panic(db.error());
  return std::shared_ptr<framework::store::db::DB>(std::move(*db));
}

class AppCallbacks : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and other tests out of this directory,
    // and the removal below clears what a crashed run with the same id may have left.
    home_ = fs::temp_directory_path() / ("qv-appcb-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    reader_ = std::make_shared<framework::cli::Settings>();
    // The unusual prefix keeps variables of the surrounding environment from supplying settings
    // that a test left unset.
    reader_->SetEnvPrefix("QV_APPCB_UNSET");
    reader_->Set("home", home_.string());
  }
  void TearDown() override { fs::remove_all(home_); }
  // Every wrapper shares the one reader_, so a test must put its settings there before it builds
  // the application that reads them.
  std::shared_ptr<framework::server::ViperAppOptions> viper() const {
    return std::make_shared<framework::server::ViperAppOptions>(reader_);
  }
  fs::path home_;
  std::shared_ptr<framework::cli::Settings> reader_;
};


TEST_F(AppCallbacks, AppExportChecksTheHomeBeforeTheReader) {
  auto log = framework::core::NewNopLogger();
  auto no_home = AppExport(log, memDB(), -1, false, {}, std::make_shared<MapAppOptions>(), {});
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().Message(), "application home not set");

  // This reader is of the accepted kind but has no home, so it shows that the right kind does not
  // excuse a missing home.
  auto bare = std::make_shared<framework::cli::Settings>();
  bare->SetEnvPrefix("QV_APPCB_UNSET");
  auto empty = AppExport(log, memDB(), -1, false, {}, std::make_shared<framework::server::ViperAppOptions>(bare), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "application home not set");

  // Here the home is good and only the kind of options is wrong, which is the one way to reach the
  // second check.
  auto other = std::make_shared<MapAppOptions>();
  other->Set("home", home_.string());
  auto wrong = AppExport(log, memDB(), -1, false, {}, other, {});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("is not the server's configuration reader"), std::string::npos)
      << wrong.error().Message();
}

// What the application logs, line by line.
class LinesLogger final : public framework::core::Logger, public std::enable_shared_from_this<LinesLogger> {
 public:
  void Log(framework::core::LogLevel, std::string_view msg, std::span<const framework::core::LogField>) override {
    std::lock_guard lock(mu);
    lines.emplace_back(msg);
  }
  // Derived loggers are this same object, so lines logged through them land in the same list. It
  // needs the logger to be owned by a shared_ptr, as shared_from_this throws otherwise.
  std::shared_ptr<framework::core::Logger> With(std::vector<framework::core::LogField>) override {
    return shared_from_this();
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    // Taking the lines also empties the list, so each call returns only what was logged since the
    // one before.
    return std::exchange(lines, {});
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// The engine node's clean-up closes the application, and so does the start
// command's after it: the second close must not reach the closed stores.
TEST_F(AppCallbacks, ZrkNodeStartSecondCloseOfTheApplicationDoesNothing) {
  // The log is emptied after construction, so the first list holds only lines of the first Close.
  // A second Close that did any logged work would leave a line in the last Take, which must be
  // empty.
  auto log = std::make_shared<LinesLogger>();
  reader_->Set("pruning", "nothing");
  reader_->Set("chain-id", "close-test");
  auto a = NewServerApp(log, memDB(), viper());
  (void)log->Take();
  ASSERT_FALSE(a->Close());
  const auto first = log->Take();
  EXPECT_NE(std::find(first.begin(), first.end(), "Closing application.db"), first.end());
  EXPECT_FALSE(a->Close());
  EXPECT_EQ(log->Take(), std::vector<std::string>{});
}

// A chain of one committed block in <home>/data.
std::shared_ptr<framework::store::db::DB> diskDB(const fs::path& home) {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::GoLevelDBBackend),
                                        (home / "data").string());
  if (!db) throw framework::errors::Panic(db.error());
  return std::shared_ptr<framework::store::db::DB>(std::move(*db));
}

// Returns void because the ASSERT macros need it. The application is local, so it is gone before
// the caller opens the same directory again; LevelDB lets one holder at a time open a database.
void commitOneBlock(const fs::path& home) {
  auto a = app::App::New(framework::core::NewNopLogger(), diskDB(home), true,
                         std::make_shared<MapAppOptions>(), {framework::baseapp::SetChainID("export-test")});
  // One validator of power 10, from its gentx.
  olvenar::aci::RequestInitChain init;
  init.set_chain_id("export-test");
  init.set_initial_height(1);
  init.set_app_state_bytes(app::testing::FundedAppState(*a, std::vector<std::string>{}));
  auto ir = a->Base().InitChain(init);
  ASSERT_TRUE(ir) << ir.error().Message();
  olvenar::aci::RequestFinalizeBlock block;
  block.set_height(1);
  block.mutable_time()->set_seconds(1700000005);
  ASSERT_TRUE(a->Base().FinalizeBlock(block));
  ASSERT_TRUE(a->Base().Commit());
}

TEST_F(AppCallbacks, AppExportAtTheLatestOrAGivenHeight) {
  // A failed ASSERT inside the helper only leaves the helper, so this wrapper is what stops the
  // test when no block was committed.
  ASSERT_NO_FATAL_FAILURE(commitOneBlock(home_));
  auto log = framework::core::NewNopLogger();
  // With a single committed block, -1 and 1 name the same state. Both exports must report height
  // 2, the one after the last committed block: 1 + 1.
  for (int64_t height : {-1, 1}) {
    auto got = AppExport(log, diskDB(home_), height, false, {}, viper(), {});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Height, 2);
    ASSERT_EQ(got->Validators.size(), 1u);
    EXPECT_EQ(got->Validators[0].Power, 10);
    EXPECT_TRUE(got->AppState.starts_with("{\n  \"")) << got->AppState;
    EXPECT_NE(got->AppState.find("\n  \"bank\": {"), std::string::npos) << got->AppState;
  }

  // A zero-height export reports height 0 in place of 2, and the module list limits the state to
  // the bank section, so auth must be absent.
  auto zero = AppExport(log, diskDB(home_), -1, true, {}, viper(), {"bank"});
  ASSERT_TRUE(zero) << zero.error().Message();
  EXPECT_EQ(zero->Height, 0);
  EXPECT_EQ(zero->AppState.find("\"auth\""), std::string::npos) << zero->AppState;
  EXPECT_NE(zero->AppState.find("\"bank\""), std::string::npos);

  // Version 5 was never committed, so the load fails and its error comes back as a result, not as
  // a panic.
  auto missing = AppExport(log, diskDB(home_), 5, false, {}, viper(), {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().Message().empty());
}

TEST_F(AppCallbacks, NewAppTakesItsOptionsFromTheSettings) {
  // With no chain-id setting the id comes from this genesis file; once the setting is given below,
  // it wins over the file.
  std::ofstream(home_ / "config" / "genesis.json") << R"({"chain_id":"from-genesis","app_state":{}})";
  reader_->Set("pruning", "nothing");
  EXPECT_EQ(NewApp(framework::core::NewNopLogger(), memDB(), viper())->Base().ChainID(), "from-genesis");
  // The directory was not made by the fixture, so its presence shows that building the application
  // created the snapshot store's place.
  EXPECT_TRUE(fs::is_directory(home_ / "data" / "snapshots"));

  reader_->Set("chain-id", "from-flag");
  EXPECT_EQ(NewApp(framework::core::NewNopLogger(), memDB(), viper())->Base().ChainID(), "from-flag");

  // An unknown strategy is found while the base options are made and surfaces as a Panic, since
  // NewApp has no error to return.
  reader_->Set("pruning", "sometimes");
  try {
    NewApp(framework::core::NewNopLogger(), memDB(), viper());
    ADD_FAILURE() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(p.text(), "unknown pruning strategy sometimes");
  }
}

// Each listed address (bech32 made with an outside encoder over 20 bytes of
// 0x33 and of 0x44) holds the funds in the working state, which the first
// block of the test network commits.
TEST_F(AppCallbacks, TestnetAppFundsEachListedAccount) {
  std::ofstream(home_ / "config" / "genesis.json") << R"({"chain_id":"testnet-chain","app_state":{}})";
  reader_->Set("pruning", "nothing");
  reader_->Set("accounts-to-fund",
               "halvoro1xvenxvenxvenxvenxvenxvenxvenxvenxd9dl9, halvoro1g3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyezdjet");
  // The callback returns a general application type, and the cast gets at the wrapper whose App()
  // gives the keepers.
  auto created = std::dynamic_pointer_cast<ServerApp>(NewTestnetApp(framework::core::NewNopLogger(), memDB(), viper()));
  ASSERT_NE(created, nullptr);
  app::App& a = created->App();
  // The balances are read from uncommitted working state, because no block has been run yet.
  auto ctx = a.Base().NewUncachedContext(false, olvenar::types::Header());
  for (char b : {'\x33', '\x44'}) {
    const framework::types::AccAddress addr(framework::core::Bytes(20, b));
    EXPECT_EQ(a.BankKeeper->GetBalance(ctx, addr, "stake").Amount.String(), "1000000000000") << addr.String();
  }
  // An address that was not listed must hold nothing, which rules out funding by default.
  EXPECT_EQ(a.BankKeeper->GetBalance(ctx, framework::types::AccAddress(framework::core::Bytes(20, '\x55')), "stake")
                .Amount.String(),
            "0");
}

// A setting of another kind, or an address that does not decode, ends the
// process before the application is built.
TEST_F(AppCallbacks, TestnetAppRefusesWrongKinds) {
  struct Case {
    const char* key;
    std::any value;
    const char* text;  // the start of the panic's text
  };
  // The last two cases share a key: the first has the wrong kind, the second is text that fails to
  // decode, so its message is matched only up to the decoder's own words.
  const std::vector<Case> cases = {
      {"new-validator-addr", 7, "invalid value for new-validator-addr: expected text"},
      {"user-pub-key", true, "invalid value for user-pub-key: expected text"},
      {"new-operator-addr", 1.5, "invalid value for new-operator-addr: expected text"},
      {"trigger-testnet-upgrade", 2, "invalid value for trigger-testnet-upgrade: expected text"},
      {"home", 3, "invalid value for home: expected text"},
      {"accounts-to-fund", std::vector<std::string>{"a"}, "invalid value for accounts-to-fund: expected text"},
      {"accounts-to-fund", std::string("halvoro1nope"), "invalid address in accounts-to-fund \"halvoro1nope\": "},
  };
  for (const Case& c : cases) {
    auto opts = std::make_shared<MapAppOptions>();
    opts->Set("home", home_.string());
    // Set after the valid home, so that the home case replaces it while the other cases keep it.
    opts->Set(c.key, c.value);
    // The null database is never reached, as each case must throw before it is used.
    try {
      (void)NewTestnetApp(framework::core::NewNopLogger(), nullptr, opts);
      ADD_FAILURE() << c.key << ": no panic";
    } catch (const framework::errors::Panic& p) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      EXPECT_EQ(p.text().rfind(c.text, 0), 0u) << c.key << ": " << p.text();
    }
  }
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
