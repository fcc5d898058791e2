#include "cmd/Quorvaned/cmd/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/client/config/config.h"
#include "framework/client/flags/flags.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/server/context.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class Home : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-root-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // The program's tree over `args`, the home given by flag.
  framework::errors::Error run(std::vector<std::string> args, std::string* out = nullptr) {
    auto root = NewRootCmd(home_.string());
    std::ostringstream o, e;
    root->SetOut(&o);
    root->SetErr(&e);
    args.push_back("--home=" + home_.string());
    auto err = root->ExecuteArgs(args);
    if (out) *out = o.str();
    return err;
  }
  fs::path home_;
};

class ConfigFiles : public Home {};
class RootCommand : public Home {};
class ClientContextProvider : public Home {};

// Typed from the file's layout: header, banner, six commented keys, a final
// empty line.
constexpr const char* kClientTomlGolden =
    "# This is a TOML config file.\n"
    "# For more information, see https://github.com/toml-lang/toml\n"
    "\n"
    "###############################################################################\n"
    "###                           Client Configuration                            ###\n"
    "###############################################################################\n"
    "\n"
    "# The network chain ID\n"
    "chain-id = \"\"\n"
    "# The keyring's backend, where the keys are stored (os|file|kwallet|pass|test|memory)\n"
    "keyring-backend = \"os\"\n"
    "# Default key name, if set, defines the default key to use for signing transaction when the --from flag is "
    "not specified\n"
    "keyring-default-keyname = \"\"\n"
    "# CLI output format (text|json)\n"
    "output = \"text\"\n"
    "# <host>:<port> to Zarvik RPC interface for this chain\n"
    "node = \"tcp://localhost:26657\"\n"
    "# Transaction broadcasting mode (sync|async)\n"
    "broadcast-mode = \"sync\"\n"
    "\n";

// app.toml's key lines in file order with their default values, and the
// tables opened before them.
constexpr const char* kAppTomlKeys[] = {
    "minimum-gas-prices = \"\"",
    "query-gas-limit = \"0\"",
    "block-executor = \"sequential\"",
    "block-stm-workers = 0",
    "block-stm-pre-estimate = false",
    "pruning = \"default\"",
    "pruning-keep-recent = \"0\"",
    "pruning-interval = \"0\"",
    "halt-height = 0",
    "halt-time = 0",
    "min-retain-blocks = 0",
    "inter-block-cache = true",
    "index-events = []",
    "varnel-cache-size = 781250",
    "varnel-disable-fastnode = false",
    "app-db-backend = \"\"",
    "[telemetry]",
    "service-name = \"\"",
    "enabled = false",
    "enable-hostname = false",
    "enable-hostname-label = false",
    "enable-service-label = false",
    "prometheus-retention-time = 0",
    "global-labels = [",
    "]",
    "metrics-sink = \"\"",
    "statsd-addr = \"\"",
    "datadog-hostname = \"\"",
    "[api]",
    "enable = false",
    "swagger = false",
    "address = \"tcp://localhost:1317\"",
    "max-open-connections = 1000",
    "rpc-read-timeout = 10",
    "rpc-write-timeout = 0",
    "rpc-max-body-bytes = 1000000",
    "enabled-unsafe-cors = false",
    "[grpc]",
    "enable = true",
    "address = \"localhost:9090\"",
    "max-recv-msg-size = \"10485760\"",
    "max-send-msg-size = \"2147483647\"",
    "historical-grpc-address-block-range = \"{}\"",
    "[grpc-web]",
    "enable = true",
    "[state-sync]",
    "snapshot-interval = 0",
    "snapshot-keep-recent = 2",
    "[streaming]",
    "[streaming.aci]",
    "keys = []",
    "plugin = \"\"",
    "stop-node-on-err = true",
    "[mempool]",
    "max-txs = -1",
};

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "anonymous";
  return buf;
}

TEST_F(ConfigFiles, FirstRunWritesTheThreeFilesFromTheirTemplates) {
  ASSERT_FALSE(run({"version"}));
  const fs::path dir = home_ / "config";

  EXPECT_EQ(readFile(dir / "client.toml"), kClientTomlGolden);
  EXPECT_EQ(modeOf(dir / "client.toml"), 0600u);

  std::string golden = readFile(QV_CONFIG_GOLDEN);
  const std::string placeholder = "moniker = \"golden-host\"\n";
  const size_t at = golden.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  golden.replace(at, placeholder.size(), "moniker = \"" + hostName() + "\"\n");
  // A new home's engine file waits 5s after a commit and serves profiling on
  // localhost:6060, where the engine's own defaults say 1s and nothing.
  for (auto [from, to] : {std::pair{"timeout_commit = \"1s\"\n", "timeout_commit = \"5s\"\n"},
                          std::pair{"pprof_laddr = \"\"\n", "pprof_laddr = \"localhost:6060\"\n"}}) {
    const size_t pos = golden.find(from);
    ASSERT_NE(pos, std::string::npos) << from;
    golden.replace(pos, std::string_view(from).size(), to);
  }
  EXPECT_EQ(readFile(dir / "config.toml"), golden);
  EXPECT_EQ(modeOf(dir / "config.toml"), 0644u);

  const std::string app = readFile(dir / "app.toml");
  EXPECT_EQ(modeOf(dir / "app.toml"), 0644u);
  std::vector<std::string> keys, titles;
  std::istringstream lines(app);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("###") && line.ends_with("###") && line.find_first_not_of('#') != std::string::npos) {
      ASSERT_EQ(line.size(), 79u) << line;
      titles.push_back(line.substr(3, 73).substr(line.substr(3, 73).find_first_not_of(' ')));
      titles.back().erase(titles.back().find_last_not_of(' ') + 1);
    }
    if (!line.empty() && line[0] != '#') keys.push_back(line);
  }
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kAppTomlKeys), std::end(kAppTomlKeys)));
  EXPECT_EQ(titles, (std::vector<std::string>{"Base Configuration", "Telemetry Configuration", "API Configuration",
                                              "gRPC Configuration", "gRPC Web Configuration",
                                              "State Sync Configuration", "State Streaming", "Mempool"}));
  EXPECT_TRUE(app.starts_with("# This is a TOML config file.\n# For more information, see "));
  EXPECT_TRUE(app.ends_with("\nmax-txs = -1\n"));

  // The files read back, lists and escapes included, and a second run,
  // which reads config.toml as the home's configuration, still works.
  for (const char* name : {"client.toml", "config.toml", "app.toml"}) {
    auto parsed = framework::cli::ParseConfigTOML(readFile(dir / name));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().Message();
  }
  auto parsed = framework::cli::ParseConfigTOML(app);
  EXPECT_EQ(parsed->at("grpc.historical-grpc-address-block-range"), "{}");
  EXPECT_EQ(parsed->at("index-events"), "");
  EXPECT_EQ(parsed->at("telemetry.global-labels"), "");
  EXPECT_FALSE(run({"version"}));
}

TEST_F(ConfigFiles, ListsAndEscapesReadBack) {
  auto parsed = framework::cli::ParseConfigTOML(
      "a = [\"x\", \"y z\", ]\nb = [\n  [\"n\", \"v\"],\n]\nc = \"q\\u000Dr\\u00e9\"\nd = []\n"
      "[[t]]\nk = 1\n[[t]]\nk = 2\n");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->at("a"), "x y z");
  EXPECT_EQ(parsed->at("b"), "n v");
  EXPECT_EQ(parsed->at("c"), "q\rr\xc3\xa9");
  EXPECT_EQ(parsed->at("d"), "");
  EXPECT_EQ(parsed->at("t.0.k"), "1");
  EXPECT_EQ(parsed->at("t.1.k"), "2");
  EXPECT_FALSE(framework::cli::ParseConfigTOML("a = [\"open\"\n").has_value());
}

TEST_F(ConfigFiles, ExistingFilesAreKept) {
  const fs::path dir = home_ / "config";
  const std::map<std::string, std::string> mine = {
      {"client.toml", "chain-id = \"mine-1\"\n"},
      {"config.toml", "moniker = \"kept\"\n"},
      {"app.toml", "minimum-gas-prices = \"0.1stake\"\n"},
  };
  for (const auto& [name, text] : mine) writeFile(dir / name, text);
  ASSERT_FALSE(run({"version"}));
  for (const auto& [name, text] : mine) EXPECT_EQ(readFile(dir / name), text) << name;
}

TEST_F(RootCommand, UnparsableClientTomlFailsInThePreRunNotAtConstruction) {
  writeFile(home_ / "config" / "client.toml", "chain-id = \"unterminated\n");
  auto root = NewRootCmd(home_.string());  // construction ignores the file's state
  ASSERT_NE(root, nullptr);
  auto err = run({"version"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("couldn't get client config: ")) << err.Message();
  EXPECT_FALSE(fs::exists(home_ / "config" / "app.toml"));
}

TEST_F(RootCommand, BareInvocationPrintsHelpWithTheCommands) {
  std::string out;
  ASSERT_FALSE(run({}, &out));
  EXPECT_NE(out.find("quorvane node"), std::string::npos) << out;
  EXPECT_NE(out.find("version"), std::string::npos) << out;
}

TEST_F(RootCommand, QueryAndTxGroupsWithTheModulesCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string out_has, error;
  } cases[] = {
      {{"q"}, "Querying subcommands", ""},
      {{"query"}, "Aliases:\n  query, q\n", ""},
      {{"tx"}, "\n  bank ", ""},
      // The signing commands first, then the separator (an empty line,
      // never a suggestion), broadcasting and the modules' commands.
      {{"tx", "--help"}, "Available Commands:\n  sign ", ""},
      {{"tx", "--help"}, "validate transactions signatures\n\n  broadcast ", ""},
      {{"query", "--help"}, "\n  txs ", ""},
      {{"tx", "ba"}, "", "unknown command \"ba\" for \"tx\"\n\nDid you mean this?\n\tbank\n"},
      {{"tx", "bnak"}, "", "unknown command \"bnak\" for \"tx\"\n\nDid you mean this?\n\tbank\n"},
      // Generated transaction commands beside the custom ones, and where the
      // module has no custom group, a generated one.
      {{"tx", "bank", "--help"}, "\n  update-params-proposal ", ""},
      {{"tx", "quorvane", "--help"}, "\n  create-print-job ", ""},
      {{"help", "tx", "auth"}, "\n  update-params-proposal ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto root = NewRootCmd(home_.string(), c.args);
    std::ostringstream o, e;
    root->SetOut(&o);
    root->SetErr(&e);
    std::vector<std::string> argv = c.args;
    argv.push_back("--home=" + home_.string());
    auto err = root->ExecuteArgs(argv);
    if (c.error.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_NE(o.str().find(c.out_has), std::string::npos) << o.str();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.error);
    }
  }
}

// A command's view of the server context after the pre-run.
std::shared_ptr<framework::server::Context> serverContextOf(const fs::path& home, std::vector<std::string> args = {}) {
  std::shared_ptr<framework::server::Context> seen;
  auto root = NewRootCmd(home.string());
  auto probe = std::make_unique<framework::cli::Command>();
  probe->Use = "probe";
  probe->RunE = [&seen](framework::cli::Command& c, const std::vector<std::string>&) {
    seen = framework::server::GetServerContextFromCmd(c);
    return framework::errors::Error();
  };
  root->AddCommand(std::move(probe));
  std::ostringstream o, e;
  root->SetOut(&o);
  root->SetErr(&e);
  args.insert(args.begin(), "probe");
  args.push_back("--home=" + home.string());
  auto err = root->ExecuteArgs(args);
  EXPECT_FALSE(err) << err.Message();
  return seen;
}

TEST_F(ConfigFiles, FilesAndEnvironmentReachTheServerContext) {
  const std::string env = "QV_QUORVANED_CMD_TEST_MINIMUM_GAS_PRICES";
  ::setenv(env.c_str(), "0.25stake", 1);
  ::setenv("QV_QUORVANED_CMD_TEST_API_ENABLE", "", 1);  // empty: unset
  auto first = serverContextOf(home_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Viper->GetString("api.enable"), "false");
  ::unsetenv("QV_QUORVANED_CMD_TEST_API_ENABLE");
  ::unsetenv(env.c_str());
  const fs::path dir = home_ / "config";
  EXPECT_NE(readFile(dir / "app.toml").find("\nminimum-gas-prices = \"0.25stake\"\n"), std::string::npos);
  EXPECT_EQ(first->Config.Base.RootDir, home_.string());

  // Edited files are read, app.toml over config.toml, and neither rewritten.
  std::string conf = readFile(dir / "config.toml");
  conf.replace(conf.find("\nmoniker = "), 1, "\nmoniker = \"edited\"\n#");
  conf.replace(conf.find("laddr = \"tcp://0.0.0.0:26656\""), 31, "laddr = \"tcp://0.0.0.0:9999\"");
  writeFile(dir / "config.toml", conf);
  std::string app = readFile(dir / "app.toml");
  app.replace(app.find("\nmax-txs = -1\n"), 15, "\nmax-txs = 77\n");
  writeFile(dir / "app.toml", app);
  auto second = serverContextOf(home_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Config.Base.Moniker, "edited");
  EXPECT_EQ(second->Config.P2P.ListenAddress, "tcp://0.0.0.0:9999");
  EXPECT_EQ(second->Viper->GetString("mempool.max-txs"), "77");
  EXPECT_EQ(second->Viper->GetString("minimum-gas-prices"), "0.25stake");
  EXPECT_EQ(readFile(dir / "config.toml"), conf);
  EXPECT_EQ(readFile(dir / "app.toml"), app);
  ::setenv("QV_QUORVANED_CMD_TEST_MEMPOOL_MAX_TXS", "5", 1);
  auto third = serverContextOf(home_);
  EXPECT_EQ(third->Viper->GetString("mempool.max-txs"), "5");
  ::unsetenv("QV_QUORVANED_CMD_TEST_MEMPOOL_MAX_TXS");
}

// A file key that a command has as a flag, not given, sets the flag: a
// command reading its flags sees what app.toml says.
TEST_F(ConfigFiles, FileValuesSetTheFlagsOfTheirName) {
  ASSERT_FALSE(run({"version"}));
  std::string app = readFile(home_ / "config" / "app.toml");
  app.replace(app.find("\nhalt-height = 0\n"), 17, "\nhalt-height = 42\n");
  writeFile(home_ / "config" / "app.toml", app);
  for (bool given : {false, true}) {
    auto root = NewRootCmd(home_.string());
    std::optional<std::pair<bool, std::string>> seen;
    auto probe = std::make_unique<framework::cli::Command>();
    probe->Use = "probe";
    probe->Flags().Uint("halt-height", "", 0, "halt");
    probe->RunE = [&seen](framework::cli::Command& c, const std::vector<std::string>&) {
      auto* f = c.Flags().Lookup("halt-height");
      seen = std::pair{f->Changed, f->Value->String()};
      return framework::errors::Error();
    };
    root->AddCommand(std::move(probe));
    std::ostringstream o, e;
    root->SetOut(&o);
    root->SetErr(&e);
    std::vector<std::string> args = {"probe", "--home=" + home_.string()};
    if (given) args.push_back("--halt-height=7");
    ASSERT_FALSE(root->ExecuteArgs(args));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->first);
    EXPECT_EQ(seen->second, given ? "7" : "42");
  }
}

TEST_F(ConfigFiles, LogLevelSettings) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  } cases[] = {
      {{"--log_level=debug"}, ""},
      {{"--log_level=consensus:debug,*:error"}, ""},
      {{"--log_level=verbose"}, "invalid log level verbose in log level list [*:verbose]"},
      {{"--log_level=a:info,a:debug"}, "duplicate module a in log level list [a:info a:debug]"},
      {{"--log_level=a:b:c"}, "expected list in a form of \"module:level\" pairs, given pair a:b:c, list [a:b:c]"},
      {{"--verbose_log_level=none"}, ""},
      {{"--verbose_log_level=loud"}, "invalid verbose log level: loud: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0]);
    std::vector<std::string> args = {"version"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto err = run(args);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
    }
  }
}

// The logger's trace and verbose-mode settings, and the engine's view of it.
TEST_F(ConfigFiles, LoggerTraceVerboseModeAndEngineWrapper) {
  auto loggerOf = [](std::map<std::string, std::string> settings, std::ostream& out) {
    framework::server::Context ctx;
    ctx.Viper = std::make_shared<framework::cli::Settings>();
    for (const auto& [k, v] : settings) ctx.Viper->Set(k, v);
    auto l = framework::server::CreateSDKLogger(ctx, out);
    EXPECT_TRUE(l) << l.error().Message();
    return *l;
  };
  {
    std::ostringstream out;
    auto base = loggerOf({{"log_level", "consensus:error,*:info"}, {"verbose_log_level", "debug"}}, out);
    auto consensus = base->With({{"module", "consensus"}});
    auto* switchable = dynamic_cast<framework::server::VerboseModeLogger*>(base.get());
    ASSERT_NE(switchable, nullptr);
    consensus->Debug("quiet");
    switchable->SetVerboseMode(true);  // the module filter is suspended
    consensus->Debug("loud");
    consensus->Log(framework::core::LogLevel::kTrace, "below the verbose level", {});
    switchable->SetVerboseMode(false);
    consensus->Info("quiet again");
    base->Info("plain");
    EXPECT_EQ(out.str().find("quiet"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("DBG loud module=consensus\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("below the verbose level"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("INF plain\n"), std::string::npos) << out.str();
  }
  {
    std::ostringstream out;
    auto base = loggerOf({{"log_level", "info"}, {"verbose_log_level", "none"}}, out);
    dynamic_cast<framework::server::VerboseModeLogger&>(*base).SetVerboseMode(true);
    base->Debug("still dropped");
    EXPECT_EQ(out.str(), "");
  }
  for (const bool trace : {false, true}) {
    std::ostringstream out;
    auto base = loggerOf({{"log_format", "json"}, {"trace", trace ? "true" : "false"}}, out);
    base->Info("fine");
    base->Error("broken");
    const std::string text = out.str();
    const size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(0, second).find("\"stack\""), std::string::npos) << text;
    // Only the error line carries its caller's stack, and only with trace.
    EXPECT_EQ(text.substr(second).find("\"stack\":\"") != std::string::npos, trace) << text;
  }
  {
    std::ostringstream out;
    auto base = loggerOf({{"log_level", "consensus:error,*:debug"}}, out);
    framework::server::ZarvLoggerWrapper engine_view(base);
    engine_view.Info("started", {"height", int64_t{5}, "ok", true, "hash", engine::libs::log::Value::Bytes("\x0a\xff")});
    auto consensus = engine_view.With({"module", "consensus"});
    consensus->Debug("filtered");
    consensus->Error("kept", {"err", framework::errors::New("boom"), "dangling"});
    EXPECT_NE(out.str().find("INF started height=5 ok=true hash=0AFF\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("filtered"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("ERR kept module=consensus err=boom dangling=<missing>\n"), std::string::npos) << out.str();
  }
}

// The stored Context carries the home and what client.toml says.
TEST_F(ClientContextProvider, AppliesClientToml) {
  writeFile(home_ / "config" / "client.toml",
            "chain-id = \"c-7\"\noutput = \"json\"\nnode = \"tcp://n:1\"\nbroadcast-mode = \"async\"\n");
  framework::client::Context seen;
  auto root = NewRootCmd(home_.string());
  auto probe = std::make_unique<framework::cli::Command>();
  probe->Use = "probe";
  probe->RunE = [&seen](framework::cli::Command& c, const std::vector<std::string>&) {
    seen = framework::client::GetClientContextFromCmd(c);
    return framework::errors::Error();
  };
  root->AddCommand(std::move(probe));
  ASSERT_FALSE(root->ExecuteArgs({"probe", "--home", home_.string()}));
  EXPECT_EQ(seen.HomeDir, home_.string());
  EXPECT_EQ(seen.KeyringDir, home_.string());
  EXPECT_EQ(seen.ChainID, "c-7");
  EXPECT_EQ(seen.OutputFormat, "json");
  EXPECT_EQ(seen.NodeURI, "tcp://n:1");
  EXPECT_EQ(seen.BroadcastMode, "async");
  EXPECT_EQ(seen.Input, &StdinReader());

  auto initial = ProvideClientContext(home_.string());
  EXPECT_EQ(initial.HomeDir, home_.string());
  EXPECT_EQ(initial.ChainID, "c-7");
}

TEST_F(ClientContextProvider, NewFileTakesTheChainIDAndEnvironmentOverridesPresentKeys) {
  framework::client::Context ctx;
  ctx.HomeDir = home_.string();
  ctx.ChainID = "given-3";
  auto r = framework::client::config::ReadFromClientConfig(ctx, [](const char*) -> const char* { return nullptr; });
  ASSERT_FALSE(r.Err);
  EXPECT_NE(readFile(home_ / "config" / "client.toml").find("\nchain-id = \"given-3\"\n"), std::string::npos);

  // QUORVANE_NODE wins over the file's node line; with the line gone the
  // default stands whatever the environment says.
  auto env = [](const char* name) -> const char* {
    return std::string(name) == "QUORVANE_NODE" ? "tcp://env:9" : nullptr;
  };
  writeFile(home_ / "config" / "client.toml", "node = \"tcp://file:1\"\n");
  EXPECT_EQ(framework::client::config::ReadFromClientConfig(ctx, env).Ctx.NodeURI, "tcp://env:9");
  writeFile(home_ / "config" / "client.toml", "output = \"\"\n");
  auto gone = framework::client::config::ReadFromClientConfig(ctx, env);
  EXPECT_EQ(gone.Ctx.NodeURI, "tcp://localhost:26657");
  EXPECT_EQ(gone.Ctx.OutputFormat, "");
}

// A transaction command sees, per field, the flag given on the command line,
// else client.toml's value, else the flag's default.
TEST_F(ClientContextProvider, FlagsOverClientTomlOverDefaults) {
  struct Case {
    std::string file;  // client.toml; empty: the one the first run writes
    std::vector<std::string> args;
    std::string backend, output, chain_id, broadcast_mode, error;
  } cases[] = {
      {"", {}, "os", "text", "", "sync", ""},
      {"keyring-backend = \"test\"\noutput = \"json\"\nchain-id = \"c-1\"\nbroadcast-mode = \"async\"\n",
       {},
       "test",
       "json",
       "c-1",
       "async",
       ""},
      {"keyring-backend = \"test\"\noutput = \"json\"\nchain-id = \"c-1\"\nbroadcast-mode = \"async\"\n",
       {"--keyring-backend", "memory", "--output", "text", "--chain-id", "c-2", "--broadcast-mode", "sync"},
       "memory",
       "text",
       "c-2",
       "sync",
       ""},
      // An empty output in the file leaves the command's own default.
      {"output = \"\"\n", {}, "os", "json", "", "sync", ""},
      // A dry run never opens a keyring on disk.
      {"keyring-backend = \"test\"\n", {"--dry-run"}, "memory", "text", "", "sync", ""},
      {"keyring-backend = \"nope\"\n", {}, "", "", "", "", "couldn't get keyring: nope: unknown keyring backend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " / " + std::to_string(c.args.size()));
    fs::remove_all(home_ / "config");
    if (!c.file.empty()) writeFile(home_ / "config" / "client.toml", c.file);
    framework::errors::Result<framework::client::Context> seen = framework::errors::Fail(framework::errors::New("not run"));
    auto root = NewRootCmd(home_.string());
    auto probe = std::make_unique<framework::cli::Command>();
    probe->Use = "probe";
    framework::client::flags::AddTxFlagsToCmd(*probe);
    probe->RunE = [&seen](framework::cli::Command& cmd, const std::vector<std::string>&) {
      seen = framework::client::GetClientTxContext(cmd);
      return framework::errors::Error();
    };
    root->AddCommand(std::move(probe));
    std::ostringstream sink;
    root->SetOut(&sink);
    root->SetErr(&sink);
    std::vector<std::string> args = {"probe", "--home", home_.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto err = root->ExecuteArgs(args);
    if (!c.error.empty()) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(seen) << seen.error().Message();
    ASSERT_TRUE(seen->Keyring);
    EXPECT_EQ(seen->Keyring->Backend(), c.backend);
    EXPECT_EQ(seen->OutputFormat, c.output);
    EXPECT_EQ(seen->ChainID, c.chain_id);
    EXPECT_EQ(seen->BroadcastMode, c.broadcast_mode);
    EXPECT_EQ(seen->KeyringDir, home_.string());
  }
}

// A backend that cannot serve here (KDE Wallet without a session bus) still
// lets a command run; a use of the keyring reports why.
TEST_F(ClientContextProvider, UnavailableBackendFailsOnUse) {
  const char* bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_bus = bus ? bus : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  framework::client::Context ctx;
  ctx.HomeDir = ctx.KeyringDir = home_.string();
  auto kr = framework::client::NewKeyringFromBackend(ctx, "kwallet");
  ASSERT_TRUE(kr) << kr.error().Message();
  EXPECT_EQ((*kr)->Backend(), "kwallet");
  auto key = (*kr)->Key("val");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "Specified keyring backend not available");
  EXPECT_FALSE((*kr)->NewMnemonic("val", framework::crypto::keyring::Language::kEnglish, "m/44'/118'/0'/0/0", "",
                                  *framework::crypto::keyring::Secp256k1Algo()));
  auto unknown = framework::client::NewKeyringFromBackend(ctx, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "nope: unknown keyring backend");
  ctx.Simulate = true;
  auto dry = framework::client::NewKeyringFromBackend(ctx, "test");
  ASSERT_TRUE(dry);
  EXPECT_EQ((*dry)->Backend(), "memory");
  EXPECT_FALSE(fs::exists(home_ / "keyring-test"));
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
