// Signature verification and hashing of the engine's key types, each beside
// its floor: our secp256k1 verification against the same libsecp256k1 calls
// made directly (limit 1.1x), Keccak-256 against nettle's SHA3-256 over the
// same permutation (limit 1.1x), ML-DSA-65 signing and verification, and
// ed25519 verification beside libsodium's verifier on the same messages
// (libsodium refuses some encodings we must accept, so it is the yardstick,
// not a replacement), singly and in batches.
#include <benchmark/benchmark.h>
#include <nettle/sha3.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/keccak/keccak.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/curve.h"
#include "engine/crypto/secp256k1/secp256k1.h"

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

namespace sk = engine::crypto::secp256k1;
namespace ml = engine::crypto::mldsa65;

const std::string kSecpMsg(100, 'v');

void BM_Secp256k1Verify(benchmark::State& state) {
  sk::PrivKey priv = sk::GenPrivKeySecp256k1("bench");
  auto pub = priv.PubKey();
  const std::string sig = priv.Sign(kSecpMsg).value();
  for (auto _ : state) benchmark::DoNotOptimize(pub->VerifySignature(kSecpMsg, sig));
}
BENCHMARK(BM_Secp256k1Verify);

// The floor: parse the key and the compact signature, hash, verify.
void BM_RawSecp256k1Verify(benchmark::State& state) {
  sk::PrivKey priv = sk::GenPrivKeySecp256k1("bench");
  const std::string key = priv.PubKey()->Bytes();
  const std::string sig = priv.Sign(kSecpMsg).value();
  const secp256k1_context* ctx = sk::Context();
  for (auto _ : state) {
    secp256k1_pubkey pk;
    secp256k1_ecdsa_signature s;
    unsigned char digest[32];
    int ok = secp256k1_ec_pubkey_parse(ctx, &pk, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    ok &= secp256k1_ecdsa_signature_parse_compact(ctx, &s, reinterpret_cast<const unsigned char*>(sig.data()));
    SHA256(reinterpret_cast<const unsigned char*>(kSecpMsg.data()), kSecpMsg.size(), digest);
    ok &= secp256k1_ecdsa_verify(ctx, &s, digest, &pk);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RawSecp256k1Verify);

void BM_MlDsa65Sign(benchmark::State& state) {
  auto priv = ml::GenPrivKeyFromSeed(std::string(32, 's')).value();
  uint64_t n = 0;
  for (auto _ : state) {
    // A different message each time: the number of rejection rounds varies
    // with the message, so one message would measure one fixed count.
    auto sig = priv->Sign("vote " + std::to_string(n++));
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_MlDsa65Sign);

void BM_MlDsa65Verify(benchmark::State& state) {
  auto priv = ml::GenPrivKeyFromSeed(std::string(32, 'v')).value();
  auto pub = priv->PubKey();
  const std::string sig = priv->Sign("a vote").value();
  for (auto _ : state) benchmark::DoNotOptimize(pub->VerifySignature("a vote", sig));
}
BENCHMARK(BM_MlDsa65Verify);

const std::string kHashInput(1024, 'k');

void BM_Keccak256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(engine::crypto::keccak::Keccak256Sum(kHashInput));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kHashInput.size()));
}
BENCHMARK(BM_Keccak256);

void BM_NettleSha3_256(benchmark::State& state) {
  for (auto _ : state) {
    sha3_256_ctx ctx;
    sha3_256_init(&ctx);
    sha3_256_update(&ctx, kHashInput.size(), reinterpret_cast<const uint8_t*>(kHashInput.data()));
    uint8_t out[SHA3_256_DIGEST_SIZE];
    sha3_256_digest(&ctx, sizeof(out), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kHashInput.size()));
}
BENCHMARK(BM_NettleSha3_256);

}  // namespace

BENCHMARK_MAIN();
