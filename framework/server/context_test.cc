/*
 * Runs a "probe" command under a root whose persistent pre-run calls
 * InterceptConfigsPreRunHandler, then checks the files left in the home directory and the values
 * the command reads back. The fixture's run() builds a new command tree on each call, so two runs
 * in one test share just the files under home_ and the process environment. Tests therefore use a
 * first run to create the files, edit them or set variables, and run again to see which source
 * answers. The last two tests do without run(): one asks a bare command for its context, the other
 * builds an application from options and looks at its chain id.
 */
#include "framework/server/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "framework/baseapp/baseapp.h"
#include "framework/client/cmd.h"
#include "framework/errors/panic.h"
#include "framework/server/options.h"
#include "framework/store/db/db.h"

namespace framework::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment names the reader takes for this test program: its base
// name upper-cased (automatic lookup), and as it is (bound to each flag).
constexpr const char* kAutoPrefix = "QV_SERVER_TEST_";
// Environment names are case-sensitive, so qv_server_test_MONIKER and QV_SERVER_TEST_MONIKER are
// two variables that can be set at the same time.
constexpr const char* kBoundPrefix = "qv_server_test_";

// Gives each test a home directory of its own and undoes its environment changes afterwards.
class ServerContextIntercept : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the homes of parallel test processes apart.
    home_ = fs::temp_directory_path() / ("qv-intercept-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left. The directory is not created
    // here, because the first-run test checks the modes of directories that the command itself
    // makes.
    fs::remove_all(home_);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a variable left behind would change the
    // lookups of later tests. Unsetting a name twice has no effect, which lets a test unset its
    // own variables earlier.
    for (const auto& name : env_) ::unsetenv(name.c_str());
    fs::remove_all(home_);
  }
  void setEnv(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    env_.push_back(name);
  }

  // What the probe saw: the engine configuration and the reader's values of
  // a few keys (read while the command's flags still live).
  struct Seen {
    engine::config::Config Config;
    std::map<std::string, std::string> Values;
    // Throws std::out_of_range for a key outside the list in the probe's RunE; a test that needs
    // another key has to add it there.
    std::string get(const std::string& key) const { return Values.at(key); }
  };

  // A root whose pre-run intercepts the files, with a "probe" command that
  // has the flags `api.enable`, `minimum-gas-prices` and `moniker`.
  std::optional<Seen> run(std::vector<std::string> args, const config::ConfigTemplate& tmpl = nullptr,
                          const config::Config& app = config::DefaultConfig(),
                          engine::config::Config engine_config = engine::config::DefaultConfig(),
                          errors::Error* failed = nullptr) {
    // Returns what the probe saw, or nullopt when an error kept it from running. With `failed`
    // null an error fails the test; otherwise it is stored there, and an empty error replaces the
    // previous one on success.
    auto root = std::make_unique<cli::Command>();
    root->Use = "qvd";
    root->SilenceErrors = true;
    root->SilenceUsage = true;
    // Captures the parameters by reference, which works because the command tree is local to run()
    // and is gone before they are.
    root->PersistentPreRunE = [&](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
      return InterceptConfigsPreRunHandler(cmd, tmpl, app, engine_config);
    };
    PrepareRootCmd(*root, "QVINTERCEPT", home_.string());
    std::optional<Seen> seen;
    auto probe = std::make_unique<cli::Command>();
    probe->Use = "probe";
    // The flags carry the names of configuration keys. The other keys the probe reads have no flag
    // here, so their values must come from elsewhere.
    probe->Flags().Bool("api.enable", "", false, "api");
    probe->Flags().String("minimum-gas-prices", "", "", "gas");
    probe->Flags().String("moniker", "", "", "name");
    // Runs after the pre-run has succeeded, so a filled `seen` also shows that the interception
    // passed.
    probe->RunE = [&seen](cli::Command& c, const std::vector<std::string>&) {
      auto ctx = GetServerContextFromCmd(c);
      seen = Seen{ctx->Config, {}};
      for (const char* key :
           {"api.enable", "api.swagger", "api.from-engine-file", "minimum-gas-prices", "moniker", "mempool.max-txs"}) {
        // Values are kept as text, so a boolean compares as "true" or "false" and a number as its
        // digits.
        seen->Values[key] = ctx->Viper->GetString(key);
      }
      return errors::Error();
    };
    root->AddCommand(std::move(probe));
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    // The command name must come before the flags: {"--moniker=given"} becomes {"probe",
    // "--moniker=given", "--home=<home_>"}.
    args.insert(args.begin(), "probe");
    args.push_back("--home=" + home_.string());
    errors::Error e = root->ExecuteArgs(args);
    if (failed) {
      *failed = e;
    } else {
      EXPECT_FALSE(e) << e.Message();
    }
    return seen;
  }
  fs::path home_;
  std::vector<std::string> env_;
};

TEST_F(ServerContextIntercept, FirstRunWritesBothFilesAndASecondRewritesNeither) {
  auto first = run({"--minimum-gas-prices=0.5stake", "--moniker=given"});
  ASSERT_TRUE(first);
  // The empty name stands for the home directory itself. The mask keeps the nine permission bits,
  // so 0700 means access for the owner alone.
  for (const char* d : {"", "config", "data"}) {
    EXPECT_EQ(fs::status(home_ / d).permissions() & fs::perms::all, static_cast<fs::perms>(0700)) << d;
  }
  // Both texts are kept to be compared byte for byte after the second run.
  const std::string engine_text = readFile(home_ / "config" / "config.toml");
  // The line breaks around the text make it match a whole line, not the tail of a longer or
  // commented-out one.
  EXPECT_NE(engine_text.find("\ntimeout_commit = \"5s\"\n"), std::string::npos);
  EXPECT_NE(engine_text.find("\npprof_laddr = \"localhost:6060\"\n"), std::string::npos);
  // The first run's flags reach the new app.toml, not the new config.toml.
  EXPECT_EQ(engine_text.find("moniker = \"given\""), std::string::npos);
  const std::string app_text = readFile(home_ / "config" / "app.toml");
  EXPECT_NE(app_text.find("\nminimum-gas-prices = \"0.5stake\"\n"), std::string::npos);
  EXPECT_EQ(first->Config.Base.RootDir, home_.string());
  EXPECT_EQ(first->Config.RPC.RootDir, home_.string());

  // The new flag value wins the lookup of this run, while app.toml keeps 0.5stake.
  auto second = run({"--minimum-gas-prices=9stake"});
  ASSERT_TRUE(second);
  EXPECT_EQ(readFile(home_ / "config" / "config.toml"), engine_text);
  EXPECT_EQ(readFile(home_ / "config" / "app.toml"), app_text);
  EXPECT_EQ(second->Config.Consensus.TimeoutCommit, 5s);
  EXPECT_EQ(second->get("minimum-gas-prices"), "9stake");
}

TEST_F(ServerContextIntercept, ACallersOwnCommitTimeoutIsWrittenUnchanged) {
  engine::config::Config mine = engine::config::DefaultConfig();
  // With the default configuration the file gets "5s", as the first-run test shows; a value the
  // caller changed must come through as it is.
  mine.Consensus.TimeoutCommit = 2s;
  run({}, nullptr, config::DefaultConfig(), mine);
  EXPECT_NE(readFile(home_ / "config" / "config.toml").find("\ntimeout_commit = \"2s\"\n"), std::string::npos);
}

// Set value, given flag, <BASE>_KEY, the bound <base>_FLAG, app.toml over
// config.toml, the flag's default; an empty variable counts as unset.
TEST_F(ServerContextIntercept, LookupPrecedence) {
  // Creates both files with their defaults, to be edited below.
  run({});
  std::string app = readFile(home_ / "config" / "app.toml");
  // Includes the section header and the comment, since "enable = false" alone could match in
  // another section.
  const std::string off = "[api]\n\n# Enable defines if the API server should be enabled.\nenable = false";
  // Must hold before the replacement: std::string::replace throws when given npos as its position.
  ASSERT_NE(app.find(off), std::string::npos);
  app.replace(app.find(off), off.size(),
              "[api]\n\n# Enable defines if the API server should be enabled.\nenable = true");
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // closed before the next run reads it.
  std::ofstream(home_ / "config" / "app.toml") << app;
  // Appended, so the generated settings stay. The swagger value contradicts app.toml on purpose,
  // and from-engine-file exists in this file alone.
  std::ofstream(home_ / "config" / "config.toml", std::ios::app)
      << "\n[api]\nswagger = true\nfrom-engine-file = true\n";
  // One lookup of api.enable, whose flag defaults to false and whose app.toml value is now true.
  // The last case gives the flag its own default value: "false" must still beat the file, because
  // being given counts, not differing from the default.
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, {}, "true"},  // app.toml
      {{}, {{std::string(kAutoPrefix) + "API_ENABLE", ""}}, "true"},
      {{}, {{std::string(kAutoPrefix) + "API_ENABLE", "false"}}, "false"},
      {{"--api.enable=true"}, {{std::string(kAutoPrefix) + "API_ENABLE", "false"}}, "true"},
      {{"--api.enable=false"}, {}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags) + testing::PrintToString(c.env));
    for (const auto& [k, v] : c.env) setEnv(k, v);
    auto ctx = run(c.flags);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->get("api.enable"), c.want);
    // app.toml answers over config.toml; a key only config.toml holds
    // still answers.
    EXPECT_EQ(ctx->get("api.swagger"), "false");
    EXPECT_EQ(ctx->get("api.from-engine-file"), "true");
    // Each case has to start without the variables of the one before. If an assertion leaves the
    // loop early, TearDown removes them.
    for (const auto& [k, v] : c.env) ::unsetenv(k.c_str());
  }
  // The variable bound to a flag, in the base name's own case, answers over
  // the files and under the upper-cased one.
  setEnv(std::string(kBoundPrefix) + "MONIKER", "bound");
  EXPECT_EQ(run({})->get("moniker"), "bound");
  // The bound variable is still set to "bound" here, so "auto" shows which of the two wins.
  setEnv(std::string(kAutoPrefix) + "MONIKER", "auto");
  EXPECT_EQ(run({})->get("moniker"), "auto");
}

TEST_F(ServerContextIntercept, AFileKeySetsTheFlagOfItsName) {
  // The flag puts 1stake into the new app.toml; the next run gets no flag and has to find it
  // there.
  run({"--minimum-gas-prices=1stake"});
  auto ctx = run({});
  ASSERT_TRUE(ctx);
  // The probe's flag was not given; app.toml's value set it.
  EXPECT_EQ(ctx->get("minimum-gas-prices"), "1stake");
}

TEST_F(ServerContextIntercept, AChainsTemplateRendersItsRecordWithTheRunsValues) {
  config::Config mine = config::DefaultConfig();
  mine.Mempool.MaxTxs = 321;
  // Writes the price and the pool size only, so the expected file can be compared whole. The price
  // comes from the run's flag, 321 from the record passed in.
  const config::ConfigTemplate tmpl = [](const config::Config& c) {
    return "# the chain's own\nminimum-gas-prices = \"" + c.Base.MinGasPrices +
           "\"\n[mempool]\nmax-txs = " + std::to_string(c.Mempool.MaxTxs) + "\n";
  };
  auto ctx = run({"--minimum-gas-prices=2stake"}, tmpl, mine);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(readFile(home_ / "config" / "app.toml"),
            "# the chain's own\nminimum-gas-prices = \"2stake\"\n[mempool]\nmax-txs = 321\n");
  EXPECT_EQ(ctx->get("mempool.max-txs"), "321");
}

TEST_F(ServerContextIntercept, BrokenFilesNameThemselves) {
  run({});
  std::ofstream(home_ / "config" / "config.toml") << "moniker = \"open\n";
  errors::Error err;
  run({}, nullptr, config::DefaultConfig(), engine::config::DefaultConfig(), &err);
  ASSERT_TRUE(err);
  // The root's own reading of the home's "config" file meets it first.
  EXPECT_NE(err.Message().find((home_ / "config" / "config.toml").string() + ": line 1, column "), std::string::npos)
      << err.Message();

  // Makes the engine file readable again, so that the run gets as far as app.toml, whose section
  // header lacks its closing bracket.
  std::ofstream(home_ / "config" / "config.toml") << "moniker = \"fine\"\n";
  std::ofstream(home_ / "config" / "app.toml") << "[api\n";
  run({}, nullptr, config::DefaultConfig(), engine::config::DefaultConfig(), &err);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to merge configuration: ")) << err.Message();
}

TEST_F(ServerContextIntercept, ACommandWithoutAStoredContext) {
  cli::Command bare;
  auto mine = NewDefaultContext();
  mine->Viper->Set("k", "v");
  // No error is reported, yet the lookup below does not find "k": the command had no stored
  // context to receive the values.
  EXPECT_FALSE(SetCmdServerContext(bare, *mine));
  auto got = GetServerContextFromCmd(bare);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->Viper->Get("k"));
  EXPECT_NE(GetServerContextFromCmd(bare), got);  // fresh each time, never stored
}

// config.toml may name its genesis file by an absolute path; the chain id
// is read from that file, not from a path under the home.
TEST_F(ServerContextIntercept, TheBaseappOptionsFindTheChainIDThroughAnAbsoluteGenesisFile) {
  // Lies outside the node's home, so a path wrongly joined to that home would not reach it.
  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home_ / "node" / "config");
  std::ofstream(elsewhere / "genesis.json") << R"({"chain_id":"absolute-chain","app_state":{}})";
  std::ofstream(home_ / "node" / "config" / "rel.json") << R"({"chain_id":"relative-chain","app_state":{}})";
  // The two files hold different chain ids, so the id shows which file was read. The relative
  // setting "config/rel.json" is resolved to node/config/rel.json under the test's home.
  for (const auto& [setting, want] : {std::pair{(elsewhere / "genesis.json").string(), "absolute-chain"},
                                      std::pair{std::string("config/rel.json"), "relative-chain"}}) {
    SCOPED_TRACE(setting);
    types::MapAppOptions opts;
    opts.Set("home", (home_ / "node").string());
    opts.Set("pruning", std::string("default"));
    opts.Set("genesis_file", setting);
    auto db = store::db::NewDB("application", std::string(store::db::MemDBBackend), "");
    ASSERT_TRUE(db);
    // The in-memory database is handed over to the application, so `db` is not used after this.
    auto app = baseapp::NewBaseApp("opts", core::NewNopLogger(), std::shared_ptr<store::db::DB>(std::move(*db)),
                                   nullptr, DefaultBaseappOptions(opts));
    EXPECT_EQ(app->ChainID(), want);
  }
}

}  // namespace
}  // namespace framework::server
