/*
 * Exercises the keeper's record of used (sender, timeout) pairs over a fresh in-memory store per
 * test: a pair is added, looked up, refused on a second add and pruned by block time. An error
 * converts to true, so ASSERT_FALSE on a call means that it succeeded, while
 * ContainsUnorderedNonce gives a result that is dereferenced for its answer. The conversion of
 * times to 64-bit nanoseconds is checked last, since the stored timeout rests on it.
 */
#include <gtest/gtest.h>

#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/keeper/testing_test.h"

namespace framework::x::auth::keeper {
namespace {

using testing::Addr;

sdk::Time Ns(int64_t ns) { return sdk::Time::Unix(0, ns); }

TEST(UnorderedNonces, AddOncePerSenderAndTimeout) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  const int64_t t = 1700000000123456789;
  const core::Bytes a = Addr('a').Bytes(), b = Addr('b').Bytes();
  ASSERT_FALSE(k.TryAddUnorderedNonce(env.ctx, a, Ns(t)));
  EXPECT_TRUE(*k.ContainsUnorderedNonce(env.ctx, a, Ns(t)));
  EXPECT_EQ(k.TryAddUnorderedNonce(env.ctx, a, Ns(t)).Message(),
            "sender " + Addr('a').String() + " has already used timeout 1700000000123456789");
  EXPECT_FALSE(k.TryAddUnorderedNonce(env.ctx, a, Ns(t + 1)));
  EXPECT_FALSE(k.TryAddUnorderedNonce(env.ctx, b, Ns(t)));
  // The key: 0x5A, the timeout with its top bit flipped, the sender.
  core::Bytes key = "\x5a\x97\x97\x9c\xfe\x3d\x85\xcd\x15" + a;
  // The key is looked up as raw bytes: 1700000000123456789 is 0x17979CFE3D85CD15, and flipping the
  // top bit turns its first byte 17 into 97.
  EXPECT_TRUE(env.ctx.KVStore(env.key)->Get(key).has_value());
}

TEST(UnorderedNonces, PruningRemovesUpToTheBlockTime) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  const int64_t t = 1700000000000000000;
  const core::Bytes a = Addr('a').Bytes(), b = Addr('b').Bytes();
  ASSERT_FALSE(k.RemoveExpiredUnorderedNonces(env.ctx.WithBlockTime(Ns(t))));  // empty set
  // The pairs lie below, at and one nanosecond above the prune time t, plus one negative timeout,
  // so a boundary that is off by one shows up.
  for (auto [who, when] : {std::pair{a, t - 5}, {b, t}, {a, t}, {a, t + 1}, {b, int64_t{-1}}}) {
    ASSERT_FALSE(k.TryAddUnorderedNonce(env.ctx, who, Ns(when)));
  }
  // Before 1970 sorts first: 0x5A then 0x7F...
  auto it = k.UnorderedNonces.Iterate(env.ctx);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->Key()->K1(), -1);
  (void)it->Close();
  ASSERT_FALSE(k.RemoveExpiredUnorderedNonces(env.ctx.WithBlockTime(Ns(t))));
  EXPECT_FALSE(*k.ContainsUnorderedNonce(env.ctx, a, Ns(t)));
  EXPECT_FALSE(*k.ContainsUnorderedNonce(env.ctx, b, Ns(t)));
  EXPECT_FALSE(*k.ContainsUnorderedNonce(env.ctx, a, Ns(t - 5)));
  EXPECT_FALSE(*k.ContainsUnorderedNonce(env.ctx, b, Ns(-1)));
  EXPECT_TRUE(*k.ContainsUnorderedNonce(env.ctx, a, Ns(t + 1)));
}

TEST(UnorderedNonces, NanosecondsWrapInsteadOfOverflowing) {
  // Year 2300 is past the signed 64-bit nanosecond range: the value wraps
  // as the 64-bit sum does (and never is undefined).
  const sdk::Time far = sdk::Time::Unix(10413792000, 5);
  // 10413792000000000005 is above INT64_MAX (about 9.22e18) but below 2^64, so the comparison is
  // made on unsigned values.
  EXPECT_EQ(static_cast<uint64_t>(UnixNano(far)), 10413792000ull * 1000000000ull + 5);
  EXPECT_EQ(UnixNano(sdk::Time::Unix(-1, 999999999)), -1);
}

}  // namespace
}  // namespace framework::x::auth::keeper
