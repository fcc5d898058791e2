// Test support for the stake transitions, the block steps and genesis: the
// keeper fixture with a recording hooks fake installed, funded accounts,
// validators whose tokens lie in the pool of their status, and the sums a
// test checks every move against.
#ifndef FRAMEWORK_X_STAKING_KEEPER_OPS_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_OPS_TESTUTIL_TEST_H_

#include <string>
#include <vector>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper::testutil {

struct OpsFixture : Fixture {
  std::shared_ptr<RecHooks> rec = std::make_shared<RecHooks>();
  explicit OpsFixture(bool with_hooks = true) {
    if (with_hooks) keeper->SetHooks(rec);
    ctx = ctx.WithHeaderInfo(Info(10, ctx.BlockTime()));
  }

  static framework::types::HeaderInfo Info(int64_t height, const core::Time& t) {
    framework::types::HeaderInfo info;
    info.Height = height;
    info.Time = t;
    return info;
  }
  static AccAddress Acc(char c) { return AccAddress(Addr(c)); }
  void FundAcc(char c, int64_t amount) {
    const Coins coins{NewInt64Coin("stake", amount)};
    if (auto err = bank->Base().MintCoins(ctx, "mint", coins)) throw errors::Panic(err);
    if (auto err = bank->Base().SendCoinsFromModuleToAccount(ctx, "mint", Acc(c), coins)) throw errors::Panic(err);
  }
  // The account alone, as a delegator paid out of a pool has one.
  void MakeAcc(char c) { auth->SetAccount(ctx, auth->NewAccountWithAddress(ctx, Acc(c))); }
  int64_t Bal(char c) const { return bank->Base().GetBalance(ctx, Acc(c), "stake").Amount.Int64(); }
  int64_t Pool(std::string_view module) { return PoolBalance(module).Int64(); }
  int64_t Supply() const { return bank->Base().GetSupply(ctx, "stake").Amount.Int64(); }

  static std::string_view PoolOf(st::BondStatus s) { return s == st::Bonded ? BondedPoolName : NotBondedPoolName; }
  // A validator whose tokens (one share each) lie in its status's pool.
  st::Validator Val(char c, int64_t tokens, st::BondStatus status) {
    auto v = NewVal(c, tokens, status);
    if (tokens > 0) Fund(PoolOf(status), tokens);
    return v;
  }
  st::Validator Get(char c) const { return keeper->GetValidator(ctx, Addr(c)).value(); }
  bool Has(char c) const { return keeper->GetValidator(ctx, Addr(c)).has_value(); }
  LegacyDec SharesOf(char d, char v) const {
    auto got = keeper->GetDelegation(ctx, Addr(d), Addr(v));
    return got ? got->Shares : math::LegacyZeroDec();
  }
  // Block contexts later in time and height, header info in step.
  Context At(int64_t height, const core::Time& t) const {
    return ctx.WithBlockHeight(height).WithBlockTime(t).WithHeaderInfo(Info(height, t));
  }
  core::Time Plus(int64_t seconds) const {
    return core::Time::Unix(ctx.BlockTime().UnixSeconds() + seconds, ctx.BlockTime().Nanosecond());
  }
  static constexpr int64_t kUnbondingSeconds = 21 * 24 * 3600;

  // Tokens held by the pools, the given accounts and nothing else: with the
  // supply constant, no move lost or made a token.
  int64_t Held(std::initializer_list<char> accounts) {
    int64_t sum = Pool(BondedPoolName) + Pool(NotBondedPoolName);
    for (char c : accounts) sum += Bal(c);
    return sum;
  }
};

inline std::vector<std::string> EventTypes(const framework::types::Events& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e.Type);
  return out;
}

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_OPS_TESTUTIL_TEST_H_
