// The application genesis file, beside its floors:
//   BM_ParseChainIDFromGenesis (the chain id after a 100 MB "app_state", the
//     file page-cached) within 4x of BM_RawReadCount (read(2) of the same
//     file in 64 KiB blocks, counting '"');
//   BM_AppGenesisFromFile and BM_AppGenesisSaveAs (a 10 MB state): reported.
// The files live under $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "framework/x/genutil/types/genesis.h"

namespace {

namespace fs = std::filesystem;
namespace gt = framework::x::genutil::types;

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? t : "/tmp";
}

// An application state of about `bytes` bytes: a bank-like section of
// balances, strings, numbers and nesting as real states have them.
std::string MakeAppState(size_t bytes) {
  std::string s = "{\"auth\":{\"params\":{\"max_memo_characters\":\"256\"}},\"bank\":{\"balances\":[";
  s.reserve(bytes + 256);
  for (size_t i = 0; s.size() < bytes; ++i) {
    if (i > 0) s += ',';
    s += "{\"address\":\"halvoro1qyqszqgpqyqszqgpqyqszqgp";
    s += std::to_string(100000000 + i);
    s += "\",\"coins\":[{\"denom\":\"stake\",\"amount\":\"";
    s += std::to_string(1000 + i);
    s += "\"},{\"denom\":\"uvarn\",\"amount\":\"7\"}]}";
  }
  s += "]}}";
  return s;
}

std::string MakeFile(const std::string& name, size_t state_bytes) {
  const std::string path = TempDir() + "/" + name;
  gt::AppGenesis g;
  g.AppName = "Quorvaned";
  g.AppVersion = "1.0.0";
  g.ChainID = "bench-chain";
  g.InitialHeight = 1;
  g.AppState = MakeAppState(state_bytes);
  g.Consensus = gt::ConsensusGenesis{};
  if (auto err = g.ValidateAndComplete()) std::abort();
  if (auto err = g.SaveAs(path)) std::abort();
  return path;
}

// The 100 MB file, made once, with "app_state" before "chain_id" (the
// written form puts it after), so that the read must walk all of it.
const std::string& LargeFile() {
  static const std::string path = [] {
    const std::string p = TempDir() + "/qv_genesis_bench_large.json";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << "{\"app_name\":\"Quorvaned\",\"app_state\":" << MakeAppState(100u << 20)
        << ",\"chain_id\":\"bench-chain\",\"initial_height\":1}";
    if (!out.flush()) std::abort();
    return p;
  }();
  return path;
}
const std::string& MediumFile() {
  static const std::string path = MakeFile("qv_genesis_bench_medium.json", 10u << 20);
  return path;
}

void BM_ParseChainIDFromGenesis(benchmark::State& state) {
  const std::string& path = LargeFile();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    gt::FDReader r(fd, path);
    auto id = gt::ParseChainIDFromGenesis(r);
    ::close(fd);
    if (!id || *id != "bench-chain") state.SkipWithError("no chain id");
    benchmark::DoNotOptimize(id);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_ParseChainIDFromGenesis)->Unit(benchmark::kMillisecond);

void BM_RawReadCount(benchmark::State& state) {
  const std::string& path = LargeFile();
  std::string buf(64 * 1024, '\0');
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t quotes = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      quotes += static_cast<size_t>(std::count(buf.data(), buf.data() + n, '"'));
    }
    ::close(fd);
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_RawReadCount)->Unit(benchmark::kMillisecond);

void BM_AppGenesisFromFile(benchmark::State& state) {
  const std::string& path = MediumFile();
  for (auto _ : state) {
    auto g = gt::AppGenesisFromFile(path);
    if (!g) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_AppGenesisFromFile)->Unit(benchmark::kMillisecond);

void BM_AppGenesisSaveAs(benchmark::State& state) {
  auto g = gt::AppGenesisFromFile(MediumFile());
  if (!g) {
    state.SkipWithError("read failed");
    return;
  }
  const std::string out = TempDir() + "/qv_genesis_bench_saved.json";
  for (auto _ : state) {
    if (auto err = g->SaveAs(out)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(out)));
  fs::remove(out);
}
BENCHMARK(BM_AppGenesisSaveAs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(TempDir() + "/qv_genesis_bench_large.json", ec);
  fs::remove(TempDir() + "/qv_genesis_bench_medium.json", ec);
  return 0;
}
