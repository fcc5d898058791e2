// A small non-cryptographic random source for random alphanumeric texts
// (for example the default chain identifier of a new home directory) and
// uniform draws (the application mempool's sender order). Not suitable for
// keys or secrets.
#ifndef FRAMEWORK_MATH_RAND_H_
#define FRAMEWORK_MATH_RAND_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace framework::math {

// The 62 characters Str draws from, indexed from 0.
inline constexpr std::string_view kRandAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The generator itself (xoshiro256**, its 256-bit state expanded from a
// 64-bit seed), without a lock: for one owner that guards it.
class Xoshiro256 {
 public:
  explicit Xoshiro256(uint64_t seed = 0) { Seed(seed); }
  void Seed(uint64_t seed);
  uint64_t Next();
  // Uniform in [0, n), without bias; n must be above 0.
  uint64_t Intn(uint64_t n);

 private:
  uint64_t s_[4] = {};
};

// 8 bytes of the operating system's secure random source, big-endian
// (throws errors::Panic when it cannot be read).
uint64_t SecureSeed();

// Thread-safe: every draw from the generator happens under the lock.
class Rand {
 public:
  // Seeds from 8 bytes of the operating system's secure random source
  // (throws errors::Panic when it fails).
  Rand();
  // Seeds with a known value (reproducible sequences in tests).
  explicit Rand(uint64_t seed) : gen_(seed) {}

  // Replaces the generator by one seeded with seed.
  void reset(uint64_t seed);
  // The next non-negative 63-bit integer.
  int64_t Int63();
  // Uniform in [0, n), without bias; n must be above 0.
  uint64_t Intn(uint64_t n);
  // A text of `length` alphabet characters, each equally likely; empty for
  // a length below 1.
  std::string Str(int length);

 private:
  std::mutex mu_;
  Xoshiro256 gen_;
};

// The process's shared source, created and seeded on first use.
Rand& grand();

}  // namespace framework::math

#endif  // FRAMEWORK_MATH_RAND_H_
