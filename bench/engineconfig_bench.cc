// Reading the engine configuration.
//
// BM_ParseConfig     a command's configuration from a home holding the
//                    default config.toml (page-cached): the registry reads
//                    the file, then ParseConfig decodes, lays out the home
//                    (already there) and validates
// BM_TomlParseFile   toml++ parsing the same file and nothing else, the
//                    floor of the above
// BM_WriteConfigFile the default file rendered and written atomically
//                    (synced, renamed), reported
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include "cmd/zarvik/parse_config.h"
#include "engine/config/config.h"
#include "framework/cli/settings.h"

namespace {

namespace fs = std::filesystem;
namespace cli = framework::cli;

// A home with the default config.toml, removed at exit.
struct Home {
  Home() {
    dir = fs::temp_directory_path() / ("qv_engineconfig_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    engine::config::EnsureRoot(dir.string());
    file = (dir / "config" / "config.toml").string();
  }
  ~Home() { fs::remove_all(dir); }
  fs::path dir;
  std::string file;
};

Home& TheHome() {
  static Home home;
  return home;
}

void BM_ParseConfig(benchmark::State& state) {
  const Home& home = TheHome();
  ::unsetenv("ZRKHOME");
  ::unsetenv("OVHOME");
  cli::Command cmd;
  cmd.Flags().String("home", "", home.dir.string(), "directory for config and data");
  cli::Settings& reader = cli::Settings::Global();
  reader.Reset();
  reader.SetConfigName("config");
  reader.AddConfigPath((home.dir / "config").string());
  for (auto _ : state) {
    if (auto err = reader.ReadInConfig()) state.SkipWithError(err.Message().c_str());
    auto conf = cmd::zarvik::ParseConfig(cmd);
    if (!conf) state.SkipWithError(conf.error().Message().c_str());
    benchmark::DoNotOptimize(conf);
  }
  reader.Reset();
}
BENCHMARK(BM_ParseConfig);

void BM_TomlParseFile(benchmark::State& state) {
  const Home& home = TheHome();
  for (auto _ : state) {
    toml::table t = toml::parse_file(home.file);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_TomlParseFile);

void BM_WriteConfigFile(benchmark::State& state) {
  const Home& home = TheHome();
  const engine::config::Config c = engine::config::DefaultConfig();
  const std::string path = (home.dir / "config" / "written.toml").string();
  for (auto _ : state) engine::config::WriteConfigFile(path, c);
}
BENCHMARK(BM_WriteConfigFile);

}  // namespace

BENCHMARK_MAIN();
