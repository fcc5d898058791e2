/*
 * Tests fee collection at two levels: the default fee checker, GetTxPriority and DeductFees are
 * called directly, and the decorator is run alone, without the rest of the chain. FeeFixture
 * supplies two funded accounts, a bank and a grant keeper; the tests build transactions signed by
 * alice, run them on a context and compare error texts, priorities, balances and events. The fee
 * recipient's name is shared by the whole process, so a test that changes it has to set it back to
 * fee_collector.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"

namespace framework::x::auth::ante {
namespace {

using testutil::Env;
using testutil::NewTestKey;
using testutil::RunDecorator;
using testutil::Signer;
using testutil::TestKey;
using testutil::TxPlan;
namespace sdk = ::framework::types;

sdk::Coins FeeStake(int64_t n) { return sdk::Coins{sdk::NewInt64Coin("stake", n)}; }

// The text must parse: the expectation records a failure but does not stop the dereference after
// it.
sdk::DecCoins Prices(std::string_view text) {
  auto p = sdk::ParseDecCoins(text);
  EXPECT_TRUE(p) << text;
  return *p;
}

// Tests pass the context they gave to the decorator, since the events emitted during the run can
// be read back through it. Order is kept, so a comparison also fixes that fee comes before
// fee_payer.
std::vector<std::pair<std::string, std::string>> TxEvents(const Context& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const sdk::Event& e : ctx.EventManager()->events()) {
    if (e.Type != "tx") continue;
    for (const auto& a : e.Attributes) out.emplace_back(a.Key, a.Value);
  }
  return out;
}

// Members are built in the order written and depend on it: env and the keys must come before the
// accounts, and the decorator takes its keepers from env. Both accounts start with 10000.
struct FeeFixture {
  Env env;
  TestKey alice = NewTestKey(1), granter = NewTestKey(2);
  AccountPtr acc = env.AddAccount(alice, 10000);
  AccountPtr granter_acc = env.AddAccount(granter, 10000);
  // The null checker selects the default one, which applies the minimum gas prices.
  DeductFeeDecorator fees{env.AK, env.Bank, env.Feegrant, nullptr};

  // Alice signs, so she also pays unless the plan names another payer or a granter.
  std::shared_ptr<Tx> NewTx(TxPlan plan) const {
    return env.NewTx(std::move(plan.SignedBy(Signer(alice, acc->GetAccountNumber()))));
  }
  // Looks up fee_collector by its fixed name, not through FeeRecipientModule, so the figure does
  // not follow a change of recipient.
  uint64_t Collected(const Context& ctx) const {
    return env.Bank->Balance(ctx, *env.Keeper->GetModuleAddress("fee_collector"));
  }
};

TEST(AnteFees, MinimumGasPrices) {
  FeeFixture f;
  // Passing and failing fees sit one unit apart: 200000 gas at 0.025 needs 5000, and 200001 gas
  // needs 5000.025, rounded up to 5001. With two prices, 100000 gas needs 1000atom or 2500stake;
  // 99999photon is refused however large it is, because photon has no price.
  struct Case {
    const char* prices;
    uint64_t gas;
    sdk::Coins fee;
    const char* error;  // null: passes
  } cases[] = {
      {"0.025stake", 200000, FeeStake(4999), "insufficient fees; got: 4999stake required: 5000stake: insufficient fee"},
      {"0.025stake", 200000, FeeStake(5000), nullptr},
      {"0.025stake", 200001, FeeStake(5000), "insufficient fees; got: 5000stake required: 5001stake: insufficient fee"},
      {"0.025stake", 200001, FeeStake(5001), nullptr},
      // Either price serves; a third denomination does not; zero prices are no minimum.
      {"0.01atom,0.025stake", 100000, sdk::Coins{sdk::NewInt64Coin("atom", 1000)}, nullptr},
      {"0.01atom,0.025stake", 100000, FeeStake(2500), nullptr},
      {"0.01atom,0.025stake", 100000, sdk::Coins{sdk::NewInt64Coin("photon", 99999)},
       "insufficient fees; got: 99999photon required: 1000atom,2500stake: insufficient fee"},
      {"0.000stake", 100000, sdk::Coins{}, nullptr},
  };
  for (const Case& c : cases) {
    auto tx = f.NewTx(TxPlan().WithGas(c.gas).WithFee(c.fee));
    // The prices count only while the context is in check mode. The failing cases clear that flag
    // on the same context below, so the mode is the one thing that differs.
    const Context check = f.env.TxCtx(*tx, 1, true).WithMinGasPrices(Prices(c.prices));
    auto got = CheckTxFeeWithValidatorMinGasPrices(check, *tx);
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << c.prices << " " << c.fee.String() << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.prices << " " << c.fee.String();
      EXPECT_TRUE(errors::Is(got.error(), sdk::ErrInsufficientFee));
      EXPECT_EQ(got.error().Message(), c.error);
      // Blocks are not held to the node's prices.
      EXPECT_TRUE(CheckTxFeeWithValidatorMinGasPrices(check.WithIsCheckTx(false), *tx));
    }
  }
  // Simulation never asks the checker: priority 0 with any fee.
  auto tx = f.NewTx(TxPlan().WithGas(100).WithFee(FeeStake(1)));
  // At 1000stake a limit of 100 gas would need 100000stake against the 1 offered, so the plain run
  // is refused while the simulated run passes on the same context.
  const Context check = f.env.TxCtx(*tx, 1, true).WithMinGasPrices(Prices("1000stake"));
  EXPECT_TRUE(RunDecorator(f.fees, check, *tx, false).Err);
  HandlerResult sim = RunDecorator(f.fees, check, *tx, true);
  EXPECT_FALSE(sim.Err) << sim.Err.Message();
  EXPECT_EQ(sim.Ctx.Priority(), 0);
}

TEST(AnteFees, Priority) {
  auto a = [](int64_t n) { return sdk::Coin{"a", math::NewInt(n)}; };
  auto b = [](int64_t n) { return sdk::Coin{"b", math::NewInt(n)}; };
  // Quotients are cut, not rounded: 1000 / 300 gives 3. The second and third rows hold the same
  // coins in opposite order: 10 then 0 ends at 0, while 0 then 10 ends at 10, since a first 0
  // counts as not yet set. UINT64_MAX at gas 1 does not fit an int64 and becomes INT64_MAX.
  struct Case {
    sdk::Coins fee;
    int64_t gas;
    int64_t want;
  } cases[] = {
      {sdk::Coins{a(1000)}, 300, 3},
      {sdk::Coins{a(1000), b(10)}, 100, 0},  // the zero quotient comes last
      {sdk::Coins{b(10), a(1000)}, 100, 10},
      {sdk::Coins{a(1000), b(5000)}, 100, 10},
      {sdk::Coins{}, 100, 0},
      {sdk::Coins{sdk::Coin{"a", math::NewIntFromUint64(UINT64_MAX)}}, 1, INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTxPriority(c.fee, c.gas), c.want) << c.fee.String() << " / " << c.gas;

  // A zero gas limit with a fee (genesis transactions): Int's recoverable
  // abort, never a division trap.
  try {
    GetTxPriority(sdk::Coins{a(1)}, 0);
    ADD_FAILURE() << "no abort";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "Division by zero");
  }
  // Through the decorator the priority lands on the context.
  FeeFixture f;
  auto tx = f.NewTx(TxPlan().WithGas(300).WithFee(FeeStake(1000)));
  HandlerResult r = RunDecorator(f.fees, f.env.TxCtx(*tx), *tx);
  ASSERT_FALSE(r.Err) << r.Err.Message();
  // Read from the returned context, which is the one handed on to the next handler; 1000 / 300 is
  // again 3.
  EXPECT_EQ(r.Ctx.Priority(), 3);
}

TEST(AnteFees, PaymentAndGrants) {
  FeeFixture f;
  const std::string collector_text = f.env.Keeper->GetModuleAddress("fee_collector")->String();
  (void)collector_text;
  // The allowance of 1000 covers the one case that draws on it, for 400. It runs from granter to
  // alice, so the self-granter case has none and must pass without.
  f.env.Feegrant->Grant(f.granter.Address, f.alice.Address, FeeStake(1000));
  // alice_pays and granter_pays are the expected drops in balance, 0 where the fee is refused.
  // payer_text is the account charged, so it is the granter's where the grant is used.
  struct Case {
    const char* name;
    TxPlan plan;
    const char* error;
    uint64_t alice_pays, granter_pays;
    std::string payer_text;
  } cases[] = {
      {"own fee", TxPlan().WithFee(FeeStake(300)), nullptr, 300, 0, f.alice.Text},
      {"self-granter, no allowance asked", TxPlan().WithFee(FeeStake(300)).WithGranter(f.alice.Address.Bytes()), nullptr,
       300, 0, f.alice.Text},
      {"granter with allowance", TxPlan().WithFee(FeeStake(400)).WithGranter(f.granter.Address.Bytes()), nullptr, 0, 400,
       f.granter.Text},
      {"empty fee", TxPlan(), nullptr, 0, 0, f.alice.Text},
      {"short balance", TxPlan().WithFee(FeeStake(20000)), "insufficient funds", 0, 0, ""},
      {"zero gas", TxPlan().WithGas(0).WithFee(FeeStake(1)), "must provide positive gas: invalid gas limit", 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto tx = f.NewTx(c.plan);
    const Context ctx = f.env.TxCtx(*tx);
    // Balances are read again for each case and only differences are compared, so the expected
    // figures hold whether or not earlier payments are still in the store.
    const uint64_t alice_before = f.env.Bank->Balance(ctx, f.alice.Address);
    const uint64_t granter_before = f.env.Bank->Balance(ctx, f.granter.Address);
    const uint64_t collected_before = f.Collected(ctx);
    HandlerResult r = RunDecorator(f.fees, ctx, *tx);
    if (c.error != nullptr) {
      ASSERT_TRUE(r.Err) << c.name;
      const std::string text = r.Err.Message();
      // Compares just the end of the text: wrapping puts the details in front and the kind of
      // error last, so the bank's wording for the short balance stays out of the test.
      EXPECT_EQ(text.substr(text.size() - std::string_view(c.error).size()), c.error) << c.name << ": " << text;
      // The event is emitted after the payment, so a refused fee must leave none behind.
      EXPECT_TRUE(TxEvents(ctx).empty()) << c.name;
    } else {
      ASSERT_FALSE(r.Err) << c.name << ": " << r.Err.Message();
      const std::string fee_text = c.plan.Fee.String();
      EXPECT_EQ(TxEvents(ctx), (std::vector<std::pair<std::string, std::string>>{{"fee", fee_text},
                                                                                  {"fee_payer", c.payer_text}}))
          << c.name;
    }
    EXPECT_EQ(alice_before - f.env.Bank->Balance(ctx, f.alice.Address), c.alice_pays) << c.name;
    EXPECT_EQ(granter_before - f.env.Bank->Balance(ctx, f.granter.Address), c.granter_pays) << c.name;
    // What the payers lost has to arrive at the collector in full.
    EXPECT_EQ(f.Collected(ctx) - collected_before, c.alice_pays + c.granter_pays) << c.name;
  }
  // At genesis a zero gas limit is allowed.
  auto genesis = f.NewTx(TxPlan().WithGas(0));
  // The 0 passed to TxCtx is the block height; the table above refused the same zero limit at a
  // later height.
  EXPECT_FALSE(RunDecorator(f.fees, f.env.TxCtx(*genesis, 0), *genesis).Err);
}

TEST(AnteFees, RefusalsNameTheParties) {
  FeeFixture f;
  // Addresses whose bytes are not text: the log must stay valid UTF-8.
  const AccAddress stranger(core::Bytes("\x01\xff" "stranger-bytes-01", 19) + "\x80");
  // The stranger has granted nothing, so the run fails at the allowance, before the stranger's
  // missing account could be noticed.
  auto no_grant = f.NewTx(TxPlan().WithFee(FeeStake(5)).WithGranter(stranger.Bytes()));
  HandlerResult r = RunDecorator(f.fees, f.env.TxCtx(*no_grant), *no_grant);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.Message(), "\\x01\\xffstranger-bytes-01\\x80 does not allow to pay fees for " +
                                 ante::EscapeBytes(f.alice.Address.Bytes()) + ": fee-grant not found: not found");

  // As payer, with no granter named, the same address skips the grant step and fails at the
  // account lookup instead. That alice signs makes no difference, as the decorator alone does not
  // look at signatures.
  auto missing_payer = f.NewTx(TxPlan().WithFee(FeeStake(5)).WithPayer(stranger.Bytes()));
  r = RunDecorator(f.fees, f.env.TxCtx(*missing_payer), *missing_payer);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(errors::Is(r.Err, sdk::ErrUnknownAddress));
  EXPECT_EQ(r.Err.Message(), "fee payer address: \\x01\\xffstranger-bytes-01\\x80 does not exist: unknown address");
  for (const std::string& text : {r.Err.Message()}) {
    // Printable ASCII is stricter than valid UTF-8, so one raw address byte outside that range is
    // enough to fail.
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << text;
  }

  // Without a grant keeper the same transaction is refused before an allowance is looked for, so
  // the error names neither party.
  DeductFeeDecorator no_grants(f.env.AK, f.env.Bank, nullptr, nullptr);
  r = RunDecorator(no_grants, f.env.TxCtx(*no_grant), *no_grant);
  EXPECT_EQ(r.Err.Message(), "fee grants are not enabled: invalid request");

  DeductFeeDecorator elsewhere = f.fees.WithFeeRecipientModule("treasury");
  EXPECT_EQ(FeeRecipientModule(), "treasury");
  // This payer has no account either, but the recipient is tested first, so the recipient's error
  // is the one returned.
  r = RunDecorator(elsewhere, f.env.TxCtx(*missing_payer), *missing_payer);
  EXPECT_EQ(r.Err.Message(), "fee recipient module account (treasury) has not been set");
  // WithFeeRecipientModule has changed the process-wide name, and later tests in this process
  // expect fees to go to fee_collector.
  SetFeeRecipientModule("fee_collector");
  // The empty name throws before the shared name is written, so nothing has to be restored after
  // it.
  EXPECT_THROW(f.fees.WithFeeRecipientModule(""), errors::Panic);

  // An invalid fee set never reaches the bank.
  Context ctx = f.env.TxCtx(*missing_payer);
  // Both amounts are positive; what makes the set invalid is its order, since atom must come
  // before stake.
  EXPECT_EQ(DeductFees(*f.env.Bank, ctx, *f.acc, sdk::Coins{sdk::NewInt64Coin("stake", 1), sdk::NewInt64Coin("atom", 1)})
                .Message(),
            "invalid fee amount: 1stake,1atom: insufficient fee");
}

}  // namespace
}  // namespace framework::x::auth::ante
