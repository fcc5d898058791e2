// Rand: a lock-guarded, non-cryptographic pseudo-random generator seeded
// from the operating system's secure source. For jitter, random peers, names
// and picks only: never for keys, nonces or batch-verification weights.
//
// Every draw takes the generator's lock around each use of the source;
// composite draws (Uint64, Bytes, Str, Bool) lock per underlying draw, the
// bounded draws, floats and Perm hold it for the whole operation.
#ifndef ENGINE_LIBS_RAND_RAND_H_
#define ENGINE_LIBS_RAND_RAND_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "framework/core/time.h"

namespace engine::libs::rand {

class Rand {
 public:
  // Seeded from the secure source; aborts when it cannot be read.
  Rand();
  // Restarts the sequence from `seed`.
  void Seed(int64_t seed);

  int64_t Int63();
  int32_t Int31();   // top 31 bits of a 63-bit draw
  uint32_t Uint32(); // top 32 bits of a 63-bit draw
  uint16_t Uint16();
  uint64_t Uint64();  // two Uint32 draws, the first high
  int16_t Int16();
  int32_t Int32();
  int64_t Int64();
  int64_t Int();
  uint64_t Uint();
  // Uniform in [0, n) without modulo bias; n > 0 (aborts otherwise).
  int32_t Int31n(int32_t n);
  int64_t Int63n(int64_t n);
  int64_t Intn(int64_t n);
  double Float64();  // [0, 1)
  float Float32();   // [0, 1)
  bool Bool();       // a 63-bit draw is even
  std::string Bytes(int64_t n);
  // Alphanumeric ("0-9A-Za-z"), exactly `length` characters; empty for <= 0.
  std::string Str(int64_t length);
  std::vector<int64_t> Perm(int64_t n);
  // Whole seconds since the epoch from Uint64, nanoseconds 0, local zone.
  framework::core::Time Time();

  // Tests replace the source of 63-bit draws.
  void SetSourceForTest(std::function<int64_t()> source);

 private:
  int64_t DrawLocked();
  int64_t Int63nLocked(int64_t n);

  std::mutex mu_;
  std::mt19937_64 rng_;
  std::function<int64_t()> test_source_;
};

// The shared generator and the package-level draws on it.
Rand& Global();
std::string Str(int64_t length);
int64_t Intn(int64_t n);
int64_t Int();
std::vector<int64_t> Perm(int64_t n);
std::string Bytes(int64_t n);
double Float64();

}  // namespace engine::libs::rand

#endif  // ENGINE_LIBS_RAND_RAND_H_
