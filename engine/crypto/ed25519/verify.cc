#include "engine/crypto/ed25519/verify.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <sodium.h>

#include "engine/crypto/crypto.h"
#include "framework/core/lru_cache.h"

namespace engine::crypto::ed25519 {
namespace {

using framework::core::BytesView;
using KeyPtr = std::shared_ptr<const curve::KeyTable>;

struct KeyCache {
  std::mutex mu;
  framework::core::LruCache<std::string, KeyPtr> lru{kKeyCacheCapacity};
};

KeyCache& Cache() {
  static KeyCache* c = new KeyCache();  // lives as long as the process
  return *c;
}

const uint8_t* U8(BytesView b) { return reinterpret_cast<const uint8_t*>(b.data()); }

// k = SHA-512(R || A || msg) mod L.
void Challenge(uint8_t k[32], const uint8_t r[32], const uint8_t a[32], BytesView msg) {
  crypto_hash_sha512_state st;
  uint8_t h[64];
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r, 32);
  crypto_hash_sha512_update(&st, a, 32);
  crypto_hash_sha512_update(&st, U8(msg), msg.size());
  crypto_hash_sha512_final(&st, h);
  crypto_core_ed25519_scalar_reduce(k, h);
}

// One signature with an already decoded key.
bool VerifyDecoded(const curve::KeyTable& a, const uint8_t a_enc[32], BytesView msg, const uint8_t sig[64]) {
  const uint8_t* s = sig + 32;
  if (!curve::ScalarIsCanonical(s)) return false;
  curve::P3 r;
  if (!curve::Decode(r, sig)) return false;
  uint8_t k[32];
  Challenge(k, sig, a_enc, msg);
  const curve::Term term{k, &a, true};
  return curve::CofactoredSumIsIdentity(s, &term, 1, &r);
}

bool VerifyEntry(const BatchEntry& e) {
  return e.key != nullptr && VerifyDecoded(*e.key, e.pub.data(), e.msg, e.sig.data());
}

std::pair<bool, std::vector<bool>> EachAlone(const std::vector<BatchEntry>& entries) {
  std::vector<bool> flags(entries.size());
  bool all = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    flags[i] = VerifyEntry(entries[i]);
    all = all && flags[i];
  }
  return {all, std::move(flags)};
}

}  // namespace

KeyPtr DecodedKey(BytesView key) {
  if (key.size() != 32) return nullptr;
  KeyCache& c = Cache();
  const std::string k(key);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (auto hit = c.lru.Get(k)) return *hit;
  }
  // Decode outside the lock; two threads may decode one key at once, which
  // only costs time.
  curve::P3 p;
  if (!curve::Decode(p, U8(key))) return nullptr;
  auto table = std::make_shared<curve::KeyTable>();
  curve::MakeTable(*table, p);
  std::lock_guard<std::mutex> lock(c.mu);
  c.lru.Add(k, table);
  return table;
}

size_t KeyCacheLen() {
  KeyCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.lru.Len();
}

bool VerifyZip215(BytesView key, BytesView msg, BytesView sig) noexcept {
  if (sig.size() != 64 || key.size() != 32) return false;
  try {
    KeyPtr a = DecodedKey(key);
    return a != nullptr && VerifyDecoded(*a, U8(key), msg, U8(sig));
  } catch (...) {
    // Only allocation can fail here; a verdict is still owed.
    return false;
  }
}

std::pair<bool, std::vector<bool>> VerifyBatchZip215(const std::vector<BatchEntry>& entries) noexcept {
  try {
    const size_t n = entries.size();
    if (n == 0) return {false, {}};
    if (n == 1) return EachAlone(entries);

    std::vector<curve::KeyTable> r_tables(n);
    std::vector<std::array<uint8_t, 32>> a_scalars(n), z(n);
    uint8_t b[32] = {0};
    bool usable = true;
    for (size_t i = 0; i < n && usable; ++i) {
      const BatchEntry& e = entries[i];
      curve::P3 r;
      if (e.key == nullptr || !curve::ScalarIsCanonical(e.sig.data() + 32) || !curve::Decode(r, e.sig.data())) {
        usable = false;  // this entry can never be valid
        break;
      }
      curve::MakeTable(r_tables[i], r);
    }
    if (!usable) return EachAlone(entries);

    // 128-bit weights: a forged entry passes the combined check with
    // probability about 2^-128.
    std::vector<uint8_t> weights(16 * n);
    CRandFill(weights.data(), weights.size());
    std::vector<curve::Term> terms;
    terms.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
      const BatchEntry& e = entries[i];
      z[i].fill(0);
      std::memcpy(z[i].data(), weights.data() + 16 * i, 16);
      uint8_t k[32], zs[32];
      Challenge(k, e.sig.data(), e.pub.data(), e.msg);
      crypto_core_ed25519_scalar_mul(a_scalars[i].data(), z[i].data(), k);
      crypto_core_ed25519_scalar_mul(zs, z[i].data(), e.sig.data() + 32);
      crypto_core_ed25519_scalar_add(b, b, zs);
      // Reducing z*k modulo L is sound only after the final multiplication
      // by 8, which removes any small-order part of A.
      terms.push_back({a_scalars[i].data(), e.key.get(), true});
      terms.push_back({z[i].data(), &r_tables[i], true});
    }
    if (curve::CofactoredSumIsIdentity(b, terms.data(), terms.size(), nullptr)) {
      return {true, std::vector<bool>(n, true)};
    }
    return EachAlone(entries);
  } catch (const std::bad_alloc&) {
    // Refuse the batch, keeping one false flag per entry. A failing random
    // source is not caught: it ends the process (this function is noexcept),
    // since weights that are not random would let forged entries through.
    return {false, std::vector<bool>(entries.size(), false)};
  }
}

}  // namespace engine::crypto::ed25519
