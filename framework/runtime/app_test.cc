/*
 * Exercises the runtime App: each test assembles its own application from a RuntimeConfig and a
 * list of module names, then drives it through the App and the base application beneath. What a
 * test registers by hand goes in before Load, because loading seals the base application and the
 * hook setters panic from then on. The node service test goes furthest, taking one block from
 * InitChain through Commit before it queries.
 */
#include "framework/runtime/app.h"

#include <gtest/gtest.h>

#include "framework/client/context.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "framework/server/config/config.h"
#include "halvoro/base/node/v1beta1/query.pb.h"
#include "framework/runtime/testutil_test.h"

namespace framework::runtime {
namespace {

using testing::Assemble;

// Sets the genesis order; the tests that use it assemble bank and dogs to match, since Load panics
// on an order that misses a module.
RuntimeConfig Orders() {
  RuntimeConfig rt;
  rt.set_app_name("Quorvane");
  for (const char* n : {"bank", "dogs"}) rt.add_init_genesis(n);
  return rt;
}

// Gives an empty string when f returns normally, so comparing with a non-empty text also proves
// that a panic happened. Other exception types pass through.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

TEST(RuntimeApp, HandRegistrationRefusesTakenNames) {
  auto a = Assemble(Orders(), {"bank", "dogs"});
  App& app = *a.Runtime;
  auto err = app.RegisterModules({std::make_shared<testing::TestModule>("bank")});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "AppModule named \"bank\" already exists");

  // A new name goes in once; its second registration fails.
  EXPECT_FALSE(app.RegisterModules({std::make_shared<testing::TestModule>("ibc")}));
  EXPECT_TRUE(app.ModuleManager().Modules.contains("ibc"));
  EXPECT_TRUE(app.BasicManager().Modules.contains("ibc"));
  err = app.RegisterModules({std::make_shared<testing::TestModule>("ibc")});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "AppModule named \"ibc\" already exists");
}

TEST(RuntimeApp, StoreKeysListConfiguredModulesThenHandAddedOnes) {
  auto a = Assemble(Orders(), {"bank", "dogs"});
  App& app = *a.Runtime;
  std::vector<store::types::StoreKeyRef> ibc;
  // The positions matter below: ibc[1] is transfer and ibc[3] is icacontroller.
  for (const char* n : {"ibc", "transfer", "icahost", "icacontroller"}) ibc.push_back(store::types::NewKVStoreKey(n));
  app.RegisterStores(ibc);
  std::vector<std::string> names;
  for (const auto& k : app.GetStoreKeys()) names.push_back(k->Name());
  // Each module asks for its KV store service and its object key, modules
  // in name order (the module map's).
  EXPECT_EQ(names, (std::vector<std::string>{"bank", "object:bank", "dogs", "object:dogs", "ibc", "transfer",
                                             "icahost", "icacontroller"}));
  EXPECT_EQ(app.UnsafeFindStoreKey("transfer"), ibc[1]);
  EXPECT_EQ(app.UnsafeFindStoreKey("nothing"), nullptr);

  // Mounted: loading commits them and they take part in the commit info.
  ASSERT_FALSE(app.Load(true));
  auto commit = app.Base()->CommitMultiStore();
  EXPECT_NE(commit->GetKVStore(ibc[3]), nullptr);
}

TEST(RuntimeApp, HooksOnASealedBaseApplicationPanic) {
  auto a = Assemble(Orders(), {"bank", "dogs"});
  App& app = *a.Runtime;
  ASSERT_FALSE(app.Load(true));
  baseapp::BaseApp& b = *app.Base();
  // A callable, so that the panic is raised inside PanicText, where it is caught, and not while
  // the table is built.
  struct Case {
    std::function<void()> set;
    const char* want;
  };
  const Case cases[] = {
      {[&] { app.SetInitChainer(nullptr); }, "SetInitChainer() on sealed BaseApp"},
      {[&] { b.SetPreBlocker(nullptr); }, "SetPreBlocker() on sealed BaseApp"},
      {[&] { b.SetBeginBlocker(nullptr); }, "SetBeginBlocker() on sealed BaseApp"},
      {[&] { b.SetEndBlocker(nullptr); }, "SetEndBlocker() on sealed BaseApp"},
      {[&] { b.SetPrecommiter(nullptr); }, "SetPrecommiter() on sealed BaseApp"},
      {[&] { b.SetPrepareCheckStater(nullptr); }, "SetPrepareCheckStater() on sealed BaseApp"},
  };
  for (const auto& c : cases) EXPECT_EQ(PanicText(c.set), c.want);
}

TEST(RuntimeApp, OrdersAndInitChainer) {
  {
    // Without an init_genesis order the runtime installs no init chainer.
    auto a = Assemble(RuntimeConfig(), {"dogs"});
    // False skips loading the latest version; the hooks are installed all the same, and they are
    // what this half looks at.
    ASSERT_FALSE(a.Runtime->Load(false));
    EXPECT_FALSE(a.Runtime->Base()->ACIHandlers().InitChainer);
  }
  auto a = Assemble(Orders(), {"bank", "dogs"});
  App& app = *a.Runtime;
  ASSERT_FALSE(app.Load(true));
  // An empty export order follows the genesis order.
  EXPECT_EQ(app.ModuleManager().OrderExportGenesis, (std::vector<std::string>{"bank", "dogs"}));
  ASSERT_TRUE(app.Base()->ACIHandlers().InitChainer);

  olvenar::aci::RequestInitChain req;
  // An array is valid JSON, so the refusal has to come from the check for an object, not from a
  // syntax error.
  req.set_app_state_bytes("[1,2]");
  auto bad = app.Base()->InitChain(req);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message().find("not a JSON object"), std::string::npos) << bad.error().Message();
}

TEST(RuntimeApp, NodeServiceThroughTheQueryRouter) {
  auto a = Assemble(RuntimeConfig(), {"dogs"});
  App& app = *a.Runtime;
  // The price is given to the base application, while the test sets only pruning and halt height
  // in cfg. Both are in place before Load.
  baseapp::SetMinGasPrices("0.025stake")(*app.Base());
  server::config::Config cfg;
  cfg.Base.PruningKeepRecent = "0";
  cfg.Base.PruningInterval = "0";
  cfg.Base.HaltHeight = 77;
  app.RegisterNodeService(client::Context(), cfg);
  ASSERT_FALSE(app.Load(true));

  olvenar::aci::RequestInitChain init;
  // Without an init_genesis order no init chainer is installed, so this empty object reaches no
  // module.
  init.set_app_state_bytes("{}");
  auto inited = app.Base()->InitChain(init);
  ASSERT_TRUE(inited.has_value()) << inited.error().Message();
  olvenar::aci::RequestFinalizeBlock fb;
  // The first block after InitChain; its time and validators hash are picked to be recognised
  // again in the Status answer.
  fb.set_height(1);
  fb.mutable_time()->set_seconds(1700000000);
  fb.mutable_time()->set_nanos(5);
  fb.set_next_validators_hash(std::string(32, '\x07'));
  auto done = app.Base()->FinalizeBlock(fb);
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  ASSERT_TRUE(app.Base()->Commit().has_value());

  // A failed ASSERT returns from this lambda only: the test goes on, and the checks after the call
  // then compare an unfilled response.
  auto query = [&](const std::string& method, google::protobuf::Message& resp) {
    olvenar::aci::RequestQuery q;
    q.set_path("/halvoro.base.node.v1beta1.Service/" + method);
    auto r = app.Base()->Query(core::Background(), q);
    ASSERT_EQ(r.code(), 0u) << r.log();
    ASSERT_TRUE(resp.ParseFromString(r.value()));
  };
  halvoro::base::node::v1beta1::ConfigResponse c;
  query("Config", c);
  // The price 0.025 comes back padded to eighteen decimal places.
  EXPECT_EQ(c.minimum_gas_price(), "0.025000000000000000stake");
  EXPECT_EQ(c.pruning_keep_recent(), "0");
  EXPECT_EQ(c.pruning_interval(), "0");
  EXPECT_EQ(c.halt_height(), 77u);

  halvoro::base::node::v1beta1::StatusResponse st;
  query("Status", st);
  EXPECT_EQ(st.earliest_store_height(), 1u);  // never pruned
  EXPECT_EQ(st.height(), 1u);
  EXPECT_EQ(st.timestamp().seconds(), 1700000000);
  EXPECT_EQ(st.timestamp().nanos(), 5);
  // The header's app hash is the one the block started from: an empty
  // store's, SHA-256 of no bytes.
  EXPECT_EQ(st.app_hash(), *core::HexDecode("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // The same 32 bytes the block above carried as next_validators_hash.
  EXPECT_EQ(st.validator_hash(), std::string(32, '\x07'));
}

}  // namespace
}  // namespace framework::runtime
