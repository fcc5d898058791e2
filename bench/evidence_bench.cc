// Evidence verification beside the signature checks it is made of, and the
// pool's add path.
//
// Targets: BM_VerifyDuplicateVote <= 1.2 x BM_TwoVoteSignatureVerifies (the
// same two sign bytes and signatures through the engine's ed25519 key);
// BM_VerifyLightClientAttack/100 <= 1.2 x BM_LightCommitChecks/100 (the
// trusting and the light commit verification of the same commit, called
// directly). BM_AddEvidence is reported.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/db/memdb.h"
#include "engine/evidence/pool.h"
#include "engine/evidence/pool_test_util.h"
#include "engine/evidence/verify.h"
#include "engine/types/canonical.h"
#include "engine/types/validation.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ev = engine::evidence;
namespace et = engine::types;
using ev::testutil::Chain;

// Pairs each evidence check with the bare signature work inside it, on one chain that is built on
// first use and then shared. Both duplicate-vote benchmarks ask that chain for the same evidence,
// and both light-client benchmarks get their attack and headers from one helper, so the two sides
// of a ratio handle like inputs. Fixtures are prepared before those loops, which leaves only
// verification inside the timing. The pool benchmark has a chain of its own because it replaces
// the chain's database as it runs.
Chain& Chain100() {
  static Chain c(10, 100000, 48 * ev::testutil::kHour, 100);
  return c;
}

void BM_VerifyDuplicateVote(benchmark::State& state) {
  auto& c = Chain100();
  auto e = c.DVE(5, 17);
  auto vals = c.f.vals->Copy();
  for (auto _ : state) {
    engine::evidence::Error err = ev::VerifyDuplicateVote(*e, et::testutil::kChainID, *vals);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_VerifyDuplicateVote);

void BM_TwoVoteSignatureVerifies(benchmark::State& state) {
  auto& c = Chain100();
  auto e = c.DVE(5, 17);
  // Duplicate-vote evidence holds two votes of one validator, so the key found by VoteA's address
  // serves for VoteB as well.
  const auto& key = *c.f.vals->GetByAddress(e->VoteA->ValidatorAddress.Bytes()).second->PubKey;
  // The sign bytes are built before the loop, so this floor holds signature work only; any
  // encoding done by the verifier has to fit in its 1.2x margin.
  const std::string a = et::VoteSignBytes(et::testutil::kChainID, e->VoteA->ToProto());
  const std::string b = et::VoteSignBytes(et::testutil::kChainID, e->VoteB->ToProto());
  for (auto _ : state) {
    bool ok = key.VerifySignature(a, e->VoteA->Signature) && key.VerifySignature(b, e->VoteB->Signature);
    if (!ok) state.SkipWithError("signature");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_TwoVoteSignatureVerifies);

struct Attack {
  et::LightClientAttackEvidencePtr e;
  et::SignedHeader common, trusted;
};

Attack LunaticAttack() {
  auto& c = Chain100();
  Attack a;
  a.e = c.Lunatic(4, 7);
  // The header is copied into a new shared object and so does not depend on the lifetime of the
  // loaded block meta.
  a.common = {std::make_shared<et::Header>(c.blocks->LoadBlockMeta(4)->Header), c.blocks->LoadBlockCommit(4)};
  a.trusted = {std::make_shared<et::Header>(c.blocks->LoadBlockMeta(7)->Header), c.blocks->LoadBlockCommit(7)};
  return a;
}

void BM_VerifyLightClientAttack(benchmark::State& state) {
  Attack a = LunaticAttack();
  auto vals = Chain100().f.vals->Copy();
  for (auto _ : state) {
    engine::evidence::Error err = ev::VerifyLightClientAttack(*a.e, a.common, a.trusted, *vals);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(err);
  }
}
// The argument only gives the run its /100 name. The function does not read state.range, so
// another value here would leave the chain as it is.
BENCHMARK(BM_VerifyLightClientAttack)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_LightCommitChecks(benchmark::State& state) {
  Attack a = LunaticAttack();
  auto vals = Chain100().f.vals->Copy();
  // These references point into the evidence held by a, which must stay alive for the whole loop.
  const auto& cb = *a.e->ConflictingBlock;
  const auto& commit = *cb.SignedHeader->Commit;
  for (auto _ : state) {
    auto e1 =
        et::VerifyCommitLightTrustingAllSignatures(et::testutil::kChainID, vals.get(), &commit, ev::DefaultTrustLevel);
    auto e2 = et::VerifyCommitLightAllSignatures(et::testutil::kChainID, cb.ValidatorSet.get(), commit.BlockID,
                                                 cb.Height(), &commit);
    if (e1 || e2) state.SkipWithError("commit");
    benchmark::DoNotOptimize(e1);
    benchmark::DoNotOptimize(e2);
  }
}
BENCHMARK(BM_LightCommitChecks)->Arg(100)->Unit(benchmark::kMillisecond);

// Fresh duplicate-vote evidence into a memdb pool, one item a call.
void BM_AddEvidence(benchmark::State& state) {
  Chain c(10);
  std::vector<et::EvidencePtr> evs;
  for (int i = 0; i < 512; ++i) {
    // The two characters differ as a pair for each i, which makes 512 distinct items. For i = 37
    // the call is DVE(7, 1, 'b', 'F').
    evs.push_back(c.DVE(2 + i % 8, i % 4, static_cast<char>('a' + i / 32), static_cast<char>('A' + i % 32)));
  }
  std::shared_ptr<ev::Pool> pool;
  // Starting at the end makes the first iteration open a pool through the same branch that later
  // refills use.
  size_t next = evs.size();
  for (auto _ : state) {
    if (next == evs.size()) {
      state.PauseTiming();
      // Once all items are used, a new database lets the same evidence count as fresh again. The
      // swap stays outside the measured time.
      c.db = engine::db::NewMemDB();
      pool = c.NewPool();
      next = 0;
      state.ResumeTiming();
    }
    engine::evidence::Error err = pool->AddEvidence(evs[next++]);
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_AddEvidence);

}  // namespace

BENCHMARK_MAIN();
