/*
 * Draws random numbers from a xoshiro256** state that SplitMix64 fills from one 64-bit seed. Rand
 * wraps the generator with a mutex, and its default constructor takes the seed from the system's
 * random source. grand() hands out one shared Rand.
 */
#include "framework/math/rand.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "framework/errors/errors.h"
#include "framework/errors/panic.h"

namespace framework::math {

namespace {

uint64_t SplitMix64(uint64_t* x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// k must be 1 to 63, since shifting by 64 is undefined.
inline uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

uint64_t SecureSeed() {
  unsigned char buf[8];
  size_t got = 0;
  while (got < sizeof buf) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues after the bytes already stored.
    ssize_t n = getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errors::Panic(errors::Newf("getrandom: {}", std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  uint64_t seed = 0;
  for (unsigned char b : buf) seed = (seed << 8) | b;
  return seed;
}

void Xoshiro256::Seed(uint64_t seed) {
  // Expand the 64-bit seed into the 256-bit state (never all zero).
  for (auto& s : s_) s = SplitMix64(&seed);
}

uint64_t Xoshiro256::Next() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

uint64_t Xoshiro256::Intn(uint64_t n) {
  // Multiply and shift, rejecting the short first interval of the low half.
  unsigned __int128 m = static_cast<unsigned __int128>(Next()) * n;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < n) {
    // This is 2^64 mod n. For n = 3 it is 1, so a draw is repeated when low is 0. The division is
    // skipped when low >= n, as the threshold lies below n.
    const uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(Next()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

Rand::Rand() : gen_(SecureSeed()) {}

void Rand::reset(uint64_t seed) {
  std::lock_guard<std::mutex> l(mu_);
  gen_.Seed(seed);
}

int64_t Rand::Int63() {
  std::lock_guard<std::mutex> l(mu_);
  // Dropping one bit keeps the result non-negative.
  return static_cast<int64_t>(gen_.Next() >> 1);
}

uint64_t Rand::Intn(uint64_t n) {
  std::lock_guard<std::mutex> l(mu_);
  return gen_.Intn(n);
}

std::string Rand::Str(int length) {
  if (length < 1) return std::string();
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (;;) {
    // Int63 takes the lock per draw, so Str must not hold it: std::mutex isn't recursive.
    // Concurrent callers may interleave their draws.
    uint64_t v = static_cast<uint64_t>(Int63());
    // Ten 6-bit groups per draw; groups 62 and 63 are skipped so that every
    // character is equally likely.
    for (int i = 0; i < 10; ++i) {
      uint64_t idx = v & 0x3F;
      if (idx < kRandAlphabet.size()) {
        out.push_back(kRandAlphabet[idx]);
        if (out.size() == static_cast<size_t>(length)) return out;
      }
      v >>= 6;
    }
  }
}

Rand& grand() {
  // C++ makes this initialization thread-safe.
  static Rand r;
  return r;
}

}  // namespace framework::math
