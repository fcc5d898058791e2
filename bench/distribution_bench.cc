// Fee allocation at block begin over 100 votes through the keeper beside
// the same work written directly over the stores; a delegation's rewards
// across ten slash events; one reward withdrawal.
#include <benchmark/benchmark.h>

// The shared fixtures read no vectors here.
#define DISTRIBUTION_VECTORS_FILE ""

#include "framework/runtime/services/store.h"
#include "framework/x/distribution/keeper/rewards_testutil_test.h"
#include "framework/x/distribution/types/keys.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace dk = ::framework::x::distribution::keeper;
namespace dt = ::framework::x::distribution::types;
namespace st = ::framework::x::staking::types;
namespace ft = ::framework::types;
using dk::testutil::Addr;
using framework::core::Bytes;
using ft::DecCoins;

// Index 0 gives byte 1 and index 99 gives byte 100. The result stays ASCII up to index 126, which
// limits how many validators a Setup can hold.
char ValChar(int i) { return static_cast<char>(1 + i); }  // ASCII: monikers stay valid text

// A distribution fixture with n validators that all voted, plus a context carrying the header,
// height and votes the allocation reads. Both allocation benchmarks build it the same way, so they
// start from the same state.
struct Setup {
  dk::testutil::RewardsFixture f;
  std::vector<st::Validator> vals;
  ft::VoteInfos votes;
  ft::Coins fees = ft::NewCoins(ft::NewInt64Coin("atom", 31), ft::NewInt64Coin("stake", 1000003),
                                ft::NewInt64Coin("zeta", 7));

  explicit Setup(int n) {
    std::vector<std::pair<const st::Validator*, int64_t>> vs;
    vals.reserve(n);
    for (int i = 0; i < n; ++i) vals.push_back(f.Val(ValChar(i), 1000 + i, "0.1"));
    // The votes take pointers into vals, so this loop runs only after vals is full and its
    // elements no longer move. Powers rise in steps of three: 10, 13, up to 307 for the hundredth
    // validator, 15850 in total.
    for (int i = 0; i < n; ++i) vs.emplace_back(&vals[i], 10 + 3 * i);
    votes = f.Votes(vs);
    olvenar::types::Header header;
    // The bare version stores this address at the end of each iteration.
    header.set_proposer_address(Bytes(20, 'p'));
    f.ctx = f.ctx.WithBlockHeader(header).WithBlockHeight(10).WithVoteInfos(votes);
  }
  // One allocation empties the fee collector, so each iteration needs new fees or it would have
  // nothing to share out. Minting and clearing the events happen with the clock stopped.
  void Refill(benchmark::State& state) {
    state.PauseTiming();
    f.Mint("fee_collector", fees);
    f.ClearEvents();
    state.ResumeTiming();
  }
};

void BM_AllocateTokens(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    s.Refill(state);
    auto err = s.f.K().BeginBlocker(s.f.ctx);
    if (err) state.SkipWithError(err.Message().c_str());
  }
  // Every voter was paid: the run did the whole allocation.
  if (s.f.Outstanding(Addr(ValChar(0))).empty()) state.SkipWithError("nothing allocated");
}
BENCHMARK(BM_AllocateTokens)->Arg(100);

template <class Msg>
Msg ReadMsg(::core::store::KVStore& store, const Bytes& key) {
  Msg m;
  auto got = store.Get(key);
  // The first test covers a failed read, the second an absent key. Either way the caller gets a
  // default message, so a validator without a record starts accumulating from zero.
  if (got && *got) m.ParseFromString(**got);
  return m;
}

// Does by hand, step by step, what the keeper's allocation is measured against: sum the powers,
// move the fees, split them by power, update three records per validator and credit the rest to
// the pool.
void BM_AllocateTokensBare(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  // Opened once before the loop, so the iterations do not pay for opening it.
  auto store = framework::runtime::services::NewKVStoreService(s.f.distrKey)->OpenKVStore(s.f.ctx);
  const auto collector = s.f.ModuleAddr("fee_collector");
  const auto& valCodec = *s.f.valCodec;
  for (auto _ : state) {
    s.Refill(state);
    int64_t total = 0;
    for (const auto& v : s.votes) total += v.validator().power();
    const ft::Coins balance = s.f.bankBase.GetAllBalances(s.f.ctx, collector);
    const DecCoins collected = ft::NewDecCoinsFromCoins(balance);
    (void)s.f.bankBase.SendCoinsFromModuleToModule(s.f.ctx, "fee_collector", "distribution", balance);
    auto pool = ReadMsg<dt::FeePool>(*store, Bytes(dt::FeePoolKey));
    auto params = ReadMsg<dt::Params>(*store, Bytes(dt::ParamsKey));
    const auto tax = *dt::DecFromWire(params.community_tax());
    // The part left for validators after the community tax, rounded down.
    const DecCoins mult = collected.MulDecTruncate(framework::math::LegacyOneDec().Sub(tax));
    const auto totalDec = framework::math::LegacyNewDec(total);
    // Starts from the full fees and not from mult, so what is left after the loop holds both the
    // community tax and the fractions lost to rounding.
    DecCoins remaining = collected;
    std::vector<std::string> texts;
    for (const auto& vote : s.votes) {
      const st::Validator v = s.f.staking->GetValidatorByConsAddr(s.f.ctx, vote.validator().address()).value();
      // Both the division and the multiplication round down, so the rewards together cannot exceed
      // mult. The first validator's fraction is 10 / 15850, cut to 0.000630914826498422.
      const DecCoins reward =
          mult.MulDecTruncate(framework::math::LegacyNewDec(vote.validator().power()).QuoTruncate(totalDec));
      const DecCoins commission = reward.MulDec(v.GetCommission());
      // Taken by subtraction and not by a second multiplication, so commission and shared add up
      // to the reward exactly, however the commission was rounded.
      const DecCoins shared = reward.Sub(commission);
      const Bytes val = valCodec.StringToBytes(v.GetOperator()).value();
      // The text forms are built and kept until DoNotOptimize at the end of the iteration, so the
      // cost of formatting them is counted.
      texts.push_back(commission.String());
      const Bytes accKey = dt::GetValidatorAccumulatedCommissionKey(val);
      auto acc = ReadMsg<dk::ValidatorAccumulatedCommission>(*store, accKey);
      dk::testutil::Put(acc.mutable_commission(), dk::testutil::Get(acc.commission()).Add(commission));
      (void)store->Set(accKey, acc.SerializeAsString());
      const Bytes curKey = dt::GetValidatorCurrentRewardsKey(val);
      auto cur = ReadMsg<dk::ValidatorCurrentRewards>(*store, curKey);
      dk::testutil::Put(cur.mutable_rewards(), dk::testutil::Get(cur.rewards()).Add(shared));
      (void)store->Set(curKey, cur.SerializeAsString());
      texts.push_back(reward.String());
      const Bytes outKey = dt::GetValidatorOutstandingRewardsKey(val);
      auto out = ReadMsg<dk::ValidatorOutstandingRewards>(*store, outKey);
      // The outstanding record grows by the whole reward, which equals what was just added to the
      // commission and current records together.
      dk::testutil::Put(out.mutable_rewards(), dk::testutil::Get(out.rewards()).Add(reward));
      (void)store->Set(outKey, out.SerializeAsString());
      remaining = remaining.Sub(reward);
    }
    // Crediting the remainder here means every part of the collected fees ends in some record.
    dk::testutil::Put(pool.mutable_community_pool(), dk::testutil::Get(pool.community_pool()).Add(remaining));
    (void)store->Set(Bytes(dt::FeePoolKey), pool.SerializeAsString());
    (void)store->Set(Bytes(dt::ProposerKey), s.f.ctx.BlockHeader()->proposer_address());
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_AllocateTokensBare)->Arg(100);

// A delegation started at height 5 across `n` slash events of 1 percent.
void BM_CalculateDelegationRewards(benchmark::State& state) {
  dk::testutil::RewardsFixture f;
  f.InstallHooks();
  f.Val('v', 0, "0.1", st::Bonded);
  if (f.Delegate('d', 'v', 1000000)) return state.SkipWithError("delegate");
  for (int64_t i = 0; i < state.range(0); ++i) {
    // With ten events the heights run from 11 to 20. The reward comes before the slash, so each
    // stretch between two slashes has something to pay out.
    f.ctx = f.ctx.WithBlockHeight(11 + i);
    f.Reward('v', 100 + i);
    // The value is 1 with two decimals, 0.01. Ten such slashes leave about 0.904 of the starting
    // stake.
    if (f.K().updateValidatorSlashFraction(f.ctx, Addr('v'), framework::math::LegacyNewDecWithPrec(1, 2))) {
      return state.SkipWithError("slash");
    }
  }
  // Lies beyond the last slash as long as there are fewer than 90 events.
  f.ctx = f.ctx.WithBlockHeight(100);
  const auto v = f.Get('v');
  auto d = f.staking->Delegation(f.ctx, Addr('d'), Addr('v')).value();
  // The period is ended inside a cached branch and write is never called, so f.ctx keeps its
  // state. The calculation has to read from the same branch, because only there does the ended
  // period exist.
  auto [branch, write] = f.ctx.CacheContext();
  const uint64_t ended = f.K().IncrementValidatorPeriod(branch, v).value();
  for (auto _ : state) {
    // The stake walks down to 0.99^n of the shares: never above them.
    auto rewards = f.K().CalculateDelegationRewards(branch, v, *d, ended);
    benchmark::DoNotOptimize(rewards);
  }
}
BENCHMARK(BM_CalculateDelegationRewards)->Arg(10);

void BM_WithdrawDelegatorReward(benchmark::State& state) {
  dk::testutil::RewardsFixture f;
  f.InstallHooks();
  f.Val('v', 0, "0.1", st::Bonded);
  if (f.Delegate('d', 'v', 1000000)) return state.SkipWithError("delegate");
  const framework::types::AccAddress del(Addr('d'));
  const framework::types::ValAddress val(Addr('v'));
  int64_t height = 11;
  for (auto _ : state) {
    state.PauseTiming();
    // Each withdrawal falls in a block of its own and gets a new reward first, since the previous
    // one has already been paid out. All of this setup runs with the clock stopped.
    f.ctx = f.ctx.WithBlockHeight(height++);
    f.Reward('v', 1000);
    f.ClearEvents();
    state.ResumeTiming();
    auto paid = f.K().WithdrawDelegationRewards(f.ctx, del, val);
    if (!paid) state.SkipWithError(paid.error().Message().c_str());
  }
}
BENCHMARK(BM_WithdrawDelegatorReward);

}  // namespace

BENCHMARK_MAIN();
