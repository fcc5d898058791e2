/*
 * Checks the staking module from provider to block steps, then the invoker that installs other
 * modules' hooks. The module tests fill a ModuleInputs from the keeper fixture, pass it to
 * ProvideModule and drive the resulting module against the fixture's context and codec. The hook
 * tests skip the provider and call InvokeSetStakingHooks on the fixture's own keeper, with
 * recording hooks that show what was reached and in which order. Fatal conditions are observed as
 * text through PanicText, which gives "no panic" when nothing was thrown, while ordinary failures
 * come back as an Error that tests true.
 */
#include "framework/x/staking/module.h"

#include <gtest/gtest.h>

#include "framework/runtime/services/store.h"
#include "framework/types/address_hash.h"
#include "framework/types/module/configurator.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "halvoro/staking/module/v1/module.pb.h"

namespace framework::x::staking {
namespace {

namespace kt = ::framework::x::staking::keeper::testutil;
using kt::PanicText;

// Keeps just the service names, in registration order, so a test can tell which registrar a
// service went to.
struct Recorder final : codec::ServiceRegistrar {
  std::vector<std::string> names;
  void RegisterService(const codec::ServiceDesc& d) override { names.push_back(d.ServiceName); }
};

// The base is built without parameters, so a test that needs them stores them itself, through
// InitGenesis or SetParams.
struct ModuleFixture : kt::Fixture {
  ModuleFixture() : kt::Fixture(/*with_params=*/false) {}
  // Each call makes a new configuration and store service over the same stakingKey, so keepers
  // provided from one fixture address the same store. An empty authority stands for a
  // configuration that names none.
  ModuleInputs Inputs(const std::string& authority = "") const {
    auto cfg = std::make_shared<ModuleConfig>();
    cfg->set_authority(authority);
    ModuleInputs in;
    in.Config = cfg;
    in.ValidatorAddressCodec.Value = valCodec;
    in.ConsensusAddressCodec.Value = consCodec;
    in.AccountKeeper = accounts;
    in.BankKeeper = bank;
    in.Cdc = cdc;
    in.StoreService = runtime::services::NewKVStoreService(stakingKey);
    return in;
  }
};

TEST(StakingModule, NameVersionAndDefaultGenesis) {
  ModuleFixture f;
  auto out = ProvideModule(f.Inputs());
  ASSERT_NE(out.Module, nullptr);
  EXPECT_EQ(out.Module->Name(), "staking");
  EXPECT_EQ(out.Module->ConsensusVersion(), 6u);
  // The module and the application share one keeper, so hooks installed
  // later reach the module's block steps.
  EXPECT_EQ(out.Module->Keeper(), out.StakingKeeper);

  types::GenesisState want;
  *want.mutable_params() = keeper::DefaultParams();
  // Both sides are text from the same codec, so this holds the default section to the parameters
  // alone: any further field set in it would show up as a difference.
  EXPECT_EQ(out.Module->DefaultGenesis(f.cdc), f.cdc.MarshalJSON(&want).value());
  EXPECT_FALSE(out.Module->ValidateGenesis(f.cdc, nullptr, out.Module->DefaultGenesis(f.cdc)));
}

TEST(StakingModule, GenesisDecodingErrors) {
  ModuleFixture f;
  auto m = ProvideModule(f.Inputs()).Module;
  auto err = m->ValidateGenesis(f.cdc, nullptr, "{not json");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to unmarshal staking genesis state: ")) << err.Message();
  // A decoded section goes on to the section's own checks.
  err = m->ValidateGenesis(f.cdc, nullptr, R"({"params":{}})");
  // The section is well-formed JSON, but its empty parameters do not pass validation, so an error
  // is still due, and it must not carry the decoding prefix.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("failed to unmarshal"), std::string::npos) << err.Message();
  // The import cannot go on without a state.
  EXPECT_NE(PanicText([&] { m->InitGenesis(f.ctx, f.cdc, "[1,2]"); }), "no panic");
}

TEST(StakingModule, GenesisImportAndExportForward) {
  ModuleFixture f;
  auto m = ProvideModule(f.Inputs()).Module;
  // The default section holds no validators, hence no updates for the consensus engine.
  const auto updates = m->InitGenesis(f.ctx, f.cdc, m->DefaultGenesis(f.cdc));
  EXPECT_TRUE(updates.empty());
  auto params = m->Keeper()->GetParams(f.ctx);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->SerializeAsString(), keeper::DefaultParams().SerializeAsString());
  types::GenesisState exported;
  ASSERT_FALSE(f.cdc.UnmarshalJSON(m->ExportGenesis(f.ctx, f.cdc), &exported));
  // The flag is absent from the default section that was imported, so it comes from the export
  // itself.
  EXPECT_TRUE(exported.exported());
  EXPECT_EQ(exported.params().SerializeAsString(), keeper::DefaultParams().SerializeAsString());
  // The block steps are the keeper's: nothing to update on an empty set.
  EXPECT_FALSE(m->BeginBlock(f.ctx));
  // EndBlock returns a Result, which is true on success, the reverse of the Error that BeginBlock
  // returns.
  auto end = m->EndBlock(f.ctx);
  ASSERT_TRUE(end.has_value()) << end.error().Message();
  EXPECT_TRUE(end->empty());
}

TEST(StakingModule, RegisterServicesAndTheOneMigration) {
  ModuleFixture f;
  auto m = ProvideModule(f.Inputs()).Module;
  // Separate recorders prove that the message and query services are not swapped.
  Recorder msg, query;
  auto cfg = fm::NewConfigurator(f.cdc, msg, query);
  m->RegisterServices(*cfg);
  EXPECT_EQ(msg.names, std::vector<std::string>{"halvoro.staking.v1beta1.Msg"});
  EXPECT_EQ(query.names, std::vector<std::string>{"halvoro.staking.v1beta1.Query"});
  // The migration from 5 is taken: a second one is refused, fatally.
  const std::string text = PanicText([&] { m->RegisterServices(*cfg); });
  EXPECT_TRUE(text.starts_with("failed to migrate x/staking from version 5 to 6: ")) << text;

  // Through the manager: stored version 5 runs the fee migration; below 5
  // there is no path.
  std::map<std::string, fm::ModulePtr> mods{{"staking", m}};
  auto manager = fm::NewManagerFromMap(mods);
  Recorder msg2, query2;
  // A new configurator is needed because the first already holds the migration from 5, and
  // registering the module there again would panic.
  auto cfg2 = fm::NewConfigurator(f.cdc, msg2, query2);
  ASSERT_FALSE(manager.RegisterServices(*cfg2));
  types::Params v5 = keeper::DefaultParams();
  // With the fee cleared, the amount read after the migration can come only from the migration,
  // not from the defaults stored here.
  v5.clear_key_rotation_fee();
  ASSERT_FALSE(m->Keeper()->SetParams(f.ctx, v5));
  auto vm = manager.RunMigrations(f.ctx, *cfg2, {{"staking", 5}});
  ASSERT_TRUE(vm.has_value()) << vm.error().Message();
  EXPECT_EQ(vm->at("staking"), 6u);
  EXPECT_EQ(m->Keeper()->GetParams(f.ctx)->key_rotation_fee().amount(), "1000000");
  // Starting at 4 would need a step from 4 to 5, which the module does not register; the manager
  // reports this as an error rather than a panic.
  EXPECT_FALSE(manager.RunMigrations(f.ctx, *cfg2, {{"staking", 4}}).has_value());
}

TEST(StakingModule, ProvideModuleAuthority) {
  ModuleFixture f;
  const std::string other = f.AccText(kt::Addr('\x07'));
  struct Case {
    std::string configured, want;
  };
  // One row for each way to resolve the authority: absent gives the gov account, a bech32 address
  // is kept as it stands, and "distribution", not being an address, is hashed as a module name.
  const std::vector<Case> cases = {
      {"", f.AccText(framework::types::Module("gov"))},
      {other, other},
      {"distribution", f.AccText(framework::types::Module("distribution"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(ProvideModule(f.Inputs(c.configured)).StakingKeeper->GetAuthority(), c.want);
  }
}

TEST(StakingModule, ProvideModuleFatalChecksInOrder) {
  {
    ModuleFixture f;
    auto perms = kt::Fixture::Perms();
    // Two pools are missing but the expected text names the first, which fixes the order of the
    // checks: not_bonded_tokens_pool is looked up before key_rotation_fee_pool.
    perms.erase("not_bonded_tokens_pool");
    perms.erase("key_rotation_fee_pool");
    auto ak = std::make_shared<auth::keeper::AccountKeeper>(f.cdc, runtime::services::NewKVStoreService(f.accKey),
                                                            auth::types::ProtoBaseAccount, perms, f.accCodec,
                                                            "halvoro", kt::kAuthority);
    auto in = f.Inputs();
    in.AccountKeeper = std::make_shared<kt::Accounts>(bank::accounts::NewAuthAccountKeeper(ak));
    EXPECT_EQ(PanicText([&] { ProvideModule(in); }), "not_bonded_tokens_pool module account has not been set");
  }
  {
    ModuleFixture f;
    auto in = f.Inputs();
    // The validator codec stays set, so one missing codec is enough for the shared message.
    in.ConsensusAddressCodec.Value = nullptr;
    EXPECT_EQ(PanicText([&] { ProvideModule(in); }), "validator and/or consensus address codec are nil");
  }
}

// ---- the hooks invoker ----

struct Installed {
  std::shared_ptr<kt::RecHooks> distribution = std::make_shared<kt::RecHooks>("distribution:");
  std::shared_ptr<kt::RecHooks> slashing = std::make_shared<kt::RecHooks>("slashing:");
  // The wrappers share the recorders held here, so calls made through the keeper appear in their
  // events. The map sorts its keys, so distribution comes first although slashing is written
  // first.
  StakingHooksByModule Both() const {
    return {{"slashing", types::StakingHooksWrapper(slashing)}, {"distribution", types::StakingHooksWrapper(distribution)}};
  }
  // Grouped by module, not in call order; good for asking whether anything was called at all.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out = distribution->events;
    out.insert(out.end(), slashing->events.begin(), slashing->events.end());
    return out;
  }
};

// An empty list leaves hooks_order unset, which selects the sorted module names.
std::shared_ptr<const ModuleConfig> Order(std::vector<std::string> names) {
  auto c = std::make_shared<ModuleConfig>();
  for (auto& n : names) c->add_hooks_order(std::move(n));
  return c;
}

TEST(StakingHooksInvoker, Cases) {
  struct Case {
    std::string name;
    std::vector<std::string> order;
    bool both;          // distribution and slashing supply hooks, else none
    std::string error;  // empty for success
    std::vector<std::string> calls;  // one event's calls, in order
  };
  // The error rows separate the checks: {slashing} fails on the count, 1 against 2, while
  // {slashing, mint} and {distribution, distribution} have the right count of 2 and so get as far
  // as the lookup and duplicate checks.
  const std::vector<Case> cases = {
      {"empty order: sorted names", {}, true, "", {"distribution:AfterValidatorCreated(aa)", "slashing:AfterValidatorCreated(aa)"}},
      {"given order", {"slashing", "distribution"}, true, "", {"slashing:AfterValidatorCreated(aa)", "distribution:AfterValidatorCreated(aa)"}},
      {"one of two", {"slashing"}, true, "len(hooks_order: [slashing]) != len(hooks modules: [distribution slashing])", {}},
      {"an unknown one", {"slashing", "mint"}, true, "can't find staking hooks for module mint", {}},
      {"a repeated one", {"distribution", "distribution"}, true, "duplicate module distribution in hooks_order", {}},
      {"no supplier", {}, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh keeper for each case, since a keeper accepts hooks once.
    kt::Fixture f;
    Installed h;
    auto err = InvokeSetStakingHooks(Order(c.order), f.keeper, c.both ? h.Both() : StakingHooksByModule{});
    if (!c.error.empty()) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.error);
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    std::vector<std::string> calls;
    // Each recorder knows its own events but not their order relative to the other's; the tags
    // pushed into the one shared list supply it.
    auto record = [&](const std::string& tag) {
      return [&calls, tag](const framework::types::Context&) { calls.push_back(tag); };
    };
    h.distribution->on_event = record("d");
    h.slashing->on_event = record("s");
    // This must succeed even where no hooks were installed. The byte 0xaa is what the recorders
    // print as "aa".
    ASSERT_FALSE(f.keeper->Hooks().AfterValidatorCreated(f.ctx, "\xaa"));
    std::vector<std::string> got;
    // One event was fired, so each recorder's last entry is the one its tag stands for.
    for (const auto& who : calls) got.push_back((who == "d" ? h.distribution : h.slashing)->events.back());
    EXPECT_EQ(got, c.calls);
    if (!c.error.empty() || !c.both) {
      // Nothing was installed: installing now is the first time.
      EXPECT_EQ(PanicText([&] { f.keeper->SetHooks(std::make_shared<types::MultiStakingHooks>()); }), "no panic");
    }
  }
}

TEST(StakingHooksInvoker, AbsentPartsDoNothingAndTwiceIsFatal) {
  kt::Fixture f;
  Installed h;
  EXPECT_FALSE(InvokeSetStakingHooks(nullptr, f.keeper, h.Both()));
  EXPECT_FALSE(InvokeSetStakingHooks(Order({}), nullptr, h.Both()));
  ASSERT_FALSE(f.keeper->Hooks().AfterValidatorCreated(f.ctx, "\xaa"));
  EXPECT_TRUE(h.Calls().empty());

  // Succeeding here also shows that the two calls with absent parts did not use up the single
  // installation.
  ASSERT_FALSE(InvokeSetStakingHooks(Order({}), f.keeper, h.Both()));
  // The repeat panics instead of returning an Error, so there is no result to inspect.
  EXPECT_EQ(PanicText([&] { (void)InvokeSetStakingHooks(Order({}), f.keeper, h.Both()); }),
            "cannot set validator hooks twice");
}

}  // namespace
}  // namespace framework::x::staking
