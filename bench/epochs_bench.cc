// The epochs keeper's block-begin step against the raw walk it makes, and
// the consensus parameter update.
//
// Store: a cache store over memdb holding the epochs (the four defaults, or
// N epochs of one minute to four weeks), reached through the module's store
// service in a gas-metered Context; telemetry off.
//   BM_EpochsBeginBlock/N     BeginBlocker in a block where no epoch is due
//   BM_RawEpochsWalk/N        the same context's store iterated over prefix
//                             0x01, each value parsed with protobuf and its
//                             end compared with the block time
//   BM_EpochsBeginBlockDue/N  BeginBlocker in blocks where every epoch ends
//                             and the next starts: reported
//   BM_ConsensusUpdateParams  the authority's full update: reported
// Target: BM_EpochsBeginBlock/4 at most 1.5x BM_RawEpochsWalk/4.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/types/params.h"
#include "framework/core/logger.h"
#include "framework/runtime/services/events.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/types/gas.h"
#include "framework/types/context.h"
#include "framework/x/consensus/keeper/keeper.h"
#include "framework/x/epochs/keeper/keeper.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ek = framework::x::epochs::keeper;
namespace et = framework::x::epochs::types;
namespace ft = framework::types;
using framework::core::Time;

const Time kGenesis = Time::Date(2025, 1, 1, 0, 0, 0, 0);

struct Epochs {
  std::shared_ptr<framework::store::types::KVStoreKey> key = framework::store::types::NewKVStoreKey("epochs");
  std::shared_ptr<framework::store::cachemulti::Store> root = framework::store::cachemulti::NewStore(
      framework::store::cachemulti::StoreMap{
          {key, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())}});
  std::shared_ptr<ek::Keeper> k = ek::NewKeeper(framework::runtime::services::NewKVStoreService(key),
                                                framework::codec::ProtoCodec());

  // n epochs (the defaults for 4), all started at genesis.
  explicit Epochs(int n) {
    et::GenesisState gs = et::DefaultGenesis();
    if (n != 4) {
      gs.clear_epochs();
      for (int i = 0; i < n; ++i) {
        auto* e = gs.add_epochs();
        e->set_identifier("epoch-" + std::to_string(i));
        e->mutable_duration()->set_seconds(60LL << (i % 16));
      }
    }
    if (k->InitGenesis(At(1, kGenesis), gs)) std::abort();
    if (k->BeginBlocker(At(2, kGenesis))) std::abort();
  }
  ft::Context At(int64_t height, Time t) const {
    olvenar::types::Header h;
    h.set_height(height);
    return ft::NewContext(root, h, false, framework::core::NewNopLogger())
        .WithBlockTime(t)
        .WithGasMeter(framework::store::types::NewInfiniteGasMeter());
  }
};

void BM_EpochsBeginBlock(benchmark::State& state) {
  Epochs e(static_cast<int>(state.range(0)));
  const ft::Context ctx = e.At(3, Time::Unix(kGenesis.UnixSeconds() + 1, 0));
  for (auto _ : state) {
    auto err = e.k->BeginBlocker(ctx);
    benchmark::DoNotOptimize(err);
  }
  if (!ctx.EventManager()->events().empty()) state.SkipWithError("an epoch was due");
}
BENCHMARK(BM_EpochsBeginBlock)->Arg(4)->Arg(64);

void BM_RawEpochsWalk(benchmark::State& state) {
  Epochs e(static_cast<int>(state.range(0)));
  const ft::Context ctx = e.At(3, Time::Unix(kGenesis.UnixSeconds() + 1, 0));
  const std::string start(1, '\x01'), end(1, '\x02');
  for (auto _ : state) {
    int due = 0;
    auto store = ctx.KVStore(e.key);
    for (auto it = store->Iterator(framework::core::OptView(start), framework::core::OptView(end)); it->Valid();
         it->Next()) {
      et::EpochInfo info;
      if (!info.ParseFromString(std::string(it->Value().value_or("")))) std::abort();
      const Time now = ctx.BlockTime();
      if (now < et::StartTime(info)) continue;
      due += !info.epoch_counting_started() || now > et::CurrentEpochEnd(info);
    }
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_RawEpochsWalk)->Arg(4)->Arg(64);

void BM_EpochsBeginBlockDue(benchmark::State& state) {
  Epochs e(static_cast<int>(state.range(0)));
  int64_t h = 3;
  Time t = kGenesis;
  for (auto _ : state) {
    // Past the longest duration: every epoch ends and the next starts.
    t = Time::Unix(t.UnixSeconds() + 60LL * 60 * 24 * 7 * 8, 0);
    auto err = e.k->BeginBlocker(e.At(h++, t));
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_EpochsBeginBlockDue)->Arg(4);

void BM_ConsensusUpdateParams(benchmark::State& state) {
  namespace ck = framework::x::consensus::keeper;
  auto key = framework::store::types::NewKVStoreKey("consensus");
  auto root = framework::store::cachemulti::NewStore(framework::store::cachemulti::StoreMap{
      {key, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())}});
  const std::string gov = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
  ck::Keeper k = ck::NewKeeper(framework::codec::ProtoCodec(), framework::runtime::services::NewKVStoreService(key), gov,
                               std::make_shared<framework::runtime::services::EventService>());
  olvenar::types::Header h;
  h.set_height(5);
  const ft::Context base = ft::NewContext(root, h, false, framework::core::NewNopLogger());
  const auto defaults = engine::types::DefaultConsensusParams().ToProto();
  if (k.ParamsStore.Set(base, defaults)) std::abort();
  halvoro::consensus::v1::MsgUpdateParams m;
  m.set_authority(gov);
  *m.mutable_block() = defaults.block();
  *m.mutable_evidence() = defaults.evidence();
  *m.mutable_validator() = defaults.validator();
  for (auto _ : state) {
    auto ctx = std::make_shared<ft::Context>(base.WithEventManager(std::make_shared<ft::EventManager>()));
    auto r = k.UpdateParams(ctx, &m);
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}
BENCHMARK(BM_ConsensusUpdateParams);

}  // namespace

BENCHMARK_MAIN();
