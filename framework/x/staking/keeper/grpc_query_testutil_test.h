// Test support for the staking read service: the keeper fixture with a
// querier and the checks of status and codec errors.
#ifndef FRAMEWORK_X_STAKING_KEEPER_GRPC_QUERY_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_GRPC_QUERY_TESTUTIL_TEST_H_

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "framework/errors/status.h"
#include "framework/types/query/pagination.h"
#include "framework/x/staking/keeper/grpc_query.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper::testutil {

struct QueryFixture : Fixture {
  using Fixture::Fixture;
  Querier q{*keeper};
  core::RequestContextRef Call() const { return std::make_shared<Context>(ctx); }
  void SetDel(char d, char v, const std::string& shares) {
    auto del = st::NewDelegation(AccText(Addr(d)), ValText(Addr(v)), math::LegacyNewDecFromStr(shares).value());
    if (auto err = keeper->SetDelegation(ctx, del)) throw errors::Panic(err);
  }
  // A byte under the staking store's `key` that no record decodes from.
  void Damage(const Bytes& key) { ctx.MultiStore()->GetKVStore(stakingKey)->Set(key, "\xff\xff\xff"); }
};

inline constexpr uint32_t kInvalid = 3, kNotFound = 5, kInternal = 13;
inline constexpr char kBoth[] = "invalid request, either offset or key is expected, got both";
inline constexpr char kEmptyAddr[] = "empty address string is not allowed";

inline framework::types::query::PageRequest Page(uint64_t limit, bool count = false, std::string key = "",
                                                 uint64_t offset = 0) {
  framework::types::query::PageRequest p;
  p.set_limit(limit);
  p.set_count_total(count);
  p.set_key(key);
  p.set_offset(offset);
  return p;
}

// A gRPC status error of that code and message.
inline void ExpectStatus(const errors::Error& err, uint32_t code, const std::string& msg) {
  ASSERT_TRUE(err) << "no error, want " << msg;
  auto s = errors::GRPCStatusOf(err);
  EXPECT_EQ(s.code, code) << s.message;
  EXPECT_EQ(s.message, msg);
}

// An error returned as the codec gave it: no status of its own.
inline void ExpectPlain(const errors::Error& err, const std::string& msg) {
  ASSERT_TRUE(err) << "no error, want " << msg;
  EXPECT_EQ(err.Message(), msg);
}

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_GRPC_QUERY_TESTUTIL_TEST_H_
