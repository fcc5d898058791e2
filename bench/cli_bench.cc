// Start-up of the real program beside a program that only loads the same
// shared libraries, and one init of a fresh home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A temporary HOME and every QUORVANE variable dropped, so no run touches
// the user's files.
struct Env {
  fs::path home;
  std::vector<std::string> vars;
  std::vector<char*> ptrs;
  Env() {
    home = fs::temp_directory_path() / ("qv-cli-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v(*e);
      std::string upper;
      for (char c : v.substr(0, 8)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (v.starts_with("HOME=") || upper.starts_with("QUORVANE")) continue;
      vars.push_back(v);
    }
    vars.push_back("HOME=" + home.string());
    for (auto& v : vars) ptrs.push_back(v.data());
    ptrs.push_back(nullptr);
  }
  ~Env() { fs::remove_all(home); }
};

Env& env() {
  static Env e;
  return e;
}

void spawnAndWait(benchmark::State& state, const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env().ptrs.data()) != 0) {
    state.SkipWithError("posix_spawn failed");
  } else {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the program failed");
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_SpawnVersion(benchmark::State& state) {
  for (auto _ : state) spawnAndWait(state, {QV_QUORVANED, "version"});
}
BENCHMARK(BM_SpawnVersion)->Unit(benchmark::kMillisecond);

void BM_SpawnLinkedNoop(benchmark::State& state) {
  for (auto _ : state) spawnAndWait(state, {QV_NOOP});
}
BENCHMARK(BM_SpawnLinkedNoop)->Unit(benchmark::kMillisecond);

// One init of an empty home: keys, the genesis file of every module and the
// configuration files. The home is removed between runs, outside the timing.
void BM_SpawnInit(benchmark::State& state) {
  const fs::path node = env().home / "node";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(node);
    state.ResumeTiming();
    spawnAndWait(state, {QV_QUORVANED, "init", "node0", "--home", node.string()});
  }
  fs::remove_all(node);
}
BENCHMARK(BM_SpawnInit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
