// Consensus-key rotation in the end block against the bare work it does.
//
//   BM_RotationRewrite/N      ProcessValidatorUpdatesForConsKeyRotations
//                             over N ed25519 updates and 50 rotations
//                             announced in this block: 25 whose old key
//                             has an update (replaced in place by two), 25
//                             without one (a pair appended)
//   BM_RotationRewriteBare/N  the same result built directly: each update's
//                             address as the first 20 bytes of SHA-256 of
//                             its key, one std::map from address to
//                             position, the same replacements and pairs
//   BM_ApplyConsKeyRotations/N    N rotations due, applied on a branch:
//                                 reported
//   BM_PruneMaturedConsKeyRotations/N  N gates and N evidence entries
//                                      matured, pruned on a branch: reported
// Target: BM_RotationRewrite/500 at most 1.5x BM_RotationRewriteBare/500.
// Both hash every key once; ours adds the key object of the engine's key
// decoding and one copy of each update.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <map>
#include <memory>
#include <vector>

#include "bench/staking_bench_store.h"
#include "framework/crypto/codec/cmt_codec.h"
#include "framework/crypto/keys/keys.h"
#include "olvenar/crypto/keys.pb.h"

namespace {

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;
using ValidatorUpdate = sk::ValidatorUpdate;

constexpr int kRotations = 50;

Bytes KeyBytes(int i) {
  Bytes b(32, '\0');
  for (int j = 0; j < 4; ++j) b[j] = static_cast<char>(i >> (8 * j));
  b[31] = 'k';
  return b;
}
st::PubKeyPtr Key(int i) { return framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, KeyBytes(i)); }

ValidatorUpdate Update(const Bytes& key, int64_t power) {
  ValidatorUpdate u;
  u.mutable_pub_key()->set_ed25519(key);
  u.set_power(power);
  return u;
}

struct Input {
  std::vector<ValidatorUpdate> updates;
  std::vector<sk::Keeper::PendingConsKeyRotationUpdate> rotations;
};

// Updates of keys 0..n-1; rotations of keys 0, 2, 4, … (in the list) and
// of keys n, n+1, … (not in it) to keys from 1000000 on.
Input MakeInput(int n) {
  Input in;
  for (int i = 0; i < n; ++i) in.updates.push_back(Update(KeyBytes(i), 100 + i));
  for (int r = 0; r < kRotations; ++r) {
    const int old = r < kRotations / 2 ? 2 * r : n + r;
    in.rotations.push_back({Key(old), Key(1000000 + r), 10, 7});
  }
  return in;
}

Bytes AddressOf(const std::string& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return Bytes(reinterpret_cast<const char*>(digest), 20);
}

void BM_RotationRewrite(benchmark::State& state) {
  tu::Fixture f;
  const Input in = MakeInput(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto out = f.keeper->ProcessValidatorUpdatesForConsKeyRotations(f.ctx, in.rotations, in.updates);
    if (!out) state.SkipWithError("rewrite failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RotationRewrite)->Arg(500);

void BM_RotationRewriteBare(benchmark::State& state) {
  const Input in = MakeInput(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::map<Bytes, size_t> position;
    for (size_t i = 0; i < in.updates.size(); ++i) position.emplace(AddressOf(in.updates[i].pub_key().ed25519()), i);
    std::vector<std::vector<ValidatorUpdate>> slots(in.updates.size());
    std::vector<ValidatorUpdate> extra;
    for (const auto& r : in.rotations) {
      auto at = position.find(r.OldPubKey->Address());
      if (at != position.end()) {
        const auto& u = in.updates[at->second];
        slots[at->second] = {Update(u.pub_key().ed25519(), 0), Update(r.NewPubKey->Bytes(), u.power())};
      } else {
        extra.push_back(Update(r.OldPubKey->Bytes(), 0));
        extra.push_back(Update(r.NewPubKey->Bytes(), r.LastPower));
      }
    }
    std::vector<ValidatorUpdate> out;
    out.reserve(in.updates.size() + extra.size() + kRotations);
    for (size_t i = 0; i < in.updates.size(); ++i) {
      if (slots[i].empty()) {
        out.push_back(in.updates[i]);
      } else {
        for (auto& u : slots[i]) out.push_back(std::move(u));
      }
    }
    for (auto& u : extra) out.push_back(std::move(u));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RotationRewriteBare)->Arg(500);

// N validators, each rotating in block 10 (apply height 12).
bench_staking::Store& Rotated(int n) {
  static std::map<int, std::unique_ptr<bench_staking::Store>> stores;
  auto& s = stores[n];
  if (s == nullptr) {
    s = std::make_unique<bench_staking::Store>();
    for (int i = 0; i < n; ++i) {
      const Bytes op = tu::Addr('v') + Bytes(1, static_cast<char>(i)) + Bytes(1, static_cast<char>(i >> 8));
      auto v = st::NewValidator(s->f.ValText(op), Key(i), st::NewDescription("v", "", "", "", "")).value();
      s->f.Store(v);
      if (auto err = s->f.keeper->SetConsKeyRotation(s->f.ctx, op, Key(i), Key(1000000 + i))) {
        throw framework::errors::Panic(err);
      }
    }
    s->Commit();
  }
  return *s;
}

void BM_ApplyConsKeyRotations(benchmark::State& state) {
  auto& s = Rotated(static_cast<int>(state.range(0)));
  const auto at = s.f.ctx.WithBlockHeight(12);
  for (auto _ : state) {
    auto [branch, write] = at.CacheContext();
    if (auto err = s.f.keeper->ApplyConsKeyRotations(branch)) state.SkipWithError("apply failed");
  }
}
BENCHMARK(BM_ApplyConsKeyRotations)->Arg(100);

void BM_PruneMaturedConsKeyRotations(benchmark::State& state) {
  auto& s = Rotated(static_cast<int>(state.range(0)));
  const auto late = framework::core::Time::Unix(s.f.ctx.BlockTime().UnixSeconds() + 400 * 24 * 3600, 0);
  const auto at = s.f.ctx.WithBlockHeight(1000).WithBlockTime(late);
  for (auto _ : state) {
    auto [branch, write] = at.CacheContext();
    if (auto err = s.f.keeper->PruneMaturedConsKeyRotations(branch)) state.SkipWithError("prune failed");
  }
}
BENCHMARK(BM_PruneMaturedConsKeyRotations)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
