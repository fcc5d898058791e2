// The bank module shell: what the provider builds from the configuration,
// the send-restriction invoker, genesis through the module, and the end
// block.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/runtime/container/registry.h"
#include "framework/store/cachemulti/store.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "framework/cli/command.h"
#include "framework/x/bank/module.h"
#include "halvoro/bank/module/v1/module.pb.h"

namespace framework::x::bank {
namespace {

using namespace keeper::testutil;  // NOLINT
namespace ft = ::framework::types;
using ft::AccAddress;
using ft::Coins;

// Computed outside the code under test (SHA-256 of the name, first 20
// bytes, bech32 under "halvoro").
constexpr char kGov[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
constexpr char kMint[] = "halvoro1m3h30wlvsf8llruxtpukdvsy0km2kum8jz8vh0";
constexpr char kFeeCollector[] = "halvoro17xpfvakm2amg962yls6f84z3kell8c5l22r5mj";
constexpr char kOther[] = "halvoro1pyysjzgfpyysjzgfpyysjzgfpyysjzgf8g5m7k";  // 20 bytes of 0x09

std::shared_ptr<ModuleConfig> Config(std::vector<std::string> override_, std::string authority = "",
                                     std::vector<std::string> order = {}) {
  auto c = std::make_shared<ModuleConfig>();
  for (auto& n : override_) c->add_blocked_module_accounts_override(n);
  c->set_authority(std::move(authority));
  for (auto& n : order) c->add_restrictions_order(n);
  return c;
}

ModuleOutputs Provide(Fixture& f, std::shared_ptr<const ModuleConfig> cfg) {
  return ProvideModule(ModuleInputs{std::move(cfg), codec::ProtoCodec(),
                                    runtime::services::NewKVStoreService(f.key), core::NewNopLogger(), f.ak});
}

TEST(BankModule, ProviderBlockedSetAndAuthority) {
  std::set<std::string> everyModule;
  for (const auto& [name, perms] : DefaultPerms()) everyModule.insert(ModuleAddr(name).String());
  struct Case {
    std::string name;
    std::shared_ptr<ModuleConfig> cfg;
    std::set<std::string> blocked;
    std::string authority;
  } cases[] = {
      {"no configuration", nullptr, everyModule, kGov},
      {"empty override blocks every module account", Config({}), everyModule, kGov},
      {"override blocks only its names", Config({"fee_collector"}), {kFeeCollector}, kGov},
      {"unknown name still blocks its address", Config({"nobody"}), {ModuleAddr("nobody").String()}, kGov},
      {"gov by name is the default", Config({}, "gov"), everyModule, kGov},
      {"a bech32 address as given", Config({}, kOther), everyModule, kOther},
      {"another module by name", Config({}, "mint"), everyModule, kMint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ModuleOutputs out = Provide(f, c.cfg);
    const auto& got = *out.BankKeeper.GetBlockedAddresses();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.blocked);
    EXPECT_EQ(out.BankKeeper.GetAuthority(), c.authority);
    EXPECT_EQ(out.Module->Name(), "bank");
    EXPECT_EQ(out.Module->QuerierRoute(), "bank");
    EXPECT_EQ(out.Module->ConsensusVersion(), 4u);
  }
}

TEST(BankModule, SendRestrictionsOrderAndErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> providers, order;
    std::string err;
    std::vector<std::string> ran;
  } cases[] = {
      {"nothing to set", {}, {}, "", {}},
      {"order without providers", {}, {"x"}, "len(restrictions order: [x]) != len(restriction modules: [])", {}},
      {"two names against one", {"a"}, {"a", "b"}, "len(restrictions order: [a b]) != len(restriction modules: [a])", {}},
      {"sorted without an order", {"b", "a"}, {}, "", {"a", "b"}},
      {"configured order", {"a", "b"}, {"b", "a"}, "", {"b", "a"}},
      // What was appended before the missing name stays.
      {"missing name", {"a", "b"}, {"a", "c"}, "can't find send restriction for module c", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ModuleOutputs out = Provide(f, nullptr);
    std::vector<std::string> ran;
    SendRestrictions rs;
    for (const auto& p : c.providers) {
      rs[p] = [&ran, p](const core::RequestContext&, const AccAddress&, const AccAddress& to, const Coins&) {
        ran.push_back(p);
        return types::SendRestrictionResult{to, {}};
      };
    }
    errors::Error err = InvokeSetSendRestrictions(Config({}, "", c.order), out.BankKeeper, rs);
    EXPECT_EQ(err ? err.Message() : "", c.err);
    const AccAddress from = Addr('\x01'), to = Addr('\x02');
    f.Fund(from, Coins{NewInt64Coin("stake", 10)});
    ASSERT_FALSE(out.BankKeeper.SendCoins(f.ctx, from, to, Coins{NewInt64Coin("stake", 1)}));
    EXPECT_EQ(ran, c.ran);
  }
  // Without a configuration nothing is appended and nothing fails.
  Fixture f;
  EXPECT_FALSE(InvokeSetSendRestrictions(nullptr, Provide(f, nullptr).BankKeeper, {{"a", nullptr}}));
}

TEST(BankModule, GenesisThroughTheModule) {
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  AppModule& m = *out.Module;
  const codec::ProtoCodec cdc;
  const std::string def = m.DefaultGenesis(cdc);
  EXPECT_FALSE(m.ValidateGenesis(cdc, nullptr, def));
  auto bad = m.ValidateGenesis(cdc, nullptr, R"({"balances":7})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message().rfind("failed to unmarshal bank genesis state: ", 0), 0u) << bad.Message();
  // The section's own validation comes after decoding.
  auto invalid = m.ValidateGenesis(cdc, nullptr, R"({"supply":[{"denom":"stake","amount":"-1"}]})");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid.Message().find("failed to unmarshal"), std::string::npos);

  EXPECT_EQ(PanicText([&] { m.InitGenesis(f.ctx, cdc, "{"); }).rfind("failed to unmarshal bank genesis state: ", 0), 0u);
  const std::string section = std::string(R"({"balances":[{"address":")") + kOther +
                              R"(","coins":[{"denom":"stake","amount":"5"}]}],"supply":[{"denom":"stake","amount":"5"}]})";
  m.InitGenesis(f.ctx, cdc, section);
  EXPECT_EQ(out.BankKeeper.GetBalance(f.ctx, ft::MustAccAddressFromBech32(kOther), "stake").Amount.Int64(), 5);
  const std::string exported = m.ExportGenesis(f.ctx, cdc);
  EXPECT_NE(exported.find(kOther), std::string::npos) << exported;
  EXPECT_FALSE(m.ValidateGenesis(cdc, nullptr, exported));
}

TEST(BankModule, EndBlockWithoutObjectStoreOpensNothing) {
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  // A Context over a multistore with no store at all: opening any store
  // would fail, and nothing may be charged.
  auto empty = store::cachemulti::NewStore(store::cachemulti::StoreMap{});
  ft::Context ctx = ft::NewContext(empty, olvenar::types::Header(), false, core::NewNopLogger());
  EXPECT_FALSE(out.Module->EndBlock(ctx));
  EXPECT_EQ(ctx.GasMeter()->GasConsumed(), 0u);
}

TEST(BankModule, RegistersProviderAndInvoker) {
  runtime::container::ModuleRegistry registry;
  RegisterModule(registry);
  const auto* e = registry.Find("halvoro.bank.module.v1.Module");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->Providers.size(), 1u);
  EXPECT_EQ(e->Providers[0].Name(), "ProvideModule");
  ASSERT_EQ(e->Invokers.size(), 1u);
  EXPECT_EQ(e->Invokers[0].Name(), "InvokeSetSendRestrictions");
}

}  // namespace
}  // namespace framework::x::bank
