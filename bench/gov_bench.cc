// The tally of 10,000 votes through the keeper's default calculator beside
// the same work written directly over the stores, and one vote recorded.
#include <benchmark/benchmark.h>

// The shared fixtures read no figures here.
#define GOV_TALLY_FILE ""

#include "framework/x/gov/keeper/testutil_test.h"

namespace {

namespace gk = ::framework::x::gov::keeper;
namespace st = ::framework::x::staking::types;
namespace gpb = ::halvoro::gov::v1;
namespace math = ::framework::math;
using framework::core::Bytes;
using framework::types::AccAddress;
using gk::testutil::Fixture;

// Compares the keeper's vote tally with a hand-written tally over the same stores, and times the
// recording of one vote. Setup creates validators, an active proposal, delegations and votes, and
// commits them. Both tally benchmarks run each iteration on a new cache branch, because tallying
// deletes the votes it reads. The vote benchmark writes straight to the fixture's context, where
// one voter's vote is recorded again and again.
constexpr int kValidators = 100;
// Starts at 1, so the values run from 1 to 100, avoid zero and fit a signed char.
char ValChar(int i) { return static_cast<char>(1 + i); }

Bytes VoterAddr(int i) {
  Bytes a(20, '\xf0');
  // The last four bytes hold i with the high byte first: i = 258 puts 1 in byte 18 and 2 in byte
  // 19.
  for (int b = 0; b < 4; ++b) a[19 - b] = static_cast<char>((i >> (8 * b)) & 0xff);
  return a;
}

// Cycles through two plain and two split votes, each with weights that add up to 1.
const char* Options(int i) {
  switch (i % 4) {
    case 0: return "VOTE_OPTION_YES=1";
    case 1: return "VOTE_OPTION_NO=1";
    case 2: return "VOTE_OPTION_YES=0.6,VOTE_OPTION_NO=0.4";
    default: return "VOTE_OPTION_ABSTAIN=0.5,VOTE_OPTION_NO_WITH_VETO=0.5";
  }
}

// 100 bonded validators, the first ten voting themselves, and `voters`
// accounts with one delegation each, all voting; committed.
struct Setup {
  Fixture f;
  uint64_t id = 0;
  gk::Proposal proposal;

  explicit Setup(int voters) {
    std::vector<std::string> ops;
    for (int i = 0; i < kValidators; ++i) {
      auto v = f.Val(ValChar(i), 1000000 + 1000 * i, 1000000 + 999 * i);
      ops.push_back(*v.OperatorAddress);
    }
    id = f.Active();
    for (int i = 0; i < 10; ++i) f.Vote(id, ValChar(i), "VOTE_OPTION_YES=1");
    for (int i = 0; i < voters; ++i) {
      const AccAddress voter(VoterAddr(i));
      // Voter 205 delegates 102 to validator 5. As 4 divides 100, all delegators of one validator
      // vote alike.
      Fixture::Must(f.staking->SetDelegation(
          f.ctx, st::NewDelegation(f.Text(voter), ops[i % kValidators], math::LegacyNewDec(100 + i % 7))));
      Fixture::Must(f.K().AddVote(f.ctx, id, voter, gk::WeightedVoteOptionsFromString(Options(i)).value(), ""));
    }
    f.Commit();
    proposal = f.K().Proposals.Get(f.ctx, id).value();
  }
};

void BM_Tally(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  const gk::Keeper& k = s.f.K();
  for (auto _ : state) {
    // A branch per run: the votes the tally deletes stay in the block.
    auto branch = s.f.ctx.CacheContext();
    const auto out = k.Tally(branch.first, s.proposal);
    if (out.Err) state.SkipWithError(out.Err.Message().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Tally)->Arg(10000)->Unit(benchmark::kMillisecond);

// What the tally keeps for a bonded validator. deductions sums the shares whose delegators voted
// themselves, and an empty vote means the validator did not vote.
struct Info {
  math::Int tokens;
  math::LegacyDec shares;
  math::LegacyDec deductions;
  std::vector<std::pair<int, math::LegacyDec>> vote;
};

// The calculator's work over the stores and the staking keeper itself.
math::LegacyDec BareTally(const Setup& s, const framework::types::Context& ctx) {
  const auto& staking = *s.f.staking;
  const auto& valCodec = *s.f.valCodec;
  const auto& accCodec = *s.f.accCodec;
  std::unordered_map<std::string, Info> vals;
  math::Int bonded = math::ZeroInt();
  (void)staking.IterateBondedValidatorsByPower(ctx, [&](int64_t, const st::ValidatorI& v) {
    math::Int power = v.GetValidatorPower();
    bonded = bonded.Add(power);
    vals.emplace(v.GetOperator(), Info{std::move(power), v.GetDelegatorShares(), math::LegacyZeroDec(), {}});
    // Returning false keeps the iteration going.
    return false;
  });
  std::map<int, math::LegacyDec> results;
  for (int o = 1; o <= 4; ++o) results[o] = math::LegacyZeroDec();
  math::LegacyDec total = math::LegacyZeroDec();
  auto store = ctx.KVStore(s.f.govKey);
  // Votes of one proposal share a prefix: the byte 0x20, then the id as eight bytes with the high
  // byte first.
  Bytes prefix(1, '\x20');
  for (int b = 7; b >= 0; --b) prefix.push_back(static_cast<char>((s.id >> (8 * b)) & 0xff));
  Bytes end = prefix;
  end.back() = static_cast<char>(end.back() + 1);
  std::vector<Bytes> keys;
  auto it = store->Iterator(prefix, end);
  for (; it->Valid(); it->Next()) {
    gpb::Vote vote;
    vote.ParseFromString(std::string(*it->Value()));
    auto voter = accCodec.StringToBytes(vote.voter()).value();
    // A validator's account and operator addresses are the same bytes in different text forms, so
    // this text finds a voter who is also a validator.
    const std::string valText = valCodec.BytesToString(voter).value();
    std::vector<std::pair<int, math::LegacyDec>> opts;
    for (const auto& o : vote.options()) opts.emplace_back(o.option(), math::LegacyMustNewDecFromStr(o.weight()));
    if (auto v = vals.find(valText); v != vals.end()) v->second.vote = opts;
    (void)staking.IterateDelegations(ctx, voter, [&](int64_t, const st::DelegationI& d) {
      auto v = vals.find(d.GetValidatorAddr());
      // A delegation to a validator outside the bonded set carries no voting power.
      if (v == vals.end()) return false;
      const math::LegacyDec sh = d.GetShares();
      v->second.deductions.AddMut(sh);
      // Power is the delegator's part of the validator's tokens. With 2000 tokens and 1000 shares,
      // a delegation of 100 shares gives 200, and a 0.6/0.4 split adds 120 and 80.
      const math::LegacyDec p = sh.MulInt(v->second.tokens).Quo(v->second.shares);
      for (const auto& [o, w] : opts) results[o].AddMut(p.Mul(w));
      total.AddMut(p);
      return false;
    });
    keys.emplace_back(it->Key());
  }
  // The iterator is released before the deletes, so the store is not changed while it is being
  // walked.
  it.reset();
  for (const auto& key : keys) store->Delete(key);
  for (const auto& [op, v] : vals) {
    if (v.vote.empty()) continue;
    // The validator's vote covers only the shares whose owners did not vote. In the example above,
    // 900 shares remain and give 1800. This has to follow the vote loop, since deductions are
    // complete only then.
    const math::LegacyDec p = v.shares.Sub(v.deductions).MulInt(v.tokens).Quo(v.shares);
    for (const auto& [o, w] : v.vote) results[o].AddMut(p.Mul(w));
    total.AddMut(p);
  }
  benchmark::DoNotOptimize(results);
  return total;
}

void BM_TallyBare(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  {
    // Both sides count the same power.
    auto a = s.f.ctx.CacheContext();
    auto b = s.f.ctx.CacheContext();
    // Each side gets its own branch; on a shared one the second would find the votes already
    // deleted. Only the total power is compared, not the result of each option.
    auto ours = s.f.K().Calculator()(a.first, s.f.K(), s.proposal);
    if (!ours || !ours->TotalVoterPower.Equal(BareTally(s, b.first))) state.SkipWithError("the two sides differ");
  }
  for (auto _ : state) {
    auto branch = s.f.ctx.CacheContext();
    benchmark::DoNotOptimize(BareTally(s, branch.first));
  }
}
BENCHMARK(BM_TallyBare)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AddVote(benchmark::State& state) {
  Setup s(0);
  const auto options = gk::WeightedVoteOptionsFromString("VOTE_OPTION_YES=0.6,VOTE_OPTION_NO=0.4").value();
  const AccAddress voter(VoterAddr(1));
  int n = 0;
  for (auto _ : state) {
    auto err = s.f.K().AddVote(s.f.ctx, s.id, voter, options, "");
    if (err) state.SkipWithError(err.Message().c_str());
    // Events pile up in the shared context with each vote. Clearing them every 1024 votes bounds
    // the memory and spreads the cost.
    if (++n % 1024 == 0) s.f.ctx.EventManager()->events().clear();
  }
}
BENCHMARK(BM_AddVote);

}  // namespace

BENCHMARK_MAIN();
