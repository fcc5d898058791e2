/*
 * Builds the whole application and checks it from outside: its stores, genesis and blocks,
 * simulation, IBC wiring and HTTP pages. Tests get their application from Open, and those that
 * need state drive it through InitChain, FinalizeBlock and Commit in that order before reading.
 * The chain ID has to agree between Open, the requests and the signed transactions. The HTTP tests
 * wrap an application in AppAPIServer, which serves its routes from a thread until it is
 * destroyed.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "app/config.h"
#include "framework/core/logger.h"
#include "framework/core/wait_test.h"
#include "framework/server/api/server.h"
#include "framework/server/api/testutil_test.h"
#include "framework/server/config/config.h"
#include "framework/client/docs/swagger.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/store/db/testutil_test.h"
#include "framework/store/rootmulti/store.h"
#include "framework/types/coin_proto.h"
#include "app/testutil_test.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "halvoro/tx/v1beta1/service.pb.h"
#include "framework/client/context.h"
#include "olvenar/types/types.pb.h"

namespace app {
namespace {

// With the default backend the database lives in memory and each call starts an empty chain. With
// goleveldb the data stays under dir, so a second call on the same directory finds what the first
// one committed.
std::unique_ptr<App> Open(const std::string& dir, bool goleveldb = false) {
  auto db = framework::store::db::NewDB(
      "application", std::string(goleveldb ? framework::store::db::GoLevelDBBackend : framework::store::db::MemDBBackend),
      dir);
  if (!db.has_value()) throw framework::errors::Panic(db.error());
  // The true asks New to load the latest state, so the returned application is ready for use.
  return App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), true,
                  std::make_shared<framework::server::types::MapAppOptions>(),
                  {framework::baseapp::SetChainID("quorvane-test")});
}

TEST(QuorvaneApp, StoreKeys) {
  auto app = Open("");
  // The store of the auth module is named "acc", so the module's name finds no key.
  EXPECT_EQ(app->GetKey("auth"), nullptr);
  ASSERT_NE(app->GetKey("acc"), nullptr);
  EXPECT_EQ(app->GetKey("acc")->Name(), "acc");
  EXPECT_NE(app->GetKey("ibc"), nullptr);
  // GetKey gives null for a key that is not a KV key, just as for a name that is not listed.
  EXPECT_EQ(app->GetKey("object:bank"), nullptr);
  std::vector<std::string> names;
  for (const auto& k : app->Runtime().GetStoreKeys()) names.push_back(k->Name());
  // Guards the iterator arithmetic below: end() - 4 is valid only with at least four names.
  ASSERT_GE(names.size(), 4u);
  // New registers the IBC modules after the runtime is built, so their stores close the list.
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"ibc", "transfer", "icahost", "icacontroller"}));
}

namespace at = ::app::testing;
namespace fm = ::framework::types::module;
// The same ID that Open gives the application, so that requests, signatures and headers agree with
// it.
constexpr char kChain[] = "quorvane-test";

// The default genesis with one funded account and one validator.
std::string AppState(const at::Key& funded) { return at::FundedAppState(*Open(""), funded.Text); }

// Only the chain ID is set, which is enough for the contexts that read balances here.
olvenar::types::Header Header() {
  olvenar::types::Header h;
  h.set_chain_id(kChain);
  return h;
}

// One chain runs across two App objects over one directory, so the second half can see only what
// reached the disk.
TEST(QuorvaneApp, ChainStartsSendsAndReopens) {
  // A home of its own: two runs at once must not share one.
  const framework::store::db::testing::TempDir home;
  const std::string& dir = home.path();
  const at::Key alice = at::NewKey(1), bob = at::NewKey(2);
  // Made by a separate in-memory application, so the one under test has not been touched before
  // its InitChain.
  const std::string state = AppState(alice);
  std::string appHash;
  {
    // The inner scope destroys this application before the directory is opened again; a LevelDB
    // directory admits one open handle at a time.
    auto app = Open(dir, /*goleveldb=*/true);
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kChain);
    init.set_initial_height(1);
    init.mutable_time()->set_seconds(1700000000);
    init.set_app_state_bytes(state);
    auto ir = app->Base().InitChain(init);
    ASSERT_TRUE(ir.has_value()) << ir.error().Message();

    const auto tx = at::SignedSend(*app->TxConfig(), kChain, alice, 0, 0, bob.Text, "250");

    olvenar::aci::RequestFinalizeBlock block;
    block.set_height(1);
    block.mutable_time()->set_seconds(1700000005);
    block.set_hash(std::string(32, '\x01'));
    block.add_txs(tx);
    auto fr = app->Base().FinalizeBlock(block);
    ASSERT_TRUE(fr.has_value()) << fr.error().Message();
    ASSERT_EQ(fr->tx_results_size(), 1);
    // FinalizeBlock can succeed while a transaction in it fails, so the transaction's own code is
    // checked too; 0 means success.
    EXPECT_EQ(fr->tx_results(0).code(), 0u) << fr->tx_results(0).log();
    // Kept outside the scope to compare with the commit ID that the reopened application reports.
    appHash = fr->app_hash();
    ASSERT_TRUE(app->Base().Commit().has_value());
    // Close returns an error value that tests false when there was no error.
    ASSERT_FALSE(app->Base().Close());
  }
  // A new application over the same home.
  auto app = Open(dir, /*goleveldb=*/true);
  // Nothing is replayed here: the height and hash come from the state that New loaded.
  EXPECT_EQ(app->Base().LastBlockHeight(), 1);
  EXPECT_EQ(app->Base().LastCommitID().Hash, appHash);
  auto ctx = app->Base().NewUncachedContext(false, Header());
  EXPECT_EQ(app->BankKeeper->GetBalance(ctx, bob.Address, "stake").Amount.String(), "250");
  // The balances add up to 999750 + 250 = 1000000, so what left one account reached the other.
  EXPECT_EQ(app->BankKeeper->GetBalance(ctx, alice.Address, "stake").Amount.String(), "999750");

  // The version map: 8-byte big-endian versions under 0x02 and the name,
  // in name order.
  auto store = ctx.KVStore(app->GetKey("upgrade"));
  // The literal is split on purpose: a hex escape takes all hex digits that follow, so in
  // "\x02bank" the letters b and a would become part of the escape.
  auto bankVersion = store->Get(std::string("\x02") + "bank");
  ASSERT_TRUE(bankVersion.has_value());
  // The explicit length of 8 keeps the zero bytes; without it the string would end at the first
  // one and be empty. Read big-endian, the bytes give version 4.
  EXPECT_EQ(*bankVersion, std::string("\0\0\0\0\0\0\0\x04", 8));
  auto vm = app->UpgradeKeeper->GetModuleVersionMap(ctx);
  ASSERT_TRUE(vm.has_value());
  // The map was written by initChainer in the first application and is compared here with the one
  // the second application computes.
  EXPECT_EQ(*vm, app->Runtime().ModuleManager().GetVersionMap());
  std::vector<std::string> names;
  // The range is half open, so 0x02 up to 0x03 covers the keys that start with byte 0x02. The
  // substr(1) takes that byte off and leaves the name.
  auto it = store->Iterator(std::string("\x02"), std::string("\x03"));
  for (; it->Valid(); it->Next()) names.push_back(std::string(it->Key()).substr(1));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Equal counts show that nothing but the version map lies under the prefix.
  EXPECT_EQ(names.size(), vm->size());
}

// The transaction service the node server registers simulates through the
// base application: gas reported, nothing written.
TEST(QuorvaneApp, TxServiceSimulates) {
  auto app = Open("");
  const at::Key alice = at::NewKey(1), bob = at::NewKey(2);
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.set_app_state_bytes(AppState(alice));
  ASSERT_TRUE(app->Base().InitChain(init).has_value());
  // Genesis state has to be committed with a block before queries can run on it.
  olvenar::aci::RequestFinalizeBlock block;
  block.set_height(1);
  ASSERT_TRUE(app->Base().FinalizeBlock(block).has_value());
  ASSERT_TRUE(app->Base().Commit().has_value());

  // No node server runs in this test, so the service is registered by hand.
  app->Runtime().RegisterTxService(framework::client::Context());
  halvoro::tx::v1beta1::SimulateRequest req;
  req.set_tx_bytes(at::SignedSend(*app->TxConfig(), kChain, alice, 0, 0, bob.Text, "5"));
  // The call goes straight to the query router with serialized protobuf in and out, without a
  // network or the gateway.
  auto bytes = app->Base().GetGRPCQueryRouter()->Call(framework::core::Background(),
                                                      "/halvoro.tx.v1beta1.Service/Simulate", req.SerializeAsString());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
  halvoro::tx::v1beta1::SimulateResponse resp;
  ASSERT_TRUE(resp.ParseFromString(*bytes));
  EXPECT_GT(resp.gas_info().gas_used(), 0u);
  auto ctx = app->Base().NewUncachedContext(false, Header());
  // Bob has no funds at genesis, so a balance of 0 shows that the simulated send of 5 left no
  // trace.
  EXPECT_EQ(app->BankKeeper->GetBalance(ctx, bob.Address, "stake").Amount.String(), "0");
}

TEST(QuorvaneApp, SimulationManager) {
  auto app = Open("");
  const auto& sm = *app->SimulationManager();
  const auto& mods = app->Runtime().ModuleManager().Modules;
  // Name order; auth is the simulation-only module, not the running one.
  std::vector<std::string> names;
  for (const auto& m : sm.Modules) names.push_back(std::dynamic_pointer_cast<fm::HasName>(m)->Name());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // This one is an ASSERT because the position of "auth" is used as an index below.
  ASSERT_NE(std::find(names.begin(), names.end(), "auth"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "bank"), names.end());
  // The names were collected in the order of sm.Modules, so a position in one list is also the
  // position in the other.
  const auto authAt = std::find(names.begin(), names.end(), "auth") - names.begin();
  // Shared pointers compare by address, so this tells two instances of the same module apart.
  EXPECT_NE(std::dynamic_pointer_cast<fm::CoreAppModule>(sm.Modules[authAt]), mods.at("auth"));
  EXPECT_FALSE(sm.StoreDecoders.empty());
}

// The genesis tools validate with the "genutil" basic the configuration
// supplies: the default message check refuses a gentx that is not one
// MsgCreateValidator, which the module as its provider builds it accepts.
TEST(QuorvaneApp, GenutilBasicChecksGentxMessages) {
  auto app = Open("");
  const at::Key alice = at::NewKey(1);
  auto bytes = at::SignedSend(*app->TxConfig(), kChain, alice, 0, 0, at::NewKey(2).Text, "1");
  // The gen_txs list holds transactions as JSON, so the signed bytes are decoded and then encoded
  // again in that form.
  auto tx = app->TxConfig()->GetTxDecoder()(bytes);
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();
  auto json = app->TxConfig()->GetTxJSONEncoder()(**tx);
  ASSERT_TRUE(json.has_value()) << json.error().Message();

  auto g = app->Runtime().DefaultGenesis();
  const auto& basics = app->Runtime().BasicManager();
  // The untouched default genesis passes first, so the failure below can come only from the added
  // transaction.
  EXPECT_FALSE(basics.ValidateGenesis(app->AppCodec(), app->TxConfig().get(), g));
  // The section becomes {"gen_txs":[...]} with the bank send as its single element.
  g["genutil"] = R"({"gen_txs":[)" + *json + "]}";
  auto err = basics.ValidateGenesis(app->AppCodec(), app->TxConfig().get(), g);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("unexpected GenTx message type; expected: MsgCreateValidator, got: "
                               "halvoro.bank.v1beta1.MsgSend"),
            std::string::npos)
      << err.Message();
}

}  // namespace
}  // namespace app

namespace app {
namespace {

TEST(IBCWiring, RoutesAuthorityAndStores) {
  auto app = Open("");
  const IBCWiring& w = app->IBC();
  // The routes are listed with icacontroller before icahost, while the store keys have them the
  // other way round; the two orders are checked separately.
  EXPECT_EQ(w.Core->PortRouter->Routes(), (std::vector<std::string>{"transfer", "icacontroller", "icahost"}));
  EXPECT_TRUE(w.Core->PortRouter->Sealed());
  EXPECT_EQ(w.Core->V2Router.Routes(), std::vector<std::string>{"transfer"});
  EXPECT_EQ(w.Core->ClientRouter.Routes(), (std::vector<std::string>{"07-olvenar", "06-solomachine"}));

  // The "gov" module account's address, rendered independently: the first
  // 20 bytes of SHA-256("gov") in bech32 under "halvoro" (Python hashlib
  // and the reference bech32 encoder).
  const std::string gov = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
  // The four keepers must hold the one address that New derives and passes to RegisterIBCModules.
  for (const std::string* a : {&w.Core->Authority, &w.Transfer->Authority, &w.ICAHost->Authority,
                               &w.ICAController->Authority}) {
    EXPECT_EQ(*a, gov);
  }

  // Reinstalling over the sealed router, or sealing again, panics.
  EXPECT_THROW(w.Core->SetRouter(std::make_shared<Router>()), framework::errors::Panic);
  EXPECT_THROW(w.Core->PortRouter->Seal(), framework::errors::Panic);

  // The five modules are registered; the light clients have no genesis.
  const auto& mods = app->Runtime().ModuleManager().Modules;
  // Modules and stores do not match one to one: interchainaccounts is one module with two stores,
  // icahost and icacontroller, and the light clients have no store among the four.
  for (const char* n : {"ibc", "transfer", "interchainaccounts", "07-olvenar", "06-solomachine"}) {
    EXPECT_TRUE(mods.contains(n)) << n;
  }
  auto g = app->Runtime().DefaultGenesis();
  // A missing name makes at() throw, so these lines check presence as well as content.
  EXPECT_EQ(g.at("ibc"), "{}");
  EXPECT_EQ(g.at("transfer"), "{}");
  EXPECT_EQ(g.at("interchainaccounts"), "{}");
  EXPECT_FALSE(g.contains("07-olvenar"));
  EXPECT_FALSE(g.contains("06-solomachine"));

  // The four stores take part in the commit info.
  olvenar::aci::RequestInitChain init;
  init.set_chain_id("quorvane-test");
  init.set_app_state_bytes(AppState(::app::testing::NewKey(1)));
  ASSERT_TRUE(app->Base().InitChain(init).has_value());
  olvenar::aci::RequestFinalizeBlock block;
  block.set_height(1);
  block.mutable_time()->set_seconds(1700000005);
  ASSERT_TRUE(app->Base().FinalizeBlock(block).has_value());
  ASSERT_TRUE(app->Base().Commit().has_value());
  // GetCommitInfo is called on the concrete root store, so the interface pointer is cast first;
  // another kind of store would give null.
  auto* root = dynamic_cast<framework::store::rootmulti::Store*>(app->Base().CommitMultiStore().get());
  ASSERT_NE(root, nullptr);
  // Version 1 is the block committed just above.
  auto info = root->GetCommitInfo(1);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  std::vector<std::string> names;
  for (const auto& s : info->StoreInfos) names.push_back(s.Name);
  for (const char* n : {"ibc", "transfer", "icahost", "icacontroller"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }

  // The command options of the running node leave the hand-registered
  // modules out.
  const auto& opts = app->Runtime().AutoCLIOptions();
  // Shows that the options are not simply empty, in which case the checks of the next loop would
  // pass for nothing.
  EXPECT_TRUE(opts.contains("bank"));
  for (const char* n : {"ibc", "transfer", "interchainaccounts"}) EXPECT_FALSE(opts.contains(n)) << n;

  // The command line's placeholders: the same five names.
  auto reg = framework::codec::types::NewInterfaceRegistry();
  std::vector<std::string> cli;
  // RegisterIBC works from an interface registry alone, without an application; the names come
  // back sorted.
  for (const auto& [n, m] : RegisterIBC(*reg)) cli.push_back(n);
  EXPECT_EQ(cli, (std::vector<std::string>{"06-solomachine", "07-olvenar", "ibc", "interchainaccounts", "transfer"}));
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The application's routes on an API server of their own, whose gateway
// calls the router directly, served until the object goes.
class AppAPIServer {
 public:
  // Routes are registered before the thread starts serving. The constructor then waits until the
  // server reports its address, so Get can be called as soon as the object exists.
  AppAPIServer(App& app, bool swagger)
      : server_(std::make_shared<const framework::server::api::Gateway>(
                    app.Base().GetGRPCQueryRouter(),
                    [](std::optional<int64_t>) -> framework::errors::Result<framework::core::RequestContextRef> {
                      // A gateway query that asks for state ends in this message, which lets a
                      // test recognise that the gateway took the request.
                      return framework::errors::Fail(framework::errors::New("no state in this test"));
                    }),
                framework::core::NewNopLogger()) {
    auto cfg = framework::server::config::DefaultConfig();
    // Port 0 lets the system choose a free port, so runs side by side do not collide.
    cfg.API.Address = "tcp://127.0.0.1:0";
    cfg.API.Swagger = swagger;
    app.RegisterAPIRoutes(server_, cfg.API);
    std::tie(ctx_, cancel_) = framework::core::WithCancel(framework::core::Background());
    // cfg is captured by copy because it is local to the constructor, while the thread goes on
    // after it returns.
    serving_ = std::thread([this, cfg] { (void)server_.Start(ctx_, cfg); });
    // An EXPECT, since GoogleTest's fatal assertions return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(framework::core::testing::WaitFor([&] { return !server_.Addr().empty(); }));
    const std::string addr = server_.Addr();
    // The port is what follows the last colon: an address ending in ":45123" gives 45123. Without
    // an address it stays 0.
    port_ = addr.empty() ? 0 : std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  // Cancelling comes first, because join waits for Start to return. The join itself is required:
  // destroying a std::thread that is still joinable ends the program.
  ~AppAPIServer() {
    cancel_();
    serving_.join();
  }
  // The raw answer.
  std::string Get(const std::string& path) const { return framework::server::api::testing::Get(port_, path); }

 private:
  framework::server::api::Server server_;
  framework::core::RequestContextRef ctx_;
  framework::core::CancelFunc cancel_;
  std::thread serving_;
  int port_ = 0;
};

// The body starts after the first blank line, and the 4 skips its two CRLF pairs: "HTTP/1.1 200
// OK\r\n\r\nhi" gives "hi". An answer without a blank line counts as having an empty body.
std::string BodyOf(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Through the API server's listener, beside the gateway routes, whatever
// the swagger switch.
TEST(ApiDocPage, ServedByTheAPIServer) {
  auto app = Open("");
  for (bool swagger : {false, true}) {
    SCOPED_TRACE(swagger);
    // Destroyed at the end of each pass, so the two servers use the one application in turn, not
    // together.
    AppAPIServer server(*app, swagger);
    std::string doc = server.Get("/static/openapi.json");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(doc.rfind("HTTP/1.1 200", 0), 0u) << doc;
    // The fixed size makes a change of the embedded document show up here, which the comparison
    // with the embedded copy alone would not.
    EXPECT_EQ(BodyOf(doc).size(), 1425u);
    EXPECT_EQ(BodyOf(doc), docs::EmbeddedOpenAPI());

    std::string page = server.Get("/");
    ASSERT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>Quorvane</title>"), std::string::npos);
    EXPECT_NE(page.find(R"(url: "/static/openapi.json")"), std::string::npos);
    EXPECT_NE(page.find(R"(integrity="sha384-)"), std::string::npos);

    // The gateway still answers its own routes.
    std::string rest = server.Get("/Quorvane/quorvane/v1/params");
    // The text is the context error set up in AppAPIServer, so the request went past the
    // documentation pages to the gateway.
    EXPECT_NE(rest.find("no state in this test"), std::string::npos) << rest;
  }
}

// The application hands the switch to the viewer route: on, the embedded
// viewer is served, each file with its type; off, the prefix is a path the
// gateway does not know.
TEST(SwaggerRoute, TheApplicationServesTheViewerWhenSwitchedOn) {
  auto app = Open("");
  AppAPIServer server(*app, true);
  const auto& files = framework::client::docs::SwaggerUI();
  struct Case {
    std::string path, file, type;
  };
  // The first case asks for the directory and must get index.html; the others name their file.
  for (const Case& c : {Case{"/swagger/", "swagger-ui/index.html", "text/html; charset=utf-8"},
                        Case{"/swagger/swagger-ui.css", "swagger-ui/swagger-ui.css", "text/css; charset=utf-8"},
                        Case{"/swagger/swagger-initializer.js", "swagger-ui/swagger-initializer.js",
                             "text/javascript; charset=utf-8"},
                        Case{"/swagger/favicon-32x32.png", "swagger-ui/favicon-32x32.png", "image/png"}}) {
    SCOPED_TRACE(c.path);
    std::string a = server.Get(c.path);
    ASSERT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a.substr(0, 300);
    // The line breaks on both sides make the whole header line match, so a type with extra
    // parameters would fail.
    EXPECT_NE(a.find("\r\nContent-Type: " + c.type + "\r\n"), std::string::npos) << a.substr(0, 300);
    EXPECT_EQ(BodyOf(a), files.at(c.file));
  }
  // With the viewer on, an unknown file under its prefix is still a 404.
  EXPECT_EQ(server.Get("/swagger/no-such.js").rfind("HTTP/1.1 404", 0), 0u);
  // The documentation page is still the application's.
  EXPECT_NE(server.Get("/").find("<title>Quorvane</title>"), std::string::npos);
}

TEST(SwaggerRoute, TheApplicationLeavesTheViewerOutWhenSwitchedOff) {
  auto app = Open("");
  AppAPIServer server(*app, false);
  for (const char* path : {"/swagger/", "/swagger/swagger-ui.css"}) {
    SCOPED_TRACE(path);
    std::string a = server.Get(path);
    EXPECT_EQ(a.rfind("HTTP/1.1 404", 0), 0u) << a;
    // Code 5 is NOT_FOUND in gRPC. The JSON body is the gateway's error form, so no viewer route
    // took the path.
    EXPECT_EQ(BodyOf(a), R"({"code":5,"message":"Not Found","details":[]})");
  }
}

}  // namespace
}  // namespace app
