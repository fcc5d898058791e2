// FinalizeBlock: heights, the block's hooks and their events, one result
// per transaction, aborts, the runner; the engine driven through its ACI
// calls over an on-disk database; the operations that tools and tests use
// around a block.
#include <gtest/gtest.h>

#include <new>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/baseapp/txnrunner/default_runner.h"
#include "framework/core/request_context.h"
#include "framework/store/db/db.h"
#include "framework/store/db/testutil_test.h"
#include "framework/types/errors.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;
using testutil::TxOptions;

using testutil::kOwner;


// "type:key=value:index ..." of each event.
std::vector<std::string> Texts(const google::protobuf::RepeatedPtrField<olvenar::aci::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string s = e.type();
    // The index flag becomes a trailing star: key k with value p prints " k=p*" when indexed and "
    // k=p" when not.
    for (const auto& a : e.attributes()) s += fmt::format(" {}={}{}", a.key(), a.value(), a.index() ? "*" : "");
    out.push_back(s);
  }
  return out;
}

// Block hooks that emit one event each.
void InstallHooks(BaseApp& app) {
  // This hook emits through the context's event manager, while the begin- and end-blockers below
  // return their events in the result. Both routes have to end up in the block's response.
  app.SetPreBlocker([](types::Context ctx, const olvenar::aci::RequestFinalizeBlock&) {
    ctx.EventManager()->EmitEvent(types::NewEvent("pre", {{"k", "p"}}));
    // False reports that the consensus parameters did not change, so the block goes on with the
    // context it had.
    return errors::Result<types::ResponsePreBlock>(types::ResponsePreBlock(false));
  });
  app.SetBeginBlocker([](types::Context) {
    return errors::Result<types::BeginBlock>(types::BeginBlock{{types::NewEvent("begin", {{"k", "b"}})}});
  });
  app.SetEndBlocker([](types::Context) {
    types::EndBlock end;
    end.Events = {types::NewEvent("end", {{"k", "e"}})};
    olvenar::aci::ValidatorUpdate v;
    v.mutable_pub_key()->set_ed25519(std::string(32, 'v'));
    v.set_power(10);
    end.ValidatorUpdates.push_back(v);
    return errors::Result<types::EndBlock>(std::move(end));
  });
}

// One database goes through several lives: a run that commits block 1 and finalizes block 2
// without committing it, a reopening that must find block 1, and two restarts that halt at block
// 2. Each life closes the application before the next one opens the same directory.
TEST(FinalizeBlock, DriverOverGoLevelDB) {
  store::db::testing::TempDir home;
  auto open = [&home] {
    auto db = store::db::NewDB("application", std::string(store::db::GoLevelDBBackend), home.path());
    // The lambda returns a value, so the fatal assertions of the test library cannot be used in
    // it; a failed open is thrown instead.
    if (!db) throw errors::Panic(db.error());
    return std::shared_ptr<store::db::DB>(std::move(*db));
  };
  // Declared outside the scopes so that the hash of the first run can be compared after reopening.
  std::string app_hash;
  {
    Fixture f(FixtureOptions().WithDB(open()).WithFakeAnte().WithConfigure(InstallHooks));
    ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kOwner, 100}})));
    const std::string to = Account(2);
    // The undecodable bytes stand between two good sends to show that they take a result slot of
    // their own and do not stop the transaction after them.
    auto res = f.App().FinalizeBlock(Fixture::Block(
        1, {f.SendTx(kOwner, to, 30), "garbage", f.SendTx(kOwner, to, 20, TxOptions().WithMemo("second"))}));
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_EQ(res->tx_results_size(), 3);
    EXPECT_EQ(res->tx_results(0).code(), 0u);
    EXPECT_EQ(res->tx_results(1).code(), 2u);
    EXPECT_EQ(res->tx_results(1).codespace(), "sdk");
    EXPECT_EQ(res->tx_results(2).code(), 0u);
    // The begin and end events gain a mode attribute and the pre-blocker's does not. No index list
    // is configured here, and every attribute comes out indexed.
    EXPECT_EQ(Texts(res->events()),
              (std::vector<std::string>{"pre k=p*", "begin k=b* mode=BeginBlock*", "end k=e* mode=EndBlock*"}));
    ASSERT_EQ(res->validator_updates_size(), 1);
    EXPECT_EQ(res->validator_updates(0).power(), 10);
    EXPECT_EQ(res->consensus_param_updates().block().max_gas(), -1);
    EXPECT_EQ(res->app_hash().size(), 32u);
    app_hash = res->app_hash();
    ASSERT_TRUE(f.App().Commit());
    olvenar::aci::ResponseInfo info = f.App().Info({});
    EXPECT_EQ(info.last_block_height(), 1);
    // The hash that FinalizeBlock announced must be the one the commit stored.
    EXPECT_EQ(info.last_block_app_hash(), app_hash);
    // Both sends arrived, 30 + 20 = 50, and the check state already sees them after the commit.
    EXPECT_EQ(f.Balance(f.App().StateManager().GetState(ExecMode::ExecModeCheck)->Context(), to), 50u);

    // Checks, aborts and partial failures on the committed state.
    auto two = f.App().CheckTx([] {
      // The type is cast from a bare number to get a value that CheckTx does not handle; the call
      // then fails as a whole instead of returning a response with a code.
      olvenar::aci::RequestCheckTx r;
      r.set_type(static_cast<olvenar::aci::CheckTxType>(2));
      return r;
    }());
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().Message(), "unknown RequestCheckTx type: 2");
    // Three ways to fail in one block: a panic in the handler, a gas limit that runs out, and a
    // second message that fails after the first one succeeded. The block itself still succeeds.
    auto block2 = f.App().FinalizeBlock(Fixture::Block(
        2, {f.DogTx({"panic"}), f.DogTx({"gas"}, TxOptions().WithGas(40000)), f.DogTx({"rex", "fail"})}));
    ASSERT_TRUE(block2) << block2.error().Message();
    EXPECT_EQ(block2->tx_results(0).codespace(), "undefined");
    // A panic inside a transaction becomes that transaction's result, unlike a panic in a block
    // hook, which fails the whole block.
    EXPECT_EQ(block2->tx_results(0).code(), 111222u);
    EXPECT_EQ(block2->tx_results(1).code(), 11u);
    // Only the start of the log is compared, so the test does not depend on the exact gas used.
    EXPECT_TRUE(block2->tx_results(1).log().starts_with("out of gas in location: dog food; gasWanted: 40000, gasUsed: "))
        << block2->tx_results(1).log();
    EXPECT_EQ(block2->tx_results(2).codespace(), "table_testdata");
    const types::Context fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context();
    // The first message created rex, but the messages of a transaction are written together or not
    // at all, so the failure of the second one discards it.
    EXPECT_EQ(f.DogSize(fin, "rex"), "");
    // The ante handler's writes survive when the messages fail, which is why all of block 2
    // counts. The garbage of block 1 does not, since it never decoded to a transaction with a
    // signer.
    EXPECT_EQ(f.AnteCount(fin, kOwner), 3u + 2u);  // two sends of block 1 and all three of block 2
    // Closing here leaves block 2 finalized but not committed. Close returns an error value, so
    // false means success.
    ASSERT_FALSE(f.App().Close());
  }
  {
    // Reopened: the same height and hash; block 2 was never committed.
    Fixture f(FixtureOptions().WithDB(open()));
    olvenar::aci::ResponseInfo info = f.App().Info({});
    EXPECT_EQ(info.last_block_height(), 1);
    EXPECT_EQ(info.last_block_app_hash(), app_hash);
    // The expected height is the last committed one plus one, 1 + 1 = 2; the lost block 2 does not
    // count.
    auto wrong = f.App().FinalizeBlock(Fixture::Block(3, {}));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Message(), "invalid height: 3; expected: 2");
    ASSERT_FALSE(f.App().Close());
  }
  // The second round shows that a halt leaves nothing behind: the application opens again at
  // height 1 and halts in the same way.
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    Fixture f(FixtureOptions().WithDB(open()).WithOption(SetHaltHeight(2)));
    auto halted = f.App().FinalizeBlock(Fixture::Block(2, {}));
    ASSERT_FALSE(halted);
    EXPECT_EQ(halted.error().Message(), "halt per configuration height 2 time 0");
    EXPECT_EQ(f.App().Info({}).last_block_height(), 1);
    ASSERT_FALSE(f.App().Close());
  }
}

// The first block must have the initial height given to InitChain, so a chain starting at 5
// refuses block 1. Heights below 1 are refused with a shorter message that names no expected
// height.
TEST(FinalizeBlock, Heights) {
  struct Case {
    int64_t initial;
    int64_t height;
    std::string error;
  } cases[] = {
      {1, 1, ""},
      {5, 5, ""},
      {5, 1, "invalid height: 1; expected: 5"},
      {1, 0, "invalid height: 0"},
      {1, -3, "invalid height: -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Fixture f;
    ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(c.initial, {{kOwner, 9}})));
    auto res = f.App().FinalizeBlock(Fixture::Block(c.height, {}));
    // An empty text marks the rows whose block must be accepted.
    if (!c.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    // The genesis writes and the block share the finalize state and hash.
    const types::Context fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context();
    // The genesis balance is readable before any commit, because InitChain wrote it to the same
    // state that the first block uses.
    EXPECT_EQ(f.Balance(fin, kOwner), 9u);
    EXPECT_EQ(fin.BlockHeight(), c.height);
    // The fixture fills the 32 bytes of the block hash with the height, so each row expects a hash
    // of its own.
    EXPECT_EQ(fin.HeaderInfo().Hash, std::string(32, static_cast<char>(c.height)));
    // Nothing was written since the block ended, so asking the store for its working hash again
    // must give the hash in the response.
    EXPECT_EQ(res->app_hash(), f.App().CommitMultiStore()->WorkingHash());
  }
}

// Runs a success, a failing message and undecodable bytes in one block, then compares every part
// of their results and the sums the block context keeps.
TEST(FinalizeBlock, ResultsPerOutcome) {
  // Entries have the form event type, dot, attribute key. With a list set, other attributes are
  // still reported but not marked for indexing.
  Fixture f(FixtureOptions().WithFakeAnte().WithOption(SetIndexEvents({"message.action", "ante.signer"})));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
  auto res = f.App().FinalizeBlock(
      Fixture::Block(1, {f.DogTx({"rex"}, TxOptions().WithGas(90000)), f.DogTx({"fail"}), "\x0a\x01"}));
  ASSERT_TRUE(res) << res.error().Message();

  const olvenar::aci::ExecTxResult& ok = res->tx_results(0);
  EXPECT_EQ(ok.code(), 0u);
  // Comparing the full hex pins the encoding of the message responses, not just that some data
  // came back.
  EXPECT_EQ(core::HexLower(ok.data()),
            "12250a1c2f7465737470622e4d7367437265617465446f67526573706f6e736512050a03726578");
  EXPECT_EQ(ok.log(), "");
  EXPECT_EQ(ok.gas_wanted(), 90000);
  EXPECT_GT(ok.gas_used(), 0);
  // The ante event comes first and has no msg_index, while events from a message carry the index
  // of that message. The stars fall on the two listed attributes alone.
  EXPECT_EQ(Texts(ok.events()),
            (std::vector<std::string>{"ante signer=" + kOwner + "*",
                                      "message action=/testpb.MsgCreateDog* sender=" + kOwner + " msg_index=0",
                                      "dog module=dogs name=rex msg_index=0"}));

  // A failure keeps its ante events (marked), no data.
  const olvenar::aci::ExecTxResult& failed = res->tx_results(1);
  // The codespace matters as much as the code: this failure and the undecodable bytes below both
  // have code 2, in different codespaces.
  EXPECT_EQ(failed.codespace(), "table_testdata");
  EXPECT_EQ(failed.code(), 2u);
  EXPECT_EQ(failed.log(), "failed to execute message; message index: 0: no dogs today: test");
  EXPECT_EQ(failed.data(), "");
  EXPECT_EQ(failed.gas_wanted(), -1);  // no declared gas: the infinite meter's limit
  // The events of the failed message are gone, and what the ante handler emitted before it
  // remains.
  EXPECT_EQ(Texts(failed.events()), std::vector<std::string>{"ante signer=" + kOwner + "*"});

  const olvenar::aci::ExecTxResult& garbage = res->tx_results(2);
  EXPECT_EQ(garbage.codespace(), "sdk");
  EXPECT_EQ(garbage.code(), 2u);
  EXPECT_EQ(garbage.log(), "tx parse error");
  // Decoding failed before any gas limit was known, so both gas figures stay 0, in contrast to the
  // -1 above.
  EXPECT_EQ(garbage.gas_wanted(), 0);
  EXPECT_EQ(garbage.gas_used(), 0);
  EXPECT_EQ(garbage.events_size(), 0);

  // The block's sums take only positive figures (the -1 above is not added).
  const types::Context fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context();
  // The three results give 90000, -1 and 0, and the sum is 90000. Adding the -1 to an unsigned
  // total would have lowered or wrapped it.
  EXPECT_EQ(fin.BlockGasWanted(), 90000u);
  EXPECT_EQ(fin.BlockGasUsed(), static_cast<uint64_t>(ok.gas_used() + failed.gas_used()));
  // Every transaction counts, including the failed one and the one that did not decode.
  EXPECT_EQ(fin.TxCount(), 3);
}

TEST(FinalizeBlock, AbortsInHooksAreTheCallsError) {
  // An abort in a pre-, begin- or end-blocker fails the block (ErrPanic with
  // the value); so does an exception no transaction is to blame for. The
  // process goes on.
  struct Case {
    const char* name;
    // Installs the hook under test while the application is being configured.
    std::function<void(BaseApp&)> install;
    // Dog names rather than raw transactions, since a transaction has to be built by the fixture
    // of its own row.
    std::vector<core::Bytes> txs;
    std::string error;
  } cases[] = {
      {"pre-blocker",
       [](BaseApp& app) {
         // The thrown value's text comes first in the error and ": panic" is added after it.
         app.SetPreBlocker([](types::Context, const olvenar::aci::RequestFinalizeBlock&)
                               -> errors::Result<types::ResponsePreBlock> { throw errors::Panic(std::string("pre")); });
       },
       {}, "pre: panic"},
      {"begin-blocker",
       [](BaseApp& app) {
         app.SetBeginBlocker([](types::Context) -> errors::Result<types::BeginBlock> {
           // A thrown error keeps its whole wrapped text, so the wrapper, the logic error and the
           // panic all appear in the message.
           throw errors::Panic(errors::Wrap(types::ErrLogic, "begin"));
         });
       },
       {}, "begin: internal logic error: panic"},
      {"end-blocker",
       [](BaseApp& app) {
         app.SetEndBlocker([](types::Context) -> errors::Result<types::EndBlock> { throw std::bad_alloc(); });
       },
       {}, "std::bad_alloc: panic"},
      {"a transaction out of memory", [](BaseApp&) {}, {"bad_alloc"}, "std::bad_alloc: panic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(FixtureOptions().WithConfigure(c.install));
    ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
    std::vector<core::Bytes> txs;
    for (const auto& name : c.txs) txs.push_back(f.DogTx({name}));
    errors::Result<olvenar::aci::ResponseFinalizeBlock> res;
    // The call is made inside the check so that an exception leaving FinalizeBlock is reported as
    // a failure of this row instead of ending the test.
    EXPECT_NO_THROW(res = f.App().FinalizeBlock(Fixture::Block(1, txs)));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), c.error);
    // Callers can recognise an abort by its error kind, whatever text the thrown value had.
    EXPECT_TRUE(errors::Is(res.error(), errors::ErrPanic));
  }
  // A hook's error is returned as it is.
  Fixture f(FixtureOptions().WithConfigure([](BaseApp& app) {
    // Returned and not thrown, so the message has no ": panic" at its end.
    app.SetEndBlocker([](types::Context) -> errors::Result<types::EndBlock> {
      return errors::Fail(errors::New("end refused"));
    });
  }));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
  auto res = f.App().FinalizeBlock(Fixture::Block(1, {}));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "end refused");
}

TEST(FinalizeBlock, PreBlockerChangingParameters) {
  // Reported changed parameters give the block gas meter their maximum for
  // the rest of the block; otherwise the pre-blocker's context is not kept.
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    Fixture f(FixtureOptions().WithConfigure([changed](BaseApp& app) {
      // The block gas meter is switched on here because the test reads its limit at the end.
      app.SetDisableBlockGasMeter(false);
      app.SetPreBlocker([changed, &app](types::Context ctx, const olvenar::aci::RequestFinalizeBlock&) {
        olvenar::types::ConsensusParams p;
        p.mutable_block()->set_max_gas(123456);
        // The parameters are stored in both rounds; the rounds differ only in what the hook
        // reports. The call returns an error value, so false means that it was stored.
        EXPECT_FALSE(app.StoreConsensusParams(ctx, p));
        ctx.EventManager()->EmitEvent(types::NewEvent("pre"));
        return errors::Result<types::ResponsePreBlock>(types::ResponsePreBlock(changed));
      });
    }));
    ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
    auto res = f.App().FinalizeBlock(Fixture::Block(1, {}));
    ASSERT_TRUE(res) << res.error().Message();
    // The event reaches the response in both rounds, even when the hook's context is dropped.
    EXPECT_EQ(Texts(res->events()), std::vector<std::string>{"pre"});
    const types::Context fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context();
    // The meter is renewed after the hooks from the stored parameters either
    // way; the context's own parameters show whether the change was taken.
    EXPECT_EQ(fin.BlockGasMeter()->Limit(), 123456u);
    // The genesis value of -1 stays in the context unless the hook reported the change, although
    // the store holds 123456 either way.
    EXPECT_EQ(fin.ConsensusParams()->block().max_gas(), changed ? 123456 : -1);
    EXPECT_EQ(fin.EventManager()->events().size(), changed ? 1u : 0u);
  }
}

// Fills fields of the request and reads them back inside the begin-blocker, which runs during
// FinalizeBlock and so sees the context that modules see.
TEST(FinalizeBlock, BlockContext) {
  Fixture f(FixtureOptions().WithConfigure([](BaseApp& app) {
    app.SetBeginBlocker([](types::Context ctx) {
      // Modules read the block through the context.
      EXPECT_EQ(ctx.ExecMode(), ExecMode::ExecModeFinalize);
      EXPECT_EQ(ctx.BlockHeader()->proposer_address(), "prop");
      // The validators hash offered to modules comes from the request's next_validators_hash, set
      // below.
      EXPECT_EQ(ctx.ZarvInfo()->GetValidatorsHash(), "next");
      EXPECT_EQ(ctx.ZarvInfo()->GetEvidence()->Len(), 0u);
      // The single vote added to the request's last commit below.
      EXPECT_EQ(ctx.VoteInfos().size(), 1u);
      EXPECT_EQ(ctx.HeaderInfo().AppHash, ctx.BlockHeader()->app_hash());
      return errors::Result<types::BeginBlock>(types::BeginBlock{});
    });
  }));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
  olvenar::aci::RequestFinalizeBlock req = Fixture::Block(1, {});
  req.set_proposer_address("prop");
  req.set_next_validators_hash("next");
  req.mutable_decided_last_commit()->add_votes()->mutable_validator()->set_power(3);
  ASSERT_TRUE(f.App().FinalizeBlock(req));
  // The check state shares the block's gas meter and header hash.
  const types::Context check = f.App().StateManager().GetState(ExecMode::ExecModeCheck)->Context();
  const types::Context fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context();
  EXPECT_EQ(check.HeaderHash(), req.hash());
  EXPECT_NE(check.BlockGasMeter(), nullptr);
}

// A runner that stands for the parallel executor, wrapped once.
struct Stm final : txnrunner::STMRunner {
  // Its results do not matter; the runner exists for its type, by which the application recognises
  // parallel execution.
  errors::Result<std::vector<olvenar::aci::ExecTxResult>> Run(const types::Context&, types::MultiStoreRef,
                                                               const std::vector<core::BytesView>&,
                                                               const types::DeliverTxFunc&) override {
    return std::vector<olvenar::aci::ExecTxResult>();
  }
};
struct Wrapping final : types::TxRunner {
  // The wrapper shares ownership of the inner runner. Unwrap hands out a bare pointer, valid as
  // long as something still holds the inner runner.
  std::shared_ptr<types::TxRunner> inner;
  errors::Result<std::vector<olvenar::aci::ExecTxResult>> Run(const types::Context& ctx, types::MultiStoreRef ms,
                                                               const std::vector<core::BytesView>& txs,
                                                               const types::DeliverTxFunc& d) override {
    return inner->Run(ctx, ms, txs, d);
  }
  TxRunner* Unwrap() override { return inner.get(); }
};

// Covers how a parallel runner is recognised, why it excludes the block gas meter, what a
// cancelled context does to a block, and when the default runner is installed.
TEST(FinalizeBlock, Runners) {
  Fixture f;
  auto wrapped = std::make_shared<Wrapping>();
  wrapped->inner = std::make_shared<Stm>();
  // The wrapper itself is not a parallel runner, so the answer depends on following Unwrap to the
  // inner one. A null runner counts as not parallel.
  EXPECT_TRUE(BaseApp::isParallelTxRunner(wrapped.get()));
  EXPECT_FALSE(BaseApp::isParallelTxRunner(nullptr));
  f.App().SetDisableBlockGasMeter(false);
  // The two settings exclude each other in both orders: whichever is made first stands, and the
  // second one aborts with a message naming the conflict.
  EXPECT_EQ(testing::PanicText([&] { f.App().SetBlockSTMTxRunner(wrapped); }),
            "Cannot configure parallel execution while block gas meter is enabled");
  f.App().SetDisableBlockGasMeter(true);
  f.App().SetBlockSTMTxRunner(wrapped);
  EXPECT_EQ(testing::PanicText([&] { f.App().SetDisableBlockGasMeter(false); }),
            "Cannot enable block gas meter while parallel execution is configured");

  // A cancelled block ends after its begin-blockers; the default runner
  // itself stops after the transaction that saw the cancellation.
  Fixture g;
  ASSERT_TRUE(g.App().InitChain(g.InitChainRequest(1)));
  // No runner is set until a block has run, which the end of this test relies on.
  EXPECT_EQ(g.App().TxRunner(), nullptr);
  auto [ctx, cancel] = core::WithCancel(core::Background());
  // Cancelled before the block starts, so the outcome does not depend on timing.
  cancel();
  auto res = g.App().internalFinalizeBlock(ctx, Fixture::Block(1, {g.DogTx({"rex"})}));
  ASSERT_FALSE(res);
  // The cancellation comes back as the context's own error, unchanged, so a caller can compare it
  // directly.
  EXPECT_EQ(res.error(), ctx->Err());
  txnrunner::DefaultRunner runner(g.App().TxDecoder());
  int delivered = 0;
  const core::Bytes tx = g.DogTx({"rex"});
  // The context is cancelled already, yet the first transaction is delivered, because the runner
  // looks at the cancellation after a delivery. The junk and the last transaction are never
  // reached, so the count stays at 1.
  auto run = runner.Run(types::Context().WithContext(ctx), nullptr, {tx, "junk", tx},
                        [&](core::BytesView, std::shared_ptr<types::Tx>, types::MultiStoreRef, int64_t,
                            types::IncarnationCacheRef) { return ++delivered, olvenar::aci::ExecTxResult(); });
  ASSERT_FALSE(run);
  EXPECT_EQ(delivered, 1);
  // Installed at the first block and kept for the later ones.
  ASSERT_TRUE(g.App().FinalizeBlock(Fixture::Block(1, {})));
  const auto installed = g.App().TxRunner();
  EXPECT_NE(dynamic_cast<txnrunner::DefaultRunner*>(installed.get()), nullptr);
  ASSERT_TRUE(g.App().Commit());
  ASSERT_TRUE(g.App().FinalizeBlock(Fixture::Block(2, {})));
  // Compares the pointers, so a new runner of the same type made for block 2 would fail here.
  EXPECT_EQ(g.App().TxRunner(), installed);
}

// Records what a streaming listener is handed.
struct Listener final : store::types::ACIListener {
  int blocks = 0, commits = 0;
  // When set, both callbacks report an error after counting the call.
  bool fail = false;
  errors::Error ListenCommit(const core::RequestContext&, const olvenar::aci::ResponseCommit&,
                             const std::vector<store::types::StoreKVPair>& set) override {
    ++commits;
    (void)set;
    return fail ? errors::New("listener down") : errors::Error();
  }
  errors::Error ListenFinalizeBlock(const core::RequestContext&, const olvenar::aci::RequestFinalizeBlock& req,
                                    const olvenar::aci::ResponseFinalizeBlock& res) override {
    ++blocks;
    // Fixed to height 1, so this listener suits tests that run just the first block.
    EXPECT_EQ(req.height(), 1);
    EXPECT_FALSE(res.app_hash().empty());  // after the working hash
    return fail ? errors::New("listener down") : errors::Error();
  }
};

TEST(FinalizeBlock, StreamingListeners) {
  auto logger = std::make_shared<RecordingLogger>();
  auto a = std::make_shared<Listener>(), b = std::make_shared<Listener>();
  // The failing listener comes first in the list, so the second one is reached only if its error
  // does not end the round.
  a->fail = true;
  Fixture f(FixtureOptions().WithLogger(logger).WithConfigure(
      [&](BaseApp& app) { app.SetStreamingManager({{a, b}, false}); }));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());
  EXPECT_EQ(a->blocks, 1);
  EXPECT_EQ(b->blocks, 1);  // a failing listener stops nothing
  EXPECT_EQ(b->commits, 1);
  const auto errs = logger->At(core::LogLevel::kError);
  // One error for the block and one for the commit, both from the failing listener: after its
  // first failure it is still called for the commit.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0], "ListenFinalizeBlock listening hook failed module=baseapp height=1 err=listener down");
  EXPECT_EQ(errs[1], "Commit listening hook failed module=baseapp height=1 err=listener down");
}

TEST(FinalizeBlock, ToolsAroundABlock) {
  // The operations of genesis tooling, tests and the in-place network.
  Fixture f(FixtureOptions().WithFakeAnte());
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kOwner, 10}})));

  // ExecuteGenesisTx: a block transaction; a failure's log is the error.
  EXPECT_FALSE(f.App().ExecuteGenesisTx(f.DogTx({"rex"})));
  EXPECT_EQ(f.App().ExecuteGenesisTx(f.DogTx({"fail"})).Message(),
            "failed to execute message; message index: 0: no dogs today: test");
  // Compares the end alone, because the decoder's own text stands before it.
  EXPECT_TRUE(f.App().ExecuteGenesisTx("junk").Message().ends_with(": tx parse error"));

  // NewContextLegacy: over a state's own branch, no block gas meter.
  const types::Context legacy = f.App().NewContextLegacy(false, olvenar::types::Header());
  // The genesis transaction wrote to the finalize state, which a context made with false reads.
  EXPECT_EQ(f.DogSize(legacy, "rex"), "small");
  EXPECT_EQ(legacy.BlockGasMeter(), nullptr);
  const types::Context legacy_check = f.App().NewContextLegacy(true, olvenar::types::Header());
  EXPECT_TRUE(legacy_check.IsCheckTx());
  // The check state has its own branch and does not see the dog until a commit renews it.
  EXPECT_EQ(f.DogSize(legacy_check, "rex"), "");

  // GetConsensusParams: through the context's store.
  EXPECT_EQ(f.App().GetConsensusParams(legacy).block().max_gas(), -1);

  // Commits the genesis writes together with block 1, so that the next steps start from a
  // committed height.
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());

  // NewNextBlockContext, then SimTxFinalizeBlock on the state it made: that
  // context has no block gas meter, which counts as no limit.
  olvenar::types::Header next;
  next.set_chain_id("demo");
  next.set_height(2);
  // Makes a new finalize state for height 2 from the header alone, without running the block
  // hooks. The simulated transaction below runs on that state.
  const types::Context block = f.App().NewNextBlockContext(next);
  EXPECT_EQ(block.BlockHeight(), 2);
  EXPECT_EQ(block.BlockGasMeter(), nullptr);
  types::RunTxOutcome sim = f.App().SimTxFinalizeBlock(f.App().TxEncoder(), f.NewTx({Fixture::Dog("max", kOwner)}));
  ASSERT_FALSE(sim.Err) << sim.Err.Message();
  // The context reads the same state the transaction wrote to, so it sees the dog although it was
  // made earlier.
  EXPECT_EQ(f.DogSize(block, "max"), "small");
  // An uncached context reads the root store directly, and the write has not left the finalize
  // state's branch yet.
  EXPECT_EQ(f.DogSize(f.App().NewUncachedContext(false, next), "max"), "");
  // SimWriteState: into the root's working state, without a commit.
  f.App().SimWriteState();
  EXPECT_EQ(f.DogSize(f.App().NewUncachedContext(false, next), "max"), "small");
  // The write reached the root store, but a new height comes from a commit alone, so the last
  // block is still 1.
  EXPECT_EQ(f.App().LastBlockHeight(), 1);
}

}  // namespace
}  // namespace framework::baseapp
