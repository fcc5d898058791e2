/*
 * Checks the ante chain at two levels: the whole chain built by NewAnteHandler, and single
 * decorators run alone through RunDecorator or linked in pairs by ChainAnteDecorators. Each test
 * builds its own Env, adds accounts for deterministic test keys, describes a transaction with a
 * TxPlan and inspects the error, the returned context or the stored state. State written by one
 * run stays in the Env, so the order of runs inside a test matters. Error texts are compared in
 * full, which pins both the wording and the order in which wrapped messages are joined.
 */
#include "framework/x/auth/ante/ante.h"

#include <gtest/gtest.h>

#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/tx/testing.h"
#include "framework/types/errors.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::auth::ante {
namespace {

using testutil::Env;
using testutil::NewTestKey;
using testutil::Signer;
using testutil::TestKey;
using testutil::TxPlan;
namespace sdk = ::framework::types;

sdk::Coins Stake(int64_t n) { return sdk::Coins{sdk::NewInt64Coin("stake", n)}; }

// Starts from a complete set of required parts, leaving the checkers, the gas consumer and the
// preverifier unset so that the defaults apply. The sign mode handler is an aliasing pointer: it
// points at the map inside TxConfig but shares ownership of TxConfig, so the map can't be
// destroyed while the options or a chain built from them hold it.
HandlerOptions OptionsOf(const Env& env) {
  HandlerOptions o;
  o.AccountKeeper = env.AK;
  o.BankKeeper = env.Bank;
  o.FeegrantKeeper = env.Feegrant;
  o.SignModeHandler = std::shared_ptr<const x::tx::signing::HandlerMap>(env.TxConfig, &env.TxConfig->SignModeHandler());
  return o;
}

// The default height of 1 matters: at height 0 the set-up decorator treats the run as genesis and
// installs an infinite meter.
Context TxCtx(const Env& env, const Tx& tx, int64_t height = 1, bool check = false) {
  return env.TxCtx(tx, height, check);
}

// The one success path through all twelve decorators. The account is added without its key, so the
// later public key check proves that the chain stored it.
TEST(AnteChain, SignedSendPaysFeeAndTakesSequence) {
  Env env;
  const TestKey alice = NewTestKey(1);
  const AccountPtr acc = env.AddAccount(alice);
  auto ante = NewAnteHandler(OptionsOf(env));
  ASSERT_TRUE(ante);
  auto tx = env.NewTx(TxPlan().WithFee(Stake(5000)).SignedBy(Signer(alice, acc->GetAccountNumber())));
  const Context ctx = TxCtx(env, *tx);
  HandlerResult r = (*ante)(ctx, *tx, false);
  ASSERT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(env.Account(alice.Address)->GetSequence(), 1u);
  EXPECT_TRUE(env.Account(alice.Address)->GetPubKey()->Equals(*alice.Pub));
  // Balances are read through the context passed in, not through r.Ctx, so the chain's writes must
  // be visible to the caller.
  EXPECT_EQ(env.Bank->Balance(ctx, *env.Keeper->GetModuleAddress("fee_collector")), 5000u);
  EXPECT_EQ(env.Bank->Balance(ctx, alice.Address), 1000000u - 5000u);
  EXPECT_EQ(r.Ctx.GasMeter()->Limit(), 200000u);

  // The same bytes again: the sequence has moved on.
  r = (*ante)(TxCtx(env, *tx), *tx, false);
  // "expected" is the account's sequence, now 1, and "got" is the one the transaction was signed
  // with, 0.
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.Message(), "account sequence mismatch, expected 1, got 0: incorrect account sequence");
}

TEST(AnteChain, MissingPartsAreRefused) {
  Env env;
  struct Case {
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*drop)(HandlerOptions&);
    const char* text;
  } cases[] = {
      {[](HandlerOptions& o) { o.AccountKeeper = nullptr; }, "account keeper is required for ante builder"},
      {[](HandlerOptions& o) { o.BankKeeper = nullptr; }, "bank keeper is required for ante builder"},
      {[](HandlerOptions& o) { o.SignModeHandler = nullptr; }, "sign mode handler is required for ante builder"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case keep exactly one part missing, so each error can be traced to
    // one null. The fee grant keeper has no case because it may be absent.
    HandlerOptions o = OptionsOf(env);
    c.drop(o);
    auto ante = NewAnteHandler(o);
    ASSERT_FALSE(ante);
    EXPECT_TRUE(errors::Is(ante.error(), sdk::ErrLogic));
    EXPECT_EQ(ante.error().Message(), std::string(c.text) + ": internal logic error");
  }
}

// ---- the transaction-level decorators -----------------------------------------------

Context WithMaxGas(const Context& ctx, int64_t max_gas) {
  // Only the block's max gas is set; other consensus parameters keep their protobuf defaults,
  // which replace whatever the context held.
  olvenar::types::ConsensusParams cp;
  cp.mutable_block()->set_max_gas(max_gas);
  return ctx.WithConsensusParams(cp);
}

// Member order matters: acc is initialized from env and alice, so both must be declared before it.
// NewTx adds alice as signer to whatever plan it gets, so callers pass plans without signers.
struct SetUpFixture {
  Env env;
  TestKey alice = NewTestKey(1);
  AccountPtr acc = env.AddAccount(alice);
  std::shared_ptr<ante::Tx> NewTx(TxPlan plan = {}) const {
    return env.NewTx(std::move(plan.SignedBy(Signer(alice, acc->GetAccountNumber()))));
  }
};

TEST(AnteSetUpContext, BlockGasLimit) {
  SetUpFixture f;
  struct Case {
    int64_t max_gas;
    uint64_t gas;
    // Limits of 0 and -1 both mean no block limit, even for 2^62 gas. The bound is inclusive: 100
    // passes against 100, 101 does not.
    bool fails;
  } cases[] = {{0, 1ull << 62, false}, {-1, 1ull << 62, false}, {100, 100, false}, {100, 101, true}};
  for (const Case& c : cases) {
    auto tx = f.NewTx(TxPlan().WithGas(c.gas));
    // Simulation lifts the transaction's own gas limit but not the block's, so both modes must
    // give the same outcome.
    for (bool simulate : {false, true}) {
      HandlerResult r = testutil::RunDecorator(SetUpContextDecorator(), WithMaxGas(TxCtx(f.env, *tx), c.max_gas), *tx, simulate);
      EXPECT_EQ(static_cast<bool>(r.Err), c.fails) << c.max_gas << " " << c.gas << " " << simulate;
      if (c.fails) {
        EXPECT_TRUE(errors::Is(r.Err, sdk::ErrInvalidGasLimit));
        EXPECT_EQ(r.Err.Message(), "tx gas limit 101 exceeds block max gas 100: invalid gas limit");
        EXPECT_FALSE(r.Ctx.IsZero());  // its own context, with the new meter
      }
    }
  }
}

TEST(AnteSetUpContext, MeterPerModeAndOutOfGas) {
  SetUpFixture f;
  auto tx = f.NewTx(TxPlan().WithGas(2000));
  // Limited at a height above 0, infinite in simulate mode and at genesis.
  EXPECT_EQ(testutil::RunDecorator(SetUpContextDecorator(), TxCtx(f.env, *tx), *tx).Ctx.GasMeter()->Limit(), 2000u);
  // The size charge supplies the consumption: at 10 gas a byte, a transaction over 200 bytes
  // exceeds its limit of 2000.
  const AnteHandler chain = ChainAnteDecorators(
      {std::make_shared<SetUpContextDecorator>(), std::make_shared<ConsumeTxSizeGasDecorator>(f.env.AK)});
  for (auto [height, simulate] : {std::pair{int64_t{1}, true}, std::pair{int64_t{0}, false}}) {
    HandlerResult r = chain(TxCtx(f.env, *tx, height), *tx, simulate);
    EXPECT_FALSE(r.Err) << r.Err.Message();
    // Using more than 2000 without an error is what shows the meter is not limited by the
    // transaction's gas.
    EXPECT_GT(r.Ctx.GasMeter()->GasConsumed(), 2000u);
  }
  // A size charge past the limit comes back as out of gas, with the meter.
  HandlerResult r = chain(TxCtx(f.env, *tx), *tx, false);
  ASSERT_TRUE(errors::Is(r.Err, sdk::ErrOutOfGas));
  // Read from the meter because it depends on the encoded length. It includes the charge that
  // crossed the limit, hence more than 2000.
  const uint64_t used = r.Ctx.GasMeter()->GasConsumed();
  EXPECT_GT(used, 2000u);
  EXPECT_EQ(r.Err.Message(),
            "out of gas in location: txSize; gasWanted: 2000, gasUsed: " + std::to_string(used) + ": out of gas");
}

TEST(AnteSetUpContext, GasProductsNeverWrap) {
  // Without the check, 2^63 × an even size wraps to a charge of 0.
  struct Case {
    uint64_t per_byte, sig_limit;
    bool multisig_account;
  } cases[] = {{1ull << 63, 7, false}, {10, 1ull << 62, true}};
  // The first case overflows on the size charge itself. The second overflows in the simulated
  // multisignature estimate, where the signature limit is a factor: 10 times 2^62 is already 2.5
  // times 2^64.
  for (const Case& c : cases) {
    testutil::EnvOptions o;
    o.AuthParams.TxSizeCostPerByte = c.per_byte;
    o.AuthParams.TxSigLimit = c.sig_limit;
    Env env(o);
    TestKey key = NewTestKey(1);
    if (c.multisig_account) {
      key = testutil::KeyOf(crypto::multisig::NewLegacyLodexPubKey(2, {NewTestKey(2).Pub, NewTestKey(3).Pub, NewTestKey(4).Pub}));
    }
    env.AddAccount(key, 0, true);
    // Left unsigned so that simulate mode has an incomplete signature to estimate.
    auto tx = env.NewTx(TxPlan().SignedBy(Signer(key, 0).Unsigned()));
    core::Bytes bytes = env.Encode(*tx);
    // Parity decides the wrapped value: 302 times 2^63 is 0 modulo 2^64, while 301 times 2^63
    // leaves 2^63. The size is charged on the context's bytes, so padding them doesn't disturb the
    // transaction.
    if (bytes.size() % 2) bytes.push_back('\0');
    const Context ctx = TxCtx(env, *tx).WithTxBytes(bytes);
    // The decorator runs without the set-up decorator in front, so the overflow arrives here as an
    // exception.
    try {
      testutil::RunDecorator(ConsumeTxSizeGasDecorator(env.AK), ctx, *tx, true);
      ADD_FAILURE() << "no overflow signal for " << c.per_byte << " " << c.sig_limit;
    } catch (const errors::ErrorGasOverflow& e) {
      EXPECT_EQ(e.descriptor(), "txSize");
    }
  }
}

TEST(AnteSetUpContext, Timeouts) {
  SetUpFixture f;
  const sdk::Time block_time = sdk::Time::Date(2024, 3, 5, 6, 7, 8, 9);
  struct Case {
    uint64_t timeout_height;
    std::optional<sdk::Time> timeout;
    const char* error;
  } cases[] = {
      {1, std::nullopt, nullptr},
      {0, block_time, nullptr},
      {1, sdk::Time::Unix(block_time.UnixSeconds() + 1, 0), nullptr},
      {0, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    TxPlan plan = TxPlan().WithTimeoutHeight(c.timeout_height);
    if (c.timeout) plan.WithTimeout(*c.timeout);
    auto tx = f.NewTx(plan);
    HandlerResult r = testutil::RunDecorator(TxTimeoutHeightDecorator(), TxCtx(f.env, *tx).WithBlockTime(block_time), *tx);
    EXPECT_FALSE(r.Err) << r.Err.Message();
  }
  // The next block, and one nanosecond after the timeout.
  auto late_height = f.NewTx(TxPlan().WithTimeoutHeight(1));
  HandlerResult r = testutil::RunDecorator(TxTimeoutHeightDecorator(), TxCtx(f.env, *late_height, 2), *late_height);
  EXPECT_EQ(r.Err.Message(), "block height: 2, timeout height: 1: tx timeout height");
  auto late_time = f.NewTx(TxPlan().WithTimeout(sdk::Time::Date(2024, 3, 5, 6, 7, 8, 8)));
  r = testutil::RunDecorator(TxTimeoutHeightDecorator(), TxCtx(f.env, *late_time).WithBlockTime(block_time), *late_time);
  EXPECT_TRUE(errors::Is(r.Err, sdk::ErrTxTimeout));
  EXPECT_EQ(r.Err.Message(),
            "block time: 2024-03-05 06:07:08.000000009 +0000 UTC, timeout timestamp: 2024-03-05 06:07:08.000000008 "
            "+0000 UTC: tx timeout");
}

TEST(AnteSetUpContext, MemoIsMeasuredInBytes) {
  SetUpFixture f;
  std::string two_byte;
  // Each character takes two bytes in UTF-8, so 128 of them fill the limit of 256 exactly. One
  // more gives 258 bytes, though only 129 characters.
  for (int i = 0; i < 128; ++i) two_byte += "\xc3\xa9";
  auto ok = f.NewTx(TxPlan().WithMemo(two_byte));
  EXPECT_FALSE(testutil::RunDecorator(ValidateMemoDecorator(f.env.AK), TxCtx(f.env, *ok), *ok).Err);
  auto too_long = f.NewTx(TxPlan().WithMemo(two_byte + "\xc3\xa9"));
  EXPECT_EQ(testutil::RunDecorator(ValidateMemoDecorator(f.env.AK), TxCtx(f.env, *too_long), *too_long).Err.Message(),
            "maximum number of characters is 256 but received 258 characters: memo too large");
}

TEST(AnteSetUpContext, ExtensionOptionsAndValidateBasic) {
  SetUpFixture f;
  codec::types::Any option;
  option.TypeUrl = "/testpb.Dog";
  auto critical = f.NewTx();
  critical->SetExtensionOptions({option});
  auto non_critical = f.NewTx();
  non_critical->SetNonCriticalExtensionOptions({option});
  const Context ctx = TxCtx(f.env, *critical);
  HandlerResult r = testutil::RunDecorator(RejectExtensionOptionsDecorator(), ctx, *critical);
  EXPECT_TRUE(errors::Is(r.Err, sdk::ErrUnknownExtensionOptions));
  EXPECT_EQ(r.Err.Message(), "unknown extension options");
  // Non-critical options pass even with no checker set, which refuses every critical one.
  EXPECT_FALSE(testutil::RunDecorator(RejectExtensionOptionsDecorator(), ctx, *non_critical).Err);
  auto accept = [](const codec::types::Any& a) { return a.TypeUrl == "/testpb.Dog"; };
  EXPECT_FALSE(testutil::RunDecorator(RejectExtensionOptionsDecorator(accept), ctx, *critical).Err);

  // A transaction without signatures fails its own checks, except on re-check.
  auto unsigned_tx = f.env.NewTx(TxPlan().WithMsgs({sdk::tx::testing::Send(f.alice.Text.c_str(), f.alice.Text.c_str())}));
  // This transaction comes straight from the Env because the fixture's NewTx would have signed it.
  r = testutil::RunDecorator(ValidateBasicDecorator(), ctx, *unsigned_tx);
  EXPECT_TRUE(errors::Is(r.Err, sdk::ErrNoSignatures)) << r.Err.Message();
  EXPECT_FALSE(testutil::RunDecorator(ValidateBasicDecorator(), ctx.WithIsReCheckTx(true), *unsigned_tx).Err);
}

TEST(AnteSetUpContext, SizeGasAndSimulatedSignatures) {
  Env env;
  const TestKey keyless = NewTestKey(1), keyed = NewTestKey(2);
  const TestKey multi = testutil::KeyOf(
      crypto::multisig::NewLegacyLodexPubKey(2, {NewTestKey(3).Pub, NewTestKey(4).Pub, NewTestKey(5).Pub}));
  env.AddAccount(keyless);
  env.AddAccount(keyed, 0, true);
  env.AddAccount(multi, 0, true);
  const ConsumeTxSizeGasDecorator d(env.AK);
  // Returns only the gas recorded under "txSize". The bytes are passed separately from the
  // transaction, so the size charge and the signature estimate can be measured apart.
  auto consumed = [&](const Tx& tx, core::BytesView bytes, bool simulate) {
    auto meter = std::make_shared<testutil::RecordingGasMeter>();
    Context ctx = TxCtx(env, tx).WithTxBytes(core::Bytes(bytes)).WithGasMeter(meter);
    HandlerResult r = testutil::RunDecorator(d, ctx, const_cast<Tx&>(tx), simulate);
    EXPECT_FALSE(r.Err) << r.Err.Message();
    return meter->By("txSize");
  };
  auto signed_tx = env.NewTx(TxPlan().SignedBy(Signer(keyed, 0)));
  // 10 gas a byte.
  EXPECT_EQ(consumed(*signed_tx, std::string(300, 'x'), false), 3000u);
  struct Case {
    const char* name;
    TestKey key;
    bool sign;
    uint64_t extra;  // tests/oracles/ante_event_vectors.py
  } cases[] = {
      {"complete signature", keyed, true, 0},
      {"keyless account, empty signature", keyless, false, 1120},
      {"multisig account, empty signature", multi, false, 14000},
  };
  for (const Case& c : cases) {
    // With neither key nor signature in the transaction, the estimate has to depend on the key
    // stored in the account, or on its absence.
    auto tx = env.NewTx(TxPlan().SignedBy(Signer(c.key, 0).WithoutKey().Unsigned()));
    if (c.sign) tx = signed_tx;
    // Empty bytes make the plain size charge 0, leaving the estimate alone.
    EXPECT_EQ(consumed(*tx, "", true), c.extra) << c.name;
  }
}

}  // namespace
}  // namespace framework::x::auth::ante
