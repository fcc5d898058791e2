#include "engine/libs/rand/rand.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::libs::rand {
namespace {

namespace fe = framework::errors;

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int64_t SecureSeed() {
  unsigned char b[8];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fe::Panic(fmt::format("reading the secure random source: {}", std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;  // big-endian
  return static_cast<int64_t>(v);
}

}  // namespace

Rand::Rand() { Seed(SecureSeed()); }

void Rand::Seed(int64_t seed) {
  std::lock_guard lock(mu_);
  rng_.seed(static_cast<uint64_t>(seed));
}

void Rand::SetSourceForTest(std::function<int64_t()> source) {
  std::lock_guard lock(mu_);
  test_source_ = std::move(source);
}

int64_t Rand::DrawLocked() {
  if (test_source_) return test_source_();
  return static_cast<int64_t>(rng_() >> 1);
}

int64_t Rand::Int63() {
  std::lock_guard lock(mu_);
  return DrawLocked();
}

int32_t Rand::Int31() { return static_cast<int32_t>(Int63() >> 32); }
uint32_t Rand::Uint32() { return static_cast<uint32_t>(Int63() >> 31); }
uint16_t Rand::Uint16() { return static_cast<uint16_t>(Uint32() & 0xffff); }
uint64_t Rand::Uint64() {
  const uint64_t hi = Uint32();
  const uint64_t lo = Uint32();
  return (hi << 32) | lo;
}
int16_t Rand::Int16() { return static_cast<int16_t>(Uint32() & 0xffff); }
int32_t Rand::Int32() { return static_cast<int32_t>(Uint32()); }
int64_t Rand::Int64() { return static_cast<int64_t>(Uint64()); }
int64_t Rand::Int() { return Int63(); }
uint64_t Rand::Uint() { return static_cast<uint64_t>(Int63()); }

int64_t Rand::Int63nLocked(int64_t n) {
  if (n <= 0) throw fe::Panic("invalid argument to Int63n");
  if ((n & (n - 1)) == 0) return DrawLocked() & (n - 1);
  // Rejects the top partial block so every residue is equally likely.
  const int64_t max = static_cast<int64_t>((uint64_t{1} << 63) - 1 - ((uint64_t{1} << 63) % static_cast<uint64_t>(n)));
  int64_t v = DrawLocked();
  while (v > max) v = DrawLocked();
  return v % n;
}

int32_t Rand::Int31n(int32_t n) {
  if (n <= 0) throw fe::Panic("invalid argument to Int31n");
  std::lock_guard lock(mu_);
  return static_cast<int32_t>(Int63nLocked(n));
}

int64_t Rand::Int63n(int64_t n) {
  if (n <= 0) throw fe::Panic("invalid argument to Int63n");
  std::lock_guard lock(mu_);
  return Int63nLocked(n);
}

int64_t Rand::Intn(int64_t n) {
  if (n <= 0) throw fe::Panic("invalid argument to Intn");
  std::lock_guard lock(mu_);
  return Int63nLocked(n);
}

double Rand::Float64() {
  std::lock_guard lock(mu_);
  for (;;) {
    const double f = static_cast<double>(DrawLocked()) / 9223372036854775808.0;
    if (f < 1) return f;
  }
}

float Rand::Float32() {
  std::lock_guard lock(mu_);
  for (;;) {
    const float f = static_cast<float>(static_cast<double>(DrawLocked()) / 9223372036854775808.0);
    if (f < 1) return f;
  }
}

bool Rand::Bool() { return Int63() % 2 == 0; }

std::string Rand::Bytes(int64_t n) {
  if (n < 0) throw fe::Panic("invalid argument to Bytes");
  std::string out(static_cast<size_t>(n), '\0');
  for (auto& c : out) c = static_cast<char>(Int() & 0xff);
  return out;
}

std::string Rand::Str(int64_t length) {
  if (length <= 0) return {};
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (;;) {
    int64_t v = Int63();
    for (int i = 0; i < 10; ++i) {
      const int c = static_cast<int>(v & 0x3f);
      if (c < 62) {
        out += kAlphabet[c];
        if (static_cast<int64_t>(out.size()) == length) return out;
      }
      v >>= 6;
    }
  }
}

std::vector<int64_t> Rand::Perm(int64_t n) {
  if (n < 0) throw fe::Panic("invalid argument to Perm");
  std::lock_guard lock(mu_);
  std::vector<int64_t> p(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = Int63nLocked(i + 1);
    p[static_cast<size_t>(i)] = p[static_cast<size_t>(j)];
    p[static_cast<size_t>(j)] = i;
  }
  return p;
}

framework::core::Time Rand::Time() {
  const int64_t sec = static_cast<int64_t>(Uint64());
  time_t t = static_cast<time_t>(sec);
  struct tm tm;
  const int32_t off = localtime_r(&t, &tm) != nullptr ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
  return framework::core::Time::Unix(sec, 0).In(off);
}

Rand& Global() {
  static Rand grand;
  return grand;
}

std::string Str(int64_t length) { return Global().Str(length); }
int64_t Intn(int64_t n) { return Global().Intn(n); }
int64_t Int() { return Global().Int(); }
std::vector<int64_t> Perm(int64_t n) { return Global().Perm(n); }
std::string Bytes(int64_t n) { return Global().Bytes(n); }
double Float64() { return Global().Float64(); }

}  // namespace engine::libs::rand
