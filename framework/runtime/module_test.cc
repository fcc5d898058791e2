#include "framework/runtime/module.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/runtime/testutil_test.h"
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

}  // namespace
}  // namespace framework::runtime
