// Reading a node's configuration files.
//
// BM_InterceptConfigs    a command's server context from a home holding the
//                        default config.toml and app.toml (page-cached),
//                        the command carrying the start command's flags:
//                        both files read, the engine configuration decoded,
//                        every flag bound and set from the files
// BM_TomlParseHomeFiles  toml++ parsing the same two files and nothing else,
//                        the floor of the above
// BM_ConfigSet           `config set app telemetry.enabled true` on that
//                        home: app.toml parsed, edited, checked and
//                        replaced (synced, renamed), reported
#include <benchmark/benchmark.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "cmd/zarvik/node_flags.h"
#include "engine/config/config.h"
#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/plenvo/cmd/config.h"
#include "framework/server/config/config.h"
#include "framework/server/context.h"

namespace {

namespace fs = std::filesystem;
namespace cli = framework::cli;
namespace server = framework::server;

// A home with the default config.toml and app.toml, removed at exit.
struct Home {
  Home() {
    dir = fs::temp_directory_path() / ("qv_appconfig_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    engine::config::EnsureRoot(dir.string());
    engine_file = (dir / "config" / "config.toml").string();
    app_file = (dir / "config" / "app.toml").string();
    if (auto err = server::config::WriteConfigFile(app_file, server::config::DefaultConfig())) std::abort();
  }
  ~Home() { fs::remove_all(dir); }
  fs::path dir;
  std::string engine_file, app_file;
};

Home& TheHome() {
  static Home home;
  return home;
}

// The flags of the start command that the files answer for, then the
// engine's node flags.
void AddStartFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.Bool("with-zarv", "", true, "Run aci app embedded in-process with Zarvik");
  f.String("address", "", "tcp://127.0.0.1:26658", "Listen address");
  f.String("transport", "", "socket", "Transport protocol: socket, grpc");
  f.String("minimum-gas-prices", "", "", "Minimum gas prices to accept for transactions");
  f.Uint("query-gas-limit", "", 0, "Maximum gas a Rest/Grpc query can consume");
  f.Uint("halt-height", "", 0, "Block height at which to gracefully halt the chain");
  f.Uint("halt-time", "", 0, "Minimum block time at which to gracefully halt the chain");
  f.Bool("inter-block-cache", "", true, "Enable inter-block caching");
  f.String("cpu-profile", "", "", "Enable CPU profiling and write to the provided file");
  f.Bool("trace", "", false, "Provide full stack traces for errors in ACI Log");
  f.String("pruning", "", "default", "Pruning strategy (default|nothing|everything|custom)");
  f.Uint("pruning-keep-recent", "", 0, "Number of recent heights to keep on disk");
  f.Uint("pruning-interval", "", 0, "Height interval at which pruned heights are removed from disk");
  f.Uint("inv-check-period", "", 0, "Assert registered invariants every N blocks");
  f.Uint("min-retain-blocks", "", 0, "Minimum block height offset during ACI commit to prune Zarvik blocks");
  f.Bool("api.enable", "", false, "Define if the API server should be enabled");
  f.Bool("api.swagger", "", false, "Define if swagger documentation should automatically be registered");
  f.String("api.address", "", "tcp://localhost:1317", "the API server address to listen on");
  f.Uint("api.max-open-connections", "", 1000, "Define the number of maximum open connections");
  f.Uint("api.rpc-read-timeout", "", 10, "Define the Zarvik RPC read timeout (in seconds)");
  f.Uint("api.rpc-write-timeout", "", 0, "Define the Zarvik RPC write timeout (in seconds)");
  f.Uint("api.rpc-max-body-bytes", "", 1000000, "Define the Zarvik maximum request body (in bytes)");
  f.Bool("api.enabled-unsafe-cors", "", false, "Define if CORS should be enabled");
  f.Bool("grpc-only", "", false, "Start the node in gRPC query only mode");
  f.Bool("grpc.enable", "", true, "Define if the gRPC server should be enabled");
  f.String("grpc.address", "", "localhost:9090", "the gRPC server address to listen on");
  f.Bool("grpc-web.enable", "", true, "Define if the gRPC-Web server should be enabled");
  f.String("grpc.historical-grpc-address-block-range", "", "",
           "Define if historical grpc and block range is available");
  f.Uint("state-sync.snapshot-interval", "", 0, "State sync snapshot interval");
  f.Uint("state-sync.snapshot-keep-recent", "", 2, "State sync snapshot to keep");
  f.Bool("varnel-disable-fastnode", "", false, "Disable fast node for VARNEL tree");
  f.Int("mempool.max-txs", "", -1, "Sets MaxTx value for the app-side mempool");
  f.Duration("shutdown-grace", "", std::chrono::nanoseconds(0), "On Shutdown, duration to wait for resource clean up");
  f.String("block-executor", "", "sequential", "Block executor mode (block-stm|sequential)");
  f.Int("block-stm-workers", "", 0, "Number of workers for block-stm execution (0 = auto)");
  f.Bool("block-stm-pre-estimate", "", false, "Enable pre-estimation for block-stm execution");
  cmd::zarvik::AddNodeFlags(cmd);
}

void BM_InterceptConfigs(benchmark::State& state) {
  const Home& home = TheHome();
  cli::Settings::Global().Reset();
  cli::Settings::Global().Set("home", home.dir.string());
  cli::Command root;
  root.Use = "Quorvaned";
  root.PersistentFlags().String("home", "", home.dir.string(), "directory for config and data");
  auto start = std::make_unique<cli::Command>();
  start->Use = "start";
  AddStartFlags(*start);
  cli::Command& cmd = root.AddCommand(std::move(start));
  std::vector<cli::Flag*> flags = cmd.Flags().Sorted();
  const server::config::Config app = server::config::DefaultConfig();
  for (auto _ : state) {
    // Each run sees the flags as a fresh command line does: none given.
    for (cli::Flag* f : flags) f->Changed = false;
    auto ctx = server::InterceptConfigsAndCreateContext(cmd, nullptr, app, engine::config::DefaultConfig());
    if (!ctx) state.SkipWithError(ctx.error().Message().c_str());
    benchmark::DoNotOptimize(ctx);
  }
  cli::Settings::Global().Reset();
}
BENCHMARK(BM_InterceptConfigs);

void BM_TomlParseHomeFiles(benchmark::State& state) {
  const Home& home = TheHome();
  for (auto _ : state) {
    toml::table engine_table = toml::parse_file(home.engine_file);
    toml::table app_table = toml::parse_file(home.app_file);
    benchmark::DoNotOptimize(engine_table);
    benchmark::DoNotOptimize(app_table);
  }
}
BENCHMARK(BM_TomlParseHomeFiles);

void BM_ConfigSet(benchmark::State& state) {
  const Home& home = TheHome();
  cli::Command root;
  root.Use = "Quorvaned";
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  std::ostringstream out, err;
  framework::client::Context ctx;
  ctx.HomeDir = home.dir.string();
  ctx.Output = &out;
  framework::client::SetCmdClientContext(root, ctx);
  root.AddCommand(framework::plenvo::cmd::ConfigCommand());
  root.SetOut(&out);
  root.SetErr(&err);
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto e = root.ExecuteArgs({"config", "set", "app", "telemetry.enabled", on ? "true" : "false"});
    if (e) state.SkipWithError(e.Message().c_str());
  }
}
BENCHMARK(BM_ConfigSet);

}  // namespace

BENCHMARK_MAIN();
