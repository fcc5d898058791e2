// The transaction road over the fixture application: what each mode runs
// and keeps, the message events and data, aborts, block gas and the
// proposal verifier. The TxMsgData bytes come from
// tests/oracles/tx_msg_data_vectors.py.
#include <gtest/gtest.h>

#include <new>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/core/bytes.h"
#include "framework/types/errors.h"
#include "framework/types/mempool/sender_nonce.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"
#include "testpb/tx.pb.h"

namespace framework::baseapp {
namespace {

using testing::Attrs;
using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;
using testutil::TxOptions;

using testutil::kOwner;

types::Context StateCtx(Fixture& f, ExecMode m) { return f.App().StateManager().GetState(m)->Context(); }

void Genesis(Fixture& f, const std::map<std::string, uint64_t>& balances = {}) {
  auto res = f.App().InitChain(f.InitChainRequest(1, balances));
  ASSERT_TRUE(res) << res.error().Message();
}


TEST(RunTx, WhatEachModeRunsAndKeeps) {
  // One dog through the fake ante chain: only Finalize and Simulate run the
  // message; the ante branch is written in every mode; the message branch
  // only in Finalize.
  struct Case {
    ExecMode mode;
    bool runs_msgs;
    bool check_state_ante;  // the ante handler's count reaches the check state
    bool finalize_dog;      // the dog reaches the finalize state
  } cases[] = {
      {ExecMode::ExecModeCheck, false, true, false},
      {ExecMode::ExecModeReCheck, false, true, false},
      {ExecMode::ExecModeSimulate, true, false, false},
      {ExecMode::ExecModeFinalize, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Fixture f(FixtureOptions().WithFakeAnte());
    Genesis(f);
    const core::Bytes tx = f.DogTx({"rex"}, TxOptions().WithGas(300000));
    types::RunTxOutcome out = f.App().RunTx(c.mode, tx, nullptr, -1);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    ASSERT_NE(out.Result, nullptr);
    EXPECT_EQ(out.GasInfo.GasWanted, 300000u);
    EXPECT_GT(out.GasInfo.GasUsed, 0u);
    ASSERT_EQ(out.AnteEvents.size(), 1u);
    EXPECT_EQ(out.AnteEvents[0].Type, "ante");
    if (c.runs_msgs) {
      // The ante events lead; then the message's "message" event and its own.
      ASSERT_EQ(out.Result->Events.size(), 3u);
      EXPECT_EQ(out.Result->Events[0].Type, "ante");
      EXPECT_EQ(out.Result->Events[1].Type, "message");
      EXPECT_EQ(out.Result->Events[2].Type, "dog");
      EXPECT_EQ(core::HexLower(out.Result->Data),
                "12250a1c2f7465737470622e4d7367437265617465446f67526573706f6e736512050a03726578");
      ASSERT_EQ(out.Result->MsgResponses.size(), 1u);
    } else {
      EXPECT_TRUE(out.Result->Events.empty());
      EXPECT_EQ(out.Result->Data, "");  // an empty TxMsgData
      EXPECT_TRUE(out.Result->MsgResponses.empty());
    }
    EXPECT_EQ(f.AnteCount(StateCtx(f, ExecMode::ExecModeCheck), kOwner), c.check_state_ante ? 1u : 0u);
    EXPECT_EQ(f.DogSize(StateCtx(f, ExecMode::ExecModeFinalize), "rex"), c.finalize_dog ? "small" : "");
    EXPECT_EQ(f.DogSize(StateCtx(f, ExecMode::ExecModeCheck), "rex"), "");
  }
}

TEST(RunTx, FailedSecondMessageLeavesNoTraceOfTheFirst) {
  Fixture f(FixtureOptions().WithFakeAnte());
  Genesis(f);
  types::RunTxOutcome out = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"rex", "fail"}), nullptr, 0);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err.Message(), "failed to execute message; message index: 1: no dogs today: test");
  EXPECT_EQ(out.Result, nullptr);
  const types::Context fin = StateCtx(f, ExecMode::ExecModeFinalize);
  EXPECT_EQ(f.DogSize(fin, "rex"), "");
  // Kept: the ante handler's effects (fee and sequence, here its count).
  EXPECT_EQ(f.AnteCount(fin, kOwner), 1u);
  ASSERT_EQ(out.AnteEvents.size(), 1u);
  EXPECT_EQ(Attrs(out.AnteEvents[0]), std::vector<std::string>{"signer=" + kOwner});
}

TEST(RunTx, MessageEvents) {
  Fixture f;
  Genesis(f, {{kOwner, 100}});
  const std::string to = Account(2);
  // Two sends from one signer, then a dog whose own event names its module.
  auto tx = f.NewTx({Fixture::Send(kOwner, to, 10), Fixture::Send(kOwner, to, 5), Fixture::Dog("rex", kOwner)});
  types::RunTxOutcome out = f.App().RunTx(ExecMode::ExecModeFinalize, f.Encode(*tx), nullptr, 0);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& e : out.Result->Events) got.push_back({e.Type, Attrs(e)});
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"message", {"action=/testpb.MsgSend", "sender=" + kOwner, "module=MsgSend", "msg_index=0"}},
      {"transfer", {"sender=" + kOwner, "recipient=" + to, "amount=10", "msg_index=0"}},
      {"message", {"action=/testpb.MsgSend", "sender=" + kOwner, "module=MsgSend", "msg_index=1"}},
      {"transfer", {"sender=" + kOwner, "recipient=" + to, "amount=5", "msg_index=1"}},
      {"message", {"action=/testpb.MsgCreateDog", "sender=" + kOwner, "msg_index=2"}},
      {"dog", {"module=dogs", "name=rex", "msg_index=2"}},
  };
  EXPECT_EQ(got, want);
  for (const auto& e : out.Result->Events) {
    for (const auto& a : e.Attributes) EXPECT_FALSE(a.Index);  // the callers mark them
  }
  // MsgSendResponse is empty: its Any has only the type URL.
  EXPECT_EQ(core::HexLower(out.Result->Data),
            "12190a172f7465737470622e4d736753656e64526573706f6e736512190a172f7465737470622e4d736753656e64526573706f6e"
            "736512250a1c2f7465737470622e4d7367437265617465446f67526573706f6e736512050a03726578");
  EXPECT_EQ(f.Balance(StateCtx(f, ExecMode::ExecModeFinalize), to), 15u);
}

TEST(RunTx, RefusedBeforeTheAnteHandler) {
  Fixture f(FixtureOptions().WithFakeAnte());
  Genesis(f);
  auto test_msg = [](const std::string& signer) {
    auto m = std::make_shared<testpb::TestMsg>();
    m->add_signers(signer);
    return m;
  };
  struct Case {
    const char* name;
    ExecMode mode;
    core::Bytes tx;
    uint32_t code;
    std::string text;
    bool reaches_ante;
  } cases[] = {
      {"no messages", ExecMode::ExecModeCheck, f.Encode(*f.NewTx({})), 18,
       "must contain at least one message: invalid request", false},
      {"no messages, recheck skips the check", ExecMode::ExecModeReCheck, f.Encode(*f.NewTx({})), 0, "", true},
      {"stateless check", ExecMode::ExecModeFinalize, f.Encode(*f.NewTx({test_msg("nobody")})), 7,
       "invalid signer address: decoding bech32 failed: invalid bech32 string length 6: invalid address", false},
      {"no handler", ExecMode::ExecModeFinalize, f.Encode(*f.NewTx({test_msg(kOwner)})), 6,
       "no message handler found for *testpb.TestMsg: unknown request", false},
      {"undecodable", ExecMode::ExecModeFinalize, "\xff\xff garbage", 2, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = f.AnteCount(StateCtx(f, c.mode), kOwner);
    types::RunTxOutcome out = f.App().RunTx(c.mode, c.tx, nullptr, -1);
    const errors::ACIInfoResult info = errors::ACIInfo(out.Err, false);
    EXPECT_EQ(info.code, c.code) << info.log;
    if (!c.text.empty()) {
      EXPECT_EQ(info.log, c.text);
    }
    // Without declared gas the fake chain keeps the infinite meter.
    EXPECT_EQ(out.GasInfo.GasWanted, c.reaches_ante ? UINT64_MAX : 0u);
    EXPECT_TRUE(c.reaches_ante || out.AnteEvents.empty());
    EXPECT_EQ(f.AnteCount(StateCtx(f, c.mode), kOwner), before);  // nothing written (no signers, or refused)
  }
}

TEST(RunTx, AbortsBecomeErrors) {
  auto logger = std::make_shared<RecordingLogger>();
  Fixture f(FixtureOptions().WithLogger(logger).WithFakeAnte());
  Genesis(f);

  // Out of gas: the ante handler's limit, the meter's place and its count.
  types::RunTxOutcome oog = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"gas"}, TxOptions().WithGas(50000)), nullptr, 0);
  const errors::ACIInfoResult info = errors::ACIInfo(oog.Err, false);
  EXPECT_EQ(info.codespace, "sdk");
  EXPECT_EQ(info.code, 11u);
  EXPECT_EQ(info.log, fmt::format("out of gas in location: dog food; gasWanted: 50000, gasUsed: {}: out of gas",
                                  oog.GasInfo.GasUsed));
  EXPECT_EQ(oog.GasInfo.GasWanted, 50000u);
  EXPECT_GT(oog.GasInfo.GasUsed, 1000000u);  // past the limit
  EXPECT_EQ(oog.Result, nullptr);
  EXPECT_EQ(oog.AnteEvents.size(), 1u);  // collected before the abort
  EXPECT_EQ(f.AnteCount(StateCtx(f, ExecMode::ExecModeFinalize), kOwner), 1u);

  // Any other abort: "undefined" 111222, with the frames where it was raised.
  types::RunTxOutcome boom = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"panic"}), nullptr, 1);
  const errors::ACIInfoResult p = errors::ACIInfo(boom.Err, false);
  EXPECT_EQ(p.codespace, "undefined");
  EXPECT_EQ(p.code, 111222u);
  EXPECT_TRUE(p.log.starts_with("recovered: the dog bit\nstack:\n")) << p.log;
  EXPECT_NE(p.log.find("CreateDog"), std::string::npos) << p.log;
  EXPECT_NE(p.log.find("\tframework/baseapp/testutil/fixture.cc:"), std::string::npos) << p.log;
  EXPECT_EQ(p.log.find("framework::errors::Panic::Panic"), std::string::npos) << p.log;
  EXPECT_TRUE(p.log.ends_with(": panic")) << p.log;
  const auto errors_logged = logger->At(core::LogLevel::kError);
  ASSERT_EQ(errors_logged.size(), 2u);
  EXPECT_TRUE(errors_logged[1].starts_with("panic recovered in runTx module=baseapp err=recovered: the dog bit"))
      << errors_logged[1];

  // A foreign exception is no transaction's failure: it leaves the road.
  EXPECT_THROW(f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"bad_alloc"}), nullptr, 2), std::bad_alloc);
}

TEST(RunTx, AddedRecoveryHandlersComeBeforeTheDefault) {
  Fixture f(FixtureOptions().WithFakeAnte());
  Genesis(f);
  std::vector<std::string> tried;
  auto handler = [&tried](const char* name, bool claims) {
    return [&tried, name, claims](const std::exception_ptr&) -> errors::Error {
      tried.push_back(name);
      return claims ? errors::New(std::string(name) + " claims it") : errors::Error();
    };
  };
  f.App().AddRunTxRecoveryHandler({handler("first", true), handler("second", false)});
  types::RunTxOutcome out = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"panic"}), nullptr, 0);
  EXPECT_EQ(out.Err.Message(), "first claims it");
  EXPECT_EQ(tried, (std::vector<std::string>{"second", "first"}));  // the last added first
  // The out-of-gas signal never reaches them.
  tried.clear();
  out = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"gas"}, TxOptions().WithGas(10000)), nullptr, 1);
  EXPECT_EQ(errors::ACIInfo(out.Err, false).code, 11u);
  EXPECT_TRUE(tried.empty());
}

TEST(RunTx, BlockGas) {
  Fixture f(FixtureOptions().WithConfigure([](BaseApp& app) { app.SetDisableBlockGasMeter(false); }));
  olvenar::aci::RequestInitChain req = f.InitChainRequest(1);
  req.mutable_consensus_params()->mutable_block()->set_max_gas(100);
  ASSERT_TRUE(f.App().InitChain(req));
  // The block's meter as FinalizeBlock installs it: limited to 100.
  auto state = f.App().StateManager().GetState(ExecMode::ExecModeFinalize);
  state->SetContext(state->Context().WithBlockGasMeter(f.App().getBlockGasMeter(state->Context())));
  ASSERT_EQ(state->Context().BlockGasMeter()->Limit(), 100u);

  // A failing run is charged too; past the limit the charge itself fails.
  types::RunTxOutcome first = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({"rex"}), nullptr, 0);
  EXPECT_EQ(errors::ACIInfo(first.Err, false).code, 11u);
  EXPECT_EQ(first.Err.Message().rfind("out of gas in location: block gas meter; gasWanted: 0, gasUsed: ", 0), 0u)
      << first.Err.Message();
  EXPECT_EQ(f.DogSize(state->Context(), "rex"), "");  // the message branch is not written
  EXPECT_TRUE(state->Context().BlockGasMeter()->IsOutOfGas());

  // At the limit nothing runs, not even the decoder.
  types::RunTxOutcome second = f.App().RunTx(ExecMode::ExecModeFinalize, "garbage", nullptr, 1);
  EXPECT_EQ(second.Err.Message(), "no block gas left to run tx: out of gas");
  EXPECT_EQ(second.GasInfo.GasWanted, 0u);
  EXPECT_EQ(second.GasInfo.GasUsed, 0u);
}

TEST(RunTx, GivenTransactionAndStore) {
  Fixture f;
  Genesis(f);
  auto tx = f.NewTx({Fixture::Dog("rex", kOwner)});
  // Decoded already: the bytes are not decoded again.
  std::shared_ptr<store::types::CacheMultiStore> own = f.App().CommitMultiStore()->CacheMultiStore();
  types::RunTxOutcome out = f.App().RunTx(ExecMode::ExecModeFinalize, "not a transaction", tx, 0, nullptr, own);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  // Every write lands in the given store, none in the block's state.
  EXPECT_EQ(f.DogSize(StateCtx(f, ExecMode::ExecModeFinalize), "rex"), "");
  EXPECT_EQ(f.DogSize(StateCtx(f, ExecMode::ExecModeFinalize).WithMultiStore(own), "rex"), "small");
}

TEST(RunTx, PostHandler) {
  struct Seen {
    bool success = false;
    int calls = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto post = [seen](bool fail) {
    return [seen, fail](types::Context ctx, types::Tx&, bool, bool success) -> types::HandlerResult {
      seen->success = success;
      ++seen->calls;
      ctx.EventManager()->EmitEvent(types::NewEvent("post", {{"ok", success ? "yes" : "no"}}));
      if (fail) return {ctx, errors::New("post refused")};
      return {ctx, {}};
    };
  };
  struct Case {
    bool fail_post;
    const char* dog;
    std::string err;
    std::vector<std::string> events;  // types, when a result comes back
  } cases[] = {
      {false, "rex", "", {"message", "dog", "post"}},
      {false, "fail", "failed to execute message; message index: 0: no dogs today: test", {"post"}},
      {true, "rex", "post refused", {}},
      {true, "fail", "postHandler: post refused: failed to execute message; message index: 0: no dogs today: test", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Fixture f(FixtureOptions().WithConfigure([&](BaseApp& app) { app.SetPostHandler(post(c.fail_post)); }));
    Genesis(f);
    types::RunTxOutcome out = f.App().RunTx(ExecMode::ExecModeFinalize, f.DogTx({c.dog}), nullptr, 0);
    EXPECT_EQ(out.Err.Message(), c.err);
    EXPECT_EQ(seen->success, std::string(c.dog) == "rex");
    if (c.events.empty()) {
      EXPECT_EQ(out.Result, nullptr);
    } else {
      ASSERT_NE(out.Result, nullptr);
      std::vector<std::string> types;
      for (const auto& e : out.Result->Events) types.push_back(e.Type);
      EXPECT_EQ(types, c.events);
    }
  }
}

TEST(RunTx, MempoolOnTheRoad) {
  auto pool = std::make_shared<types::mempool::SenderNonceMempool>(
      std::vector<types::mempool::SenderNonceOption>{types::mempool::SenderNonceMaxTxOpt(0)});
  Fixture f(FixtureOptions().WithOption(SetMempool(pool)).WithFakeAnte());
  Genesis(f);
  const core::Bytes tx = f.DogTx({"rex"}, TxOptions().WithGas(200000).SignedBy(3));
  // Check pools it with the gas the ante handler's meter allows.
  ASSERT_FALSE(f.App().RunTx(ExecMode::ExecModeCheck, tx, nullptr, -1).Err);
  ASSERT_EQ(pool->CountTx(), 1);
  pool->SelectBy(*core::Background(), {}, [](const types::mempool::PooledTx& p) {
    EXPECT_EQ(p.GasWanted, 200000u);
    return true;
  });
  // Finalize removes it; a second removal of the same one is harmless.
  ASSERT_FALSE(f.App().RunTx(ExecMode::ExecModeFinalize, tx, nullptr, 0).Err);
  EXPECT_EQ(pool->CountTx(), 0);
  EXPECT_FALSE(f.App().RunTx(ExecMode::ExecModeFinalize, tx, nullptr, 1).Err);

  // A recheck that the ante handler refuses leaves the pool.
  const core::Bytes refused = f.DogTx({"max"}, TxOptions().WithGas(1000).WithMemo("refuse").SignedBy(4));
  ASSERT_FALSE(pool->Insert(*core::Background(), *f.TxConfig().GetTxDecoder()(refused), {}));
  types::RunTxOutcome recheck = f.App().RunTx(ExecMode::ExecModeReCheck, refused, nullptr, -1);
  EXPECT_EQ(errors::ACIInfo(recheck.Err, false).code, 13u);
  EXPECT_EQ(pool->CountTx(), 0);
  // ... and when it is not pooled, the removal's error joins the refusal.
  recheck = f.App().RunTx(ExecMode::ExecModeReCheck, refused, nullptr, -1);
  EXPECT_EQ(recheck.Err.Message(), "the fixture refuses: insufficient fee\ntx not found in mempool");
}

TEST(RunTx, ProposalTxVerifier) {
  Fixture f(FixtureOptions().WithFakeAnte());
  Genesis(f);
  f.App().StateManager().SetState(ExecMode::ExecModePrepareProposal, f.App().CommitMultiStore(), {}, nullptr, {});
  f.App().StateManager().SetState(ExecMode::ExecModeProcessProposal, f.App().CommitMultiStore(), {}, nullptr, {});

  auto tx = f.NewTx({Fixture::Dog("rex", kOwner)}, TxOptions().WithGas(70000));
  auto bz = f.App().PrepareProposalVerifyTx(tx);
  ASSERT_TRUE(bz) << bz.error().Message();
  EXPECT_EQ(*bz, f.Encode(*tx));

  auto ok = f.App().ProcessProposalVerifyTx(*bz);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->GasWanted, 70000u);
  EXPECT_EQ(ok->Tx->GetGas(), 70000u);

  auto garbage = f.App().ProcessProposalVerifyTx("\x0a\x05garb");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(errors::ACIInfo(garbage.error(), false).code, 2u);
  EXPECT_EQ(garbage.error().Message(), f.App().TxDecode("\x0a\x05garb").error().Message());

  auto refused = f.App().ProcessProposalVerifyTx(f.DogTx({"rex"}, TxOptions().WithMemo("refuse")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the fixture refuses: insufficient fee");
  // Proposal runs execute no message.
  EXPECT_EQ(f.DogSize(StateCtx(f, ExecMode::ExecModeProcessProposal), "rex"), "");
}

}  // namespace
}  // namespace framework::baseapp
