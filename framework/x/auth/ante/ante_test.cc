#include "framework/x/auth/ante/ante.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::auth::ante {
namespace {

using testutil::Env;
using testutil::NewTestKey;
using testutil::Signer;
using testutil::TestKey;
using testutil::TxSpec;
namespace sdk = ::framework::types;

sdk::Coins Stake(int64_t n) { return sdk::Coins{sdk::NewInt64Coin("stake", n)}; }

HandlerOptions OptionsOf(const Env& env) {
  HandlerOptions o;
  o.AccountKeeper = env.AK;
  o.BankKeeper = env.Bank;
  o.FeegrantKeeper = env.Feegrant;
  o.SignModeHandler = std::shared_ptr<const x::tx::signing::HandlerMap>(env.TxConfig, &env.TxConfig->SignModeHandler());
  return o;
}

// A context ready for the chain: the transaction's bytes and its own events.
Context TxCtx(const Env& env, const Tx& tx, int64_t height = 1, bool check = false) {
  return env.Ctx(height, check).WithTxBytes(env.Encode(tx)).WithEventManager(std::make_shared<sdk::EventManager>());
}

TEST(AnteChain, SignedSendPaysFeeAndTakesSequence) {
  Env env;
  const TestKey alice = NewTestKey(1);
  const AccountPtr acc = env.AddAccount(alice);
  auto ante = NewAnteHandler(OptionsOf(env));
  ASSERT_TRUE(ante);
  auto tx = env.NewTx(TxSpec().WithFee(Stake(5000)).SignedBy(Signer(alice, acc->GetAccountNumber())));
  const Context ctx = TxCtx(env, *tx);
  HandlerResult r = (*ante)(ctx, *tx, false);
  ASSERT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(env.Account(alice.Address)->GetSequence(), 1u);
  EXPECT_TRUE(env.Account(alice.Address)->GetPubKey()->Equals(*alice.Pub));
  EXPECT_EQ(env.Bank->Balance(ctx, *env.Keeper->GetModuleAddress("fee_collector")), 5000u);
  EXPECT_EQ(env.Bank->Balance(ctx, alice.Address), 1000000u - 5000u);
  EXPECT_EQ(r.Ctx.GasMeter()->Limit(), 200000u);

  // The same bytes again: the sequence has moved on.
  r = (*ante)(TxCtx(env, *tx), *tx, false);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.Message(), "account sequence mismatch, expected 1, got 0: incorrect account sequence");
}

TEST(AnteChain, MissingPartsAreRefused) {
  Env env;
  struct Case {
    void (*drop)(HandlerOptions&);
    const char* text;
  } cases[] = {
      {[](HandlerOptions& o) { o.AccountKeeper = nullptr; }, "account keeper is required for ante builder"},
      {[](HandlerOptions& o) { o.BankKeeper = nullptr; }, "bank keeper is required for ante builder"},
      {[](HandlerOptions& o) { o.SignModeHandler = nullptr; }, "sign mode handler is required for ante builder"},
  };
  for (const Case& c : cases) {
    HandlerOptions o = OptionsOf(env);
    c.drop(o);
    auto ante = NewAnteHandler(o);
    ASSERT_FALSE(ante);
    EXPECT_TRUE(errors::Is(ante.error(), sdk::ErrLogic));
    EXPECT_EQ(ante.error().Message(), std::string(c.text) + ": internal logic error");
  }
}

}  // namespace
}  // namespace framework::x::auth::ante
