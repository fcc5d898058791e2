// The bank's simulation: seeded genesis draws, weights from the operator's
// parameters, and the operations' no-op answers.
#include "framework/x/bank/simulation/simulation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/codec/proto_codec.h"
#include "framework/store/db/memdb.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "halvoro/bank/v1beta1/genesis.pb.h"

namespace framework::x::bank::simulation {
namespace {

using namespace keeper::testutil;  // NOLINT
namespace ft = ::framework::types;

// The seeds sit on both sides of each threshold: a first draw of 59 gives an entry and 60 gives
// none, then a second draw of 74 enables it while 75 does not.
TEST(BankSimulation, SendEnabledDraws) {
  // The seeds' first two Intn(100) draws, from the independent model of the
  // source (framework/types/simulation/testdata/simrand.py): 91 gives 59
  // then 87, 155 gives 60, 11319 gives 10 then 74, 19404 gives 10 then 75.
  struct Case {
    int64_t seed;
    int entries;
    bool enabled;
  } cases[] = {{91, 1, false}, {155, 0, false}, {11319, 1, true}, {19404, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    // Each case needs its own generator, since the expected draws are the first ones after
    // seeding.
    sim::Rand r(c.seed);
    auto got = RandomGenesisSendEnabled(r, "stake");
    // ASSERT rather than EXPECT, because got[0] below must not be read from an empty list.
    ASSERT_EQ(static_cast<int>(got.size()), c.entries);
    if (c.entries == 1) {
      EXPECT_EQ(got[0].denom(), "stake");
      EXPECT_EQ(got[0].enabled(), c.enabled);
    }
  }
}

// Holds a SimulationState together with what it refers to. state points at the cdc and r members
// beside it, so a SimState must stay where it was built: a copy's state would still point into the
// first object. The accounts come from a separate generator with the fixed seed 1, so the
// constructor's seed affects r alone.
struct SimState {
  codec::ProtoCodec cdc;
  sim::Rand accountsRand{1};
  sim::Rand r;
  sim::SimulationState state;
  explicit SimState(int64_t seed, int accounts = 10) : r(seed) {
    state.Cdc = &cdc;
    state.Rand = &r;
    state.Accounts = sim::RandomAccounts(accountsRand, accounts);
    state.InitialStake = math::NewInt(1000);
    state.NumBonded = 2;
    state.BondDenom = "stake";
  }
};

TEST(BankSimulation, RandomizedGenesis) {
  SimState s(7);
  RandomizedGenState(s.state);
  halvoro::bank::v1beta1::GenesisState gs;
  // An Error tests true when it carries a failure, so ASSERT_FALSE here requires the section to
  // parse.
  ASSERT_FALSE(s.cdc.UnmarshalJSON(s.state.GenState.at("bank"), &gs));
  ASSERT_EQ(gs.balances_size(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(gs.balances(i).address(), s.state.Accounts[i].AddressBech32);
    ASSERT_EQ(gs.balances(i).coins_size(), 1);
    EXPECT_EQ(gs.balances(i).coins(0).denom(), "stake");
    EXPECT_EQ(gs.balances(i).coins(0).amount(), "1000");
  }
  // Ten accounts hold 1000 each and the 2 bonded ones add 1000 each: 10 x 1000 + 2 x 1000 = 12000.
  ASSERT_EQ(gs.supply_size(), 1);
  // The bonded accounts' stake is counted too: it sits in the staking pool.
  EXPECT_EQ(gs.supply(0).amount(), "12000");
  EXPECT_TRUE(gs.params().default_send_enabled());
  // The list inside params must stay empty: ValidateGenesis refuses a state that fills both this
  // one and the top-level send_enabled.
  EXPECT_EQ(gs.params().send_enabled_size(), 0);

  // One seed, one section, to the byte.
  SimState again(7);
  RandomizedGenState(again.state);
  EXPECT_EQ(again.state.GenState.at("bank"), s.state.GenState.at("bank"));
}

// Without parameters the weights are 100 and 10. An override moves its own operation's weight and
// leaves the other, and "0" counts as a weight of zero, not as an absent entry.
TEST(BankSimulation, WeightsFromParameters) {
  Fixture f;
  struct Case {
    sim::AppParams params;
    int send, multi;
  } cases[] = {
      {{}, 100, 10},
      {{{"op_weight_msg_send", "0"}}, 0, 10},
      {{{"op_weight_msg_multisend", "3"}}, 100, 3},
  };
  for (const auto& c : cases) {
    auto ops = WeightedOperations(c.params, nullptr, f.ak, f.keeper);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0]->Weight(), c.send);
    EXPECT_EQ(ops[1]->Weight(), c.multi);
  }
  auto props = ProposalMsgs();
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0]->AppParamsKey(), "op_weight_msg_update_params");
  EXPECT_EQ(props[0]->DefaultWeight(), 100);
  sim::Rand r(1);
  auto msg = props[0]->MsgSimulatorFn()(r, f.ctx, {});
  EXPECT_EQ(std::string(msg->GetDescriptor()->full_name()), "halvoro.bank.v1beta1.MsgUpdateParams");
}

// The stages share one fixture and build on each other: one account, then two without coins, then
// the same two with coins that may not be sent. A no-op shows as OK false with an empty Err, which
// keeps it apart from a failed operation.
TEST(BankSimulation, NoOpAnswers) {
  Fixture f;
  auto app = baseapp::NewBaseApp("sim", core::NewNopLogger(), store::db::NewMemDB(), nullptr);
  const std::string send = "/halvoro.bank.v1beta1.MsgSend", multi = "/halvoro.bank.v1beta1.MsgMultiSend";
  // Reseeds on each call, so an answer depends on the accounts and the stored state, not on draws
  // made by an earlier call.
  auto run = [&](const sim::Operation& op, const std::vector<sim::Account>& accs) {
    sim::Rand r(3);
    return op(r, *app, f.ctx, accs, "sim-chain");
  };
  const sim::Operation sendOp = SimulateMsgSend(nullptr, f.ak, f.keeper);
  const sim::Operation multiOp = SimulateMsgMultiSend(nullptr, f.ak, f.keeper);

  // A single account: no recipient with another key can ever be drawn.
  sim::Rand ar(5);
  const std::vector<sim::Account> one = sim::RandomAccounts(ar, 1);
  for (const auto& [op, type] : {std::pair{sendOp, send}, std::pair{multiOp, multi}}) {
    sim::OperationResult res = run(op, one);
    EXPECT_FALSE(res.Msg.OK);
    EXPECT_EQ(res.Msg.Route, "bank");
    EXPECT_EQ(res.Msg.Name, type);
    EXPECT_EQ(res.Msg.Comment, "no recipient with another key");
    EXPECT_FALSE(res.Err);
  }

  // Accounts not stored: nothing to send.
  const std::vector<sim::Account> two = sim::RandomAccounts(ar, 2);
  EXPECT_EQ(run(sendOp, two).Msg.Comment, "empty coins slice");
  EXPECT_EQ(run(multiOp, two).Msg.Comment, "skip all transfers");

  // Coins only in a disabled denomination.
  for (const auto& a : two) f.Fund(a.Address, ft::Coins{NewInt64Coin("stake", 50)});
  // The accounts had to be funded first; with no coins both operations would still give the
  // answers of the stage above.
  f.keeper.SetSendEnabled(f.ctx, "stake", false);
  for (const auto& op : {sendOp, multiOp}) {
    sim::OperationResult res = run(op, two);
    EXPECT_FALSE(res.Msg.OK);
    // Searched for rather than compared whole, so the comment may carry other text around the
    // reason.
    EXPECT_NE(res.Msg.Comment.find("stake transfers are currently disabled"), std::string::npos) << res.Msg.Comment;
    EXPECT_FALSE(res.Err);
  }
}

}  // namespace
}  // namespace framework::x::bank::simulation
