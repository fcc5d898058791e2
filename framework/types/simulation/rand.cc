/*
 * Each draw here tests its bound before touching gen_, so a refused call leaves the sequence where
 * it was. Intn and Int63n make the same generator call and differ only in their panic text. The
 * big-integer IntBelow converts its bound and hands it to the fixed-width template in the header,
 * which does the drawing.
 */
#include "framework/types/simulation/rand.h"

#include <string>
#include <utility>

#include "framework/errors/panic.h"

namespace framework::types::simulation {

int64_t Rand::Intn(int64_t n) {
  if (n <= 0) throw errors::Panic(std::string("Intn: n must be positive"));
  return static_cast<int64_t>(gen_.Intn(static_cast<uint64_t>(n)));
}

int64_t Rand::Int63n(int64_t n) {
  if (n <= 0) throw errors::Panic(std::string("Int63n: n must be positive"));
  return static_cast<int64_t>(gen_.Intn(static_cast<uint64_t>(n)));
}

std::vector<int64_t> Rand::Perm(int64_t n) {
  if (n < 0) throw errors::Panic(std::string("Perm: n must not be negative"));
  std::vector<int64_t> p(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) p[static_cast<size_t>(i)] = i;
  for (int64_t i = n - 1; i >= 1; --i) {
    const int64_t j = static_cast<int64_t>(gen_.Intn(static_cast<uint64_t>(i + 1)));
    std::swap(p[static_cast<size_t>(i)], p[static_cast<size_t>(j)]);
  }
  return p;
}

math::Int Rand::IntBelow(const math::Int& bound) {
  // The nil test comes first, so IsPositive is not asked of a nil value.
  if (bound.IsNil() || !bound.IsPositive()) throw errors::Panic(std::string("IntBelow: bound must be positive"));
  auto big = bound.BigInt();
  return math::NewIntFromBigInt(IntBelow(*big));
}

}  // namespace framework::types::simulation
