// The application genesis file, beside its floors:
//   BM_ParseChainIDFromGenesis (the chain id after a 100 MB "app_state", the
//     file page-cached) within 4x of BM_RawReadCount (read(2) of the same
//     file in 64 KiB blocks, counting '"');
//   BM_AddGenesisAccounts/N (N new accounts in bulk into a default genesis)
//     within 1.5x of BM_GenesisSectionsRoundTrip/N (read that result, decode
//     and re-encode its "auth" and "bank" sections, save);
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
#include "framework/types/tx/testing.h"
#include "framework/x/genutil/accounts.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/genutil/types/genesis.h"

namespace {

namespace fs = std::filesystem;
namespace gt = framework::x::genutil::types;

// Times genesis files being scanned, read, saved and extended with accounts, on files made in a
// temporary directory. The large and medium inputs are created on first use by function-local
// statics, shared by the benchmarks that read them, and removed by main after the run; the other
// files are removed at the end of the benchmark that writes them. The account benchmarks start
// from a default genesis: one times the bulk add, and the other decodes, encodes and saves the
// result of such an add as its floor.
std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the paths built from it would start at the root
  // directory.
  return (t != nullptr && *t != '\0') ? t : "/tmp";
}

// An application state of about `bytes` bytes: a bank-like section of
// balances, strings, numbers and nesting as real states have them.
std::string MakeAppState(size_t bytes) {
  std::string s = "{\"auth\":{\"params\":{\"max_memo_characters\":\"256\"}},\"bank\":{\"balances\":[";
  // The loop ends with the first record that reaches the target, so the text overshoots by less
  // than one record, under 140 bytes, plus the closing brackets. The extra 256 bytes cover that
  // without a reallocation.
  s.reserve(bytes + 256);
  for (size_t i = 0; s.size() < bytes; ++i) {
    if (i > 0) s += ',';
    s += "{\"address\":\"halvoro1qyqszqgpqyqszqgpqyqszqgp";
    // The large base keeps the number at nine digits, so the addresses stay distinct and equal in
    // length.
    s += std::to_string(100000000 + i);
    s += "\",\"coins\":[{\"denom\":\"stake\",\"amount\":\"";
    s += std::to_string(1000 + i);
    s += "\"},{\"denom\":\"uvarn\",\"amount\":\"7\"}]}";
  }
  // Closes the balances array, the bank section and the state object, in that order.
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
  // A true err means failure here and on the next line. The process aborts, since the benchmarks
  // would otherwise run on a missing or partial file.
  if (auto err = g.ValidateAndComplete()) std::abort();
  if (auto err = g.SaveAs(path)) std::abort();
  return path;
}

// The 100 MB file, made once, with "app_state" before "chain_id" (the
// written form puts it after), so that the read must walk all of it.
const std::string& LargeFile() {
  // The static initializer runs once, so the file is written on the first call and later calls
  // only return its path.
  static const std::string path = [] {
    const std::string p = TempDir() + "/qv_genesis_bench_large.json";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << "{\"app_name\":\"Quorvaned\",\"app_state\":" << MakeAppState(100u << 20)
        << ",\"chain_id\":\"bench-chain\",\"initial_height\":1}";
    // Flushing pushes the buffered text out and shows any earlier write error before the path is
    // handed to a reader.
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
    // Reading moves the descriptor's offset, so each iteration opens the file again to start from
    // its first byte.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    gt::FDReader r(fd, path);
    auto id = gt::ParseChainIDFromGenesis(r);
    ::close(fd);
    if (!id || *id != "bench-chain") state.SkipWithError("no chain id");
    benchmark::DoNotOptimize(id);
  }
  // Bytes are counted as iterations times the whole file size, as in the raw read, so the two
  // throughput figures compare directly.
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
      // Zero is the end of the file and a negative value is a read error; both end the pass.
      if (n <= 0) break;
      // Counting makes the loop look at every byte, so the floor includes a scan of the memory and
      // not just the copy out of the page cache.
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
  // The genesis is loaded before the loop, so only the saving is timed. Every iteration writes to
  // the same output path.
  auto g = gt::AppGenesisFromFile(MediumFile());
  if (!g) {
    state.SkipWithError("read failed");
    return;
  }
  const std::string out = TempDir() + "/qv_genesis_bench_saved.json";
  for (auto _ : state) {
    if (auto err = g->SaveAs(out)) state.SkipWithError("save failed");
  }
  // The size has to be taken before the file is removed, because file_size throws for a missing
  // path.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(out)));
  fs::remove(out);
}
BENCHMARK(BM_AppGenesisSaveAs)->Unit(benchmark::kMillisecond);

namespace gu = framework::x::genutil;
namespace auth = framework::x::auth::types;
namespace bank = framework::x::bank::types;

const framework::codec::ProtoCodec& Codec() {
  static const framework::codec::ProtoCodec cdc = [] {
    auto r = framework::types::tx::testing::NewRegistry();
    // Genesis accounts are packed as interface values, so their types must be registered before
    // the codec can decode them.
    auth::RegisterInterfaces(*r);
    return framework::codec::ProtoCodec(r);
  }();
  return cdc;
}

// A default genesis: the account and bank sections as the modules write them.
void WriteDefaultGenesis(const std::string& path) {
  gt::AppGenesis g;
  g.AppName = "Quorvaned";
  g.ChainID = "bench-chain";
  g.InitialHeight = 1;
  gu::AppState state;
  state["auth"] = auth::MarshalGenesisJSON(Codec(), auth::DefaultGenesisState()).value();
  auto b = bank::DefaultGenesisState();
  state["bank"] = Codec().MarshalJSON(&b).value();
  // The sections are kept apart by module name and joined into one JSON text only here, once all
  // of them are set.
  g.AppState = gu::EncodeAppState(state).value();
  g.Consensus = gt::ConsensusGenesis{};
  if (auto err = gu::ExportGenesisFile(g, path)) std::abort();
}

std::vector<gu::GenesisAccount> Records(size_t n) {
  std::vector<gu::GenesisAccount> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string bytes(20, '\x07');
    // Bytes 12 to 19 take i with the low byte first, and the first twelve stay 0x07. For i = 258,
    // byte 12 is 2, byte 13 is 1 and the rest are 0, so no two records share an address.
    for (int k = 0; k < 8; ++k) bytes[12 + k] = static_cast<char>((i >> (8 * k)) & 0xff);
    gu::GenesisAccount a;
    a.Address = framework::types::AccAddress(bytes).String();
    a.Coins = framework::types::Coins(std::vector<framework::types::Coin>{
        framework::types::NewCoin("stake", framework::math::NewInt(static_cast<int64_t>(1000 + i)))});
    out.push_back(std::move(a));
  }
  return out;
}

const framework::x::auth::tx::Bech32AddressCodec kAccCodec{"halvoro"};

void BM_AddGenesisAccounts(benchmark::State& state) {
  const auto records = Records(static_cast<size_t>(state.range(0)));
  const std::string path = TempDir() + "/qv_genesis_bench_accounts.json";
  for (auto _ : state) {
    state.PauseTiming();
    // The add rewrites this file in place. Without a new default genesis, the next iteration would
    // meet accounts that are already there. The rewrite is kept out of the timing.
    WriteDefaultGenesis(path);
    state.ResumeTiming();
    if (auto err = gu::AddGenesisAccounts(Codec(), kAccCodec, records, false, path)) {
      state.SkipWithError(err.Message().c_str());
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      break;
    }
  }
  fs::remove(path);
}
BENCHMARK(BM_AddGenesisAccounts)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GenesisSectionsRoundTrip(benchmark::State& state) {
  const std::string path = TempDir() + "/qv_genesis_bench_roundtrip.json";
  WriteDefaultGenesis(path);
  // Prepares the file that a bulk add of the same size produces, so the loop handles sections as
  // large as those the add has to write.
  if (auto err = gu::AddGenesisAccounts(Codec(), kAccCodec, Records(static_cast<size_t>(state.range(0))), false,
                                        path)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  for (auto _ : state) {
    auto file = gu::GenesisStateFromGenFile(path).value();
    auto a = auth::UnmarshalGenesisJSON(Codec(), file.State.at("auth")).value();
    // Accounts are unpacked to their own types and packed again below, and balances likewise, so
    // the floor includes the conversions and not just the JSON work.
    auto accounts = auth::UnpackAccounts(a.Accounts).value();
    bank::GenesisState b;
    if (auto err = Codec().UnmarshalJSON(file.State.at("bank"), &b)) std::abort();
    auto balances = bank::BalancesFromProto(b).value();
    a.Accounts = auth::PackAccounts(accounts).value();
    file.State["auth"] = auth::MarshalGenesisJSON(Codec(), a).value();
    bank::BalancesToProto(balances, b);
    file.State["bank"] = Codec().MarshalJSON(&b).value();
    // Only the application state is replaced; the chain id and other fields go back as they were
    // read. The save goes to the path just read, which gives the next iteration the same content.
    file.Genesis.AppState = gu::EncodeAppState(file.State).value();
    if (auto err = gu::ExportGenesisFile(file.Genesis, path)) std::abort();
  }
  fs::remove(path);
}
BENCHMARK(BM_GenesisSectionsRoundTrip)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the shared input files can be deleted after
// the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The names must match those in LargeFile and MediumFile. A filtered run may not have created
  // the files, in which case remove just returns false; the error_code form keeps other failures
  // from throwing.
  fs::remove(TempDir() + "/qv_genesis_bench_large.json", ec);
  fs::remove(TempDir() + "/qv_genesis_bench_medium.json", ec);
  return 0;
}
