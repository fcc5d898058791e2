// Signing and delivering simulated messages through the real engine, the
// ante chain and the accounts keeper (the ante chain's application fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/testutil/sims/tx_helpers.h"
#include "framework/types/errors.h"
#include "framework/types/simulation/golden_test.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/simulation/util.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::simulation {
namespace {

namespace at = ::framework::x::auth::ante::testutil;
using types::Coins;

// Adapts the real accounts keeper to the narrow interface a delivery takes, and shares ownership
// of it so the keeper outlives the input.
class KeeperView final : public AccountKeeper {
 public:
  explicit KeeperView(std::shared_ptr<auth::keeper::AccountKeeper> k) : k_(std::move(k)) {}
  auth::types::AccountPtr GetAccount(const types::Context& ctx, const types::AccAddress& addr) const override {
    return k_->GetAccount(ctx, addr);
  }

 private:
  std::shared_ptr<auth::keeper::AccountKeeper> k_;
};

// The stub bank's balances of the two denominations these tests use.
class BankView final : public BankKeeper {
 public:
  explicit BankView(std::shared_ptr<at::StubBank> b) : b_(std::move(b)) {}
  Coins SpendableCoins(const types::Context& ctx, const types::AccAddress& addr) const override {
    Coins out;
    // The names are in alphabetical order and zero balances are skipped, so the result is sorted
    // and holds no zero coins.
    for (const char* denom : {"other", "stake"}) {
      if (uint64_t v = b_->Balance(ctx, addr, denom)) out.push_back({denom, math::NewIntFromUint64(v)});
    }
    return out;
  }

 private:
  std::shared_ptr<at::StubBank> b_;
};

// Copies the key pair and both address forms. The keeper look-up uses Address, while AddressBech32
// appears in the "not found" error.
simtypes::Account SimAccountOf(const at::TestKey& k) {
  simtypes::Account a;
  a.PrivKey = k.Priv;
  a.PubKey = k.Pub;
  a.Address = k.Address;
  a.AddressBech32 = k.Text;
  return a;
}

// Alice and bob get accounts with 1000 "stake" each at genesis. The stranger gets none, which
// makes it both the recipient of each message and the signer for the missing-account case.
struct DeliveryFixture {
  at::AnteApp app;
  at::TestKey alice = at::NewTestKey(1), bob = at::NewTestKey(2), stranger = at::NewTestKey(3);
  types::Context ctx;
  simtypes::Rand r{12};

  DeliveryFixture() {
    app.Genesis({alice, bob}, 1000);
    olvenar::types::Header h;
    h.set_chain_id(baseapp::testutil::kChainID);
    h.set_height(2);
    // Balance, FeeCollected and Sequence read through this same context after a delivery and see
    // its effects, so the tests need no new context between deliveries.
    ctx = app.App().NewNextBlockContext(h);
  }

  // The amount goes into both the message and CoinsSpentInMsg, so the random-fee path subtracts
  // exactly what the message sends. R, App and TxGen point into the fixture, which must therefore
  // outlive the input. Cdc stays null.
  OperationInput Input(const at::TestKey& signer, uint64_t amount) {
    OperationInput in;
    in.R = &r;
    in.App = &app.App();
    in.TxGen = app.TxConfig.get();
    in.Msg = baseapp::testutil::Fixture::Send(signer.Text, stranger.Text, amount);
    in.CoinsSpentInMsg = Coins{std::vector<types::Coin>{{"stake", math::NewIntFromUint64(amount)}}};
    in.Context = ctx;
    in.SimAccount = SimAccountOf(signer);
    in.AccountKeeper = std::make_shared<KeeperView>(app.Keeper);
    in.Bankkeeper = std::make_shared<BankView>(app.Bank);
    in.ModuleName = "bank";
    return in;
  }
  uint64_t Balance(const at::TestKey& k, const char* denom = "stake") const {
    return app.Bank->Balance(ctx, k.Address, denom);
  }
  uint64_t FeeCollected(const char* denom) const { return app.Bank->Balance(ctx, app.FeeCollector(), denom); }
  // The account is dereferenced without a null test, so pass only a key that has a stored account,
  // such as alice or bob.
  uint64_t Sequence(const at::TestKey& k) const { return app.Keeper->GetAccount(ctx, k.Address)->GetSequence(); }
};

TEST(SimManager, GenSignedMockTxMemosAndErrors) {
  DeliveryFixture f;
  const auto golden = types::simulation::testing::ReadGolden(std::string(QV_SIM_TESTDATA) + "/sim_oracle.txt");
  // A generator of its own, seeded to match the oracle entry, keeps the memos independent of the
  // fixture's r.
  simtypes::Rand r(31);
  std::vector<std::string> memos;
  for (int i = 0; i < 3; ++i) {
    // The transaction is signed but not delivered, so the addresses "a" and "b" need not be real.
    auto tx = testutil::sims::GenSignedMockTx(r, *f.app.TxConfig, {baseapp::testutil::Fixture::Send("a", "b", 1)},
                                              Coins{}, 100, "chain", {0}, {0}, {f.alice.Priv});
    ASSERT_TRUE(tx.has_value()) << tx.error().Message();
    // The brackets keep an empty memo visible in the joined text.
    memos.push_back("[" + (*tx)->GetMemo() + "]");
    EXPECT_EQ((*tx)->GetGas(), 100u);
  }
  EXPECT_EQ(types::simulation::testing::Join(memos), golden.at("mock memo seed=31"));

  // Fewer account numbers or sequences than keys: an error, nothing drawn.
  simtypes::Rand a(5), ref(5);
  // Two keys are passed both times: first with one number and two sequences, then with two numbers
  // and one sequence.
  for (auto [nums, seqs] : std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>>{
           {{0}, {0, 0}}, {{0, 0}, {0}}}) {
    auto tx = testutil::sims::GenSignedMockTx(a, *f.app.TxConfig, {}, Coins{}, 1, "c", nums, seqs,
                                              {f.alice.Priv, f.bob.Priv});
    ASSERT_FALSE(tx.has_value());
    EXPECT_NE(tx.error().Message().find("2 keys but"), std::string::npos) << tx.error().Message();
  }
  // Equal next values show that both refusals came before any draw.
  EXPECT_EQ(a.Uint64(), ref.Uint64());
}

TEST(SimManager, GenAndDeliverTx) {
  DeliveryFixture f;
  // Signed as the stored account and run through the ante chain: the
  // signature verifies, the sequence moves, the message executes.
  auto in = f.Input(f.alice, 100);
  auto fee = Coins{std::vector<types::Coin>{{"stake", math::NewInt(10)}}};
  auto res = GenAndDeliverTx(in, fee);
  ASSERT_FALSE(res.Err) << res.Err.Message();
  EXPECT_TRUE(res.Msg.OK);
  EXPECT_EQ(res.Msg.Name, "/testpb.MsgSend");
  EXPECT_TRUE(res.FutureOps.empty());
  EXPECT_EQ(f.Sequence(f.alice), 1u);
  // 1000 less the 100 sent and the fee of 10.
  EXPECT_EQ(f.Balance(f.alice), 890u);
  EXPECT_EQ(f.FeeCollected("stake"), 10u);

  // A second delivery signs with the new sequence.
  ASSERT_FALSE(GenAndDeliverTx(f.Input(f.alice, 1), Coins{}).Err);
  // This works only because the stored sequence is read again: the transaction is signed with 1,
  // and delivery moves it to 2.
  EXPECT_EQ(f.Sequence(f.alice), 2u);

  // A message the chain refuses: the no-op record with the error.
  auto refused = GenAndDeliverTx(f.Input(f.alice, 5000), Coins{});
  // Alice has 890 - 1 = 889 left, so signing succeeds and it is the delivery of 5000 that fails.
  EXPECT_TRUE(refused.Err);
  EXPECT_EQ(refused.Msg.Comment, "unable to deliver tx");
  EXPECT_FALSE(refused.Msg.OK);
  EXPECT_FALSE(refused.Msg.Msg.has_value());

  // A signer without a stored account: "account not found", nothing drawn.
  simtypes::Rand ref(12);
  // The earlier deliveries drew from f.r, so it is reseeded to line up with ref.
  f.r = simtypes::Rand(12);
  // The unary plus turns each lambda into a plain function pointer. Without it the two lambdas
  // have different types and the list's element type cannot be deduced.
  for (auto* fn : {+[](const OperationInput& i) { return GenAndDeliverTx(i, Coins{}); },
                   +[](const OperationInput& i) { return GenAndDeliverTxWithRandFees(i); }}) {
    auto none = fn(f.Input(f.stranger, 1));
    EXPECT_TRUE(errors::Is(none.Err, types::ErrUnknownAddress)) << none.Err.Message();
    EXPECT_EQ(none.Msg.Comment, "account not found");
    // The route is the input's ModuleName, and the name is the message's type URL.
    EXPECT_EQ(none.Msg.Route, "bank");
    EXPECT_EQ(none.Msg.Name, "/testpb.MsgSend");
  }
  EXPECT_EQ(f.r.Uint64(), ref.Uint64());
}

TEST(SimManager, GenAndDeliverTxWithRandFees) {
  DeliveryFixture f;
  // A second denomination gives the fee a source when the message spends all the "stake".
  f.app.Bank->SetBalance(f.ctx, f.alice.Address, 50, "other");

  // More than the balance of one denomination: no-op, no error.
  auto over = GenAndDeliverTxWithRandFees(f.Input(f.alice, 1001));
  // The 50 "other" cannot make up for the one missing "stake". Nothing is delivered, so both
  // balances are unchanged for the next case.
  EXPECT_FALSE(over.Err);
  EXPECT_FALSE(over.Msg.OK);
  EXPECT_EQ(over.Msg.Comment, "message doesn't leave room for fees");

  // The whole "stake" balance: the fee comes from what remains ("other").
  auto all = GenAndDeliverTxWithRandFees(f.Input(f.alice, 1000));
  ASSERT_FALSE(all.Err) << all.Err.Message();
  EXPECT_TRUE(all.Msg.OK);
  EXPECT_EQ(f.Balance(f.alice), 0u);
  EXPECT_GT(f.FeeCollected("other"), 0u);
  // The fee's size is random, so the test checks that fee and remainder still add up to 50 instead
  // of expecting a fixed amount.
  EXPECT_EQ(f.FeeCollected("other") + f.Balance(f.alice, "other"), 50u);
  EXPECT_EQ(f.FeeCollected("stake"), 0u);

  // Exactly everything: delivered without a fee.
  auto exact = GenAndDeliverTxWithRandFees(f.Input(f.bob, 1000));
  // Bob holds only "stake", so 1000 - 1000 leaves no coins to draw from, and RandomFees answers
  // with no fee and no error.
  ASSERT_FALSE(exact.Err) << exact.Err.Message();
  EXPECT_TRUE(exact.Msg.OK);
  EXPECT_EQ(f.FeeCollected("stake"), 0u);
  // The sequence moved, which shows that the transaction went through the ante chain even without
  // a fee.
  EXPECT_EQ(f.Sequence(f.bob), 1u);
}

}  // namespace
}  // namespace framework::x::simulation
