/*
 * Checks which state and which store branch each execution mode of BaseApp works on, and what the
 * contexts built from them carry. Loaded supplies an app with one mounted store, a fake parameter
 * store and its latest version loaded, which leaves a check state but no finalize state. Tests
 * that need the finalize state create it with NewNextBlockContext and drop it with ClearState.
 * Refusals are compared by panic text, in which modes appear as numbers, so renumbering ExecMode
 * would change the expected strings.
 */
#include <gtest/gtest.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/store/types/gas.h"
#include "framework/telemetry/tracer.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/builder.h"
#include "framework/x/auth/tx/config.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

using testing::FakeParamStore;
using testing::NewTestApp;
using testing::PanicText;
namespace st = ::framework::store::types;

// The key and the parameter store are initialized before the constructor body uses them to build
// the app. Tests keep access to `params`, so they can change stored parameters after loading.
struct Loaded {
  std::shared_ptr<st::KVStoreKey> key = st::NewKVStoreKey("main");
  std::shared_ptr<FakeParamStore> params = std::make_shared<FakeParamStore>();
  std::shared_ptr<BaseApp> app;
  explicit Loaded(std::vector<BaseAppOption> options = {}) {
    options.push_back([this](BaseApp& a) { a.SetParamStore(params); });
    app = NewTestApp(options);
    app->MountStores({key});
    // The result is an error value that is true on failure, hence the negated check.
    EXPECT_FALSE(app->LoadLatestVersion());
  }
  std::shared_ptr<state::State> State(ExecMode m) { return app->StateManager().GetState(m); }
};

// The odd 5 nanoseconds make a loss of precision below a second visible in the tests that compare
// times.
olvenar::types::Header StateHeaderAt(int64_t height) {
  olvenar::types::Header h;
  h.set_height(height);
  h.set_chain_id("demo");
  h.mutable_time()->set_seconds(1700000000);
  h.mutable_time()->set_nanos(5);
  return h;
}

TEST(ModeState, ModesWithoutAStateOfTheirOwnUseTheCheckState) {
  Loaded l;
  auto check = l.State(ExecMode::ExecModeCheck);
  ASSERT_NE(check, nullptr);
  for (ExecMode m : {ExecMode::ExecModeReCheck, ExecMode::ExecModeSimulate, ExecMode::ExecModeVoteExtension,
                     ExecMode::ExecModeVerifyVoteExtension}) {
    // Compares pointers: these modes get the very same state object, not an equal copy.
    EXPECT_EQ(l.State(m), check) << static_cast<int>(m);
  }
  // The fallback also covers a bare number cast to the enum, so a lookup with an unexpected mode
  // still yields the check state.
  EXPECT_EQ(l.State(static_cast<ExecMode>(9)), check);
  for (ExecMode m : {ExecMode::ExecModePrepareProposal, ExecMode::ExecModeProcessProposal, ExecMode::ExecModeFinalize}) {
    EXPECT_EQ(l.State(m), nullptr) << static_cast<int>(m);
  }
}

// Reading is lenient, changing is not: GetState maps these modes to the check state, while
// SetState and ClearState panic, so a caller cannot replace or drop the shared check state by way
// of another mode.
TEST(ModeState, SetAndClearRefuseOtherModes) {
  Loaded l;
  state::Manager& sm = l.app->StateManager();
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { sm.SetState(ExecMode::ExecModeSimulate, l.app->CommitMultiStore(), StateHeaderAt(1), nullptr, {}); },
       "invalid runTxMode for setState: 2"},
      {[&] { sm.SetState(ExecMode::ExecModeReCheck, l.app->CommitMultiStore(), StateHeaderAt(1), nullptr, {}); },
       "invalid runTxMode for setState: 1"},
      {[&] { sm.ClearState(ExecMode::ExecModeVoteExtension); }, "invalid runTxMode for clearState: 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(PanicText(c.call), c.text);
}

TEST(ModeState, TransactionContextsByMode) {
  Loaded l;
  // Set after loading, yet the contexts below report 1234, so the parameters are not frozen when
  // the app loads.
  l.params->stored.mutable_block()->set_max_gas(1234);
  auto check = l.State(ExecMode::ExecModeCheck);
  const types::Context base = check->Context();
  struct Case {
    ExecMode mode;
    bool check, recheck;
  } cases[] = {
      {ExecMode::ExecModeCheck, true, false},
      {ExecMode::ExecModeReCheck, true, true},
      {ExecMode::ExecModeSimulate, true, false},
  };
  for (const Case& c : cases) {
    types::Context ctx = l.app->getContextForTx(c.mode, "txbytes", 3);
    EXPECT_EQ(ctx.ExecMode(), c.mode);
    EXPECT_EQ(ctx.IsCheckTx(), c.check);
    EXPECT_EQ(ctx.IsReCheckTx(), c.recheck);
    EXPECT_EQ(ctx.TxBytes(), "txbytes");
    EXPECT_EQ(ctx.TxIndex(), 3);
    EXPECT_TRUE(ctx.IsSigverifyTx());
    EXPECT_EQ(ctx.ConsensusParams()->block().max_gas(), 1234);
    // A fresh infinite meter per transaction.
    EXPECT_NE(ctx.GasMeter(), base.GasMeter());
    EXPECT_EQ(ctx.GasMeter()->Limit(), st::MaxGas);
    EXPECT_EQ(ctx.GasMeter()->GasConsumed(), 0u);
  }
  // Check and ReCheck share the state's event manager; Simulate has its own.
  EXPECT_EQ(l.app->GetContextForCheckTx("").EventManager(), base.EventManager());
  EXPECT_EQ(l.app->getContextForTx(ExecMode::ExecModeReCheck, "", 0).EventManager(), base.EventManager());
  EXPECT_NE(l.app->getContextForTx(ExecMode::ExecModeSimulate, "", 0).EventManager(), base.EventManager());
  // Applies to contexts made afterwards; the ones above were built with signature verification on.
  l.app->SetNotSigverifyTx();
  EXPECT_FALSE(l.app->GetContextForCheckTx("").IsSigverifyTx());
}

TEST(ModeState, SimulationWritesIntoItsOwnBranch) {
  Loaded l;
  // Simulation is kept apart in two ways, by a store branch and by an event manager of its own,
  // and the write and the event below test one each.
  types::Context sim = l.app->getContextForTx(ExecMode::ExecModeSimulate, "", -1);
  sim.KVStore(l.key)->Set("k", "v");
  sim.EventManager()->EmitEvent(types::NewEvent("sim"));
  types::Context check = l.State(ExecMode::ExecModeCheck)->Context();
  EXPECT_FALSE(check.KVStore(l.key)->Get("k").has_value());
  EXPECT_TRUE(check.EventManager()->events().empty());
  // A check context writes into the check state's branch.
  l.app->GetContextForCheckTx("").KVStore(l.key)->Set("k", "w");
  // `check` was taken before this write and still sees "w", because contexts of the check state
  // share one store branch.
  EXPECT_EQ(check.KVStore(l.key)->Get("k").value(), "w");
}

TEST(ModeState, NoFinalizeStateBetweenBlocks) {
  Loaded l;
  // Mode 7 is the finalize mode. Unlike the modes that fall back to the check state, it has no
  // substitute, so asking for its context between blocks panics.
  EXPECT_EQ(PanicText([&] { (void)l.app->GetContextForFinalizeBlock(""); }), "state is nil for mode 7");
  // Creates the finalize state from the header, which is why the call that panicked above succeeds
  // a few lines later.
  types::Context next = l.app->NewNextBlockContext(StateHeaderAt(5));
  EXPECT_EQ(next.BlockHeight(), 5);
  EXPECT_EQ(next.HeaderInfo().Height, 5);
  EXPECT_EQ(next.HeaderInfo().ChainID, "demo");
  EXPECT_EQ(next.HeaderInfo().Time, types::Time::Unix(1700000000, 5));
  EXPECT_EQ(l.app->GetContextForFinalizeBlock("").BlockHeight(), 5);
  l.app->StateManager().ClearState(ExecMode::ExecModeFinalize);
  EXPECT_EQ(PanicText([&] { (void)l.app->GetContextForFinalizeBlock(""); }), "state is nil for mode 7");
}

TEST(ModeState, BlockSpanLivesWithTheFinalizeState) {
  // The recording provider is installed before the block context is made, since the block span
  // starts along with that context.
  auto spans = std::make_shared<telemetry::InMemoryTracerProvider>();
  telemetry::SetTracerProvider(spans);
  {
    Loaded l;
    types::Context ctx = l.app->NewNextBlockContext(StateHeaderAt(8));
    auto [child_ctx, child] = ctx.StartSpan(*telemetry::Tracer("test"), "runTx");
    child->End();
    // This is a copy, so a span that ends later still looks open in it; the final check therefore
    // fetches the spans again.
    auto recorded = spans->Spans();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].Name, "Block");
    EXPECT_EQ(recorded[0].Tracer, "halvoro-sdk/baseapp");
    ASSERT_EQ(recorded[0].Attributes.size(), 2u);
    // The time is the header's in nanoseconds: 1700000000 seconds times 1000000000, plus 5, gives
    // 1700000000000000005.
    EXPECT_EQ(recorded[0].Attributes[0].key + "=" + recorded[0].Attributes[0].value, "height=8");
    EXPECT_EQ(recorded[0].Attributes[1].key + "=" + recorded[0].Attributes[1].value,
              "time_unix_nano=1700000000000000005");
    EXPECT_FALSE(recorded[0].Ended);
    EXPECT_EQ(recorded[1].Parent, recorded[0].ID);
    l.app->StateManager().ClearState(ExecMode::ExecModeFinalize);
    EXPECT_TRUE(spans->Spans()[0].Ended);
  }
  // The provider is global to the process, so it is put back to a no-op one for the tests that
  // follow.
  telemetry::SetTracerProvider(telemetry::NoopTracerProvider());
}

TEST(ModeState, BlockGasMeter) {
  struct Case {
    bool has_block;
    int64_t max_gas;
    uint64_t limit;  // of the meter when enabled
  } cases[] = {{false, 0, st::MaxGas}, {true, -1, st::MaxGas}, {true, 0, st::MaxGas}, {true, 1000, 1000}};
  for (const Case& c : cases) {
    Loaded l;
    if (c.has_block) l.params->stored.mutable_block()->set_max_gas(c.max_gas);
    types::Context ctx = l.app->NewContext(true);
    // With block gas metering disabled, as it is by default here, the meter ignores consumption.
    // It reports a limit of 0 yet never runs out, so that limit must not be read as an exhausted
    // block.
    auto noop = l.app->getBlockGasMeter(ctx);
    EXPECT_EQ(noop->String(), "noopGasMeter");
    noop->ConsumeGas(50, "ignored");
    EXPECT_EQ(noop->GasConsumed(), 0u);
    EXPECT_EQ(noop->Limit(), 0u);
    EXPECT_FALSE(noop->IsOutOfGas());
    l.app->SetDisableBlockGasMeter(false);
    EXPECT_EQ(l.app->getBlockGasMeter(ctx)->Limit(), c.limit) << c.max_gas;
  }
  Loaded bad;
  // -1 is the one negative value with a meaning; anything lower, like -2, panics instead of
  // passing as unlimited.
  bad.params->stored.mutable_block()->set_max_gas(-2);
  EXPECT_EQ(PanicText([&] { (void)bad.app->GetMaximumBlockGas(bad.app->NewContext(true)); }),
            "invalid maximum block gas: -2");
}

TEST(ModeState, GasCountedForBlockAccounting) {
  codec::ProtoCodec cdc{types::tx::testing::NewRegistry()};
  auto cfg = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  auto builder = cfg->NewTxBuilder();
  builder->SetGasLimit(700);
  const types::Tx& tx = builder->GetTx();
  // The second argument wins when it is not zero: 500 is counted although the transaction asks for
  // 700. Zero falls back to the transaction's own gas limit, and with no transaction either the
  // result is 0.
  EXPECT_EQ(BaseApp::txGasForBlockAccounting(&tx, 0), 700u);
  EXPECT_EQ(BaseApp::txGasForBlockAccounting(&tx, 500), 500u);
  EXPECT_EQ(BaseApp::txGasForBlockAccounting(nullptr, 0), 0u);
}

TEST(ModeState, UncachedAndLegacyContextsWriteWhereTheySay) {
  Loaded l;
  // An uncached context writes straight into the commit multistore, so the value is visible there
  // without any branch being written back.
  l.app->NewUncachedContext(false, StateHeaderAt(1)).KVStore(l.key)->Set("root", "1");
  EXPECT_EQ(l.app->CommitMultiStore()->GetKVStore(l.key)->Get("root").value(), "1");

  // The flag picks the state: true works on the check state's branch, which leaves the commit
  // multistore untouched, while false needs a finalize state and panics when there is none.
  types::Context legacy = l.app->NewContextLegacy(true, StateHeaderAt(1));
  EXPECT_TRUE(legacy.IsCheckTx());
  legacy.KVStore(l.key)->Set("branch", "2");
  EXPECT_FALSE(l.app->CommitMultiStore()->GetKVStore(l.key)->Get("branch").has_value());
  EXPECT_EQ(l.State(ExecMode::ExecModeCheck)->MultiStore->GetKVStore(l.key)->Get("branch").value(), "2");
  EXPECT_EQ(PanicText([&] { (void)l.app->NewContextLegacy(false, StateHeaderAt(1)); }), "state is nil for mode 7");
}

}  // namespace
}  // namespace framework::baseapp
