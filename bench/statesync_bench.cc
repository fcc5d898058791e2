// State sync: the chunk queue's files against writing and reading the same
// bytes directly, and a whole restore through the syncer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/statesync/chunks.h"
#include "engine/statesync/fixtures_test.h"
#include "engine/statesync/messages.h"
#include "engine/statesync/syncer.h"

namespace {

namespace fs = std::filesystem;
namespace ss = engine::statesync;
namespace pb = ::olvenar::aci;
using engine::statesync::testutil::RecordingPeer;

// Both file benchmarks use this size, so their byte rates compare directly. It is 10,485,760
// bytes, and with the argument 16 one iteration writes 160 MiB and reads it back.
constexpr size_t kChunkBytes = 10 << 20;

// mkdtemp creates the directory and overwrites the six X characters in place, so the returned
// string is the real path. The caller removes the directory when its loop is done.
std::string benchDir() {
  std::string t = (fs::temp_directory_path() / "qv-ssbench-XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

void BM_ChunkQueueAddNext(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::string dir = benchDir();
  std::vector<ss::chunk> chunks;
  // The bodies are built before the loop, which keeps filling 160 MiB of strings out of the
  // measured time.
  for (uint32_t i = 0; i < n; ++i) chunks.push_back(ss::chunk{1, 1, i, std::string(kChunkBytes, 'q'), "p"});
  for (auto _ : state) {
    // Every iteration adds the same indexes 0 to n-1, so each needs a new queue. Creating and
    // closing it is part of the measured time.
    auto q = *ss::chunkQueue::New(ss::snapshot{1, 1, n, "h", "", {}}, dir);
    for (const auto& c : chunks) (void)q->Add(c);
    for (uint32_t i = 0; i < n; ++i) benchmark::DoNotOptimize((*q->Next())->Chunk->size());
    q->Close();
  }
  // A chunk counts once although it is both written and read; BM_RawChunkFiles counts the same
  // way.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * static_cast<int64_t>(kChunkBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_ChunkQueueAddNext)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes to files of one new directory and back.
void BM_RawChunkFiles(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::string dir = benchDir();
  const std::string body(kChunkBytes, 'q');
  for (auto _ : state) {
    const std::string d = dir + "/raw";
    fs::create_directory(d);
    for (uint32_t i = 0; i < n; ++i) {
      const int fd = ::open((d + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // A failed open yields -1, on which write also returns -1, so this one check stops the run
      // on an open error, a write error and a short write.
      if (::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) std::abort();
      ::close(fd);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const int fd = ::open((d + "/" + std::to_string(i)).c_str(), O_RDONLY);
      // A new zero-filled buffer per chunk is part of the measured read. Nothing syncs the files
      // or drops the page cache, so this floor is not a measure of the disk.
      std::string out(kChunkBytes, '\0');
      if (::read(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
      ::close(fd);
      benchmark::DoNotOptimize(out.data());
    }
    // Removing the directory lets the next iteration create it and its files anew. This cleanup is
    // timed too.
    fs::remove_all(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * static_cast<int64_t>(kChunkBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_RawChunkFiles)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();


// A restore of N chunks of 64 KiB from two peers answering at once.
void BM_StateSyncRestore(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::string dir = benchDir();
  const std::string body(64 << 10, 'r');
  auto app = std::make_shared<ss::testutil::ScriptedSnapshotConn>();
  auto query = std::make_shared<ss::testutil::ScriptedQueryConn>();
  // The offered height and application hash are copied into the query connection's info, so what
  // that connection reports agrees with the snapshot just accepted.
  app->offer = [&](const pb::RequestOfferSnapshot& req) {
    query->info.set_last_block_height(static_cast<int64_t>(req.snapshot().height()));
    query->info.set_last_block_app_hash(req.app_hash());
    pb::ResponseOfferSnapshot r;
    r.set_result(pb::ResponseOfferSnapshot::ACCEPT);
    return r;
  };
  app->apply = [](const pb::RequestApplySnapshotChunk&) {
    pb::ResponseApplySnapshotChunk r;
    r.set_result(pb::ResponseApplySnapshotChunk::ACCEPT);
    return r;
  };
  engine::config::StateSyncConfig cfg;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_shared<ss::syncer>(cfg, nullptr, app, query, std::make_shared<ss::testutil::TrustingProvider>(), dir);
    std::vector<std::shared_ptr<RecordingPeer>> peers;
    for (const char* id : {"aa", "bb"}) {
      auto p = std::make_shared<RecordingPeer>(id);
      // A chunk request is answered inside the send itself, by handing the chunk straight to the
      // syncer, so no network time is measured. Other messages are ignored. The id is copied into
      // the callback, while body is held by reference and must outlive it.
      p->onSend = [s, id = std::string(id), &body](uint8_t ch, const ::olvenar::statesync::Message& m) {
        if (ch != ss::ChunkChannel || !m.has_chunk_request()) return;
        const auto& r = m.chunk_request();
        (void)s->AddChunk(ss::chunk{r.height(), r.format(), r.index(), body, id});
      };
      (void)s->AddSnapshot(p, ss::snapshot{10, 1, n, "hash", "", {}});
      peers.push_back(p);
    }
    state.ResumeTiming();
    auto r = s->SyncAny(ss::Duration::zero(), {});
    if (!r) state.SkipWithError(r.error().Message().c_str());
    state.PauseTiming();
    for (auto& p : peers) p->onSend = nullptr;  // the peers hold the syncer
    // The timer must run again before the body ends, because the library stops it itself after the
    // last iteration. The locals of the body are therefore destroyed on measured time.
    state.ResumeTiming();
  }
  // With the argument 100 this is 100 * 65,536 = 6,553,600 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * static_cast<int64_t>(body.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_StateSyncRestore)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
