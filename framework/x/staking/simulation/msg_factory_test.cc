// The message factories' registration and skips, on the assembled
// application with states staged through the keeper in the block's branch.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/testutil/simsx/testing_test.h"
#include "framework/x/staking/simulation/app_fixture_test.h"
#include "framework/x/staking/simulation/testutil_test.h"

namespace framework::x::staking::simulation {
namespace {

namespace ft = ::framework::types;

using testing::SimChain;

// The application's balances, with denominations that may be turned off.
class Balances final : public simsx::BalanceSource {
 public:
  // Keeps only a reference, so the application must outlive this object. In FactoryRun the chain
  // is declared before the bank and is therefore destroyed after it.
  explicit Balances(const ::app::App& a) : a_(a) {}
  // The transparent comparator lets contains() take a string_view without building a string.
  std::set<std::string, std::less<>> disabled;
  // A denomination in the set is refused before the bank keeper is asked; for the rest the
  // keeper's answer stands.
  bool IsSendEnabledDenom(const core::RequestContext& ctx, std::string_view denom) const override {
    return !disabled.contains(denom) && a_.BankKeeper->IsSendEnabledDenom(ctx, denom);
  }
  ft::Coins SpendableCoins(const core::RequestContext& ctx, const ft::AccAddress& addr) const override {
    return a_.BankKeeper->SpendableCoins(ctx, addr);
  }

 private:
  const ::app::App& a_;
};

// Member order matters: ctx is opened by c.Begin() and bank binds to *c.app, so c has to be
// constructed first.
struct FactoryRun {
  SimChain c;
  ft::Context ctx;
  // The redelegation test compares this generator with a second one of seed 1, so the two seeds
  // must stay equal.
  sim::Rand r{1};
  std::shared_ptr<Balances> bank = std::make_shared<Balances>(*c.app);
  simsx::testing::RecordingReporter reporter;

  FactoryRun(int accounts, int64_t bonded) : c(13, accounts, bonded), ctx(c.Begin()) {}
  // Built anew for each call, so it carries the current ctx after a test has replaced it. The
  // generator goes in by address, so draws continue from one call to the next.
  simsx::ChainDataSource Data() {
    return simsx::ChainDataSource(ctx, &r, std::make_shared<simsx::testing::FakeModules>(), bank,
                                  c.app->TxConfig()->SigningContext().AddressCodecPtr(), c.accounts);
  }
  // Skips are cleared first, so assertions see only the latest call. The result unpacks into
  // signers and message; after a skip the signers are empty and the message is null, as
  // NoValidators checks.
  template <typename F>
  auto Call(const F& factory) {
    reporter.skips.clear();
    auto data = Data();
    return (*factory)(ctx, data, reporter);
  }
};

TEST(StakingMsgFactories, RegisteredInTheirOrder) {
  SimChain c(13, 1, 1);
  testing::Weights weights;
  // The one override: delegate is expected with 9, the others with the defaults passed at
  // registration.
  weights.set["msg_delegate"] = 9;
  testing::Reg reg;
  WeightedOperationsX(weights, reg, c.k);
  EXPECT_EQ(weights.asked, (std::vector<std::string>{"msg_create_validator", "msg_delegate", "msg_undelegate",
                                                     "msg_edit_validator", "msg_begin_redelegate",
                                                     "msg_cancel_unbonding_delegation"}));
  EXPECT_EQ(reg.added, (std::vector<std::pair<uint32_t, std::string>>{
                           {100, "halvoro.staking.v1beta1.MsgCreateValidator"},
                           {9, "halvoro.staking.v1beta1.MsgDelegate"},
                           {100, "halvoro.staking.v1beta1.MsgUndelegate"},
                           {5, "halvoro.staking.v1beta1.MsgEditValidator"},
                           {100, "halvoro.staking.v1beta1.MsgBeginRedelegate"},
                           {100, "halvoro.staking.v1beta1.MsgCancelUnbondingDelegation"}}));
}

TEST(StakingMsgFactories, NoValidators) {
  FactoryRun f(2, 1);
  f.c.DropValidatorRecords(f.ctx);
  const std::string none = "unable to get validators or empty list: <nil>";
  auto [s1, m1] = f.Call(MsgDelegateFactory(f.c.k));
  // Comparing the whole vector also proves that the factory reported one skip and no second one
  // after it.
  EXPECT_EQ(f.reporter.skips, std::vector<std::string>{none});
  EXPECT_TRUE(s1.empty());
  EXPECT_FALSE(m1);
  f.Call(MsgUndelegateFactory(f.c.k));
  EXPECT_EQ(f.reporter.Comment(), none);
  f.Call(MsgEditValidatorFactory(f.c.k));
  EXPECT_EQ(f.reporter.Comment(), none);
  f.Call(MsgCancelUnbondingDelegationFactory(f.c.k));
  EXPECT_EQ(f.reporter.Comment(), none);
  f.Call(MsgBeginRedelegateFactory(f.c.k));
  // Redelegation answers with its own text, the same one it gives when a single validator is left.
  EXPECT_EQ(f.reporter.Comment(), "insufficient number of validators");
  // Create validator: an account with stake and no validator.
  auto [s2, m2] = f.Call(MsgCreateValidatorFactory(f.c.k));
  // Fatal checks, because s2[0] and m2 are dereferenced right below.
  ASSERT_FALSE(f.reporter.IsSkipped()) << f.reporter.Comment();
  ASSERT_EQ(s2.size(), 1u);
  // Operator and signer share the same address bytes; only the text form differs.
  EXPECT_EQ(m2->validator_address(), ft::ValAddress(s2[0].Address.Bytes()).String());
  EXPECT_EQ(m2->min_self_delegation(), "1");
}

TEST(StakingMsgFactories, SkipsOnTheStagedState) {
  // One account, operator of the one validator.
  FactoryRun f(1, 1);
  // Every account already operates a validator: both draws miss.
  f.Call(MsgCreateValidatorFactory(f.c.k));
  EXPECT_EQ(f.reporter.skips, std::vector<std::string>{"failed to find a matching account"});
  f.Call(MsgBeginRedelegateFactory(f.c.k));
  EXPECT_EQ(f.reporter.Comment(), "insufficient number of validators");
  // Has to run before the loop below, which creates the unbonding entries this call must not find.
  f.Call(MsgCancelUnbondingDelegationFactory(f.c.k));
  EXPECT_EQ(f.reporter.Comment(), "no unbonding delegation");

  // The delegator's unbonding from the validator is full.
  const sim::Account& acc = f.c.accounts[0];
  st::Validator v = must(f.c.k->GetAllValidators(f.ctx)).at(0);
  const auto valBytes = must(f.c.k->ValidatorAddressCodec().StringToBytes(*v.OperatorAddress));
  for (int i = 0; i < 7; ++i) {
    // Each of the seven undelegations runs one block higher, so the entries get distinct creation
    // heights. The raised context stays in f.ctx for the calls that follow.
    f.ctx = f.ctx.WithBlockHeight(f.ctx.BlockHeight() + 1);
    ASSERT_TRUE(f.c.k->Undelegate(f.ctx, acc.Address, valBytes, math::LegacyNewDec(1000)).has_value());
  }
  f.Call(MsgUndelegateFactory(f.c.k));
  EXPECT_EQ(f.reporter.skips, std::vector<std::string>{"max unbondings"});

  // A commission changed at this block's time.
  v = must(f.c.k->GetAllValidators(f.ctx)).at(0);
  st::Commission com = *v.Commission;
  // No time has passed since this change, so a new rate is refused whatever its value.
  com.UpdateTime = f.ctx.BlockTime();
  v.Commission = com;
  ASSERT_FALSE(f.c.k->SetValidator(f.ctx, v));
  f.Call(MsgEditValidatorFactory(f.c.k));
  EXPECT_EQ(f.reporter.Comment(), "invalid commission rate");
}

TEST(StakingMsgFactories, RedelegationPicksTwoValidators) {
  FactoryRun f(3, 3);
  // Not send-enabled: refused before any draw.
  f.bank->disabled.insert("stake");
  // Same seed as f.r, which is still unused here: equal next values prove that the refused call
  // drew nothing.
  sim::Rand ref(1);
  f.Call(MsgBeginRedelegateFactory(f.c.k));
  EXPECT_EQ(f.reporter.skips, std::vector<std::string>{"bond denom send not enabled"});
  EXPECT_EQ(f.r.Uint64(), ref.Uint64());
  f.bank->disabled.clear();
  int made = 0;
  for (int64_t seed = 1; seed <= 30; ++seed) {
    // Reseeding makes each attempt depend on its seed alone and not on how many draws earlier
    // attempts took.
    f.r = sim::Rand(seed);
    auto [signers, msg] = f.Call(MsgBeginRedelegateFactory(f.c.k));
    // A seed may end in a skip; the count checked after the loop keeps the test from passing with
    // no message made.
    if (f.reporter.IsSkipped()) continue;
    ++made;
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_NE(msg->validator_src_address(), msg->validator_dst_address());
    EXPECT_EQ(msg->delegator_address(), signers[0].AddressBech32);
  }
  EXPECT_GT(made, 0);
}

}  // namespace
}  // namespace framework::x::staking::simulation
