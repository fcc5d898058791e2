// The slashing liveness step.
//
// BM_LivenessBlock/100: one block's liveness step for 100 bonded
// validators through HandleValidatorSignature, one vote in ten absent,
// window 100, on a branch of a committed in-memory store holding the real
// staking state. BM_LivenessBlockBare/100 does the same store traffic by
// hand: per vote the staking consensus-index read and validator decode for
// the jailed flag, the signing record read, decode, encode and write, the
// two parameter reads and decodes, the chunk read and, where a bit
// changes, its write; protobuf and std::bitset called directly, the store
// opened once, no keeper and no events.
//
// BM_MissedBitmapSet: one chunk read, bit set and write.
// BM_LivenessPunish: one downtime punishment (slash, jail, reset).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/staking/types/keys.h"
#include "halvoro/staking/v1beta1/staking.pb.h"

namespace {

namespace slk = framework::x::slashing::keeper;
namespace slt = framework::x::slashing::types;
namespace st = framework::x::staking::types;
using framework::core::Bytes;
using slk::testutil::Fixture;

constexpr int kVals = 100;

struct Setup {
  Fixture f;
  std::vector<Bytes> cons;
  explicit Setup(int n) {
    for (int i = 0; i < n; ++i) {
      cons.push_back(f.BondedVal(static_cast<char>(i + 1), 10));
      f.Bonded(cons.back(), 1);
    }
    // A few blocks counted so the records and chunks exist.
    for (int64_t h = 2; h <= 20; ++h) {
      for (int i = 0; i < n; ++i) (void)f.Vote(cons[i], h, i % 10 == 0 ? 1 : 2, 10);
    }
    Commit();
  }
  void Commit() {
    std::dynamic_pointer_cast<framework::store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
    f.ctx = f.ctx.WithMultiStore(f.root->CacheMultiStore()).WithBlockHeight(21);
  }
  framework::types::Context Branch() const {
    return f.ctx.WithMultiStore(f.root->CacheMultiStore()).WithEventManager(
        std::make_shared<framework::types::EventManager>());
  }
};

void BM_LivenessBlock(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto ctx = s.Branch();
    for (size_t i = 0; i < s.cons.size(); ++i) {
      if (s.f.keeper.HandleValidatorSignature(ctx, s.cons[i], 10, i % 10 == 0 ? 1 : 2)) state.SkipWithError("vote");
    }
  }
}
BENCHMARK(BM_LivenessBlock)->Arg(kVals);

void BM_LivenessBlockBare(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto ctx = s.Branch();
    auto staking = ctx.MultiStore()->GetKVStore(s.f.stakingKey);
    auto slashing = ctx.MultiStore()->GetKVStore(s.f.slashingKey);
    for (size_t i = 0; i < s.cons.size(); ++i) {
      const Bytes& c = s.cons[i];
      auto op = staking->Get(st::GetValidatorByConsAddrKey(c));
      auto vbz = staking->Get(st::GetValidatorKey(*op));
      halvoro::staking::v1beta1::Validator v;
      v.ParseFromString(*vbz);
      if (v.jailed()) continue;
      const Bytes info_key = slt::ValidatorSigningInfoKey(c);
      slt::ValidatorSigningInfo info;
      info.ParseFromString(*slashing->Get(info_key));
      slt::Params p1, p2;
      p1.ParseFromString(*slashing->Get(slt::ParamsKey));
      const int64_t window = p1.signed_blocks_window();
      const int64_t index = info.index_offset() % window;
      info.set_index_offset(info.index_offset() + 1);
      const Bytes chunk_key = slt::ValidatorMissedBlockBitmapChunkKey(c, static_cast<uint64_t>(index) / 1024);
      slk::Chunk bits;
      if (auto chunk = slashing->Get(chunk_key)) (void)slk::DecodeChunk(*chunk, &bits);
      const bool missed = i % 10 == 0;
      if (bits.test(index % 1024) != missed) {
        bits.set(index % 1024, missed);
        slashing->Set(chunk_key, slk::EncodeChunk(bits));
        info.set_missed_blocks_counter(info.missed_blocks_counter() + (missed ? 1 : -1));
      }
      p2.ParseFromString(*slashing->Get(slt::ParamsKey));
      benchmark::DoNotOptimize(slt::DecFromWire(p2.min_signed_per_window()));
      slashing->Set(info_key, info.SerializeAsString());
    }
  }
}
BENCHMARK(BM_LivenessBlockBare)->Arg(kVals);

void BM_MissedBitmapSet(benchmark::State& state) {
  Setup s(1);
  auto ctx = s.Branch();
  int64_t i = 0;
  for (auto _ : state) {
    if (s.f.keeper.SetMissedBlockBitmapValue(ctx, s.cons[0], i++ % 100, true)) state.SkipWithError("set");
  }
}
BENCHMARK(BM_MissedBitmapSet);

void BM_LivenessPunish(benchmark::State& state) {
  Setup s(1);
  // The validator past its grace period with 50 misses: the next miss punishes.
  s.f.ctx = s.f.ctx.WithBlockHeight(200);
  auto info = s.f.Info(s.cons[0]);
  info.set_missed_blocks_counter(50);
  info.set_index_offset(50);
  (void)s.f.keeper.SetValidatorSigningInfo(s.f.ctx, s.cons[0], info);
  s.Commit();
  for (auto _ : state) {
    auto ctx = s.Branch().WithBlockHeight(200);
    if (s.f.keeper.HandleValidatorSignature(ctx, s.cons[0], 10, 1)) state.SkipWithError("punish");
  }
}
BENCHMARK(BM_LivenessPunish);

}  // namespace

BENCHMARK_MAIN();
