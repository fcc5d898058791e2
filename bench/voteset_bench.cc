// Votes, vote sets, commit verification and proposer selection, beside
// their floors: one libsodium ed25519 verification (BM_LibsodiumVerify) for
// the signature paths, and std::sort of the validator records by power and
// address (BM_SortValidators) for the validator-set paths.
//
// Targets: BM_VoteSignBytes <= 1/50 of BM_LibsodiumVerify;
// BM_VerifyCommit/150 <= 0.7 x 150 x BM_LibsodiumVerify;
// BM_IncrementProposerPriority and BM_UpdateWithChangeSet at 10000
// validators within 3x BM_SortValidators/10000.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/canonical.h"
#include "engine/types/validation.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote_set.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ed = engine::crypto::ed25519;
namespace types = engine::types;

// Signing and verification both take this constant; a different chain ID on either side would
// change the sign bytes and fail the signatures.
constexpr char kChain[] = "bench-chain";

// keys[i] is the private key of vals->Validators[i]. Precommit relies on this pairing, since it
// uses one index for both.
struct Signers {
  types::ValidatorSetPtr vals;
  std::vector<std::shared_ptr<ed::PrivKey>> keys;  // in set order
};

// Keys come from fixed secrets, so each run gets the same set. Powers cycle from 10 to 16:
// validator 6 gets 16 and validator 7 gets 10 again.
Signers MakeSigners(int n) {
  std::vector<std::shared_ptr<ed::PrivKey>> keys;
  std::vector<types::ValidatorPtr> vals;
  for (int i = 0; i < n; ++i) {
    keys.push_back(std::make_shared<ed::PrivKey>(ed::GenPrivKeyFromSecret("bench-" + std::to_string(i))));
    vals.push_back(types::NewValidator(keys.back()->PubKey(), 10 + i % 7));
  }
  Signers s;
  s.vals = *types::NewValidatorSet(vals);
  // The set may order validators differently from the input, so keys are matched back by public
  // key. This compares every pair, 22500 for 150 validators, but only during setup.
  for (const auto& v : s.vals->Validators)
    for (const auto& k : keys)
      if (k->PubKey()->Equals(*v->PubKey)) s.keys.push_back(k);
  return s;
}

// All votes and commits here name this one block, so their voting power adds up for a single block
// ID.
types::BlockID Block() {
  types::BlockID id;
  id.Hash = engine::libs::bytes::HexBytes(std::string(32, 'h'));
  id.PartSetHeader.Total = 3;
  id.PartSetHeader.Hash = engine::libs::bytes::HexBytes(std::string(32, 'p'));
  return id;
}

// Makes the signed precommit of validator i. Height 1000, round 0 and the block ID have to agree
// with the commits and the vote set built below.
types::VotePtr Precommit(const Signers& s, int i) {
  auto v = std::make_shared<types::Vote>();
  v->Type = types::PrecommitType;
  v->Height = 1000;
  v->Round = 0;
  v->BlockID = Block();
  // The seconds grow with i, so each validator signs different bytes even though the rest of the
  // vote is shared.
  v->Timestamp = framework::core::Time::Unix(1700000000 + i, 123456789);
  v->ValidatorAddress = s.vals->Validators[static_cast<size_t>(i)]->Address;
  v->ValidatorIndex = i;
  // Signing comes last because the sign bytes are made from the fields above; changing a signed
  // field afterwards would invalidate the signature.
  v->Signature = *s.keys[static_cast<size_t>(i)]->Sign(types::VoteSignBytes(kChain, v->ToProto()));
  return v;
}

void BM_LibsodiumVerify(benchmark::State& state) {
  // sodium_init returns 1 when the library is already initialized, so only a negative result
  // counts as failure.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  auto k = ed::GenPrivKeyFromSecret("floor");
  std::string msg(120, 'm');
  std::string sig = *k.Sign(msg);
  std::string pub = k.PubKey()->Bytes();
  for (auto _ : state) {
    // The raw library call, with key, message and signature prepared outside the loop, so no
    // wrapper or sign-bytes cost enters the floor.
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        reinterpret_cast<const unsigned char*>(sig.data()), reinterpret_cast<const unsigned char*>(msg.data()),
        msg.size(), reinterpret_cast<const unsigned char*>(pub.data())));
  }
}
BENCHMARK(BM_LibsodiumVerify);

void BM_VoteSignBytes(benchmark::State& state) {
  auto s = MakeSigners(1);
  // Converted once here, so the loop measures only the encoding of the sign bytes and not ToProto.
  auto pb = Precommit(s, 0)->ToProto();
  for (auto _ : state) benchmark::DoNotOptimize(types::VoteSignBytes(kChain, pb));
}
BENCHMARK(BM_VoteSignBytes);

// The sign bytes of one commit slot, as commit verification builds them.
void BM_CommitVoteSignBytes(benchmark::State& state) {
  auto s = MakeSigners(4);
  types::Commit c;
  c.Height = 1000;
  c.BlockID = Block();
  // The vote is a temporary that lives until the end of this statement, long enough for
  // VoteCommitSig to read it through the raw pointer.
  for (int i = 0; i < 4; ++i) c.Signatures.push_back(types::VoteCommitSig(Precommit(s, i).get()));
  for (auto _ : state) benchmark::DoNotOptimize(types::CommitVoteSignBytes(c, kChain, 1));
}
BENCHMARK(BM_CommitVoteSignBytes);

void BM_VerifyCommit(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto s = MakeSigners(n);
  types::Commit c;
  c.Height = 1000;
  c.BlockID = Block();
  // Slot i holds the signature of validator i in set order, which is how a commit is matched to
  // its validator set.
  for (int i = 0; i < n; ++i) c.Signatures.push_back(types::VoteCommitSig(Precommit(s, i).get()));
  for (auto _ : state) {
    auto err = types::VerifyCommit(kChain, s.vals.get(), c.BlockID, c.Height, &c);
    if (err) state.SkipWithError(err.Message().c_str());
  }
  // Counts commit slots, so the reported rate is per signature and can be set against
  // BM_LibsodiumVerify.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_VerifyCommit)->Arg(150)->Unit(benchmark::kMillisecond);

// 150 precommits added from 4 threads into one fresh set per iteration.
void BM_AddVote(benchmark::State& state) {
  constexpr int kN = 150, kThreads = 4;
  auto s = MakeSigners(kN);
  std::vector<types::VotePtr> votes;
  // Signing is done up front; the loop pays for adding votes, along with creating the set and the
  // threads.
  for (int i = 0; i < kN; ++i) votes.push_back(Precommit(s, i));
  for (auto _ : state) {
    // A new set each time, because a vote already in the set would be a duplicate on the next
    // pass. Height, round and type repeat those in Precommit.
    auto vs = types::NewVoteSet(kChain, 1000, 0, types::PrecommitType, s.vals);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value since the loop goes on changing it while the thread runs; the set
      // and votes are shared by reference.
      ts.emplace_back([&, t] {
        // Each thread takes every fourth vote: thread 0 adds 0, 4, 8 up to 148. The shares are
        // disjoint, 38 votes for threads 0 and 1 and 37 for threads 2 and 3.
        for (int i = t; i < kN; i += kThreads) benchmark::DoNotOptimize(vs->AddVote(votes[static_cast<size_t>(i)]));
      });
    }
    // All threads must finish before the majority is read and before the set they refer to goes
    // out of scope.
    for (auto& t : ts) t.join();
    if (!vs->HasTwoThirdsMajority()) state.SkipWithError("no majority");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kN);
}
// Real time, because the work happens on the worker threads and the main thread's CPU time would
// leave it out.
BENCHMARK(BM_AddVote)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records with raw keys and addresses: selection and updates never verify.
types::ValidatorSetPtr BigSet(int n) {
  std::vector<types::ValidatorPtr> vals;
  // A fixed seed gives the same validators on every call, so the three benchmarks that use BigSet
  // work on equal sets of a given size. Powers range from 1 to 1000.
  std::mt19937_64 rng(7);
  for (int i = 0; i < n; ++i) {
    std::string key(32, '\0');
    for (auto& b : key) b = static_cast<char>(rng());
    vals.push_back(types::NewValidator(std::make_shared<ed::PubKey>(key), 1 + static_cast<int64_t>(rng() % 1000)));
  }
  return *types::NewValidatorSet(vals);
}

void BM_SortValidators(benchmark::State& state) {
  auto vs = BigSet(static_cast<int>(state.range(0)));
  std::vector<types::ValidatorPtr> shuffled = vs->Validators;
  // The set keeps its validators in its own order; shuffling avoids timing a sort of already
  // sorted input.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(3));
  for (auto _ : state) {
    // Sorting happens in place, so each pass needs its own unsorted copy. Copying the shared
    // pointers is part of the measured time.
    auto copy = shuffled;
    std::sort(copy.begin(), copy.end(), types::ValidatorsByVotingPower);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_SortValidators)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_IncrementProposerPriority(benchmark::State& state) {
  auto vs = BigSet(static_cast<int>(state.range(0)));
  // The set is not reset between passes, so each step starts from the priorities the previous one
  // left.
  for (auto _ : state) vs->IncrementProposerPriority(1);
}
BENCHMARK(BM_IncrementProposerPriority)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One block's worth of changes (100 powers changed) applied and undone in
// turn, so that every iteration changes the set.
void BM_UpdateWithChangeSet(benchmark::State& state) {
  auto vs = BigSet(static_cast<int>(state.range(0)));
  std::vector<types::ValidatorPtr> up, down;
  for (size_t i = 0; i < 100; ++i) {
    // Spreads the changes over the set. With 10000 validators the indexes run 0, 37, 74 up to 3663
    // without wrapping, so all 100 are distinct; a much smaller set could pick one validator
    // twice.
    const auto& v = vs->Validators[i * 37 % vs->Validators.size()];
    // Both lists are taken before any update, so down holds the original powers and applying it
    // exactly reverses the +5 in up.
    up.push_back(types::NewValidator(v->PubKey, v->VotingPower + 5));
    down.push_back(types::NewValidator(v->PubKey, v->VotingPower));
  }
  bool flip = false;
  for (auto _ : state) {
    // Starts with up, then alternates. Applying the same list twice in a row would leave the
    // powers unchanged the second time.
    auto err = vs->UpdateWithChangeSet(flip ? down : up);
    if (err) state.SkipWithError(err.Message().c_str());
    flip = !flip;
  }
}
BENCHMARK(BM_UpdateWithChangeSet)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
