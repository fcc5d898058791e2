#include "framework/runtime/module.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/runtime/testutil_test.h"
#include "testpb/query.pb.h"
#include "testpb/tx.pb.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/staking/module/v1/module.pb.h"

namespace framework::runtime {
namespace {

using testing::Assemble;

TEST(RuntimeProviders, StoreKeysFollowSkipsAndOverrides) {
  RuntimeConfig rt;
  rt.add_skip_store_keys("quiet");
  auto* o = rt.add_override_store_keys();
  o->set_module_name("auth");
  o->set_kv_store_key("acc");
  auto builder = std::make_shared<AppBuilder>(std::make_shared<App>(nullptr, nullptr));
  auto cfg = std::make_shared<const RuntimeConfig>(rt);

  EXPECT_EQ(ProvideKVStoreKey(cfg, {"auth"}, builder)->Name(), "acc");
  // Overrides are for KV keys only.
  EXPECT_EQ(ProvideTransientStoreKey(cfg, {"auth"}, builder)->Name(), "transient:auth");
  EXPECT_EQ(ProvideMemoryStoreKey(cfg, {"bank"}, builder)->Name(), "memory:bank");
  // A skipped module gets no KV, transient or memory key, still an object key.
  EXPECT_EQ(ProvideKVStoreKey(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideTransientStoreKey(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideMemoryStoreKey(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideKVStoreService(cfg, {"quiet"}, builder), nullptr);
  EXPECT_EQ(ProvideObjectStoreKey({"quiet"}, builder)->Name(), "object:quiet");

  std::vector<std::string> names;
  for (const auto& k : builder->app()->GetStoreKeys()) names.push_back(k->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"acc", "transient:auth", "memory:bank", "object:quiet"}));
  // An empty KV name is refused.
  o->set_kv_store_key("");
  auto empty = std::make_shared<const RuntimeConfig>(rt);
  try {
    ProvideKVStoreKey(empty, {"auth"}, builder);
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
  const Case cases[] = {
      {"derived", "", "halvorovaloper", "halvorovalcons"},
      {"validator given", "custval", "custval", "halvorovalcons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto staking = std::make_shared<halvoro::staking::module::v1::Module>();
    staking->set_bech32_prefix_validator(c.validatorPrefix);
    auto out = ProvideAddressCodec({auth, staking, {}});
    EXPECT_EQ(out.Account->BytesToString(addr)->substr(0, 8), "halvoro1");
    EXPECT_EQ(out.Validator.Value->BytesToString(addr)->substr(0, c.wantValidator.size() + 1), c.wantValidator + "1");
    EXPECT_EQ(out.Consensus.Value->BytesToString(addr)->substr(0, c.wantConsensus.size() + 1), c.wantConsensus + "1");
    // Written back into the shared staking settings.
    EXPECT_EQ(staking->bech32_prefix_consensus(), "halvorovalcons");
  }
  try {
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
  EXPECT_EQ(*bm, &app.BasicManager());
}

// Registers one service on the configurator itself and one on its query
// server, as modules do.
class ServiceModule final : public fm::AppModule, public fm::HasServices {
 public:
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
