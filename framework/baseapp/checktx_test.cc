// CheckTx for new and rechecked transactions, the two handler-less mempool
// calls and the simulation entry points.
#include <gtest/gtest.h>

#include <new>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/types/errors.h"
#include "framework/types/mempool/sender_nonce.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {
namespace {

using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;
using testutil::TxOptions;

using testutil::kOwner;

olvenar::aci::RequestCheckTx Check(const core::Bytes& tx, int type = 0) {
  olvenar::aci::RequestCheckTx req;
  req.set_tx(tx);
  req.set_type(static_cast<olvenar::aci::CheckTxType>(type));
  return req;
}


uint64_t CheckStateCount(Fixture& f) {
  return f.AnteCount(f.App().StateManager().GetState(ExecMode::ExecModeCheck)->Context(), kOwner);
}

TEST(CheckTx, Answers) {
  auto pool = std::make_shared<types::mempool::SenderNonceMempool>(
      std::vector<types::mempool::SenderNonceOption>{types::mempool::SenderNonceMaxTxOpt(1)});
  Fixture f(FixtureOptions().WithFakeAnte().WithOption(SetMempool(pool)));
  struct Case {
    const char* name;
    core::Bytes tx;
    uint32_t code;
    std::string codespace;
    size_t events;       // ante events of a failure, unmarked
    uint64_t count;      // the ante handler's count in the check state afterwards
    int64_t gas_wanted;
  } cases[] = {
      // Accepted: no events (the ante handler's stay beside the result).
      {"accepted", f.DogTx({"rex"}, TxOptions().WithGas(90000).SignedBy(1)), 0, "", 0, 1, 90000},
      // Refused by the ante handler: nothing written, no events.
      {"ante refuses", f.DogTx({"rex"}, TxOptions().WithGas(80000).WithMemo("refuse").SignedBy(1, 1)), 13, "sdk", 0, 1,
       80000},
      // Refused by the full pool after the ante handler: its write and events stay.
      {"pool full", f.DogTx({"max"}, TxOptions().WithGas(70000).SignedBy(1, 1)), 1, "undefined", 1, 2, 70000},
      {"undecodable", "\x01\x02", 2, "sdk", 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = f.App().CheckTx(Check(c.tx));
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->code(), c.code) << res->log();
    EXPECT_EQ(res->codespace(), c.codespace);
    EXPECT_EQ(res->gas_wanted(), c.gas_wanted);
    EXPECT_EQ(res->data(), "");
    EXPECT_EQ(res->info(), "");
    ASSERT_EQ(static_cast<size_t>(res->events_size()), c.events);
    for (const auto& e : res->events()) {
      EXPECT_EQ(e.type(), "ante");
      for (const auto& a : e.attributes()) EXPECT_FALSE(a.index());
    }
    if (c.code == 0) {
      EXPECT_EQ(res->log(), "");
      EXPECT_GT(res->gas_used(), 0);
    }
    EXPECT_EQ(CheckStateCount(f), c.count);
  }
  EXPECT_EQ(pool->CountTx(), 1);
}

TEST(CheckTx, Recheck) {
  // A check state that a later block made stale: the ante handler now
  // refuses the pooled transaction, which leaves the pool; the stateless
  // check of its messages is skipped.
  auto pool = std::make_shared<types::mempool::SenderNonceMempool>(
      std::vector<types::mempool::SenderNonceOption>{types::mempool::SenderNonceMaxTxOpt(0)});
  auto refuse = std::make_shared<bool>(false);
  Fixture f(FixtureOptions().WithOption(SetMempool(pool)).WithConfigure([refuse](BaseApp& app) {
    app.SetAnteHandler([refuse](types::Context ctx, types::Tx&, bool) -> types::HandlerResult {
      if (ctx.IsReCheckTx() && *refuse) return {ctx, types::ErrWrongSequence.Wrap("account sequence mismatch")};
      return {ctx, {}};
    });
  }));
  const core::Bytes tx = f.DogTx({"rex"}, TxOptions().SignedBy(5));
  ASSERT_EQ(f.App().CheckTx(Check(tx))->code(), 0u);
  ASSERT_EQ(pool->CountTx(), 1);
  ASSERT_EQ(f.App().CheckTx(Check(tx, 1))->code(), 0u);
  EXPECT_EQ(pool->CountTx(), 1);
  *refuse = true;
  auto res = f.App().CheckTx(Check(tx, 1));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->code(), 32u);
  EXPECT_EQ(res->log(), "account sequence mismatch: incorrect account sequence");
  EXPECT_EQ(pool->CountTx(), 0);
}

TEST(CheckTx, CallFailures) {
  Fixture f(FixtureOptions().WithFakeAnte());
  auto two = f.App().CheckTx(Check(f.DogTx({"rex"}), 2));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "unknown RequestCheckTx type: 2");
  auto insert = f.App().InsertTx(olvenar::aci::RequestInsertTx());
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().Message(), "InsertTx handler not set");
  auto reap = f.App().ReapTxs(olvenar::aci::RequestReapTxs());
  ASSERT_FALSE(reap);
  EXPECT_EQ(reap.error().Message(), "ReapTxs handler not set");
}

TEST(CheckTx, ForeignExceptionFailsTheCall) {
  Fixture f(FixtureOptions().WithConfigure([](BaseApp& app) {
    app.SetAnteHandler([](types::Context, types::Tx&, bool) -> types::HandlerResult { throw std::bad_alloc(); });
  }));
  auto res = f.App().CheckTx(Check(f.DogTx({"rex"})));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "std::bad_alloc: panic");
}

TEST(CheckTx, LogsAndIndexing) {
  // A post handler's events are the result's; with indexed keys set, only
  // those attributes are marked. With the trace switch, a failure's log is
  // the error's full form with its stack.
  auto post = [](types::Context ctx, types::Tx&, bool, bool) -> types::HandlerResult {
    ctx.EventManager()->EmitEvent(types::NewEvent("post", {{"a", "1"}, {"b", "2"}}));
    return {ctx, {}};
  };
  for (bool trace : {false, true}) {
    SCOPED_TRACE(trace);
    Fixture f(FixtureOptions()
                  .WithFakeAnte()
                  .WithOption(SetIndexEvents({"post.b"}))
                  .WithOption(SetTrace(trace))
                  .WithConfigure([&](BaseApp& app) { app.SetPostHandler(post); }));
    auto ok = f.App().CheckTx(Check(f.DogTx({"rex"})));
    ASSERT_EQ(ok->code(), 0u);
    ASSERT_EQ(ok->events_size(), 1);
    EXPECT_FALSE(ok->events(0).attributes(0).index());
    EXPECT_TRUE(ok->events(0).attributes(1).index());

    auto refused = f.App().CheckTx(Check(f.DogTx({"rex"}, TxOptions().WithMemo("refuse"))));
    ASSERT_EQ(refused->code(), 13u);
    if (trace) {
      EXPECT_NE(refused->log(), "the fixture refuses: insufficient fee");
      EXPECT_NE(refused->log().find("framework/baseapp/testutil/fixture.cc:"), std::string::npos) << refused->log();
      EXPECT_TRUE(refused->log().ends_with("the fixture refuses: insufficient fee")) << refused->log();
    } else {
      EXPECT_EQ(refused->log(), "the fixture refuses: insufficient fee");
    }
  }
}

TEST(CheckTx, CheckTxHandlerGetsTheRun) {
  Fixture f(FixtureOptions().WithFakeAnte().WithConfigure([](BaseApp& app) {
    app.SetCheckTxHandler([](const types::RunTx& run, const olvenar::aci::RequestCheckTx& req)
                              -> errors::Result<olvenar::aci::ResponseCheckTx> {
      types::RunTxOutcome out = run(req.tx(), nullptr);
      olvenar::aci::ResponseCheckTx res;
      res.set_info(fmt::format("ante events: {}", out.AnteEvents.size()));
      return res;
    });
  }));
  auto res = f.App().CheckTx(Check(f.DogTx({"rex"})));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->info(), "ante events: 1");
  EXPECT_EQ(CheckStateCount(f), 1u);  // the run was a real check
}

TEST(CheckTx, SimulationEntryPoints) {
  Fixture f(FixtureOptions().WithFakeAnte());
  auto tx = f.NewTx({Fixture::Dog("rex", kOwner)}, TxOptions().WithGas(100000));
  // Simulate runs the messages on a private branch: nothing stays.
  types::RunTxOutcome sim = f.App().Simulate(f.Encode(*tx));
  ASSERT_FALSE(sim.Err) << sim.Err.Message();
  EXPECT_TRUE(sim.AnteEvents.empty());
  ASSERT_EQ(sim.Result->Events.size(), 3u);  // ante, message, dog
  EXPECT_EQ(sim.GasInfo.GasWanted, 100000u);
  EXPECT_EQ(CheckStateCount(f), 0u);
  // SimCheck is a real check: the ante handler's write stays.
  types::RunTxOutcome check = f.App().SimCheck(f.App().TxEncoder(), tx);
  ASSERT_FALSE(check.Err) << check.Err.Message();
  EXPECT_EQ(CheckStateCount(f), 1u);
  // Encoding failures are invalid requests carrying the encoder's text.
  types::TxEncoder failing = [](const types::Tx&) -> errors::Result<core::Bytes> {
    return errors::Fail(errors::New("cannot encode"));
  };
  types::RunTxOutcome bad = f.App().SimCheck(failing, tx);
  EXPECT_EQ(bad.Err.Message(), "cannot encode: invalid request");
  EXPECT_EQ(errors::ACIInfo(bad.Err, false).code, 18u);
  // SimDeliver needs a block in progress.
  EXPECT_EQ(testing::PanicText([&] { (void)f.App().SimDeliver(f.App().TxEncoder(), tx); }), "state is nil for mode 7");
}

}  // namespace
}  // namespace framework::baseapp
