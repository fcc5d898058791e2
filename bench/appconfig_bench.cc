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

#include "engine/config/config.h"
#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/plenvo/cmd/config.h"
#include "framework/server/config/config.h"
#include "framework/server/context.h"
#include "framework/server/start/start.h"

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

void BM_InterceptConfigs(benchmark::State& state) {
  const Home& home = TheHome();
  cli::Settings::Global().Reset();
  cli::Settings::Global().Set("home", home.dir.string());
  cli::Command root;
  root.Use = "Quorvaned";
  root.PersistentFlags().String("home", "", home.dir.string(), "directory for config and data");
  auto start = std::make_unique<cli::Command>();
  start->Use = "start";
  server::start::addStartNodeFlags(*start, {});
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
