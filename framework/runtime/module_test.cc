/*
 * Checks the runtime's providers at two levels. The store-key and address-codec tests call
 * provider functions directly with hand-made inputs, while others use Assemble to resolve a whole
 * application and inspect its App and container. Query services are exercised through Ask, which
 * sends encoded requests to the base application's router. Expected failures are caught as
 * errors::Panic and, where the wording matters, compared by text.
 */
#include "framework/runtime/module.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/errors/panic.h"
#include "framework/x/tx/signing/resolvers.h"
#include "framework/runtime/testutil_test.h"
#include "testpb/query.pb.h"
#include "testpb/tx.pb.h"
#include "halvoro/app/v1alpha1/config.pb.h"
#include "halvoro/app/v1alpha1/query.pb.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/autocli/v1/query.pb.h"
#include "halvoro/reflection/v1/reflection.pb.h"
#include "halvoro/staking/module/v1/module.pb.h"

namespace framework::runtime {
namespace {

using testing::Assemble;

// One builder serves the whole test, so the keys pile up in a single App and the order of the
// calls below decides the list compared near the end.
TEST(RuntimeProviders, StoreKeysFollowSkipsAndOverrides) {
  RuntimeConfig rt;
  rt.add_skip_store_keys("quiet");
  auto* o = rt.add_override_store_keys();
  o->set_module_name("auth");
  o->set_kv_store_key("acc");
  // Null codecs are enough here, as the key providers use only the App's key list.
  auto builder = std::make_shared<AppBuilder>(std::make_shared<App>(nullptr, nullptr));
  // A copy of the settings: the later change made through o alters rt but not this config.
  auto cfg = std::make_shared<const RuntimeConfig>(rt);

  EXPECT_EQ(ProvideKVStoreKey(cfg, {"auth"}, builder)->Name(), "acc");
  // Overrides are for KV keys only.
  EXPECT_EQ(ProvideTransientStoreKey(cfg, {"auth"}, builder)->Name(), "transient:auth");
  EXPECT_EQ(ProvideMemoryStoreKey(cfg, {"bank"}, builder)->Name(), "memory:bank");
  // A skipped module gets no KV, transient or memory key, still an object key.
  EXPECT_EQ(ProvideKVStoreKey(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideTransientStoreKey(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideMemoryStoreKey(cfg, {"quiet"}, builder), nullptr);
  // The service provider passes on the null key result instead of wrapping it.
  EXPECT_EQ(ProvideKVStoreService(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideObjectStoreKey({"quiet"}, builder)->Name(), "object:quiet");

  // Skipped requests must leave no trace, so only the four keys actually made appear, in call
  // order.
  std::vector<std::string> names;
  for (const auto& k : builder->app()->GetStoreKeys()) names.push_back(k->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"acc", "transient:auth", "memory:bank", "object:quiet"}));
  // An empty KV name is refused.
  o->set_kv_store_key("");
  // The override still matches "auth", so its empty name is used as it is; there is no fall-back
  // to the module's name. A fresh copy is needed to pick up the change.
  auto empty = std::make_shared<const RuntimeConfig>(rt);
  try {
    ProvideKVStoreKey(empty, {"auth"}, builder);
    // Reached only when nothing was thrown; without it a missing panic would let the test pass.
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "empty key name not allowed");
  }
}

TEST(RuntimeProviders, AddressCodecPrefixes) {
  auto auth = std::make_shared<halvoro::auth::module::v1::Module>();
  auth->set_bech32_prefix("halvoro");
  const core::Bytes addr(20, 0x01);
  struct Case {
    const char* name;
    std::string validatorPrefix;  // given in the staking settings
    std::string wantValidator, wantConsensus;
  };
  // An empty validator prefix counts as not given, so the first case derives "halvoro" +
  // "valoper". The second shows that a given validator prefix does not influence the consensus
  // one.
  const Case cases[] = {
      {"derived", "", "halvorovaloper", "halvorovalcons"},
      {"validator given", "custval", "custval", "halvorovalcons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because ProvideAddressCodec writes into it and one case's derived
    // prefixes would otherwise count as given in the next.
    auto staking = std::make_shared<halvoro::staking::module::v1::Module>();
    staking->set_bech32_prefix_validator(c.validatorPrefix);
    auto out = ProvideAddressCodec({auth, staking, {}});
    // Bech32 puts a "1" between prefix and data. Including it, 7 + 1 = 8 characters, proves that
    // the prefix ends there; "halvoro" alone would also match a validator address.
    EXPECT_EQ(out.Account->BytesToString(addr)->substr(0, 8), "halvoro1");
    // For "halvorovaloper" this compares 14 + 1 = 15 characters, for "custval" 7 + 1 = 8.
    EXPECT_EQ(out.Validator.Value->BytesToString(addr)->substr(0, c.wantValidator.size() + 1), c.wantValidator + "1");
    EXPECT_EQ(out.Consensus.Value->BytesToString(addr)->substr(0, c.wantConsensus.size() + 1), c.wantConsensus + "1");
    // Written back into the shared staking settings.
    EXPECT_EQ(staking->bech32_prefix_consensus(), "halvorovalcons");
  }
  try {
    // With no factories and no auth settings there is no prefix to derive from, which is the one
    // case that must panic.
    ProvideAddressCodec({nullptr, nullptr, {}});
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "auth config bech32 prefix cannot be empty if no custom address codec is provided");
  }
}

TEST(RuntimeProviders, InvokerFillsTheApp) {
  RuntimeConfig rt;
  rt.set_app_name("Quorvane");
  auto a = Assemble(rt, {"dogs"});
  App& app = *a.Runtime;
  EXPECT_EQ(app.Base()->Name(), "Quorvane");
  ASSERT_NE(app.AppConfig(), nullptr);
  // Counts configuration entries, not modules: there are three here, yet the Manager below holds
  // two, so an entry need not bring a module into it.
  EXPECT_EQ(app.AppConfig()->modules_size(), 3);
  // Every module, the runtime itself among them, is in the Manager and has
  // a basic.
  std::vector<std::string> mods, basics;
  for (const auto& [n, m] : app.ModuleManager().Modules) mods.push_back(n);
  for (const auto& [n, m] : app.BasicManager().Modules) basics.push_back(n);
  EXPECT_EQ(mods, (std::vector<std::string>{"dogs", "runtime"}));
  EXPECT_EQ(basics, mods);
  // The basic manager handed out is the App's own.
  auto bm = a.Container->Get<fm::BasicManager*>();
  ASSERT_TRUE(bm.has_value());
  // Compares addresses, since a copy with equal contents would miss what is added to the App's
  // manager later.
  EXPECT_EQ(*bm, &app.BasicManager());
  auto types = a.Container->Get<const x::tx::signing::TypeResolver*>();
  ASSERT_TRUE(types.has_value()) << types.error().Message();
  EXPECT_EQ(*types, &x::tx::signing::GlobalTypes());
}

// Registers one service on the configurator itself and one on its query
// server, as modules do.
class ServiceModule final : public fm::AppModule, public fm::HasServices {
 public:
  // With any false the module still offers the services interface but registers nothing, which
  // sets it apart from a module that lacks the interface.
  explicit ServiceModule(bool any) : any_(any) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return "svc"; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(codec::LegacyLodex&) override {}
  void RegisterServices(fm::Configurator& cfg) override {
    if (!any_) return;
    cfg.RegisterService({"testpb.Msg", {}, ""});
    cfg.RegisterService({"no.such.Service", {}, ""});  // ignored
    cfg.QueryServer().RegisterService({"testpb.Query", {}, ""});
  }

 private:
  bool any_;
};

TEST(RuntimeProviders, AutoCLIDiscovery) {
  // Links the fixture services' files.
  (void)testpb::MsgCreateDog::descriptor();
  (void)testpb::EchoRequest::descriptor();
  // Three modules go in, one that names services, one that registers none and a plain test module,
  // and only the first may come out.
  auto opts = DiscoverAutoCLIOptions({{"svc", std::make_shared<ServiceModule>(true)},
                                      {"quiet", std::make_shared<ServiceModule>(false)},
                                      {"plain", std::make_shared<testing::TestModule>("plain")}},
                                     codec::ProtoCodec());
  ASSERT_EQ(opts.size(), 1u);  // modules naming no service get no entry
  // The Msg service is recognised by its service option.
  EXPECT_EQ(opts.at("svc")->tx().service(), "testpb.Msg");
  EXPECT_EQ(opts.at("svc")->query().service(), "testpb.Query");
}

}  // namespace
}  // namespace framework::runtime

namespace framework::runtime {
namespace {

// Sends a query the way a client's would arrive, encoded and by full method path, so registration
// and routing are tested along with the answer.
template <class Resp>
Resp Ask(const App& app, const std::string& path, const google::protobuf::Message& req) {
  auto bytes = app.Base()->GetGRPCQueryRouter()->Call(core::Background(), path, req.SerializeAsString());
  // Failures are thrown because gtest's ASSERT macros work only in functions returning void.
  if (!bytes.has_value()) throw errors::Panic(bytes.error());
  Resp resp;
  if (!resp.ParseFromString(*bytes)) throw errors::Panic("undecodable answer");
  return resp;
}

// Covers both sides of the handler's check: an App with no base application gives an ordinary
// error, while an assembled one passes the call through.
TEST(RuntimeProviders, GenesisTxHandlerNeedsTheBuiltApp) {
  auto builder = std::make_shared<AppBuilder>(std::make_shared<App>(nullptr, nullptr));
  auto h = ProvideGenesisTxHandler(builder);
  auto err = h->ExecuteGenesisTx("tx");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "genesis transactions need the built application");

  auto a = Assemble(RuntimeConfig(), {});
  auto built = a.Container->Get<std::shared_ptr<GenesisTxHandler>>();
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  // Handed to the base application, which delivers genesis transactions
  // only inside InitChain: outside it, it has no block state and panics.
  EXPECT_THROW((void)(*built)->ExecuteGenesisTx("tx"), errors::Panic);
}

TEST(RuntimeProviders, RuntimeQueryServices) {
  RuntimeConfig rt;
  rt.set_app_name("test");
  auto a = Assemble(rt, {"dog"});
  const App& app = *a.Runtime;

  auto config = Ask<halvoro::app::v1alpha1::QueryConfigResponse>(app, "/halvoro.app.v1alpha1.Query/Config",
                                                                  halvoro::app::v1alpha1::QueryConfigRequest());
  // Protobuf messages have no equality operator, so the encoded forms are compared.
  EXPECT_EQ(config.config().SerializeAsString(), app.AppConfig()->SerializeAsString());
  ASSERT_EQ(config.config().modules_size(), 3);
  EXPECT_EQ(config.config().modules(2).name(), "dog");

  // The options of the modules there when services were registered; one
  // added by hand later is not among them.
  ASSERT_FALSE(a.Runtime->RegisterModules({std::make_shared<testing::TestModule>("late")}));
  auto opts = Ask<halvoro::autocli::v1::AppOptionsResponse>(app, "/halvoro.autocli.v1.Query/AppOptions",
                                                             halvoro::autocli::v1::AppOptionsRequest());
  EXPECT_FALSE(opts.module_options().contains("late"));
  ASSERT_TRUE(opts.module_options().contains("runtime"));
  const auto& q = opts.module_options().at("runtime").query();
  EXPECT_EQ(q.service(), "halvoro.app.v1alpha1.Query");
  ASSERT_EQ(q.rpc_command_options_size(), 1);
  EXPECT_EQ(q.rpc_command_options(0).rpc_method(), "Config");
  EXPECT_EQ(q.rpc_command_options(0).short_(), "Query the current app config");
  const std::map<std::string, std::pair<std::string, std::string>> subs = {
      {"autocli", {"halvoro.autocli.v1.Query", "Query the custom autocli options"}},
      {"reflection", {"halvoro.reflection.v1.ReflectionService", "Query the app's protobuf file descriptors"}}};
  // The exact count catches an extra subcommand, which the loop over the expected names would not
  // notice.
  ASSERT_EQ(q.sub_commands_size(), 2);
  for (const auto& [name, want] : subs) {
    const auto& s = q.sub_commands().at(name);
    EXPECT_EQ(s.service(), want.first) << name;
    ASSERT_EQ(s.rpc_command_options_size(), 1) << name;
    EXPECT_EQ(s.rpc_command_options(0).short_(), want.second) << name;
  }

  // Every file the program knows, each after the files it imports.
  auto files = Ask<halvoro::reflection::v1::FileDescriptorsResponse>(
      app, "/halvoro.reflection.v1.ReflectionService/FileDescriptors", halvoro::reflection::v1::FileDescriptorsRequest());
  // Holds the files visited so far. An import not yet in it means the order is wrong, and a failed
  // insert means that a file was listed twice.
  std::set<std::string> seen;
  for (const auto& f : files.files()) {
    for (const auto& dep : f.dependency()) EXPECT_TRUE(seen.contains(dep)) << f.name() << " before " << dep;
    EXPECT_TRUE(seen.insert(f.name()).second) << f.name() << " twice";
  }
  // The order check would also pass on an empty or partial list, so a few files are looked up by
  // name, among them a test fixture and one of protobuf's own.
  for (const char* f : {"halvoro/reflection/v1/reflection.proto", "halvoro/app/v1alpha1/query.proto",
                        "google/protobuf/descriptor.proto", "testpb/query.proto"}) {
    EXPECT_TRUE(seen.contains(f)) << f;
  }
}

}  // namespace
}  // namespace framework::runtime
