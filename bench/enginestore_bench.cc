// The engine's stores against what they stand on.
//
// BM_BlockStoreSaveBlock      a 16-part block with a 100-signature seen
//                             commit saved into a goleveldb block store
// BM_RawLevelDBBlockRecords   the same keys and encoded bytes written to
//                             LevelDB directly: parts as plain puts, the
//                             rest in one synced write batch
// BM_MemDBIterate/N           a full walk of N entries of a memdb
// BM_StdMapIterate/N          the same entries in a std::map under a
//                             shared_mutex
// BM_StateStoreSave/N         Save of a state with N validators (goleveldb)
// BM_LoadValidators/N         LoadValidators of a height N rounds past the
//                             record holding its 100-validator set (memdb)
// BM_PruneBlocks/N            pruning N stored blocks (goleveldb)
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/db/db.h"
#include "engine/db/memdb.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/types/block.h"
#include "engine/types/block_meta.h"
#include "olvenar/store/types.pb.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace db = engine::db;
namespace types = engine::types;

// Every directory made by NewTempDir. main deletes them once all benchmarks have run.
std::vector<std::string> g_dirs;

// mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and tmpl then
// holds the real path.
std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvstore-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dirs.push_back(tmpl);
  return tmpl;
}

std::shared_ptr<db::DB> OpenLevel(const std::string& dir) {
  auto r = db::NewDB("bench", "goleveldb", dir);
  if (!r) std::abort();
  return std::shared_ptr<db::DB>(std::move(*r));
}

// A commit with realistic sizes but filler contents; the signatures are repeated bytes, not real
// ones. Zero padding makes each address exactly 20 bytes, so validator 7 gets
// "00000000000000000007".
std::shared_ptr<types::Commit> Commit100(int64_t height) {
  auto c = std::make_shared<types::Commit>();
  c->Height = height;
  c->BlockID.Hash = types::HexBytes(std::string(32, 'b'));
  c->BlockID.PartSetHeader = {16, types::HexBytes(std::string(32, 'p'))};
  for (int i = 0; i < 100; ++i) {
    types::CommitSig s;
    s.BlockIDFlag = types::BlockIDFlagCommit;
    s.ValidatorAddress = types::HexBytes(fmt::format("{:020}", i));
    s.Timestamp = framework::core::Time::Unix(1700000000 + height, i);
    s.Signature = std::string(64, static_cast<char>(i));
    c->Signatures.push_back(s);
  }
  return c;
}

// A block with what SaveBlock needs beside it. The seen commit is for the block's own height,
// while the block itself carries the commit of the height before.
struct Made {
  types::BlockPtr block;
  std::shared_ptr<types::PartSet> parts;
  std::shared_ptr<types::Commit> seen;
};

// A block of 16 parts at `height`.
Made MakeBig(int64_t height) {
  // 15 * 65536 + 30000 = 1,013,040 bytes: fifteen full parts of 65536 bytes and 30,000 bytes in
  // the sixteenth. That leaves about 35,000 bytes for the header and the last commit before a
  // seventeenth part would be needed. Static, so the string is built only once.
  static const std::string tx(15 * 65536 + 30000, 'x');
  types::Txs txs;
  txs.push_back(types::Tx(tx));
  auto b = types::MakeBlock(height, std::move(txs), Commit100(height - 1), {});
  b->Header.Populate(types::Consensus{types::BlockProtocol, 0}, "bench-chain", framework::core::Time::Unix(1700000000, 0),
                     types::BlockID{}, types::HexBytes(std::string(32, 'v')), types::HexBytes(std::string(32, 'v')),
                     types::HexBytes(std::string(32, 'k')), types::HexBytes(std::string(32, 'a')),
                     types::HexBytes(std::string(32, 'r')), types::HexBytes(std::string(20, 'p')));
  Made m;
  m.block = b;
  m.parts = *b->MakePartSet(types::BlockPartSizeBytes);
  // Stops the run if the encoded size drifts, since both save benchmarks are meant to write 16
  // parts.
  if (m.parts->Total() != 16) std::abort();
  m.seen = Commit100(height);
  return m;
}

// Saves consecutive heights from 1 into one growing store. Making the block, its parts and its
// commit is kept out of the timing.
void BM_BlockStoreSaveBlock(benchmark::State& state) {
  auto store = engine::store::NewBlockStore(OpenLevel(NewTempDir()));
  int64_t h = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = MakeBig(h++);
    state.ResumeTiming();
    store->SaveBlock(*m.block, *m.parts, *m.seen);
  }
}
BENCHMARK(BM_BlockStoreSaveBlock)->Unit(benchmark::kMicrosecond);

template <typename M>
std::string Enc(const M& pb) {
  return pb.SerializeAsString();
}

// Gives the floor for BM_BlockStoreSaveBlock, using the same MakeBig blocks but no store code
// between them and LevelDB.
void BM_RawLevelDBBlockRecords(benchmark::State& state) {
  const std::string dir = NewTempDir() + "/raw.db";
  leveldb::Options o;
  o.create_if_missing = true;
  o.paranoid_checks = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(o, dir, &raw).ok()) std::abort();
  std::unique_ptr<leveldb::DB> ldb(raw);
  int64_t h = 1;
  // Plain writes return without waiting for the disk, synced ones wait. Only the closing batch is
  // synced, so each block costs one sync.
  leveldb::WriteOptions plain, synced;
  synced.sync = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = MakeBig(h);
    std::vector<std::pair<std::string, std::string>> parts;
    for (uint32_t i = 0; i < m.parts->Total(); ++i) {
      // Block 7 gives the keys P:7:0 to P:7:15.
      parts.emplace_back(fmt::format("P:{}:{}", h, i), Enc(*types::PartToProto(m.parts->GetPart(i).get())));
    }
    const std::string meta = Enc(*types::NewBlockMeta(*m.block, m.parts.get()).ToProto());
    const std::string bh = "BH:" + framework::core::HexLower(m.block->Hash().Bytes());
    const std::string last = Enc(*m.block->LastCommit->ToProto());
    const std::string seen = Enc(*m.seen->ToProto());
    olvenar::store::BlockStoreState bss;
    bss.set_base(1);
    bss.set_height(h);
    // The large records are already encoded here. Formatting the batch keys and encoding the small
    // state record still fall inside the timing.
    state.ResumeTiming();
    for (const auto& [k, v] : parts) ldb->Put(plain, k, v);
    leveldb::WriteBatch batch;
    batch.Put(fmt::format("H:{}", h), meta);
    batch.Put(bh, std::to_string(h));
    // The last commit belongs to the previous height: block 7 writes C:6 here and SC:7 below.
    batch.Put(fmt::format("C:{}", h - 1), last);
    batch.Put(fmt::format("SC:{}", h), seen);
    batch.Put("blockStore", Enc(bss));
    if (!ldb->Write(synced, &batch).ok()) std::abort();
    ++h;
  }
}
BENCHMARK(BM_RawLevelDBBlockRecords)->Unit(benchmark::kMicrosecond);

// Multiplying by an odd constant modulo 2^64 never maps two indexes to the same value, so the keys
// are distinct but not in insertion order: 1 gives 9e3779b97f4a7c15, while 2 wraps round to
// 3c6ef372fe94f82a and sorts before it. Every key has 16 hex digits.
std::string KeyOf(int64_t i) { return fmt::format("{:016x}", static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull); }

void BM_MemDBIterate(benchmark::State& state) {
  auto mem = db::NewMemDB();
  for (int64_t i = 0; i < state.range(0); ++i) (void)mem->Set(KeyOf(i), std::string(100, 'v'));
  for (auto _ : state) {
    size_t n = 0;
    auto it = mem->Iterator(std::nullopt, std::nullopt);
    // Adding up the sizes makes the loop read each key and value. With 10,000 entries of 16 + 100
    // bytes, n ends at 1,160,000.
    for (; (*it)->Valid(); (*it)->Next()) n += (*it)->Key().size() + (*it)->Value().size();
    (void)(*it)->Close();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemDBIterate)->Arg(10000);

void BM_StdMapIterate(benchmark::State& state) {
  std::map<std::string, std::string, std::less<>> m;
  std::shared_mutex mu;
  for (int64_t i = 0; i < state.range(0); ++i) m.emplace(KeyOf(i), std::string(100, 'v'));
  for (auto _ : state) {
    size_t n = 0;
    // Taken once per walk, not per entry, and released at the end of the iteration. No other
    // thread competes for it.
    std::shared_lock l(mu);
    for (const auto& [k, v] : m) n += k.size() + v.size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdMapIterate)->Arg(10000);

// Keys come from fixed secrets, so every run gets the same set. Powers rise by one from 10: 100
// validators have 10 to 109.
types::ValidatorSetPtr MakeSet(int n) {
  std::vector<types::ValidatorPtr> vals;
  for (int i = 0; i < n; ++i) {
    auto key = engine::crypto::ed25519::GenPrivKeyFromSecret("bench-" + std::to_string(i)).PubKey();
    vals.push_back(types::NewValidator(key, 10 + i));
  }
  return *types::NewValidatorSet(vals);
}

void BM_StateStoreSave(benchmark::State& state) {
  auto store = engine::state::NewStore(OpenLevel(NewTempDir()), {});
  engine::state::State s;
  s.Version = engine::state::InitStateVersion();
  s.ChainID = "bench-chain";
  s.InitialHeight = 1;
  s.Validators = MakeSet(static_cast<int>(state.range(0)));
  // All three sets share one object, and only LastBlockHeight changes between saves.
  s.NextValidators = s.Validators;
  s.LastValidators = s.Validators;
  s.LastHeightValidatorsChanged = 1;
  s.LastHeightConsensusParamsChanged = 1;
  s.ConsensusParams = types::DefaultConsensusParams();
  int64_t h = 1;
  for (auto _ : state) {
    s.LastBlockHeight = h++;
    if (store->Save(s)) std::abort();
  }
}
BENCHMARK(BM_StateStoreSave)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_LoadValidators(benchmark::State& state) {
  auto mem = std::shared_ptr<db::DB>(db::NewMemDB());
  auto store = engine::state::NewStore(mem, {});
  engine::state::State s;
  s.Version = engine::state::InitStateVersion();
  s.ChainID = "bench-chain";
  s.InitialHeight = 1;
  s.Validators = MakeSet(100);
  s.NextValidators = s.Validators;
  s.LastValidators = s.Validators;
  s.LastHeightValidatorsChanged = 1;
  s.LastHeightConsensusParamsChanged = 1;
  s.ConsensusParams = types::DefaultConsensusParams();
  // The set in full at 100000; the height asked for points to it.
  const int64_t target = 100000 + state.range(0);
  // A save at last block height L records the validators of L + 2, hence the offsets of two. With
  // an argument of 50000 the target is 150000, so the saves at 99998 and 149998 write the records
  // for 100000 and 150000.
  for (int64_t last : {int64_t{99998}, target - 2}) {
    s.LastBlockHeight = last;
    if (store->Save(s)) std::abort();
  }
  for (auto _ : state) {
    auto v = store->LoadValidators(target);
    if (!v) std::abort();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_LoadValidators)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_PruneBlocks(benchmark::State& state) {
  const int64_t n = state.range(0);
  // One store with n + 1 small blocks, copied afresh for every run.
  const std::string tmpl = NewTempDir();
  {
    // The store lives only in this inner scope, so it is gone before its files are copied below.
    auto store = engine::store::NewBlockStore(OpenLevel(tmpl));
    // One block more than gets pruned: with n = 2500, heights 1 to 2500 are removed and 2501 stays
    // as the new base.
    for (int64_t h = 1; h <= n + 1; ++h) {
      types::Txs txs;
      txs.push_back(types::Tx("tx" + std::to_string(h)));
      auto b = types::MakeBlock(h, std::move(txs), Commit100(h - 1), {});
      b->Header.Populate(types::Consensus{types::BlockProtocol, 0}, "bench-chain",
                         framework::core::Time::Unix(1700000000, 0), types::BlockID{},
                         types::HexBytes(std::string(32, 'v')), types::HexBytes(std::string(32, 'v')),
                         types::HexBytes(std::string(32, 'k')), types::HexBytes(std::string(32, 'a')),
                         types::HexBytes(std::string(32, 'r')), types::HexBytes(std::string(20, 'p')));
      auto parts = *b->MakePartSet(types::BlockPartSizeBytes);
      store->SaveBlock(*b, *parts, *Commit100(h));
    }
  }
  engine::state::State st;
  st.LastBlockHeight = n + 1;
  // 100,000,000 seconds later than the time in the block headers.
  st.LastBlockTime = framework::core::Time::Unix(1800000000, 0);
  for (auto _ : state) {
    state.PauseTiming();
    // Pruning uses up the store, so each iteration needs a full copy. The directory already
    // exists, and the recursive copy fills it with the template's contents.
    const std::string dir = NewTempDir();
    std::filesystem::copy(tmpl, dir, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    auto store = engine::store::NewBlockStore(OpenLevel(dir));
    state.ResumeTiming();
    auto r = store->PruneBlocks(n + 1, st);
    // The first member of the result is the number of blocks pruned. Any count other than n would
    // make the timing meaningless.
    if (!r || r->first != static_cast<uint64_t>(n)) std::abort();
    state.PauseTiming();
    // Releases the store before its files are deleted, with both steps outside the timing.
    store.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}
// The iteration count is fixed because each one copies a whole store. That untimed work would grow
// if the library chose the number.
BENCHMARK(BM_PruneBlocks)->Arg(2500)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the temporary directories can be removed after
// the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& d : g_dirs) {
    // The overload with an error code does not throw on a failed removal, so the loop goes on to
    // the other directories. Those BM_PruneBlocks has already deleted are no error.
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  return 0;
}
