// ed25519 verification against its limit, libsodium's verifier on the same
// messages (libsodium refuses some encodings we must accept, so it is the
// yardstick, not a replacement).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"

namespace {

namespace ed = engine::crypto::ed25519;

struct Ed25519Signed {
  std::string pub, msg, sig;
};

// `n` keys each signing one 100-byte message; made once per size.
const std::vector<Ed25519Signed>& Ed25519Pool(size_t n) {
  static std::vector<Ed25519Signed> pool;
  while (pool.size() < n) {
    ed::PrivKey k = ed::GenPrivKey();
    std::string msg = "vote " + std::to_string(pool.size()) + std::string(95, 'v');
    msg.resize(100);
    pool.push_back({k.PubKey()->Bytes(), msg, *k.Sign(msg)});
  }
  return pool;
}

// Twice the cache's capacity: visiting them in turn, every lookup misses.
constexpr size_t kColdKeys = 2 * ed::kKeyCacheCapacity;

void BM_Ed25519Verify(benchmark::State& state) {
  const auto& pool = Ed25519Pool(16);
  std::vector<ed::PubKey> keys;
  for (size_t i = 0; i < 16; ++i) keys.emplace_back(pool[i].pub);
  size_t i = 0;
  for (auto _ : state) {
    const auto& s = pool[i % 16];
    benchmark::DoNotOptimize(keys[i % 16].VerifySignature(s.msg, s.sig));
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Ed25519Verify);

void BM_Ed25519VerifyColdKey(benchmark::State& state) {
  const auto& pool = Ed25519Pool(kColdKeys);
  size_t i = 0;
  for (auto _ : state) {
    const auto& s = pool[i % kColdKeys];
    benchmark::DoNotOptimize(ed::VerifyZip215(s.pub, s.msg, s.sig));
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Ed25519VerifyColdKey);

void BM_LibsodiumVerify(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const auto& pool = Ed25519Pool(kColdKeys);
  size_t i = 0;
  for (auto _ : state) {
    const auto& s = pool[i % kColdKeys];
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        reinterpret_cast<const unsigned char*>(s.sig.data()), reinterpret_cast<const unsigned char*>(s.msg.data()),
        s.msg.size(), reinterpret_cast<const unsigned char*>(s.pub.data())));
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LibsodiumVerify);

// One iteration adds N valid entries (keys already cached, as a validator
// set's are) and verifies them.
void BM_Ed25519BatchVerify(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& pool = Ed25519Pool(n);
  std::vector<ed::PubKey> keys;
  for (size_t i = 0; i < n; ++i) keys.emplace_back(pool[i].pub);
  for (auto _ : state) {
    ed::BatchVerifier b;
    for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(b.Add(keys[i], pool[i].msg, pool[i].sig));
    auto r = b.Verify();
    if (!r.first) state.SkipWithError("batch refused valid signatures");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Ed25519BatchVerify)->Arg(8)->Arg(64)->Arg(150);

}  // namespace

BENCHMARK_MAIN();
