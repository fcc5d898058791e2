#include "engine/crypto/mldsa65/mldsa.h"

#include <array>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>

#include "engine/crypto/keccak/keccak.h"
#include "engine/crypto/mldsa65/mldsa_internal.h"

namespace engine::crypto::mldsa65 {
namespace {

using keccak::Shake128;
using keccak::Shake256;

constexpr int32_t Q = internal::kQ;
constexpr int N = 256;
constexpr int K = 6;            // rows of A
constexpr int L = 5;            // columns of A
constexpr int32_t ETA = 4;
constexpr int TAU = 49;
constexpr int32_t BETA = TAU * ETA;  // 196
constexpr int32_t GAMMA1 = 1 << 19;
constexpr int32_t GAMMA2 = internal::kGamma2;  // 261888
constexpr int OMEGA = 55;
constexpr int D = 13;
constexpr size_t CTILDE = 48;   // lambda / 4
constexpr size_t T1_BYTES = 320;      // 256 * 10 bits
constexpr size_t ETA_BYTES = 128;     // 256 * 4 bits
constexpr size_t T0_BYTES = 416;      // 256 * 13 bits
constexpr size_t Z_BYTES = 640;       // 256 * 20 bits
constexpr size_t W1_BYTES = 128;      // 256 * 4 bits
constexpr int32_t INV256 = 8347681;   // 256^-1 mod q
constexpr uint32_t MAX_KAPPA = 0xFFFF - L;  // kappa + r must fit in 16 bits

static_assert(32 + K * T1_BYTES == kPublicKeySize);
static_assert(128 + (L + K) * ETA_BYTES + K * T0_BYTES == kPrivateKeySize);
static_assert(CTILDE + L * Z_BYTES + OMEGA + K == kSignatureSize);

// Coefficients are kept canonical, in [0, q). All operations below are free
// of secret-dependent branches: reductions use masks, and the products are
// reduced by a constant modulus (a multiplication, not a division, in the
// compiled code).
struct Poly {
  int32_t c[N];
};
template <size_t M>
using Vec = std::array<Poly, M>;

inline int32_t add(int32_t a, int32_t b) {
  int32_t s = a + b - Q;
  return s + ((s >> 31) & Q);
}
inline int32_t sub(int32_t a, int32_t b) {
  int32_t s = a - b;
  return s + ((s >> 31) & Q);
}
inline int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint64_t>(static_cast<uint32_t>(a)) * static_cast<uint32_t>(b) % Q);
}
// The canonical residue of a small signed value (|v| < q).
inline int32_t fromSigned(int32_t v) { return v + ((v >> 31) & Q); }
// The centred representative of a canonical value, in [-(q-1)/2, (q-1)/2].
inline int32_t centred(int32_t a) {
  int32_t above = ((Q - 1) / 2 - a) >> 31;  // all ones when a > (q-1)/2
  return a - (above & Q);
}
inline int32_t absolute(int32_t v) {
  int32_t m = v >> 31;
  return (v ^ m) - m;
}

// zeta^brv8(m) mod q for the root of unity zeta = 1753.
struct Zetas {
  int32_t z[N];
  Zetas() {
    int32_t pow[N];
    pow[0] = 1;
    for (int i = 1; i < N; ++i) pow[i] = mul(pow[i - 1], 1753);
    for (int m = 0; m < N; ++m) {
      int r = 0;
      for (int b = 0; b < 8; ++b) r |= ((m >> b) & 1) << (7 - b);
      z[m] = pow[r];
    }
  }
};
const Zetas kZetas;

void ntt(Poly& p) {
  int32_t* w = p.c;
  int m = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      int32_t z = kZetas.z[++m];
      for (int j = start; j < start + len; ++j) {
        int32_t t = mul(z, w[j + len]);
        w[j + len] = sub(w[j], t);
        w[j] = add(w[j], t);
      }
    }
  }
}

void invNtt(Poly& p) {
  int32_t* w = p.c;
  int m = N;
  for (int len = 1; len < N; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      int32_t z = Q - kZetas.z[--m];
      for (int j = start; j < start + len; ++j) {
        int32_t t = w[j];
        w[j] = add(t, w[j + len]);
        w[j + len] = mul(z, sub(t, w[j + len]));
      }
    }
  }
  for (int j = 0; j < N; ++j) w[j] = mul(w[j], INV256);
}

template <size_t M>
void nttVec(Vec<M>& v) {
  for (auto& p : v) ntt(p);
}
template <size_t M>
void invNttVec(Vec<M>& v) {
  for (auto& p : v) invNtt(p);
}

// out = A-hat * v-hat (both in the NTT domain).
void matMul(const std::array<Vec<L>, K>& a, const Vec<L>& v, Vec<K>& out) {
  for (int r = 0; r < K; ++r) {
    for (int j = 0; j < N; ++j) {
      int32_t acc = 0;
      for (int s = 0; s < L; ++s) acc = add(acc, mul(a[r][s].c[j], v[s].c[j]));
      out[r].c[j] = acc;
    }
  }
}

void pointwise(const Poly& a, const Poly& b, Poly& out) {
  for (int j = 0; j < N; ++j) out.c[j] = mul(a.c[j], b.c[j]);
}

// True when some coefficient's centred absolute value is at least `bound`.
// Examines every coefficient (no early exit).
template <size_t M>
bool normAtLeast(const Vec<M>& v, int32_t bound) {
  int32_t flag = 0;
  for (const auto& p : v)
    for (int j = 0; j < N; ++j) flag |= (bound - 1 - absolute(centred(p.c[j])));
  return flag < 0;
}

// ---- bit packing (little-endian bit order) -------------------------------

void packBits(const uint32_t* v, int n, int bits, uint8_t* out) {
  uint64_t acc = 0;
  int have = 0;
  for (int i = 0; i < n; ++i) {
    acc |= static_cast<uint64_t>(v[i]) << have;
    have += bits;
    while (have >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      have -= 8;
    }
  }
}

void unpackBits(const uint8_t* in, int n, int bits, uint32_t* v) {
  uint64_t acc = 0;
  int have = 0;
  const uint32_t mask = (1u << bits) - 1;
  for (int i = 0; i < n; ++i) {
    while (have < bits) {
      acc |= static_cast<uint64_t>(*in++) << have;
      have += 8;
    }
    v[i] = static_cast<uint32_t>(acc) & mask;
    acc >>= bits;
    have -= bits;
  }
}

// Packs b - c for each centred coefficient c (BitPack(w, a, b)).
void packOffset(const Poly& p, int32_t b, int bits, uint8_t* out) {
  uint32_t v[N];
  for (int j = 0; j < N; ++j) v[j] = static_cast<uint32_t>(b - centred(p.c[j]));
  packBits(v, N, bits, out);
  OPENSSL_cleanse(v, sizeof(v));
}

void unpackOffset(const uint8_t* in, int32_t b, int bits, Poly& p) {
  uint32_t v[N];
  unpackBits(in, N, bits, v);
  for (int j = 0; j < N; ++j) p.c[j] = fromSigned(b - static_cast<int32_t>(v[j]));
  OPENSSL_cleanse(v, sizeof(v));
}

// ---- sampling -------------------------------------------------------------

// RejNTTPoly over SHAKE128(rho || s || r).
void rejNttPoly(const uint8_t rho[32], uint8_t s, uint8_t r, Poly& p) {
  Shake128 g;
  g.Absorb(rho, 32);
  uint8_t idx[2] = {s, r};
  g.Absorb(idx, 2);
  uint8_t buf[keccak::kRate128];
  int j = 0;
  while (j < N) {
    g.Squeeze(buf, sizeof(buf));
    for (size_t i = 0; i + 3 <= sizeof(buf) && j < N; i += 3) {
      int32_t v = buf[i] | (buf[i + 1] << 8) | ((buf[i + 2] & 0x7F) << 16);
      if (v < Q) p.c[j++] = v;
    }
  }
}

void expandA(const uint8_t rho[32], std::array<Vec<L>, K>& a) {
  for (int r = 0; r < K; ++r)
    for (int s = 0; s < L; ++s) rejNttPoly(rho, static_cast<uint8_t>(s), static_cast<uint8_t>(r), a[r][s]);
}

// RejBoundedPoly for eta = 4 over SHAKE256(rho' || index as 2 bytes).
void rejBoundedPoly(const uint8_t rhop[64], uint16_t index, Poly& p) {
  Shake256 h;
  h.Absorb(rhop, 64);
  uint8_t idx[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
  h.Absorb(idx, 2);
  uint8_t buf[keccak::kRate256];
  int j = 0;
  while (j < N) {
    h.Squeeze(buf, sizeof(buf));
    for (size_t i = 0; i < sizeof(buf) && j < N; ++i) {
      int32_t z0 = buf[i] & 15, z1 = buf[i] >> 4;
      if (z0 < 9) p.c[j++] = fromSigned(ETA - z0);
      if (z1 < 9 && j < N) p.c[j++] = fromSigned(ETA - z1);
    }
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

// ExpandMask: y[r] from SHAKE256(rho'' || (kappa + r) as 2 bytes).
void expandMask(const uint8_t rhopp[64], uint32_t kappa, Vec<L>& y) {
  uint8_t buf[Z_BYTES];
  for (int r = 0; r < L; ++r) {
    Shake256 h;
    h.Absorb(rhopp, 64);
    uint32_t n = kappa + static_cast<uint32_t>(r);
    uint8_t idx[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    h.Absorb(idx, 2);
    h.Squeeze(buf, sizeof(buf));
    unpackOffset(buf, GAMMA1, 20, y[r]);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

// SampleInBall. The positions swapped are read and written by scanning the
// whole prefix with masks, so no memory index depends on the challenge; the
// rejection of hash bytes greater than i is FIPS 204's own loop.
void sampleInBall(const uint8_t ctilde[CTILDE], Poly& c) {
  Shake256 h;
  h.Absorb(ctilde, CTILDE);
  // The output stream is read a block at a time: the first 8 bytes are the
  // signs, then one byte per candidate position.
  uint8_t buf[keccak::kRate256];
  h.Squeeze(buf, sizeof(buf));
  size_t pos = 8;
  uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= static_cast<uint64_t>(buf[i]) << (8 * i);
  std::memset(c.c, 0, sizeof(c.c));
  for (int i = N - TAU; i < N; ++i) {
    uint8_t j;
    do {
      if (pos == sizeof(buf)) {
        h.Squeeze(buf, sizeof(buf));
        pos = 0;
      }
      j = buf[pos++];
    } while (j > i);
    int32_t cj = 0;
    for (int t = 0; t <= i; ++t) {
      int32_t m = -static_cast<int32_t>(t == j);
      cj |= c.c[t] & m;
    }
    c.c[i] = cj;
    int32_t sign = static_cast<int32_t>(signs & 1);  // 1 gives -1
    signs >>= 1;
    int32_t val = 1 + (sign * (Q - 2));  // 1 or q - 1
    for (int t = 0; t <= i; ++t) {
      int32_t m = -static_cast<int32_t>(t == j);
      c.c[t] = (c.c[t] & ~m) | (val & m);
    }
  }
}

// ---- rounding -------------------------------------------------------------

inline void power2Round(int32_t a, int32_t* r1, int32_t* r0) {
  *r1 = (a + (1 << (D - 1)) - 1) >> D;
  *r0 = a - (*r1 << D);
}

inline int32_t highBits(int32_t a) {
  int32_t r1, r0;
  internal::Decompose(a, &r1, &r0);
  return r1;
}

inline int32_t lowBits(int32_t a) {
  int32_t r1, r0;
  internal::Decompose(a, &r1, &r0);
  return r0;
}

// UseHint (verification only: public data).
inline int32_t useHint(bool h, int32_t a) {
  int32_t r1, r0;
  internal::Decompose(a, &r1, &r0);
  if (!h) return r1;
  return r0 > 0 ? (r1 + 1) & 15 : (r1 - 1) & 15;
}

void w1Encode(const Vec<K>& w1, uint8_t out[K * W1_BYTES]) {
  uint32_t v[N];
  for (int r = 0; r < K; ++r) {
    for (int j = 0; j < N; ++j) v[j] = static_cast<uint32_t>(w1[r].c[j]);
    packBits(v, N, 4, out + r * W1_BYTES);
  }
}

// ---- encodings ------------------------------------------------------------

void pkEncode(const uint8_t rho[32], const Vec<K>& t1, uint8_t pk[kPublicKeySize]) {
  std::memcpy(pk, rho, 32);
  uint32_t v[N];
  for (int r = 0; r < K; ++r) {
    for (int j = 0; j < N; ++j) v[j] = static_cast<uint32_t>(t1[r].c[j]);
    packBits(v, N, 10, pk + 32 + r * T1_BYTES);
  }
}

void pkDecode(const uint8_t pk[kPublicKeySize], uint8_t rho[32], Vec<K>& t1) {
  std::memcpy(rho, pk, 32);
  uint32_t v[N];
  for (int r = 0; r < K; ++r) {
    unpackBits(pk + 32 + r * T1_BYTES, N, 10, v);
    for (int j = 0; j < N; ++j) t1[r].c[j] = static_cast<int32_t>(v[j]);
  }
}

// Secret parts of a key pair; wiped when it goes.
struct Secrets {
  uint8_t rho[32];
  uint8_t key[32];
  uint8_t tr[64];
  Vec<L> s1;
  Vec<K> s2;
  Vec<K> t0;
  ~Secrets() { OPENSSL_cleanse(this, sizeof(*this)); }
};

void skEncode(const Secrets& s, uint8_t sk[kPrivateKeySize]) {
  uint8_t* p = sk;
  std::memcpy(p, s.rho, 32);
  std::memcpy(p + 32, s.key, 32);
  std::memcpy(p + 64, s.tr, 64);
  p += 128;
  for (int r = 0; r < L; ++r, p += ETA_BYTES) packOffset(s.s1[r], ETA, 4, p);
  for (int r = 0; r < K; ++r, p += ETA_BYTES) packOffset(s.s2[r], ETA, 4, p);
  for (int r = 0; r < K; ++r, p += T0_BYTES) packOffset(s.t0[r], 1 << (D - 1), 13, p);
}

// False when a coefficient of s1 or s2 is out of [-eta, eta]. The check
// accumulates over every coefficient without branching on any.
bool skDecode(const uint8_t sk[kPrivateKeySize], Secrets& s) {
  const uint8_t* p = sk;
  std::memcpy(s.rho, p, 32);
  std::memcpy(s.key, p + 32, 32);
  std::memcpy(s.tr, p + 64, 64);
  p += 128;
  uint32_t bad = 0;
  uint32_t v[N];
  auto eta = [&](Poly& poly) {
    unpackBits(p, N, 4, v);
    for (int j = 0; j < N; ++j) {
      bad |= (2 * ETA - static_cast<int32_t>(v[j])) >> 31 & 1;
      poly.c[j] = fromSigned(ETA - static_cast<int32_t>(v[j]));
    }
    p += ETA_BYTES;
  };
  for (int r = 0; r < L; ++r) eta(s.s1[r]);
  for (int r = 0; r < K; ++r) eta(s.s2[r]);
  for (int r = 0; r < K; ++r, p += T0_BYTES) unpackOffset(p, 1 << (D - 1), 13, s.t0[r]);
  OPENSSL_cleanse(v, sizeof(v));
  return bad == 0;
}

// t = A s1 + s2, split into (t1, t0).
void computeT(const uint8_t rho[32], const Vec<L>& s1, const Vec<K>& s2, Vec<K>& t1, Vec<K>& t0) {
  auto a = std::make_unique<std::array<Vec<L>, K>>();
  expandA(rho, *a);
  auto s1hat = std::make_unique<Vec<L>>(s1);
  nttVec(*s1hat);
  matMul(*a, *s1hat, t1);
  invNttVec(t1);
  for (int r = 0; r < K; ++r) {
    for (int j = 0; j < N; ++j) {
      int32_t hi, lo;
      power2Round(add(t1[r].c[j], s2[r].c[j]), &hi, &lo);
      t1[r].c[j] = hi;
      t0[r].c[j] = fromSigned(lo);
    }
  }
  OPENSSL_cleanse(s1hat.get(), sizeof(*s1hat));
}

void hashPk(const uint8_t pk[kPublicKeySize], uint8_t tr[64]) {
  Shake256 h;
  h.Absorb(pk, kPublicKeySize);
  h.Squeeze(tr, 64);
}

// mu = H(tr || 0 || len(ctx) || ctx || msg, 64).
void messageRepresentative(const uint8_t tr[64], BytesView msg, BytesView ctx, uint8_t mu[64]) {
  Shake256 h;
  h.Absorb(tr, 64);
  uint8_t prefix[2] = {0, static_cast<uint8_t>(ctx.size())};
  h.Absorb(prefix, 2);
  h.Absorb(ctx);
  h.Absorb(msg);
  h.Squeeze(mu, 64);
}

// Working state of one signing; on the heap (it is large) and wiped.
struct SignState {
  std::array<Vec<L>, K> a;
  Vec<L> s1hat, y, yhat, z;
  Vec<K> s2hat, t0hat, w, w1, cs2, ct0, hint;
  Poly c, chat;
  uint8_t rhopp[64];
  uint8_t mu[64];
  uint8_t ctilde[CTILDE];
  uint8_t w1packed[K * W1_BYTES];
  ~SignState() { OPENSSL_cleanse(this, sizeof(*this)); }
};

}  // namespace

namespace internal {

void Decompose(int32_t a, int32_t* r1, int32_t* r0) {
  // r1 = floor((a + gamma2 - 1) / (2 gamma2)), with 2 gamma2 = 2^9 * 1023 and
  // the division by 1023 done as a multiplication (exact for these inputs,
  // checked over the whole range by the tests).
  uint32_t x = static_cast<uint32_t>(a + GAMMA2 - 1) >> 9;
  int32_t hi = static_cast<int32_t>((static_cast<uint64_t>(x) * 262401) >> 28);
  int32_t lo = a - hi * 2 * GAMMA2;
  // hi = 16 means a - lo = q - 1: fold to r1 = 0, r0 = lo - 1.
  int32_t top = ((hi ^ 16) - 1) >> 31;
  *r1 = hi & ~top;
  *r0 = lo - (top & 1);
}

}  // namespace internal

void KeyGenFromSeed(const uint8_t seed[kSeedSize], uint8_t pk[kPublicKeySize], uint8_t sk[kPrivateKeySize]) {
  uint8_t expanded[128];
  {
    Shake256 h;
    h.Absorb(seed, kSeedSize);
    uint8_t kl[2] = {K, L};
    h.Absorb(kl, 2);
    h.Squeeze(expanded, sizeof(expanded));
  }
  auto s = std::make_unique<Secrets>();
  std::memcpy(s->rho, expanded, 32);
  const uint8_t* rhop = expanded + 32;
  std::memcpy(s->key, expanded + 96, 32);
  for (int r = 0; r < L; ++r) rejBoundedPoly(rhop, static_cast<uint16_t>(r), s->s1[r]);
  for (int r = 0; r < K; ++r) rejBoundedPoly(rhop, static_cast<uint16_t>(r + L), s->s2[r]);
  auto t1 = std::make_unique<Vec<K>>();
  computeT(s->rho, s->s1, s->s2, *t1, s->t0);
  pkEncode(s->rho, *t1, pk);
  hashPk(pk, s->tr);
  skEncode(*s, sk);
  OPENSSL_cleanse(expanded, sizeof(expanded));
}

bool DerivePublicKey(const uint8_t sk[kPrivateKeySize], uint8_t pk[kPublicKeySize]) {
  auto s = std::make_unique<Secrets>();
  bool ok = skDecode(sk, *s);
  auto t1 = std::make_unique<Vec<K>>();
  auto t0 = std::make_unique<Vec<K>>();
  computeT(s->rho, s->s1, s->s2, *t1, *t0);
  pkEncode(s->rho, *t1, pk);
  uint8_t tr[64];
  hashPk(pk, tr);
  // Constant-time comparisons of t0 and tr with the stored ones.
  ok &= CRYPTO_memcmp(t0.get(), &s->t0, sizeof(*t0)) == 0;
  ok &= CRYPTO_memcmp(tr, s->tr, 64) == 0;
  OPENSSL_cleanse(t0.get(), sizeof(*t0));
  return ok;
}

bool Sign(const uint8_t sk[kPrivateKeySize], BytesView msg, BytesView ctx, uint8_t sig[kSignatureSize]) {
  if (ctx.size() > kMaxContextSize) return false;
  auto keys = std::make_unique<Secrets>();
  skDecode(sk, *keys);
  auto st = std::make_unique<SignState>();
  expandA(keys->rho, st->a);
  st->s1hat = keys->s1;
  nttVec(st->s1hat);
  st->s2hat = keys->s2;
  nttVec(st->s2hat);
  st->t0hat = keys->t0;
  nttVec(st->t0hat);
  messageRepresentative(keys->tr, msg, ctx, st->mu);
  {
    Shake256 h;
    h.Absorb(keys->key, 32);
    const uint8_t rnd[32] = {};  // deterministic variant
    h.Absorb(rnd, 32);
    h.Absorb(st->mu, 64);
    h.Squeeze(st->rhopp, 64);
  }
  for (uint32_t kappa = 0; kappa <= MAX_KAPPA; kappa += L) {
    expandMask(st->rhopp, kappa, st->y);
    st->yhat = st->y;
    nttVec(st->yhat);
    matMul(st->a, st->yhat, st->w);
    invNttVec(st->w);
    for (int r = 0; r < K; ++r)
      for (int j = 0; j < N; ++j) st->w1[r].c[j] = highBits(st->w[r].c[j]);
    w1Encode(st->w1, st->w1packed);
    {
      Shake256 h;
      h.Absorb(st->mu, 64);
      h.Absorb(st->w1packed, sizeof(st->w1packed));
      h.Squeeze(st->ctilde, CTILDE);
    }
    sampleInBall(st->ctilde, st->c);
    st->chat = st->c;
    ntt(st->chat);
    // z = y + c s1
    for (int r = 0; r < L; ++r) {
      pointwise(st->chat, st->s1hat[r], st->z[r]);
      invNtt(st->z[r]);
      for (int j = 0; j < N; ++j) st->z[r].c[j] = add(st->z[r].c[j], st->y[r].c[j]);
    }
    // cs2 and ct0; w - cs2 is kept in cs2.
    for (int r = 0; r < K; ++r) {
      pointwise(st->chat, st->s2hat[r], st->cs2[r]);
      invNtt(st->cs2[r]);
      pointwise(st->chat, st->t0hat[r], st->ct0[r]);
      invNtt(st->ct0[r]);
      for (int j = 0; j < N; ++j) st->cs2[r].c[j] = sub(st->w[r].c[j], st->cs2[r].c[j]);
    }
    int32_t r0flag = 0;
    int32_t hints = 0;
    for (int r = 0; r < K; ++r) {
      for (int j = 0; j < N; ++j) {
        int32_t v = st->cs2[r].c[j];  // w - cs2
        r0flag |= (GAMMA2 - BETA - 1 - absolute(lowBits(v)));
        // MakeHint(-ct0, w - cs2 + ct0): HighBits(w - cs2 + ct0) != HighBits(w - cs2)
        int32_t diff = highBits(add(v, st->ct0[r].c[j])) ^ highBits(v);
        int32_t h = static_cast<int32_t>((static_cast<uint32_t>(diff) | static_cast<uint32_t>(-diff)) >> 31);
        st->hint[r].c[j] = h;
        hints += h;
      }
    }
    // Bitwise on purpose (no early exit on secret data); as ints, which clang
    // does not mistake for a typo of ||.
    bool reject = (static_cast<int>(normAtLeast(st->z, GAMMA1 - BETA)) | static_cast<int>(r0flag < 0) |
                   static_cast<int>(normAtLeast(st->ct0, GAMMA2)) | static_cast<int>(hints > OMEGA)) != 0;
    if (reject) continue;
    // Accepted: everything below is published in the signature.
    std::memcpy(sig, st->ctilde, CTILDE);
    for (int r = 0; r < L; ++r) packOffset(st->z[r], GAMMA1, 20, sig + CTILDE + r * Z_BYTES);
    uint8_t* hp = sig + CTILDE + L * Z_BYTES;
    std::memset(hp, 0, OMEGA + K);
    int index = 0;
    for (int r = 0; r < K; ++r) {
      for (int j = 0; j < N; ++j)
        if (st->hint[r].c[j] != 0) hp[index++] = static_cast<uint8_t>(j);
      hp[OMEGA + r] = static_cast<uint8_t>(index);
    }
    return true;
  }
  return false;
}

bool Verify(BytesView pk_bytes, BytesView msg, BytesView ctx, BytesView sig_bytes) noexcept {
  if (pk_bytes.size() != kPublicKeySize || sig_bytes.size() != kSignatureSize || ctx.size() > kMaxContextSize)
    return false;
  try {
    const auto* pk = reinterpret_cast<const uint8_t*>(pk_bytes.data());
    const auto* sig = reinterpret_cast<const uint8_t*>(sig_bytes.data());
    auto z = std::make_unique<Vec<L>>();
    for (int r = 0; r < L; ++r) unpackOffset(sig + CTILDE + r * Z_BYTES, GAMMA1, 20, (*z)[r]);
    if (normAtLeast(*z, GAMMA1 - BETA)) return false;
    // HintBitUnpack: strictly increasing positions per row, counts that never
    // fall and stay within omega, and zero padding.
    auto hint = std::make_unique<Vec<K>>();
    const uint8_t* hp = sig + CTILDE + L * Z_BYTES;
    int index = 0;
    for (int r = 0; r < K; ++r) {
      std::memset((*hint)[r].c, 0, sizeof((*hint)[r].c));
      int end = hp[OMEGA + r];
      if (end < index || end > OMEGA) return false;
      int first = index;
      for (; index < end; ++index) {
        if (index > first && hp[index - 1] >= hp[index]) return false;
        (*hint)[r].c[hp[index]] = 1;
      }
    }
    for (int i = index; i < OMEGA; ++i)
      if (hp[i] != 0) return false;

    uint8_t rho[32];
    auto t1 = std::make_unique<Vec<K>>();
    pkDecode(pk, rho, *t1);
    uint8_t tr[64], mu[64];
    hashPk(pk, tr);
    messageRepresentative(tr, msg, ctx, mu);
    auto a = std::make_unique<std::array<Vec<L>, K>>();
    expandA(rho, *a);
    Poly c;
    sampleInBall(sig, c);
    ntt(c);
    nttVec(*z);
    auto w = std::make_unique<Vec<K>>();
    matMul(*a, *z, *w);
    for (int r = 0; r < K; ++r) {
      Poly t;
      for (int j = 0; j < N; ++j) t.c[j] = (*t1)[r].c[j] << D;  // t1 * 2^d < q
      ntt(t);
      for (int j = 0; j < N; ++j) (*w)[r].c[j] = sub((*w)[r].c[j], mul(c.c[j], t.c[j]));
      invNtt((*w)[r]);
      for (int j = 0; j < N; ++j) (*w)[r].c[j] = useHint((*hint)[r].c[j] != 0, (*w)[r].c[j]);
    }
    uint8_t packed[K * W1_BYTES];
    w1Encode(*w, packed);
    uint8_t ctilde[CTILDE];
    Shake256 h;
    h.Absorb(mu, 64);
    h.Absorb(packed, sizeof(packed));
    h.Squeeze(ctilde, CTILDE);
    return std::memcmp(ctilde, sig, CTILDE) == 0;
  } catch (...) {
    // Only allocation can throw here; a verifier never errs.
    return false;
  }
}

}  // namespace engine::crypto::mldsa65
