// The weighted operations' weights and their ways out, on the assembled
// application with states staged through the keeper in the block's branch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The signing headers first: they name framework::types as "types".
#include "framework/x/auth/tx/config.h"
// NOLINT(build/include_order)
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/simulation/app_fixture_test.h"

namespace framework::x::staking::simulation {
namespace {

namespace ft = ::framework::types;

using keeper::testutil::PanicText;
using testing::SimChain;

std::vector<std::shared_ptr<sim::WeightedOperation>> Ops(SimChain& c, const sim::AppParams& params = {}) {
  return WeightedOperations(params, c.app->TxConfig().get(), c.ak, c.bk, c.k);
}

sim::OperationResult RunOp(SimChain& c, size_t index, const ft::Context& ctx, int64_t seed = 1) {
  sim::Rand r(seed);
  return Ops(c)[index]->Op()(r, c.app->Base(), ctx, c.accounts, SimChain::kChain);
}

enum Op : size_t { kCreate, kEdit, kDelegate, kUndelegate, kRedelegate, kCancel };

TEST(StakingSimOperations, WeightsInTableOrder) {
  SimChain c(3, 2, 1);
  std::vector<int> weights;
  for (const auto& op : Ops(c)) weights.push_back(op->Weight());
  EXPECT_EQ(weights, (std::vector<int>{100, 5, 100, 100, 100, 100}));
  sim::AppParams params;
  params["op_weight_msg_edit_validator"] = "7";
  params["op_weight_msg_cancel_unbonding_delegation"] = "";  // no value: the default
  weights.clear();
  for (const auto& op : Ops(c, params)) weights.push_back(op->Weight());
  EXPECT_EQ(weights, (std::vector<int>{100, 7, 100, 100, 100, 100}));
  params["op_weight_msg_delegate"] = "\"heavy\"";
  EXPECT_NE(PanicText([&] { Ops(c, params); }), "no panic");
}

TEST(StakingSimOperations, NoValidators) {
  SimChain c(3, 2, 1);
  const ft::Context ctx = c.Begin();
  c.DropValidatorRecords(ctx);
  const char* types[] = {"/halvoro.staking.v1beta1.MsgEditValidator", "/halvoro.staking.v1beta1.MsgDelegate",
                         "/halvoro.staking.v1beta1.MsgUndelegate", "/halvoro.staking.v1beta1.MsgBeginRedelegate",
                         "/halvoro.staking.v1beta1.MsgCancelUnbondingDelegation"};
  for (size_t i = kEdit; i <= kCancel; ++i) {
    const sim::OperationResult res = RunOp(c, i, ctx);
    EXPECT_EQ(res.Msg.Comment, "number of validators equal zero");
    EXPECT_EQ(res.Msg.Name, types[i - 1]);
    EXPECT_EQ(res.Msg.Route, "staking");
    EXPECT_FALSE(res.Msg.OK);
    EXPECT_FALSE(res.Msg.Msg.has_value());
    EXPECT_FALSE(res.Err);
  }
  // Create validator needs none and gets through.
  const sim::OperationResult res = RunOp(c, kCreate, ctx);
  EXPECT_TRUE(res.Msg.OK) << res.Msg.Comment << " " << res.Err.Message();
  EXPECT_EQ(must(c.k->GetAllValidators(ctx)).size(), 1u);
  EXPECT_EQ(res.Msg.Name, "/halvoro.staking.v1beta1.MsgCreateValidator");
}

TEST(StakingSimOperations, GivingUpOnTheStagedState) {
  // One account, operator of the one validator.
  SimChain c(5, 1, 1);
  ft::Context ctx = c.Begin();
  const sim::Account& acc = c.accounts[0];
  {
    // The account already operates a validator: nothing more is drawn.
    sim::Rand r(1), ref(1);
    const auto res = Ops(c)[kCreate]->Op()(r, c.app->Base(), ctx, c.accounts, SimChain::kChain);
    EXPECT_EQ(res.Msg.Comment, "validator already exists");
    ref.Intn(1);
    EXPECT_EQ(r.Uint64(), ref.Uint64());
  }
  // Source and destination the same validator.
  EXPECT_EQ(RunOp(c, kRedelegate, ctx).Msg.Comment, "checks failed");
  // No unbonding of the account from the validator.
  EXPECT_EQ(RunOp(c, kCancel, ctx).Msg.Comment, "account does have any unbonding delegation");

  // A commission changed at this block's time.
  st::Validator v = must(c.k->GetAllValidators(ctx)).at(0);
  st::Commission com = *v.Commission;
  com.UpdateTime = ctx.BlockTime();
  v.Commission = com;
  ASSERT_FALSE(c.k->SetValidator(ctx, v));
  EXPECT_EQ(RunOp(c, kEdit, ctx).Msg.Comment, "invalid commission rate");

  // An unbonding entry of the account: completed before the block time it
  // is passed over; completing exactly at the block time it is used.
  const auto valBytes = must(c.k->ValidatorAddressCodec().StringToBytes(*v.OperatorAddress));
  ASSERT_TRUE(c.k->Undelegate(ctx, acc.Address, valBytes, math::LegacyNewDec(1000)).has_value());
  st::UnbondingDelegation ubd = must(c.k->GetUnbondingDelegation(ctx, acc.Address.Bytes(), valBytes));
  ASSERT_EQ(ubd.Entries.size(), 1u);
  ubd.Entries[0].CompletionTime = core::Time::Unix(ctx.BlockTime().UnixSeconds() - 1, 0);
  ASSERT_FALSE(c.k->SetUnbondingDelegation(ctx, ubd));
  EXPECT_EQ(RunOp(c, kCancel, ctx).Msg.Comment, "unbonding delegation is already processed");
  ubd.Entries[0].CompletionTime = ctx.BlockTime();
  ASSERT_FALSE(c.k->SetUnbondingDelegation(ctx, ubd));
  for (int64_t seed = 1; seed <= 5; ++seed) {
    const auto res = RunOp(c, kCancel, ctx, seed);
    if (res.Msg.OK) break;
    EXPECT_EQ(res.Msg.Comment, "cancelBondAmt amount is zero");
  }

  // Nothing left to spend in the bond denomination.
  const ft::Coins all = c.bk->SpendableCoins(ctx, acc.Address);
  ASSERT_FALSE(c.app->BankKeeper->SendCoins(ctx, acc.Address, ft::AccAddress(core::Bytes(20, '\x09')), all));
  EXPECT_EQ(RunOp(c, kDelegate, ctx).Msg.Comment, "balance is negative");
}

TEST(StakingSimOperations, DeliveredWithTheirFees) {
  SimChain c(9, 4, 2);
  ft::Context ctx = c.Begin();
  int delivered = 0;
  for (int64_t seed = 1; seed <= 20; ++seed) {
    const auto res = RunOp(c, kDelegate, ctx, seed);
    ASSERT_FALSE(res.Err) << res.Err.Message();
    if (!res.Msg.OK) continue;
    ++delivered;
    EXPECT_EQ(res.Msg.Name, "/halvoro.staking.v1beta1.MsgDelegate");
    EXPECT_TRUE(res.Msg.Msg.has_value());
  }
  EXPECT_GT(delivered, 0);
}

}  // namespace
}  // namespace framework::x::staking::simulation
