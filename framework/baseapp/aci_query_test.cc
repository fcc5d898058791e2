// The ACI query call: its four path families, the height rules of query
// contexts and the answers to failures.
#include <gtest/gtest.h>

#include <functional>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/status.h"
#include "framework/store/types/multistore.h"
#include "framework/store/types/store.h"
#include "framework/telemetry/tracer.h"
#include "framework/testutil/testdata/testdata.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

namespace aci = ::olvenar::aci;
namespace st = ::framework::store::types;
namespace td = ::framework::testutil::testdata;
using testing::NewTestApp;

aci::RequestQuery Q(std::string path, int64_t height = 0, bool prove = false, std::string data = {}) {
  aci::RequestQuery q;
  q.set_path(std::move(path));
  q.set_height(height);
  q.set_prove(prove);
  q.set_data(std::move(data));
  return q;
}

olvenar::types::Header HeaderAt(int64_t h) {
  olvenar::types::Header hd;
  hd.set_height(h);
  return hd;
}

// An engine with one store, the test query service (SayHello answering
// NotFound, TestAny aborting), `commits` commits and a check state at the
// last height.
struct QueryApp {
  std::shared_ptr<BaseApp> app = NewTestApp();
  std::shared_ptr<st::KVStoreKey> key = st::NewKVStoreKey("acc");
  explicit QueryApp(int commits) {
    app->SetVersion("v9.9.9");
    auto registry = codec::types::NewInterfaceRegistry();
    td::RegisterInterfaces(*registry);
    app->GetGRPCQueryRouter()->SetInterfaceRegistry(registry);
    codec::ServiceDesc d = td::QueryServiceDesc(std::make_shared<td::QueryServer>());
    for (auto& m : d.Methods) {
      if (m.MethodName == "SayHello") {
        m.RawHandler = [](const core::RequestContextRef&, core::BytesView, const codec::GRPCCodec&) -> errors::Result<core::Bytes> {
          return errors::Fail(errors::Status(errors::kGrpcNotFound, "no such greeting"));
        };
      }
      if (m.MethodName == "TestAny") {
        m.RawHandler = [](const core::RequestContextRef&, core::BytesView, const codec::GRPCCodec&) -> errors::Result<core::Bytes> {
          throw errors::Panic("handler aborted");
        };
      }
    }
    app->GetGRPCQueryRouter()->RegisterService(d);
    app->MountStores({key});
    EXPECT_FALSE(app->LoadLatestVersion());
    for (int i = 0; i < commits; ++i) CommitNext();
    if (commits > 0) {
      app->StateManager().SetState(ExecMode::ExecModeCheck, app->CommitMultiStore(), HeaderAt(commits), nullptr, {});
    }
  }
  // Commits the next version, whose "key" reads "v" and its number.
  void CommitNext() {
    auto branch = app->CommitMultiStore()->CacheMultiStore();
    branch->GetKVStore(key)->Set("key", "v" + std::to_string(app->CommitMultiStore()->LatestVersion() + 1));
    branch->Write();
    app->CommitMultiStore()->Commit();
  }
};

// The root multistore as queries see it, running `between` once, at the
// second reading of the latest version: a query reads it once for its
// checks and again after taking the check state's height.
class AtSecondLatestRead final : public st::MultiStore {
 public:
  AtSecondLatestRead(std::shared_ptr<st::CommitMultiStore> base, std::function<void()> between)
      : base_(std::move(base)), between_(std::move(between)) {}
  int reads = 0;

  int64_t LatestVersion() override {
    if (++reads == 2) between_();
    return base_->LatestVersion();
  }
  std::shared_ptr<st::CacheMultiStore> CacheMultiStore() override { return base_->CacheMultiStore(); }
  errors::Result<std::shared_ptr<st::CacheMultiStore>> CacheMultiStoreWithVersion(int64_t version) override {
    return base_->CacheMultiStoreWithVersion(version);
  }
  std::shared_ptr<st::KVStore> GetKVStore(const st::StoreKeyRef& k) override { return base_->GetKVStore(k); }
  std::shared_ptr<st::ObjKVStore> GetObjKVStore(const st::StoreKeyRef& k) override { return base_->GetObjKVStore(k); }
  std::shared_ptr<st::Store> GetStore(const st::StoreKeyRef& k) override { return base_->GetStore(k); }
  std::shared_ptr<st::CacheWrapStore> CacheWrap() override { return base_->CacheWrap(); }
  st::StoreType GetStoreType() const override { return base_->GetStoreType(); }

 private:
  std::shared_ptr<st::CommitMultiStore> base_;
  std::function<void()> between_;
};

const std::string kEcho = "/testpb.Query/Echo";
const std::string kEchoHello("\x0A\x05hello", 7);  // EchoRequest {1: "hello"}

TEST(ACIQuery, Paths) {
  QueryApp q(3);
  struct Case {
    const char* name;
    aci::RequestQuery req;
    uint32_t code;
    std::string log;  // exact when code != 0
    std::string value;
    int64_t height;
  } cases[] = {
      {"empty path", Q(""), 6, "no query path provided: unknown request", "", 0},
      {"a lone slash", Q("/"), 6, "unknown query path: unknown request", "", 0},
      {"unknown family", Q("/custom/x"), 6, "unknown query path: unknown request", "", 0},
      {"/app/version", Q("/app/version"), 0, "", "v9.9.9", 3},
      {"app/version", Q("app/version", 2), 0, "", "v9.9.9", 2},
      {"app alone", Q("/app"), 6,
       "expected second parameter to be either 'simulate' or 'version', neither was present: unknown request", "", 0},
      {"app other", Q("/app/other/x"), 6, "unknown query: [app other x]: unknown request", "", 0},
      {"store at latest", Q("/store/acc/key", 0, false, "key"), 0, "", "v3", 3},
      {"store at 2", Q("/store/acc/key", 2, false, "key"), 0, "", "v2", 2},
      {"store proof at 1", Q("/store/acc/key", 1, true, "key"), 18,
       "cannot query with proof when height <= 1; please provide a valid height: invalid request", "", 0},
      {"broadcast refused", Q("/halvoro.tx.v1beta1.Service/BroadcastTx"), 18,
       "can't route a broadcast tx message: invalid request", "", 0},
      {"p2p short", Q("/p2p/filter/addr"), 6, "path should be p2p filter <addr|id> <parameter>: unknown request", "", 0},
      {"p2p not filter", Q("/p2p/x/addr/1.2.3.4:5"), 6, "expected second parameter to be 'filter': unknown request", "", 0},
      {"p2p addr without filter", Q("/p2p/filter/addr/1.2.3.4:5"), 0, "", "", 0},
      {"p2p id without filter", Q("/p2p/filter/id/abcd"), 0, "", "", 0},
      {"p2p other kind", Q("/p2p/filter/port/5"), 6, "path should be p2p filter <addr|id> <parameter>: unknown request", "", 0},
      {"gRPC echo", Q(kEcho, 0, false, kEchoHello), 0, "", kEchoHello, 3},
      {"gRPC with proof at latest", Q(kEcho, 0, true, kEchoHello), 0, "", kEchoHello, 3},
      {"gRPC in the future", Q(kEcho, 4, false, kEchoHello), 26,
       "cannot query with height in the future; please provide a valid height: invalid height", "", 0},
      {"gRPC NotFound", Q("/testpb.Query/SayHello", 2), 22, "rpc error: code = NotFound desc = no such greeting: key not found", "", 2},
      {"gRPC negative", Q(kEcho, -1), 18, "cannot query with height < 0; please provide a valid height: invalid request", "", 0},
  };
  for (const auto& c : cases) {
    aci::ResponseQuery r = q.app->Query(nullptr, c.req);
    EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.log();
    if (c.code != 0) {
      EXPECT_EQ(r.log(), c.log) << c.name;
      EXPECT_EQ(r.codespace(), "sdk") << c.name;
    }
    EXPECT_EQ(r.value(), c.value) << c.name;
    EXPECT_EQ(r.height(), c.height) << c.name;
  }
}

TEST(ACIQuery, AbortsAndReadiness) {
  // Before the first block.
  QueryApp fresh(0);
  aci::ResponseQuery r = fresh.app->Query(nullptr, Q(kEcho, 0, false, kEchoHello));
  EXPECT_EQ(r.code(), 26u);
  EXPECT_EQ(r.log(), "test is not ready; please wait for first block: invalid height");

  // An aborting handler answers ErrPanic; the next query is answered.
  QueryApp q(1);
  r = q.app->Query(nullptr, Q("/testpb.Query/TestAny"));
  EXPECT_EQ(r.codespace(), "undefined");
  EXPECT_EQ(r.code(), 111222u);
  EXPECT_EQ(r.log(), "handler aborted: panic");
  EXPECT_EQ(q.app->Query(nullptr, Q(kEcho, 0, false, kEchoHello)).code(), 0u);

  // The header check: a check state behind the latest height is refused at
  // height 0, unless the check is off.
  q.app->StateManager().SetState(ExecMode::ExecModeCheck, q.app->CommitMultiStore(), HeaderAt(0), nullptr, {});
  auto refused = q.app->CreateQueryContext(0, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "context did not contain latest block height in either check state or finalize block state (1): invalid height");
  auto skipped = q.app->CreateQueryContextWithCheckHeader(0, false, false);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->BlockHeight(), 1);
  EXPECT_TRUE(skipped->IsCheckTx());
  EXPECT_EQ(q.app->CreateQueryContext(1, true).error().Message(),
            "cannot query with proof when height <= 1; please provide a valid height: invalid request");

  EXPECT_EQ(SplitACIQueryPath("/a//b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitACIQueryPath("a/b/"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_TRUE(SplitACIQueryPath("").empty());
}

// Commit moves the latest version before it replaces the check state and
// clears the finalize state. A query at height 0 that took the old check
// state, and found the finalize state gone once the commit had finished,
// answers at the new latest height with its header and its state.
TEST(ACIQuery, LatestHeightWhileACommitFinishes) {
  QueryApp q(2);
  BaseApp& app = *q.app;
  // Block 3 finalised, and its commit has moved the latest version.
  app.StateManager().SetState(ExecMode::ExecModeFinalize, app.CommitMultiStore(), HeaderAt(3), nullptr, {});
  q.CommitNext();
  ASSERT_EQ(app.CommitMultiStore()->LatestVersion(), 3);
  ASSERT_EQ(app.StateManager().GetState(ExecMode::ExecModeCheck)->Context().BlockHeight(), 2);

  // The rest of the commit runs after the query has compared the old check
  // state's height with the latest.
  auto hook = std::make_shared<AtSecondLatestRead>(app.CommitMultiStore(), [&app] {
    app.StateManager().SetState(ExecMode::ExecModeCheck, app.CommitMultiStore(), HeaderAt(3), nullptr, {});
    app.StateManager().ClearState(ExecMode::ExecModeFinalize);
  });
  app.SetQueryMultiStore(hook);
  auto ctx = app.CreateQueryContext(0, false);
  ASSERT_GE(hook->reads, 2);
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_EQ(ctx->BlockHeight(), 3);
  EXPECT_EQ(ctx->BlockHeader()->height(), 3);
  EXPECT_EQ(ctx->KVStore(q.key)->Get("key"), core::OptBytes("v3"));

  // A check state behind that no commit replaces is still refused, and a
  // height above the latest too.
  app.SetQueryMultiStore(nullptr);
  app.StateManager().SetState(ExecMode::ExecModeCheck, app.CommitMultiStore(), HeaderAt(2), nullptr, {});
  EXPECT_EQ(app.CreateQueryContext(0, false).error().Message(),
            "context did not contain latest block height in either check state or finalize block state (3): invalid height");
  EXPECT_EQ(app.CreateQueryContext(4, false).error().Message(),
            "cannot query with height in the future; please provide a valid height: invalid height");
}

// Every query runs in an engine span "Query" naming the path, ended on
// return even when the handler aborts.
TEST(ACIQuery, TraceSpan) {
  auto spans = std::make_shared<telemetry::InMemoryTracerProvider>();
  telemetry::SetTracerProvider(spans);
  {
    QueryApp q(1);
    EXPECT_EQ(q.app->Query(nullptr, Q(kEcho, 0, false, kEchoHello)).code(), 0u);
    EXPECT_NE(q.app->Query(nullptr, Q("/testpb.Query/TestAny")).code(), 0u);
    auto recorded = spans->Spans();
    ASSERT_EQ(recorded.size(), 2u);
    const char* paths[] = {"/testpb.Query/Echo", "/testpb.Query/TestAny"};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(recorded[i].Name, "Query");
      EXPECT_EQ(recorded[i].Tracer, "halvoro-sdk/baseapp");
      ASSERT_EQ(recorded[i].Attributes.size(), 1u);
      EXPECT_EQ(recorded[i].Attributes[0].key + "=" + recorded[i].Attributes[0].value, std::string("path=") + paths[i]);
      EXPECT_TRUE(recorded[i].Ended);
    }
  }
  telemetry::SetTracerProvider(telemetry::NoopTracerProvider());
}

// The answer for the dog "rex", from tests/oracles/simulate_response_vectors.py
// (its output, simulate_response_vectors.txt); the gas used is the run's own.
const char kSimulatedRex[] =
    R"({"gas_info":{"gas_wanted":"100000","gas_used":"@GAS_USED@"},"result":{"data":"EiUKHC90ZXN0cGIuTXNnQ3JlYXRlRG9nUmVzcG9uc2USBQoDcmV4","log":"","events":[{"type":"ante","attributes":[{"key":"signer","value":"halvoro1zyg3zyg3zyg3zyg3zyg3zyg3zyqqqqqpntqhc4","index":false}]},{"type":"message","attributes":[{"key":"action","value":"/testpb.MsgCreateDog","index":false},{"key":"sender","value":"halvoro1zyg3zyg3zyg3zyg3zyg3zyg3zyqqqqqpntqhc4","index":false},{"key":"msg_index","value":"0","index":false}]},{"type":"dog","attributes":[{"key":"module","value":"dogs","index":false},{"key":"name","value":"rex","index":false},{"key":"msg_index","value":"0","index":false}]}],"msg_responses":[{"@type":"/testpb.MsgCreateDogResponse","name":"rex"}]}})";

// "app/simulate" runs the data as a transaction on a private branch of the
// check state and answers its gas and result as protobuf JSON; a failed run
// answers its own error, wrapped, without a height.
TEST(ACIQuery, Simulate) {
  using testutil::Account;
  using testutil::Fixture;
  using testutil::TxOptions;
  Fixture f(testutil::FixtureOptions().WithFakeAnte());
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{Account(1), 100}})));
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());
  const TxOptions opts = TxOptions().WithGas(100000).SignedBy(1);
  const core::Bytes rex = f.DogTx({"rex"}, opts);

  for (const char* path : {"/app/simulate", "app/simulate"}) {
    aci::ResponseQuery r = f.App().Query(nullptr, Q(path, 0, false, rex));
    ASSERT_EQ(r.code(), 0u) << path << ": " << r.log();
    EXPECT_EQ(r.codespace(), "sdk");
    EXPECT_EQ(r.height(), 1);
    const uint64_t gas = f.App().Simulate(rex).GasInfo.GasUsed;
    ASSERT_GT(gas, 0u);
    std::string want = kSimulatedRex;
    want.replace(want.find("@GAS_USED@"), 10, std::to_string(gas));
    EXPECT_EQ(r.value(), want) << path;
  }
  // Nothing of the runs stays in the check state.
  const types::Context check = f.App().StateManager().GetState(ExecMode::ExecModeCheck)->Context();
  EXPECT_EQ(f.AnteCount(check, Account(1)), 0u);
  EXPECT_EQ(f.DogSize(check, "rex"), "");

  struct Case {
    const char* name;
    core::Bytes tx;
    uint32_t code;
    std::string codespace;
    std::string log;  // the whole log, or its start for an abort (a stack follows)
  } cases[] = {
      {"undecodable", "\x01\x02", 2, "sdk",
       "failed to simulate tx: invalid length; invalid field number: tx parse error: tx parse error"},
      {"ante refuses", f.DogTx({"rex"}, TxOptions(opts).WithMemo("refuse")), 13, "sdk",
       "failed to simulate tx: the fixture refuses: insufficient fee"},
      {"message fails", f.DogTx({"fail"}, opts), 2, "table_testdata",
       "failed to simulate tx: failed to execute message; message index: 0: no dogs today: test"},
      {"out of gas", f.DogTx({"gas"}, opts), 11, "sdk",
       "failed to simulate tx: out of gas in location: dog food; gasWanted: 100000, gasUsed: 1003900: out of gas"},
      {"message aborts", f.DogTx({"panic"}, opts), 111222, "undefined", "failed to simulate tx: recovered: the dog bit\n"},
  };
  for (const Case& c : cases) {
    aci::ResponseQuery r = f.App().Query(nullptr, Q("/app/simulate", 0, false, c.tx));
    EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.log();
    EXPECT_EQ(r.codespace(), c.codespace) << c.name;
    EXPECT_EQ(r.log().substr(0, c.log.size()), c.log) << c.name;
    if (c.code != 111222) {
      EXPECT_EQ(r.log(), c.log) << c.name;
    }
    EXPECT_EQ(r.height(), 0) << c.name;
    EXPECT_EQ(r.value(), "") << c.name;
  }
  EXPECT_EQ(f.AnteCount(f.App().StateManager().GetState(ExecMode::ExecModeCheck)->Context(), Account(1)), 0u);
}

}  // namespace
}  // namespace framework::baseapp
