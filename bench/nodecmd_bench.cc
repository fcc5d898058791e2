// The node commands over a stopped home whose state holds funded accounts:
//   BM_ExportCmd/10000          the export command (its database opened,
//                               the exporter, the genesis file read and the
//                               document written to a file), 10^4 accounts;
//   BM_AppExporterDirect/10000  the floor: the chain's exporter alone over
//                               the same open database.
//   BM_RollbackCmd              the rollback command on a stopped home of
//                               ten heights, the home copied back from the
//                               prepared one before each run (not timed);
//   BM_Testnetify               testnetify on a copy of the same home, the
//                               copy likewise outside the timing.
// Target: BM_ExportCmd/10000 at most 1.3x BM_AppExporterDirect/10000; the
// last two are reported only.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/app.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/config/config.h"
#include "engine/db/db.h"
#include "engine/state/execution_test_util.h"
#include "framework/cli/command.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/cmd/export.h"
#include "framework/server/cmd/rollback.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/server/start/testnetify.h"
#include "framework/store/db/db.h"
#include "framework/types/address.h"
#include "framework/x/genutil/types/genesis.h"

namespace {

namespace fs = std::filesystem;
using Bytes = framework::core::Bytes;
using framework::errors::Panic;

constexpr char kChain[] = "quorvane-bench";

std::vector<std::string> Addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    Bytes b(20, '\x22');
    for (int j = 0; j < 4; ++j) b[16 + j] = static_cast<char>((i >> (8 * (3 - j))) & 0xff);
    out.push_back(framework::types::AccAddress(b).String());
  }
  return out;
}

std::shared_ptr<framework::server::ViperAppOptions> Options(const std::string& home) {
  auto reader = std::make_shared<framework::cli::Settings>();
  reader->Set("home", home);
  reader->Set("chain-id", kChain);
  return std::make_shared<framework::server::ViperAppOptions>(reader);
}

// The homes made, removed when the program ends.
std::map<int, std::string>& Homes() {
  static std::map<int, std::string>* homes = [] {
    auto* m = new std::map<int, std::string>();
    std::atexit([] {
      std::error_code ec;
      for (const auto& [n, home] : Homes()) fs::remove_all(home, ec);
    });
    return m;
  }();
  return *homes;
}

// The genesis file with `n` funded accounts and the application database
// committed at heights 1 to `heights` after InitChain over it.
void PrepareApp(const std::string& home, int n, int heights) {
  engine::config::EnsureRoot(home);
  auto db = framework::server::OpenDB(home, "goleveldb");
  if (!db) throw Panic(db.error());
  std::shared_ptr<framework::store::db::DB> shared(std::move(*db));
  {
    auto a = app::App::New(framework::core::NewNopLogger(), shared, true, Options(home),
                           {framework::baseapp::SetChainID(kChain)});
    const std::string state = app::testing::FundedAppState(*a, Addresses(n));
    framework::x::genutil::types::AppGenesis g;
    g.AppName = "Quorvaned";
    g.ChainID = kChain;
    g.InitialHeight = 1;
    g.AppState = state;
    g.Consensus.emplace();
    if (auto err = g.ValidateAndComplete()) throw Panic(err);
    if (auto err = g.SaveAs(home + "/config/genesis.json")) throw Panic(err);
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kChain);
    init.set_initial_height(1);
    init.mutable_time()->set_seconds(1700000000);
    init.set_app_state_bytes(state);
    if (auto r = a->Base().InitChain(init); !r) throw Panic(r.error());
    for (int h = 1; h <= heights; ++h) {
      olvenar::aci::RequestFinalizeBlock b;
      b.set_height(h);
      b.mutable_time()->set_seconds(1700000000 + h);
      if (auto r = a->Base().FinalizeBlock(b); !r) throw Panic(r.error());
      if (auto r = a->Base().Commit(); !r) throw Panic(r.error());
    }
  }
  (void)shared->Close();
}

std::string NewHomePath(const std::string& name) {
  const std::string home =
      (fs::temp_directory_path() / ("qv_nodecmd_bench_" + std::to_string(::getpid()) + "_" + name)).string();
  fs::remove_all(home);
  return home;
}

// A stopped home: the genesis file with `n` funded accounts and the
// application database at height 1 after InitChain over it.
const std::string& HomeOf(int n) {
  std::map<int, std::string>& homes = Homes();
  if (auto it = homes.find(n); it != homes.end()) return it->second;
  const std::string home = NewHomePath(std::to_string(n));
  PrepareApp(home, n, 1);
  return homes.emplace(n, home).first->second;
}

constexpr int kChainHeights = 10;
// Keys of Homes() for the homes the rollback and testnetify runs use.
constexpr int kChainHomeKey = -1;
constexpr int kWorkHomeKey = -2;

// A stopped node's home: the engine's block and state stores and the
// application, both at kChainHeights, the application holding 100 funded
// accounts.
const std::string& ChainHome() {
  std::map<int, std::string>& homes = Homes();
  if (auto it = homes.find(kChainHomeKey); it != homes.end()) return it->second;
  const std::string home = NewHomePath("chain");
  PrepareApp(home, 100, kChainHeights);
  engine::config::Config c = engine::config::DefaultConfig();
  c.SetRoot(home);
  const std::string dir = c.Base.DBDir();
  std::shared_ptr<engine::db::DB> sdb(*engine::db::NewDB("state", "goleveldb", dir));
  std::shared_ptr<engine::db::DB> bdb(*engine::db::NewDB("blockstore", "goleveldb", dir));
  {
    engine::state::testing::Chain chain(1, sdb, bdb);
    for (int h = 1; h <= kChainHeights; ++h) chain.Step();
  }
  (void)sdb->Close();
  (void)bdb->Close();
  return homes.emplace(kChainHomeKey, home).first->second;
}

// ChainHome copied afresh into the work home, outside the timing.
engine::config::Config FreshCopy(benchmark::State& state) {
  state.PauseTiming();
  const std::string& from = ChainHome();
  std::map<int, std::string>& homes = Homes();
  if (homes.find(kWorkHomeKey) == homes.end()) homes.emplace(kWorkHomeKey, NewHomePath("work"));
  const std::string& work = homes.at(kWorkHomeKey);
  fs::remove_all(work);
  fs::copy(from, work, fs::copy_options::recursive);
  engine::config::Config c = engine::config::DefaultConfig();
  c.SetRoot(work);
  state.ResumeTiming();
  return c;
}

void BM_ExportCmd(benchmark::State& state) {
  const std::string& home = HomeOf(static_cast<int>(state.range(0)));
  const std::string out = home + "/exported.json";
  for (auto _ : state) {
    framework::cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    framework::server::CreateExecuteContext(root);
    auto svr = framework::server::GetServerContextFromCmd(root);
    svr->Viper->Set("home", home);
    svr->Viper->Set("chain-id", kChain);
    svr->Logger = framework::core::NewNopLogger();
    root.AddCommand(framework::server::cmd::ExportCmd(cmd::quorvaned::cmd::AppExport, home));
    std::ostringstream sink;
    root.SetOut(&sink);
    root.SetErr(&sink);
    if (auto err = root.ExecuteArgs({"export", "--home", home, "--output-document", out})) throw Panic(err);
  }
}
BENCHMARK(BM_ExportCmd)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppExporterDirect(benchmark::State& state) {
  const std::string& home = HomeOf(static_cast<int>(state.range(0)));
  auto db = framework::server::OpenDB(home, "goleveldb");
  if (!db) throw Panic(db.error());
  std::shared_ptr<framework::store::db::DB> shared(std::move(*db));
  auto opts = Options(home);
  for (auto _ : state) {
    auto exported = cmd::quorvaned::cmd::AppExport(framework::core::NewNopLogger(), shared, -1, false, {}, opts, {});
    if (!exported) throw Panic(exported.error());
    benchmark::DoNotOptimize(exported->AppState.size());
  }
  (void)shared->Close();
}
BENCHMARK(BM_AppExporterDirect)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RollbackCmd(benchmark::State& state) {
  for (auto _ : state) {
    const engine::config::Config conf = FreshCopy(state);
    const std::string& home = conf.Base.RootDir;
    framework::cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    framework::server::CreateExecuteContext(root);
    auto svr = framework::server::GetServerContextFromCmd(root);
    svr->Config = conf;
    svr->Viper->Set("home", home);
    svr->Viper->Set("chain-id", kChain);
    svr->Viper->Set("pruning", "default");
    svr->Logger = framework::core::NewNopLogger();
    root.AddCommand(framework::server::cmd::NewRollbackCmd(cmd::quorvaned::cmd::NewServerApp, home));
    std::ostringstream sink;
    root.SetOut(&sink);
    root.SetErr(&sink);
    if (auto err = root.ExecuteArgs({"rollback", "--home", home})) throw Panic(err);
  }
}
BENCHMARK(BM_RollbackCmd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Testnetify(benchmark::State& state) {
  for (auto _ : state) {
    const engine::config::Config conf = FreshCopy(state);
    framework::server::Context svr = *framework::server::NewDefaultContext();
    svr.Config = conf;
    svr.Logger = framework::core::NewNopLogger();
    svr.Viper->Set("home", conf.Base.RootDir);
    svr.Viper->Set("chain-id", kChain);
    svr.Viper->Set("pruning", "default");
    svr.Viper->Set("new-chain-ID", "quorvane-bench-testnet");
    auto db = framework::server::OpenDB(conf.Base.RootDir, "goleveldb");
    if (!db) throw Panic(db.error());
    auto app = framework::server::start::testnetify(svr, cmd::quorvaned::cmd::NewServerApp,
                                                    std::shared_ptr<framework::store::db::DB>(std::move(*db)));
    if (!app) throw Panic(app.error());
    if (auto err = (*app)->Close()) throw Panic(err);
  }
}
BENCHMARK(BM_Testnetify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
