// Light client benchmarks, each beside the floor it is held to.
//
// BM_VerifyNonAdjacent/N          VerifyNonAdjacent of a header whose set of
//                                 N validators has a third changed from the
//                                 trusted set, trust level 1/3
// BM_CommitChecksWithCache/N      its floor: the two commit checks alone on
//                                 the same commit, one fresh cache (≤ 1.1×)
// BM_LightStoreSave               SaveLightBlock of a 150-validator light
//                                 block into a goleveldb store
// BM_RawLevelDBLightRecord        its floor: the same two keys and values in
//                                 one synced LevelDB batch (≤ 1.2×)
// BM_SkippingVerification/N       a client trusting height 1 verifies height
//                                 N of a chain whose validators drift away,
//                                 bisecting over in-memory providers
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/db/db.h"
#include "engine/light/chain_test_util.h"
#include "engine/light/client.h"
#include "engine/light/store/db/db.h"
#include "engine/light/verifier.h"
#include "engine/light/verifier_test_util.h"
#include "engine/types/validation.h"
#include "olvenar/types/light_block.pb.h"

namespace {

namespace light = engine::light;
namespace lt = engine::light::testutil;
using engine::types::LightBlockPtr;
using engine::types::ValidatorSetPtr;

std::vector<int> members(int from, int n) {
  std::vector<int> m;
  for (int i = from; i < from + n; ++i) m.push_back(i);
  return m;
}

// A trusted block at height 1 of n validators and an untrusted one at
// height 3 whose set keeps two thirds of them and adds n/3 new ones.
struct NonAdjacent {
  lt::KeyPool keys;
  ValidatorSetPtr trustedVals, newVals;
  LightBlockPtr trusted, untrusted;

  explicit NonAdjacent(int n) : keys(n + n / 3) {
    trustedVals = keys.Set(members(0, n));
    newVals = keys.Set(members(n / 3, n));
    trusted = lt::SignLightBlock(keys, 1, lt::ChainTime(1), trustedVals, trustedVals, nullptr);
    untrusted = lt::SignLightBlock(keys, 3, lt::ChainTime(3), newVals, newVals, nullptr);
  }
};

const light::Duration kPeriod = std::chrono::hours(24 * 14);
const light::Duration kDrift = std::chrono::seconds(10);

void BM_VerifyNonAdjacent(benchmark::State& state) {
  NonAdjacent f(static_cast<int>(state.range(0)));
  auto now = lt::ChainTime(4);
  for (auto _ : state) {
    auto err = light::VerifyNonAdjacent(f.trusted->SignedHeader.get(), f.trustedVals.get(),
                                        f.untrusted->SignedHeader.get(), f.newVals.get(), kPeriod, now, kDrift,
                                        light::DefaultTrustLevel);
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_VerifyNonAdjacent)->Arg(150)->Unit(benchmark::kMicrosecond);

void BM_CommitChecksWithCache(benchmark::State& state) {
  NonAdjacent f(static_cast<int>(state.range(0)));
  const auto& commit = *f.untrusted->SignedHeader->Commit;
  for (auto _ : state) {
    auto cache = engine::types::NewSignatureCache();
    auto err = engine::types::VerifyCommitLightTrustingWithCache(lt::kLightChainID, f.trustedVals.get(), &commit,
                                                                 light::DefaultTrustLevel, &cache);
    if (!err)
      err = engine::types::VerifyCommitLightWithCache(lt::kLightChainID, f.newVals.get(), commit.BlockID, 3, &commit,
                                                      &cache);
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_CommitChecksWithCache)->Arg(150)->Unit(benchmark::kMicrosecond);

std::vector<std::string> g_dirs;

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvlight-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dirs.push_back(tmpl);
  return tmpl;
}

// The block of 150 validators at another height: the header is copied, the
// rest shared (nothing is verified on save).
LightBlockPtr AtHeight(const LightBlockPtr& lb, int64_t h) {
  auto out = std::make_shared<engine::types::LightBlock>(*lb);
  out->SignedHeader = std::make_shared<engine::types::SignedHeader>(*lb->SignedHeader);
  out->SignedHeader->Header = std::make_shared<engine::types::Header>(*lb->SignedHeader->Header);
  out->SignedHeader->Header->Height = h;
  return out;
}

const LightBlockPtr& Block150() {
  static NonAdjacent f(150);
  return f.trusted;
}

void BM_LightStoreSave(benchmark::State& state) {
  auto opened = engine::db::NewDB("light", "goleveldb", NewTempDir());
  if (!opened) std::abort();
  auto store = engine::light::store::db::New(std::shared_ptr<engine::db::DB>(std::move(*opened)), "bench-chain");
  int64_t h = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto lb = AtHeight(Block150(), h++);
    state.ResumeTiming();
    if (auto err = store->SaveLightBlock(lb)) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_LightStoreSave)->Unit(benchmark::kMicrosecond);

void BM_RawLevelDBLightRecord(benchmark::State& state) {
  leveldb::Options o;
  o.create_if_missing = true;
  o.paranoid_checks = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(o, NewTempDir() + "/raw.db", &raw).ok()) std::abort();
  std::unique_ptr<leveldb::DB> ldb(raw);
  leveldb::WriteOptions synced;
  synced.sync = true;
  int64_t h = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string value = AtHeight(Block150(), h)->ToProto()->SerializeAsString();
    const std::string key = fmt::format("lb/bench-chain/{:020d}", h);
    const std::string size{static_cast<char>(h & 0xff), static_cast<char>((h >> 8) & 0xff)};
    ++h;
    state.ResumeTiming();
    leveldb::WriteBatch batch;
    batch.Put(key, value);
    batch.Put("size", size);
    if (!ldb->Write(synced, &batch).ok()) std::abort();
  }
}
BENCHMARK(BM_RawLevelDBLightRecord)->Unit(benchmark::kMicrosecond);

// A chain of N heights whose four validators change one at a time every 50
// heights: a set vouches for another only within about 100 heights, so
// skipping from 1 to N bisects its way through pivots.
std::vector<int> slidingSeeds(int64_t h) {
  const int k = static_cast<int>(h / 50);
  return {k, k + 1, k + 2, k + 3};
}

void BM_SkippingVerification(benchmark::State& state) {
  namespace ct = engine::light::chaintest;
  const int64_t n = state.range(0);
  ct::TestChain chain(n, slidingSeeds);
  auto primary = ct::MockOf(chain, "primary");
  auto witness = ct::MockOf(chain, "witness");
  int64_t pivots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = engine::light::NewClient(framework::core::Background(), ct::kChainID, ct::TrustAt(chain, 1), primary,
                                      {witness}, ct::MemStore());
    if (!c) std::abort();
    state.ResumeTiming();
    auto [lb, err] = (*c)->VerifyLightBlockAtHeight(framework::core::Background(), n, ct::NowAfter(n));
    if (err) std::abort();
    state.PauseTiming();
    // Heights asked of the primary between the two ends: the pivots.
    pivots = 0;
    for (int64_t h = 2; h < n; ++h) pivots += primary->Calls(h) > 0 ? 1 : 0;
    c->reset();
    state.ResumeTiming();
  }
  state.counters["pivots"] = static_cast<double>(pivots);
}
BENCHMARK(BM_SkippingVerification)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& d : g_dirs) std::filesystem::remove_all(d);
  return 0;
}
