// The consensus write-ahead log and the height vote set, beside their
// floors:
//   BM_WALWriteSync (one vote msgInfo, synced) within 1.2x of
//     BM_RawRecordFdatasync (write(2) of the same record bytes, then
//     fdatasync, in the same directory);
//   BM_WALDecode/1000 (1000 recorded records read back from the log) within
//     1.3x of BM_ParseTimedWALMessage/1000 (the generated parser on the same
//     payloads, plus the same CRC);
//   BM_HeightVoteSetAddVote/150 within 1.1x of BM_VoteSetAddVote/150 (the
//     plain vote set, the same 150 signed votes);
//   BM_WALSearch: a search through a 100 MiB log, reported.
// The log lives under $TMPDIR (default /tmp); the sync figures are those of
// that file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/consensus/crc32c.h"
#include "engine/consensus/types/height_vote_set.h"
#include "engine/consensus/wal.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/canonical.h"
#include "engine/types/time/time.h"
#include "engine/types/vote_set.h"
#include "olvenar/consensus/wal.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace cs = engine::consensus;
namespace ed = engine::crypto::ed25519;
namespace et = engine::types;
namespace fs = std::filesystem;

constexpr char kChain[] = "bench-chain";

struct TempDir {
  fs::path path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/qv-walbench-XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

et::BlockID Block() {
  et::BlockID id;
  id.Hash = engine::libs::bytes::HexBytes(std::string(32, 'h'));
  id.PartSetHeader.Total = 3;
  id.PartSetHeader.Hash = engine::libs::bytes::HexBytes(std::string(32, 'p'));
  return id;
}

// The node's own prevote as the consensus state logs it.
cs::WALMessage VoteRecord(int i) {
  auto v = std::make_shared<et::Vote>();
  v->Type = et::PrevoteType;
  v->Height = 1000;
  v->Round = i % 7;
  v->BlockID = Block();
  v->Timestamp = framework::core::Time::Unix(1700000000 + i, 123456789);
  v->ValidatorAddress = engine::libs::bytes::HexBytes(std::string(20, 'a'));
  v->ValidatorIndex = 3;
  v->Signature = std::string(64, 's');
  auto m = std::make_shared<cs::VoteMessage>();
  m->Vote = v;
  return cs::msgInfo{m, ""};
}

// Keeps the last record written to it.
struct LastRecord final : cs::WALWriter {
  framework::errors::Error Write(std::string_view b) override {
    last.assign(b);
    return {};
  }
  std::string last;
};

std::unique_ptr<cs::BaseWAL> StartWAL(const fs::path& dir) {
  auto w = cs::NewWAL((dir / "cs.wal" / "wal").string());
  if (!w) return nullptr;
  if ((*w)->Start()) return nullptr;
  return std::move(*w);
}

void BM_WALWriteSync(benchmark::State& state) {
  TempDir d;
  auto wal = StartWAL(d.path);
  if (!wal) return state.SkipWithError("open");
  const auto rec = VoteRecord(1);
  for (auto _ : state) {
    if (wal->WriteSync(rec)) return state.SkipWithError("WriteSync");
  }
  wal->Stop();
}
BENCHMARK(BM_WALWriteSync)->Iterations(4000)->UseRealTime();

void BM_RawRecordFdatasync(benchmark::State& state) {
  TempDir d;
  fs::create_directories(d.path / "cs.wal");
  LastRecord w;
  cs::WALEncoder enc(&w);
  if (enc.Encode({engine::types::time::Now(), VoteRecord(1)})) return state.SkipWithError("encode");
  int fd = ::open((d.path / "cs.wal" / "raw").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return state.SkipWithError("open");
  for (auto _ : state) {
    if (::write(fd, w.last.data(), w.last.size()) != static_cast<ssize_t>(w.last.size())) return state.SkipWithError("write");
    if (::fdatasync(fd) != 0) return state.SkipWithError("fdatasync");
  }
  ::close(fd);
}
BENCHMARK(BM_RawRecordFdatasync)->Iterations(4000)->UseRealTime();

// A log of the height-0 marker and n vote records, and the records' payloads.
struct RecordedLog {
  TempDir d;
  std::unique_ptr<cs::BaseWAL> wal;
  std::vector<std::string> payloads;
  explicit RecordedLog(int n) : wal(StartWAL(d.path)) {
    LastRecord w;
    cs::WALEncoder enc(&w);
    for (int i = 0; i < n; ++i) {
      auto rec = VoteRecord(i);
      enc.Encode({engine::types::time::Now(), rec});
      payloads.push_back(w.last.substr(8));
      wal->Write(rec);
    }
    wal->FlushAndSync();
  }
};

void BM_WALDecode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RecordedLog log(n);
  if (!log.wal) return state.SkipWithError("open");
  for (auto _ : state) {
    auto found = log.wal->SearchForEndHeight(0, {});
    if (!found || !found->found) return state.SkipWithError("search");
    cs::WALDecoder dec(found->reader.get());
    int got = 0;
    while (dec.Decode()) ++got;
    if (got != n) return state.SkipWithError("short");
    found->reader->Close();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WALDecode)->Arg(1000);

void BM_ParseTimedWALMessage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RecordedLog log(n);
  ::olvenar::consensus::TimedWALMessage m;
  for (auto _ : state) {
    for (const auto& p : log.payloads) {
      benchmark::DoNotOptimize(cs::crc32c::Value(p));
      m.Clear();
      if (!m.ParseFromArray(p.data(), static_cast<int>(p.size()))) return state.SkipWithError("parse");
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParseTimedWALMessage)->Arg(1000);

struct Votes {
  et::ValidatorSetPtr vals;
  std::vector<et::VotePtr> votes;
  explicit Votes(int n) {
    std::vector<std::shared_ptr<ed::PrivKey>> keys;
    std::vector<et::ValidatorPtr> list;
    for (int i = 0; i < n; ++i) {
      keys.push_back(std::make_shared<ed::PrivKey>(ed::GenPrivKeyFromSecret("wal-bench-" + std::to_string(i))));
      list.push_back(et::NewValidator(keys.back()->PubKey(), 10 + i % 7));
    }
    vals = *et::NewValidatorSet(list);
    for (int i = 0; i < n; ++i) {
      const auto& addr = vals->Validators[static_cast<size_t>(i)]->Address;
      for (const auto& k : keys) {
        if (k->PubKey()->Address() != addr) continue;
        auto v = std::make_shared<et::Vote>();
        v->Type = et::PrevoteType;
        v->Height = 1000;
        v->Round = 0;
        v->BlockID = Block();
        v->Timestamp = framework::core::Time::Unix(1700000000 + i, 0);
        v->ValidatorAddress = addr;
        v->ValidatorIndex = i;
        v->Signature = *k->Sign(et::VoteSignBytes(kChain, v->ToProto()));
        votes.push_back(v);
      }
    }
  }
};

void BM_VoteSetAddVote(benchmark::State& state) {
  Votes v(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto set = et::NewVoteSet(kChain, 1000, 0, et::PrevoteType, v.vals);
    for (const auto& vote : v.votes)
      if (!set->AddVote(vote).first) return state.SkipWithError("not added");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VoteSetAddVote)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_HeightVoteSetAddVote(benchmark::State& state) {
  Votes v(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cs::types::HeightVoteSet hvs(kChain, 1000, v.vals, false);
    for (const auto& vote : v.votes)
      if (!hvs.AddVote(vote, "", false).first) return state.SkipWithError("not added");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeightVoteSetAddVote)->Arg(150)->Unit(benchmark::kMillisecond);

// 100 MiB in 10 files of votes with a marker every 1000 records, built
// once. Arg 0 searches for the newest marker (a restart's replay), arg 1 for
// the oldest, which reads every file above its own once more per file.
struct BigLog {
  TempDir d;
  std::unique_ptr<cs::BaseWAL> wal = StartWAL(d.path);
  int64_t oldest = 0, newest = 0;
  BigLog() {
    if (!wal) return;
    for (int i = 0;; ++i) {
      if (i % 1000 == 0) {
        wal->Write(cs::EndHeightMessage{++newest});
        if (oldest == 0) oldest = newest;
      }
      wal->Write(VoteRecord(i));
      if (i % 4096 == 0) {
        wal->FlushAndSync();
        if (wal->Group().Head().Size().first >= engine::libs::autofile::defaultHeadSizeLimit) wal->Group().RotateFile();
        if (wal->Group().ReadGroupInfo().TotalSize >= 100 * 1024 * 1024) break;
      }
    }
    wal->FlushAndSync();
  }
};

void BM_WALSearch(benchmark::State& state) {
  static BigLog log;
  if (!log.wal) return state.SkipWithError("open");
  const int64_t height = state.range(0) == 0 ? log.newest : log.oldest;
  for (auto _ : state) {
    auto found = log.wal->SearchForEndHeight(height, {});
    if (!found || !found->found) return state.SkipWithError("not found");
    found->reader->Close();
  }
  state.counters["files"] = log.wal->Group().MaxIndex() + 1;
  state.counters["MiB"] = static_cast<double>(log.wal->Group().ReadGroupInfo().TotalSize) / (1024 * 1024);
}
BENCHMARK(BM_WALSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
