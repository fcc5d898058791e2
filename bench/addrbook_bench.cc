// The address book: saving a book of N entries against writing the same
// JSON text with WriteFileAtomic in the same folder (the limit: the book's
// own cost is building the text), and the costs of adding, picking and
// selecting on a book of N entries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "engine/libs/tempfile/tempfile.h"
#include "engine/p2p/pex/addrbook.h"

namespace {

using engine::p2p::NetAddress;
using engine::p2p::pex::addrBook;
using engine::p2p::pex::NewAddrBook;

NetAddress AddrOf(int k) {
  NetAddress a;
  a.ID = fmt::format("{:040x}", k);
  a.IP = engine::libs::net::IP::V4(static_cast<uint8_t>(k / 250 % 250 + 1), static_cast<uint8_t>(k % 250),
                                   static_cast<uint8_t>(k / 62500 % 250), 1)
             .To16();
  a.Port = 26656;
  return a;
}

struct Dir {
  Dir() : path(std::filesystem::temp_directory_path() / fmt::format("qv-addrbook-bench-{}", ::getpid())) {
    std::filesystem::create_directories(path);
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A book of `n` entries of distinct groups, a quarter of them old.
std::shared_ptr<addrBook> Book(const std::string& file, int n) {
  auto book = NewAddrBook(file, false);
  for (int k = 0; k < n; ++k) {
    const NetAddress a = AddrOf(k);
    (void)book->AddAddress(a, a);
    if (k % 4 == 0) book->MarkGood(a.ID);
  }
  return book;
}

void BM_AddrBookSave(benchmark::State& state) {
  Dir dir;
  auto book = Book((dir.path / "addrbook.json").string(), static_cast<int>(state.range(0)));
  for (auto _ : state) book->Save();
  state.counters["entries"] = static_cast<double>(book->Size());
}
BENCHMARK(BM_AddrBookSave)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RawJSONWriteAtomic(benchmark::State& state) {
  Dir dir;
  const std::string file = (dir.path / "addrbook.json").string();
  const std::string text = Book(file, static_cast<int>(state.range(0)))->marshalJSON();
  for (auto _ : state) {
    if (auto err = engine::libs::tempfile::WriteFileAtomic(file, text, 0644)) state.SkipWithError(err.Message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RawJSONWriteAtomic)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AddrBookAddAddress(benchmark::State& state) {
  Dir dir;
  const int n = static_cast<int>(state.range(0));
  auto book = Book((dir.path / "addrbook.json").string(), n);
  int k = n;
  for (auto _ : state) {
    const NetAddress a = AddrOf(k++);
    benchmark::DoNotOptimize(book->AddAddress(a, a));
  }
}
BENCHMARK(BM_AddrBookAddAddress)->Arg(10000);

void BM_AddrBookPickAddress(benchmark::State& state) {
  Dir dir;
  auto book = Book((dir.path / "addrbook.json").string(), static_cast<int>(state.range(0)));
  int bias = 0;
  for (auto _ : state) benchmark::DoNotOptimize(book->PickAddress(bias++ % 101));
}
BENCHMARK(BM_AddrBookPickAddress)->Arg(10000);

void BM_AddrBookGetSelection(benchmark::State& state) {
  Dir dir;
  auto book = Book((dir.path / "addrbook.json").string(), static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(book->GetSelection());
}
BENCHMARK(BM_AddrBookGetSelection)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
