/*
 * Exercises configuration loading end to end: a fixture builds a root command with one child, runs
 * it with given arguments, and keeps a copy of the package configuration that the child saw. The
 * tests then vary the home, the config file, the environment and the flags, and compare that copy
 * or the returned error. Settings registry, package state and environment are process-wide, so the
 * fixture clears them around each test, and a test that runs the root again resets the registry
 * first where earlier values would matter.
 */
#include "cmd/zarvik/parse_config.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "cmd/zarvik/node_flags.h"
#include "cmd/zarvik/root.h"
#include "cmd/zarvik/state.h"
#include "engine/libs/log/ov_logger.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/settings.h"

namespace cmd::zarvik {
namespace {

namespace fs = std::filesystem;
namespace cli = framework::cli;
namespace fe = framework::errors;
using namespace std::chrono_literals;

// Keeps what the package logger writes.
class Capture final : public engine::libs::log::Writer {
 public:
  explicit Capture(std::string* out) : out_(out) {}
  fe::Error Write(std::string_view data) override {
    out_->append(data);
    return {};
  }

 private:
  // Borrowed, not owned: the string must outlive every write made through this object.
  std::string* out_;
};

// Variables that could change a result here. They are unset before and after each test, so neither
// the calling shell nor an earlier test can pick the home or a setting.
const char* const kVariables[] = {"ZRKHOME", "OVHOME", "ZRK_HOME", "ZRK_CONSENSUS_TIMEOUT_COMMIT", "OV_HOME"};

class ConfigParse : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time in separate folders; remove_all
    // then drops leftovers from an earlier process that had the same id.
    base_ = fs::temp_directory_path() / ("qv_zarvik_parse_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    clearEnvironment();
    cli::Settings::Global().Reset();
    PackageState().Config = engine::config::DefaultConfig();
    PackageState().Logger = engine::libs::log::NewOVLogger(std::make_shared<Capture>(&log_));
  }
  void TearDown() override {
    clearEnvironment();
    cli::Settings::Global().Reset();
    fs::remove_all(base_);
  }
  static void clearEnvironment() {
    for (const char* v : kVariables) ::unsetenv(v);
  }

  // Runs `args` through a prepared root whose child "probe" has the node
  // flags and records the package configuration it ran with.
  fe::Error Run(const std::vector<std::string>& args, const std::string& child = "probe") {
    auto root = NewRootCmd();
    auto probe = std::make_unique<cli::Command>();
    probe->Use = child;
    // Captures the fixture, so the command must not outlive it; root is local to Run, which
    // guarantees that. The copy is taken when the command body runs, after the root's preparation
    // has filled the package configuration.
    probe->RunE = [this](cli::Command&, const std::vector<std::string>&) {
      ran_ = PackageState().Config;
      return fe::Error();
    };
    AddNodeFlags(*probe);
    root->AddCommand(std::move(probe));
    // The last argument is the home used when no variable or flag names one; TheHome expects it as
    // "default".
    cli::PrepareBaseCmd(*root, "ZRK", (base_ / "default").string());
    // Emptied before execution, so after a failed run an empty ran_ proves that the command body
    // was not reached.
    ran_.reset();
    // The child's name must come first for the root to dispatch to it: {"--home", "x"} becomes
    // {"probe", "--home", "x"}.
    std::vector<std::string> all = {child};
    all.insert(all.end(), args.begin(), args.end());
    return root->ExecuteArgs(all);
  }

  // Writes the file before the run, so that the command finds an existing configuration instead of
  // a fresh home. The temporary stream closes at the end of the statement, which puts the text on
  // disk before Run reads it.
  void WriteConfig(const fs::path& home, const std::string& text) {
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "config.toml") << text;
  }

  fs::path base_;
  std::string log_;
  std::optional<engine::config::Config> ran_;
};

TEST_F(ConfigParse, TheHome) {
  const std::string kDeprecated = "Deprecated environment variable OVHOME identified. ZRKHOME should be used instead.";
  struct Case {
    const char* name;
    const char* zrk;
    const char* ov;
    std::vector<std::string> args;
    std::string home;
    int deprecations;
  } cases[] = {
      {"ZRKHOME before OVHOME", "zrk", "ov", {}, "zrk", 0},
      {"OVHOME alone", nullptr, "ov", {}, "ov", 1},
      {"the flag", nullptr, nullptr, {"--home", "flag"}, "flag", 0},
      {"ZRKHOME before the flag", "zrk", nullptr, {"--home", "flag"}, "zrk", 0},
      {"the flag's default", nullptr, nullptr, {}, "default", 0},
  };
  for (const auto& c : cases) {
    // Cases share one fixture, so each starts by undoing the variables, registry values and log
    // lines of the one before.
    clearEnvironment();
    cli::Settings::Global().Reset();
    log_.clear();
    if (c.zrk) ::setenv("ZRKHOME", (base_ / c.zrk).c_str(), 1);
    if (c.ov) ::setenv("OVHOME", (base_ / c.ov).c_str(), 1);
    std::vector<std::string> args = c.args;
    // Case values are short names; all but the "--home" token become paths under base_, so no case
    // touches a folder outside it.
    for (auto& a : args) {
      if (a != "--home") a = (base_ / a).string();
    }
    const fe::Error err = Run(args);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    ASSERT_TRUE(ran_) << c.name;
    const fs::path home = base_ / c.home;
    EXPECT_EQ(ran_->Base.RootDir, home.string()) << c.name;
    // SetRoot has to hand the home to each of these sections as well as to Base, since they hold
    // their own copies of the root.
    for (const std::string* root : {&ran_->RPC.RootDir, &ran_->P2P.RootDir, &ran_->Mempool.RootDir,
                                    &ran_->StateSync.RootDir, &ran_->Consensus.RootDir}) {
      EXPECT_EQ(*root, home.string()) << c.name;
    }
    EXPECT_TRUE(fs::exists(home / "config" / "config.toml")) << c.name;
    EXPECT_TRUE(fs::is_directory(home / "data")) << c.name;
    int seen = 0;
    // Counts occurrences instead of only looking for one, so a warning printed twice in a run
    // would fail too.
    for (size_t at = log_.find(kDeprecated); at != std::string::npos; at = log_.find(kDeprecated, at + 1)) ++seen;
    EXPECT_EQ(seen, c.deprecations) << c.name << "\n" << log_;
  }
}

TEST_F(ConfigParse, ACommandWithoutAHomeFlagFails) {
  // Calls ParseConfig directly on a command with no flags. SetUp has unset both home variables, so
  // the lookup gets as far as the missing flag.
  cli::Command lone;
  lone.Use = "lone";
  auto conf = ParseConfig(lone);
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error().Message(), "flag accessed but not defined: home");
}

TEST_F(ConfigParse, AFreshHomeGetsTheDefaults) {
  const fs::path home = base_ / "fresh";
  ASSERT_FALSE(Run({"--home", home.string()}));
  // Comparing whole configurations shows that binding the node flags changes no value while none
  // of them is given.
  engine::config::Config want = engine::config::DefaultConfig();
  want.SetRoot(home.string());
  EXPECT_TRUE(*ran_ == want);
  EXPECT_TRUE(PackageState().Config == want);
  std::ifstream in(home / "config" / "config.toml");
  std::stringstream text;
  text << in.rdbuf();
  // The file must hold the plain defaults, rendered without the root that want carries.
  EXPECT_EQ(text.str(), engine::config::RenderConfigFile(engine::config::DefaultConfig()));
  // The state-sync chunks stay in the home: temp_dir is empty.
  EXPECT_EQ(ran_->StateSync.TempDirPath(), (home / "data").string());
}

TEST_F(ConfigParse, FileEnvironmentAndFlags) {
  const fs::path home = base_ / "h";
  WriteConfig(home, "moniker = \"from-file\"\n[p2p]\nexternal_address = \"1.1.1.1:1\"\n"
                    "[consensus]\ntimeout_commit = \"3s\"\n[statesync]\ntemp_dir = \"chunks\"\n");
  ASSERT_FALSE(Run({"--home", home.string()}));
  EXPECT_EQ(ran_->Base.Moniker, "from-file");
  EXPECT_EQ(ran_->P2P.ExternalAddress, "1.1.1.1:1");
  EXPECT_EQ(ran_->Consensus.TimeoutCommit, 3s);
  EXPECT_EQ(ran_->StateSync.TempDirPath(), (home / "chunks").string());

  // The root's environment prefix reaches every key.
  ::setenv("ZRK_CONSENSUS_TIMEOUT_COMMIT", "7s", 1);
  // Without the reset, the registry could still hold what the first run loaded; the second run has
  // to combine file and environment anew, turning the file's 3s into 7s.
  cli::Settings::Global().Reset();
  ASSERT_FALSE(Run({"--home", home.string()}));
  EXPECT_EQ(ran_->Consensus.TimeoutCommit, 7s);

  // A flag beats the file and the environment.
  cli::Settings::Global().Reset();
  ASSERT_FALSE(Run({"--home", home.string(), "--moniker", "from-flag", "--consensus.create_empty_blocks=false",
                    "--p2p.external-address", "2.2.2.2:2", "--consensus.create_empty_blocks_interval", "2s",
                    "--log_level", "debug"}));
  EXPECT_EQ(ran_->Base.Moniker, "from-flag");
  EXPECT_FALSE(ran_->Consensus.CreateEmptyBlocks);
  EXPECT_EQ(ran_->Consensus.CreateEmptyBlocksInterval, 2s);
  EXPECT_EQ(ran_->P2P.ExternalAddress, "2.2.2.2:2");
  EXPECT_EQ(ran_->Base.LogLevel, "debug");
}

TEST_F(ConfigParse, Failures) {
  struct Case {
    const char* name;
    const char* file;
    std::string want;
  } cases[] = {
      {"invalid", "log_format = \"xml\"\n", "error in config file: unknown log_format (must be 'plain' or 'json')"},
      {"in a section", "[mempool]\ntype = \"app\"\nseen_cache_size = 0\n",
       "error in config file: error in [mempool] section: seen_cache_size must be positive when mempool type is "
       "\"app\""},
      {"undecodable", "[rpc]\nmax_body_bytes = \"many\"\n", "cannot decode rpc.max_body_bytes \"many\" as an integer"},
  };
  // The case name doubles as the home folder, which keeps the files apart. The first two errors
  // come from validation and carry the "error in config file" prefix; the third comes from
  // decoding and has none.
  for (const auto& c : cases) {
    const fs::path home = base_ / c.name;
    WriteConfig(home, c.file);
    cli::Settings::Global().Reset();
    const fe::Error err = Run({"--home", home.string()});
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_FALSE(ran_) << c.name;
  }
  // A broken file fails in the root's reading of it, before any command.
  const fs::path broken = base_ / "broken";
  WriteConfig(broken, "moniker = \"x\"\n[p2p\n");
  cli::Settings::Global().Reset();
  const fe::Error err = Run({"--home", broken.string()});
  EXPECT_TRUE(err.Message().starts_with("While parsing config: " + (broken / "config" / "config.toml").string() +
                                        ": line 2, column "))
      << err.Message();
}

TEST_F(ConfigParse, ThePreRun) {
  // "version" reads no configuration, even an invalid one.
  const fs::path home = base_ / "bad";
  WriteConfig(home, "log_format = \"xml\"\n");
  PackageState().Config.Base.Moniker = "untouched";
  ASSERT_FALSE(Run({"--home", home.string()}, "version"));
  // The marker would have been overwritten had the run replaced the package configuration.
  EXPECT_EQ(PackageState().Config.Base.Moniker, "untouched");

  // A log level the filter refuses ends the command.
  const fs::path levels = base_ / "levels";
  WriteConfig(levels, "log_level = \"consensus:loud\"\n");
  cli::Settings::Global().Reset();
  EXPECT_TRUE(Run({"--home", levels.string()}));
  EXPECT_FALSE(ran_);

  // Every line of the package logger names the main module. (The refused
  // level above stays in the package configuration, the next root's default.)
  PackageState().Config = engine::config::DefaultConfig();
  cli::Settings::Global().Reset();
  ASSERT_FALSE(Run({"--home", (base_ / "ok").string()}));
  // Drops what the run itself logged, so the match below can come only from the "hello" line.
  log_.clear();
  PackageState().Logger->Info("hello");
  EXPECT_NE(log_.find("module=main"), std::string::npos) << log_;
}

}  // namespace
}  // namespace cmd::zarvik
