/*
 * Checks how an application is set up, from construction with options through mounting and loading
 * to closing. Most cases build an app with NewTestApp, apply options or setters, and call
 * LoadLatestVersion, which seals the app and creates the check state. What a test may do depends
 * on that step: the checked setters must come before it, while stores and contexts are read after
 * it. Failures arrive in two forms: returned Error values, compared by message, and panics, whose
 * text PanicText captures. A RecordingLogger stands in where the logged lines matter too.
 */
#include "framework/baseapp/baseapp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/baseapp/testutil_test.h"
#include "framework/store/snapshots/store.h"
#include "framework/store/types/gas.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

using testing::NewTestApp;
using testing::PanicText;
using testing::FakeParamStore;
using testing::RecordingLogger;
namespace st = ::framework::store::types;

// A memdb whose Close fails with the given text.
class FailingCloseDB final : public store::db::DB {
 public:
  // The text is kept per instance, so a test that closes two databases can tell from the joined
  // message which one failed.
  explicit FailingCloseDB(std::string text) : text_(std::move(text)) {}
  // Close never reaches the wrapped database. The other overrides forward to it, so the store
  // works normally until it is closed.
  errors::Error Close() override { return errors::New(text_); }
  errors::Error Delete(st::BytesView k) override { return db_->Delete(k); }
  errors::Error DeleteSync(st::BytesView k) override { return db_->DeleteSync(k); }
  errors::Result<st::OptBytes> Get(st::BytesView k) override { return db_->Get(k); }
  errors::Result<bool> Has(st::BytesView k) override { return db_->Has(k); }
  errors::Result<std::unique_ptr<store::db::Iterator>> Iterator(st::OptView s, st::OptView e) override {
    return db_->Iterator(s, e);
  }
  std::unique_ptr<store::db::Batch> NewBatch() override { return db_->NewBatch(); }
  std::unique_ptr<store::db::Batch> NewBatchWithSize(int n) override { return db_->NewBatchWithSize(n); }
  errors::Error Print() override { return db_->Print(); }
  errors::Result<std::unique_ptr<store::db::Iterator>> ReverseIterator(st::OptView s, st::OptView e) override {
    return db_->ReverseIterator(s, e);
  }
  errors::Error Set(st::BytesView k, st::OptView v) override { return db_->Set(k, v); }
  errors::Error SetSync(st::BytesView k, st::OptView v) override { return db_->SetSync(k, v); }
  std::map<std::string, std::string> Stats() override { return db_->Stats(); }

 private:
  std::string text_;
  std::unique_ptr<store::db::MemDB> db_ = store::db::NewMemDB();
};

// A store key of none of the four kinds that MountStores accepts. Its qualified type name ends up
// in the panic text, so renaming or moving this class changes the string expected in
// MountingByKind.
class OtherKey final : public st::StoreKey {
 public:
  using StoreKey::StoreKey;
  std::string String() const override { return "OtherKey"; }
};

TEST(BaseAppSetup, Defaults) {
  auto app = NewTestApp();
  EXPECT_NE(dynamic_cast<types::mempool::NoOpMempool*>(app->Mempool().get()), nullptr);
  EXPECT_TRUE(app->SigverifyTx());
  // This is the largest uint64 value, so queries have no practical gas limit unless an option sets
  // one.
  EXPECT_EQ(app->GasConfig().QueryGasLimit, 18446744073709551615ull);
  EXPECT_TRUE(app->DisableBlockGasMeter());
  EXPECT_FALSE(app->IsSealed());
  // The recovery chain holds only the default panic handler.
  ASSERT_TRUE(app->RunTxRecoveryMiddleware());
  // A null next marks the end of the chain; handlers added later are placed in front of this one.
  EXPECT_EQ(app->RunTxRecoveryMiddleware()->next, nullptr);
  errors::Error err = processRecovery(std::make_exception_ptr(std::runtime_error("boom")),
                                      app->RunTxRecoveryMiddleware().get());
  EXPECT_TRUE(errors::Is(err, errors::ErrPanic));
  // Just the prefix is compared, because the stack text after it varies between builds.
  EXPECT_TRUE(err.Message().starts_with("recovered: boom\nstack:\n")) << err.Message();
  // An option's mempool is kept.
  auto pool = std::make_shared<types::mempool::NoOpMempool>();
  // Comparing shared pointers checks identity: the app must hold this very pool, not an equal one
  // or a fresh default.
  EXPECT_EQ(NewTestApp({SetMempool(pool)})->Mempool(), pool);
}

// Each handler records its name, then either claims the exception by returning an error or passes
// it on by returning an empty one. With "first" and "second" added in one call, "second" runs
// first and passes, then "first" claims. The default panic handler is not reached, so the message
// is plain "first" without the "recovered:" prefix.
TEST(BaseAppSetup, RecoveryHandlersAddedLastAreTriedFirst) {
  auto app = NewTestApp();
  std::vector<std::string> tried;
  auto handler = [&](std::string name, bool claim) {
    return RecoveryHandler([&tried, name, claim](const std::exception_ptr&) -> errors::Error {
      tried.push_back(name);
      return claim ? errors::New(name) : errors::Error();
    });
  };
  app->AddRunTxRecoveryHandler({handler("first", true), handler("second", false)});
  // The exception is an int, not a std::exception, which shows that custom handlers are offered
  // any thrown type.
  errors::Error err = processRecovery(std::make_exception_ptr(1), app->RunTxRecoveryMiddleware().get());
  EXPECT_EQ(tried, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(err.Message(), "first");
  // An empty chain yields no error at all, so an exception handed to it would go unreported.
  EXPECT_FALSE(processRecovery(std::make_exception_ptr(1), nullptr));
}

TEST(BaseAppSetup, SealingStopsCheckedSettersOnly) {
  auto app = NewTestApp();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the load
  // succeeded.
  ASSERT_FALSE(app->LoadLatestVersion());
  EXPECT_TRUE(app->IsSealed());
  struct Case {
    const char* text;
    std::function<void()> call;
  } cases[] = {
      {"SetAnteHandler() on sealed BaseApp", [&] { app->SetAnteHandler(nullptr); }},
      {"SetPostHandler() on sealed BaseApp", [&] { app->SetPostHandler(nullptr); }},
      {"SetName() on sealed BaseApp", [&] { app->SetName("x"); }},
      {"SetVersion() on sealed BaseApp", [&] { app->SetVersion("x"); }},
      {"SetMempool() on sealed BaseApp", [&] { app->SetMempool(nullptr); }},
      {"SetInitChainer() on sealed BaseApp", [&] { app->SetInitChainer(nullptr); }},
      {"SetFauxMerkleMode() on sealed BaseApp", [&] { app->SetFauxMerkleMode(); }},
      {"SetVerifyVoteExtensionHandler() on sealed BaseApp", [&] { app->SetVerifyVoteExtensionHandler(nullptr); }},
  };
  // The null arguments do no harm, since the sealed check panics before the value is used.
  for (const Case& c : cases) EXPECT_EQ(PanicText(c.call), c.text);
  // Not checked: the upgrade module sets the protocol version while the node runs.
  EXPECT_EQ(PanicText([&] { app->SetProtocolVersion(7); }), "");
  EXPECT_EQ(app->AppVersion(), 7u);
  EXPECT_EQ(PanicText([&] { app->SetTxDecoder(nullptr); }), "");
  // A second load is a misuse and panics, unlike a store failure, which LoadLatestVersion returns
  // as an Error.
  EXPECT_EQ(PanicText([&] { (void)app->LoadLatestVersion(); }),
            "cannot call initFromMainStore: baseapp already sealed");
}

// The kind of key decides the kind of store. The expected types are read back after loading,
// because the stores are opened by the load and not by the mount.
TEST(BaseAppSetup, MountingByKind) {
  auto app = NewTestApp();
  auto kv = st::NewKVStoreKey("bank");
  auto tkey = st::NewTransientStoreKey("transient_bank");
  auto mkey = st::NewMemoryStoreKey("mem_bank");
  auto okey = st::NewObjectStoreKey("obj_bank");
  app->MountStores({kv, tkey, mkey, okey});
  // The panic concerns this key alone: the four keys mounted before it stay mounted and load
  // below.
  const std::string text =
      PanicText([&] { app->MountStores({std::make_shared<OtherKey>("other")}); });
  EXPECT_EQ(text, "Unrecognized store key type :*framework::baseapp::(anonymous namespace)::OtherKey");
  ASSERT_FALSE(app->LoadLatestVersion());
  EXPECT_EQ(app->CommitMultiStore()->GetStore(kv)->GetStoreType(), st::StoreType::StoreTypeVARNEL);
  EXPECT_EQ(app->CommitMultiStore()->GetStore(tkey)->GetStoreType(), st::StoreType::StoreTypeTransient);
  EXPECT_EQ(app->CommitMultiStore()->GetStore(mkey)->GetStoreType(), st::StoreType::StoreTypeMemory);
  EXPECT_EQ(app->CommitMultiStore()->GetStore(okey)->GetStoreType(), st::StoreType::StoreTypeObject);

  auto faux = NewTestApp();
  // The mode is set before mounting. The same sort of KV key that gave StoreTypeVARNEL above now
  // gives StoreTypeDB.
  faux->SetFauxMerkleMode();
  auto a = st::NewKVStoreKey("a"), b = st::NewKVStoreKey("b");
  faux->MountKVStores({{"b", b}, {"a", a}});
  ASSERT_FALSE(faux->LoadLatestVersion());
  EXPECT_EQ(faux->CommitMultiStore()->GetStore(a)->GetStoreType(), st::StoreType::StoreTypeDB);
  EXPECT_EQ(faux->CommitMultiStore()->GetStore(b)->GetStoreType(), st::StoreType::StoreTypeDB);
}

// Invalid pruning options are reported by the load, but only after it has sealed the app and built
// the check state. A caller that gets this error therefore can't correct the app through the
// checked setters and load again.
TEST(BaseAppSetup, PruningIsCheckedAfterSealing) {
  store::pruning::PruningOptions nothing;
  nothing.Strategy = store::pruning::PruningStrategy::PruningNothing;
  EXPECT_FALSE(NewTestApp({SetPruning(nothing)})->LoadLatestVersion());

  store::pruning::PruningOptions custom;
  custom.Strategy = store::pruning::PruningStrategy::PruningCustom;
  custom.KeepRecent = 2;
  // An interval of 5 is below the minimum of 10 named in the message, so this is the value that
  // gets refused.
  custom.Interval = 5;
  auto app = NewTestApp({SetPruning(custom)});
  errors::Error err = app->LoadLatestVersion();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("'pruning-interval' must not be less than 10.")) << err.Message();
  EXPECT_TRUE(app->IsSealed());
  EXPECT_NE(app->StateManager().GetState(ExecMode::ExecModeCheck), nullptr);
}

// The steps share one app and rely on a failed load leaving it unsealed. That is why the store
// loader and the multi-store can still be replaced after LoadVersion(3) fails.
TEST(BaseAppSetup, LoadFailuresAndNotice) {
  auto logger = std::make_shared<RecordingLogger>();
  auto app = NewTestApp({}, logger);
  // The new database holds no version 3, so the load fails and the store's own reason follows the
  // prefix.
  errors::Error err = app->LoadVersion(3);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to load version 3: ")) << err.Message();
  EXPECT_FALSE(app->IsSealed());
  // The notice is logged even though the load failed, and exactly once.
  ASSERT_EQ(logger->At(core::LogLevel::kInfo).size(), 1u);
  EXPECT_EQ(logger->At(core::LogLevel::kInfo)[0],
            "NOTICE: this could take a long time to migrate VARNEL store to fastnode if you enable Fast Node.\n "
            "module=baseapp");

  // The custom loader takes the place of the default one. Its error comes back behind the "failed
  // to load latest version: " prefix.
  app->SetStoreLoader([](st::CommitMultiStore&) { return errors::New("no disk"); });
  EXPECT_EQ(app->LoadLatestVersion().Message(), "failed to load latest version: no disk");
  app->SetCMS(nullptr);
  // A missing multi-store is a returned error here, not a panic.
  EXPECT_EQ(app->Init().Message(), "commit multi-store must not be nil");
}

TEST(BaseAppSetup, OptionsAndTheirValues) {
  // The price string is parsed when the option is made, so a bad one panics before any app exists.
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(PanicText([] { (void)SetMinGasPrices("1stake,x"); }).rfind("invalid minimum gas prices: ", 0), 0u);
  struct Case {
    uint64_t given, limit;
  } limits[] = {{0, 18446744073709551615ull}, {1, 1}, {500000, 500000}};
  // Zero means no limit and becomes the uint64 maximum; 1 and 500000 are kept as given.
  for (const Case& c : limits) EXPECT_EQ(NewTestApp({SetQueryGasLimit(c.given)})->GasConfig().QueryGasLimit, c.limit);

  auto app = NewTestApp({SetMinGasPrices("0.025stake"), SetHaltHeight(9), SetHaltTime(77), SetMinRetainBlocks(3),
                         SetTrace(true), SetIndexEvents({"a.b", "c.d", "a.b"}), SetChainID("demo")});
  EXPECT_EQ(app->HaltHeight(), 9u);
  EXPECT_EQ(app->HaltTime(), 77u);
  EXPECT_EQ(app->MinRetainBlocks(), 3u);
  EXPECT_TRUE(app->Trace());
  // The keys are held as a set, so the repeated "a.b" counts once.
  EXPECT_EQ(app->IndexEvents(), (std::set<std::string>{"a.b", "c.d"}));
  ASSERT_FALSE(app->LoadLatestVersion());
  // The option's prices reach the check state, and the chain id its header.
  types::Context check = app->StateManager().GetState(ExecMode::ExecModeCheck)->Context();
  // Prices print with 18 decimal places, so 0.025 gains trailing zeros.
  EXPECT_EQ(check.MinGasPrices().String(), "0.025000000000000000stake");
  EXPECT_EQ(check.ChainID(), "demo");
  EXPECT_TRUE(check.IsCheckTx());
}

// Without a params store, reading gives empty params silently, while writing is an error. With
// one, a failed read also gives empty params but leaves an error line in the log. Callers can't
// tell the two cases apart from the returned value.
TEST(BaseAppSetup, ConsensusParams) {
  auto logger = std::make_shared<RecordingLogger>();
  auto app = NewTestApp({}, logger);
  ASSERT_FALSE(app->LoadLatestVersion());
  types::Context ctx = app->NewContext(true);
  EXPECT_EQ(app->GetConsensusParams(ctx).ByteSizeLong(), 0u);
  EXPECT_TRUE(logger->At(core::LogLevel::kError).empty());
  olvenar::types::ConsensusParams cp;
  cp.mutable_block()->set_max_gas(1000);
  EXPECT_EQ(app->StoreConsensusParams(ctx, cp).Message(), "cannot store consensus params with no params store set");

  auto store = std::make_shared<FakeParamStore>();
  // Any callable taking a BaseApp& works as an option, so the store is set during construction,
  // ahead of sealing.
  auto with = NewTestApp({[&](BaseApp& a) { a.SetParamStore(store); }}, logger);
  ASSERT_FALSE(with->LoadLatestVersion());
  // The context must come from the second app; the earlier one belongs to the app without a params
  // store.
  ctx = with->NewContext(true);
  EXPECT_FALSE(with->StoreConsensusParams(ctx, cp));
  EXPECT_EQ(with->GetConsensusParams(ctx).block().max_gas(), 1000);
  store->fail = true;
  EXPECT_EQ(with->GetConsensusParams(ctx).ByteSizeLong(), 0u);
  // Both apps share this logger. It had no errors before, so the single entry comes from the
  // failed read just above.
  EXPECT_EQ(logger->At(core::LogLevel::kError),
            std::vector<std::string>{"failed to get consensus params module=baseapp err=disk on fire"});
}

// Close must try both databases even if the first fails, and report both. The application database
// goes first, then the snapshot metadata, and the two messages are joined by a newline in that
// order.
TEST(BaseAppSetup, CloseJoinsBothFailures) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("baseapp_close_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto snapshots = store::snapshots::NewStore(std::make_shared<FailingCloseDB>("metadata stuck"), dir.string());
  ASSERT_TRUE(snapshots) << snapshots.error().Message();
  auto logger = std::make_shared<RecordingLogger>();
  auto app = NewBaseApp("test", logger, std::make_shared<FailingCloseDB>("application stuck"), nullptr,
                        {SetSnapshot(std::move(*snapshots), {10, 2})});
  ASSERT_NE(app->SnapshotManager(), nullptr);
  errors::Error err = app->Close();
  EXPECT_EQ(err.Message(),
            "failed to close application.db: application stuck\nfailed to close snapshots/metadata.db: metadata stuck");
  EXPECT_EQ(logger->At(core::LogLevel::kInfo),
            (std::vector<std::string>{"Closing application.db module=baseapp",
                                      "Closing snapshots/metadata.db module=baseapp"}));
  // With a plain memdb and no snapshot store there is nothing to report, so Close returns an empty
  // Error.
  EXPECT_FALSE(NewTestApp()->Close());
  std::filesystem::remove_all(dir);
}

TEST(BaseAppSetup, InterfaceRegistryReachesRoutersAndCodec) {
  auto app = NewTestApp();
  auto registry = codec::types::NewInterfaceRegistry();
  app->SetInterfaceRegistry(registry);
  EXPECT_EQ(app->InterfaceRegistry(), registry);
  // The codec exposes the registry as a raw pointer, hence the comparison with get().
  EXPECT_EQ(app->Codec().InterfaceRegistry(), registry.get());
  // No service is registered explicitly here: setting the registry is what makes the reflection
  // route available.
  EXPECT_NE(app->GetGRPCQueryRouter()->Route("/halvoro.base.reflection.v1beta1.ReflectionService/ListAllInterfaces"),
            nullptr);
  // The circuit breaker is installed through the msg service router, so removing the router makes
  // the setter panic.
  app->SetMsgServiceRouter(nullptr);
  EXPECT_EQ(PanicText([&] { app->SetCircuitBreaker(nullptr); }),
            "cannot set circuit breaker with no msg service router set");
}

}  // namespace
}  // namespace framework::baseapp
