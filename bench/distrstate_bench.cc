// The distribution state: one period end through the keeper beside the same
// reads, writes and quotients made directly over a store opened once; a
// walk of 100 slash events between two heights; the reference-count total
// over 1000 historical records.
#include <benchmark/benchmark.h>

#include "framework/runtime/services/store.h"
#include "framework/types/coin_proto.h"
#include "framework/x/distribution/keeper/testutil_test.h"
#include "framework/x/distribution/types/keys.h"

namespace {

namespace dk = ::framework::x::distribution::keeper;
namespace dt = ::framework::x::distribution::types;
using dk::testutil::Addr;
using framework::core::Bytes;
using framework::types::DecCoins;

// Members are initialized in the order they are declared: v needs f, and curKey needs val.
// Reordering them would read members before they are built.
struct Setup {
  dk::testutil::Fixture f;
  framework::x::staking::types::Validator v = f.NewVal('v', 1000);
  Bytes val = Addr('v');
  Bytes curKey = dt::GetValidatorCurrentRewardsKey(val);
  std::string rewards;  // the current-rewards record's rewards field, encoded

  Setup() {
    // A constructor cannot return an error, so a failed initialization is thrown.
    if (auto err = f.keeper->initializeValidator(f.ctx, v)) throw framework::errors::Panic(err);
    dk::ValidatorCurrentRewards cur;
    framework::types::DecCoinsToProto(dk::testutil::Dec({{"1.5", "atom"}, {"10.5", "stake"}, {"7", "zeta"}}),
                                      cur.mutable_rewards());
    // Encoded without a period, which Current fills in for each iteration.
    rewards = cur.SerializeAsString();
  }
  // The running period's record with the three-denomination rewards.
  Bytes Current(uint64_t period) const {
    dk::ValidatorCurrentRewards cur;
    cur.ParseFromString(rewards);
    cur.set_period(period);
    return cur.SerializeAsString();
  }
};

void BM_IncrementValidatorPeriod(benchmark::State& state) {
  Setup s;
  auto store = framework::runtime::services::NewKVStoreService(s.f.distrKey)->OpenKVStore(s.f.ctx);
  // Has to keep step with the store. Ending period p reads the historical record of p - 1, which
  // the previous iteration wrote, so skipping or repeating a number would look for the wrong
  // record.
  uint64_t period = 1;
  for (auto _ : state) {
    (void)store->Set(s.curKey, s.Current(period));
    // Ending a period leaves the next one without rewards, so the loop writes the three
    // denominations back before each call. That write is timed here and in the bare version alike.
    auto ended = s.f.keeper->IncrementValidatorPeriod(s.f.ctx, s.v);
    benchmark::DoNotOptimize(ended);
    ++period;
  }
}
BENCHMARK(BM_IncrementValidatorPeriod);

// Repeats the period end with direct store calls: read the current record, divide its rewards by
// the tokens, add the quotient to the previous cumulative ratio, then write the ended and the next
// period.
void BM_IncrementValidatorPeriodBare(benchmark::State& state) {
  Setup s;
  auto store = framework::runtime::services::NewKVStoreService(s.f.distrKey)->OpenKVStore(s.f.ctx);
  const auto& codec = s.f.staking->ValidatorAddressCodec();
  uint64_t period = 1;
  for (auto _ : state) {
    (void)store->Set(s.curKey, s.Current(period));
    const Bytes val = codec.StringToBytes(s.v.GetOperator()).value();
    dk::ValidatorCurrentRewards cur;
    cur.ParseFromString(**store->Get(dt::GetValidatorCurrentRewardsKey(val)));
    const uint64_t p = cur.period();
    const auto tokens = framework::math::LegacyNewDecFromIntWithPrec(s.v.GetTokens(), 0);
    // Reward per token for the period, rounded down. With 1000 tokens, 1.5 atom adds 0.0015 and
    // 10.5 stake adds 0.0105.
    const DecCoins increment = framework::types::DecCoinsFromProto(cur.rewards())->QuoDecTruncate(tokens);
    const Bytes prevKey = dt::GetValidatorHistoricalRewardsKey(val, p - 1);
    dk::ValidatorHistoricalRewards prev;
    prev.ParseFromString(**store->Get(prevKey));
    // The ratio is cumulative: each ended period stores the sum of all increments so far.
    const DecCoins ratio = framework::types::DecCoinsFromProto(prev.cumulative_reward_ratio())->Add(increment);
    dk::ValidatorHistoricalRewards again;  // the reference-count step reads it too
    again.ParseFromString(**store->Get(prevKey));
    // A count of 1 means that only the running period still referred to the record. Each iteration
    // writes its own record with count 1 and the next one deletes it, so the store does not grow
    // with the iteration count.
    if (again.reference_count() == 1) (void)store->Delete(prevKey);
    dk::ValidatorHistoricalRewards hist;
    framework::types::DecCoinsToProto(ratio, hist.mutable_cumulative_reward_ratio());
    hist.set_reference_count(1);
    (void)store->Set(dt::GetValidatorHistoricalRewardsKey(val, p), hist.SerializeAsString());
    // Carries only the new period number. Its rewards start empty.
    dk::ValidatorCurrentRewards next;
    next.set_period(p + 1);
    (void)store->Set(dt::GetValidatorCurrentRewardsKey(val), next.SerializeAsString());
    benchmark::DoNotOptimize(p);
    ++period;
  }
}
BENCHMARK(BM_IncrementValidatorPeriodBare);

void BM_SlashEventsBetween(benchmark::State& state) {
  dk::testutil::Fixture f;
  const Bytes val = Addr('v');
  const int64_t n = state.range(0);
  dk::ValidatorSlashEvent ev;
  ev.set_fraction("100000000000000000");
  // Writes one event per height for the validator under test and one for a second validator. The
  // count check in the loop would notice if the walk strayed into the second one's events.
  for (int64_t h = 1; h <= n; ++h) {
    ev.set_validator_period(static_cast<uint64_t>(h));
    (void)f.keeper->SetValidatorSlashEvent(f.ctx, val, static_cast<uint64_t>(h), static_cast<uint64_t>(h), ev);
    (void)f.keeper->SetValidatorSlashEvent(f.ctx, Addr('w'), static_cast<uint64_t>(h), 1, ev);
  }
  for (auto _ : state) {
    int64_t seen = 0;
    // The callback counts the event and returns false, which keeps the walk going. Both end
    // heights are included, so all n events have to be seen.
    f.keeper->IterateValidatorSlashEventsBetween(f.ctx, val, 1, static_cast<uint64_t>(n),
                                                 [&](uint64_t, const dk::ValidatorSlashEvent&) { return ++seen, false; });
    if (seen != n) state.SkipWithError("wrong event count");
  }
}
BENCHMARK(BM_SlashEventsBetween)->Arg(100);

void BM_ReferenceCountTotal(benchmark::State& state) {
  dk::testutil::Fixture f;
  dk::ValidatorHistoricalRewards r;
  r.set_reference_count(2);
  // Record i goes to one of 20 addresses, 'a' to 't', so 1000 records make 50 for each. The period
  // is i itself, which keeps every key distinct. With a count of 2 in each record the total is
  // 2000.
  for (int64_t i = 0; i < state.range(0); ++i) {
    (void)f.keeper->SetValidatorHistoricalRewards(f.ctx, Addr(static_cast<char>('a' + i % 20)),
                                                  static_cast<uint64_t>(i), r);
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.keeper->GetValidatorHistoricalReferenceCount(f.ctx));
}
BENCHMARK(BM_ReferenceCountTotal)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
