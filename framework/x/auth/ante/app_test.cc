// The chain inside the engine, as a user meets it: CheckTx, Simulate and
// FinalizeBlock of the fixture application over the accounts keeper and the
// stub bank.
#include <gtest/gtest.h>

#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::auth::ante {
namespace {

using testutil::AnteApp;
using testutil::AppOptions;
using testutil::NewTestKey;
using testutil::TestKey;
using testutil::TxPlan;
namespace sdk = ::framework::types;

sdk::Coins AppStake(int64_t n) { return sdk::Coins{sdk::NewInt64Coin("stake", n)}; }

struct Answer {
  uint32_t code;
  std::string log;
};

// An accepted CheckTx changes the check state, so the order of calls within a test matters: the
// same bytes sent twice meet a sequence that has already moved. A refused transaction still gives
// a good result and carries its refusal in code and log; the expectation here is about the call
// itself.
Answer Check(AnteApp& app, const core::Bytes& tx) {
  olvenar::aci::RequestCheckTx req;
  req.set_tx(tx);
  auto res = app.App().CheckTx(req);
  EXPECT_TRUE(res);
  return {res->code(), res->log()};
}

// Runs a block holding just this transaction and commits it, so balances and accounts read
// afterwards show its effect. Block 1 is already committed by genesis, hence callers start at
// height 2 and go up by one. A refused transaction still yields a result, which the caller judges
// by its code.
olvenar::aci::ExecTxResult Finalize(AnteApp& app, int64_t height, const core::Bytes& tx) {
  auto res = app.App().FinalizeBlock(baseapp::testutil::Fixture::Block(height, {tx}));
  EXPECT_TRUE(res);
  EXPECT_TRUE(app.App().Commit());
  return res->tx_results(0);
}

// Values keep the order of emission and repeats are not dropped, so comparing with a one-element
// vector also proves that the attribute was emitted once. No match gives an empty vector.
std::vector<std::string> TxAttributes(const olvenar::aci::ExecTxResult& r, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& e : r.events()) {
    if (e.type() != "tx") continue;
    for (const auto& a : e.attributes()) {
      if (a.key() == key) out.push_back(a.value());
    }
  }
  return out;
}

// The same plan signed at a given sequence.
TxPlan AtSequence(const AnteApp& app, const TestKey& key, uint64_t sequence, TxPlan plan) {
  // Starts from the app's signer for this key and overrides the sequence; signers already in the
  // plan are replaced. This lets a test follow either the check state or the block state, which
  // move separately.
  auto signer = app.SignerOf(key);
  signer.Sequence = sequence;
  plan.Signers = {signer};
  return plan;
}

// The first check moves the check state's sequence to 1, so a second check of the same bytes fails
// with "got 0". The block state still stands at 0 and accepts them.
TEST(AnteChain, SendThroughCheckTxAndFinalize) {
  AnteApp app;
  const TestKey alice = NewTestKey(1), bob = NewTestKey(2);
  app.Genesis({alice});
  const core::Bytes tx = app.Send(alice, bob.Text, 100, TxPlan().WithFee(AppStake(5000)));
  EXPECT_EQ(Check(app, tx).code, 0u);
  const Answer again = Check(app, tx);
  EXPECT_EQ(again.code, 32u);
  EXPECT_EQ(again.log, "account sequence mismatch, expected 1, got 0: incorrect account sequence");

  const olvenar::aci::ExecTxResult r = Finalize(app, 2, tx);
  EXPECT_EQ(r.code(), 0u) << r.log();
  EXPECT_EQ(app.Balance(app.FeeCollector()), 5000u);
  EXPECT_EQ(app.Balance(bob.Address), 100u);
  // Genesis gives alice 1000000; the fee of 5000 and the 100 sent leave 994900.
  EXPECT_EQ(app.Balance(alice.Address), 1000000u - 5100u);
  EXPECT_EQ(app.Account(alice.Address)->GetSequence(), 1u);
  EXPECT_EQ(TxAttributes(r, "acc_seq"), std::vector<std::string>{alice.Text + "/0"});
  EXPECT_EQ(TxAttributes(r, "fee"), std::vector<std::string>{"5000stake"});
  EXPECT_EQ(TxAttributes(r, "fee_payer"), std::vector<std::string>{alice.Text});

  // Now the block state has moved as well, so a later block refuses the same bytes with the text
  // CheckTx gave.
  const olvenar::aci::ExecTxResult replay = Finalize(app, 3, tx);
  EXPECT_EQ(replay.code(), 32u);
  EXPECT_EQ(replay.log(), "account sequence mismatch, expected 1, got 0: incorrect account sequence");
}

TEST(AnteChain, MemoLimit) {
  AnteApp app;
  const TestKey alice = NewTestKey(1);
  app.Genesis({alice});
  // 257 characters are refused and 256 pass, so the limit itself is still allowed. The refusal
  // uses up no sequence, and the second transaction starts from the same account state.
  const Answer too_long = Check(app, app.Send(alice, alice.Text, 1, TxPlan().WithMemo(std::string(257, 'm'))));
  EXPECT_EQ(too_long.code, 12u);
  EXPECT_EQ(too_long.log, "maximum number of characters is 256 but received 257 characters: memo too large");
  EXPECT_EQ(Check(app, app.Send(alice, alice.Text, 1, TxPlan().WithMemo(std::string(256, 'm')))).code, 0u);
}

TEST(AnteChain, MinimumGasPricesInCheckTx) {
  AppOptions o;
  o.MinGasPrices = "0.025stake";
  AnteApp app(o);
  const TestKey alice = NewTestKey(1);
  app.Genesis({alice});
  // At 0.025stake a gas limit of 200000 needs exactly 5000; one more unit of gas makes 5000.025,
  // which rounds up to 5001. Both limits are tried one below their minimum and exactly at it.
  struct Case {
    uint64_t gas;
    int64_t fee;
    uint32_t code;
    const char* log;
  } cases[] = {
      {200000, 4999, 13, "insufficient fees; got: 4999stake required: 5000stake: insufficient fee"},
      {200000, 5000, 0, ""},
      {200001, 5000, 13, "insufficient fees; got: 5000stake required: 5001stake: insufficient fee"},
      {200001, 5001, 0, ""},
  };
  // The cases share one app, so the sequence to sign at rises after an acceptance and stays put
  // after a refusal. Over the four cases it is 0, 0, 1, 1, and it ends at 2.
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    const core::Bytes tx =
        app.Encode(AtSequence(app, alice, sequence, TxPlan()
                                                        .WithMsgs({baseapp::testutil::Fixture::Send(alice.Text, alice.Text, 1)})
                                                        .WithGas(c.gas)
                                                        .WithFee(AppStake(c.fee))));
    const Answer a = Check(app, tx);
    EXPECT_EQ(a.code, c.code) << c.gas << " " << c.fee;
    if (c.code != 0) {
      EXPECT_EQ(a.log, c.log);
    }
    if (a.code == 0) ++sequence;
  }
  // Blocks take what the proposer took: no minimum there.
  const core::Bytes cheap = app.Encode(AtSequence(
      app, alice, 0, TxPlan().WithMsgs({baseapp::testutil::Fixture::Send(alice.Text, alice.Text, 1)}).WithFee(AppStake(1))));
  // Signed at 0 although the check state is at 2: no block has carried a transaction of alice's
  // yet, so the block state still expects 0.
  EXPECT_EQ(Finalize(app, 2, cheap).code(), 0u);
}

TEST(AnteChain, BlockGasLimitInEveryMode) {
  AppOptions o;
  o.MaxGas = 100000000;
  AnteApp app(o);
  const TestKey alice = NewTestKey(1);
  app.Genesis({alice});
  const char* want = "tx gas limit 200000000 exceeds block max gas 100000000: invalid gas limit";
  const core::Bytes tx = app.Send(alice, alice.Text, 1, TxPlan().WithGas(200000000));
  const Answer a = Check(app, tx);
  EXPECT_EQ(a.code, 41u);
  EXPECT_EQ(a.log, want);
  // Simulation skips the minimum gas prices but not this limit, and it refuses with the same text
  // as CheckTx. The outcome holds an error instead of a code, so its presence is asserted before
  // the message is read.
  const sdk::RunTxOutcome sim = app.App().Simulate(tx);
  ASSERT_TRUE(sim.Err);
  EXPECT_EQ(sim.Err.Message(), want);
  // A limit equal to the block's maximum passes.
  EXPECT_EQ(Check(app, app.Send(alice, alice.Text, 1, TxPlan().WithGas(100000000))).code, 0u);
}

TEST(AnteChain, UnorderedTransactions) {
  const TestKey alice = NewTestKey(1);
  // Block 1's time, which the check state carries after its commit.
  const sdk::Time block_time = sdk::Time::Unix(1700000001, 0);
  // Signed at sequence 0; what tells these transactions apart is the timeout, so a new timeout
  // makes a new transaction from the same sender.
  auto unordered = [&](const AnteApp& app, sdk::Time timeout) {
    auto signer = app.SignerOf(alice);
    signer.Sequence = 0;
    return app.Send(alice, alice.Text, 1, TxPlan().AsUnordered().WithTimeout(timeout).SignedBy(signer));
  };
  {
    AnteApp app;
    app.Genesis({alice});
    // 60 seconds after the block time is well inside the window tested below, so only the disabled
    // feature can be the reason for the refusal.
    const Answer a = Check(app, unordered(app, sdk::Time::Unix(1700000061, 0)));
    EXPECT_EQ(a.code, 37u);
    EXPECT_EQ(a.log, "unordered transactions are not enabled: feature not supported");
  }
  AppOptions o;
  o.Unordered = true;
  AnteApp app(o);
  app.Genesis({alice});
  // Both ends of the window are allowed. With the block time at 1700000001, a timeout 600 seconds
  // later or at that very second passes, while 601 seconds later or one second earlier fails. The
  // two failures come from different steps, hence the codes 18 and 42.
  struct Case {
    sdk::Time timeout;
    uint32_t code;
    const char* log;
  } cases[] = {
      {sdk::Time::Unix(1700000001 + 601, 0), 18, "unordered tx ttl exceeds 10m0s: invalid request"},
      // A passed timeout is the timeout decorator's, before the nonce step.
      {sdk::Time::Unix(1700000000, 0), 42,
       "block time: 2023-11-14 22:13:21 +0000 UTC, timeout timestamp: 2023-11-14 22:13:20 +0000 UTC: tx timeout"},
      {sdk::Time::Unix(1700000001 + 600, 0), 0, ""},
      {block_time, 0, ""},
  };
  for (const Case& c : cases) {
    const Answer a = Check(app, unordered(app, c.timeout));
    EXPECT_EQ(a.code, c.code) << c.timeout.String();
    if (c.code != 0) {
      EXPECT_EQ(a.log, c.log);
    }
  }
  // The nonce is taken: the same transaction again fails at the nonce step.
  const Answer twice = Check(app, unordered(app, block_time));
  EXPECT_EQ(twice.code, 18u);
  EXPECT_NE(twice.log.find("failed to add unordered nonce: "), std::string::npos) << twice.log;
  // The nonce step's charge, seen in a simulation's gas: the same bytes over
  // the same state with the charge set to 0 cost 2240 less.
  AppOptions free_nonce = o;
  free_nonce.SigVerify.UnorderedTxGasCost = 0;
  // Two new apps with the same genesis, so the nonce charge is the one difference between them;
  // the app above already carries nonces. The probe is encoded once and given to both, which keeps
  // its size and signature the same.
  AnteApp fresh(o), twin(free_nonce);
  fresh.Genesis({alice});
  twin.Genesis({alice});
  const core::Bytes probe = unordered(fresh, sdk::Time::Unix(1700000200, 0));
  const sdk::RunTxOutcome charged = fresh.App().Simulate(probe);
  const sdk::RunTxOutcome uncharged = twin.App().Simulate(probe);
  ASSERT_FALSE(charged.Err) << charged.Err.Message();
  ASSERT_FALSE(uncharged.Err) << uncharged.Err.Message();
  EXPECT_EQ(charged.GasInfo.GasUsed - uncharged.GasInfo.GasUsed, 2240u);
  // No sequence moves for unordered transactions.
  const olvenar::aci::ExecTxResult r = Finalize(app, 2, unordered(app, sdk::Time::Unix(1700000100, 0)));
  EXPECT_EQ(r.code(), 0u) << r.log();
  EXPECT_EQ(app.Account(alice.Address)->GetSequence(), 0u);
  EXPECT_TRUE(TxAttributes(r, "acc_seq").empty());
}

TEST(AnteChain, FailingMessageKeepsFeeAndSequence) {
  AnteApp app;
  const TestKey alice = NewTestKey(1), bob = NewTestKey(2);
  app.Genesis({alice});
  TxPlan plan = TxPlan().WithFee(AppStake(700)).SignedBy(app.SignerOf(alice));
  // The first send could succeed alone; the second asks for 5000000 from an account that began
  // with 1000000. The failure therefore comes after the ante chain has taken the fee and raised
  // the sequence, and those two changes must stay.
  plan.Msgs = {baseapp::testutil::Fixture::Send(alice.Text, bob.Text, 10),
               baseapp::testutil::Fixture::Send(alice.Text, bob.Text, 5000000)};
  const olvenar::aci::ExecTxResult r = Finalize(app, 2, app.Encode(plan));
  EXPECT_EQ(r.code(), 5u) << r.log();
  EXPECT_EQ(app.Balance(app.FeeCollector()), 700u);
  EXPECT_EQ(app.Balance(bob.Address), 0u);  // the first message's send went with the second's failure
  EXPECT_EQ(app.Balance(alice.Address), 1000000u - 700u);
  // The raised sequence keeps the failed transaction from being run in another block and charged
  // again.
  EXPECT_EQ(app.Account(alice.Address)->GetSequence(), 1u);
}

}  // namespace
}  // namespace framework::x::auth::ante
