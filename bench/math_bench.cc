// Arithmetic of Int and LegacyDec, against the same loops on unsigned
// __int128 (the floor for a fixed-width add or multiply).
#include <benchmark/benchmark.h>

#include "framework/types/coin.h"
#include "framework/types/dec_coin.h"

#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"

namespace {

using framework::math::Int;
using framework::math::LegacyDec;
using framework::math::LegacyMustNewDecFromStr;
using framework::math::NewIntFromString;

// A 39-digit value between 2^126 and 2^127, so it does not fit one 64-bit word.
Int BigOperand() { return NewIntFromString("123456789012345678901234567890123456789").first; }

void BM_IntAdd(benchmark::State& state) {
  Int a = BigOperand();
  const Int b = framework::math::NewInt(12345);
  for (auto _ : state) {
    // Each sum is the next operand, so an add has to wait for the one before it. Passing 2^128
    // would take more than 10^34 steps of 12345, so the operand keeps its width for the whole run.
    a = a.Add(b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_IntAdd);

void BM_Int128Add(benchmark::State& state) {
  unsigned __int128 a = 123456789012345678ull;
  unsigned __int128 b = 12345;
  for (auto _ : state) {
    a = a + b;
    // Makes the compiler take a as read and changed here; otherwise it could fold the whole loop
    // into a single multiply and add.
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Int128Add);

void BM_IntMul(benchmark::State& state) {
  const Int a = NewIntFromString("340282366920938463463374607431768211455").first;  // 2^128 - 1
  // This is 2^64 - 59, so the product lies just below 2^192, more than a 128-bit integer could
  // hold.
  const Int b = NewIntFromString("18446744073709551557").first;
  for (auto _ : state) {
    Int c = a.Mul(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_IntMul);

void BM_Int128Mul(benchmark::State& state) {
  // Both factors fit in 64 bits, so the product does not wrap: (2^64 - 1) * (2^64 - 59) = 2^128 -
  // 60 * 2^64 + 59.
  unsigned __int128 a = 0xFFFFFFFFFFFFFFFFull;
  unsigned __int128 b = 18446744073709551557ull;
  for (auto _ : state) {
    // Hides the value of a from the compiler, which could otherwise work out c ahead of time.
    benchmark::DoNotOptimize(a);
    unsigned __int128 c = a * b;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Int128Mul);

void BM_IntQuo(benchmark::State& state) {
  // This is 2^256 - 1. Divided by the 127-bit BigOperand it gives about 9.4e38, a quotient of 130
  // bits.
  const Int a = NewIntFromString("115792089237316195423570985008687907853269984665640564039457584007913129639935").first;
  const Int b = BigOperand();
  for (auto _ : state) {
    Int c = a.Quo(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_IntQuo);

void BM_LegacyDecMul(benchmark::State& state) {
  // Both factors have 18 digits after the point, so the exact product, about 12193.26, has 36.
  const LegacyDec a = LegacyMustNewDecFromStr("12345.678901234567890123");
  const LegacyDec b = LegacyMustNewDecFromStr("0.987654321098765432");
  for (auto _ : state) {
    LegacyDec c = a.Mul(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_LegacyDecMul);

void BM_LegacyDecQuo(benchmark::State& state) {
  // The operands of the multiplication again, so the two timings compare; the quotient is about
  // 12499.9999.
  const LegacyDec a = LegacyMustNewDecFromStr("12345.678901234567890123");
  const LegacyDec b = LegacyMustNewDecFromStr("0.987654321098765432");
  for (auto _ : state) {
    LegacyDec c = a.Quo(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_LegacyDecQuo);

void BM_LegacyDecString(benchmark::State& state) {
  const LegacyDec a = LegacyMustNewDecFromStr("12345.678901234567890123");
  for (auto _ : state) {
    // The value was written with 24 characters; text of that length is past the usual small-string
    // buffer, so an allocation is part of the cost.
    std::string s = a.String();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LegacyDecString);

void BM_LegacyDecFromStr(benchmark::State& state) {
  for (auto _ : state) {
    auto d = framework::math::LegacyNewDecFromStr("12345.678901234567890123");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_LegacyDecFromStr);

}  // namespace

namespace {

using framework::types::Coins;
using framework::types::NewInt64Coin;

// A minimum-gas-prices text as a node reads it from its configuration.
void BM_ParseDecCoins(benchmark::State& state) {
  for (auto _ : state) {
    // Three forms in one text: a space after a comma, none after the next, and a denomination with
    // a slash and a long hash. They are not in alphabetical order, since "ibc/" sorts before
    // "stake".
    auto r = framework::types::ParseDecCoins("0.025stake, 1.5uatom,0.0001ibc/27394FB092D2ECCD56123C74F36E4C1F926001CEADA9CA97EA622B25F41E5EB2");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseDecCoins);

// A balance plus a fee refund: two small sorted sets with one shared denomination.
void BM_CoinsAdd(benchmark::State& state) {
  // The sum merges the two sets: aaaa 100, stake 5000000 + 2500 = 5002500, uatom 42 and zzzz 7, so
  // five coins become four.
  const Coins a({NewInt64Coin("aaaa", 100), NewInt64Coin("stake", 5000000), NewInt64Coin("uatom", 42)});
  const Coins b({NewInt64Coin("stake", 2500), NewInt64Coin("zzzz", 7)});
  for (auto _ : state) {
    Coins c = a.Add(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CoinsAdd);

}  // namespace

BENCHMARK_MAIN();
