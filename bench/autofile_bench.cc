// The write-ahead log's file group against raw write(2) and fdatasync, the
// wire cursor against the generated protobuf parser, and the concurrent
// list's push and remove.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/internal/protowire/wire_cursor.h"
#include "engine/libs/autofile/group.h"
#include "engine/libs/clist/clist.h"
#include "olvenar/mempool/types.pb.h"

namespace {

namespace fs = std::filesystem;
namespace af = engine::libs::autofile;

constexpr size_t kRecord = 1024;
// One sync therefore covers 16 records, or 16 KiB of payload, in both write benchmarks. Changing
// either constant changes both sides alike.
constexpr int kSyncEvery = 16;

// On the disk of the working directory: /tmp may be memory, where a sync
// costs nothing.
fs::path BenchDir(const char* name) {
  fs::path p = fs::current_path() / (std::string("autofile_bench_") + name);
  // A file left by an earlier call is cleared first; the raw writer opens with O_APPEND and would
  // otherwise extend it. The name keeps the benchmarks' directories apart.
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_GroupWriteSync(benchmark::State& state) {
  fs::path dir = BenchDir("group");
  auto g = af::Group::Open(dir / "wal");
  if (!g) {
    state.SkipWithError(g.error().Message().c_str());
    return;
  }
  // The record is built once, outside the timed loop.
  const std::string rec(kRecord, 'r');
  int n = 0;
  for (auto _ : state) {
    (*g)->Write(rec);
    // The count is raised before the test, so syncs follow records 16, 32 and so on, and the loop
    // ends on a sync when the iteration count is a multiple of 16.
    if (++n % kSyncEvery == 0) {
      // The result converts to true on an error.
      if ((*g)->FlushAndSync()) state.SkipWithError("sync failed");
    }
  }
  (*g)->FlushAndSync();
  state.SetBytesProcessed(state.iterations() * kRecord);
  // The group is destroyed before its directory is removed.
  g->reset();
  fs::remove_all(dir);
}
// 6400 iterations make 400 whole sync periods. The fixed count gives both writers the same 6400
// KiB.
BENCHMARK(BM_GroupWriteSync)->Iterations(16 * 400);

void BM_RawWriteFdatasync(benchmark::State& state) {
  fs::path dir = BenchDir("raw");
  int fd = ::open((dir / "wal").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string rec(kRecord, 'r');
  int n = 0;
  for (auto _ : state) {
    // write may accept fewer bytes than asked, so a short count is treated as a failure too.
    if (::write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size())) state.SkipWithError("write");
    if (++n % kSyncEvery == 0) ::fdatasync(fd);
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
  ::close(fd);
  fs::remove_all(dir);
}
BENCHMARK(BM_RawWriteFdatasync)->Iterations(16 * 400);

void BM_GroupRead(benchmark::State& state) {
  fs::path dir = BenchDir("read");
  {
    // The inner scope closes and destroys the writing group before the same path is opened again
    // for reading. It leaves 4 x 1024 records of 1 KiB, 4 MiB in all.
    auto g = af::Group::Open(dir / "wal");
    const std::string rec(kRecord, 'r');
    for (int chunk = 0; chunk < 4; ++chunk) {
      for (int i = 0; i < 1024; ++i) (*g)->Write(rec);
      (*g)->RotateFile();
    }
    (*g)->Close();
  }
  auto g = af::Group::Open(dir / "wal");
  char buf[4096];
  for (auto _ : state) {
    // A new reader from index 0 makes each iteration walk the data from the start.
    auto r = (*g)->NewReader(0);
    size_t total = 0;
    for (;;) {
      auto [n, err] = (*r)->Read(buf, sizeof buf);
      // The bytes are added before the error is tested, so data returned together with the final
      // error is counted.
      total += n;
      if (err) break;
    }
    benchmark::DoNotOptimize(total);
    // The total is known only after the read, so it is added up per iteration.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(total));
  }
  g->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_GroupRead);

std::string MempoolMessage() {
  olvenar::mempool::Txs txs;
  // Sizes run from 200 to 299 bytes, 249,500 bytes of payload in all, and each length needs a
  // two-byte varint.
  for (int i = 0; i < 1000; ++i) txs.add_txs(std::string(200 + i % 100, static_cast<char>('a' + i % 26)));
  return txs.SerializeAsString();
}

void BM_WireCursorWalk(benchmark::State& state) {
  const std::string msg = MempoolMessage();
  for (auto _ : state) {
    engine::internal::protowire::WireCursor c(msg);
    size_t count = 0, bytes = 0;
    while (!c.done()) {
      auto tag = c.ReadTag();
      if (!tag) break;
      // Wire type 2 is length-delimited. Other fields are skipped, and a failed skip ends the
      // walk.
      if (tag->field == 1 && tag->wire_type == 2) {
        auto tx = c.ReadLengthDelimited();
        if (!tx) break;
        ++count;
        bytes += tx->size();
      } else if (c.SkipField(tag->wire_type)) {
        break;
      }
    }
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_WireCursorWalk);

void BM_ProtobufParseTxs(benchmark::State& state) {
  const std::string msg = MempoolMessage();
  for (auto _ : state) {
    // A new message per iteration keeps storage from being reused, so allocation and teardown are
    // timed.
    olvenar::mempool::Txs txs;
    bool ok = txs.ParseFromString(msg);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(txs.txs_size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_ProtobufParseTxs);

// The pools' pattern: a steady list of 1000 entries, one pushed at the back
// and one removed from the front per iteration.
void BM_CListPushRemove(benchmark::State& state) {
  auto l = engine::libs::clist::New();
  for (int i = 0; i < 1000; ++i) l->PushBack(i);
  int i = 0;
  for (auto _ : state) {
    l->PushBack(++i);
    // The push comes first, so the list goes from 1000 to 1001 entries and back, and Front always
    // finds one.
    auto front = l->Front();
    l->Remove(front);
    front->DetachPrev();
  }
}
BENCHMARK(BM_CListPushRemove);

}  // namespace

BENCHMARK_MAIN();
