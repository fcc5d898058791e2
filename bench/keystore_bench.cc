// The keystore's operations against what they are made of: signing by name
// over the "memory" backend (record read, decode, sign) beside the same key
// signing the same message directly; an armored export and import; the
// migration of a keyring of legacy entries.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/codec/legacy/legacy.h"
#include "framework/core/bytes.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keyring/legacy.h"
#include "framework/types/tx/signing/signature.h"

namespace kr = framework::crypto::keyring;
namespace keys = framework::crypto::keys;

namespace {

const std::string kKeyHex = "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";
const std::string kMsg(32, '\x42');

// A memory keyring holding the key as "alice"; null (the run skipped) when
// the import fails.
std::unique_ptr<kr::Keyring> RingWithAlice(benchmark::State& state) {
  auto ring = kr::NewInMemory();
  if (ring->ImportPrivKeyHex("alice", kKeyHex, "secp256k1")) {
    state.SkipWithError("import failed");
    return nullptr;
  }
  return ring;
}

void BM_KeyringSign(benchmark::State& state) {
  auto ring = RingWithAlice(state);
  if (!ring) return;
  for (auto _ : state) {
    auto s = ring->Sign("alice", kMsg, halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KeyringSign);

void BM_Secp256k1SignDirect(benchmark::State& state) {
  auto ring = RingWithAlice(state);
  if (!ring) return;
  keys::PrivKeyPtr priv = ring->Key("alice")->PrivKey;
  for (auto _ : state) {
    auto s = priv->Sign(kMsg);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Secp256k1SignDirect);

// Two Argon2id runs over 64 MiB each.
void BM_ExportImportArmor(benchmark::State& state) {
  auto ring = RingWithAlice(state);
  if (!ring) return;
  for (auto _ : state) {
    auto text = ring->ExportPrivKeyArmor("alice", "bench passphrase");
    // Imported where no other key holds the address.
    state.PauseTiming();
    auto other = kr::NewInMemory();
    state.ResumeTiming();
    auto err = other->ImportPrivKey("bob", *text, "bench passphrase");
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_ExportImportArmor)->Unit(benchmark::kMillisecond);

void BM_MigrateLegacy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::pair<std::string, framework::core::Bytes>> entries;
  for (int i = 0; i < n; ++i) {
    kr::LegacyOfflineInfo info;
    info.Name = "key" + std::to_string(1000 + i);
    framework::core::Bytes secret(32, '\0');
    secret[31] = static_cast<char>(i + 1);
    secret[30] = static_cast<char>((i + 1) >> 8);
    info.PubKey = keys::NewPrivKey(keys::kSecp256k1, secret)->PubKey();
    info.Algo = "secp256k1";
    entries.emplace_back(info.Name + ".info",
                         framework::codec::legacy::Cdc().Lodex->MarshalBinaryLengthPrefixed(info).value());
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto store = kr::NewMemoryStore();
    for (const auto& [k, v] : entries) (void)store->Set(k, v);
    auto ring = kr::NewKeystore(std::move(store), "memory");
    state.ResumeTiming();
    auto all = ring->MigrateAll();
    if (!all || all->size() != entries.size()) state.SkipWithError("migration failed");
  }
}
BENCHMARK(BM_MigrateLegacy)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
