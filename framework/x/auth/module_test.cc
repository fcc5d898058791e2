// The accounts module in the framework: its provider, genesis, pre-block
// pruning, migrations and command options.
#include "framework/x/auth/module.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/runtime/services/store.h"
#include "framework/store/types/gas.h"
#include "framework/types/module/configurator.h"
#include "framework/version/version.h"
#include "framework/x/auth/migrations/migrations.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "google/protobuf/descriptor.h"
#include "halvoro/auth/module/v1/module.pb.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::auth {
namespace {

namespace modpb = ::halvoro::auth::module::v1;
namespace sdk = ::framework::types;

// Vectors from Python (hashlib sha256, the BIP-173 reference bech32): the module
// addresses of "gov" and "mint" and the address of twenty 0x01 bytes.
constexpr char kGov[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
constexpr char kMint[] = "halvoro1m3h30wlvsf8llruxtpukdvsy0km2kum8jz8vh0";
constexpr char kOnes[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";

// Fixture with the store environment, a type registry and the codec over it. The order of the two
// members matters: cdc is initialised from registry, so registry has to be declared first. The
// context and store key used by the tests come from StoreEnv.
struct Env : testing::StoreEnv {
  std::shared_ptr<codec::types::InterfaceRegistry> registry = testing::NewAuthRegistry();
  codec::ProtoCodec cdc{registry};

  // Leaves RandomGenesisAccountsFn and AccountI unset, so each module built here runs on the
  // provider's fallbacks for them. The address codec carries the same "halvoro" prefix that the
  // configurations below set.
  ModuleOutputs Provide(modpb::Module cfg) {
    ModuleInputs in;
    in.Config = std::make_shared<const modpb::Module>(std::move(cfg));
    in.StoreService = runtime::services::NewKVStoreService(key);
    in.Cdc = cdc;
    in.AddressCodec = std::make_shared<tx::Bech32AddressCodec>("halvoro");
    return ProvideModule(std::move(in));
  }
  // Shorthand for tests that vary just the authority or the switch. With no arguments it gives an
  // empty authority and unordered transactions off, which is the baseline the other tests compare
  // against.
  ModuleOutputs Provide(std::string authority = "", bool unordered = false) {
    modpb::Module cfg;
    cfg.set_bech32_prefix("halvoro");
    cfg.set_authority(std::move(authority));
    cfg.set_enable_unordered_transactions(unordered);
    return Provide(std::move(cfg));
  }
};

TEST(AuthModule, ProviderAuthorityPermissionsAndSwitch) {
  struct Case {
    const char* authority;
    const char* want;
  } cases[] = {{"", kGov}, {kOnes, kOnes}, {"mint", kMint}, {"gov", kGov}};
  // One row for each way the authority is resolved: empty gives the address of "gov", a bech32
  // address comes back unchanged, and a bare module name becomes that module's address. The
  // expected text is the same for the empty row and the "gov" row.
  for (const Case& c : cases) {
    Env env;
    EXPECT_EQ(env.Provide(c.authority).AccountKeeper->GetAuthority(), c.want) << c.authority;
  }

  Env env;
  modpb::Module cfg;
  cfg.set_bech32_prefix("halvoro");
  // Three entries go in but two accounts come out: the second "mint" entry replaces the first
  // instead of merging with it, so "burner" is gone and just "minter" is left. "fee_collector" has
  // no permissions and still counts as an entry.
  auto* first = cfg.add_module_account_permissions();
  first->set_account("mint");
  first->add_permissions("burner");
  auto* again = cfg.add_module_account_permissions();
  again->set_account("mint");
  again->add_permissions("minter");
  cfg.add_module_account_permissions()->set_account("fee_collector");
  cfg.set_enable_unordered_transactions(true);
  ModuleOutputs out = env.Provide(cfg);
  const auto& perms = out.AccountKeeper->GetModulePermissions();
  ASSERT_EQ(perms.size(), 2u);
  EXPECT_EQ(perms.at("mint").GetPermissions(), std::vector<std::string>{"minter"});
  EXPECT_EQ(perms.at("mint").GetAddress().String(), kMint);
  EXPECT_TRUE(out.AccountKeeper->UnorderedTransactionsEnabled());
  EXPECT_EQ(out.AccountKeeper->Bech32Prefix(), "halvoro");
  EXPECT_EQ(out.Module->Name(), "auth");
  EXPECT_EQ(out.Module->ConsensusVersion(), 7u);
  // The same environment without the flag reports the switch as off, so the true value above comes
  // from the configuration and not from a default.
  EXPECT_FALSE(env.Provide().AccountKeeper->UnorderedTransactionsEnabled());
  // It takes part in simulations, with the default genesis accounts.
  EXPECT_TRUE(out.Module->RandGenAccountsFn());
  // The cast goes through the module's public bases, as a caller holding a module pointer would
  // look for simulation support.
  EXPECT_NE(dynamic_cast<simulation::simtypes::AppModuleSimulation*>(out.Module.get()), nullptr);
  // A fresh account comes from the default prototype: a base account.
  auto acc = out.AccountKeeper->NewAccountWithAddress(env.ctx, sdk::AccAddress(core::Bytes(20, '\x01')));
  // Twenty 0x01 bytes encode to kOnes, which ties the account's address to the "halvoro" prefix.
  EXPECT_EQ(acc->GetAddress().String(), kOnes);
}

TEST(AuthModule, RegisteredByAnExplicitCall) {
  runtime::container::ModuleRegistry registry;
  RegisterModule(registry);
  const auto* entry = registry.Find("halvoro.auth.module.v1.Module");
  ASSERT_NE(entry, nullptr);
  // Asserted, not just expected, because Providers[0] is indexed below.
  ASSERT_EQ(entry->Providers.size(), 1u);
  Env env;
  ModuleInputs in;
  // Config is left null here, unlike in Env::Provide, which fills it in.
  in.StoreService = runtime::services::NewKVStoreService(env.key);
  in.Cdc = env.cdc;
  in.AddressCodec = std::make_shared<tx::Bech32AddressCodec>("halvoro");
  std::vector<runtime::container::Value> args;
  // The provider is called in type-erased form: its one argument is a whole ModuleInputs wrapped
  // in a Value, and the result is a Value from which ModuleOutputs is taken.
  args.push_back(runtime::container::Value::Of(std::move(in)));
  auto out = entry->Providers[0].Call(std::move(args));
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_NE(out->Get<ModuleOutputs>(), nullptr);
  EXPECT_EQ(out->Get<ModuleOutputs>()->AccountKeeper->GetAuthority(), kGov);  // no configuration: the defaults
  EXPECT_THROW(RegisterModule(registry), errors::Panic);  // once only
}

TEST(AuthModule, Genesis) {
  Env env;
  ModuleOutputs out = env.Provide();
  AppModule& m = *out.Module;
  // Compared as exact text, so the field order, the snake_case names, the quoted 64-bit integers
  // and the explicit empty account list are all part of what is checked.
  const std::string def =
      "{\"params\":{\"max_memo_characters\":\"256\",\"tx_sig_limit\":\"7\",\"tx_size_cost_per_byte\":\"10\","
      "\"sig_verify_cost_ed25519\":\"590\",\"sig_verify_cost_secp256k1\":\"1000\",\"sig_verify_cost_mldsa65\":\"750\"},"
      "\"accounts\":[]}";
  EXPECT_EQ(m.DefaultGenesis(env.cdc), def);
  EXPECT_FALSE(m.ValidateGenesis(env.cdc, nullptr, def));

  // The memo limit is 100 where the default is 256, so reading 100 back shows that the parameters
  // came from this section. Account number 3 and sequence 4 are likewise distinct, so a swap of
  // the two would show.
  const std::string with_account =
      "{\"params\":{\"max_memo_characters\":\"100\",\"tx_sig_limit\":\"7\",\"tx_size_cost_per_byte\":\"10\","
      "\"sig_verify_cost_ed25519\":\"590\",\"sig_verify_cost_secp256k1\":\"1000\",\"sig_verify_cost_mldsa65\":\"750\"},"
      "\"accounts\":[{\"@type\":\"/halvoro.auth.v1beta1.BaseAccount\",\"address\":\"" +
      std::string(kOnes) + "\",\"pub_key\":null,\"account_number\":\"3\",\"sequence\":\"4\"}]}";
  m.InitGenesis(env.ctx, env.cdc, with_account);
  auto acc = out.AccountKeeper->GetAccount(env.ctx, sdk::AccAddress(core::Bytes(20, '\x01')));
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->GetAccountNumber(), 3u);
  EXPECT_EQ(acc->GetSequence(), 4u);
  EXPECT_EQ(out.AccountKeeper->GetParams(env.ctx).MaxMemoCharacters, 100u);
  std::string exported = with_account;
  // 15 is the length of the erased text: 9 for the quoted name, 1 for the colon, 4 for null and 1
  // for the comma. Everything else must survive import and export unchanged.
  exported.erase(exported.find("\"pub_key\":null,"), 15);  // an absent key is left out
  EXPECT_EQ(m.ExportGenesis(env.ctx, env.cdc), exported);

  // The same kind of bad input ends in two ways: validation returns an error to its caller, while
  // InitGenesis throws.
  auto bad = m.ValidateGenesis(env.cdc, nullptr, "{\"params\":");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad.Message().starts_with("failed to unmarshal auth genesis state: ")) << bad.Message();
  EXPECT_THROW(m.InitGenesis(env.ctx, env.cdc, "not json"), errors::Panic);
  auto zero_limit = m.ValidateGenesis(env.cdc, nullptr,
                                      "{\"params\":{\"max_memo_characters\":\"1\",\"tx_sig_limit\":\"0\"},\"accounts\":[]}");
  EXPECT_TRUE(zero_limit);
}

// Counts what the pre-blocker reads through the gas its store charges.
TEST(AuthModule, PreBlockPrunesOnlyWhenUnorderedIsOn) {
  for (bool unordered : {false, true}) {
    Env env;
    ModuleOutputs out = env.Provide("", unordered);
    const sdk::AccAddress sender(core::Bytes(20, '\x01'));
    // The block time of 1000 s lies between the two timeouts used below: 999 has expired and 2000
    // has not.
    const sdk::Context at = env.ctx.WithBlockTime(sdk::Time::Unix(1000, 0));
    // The keeper accepts a timeout that is already behind the block time, which is what gives the
    // pruning something to remove. It does so with the switch off as well, so both rounds start
    // from the same two nonces.
    ASSERT_FALSE(out.AccountKeeper->TryAddUnorderedNonce(at, sender.Bytes(), sdk::Time::Unix(999, 0)));
    ASSERT_FALSE(out.AccountKeeper->TryAddUnorderedNonce(at, sender.Bytes(), sdk::Time::Unix(2000, 0)));
    // A fresh meter is attached for the PreBlock call alone, so the setup above and the lookups
    // below add nothing to the count.
    auto meter = store::types::NewInfiniteGasMeter();
    auto res = out.Module->PreBlock(at.WithGasMeter(meter));
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_FALSE((*res)->IsConsensusParamsChanged());
    // Compares two booleans: with the switch off the gas must be exactly 0, and with it on the gas
    // must be above 0.
    EXPECT_EQ(meter->GasConsumed() == 0, !unordered) << unordered;
    // The expired nonce remains when the switch is off and is gone when it is on; the one at 2000
    // remains in both rounds.
    EXPECT_EQ(*out.AccountKeeper->ContainsUnorderedNonce(at, sender.Bytes(), sdk::Time::Unix(999, 0)), !unordered);
    EXPECT_TRUE(*out.AccountKeeper->ContainsUnorderedNonce(at, sender.Bytes(), sdk::Time::Unix(2000, 0)));
  }
}

// Stands in for a server: it keeps the service names in the order they are registered and drops
// the rest of the description.
struct NullRegistrar final : codec::ServiceRegistrar {
  std::vector<std::string> names;
  void RegisterService(const codec::ServiceDesc& d) override { names.push_back(d.ServiceName); }
};

TEST(AuthModule, Migrations) {
  {  // 5 to 6: the counter goes; an absent one is no error.
    Env env;
    ModuleOutputs out = env.Provide();
    // Run on an empty store first, then again after a counter is written, to cover both the absent
    // and the present case.
    EXPECT_FALSE(migrations::Migrate5to6(env.ctx, *out.AccountKeeper));
    ASSERT_FALSE(out.AccountKeeper->AccountNumber.Set(env.ctx, 41));
    EXPECT_FALSE(migrations::Migrate5to6(env.ctx, *out.AccountKeeper));
    EXPECT_FALSE(*out.AccountKeeper->AccountNumber.AsItem().Has(env.ctx));
  }
  {  // 6 to 7: parameters must be there and stay valid.
    Env env;
    ModuleOutputs out = env.Provide();
    auto missing = migrations::Migrate6to7(env.ctx, *out.AccountKeeper);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(errors::Is(missing, collections::ErrNotFound)) << missing.Message();
    // Two zeros with different roles: the zero ML-DSA cost is what the step fills in with 750,
    // while the zero signature limit makes the parameters invalid. The step must therefore fail,
    // and the stored value must keep both zeros, with no half-finished update.
    types::Params invalid = types::DefaultParams();
    invalid.SigVerifyCostMlDsa65 = 0;
    invalid.TxSigLimit = 0;
    ASSERT_FALSE(out.AccountKeeper->Params.Set(env.ctx, invalid));
    EXPECT_TRUE(migrations::Migrate6to7(env.ctx, *out.AccountKeeper));
    EXPECT_EQ(*out.AccountKeeper->Params.Get(env.ctx), invalid);  // unchanged
  }
  {  // Through the framework: from 5 both steps run and the cost becomes 750.
    Env env;
    ModuleOutputs out = env.Provide();
    types::Params old = types::DefaultParams();
    old.SigVerifyCostMlDsa65 = 0;
    ASSERT_FALSE(out.AccountKeeper->Params.Set(env.ctx, old));
    ASSERT_FALSE(out.AccountKeeper->AccountNumber.Set(env.ctx, 9));
    NullRegistrar msgs, queries;
    auto cfg = fwmodule::NewConfigurator(env.cdc, msgs, queries);
    fwmodule::Manager mgr = fwmodule::NewManagerFromMap({{"auth", out.Module}});
    // Has to come before RunMigrations, since this call records the module's migration steps in
    // the configurator.
    ASSERT_FALSE(mgr.RegisterServices(*cfg));
    EXPECT_EQ(msgs.names, std::vector<std::string>{"halvoro.auth.v1beta1.Msg"});
    EXPECT_EQ(queries.names, std::vector<std::string>{"halvoro.auth.v1beta1.Query"});
    // The map holds the version to start from. Starting at 5 runs 5 to 6, which removes the
    // counter 9, then 6 to 7, which turns the cost 0 into 750, and reports version 7.
    auto versions = mgr.RunMigrations(env.ctx, *cfg, {{"auth", 5}});
    ASSERT_TRUE(versions) << versions.error().Message();
    EXPECT_EQ(versions->at("auth"), 7u);
    EXPECT_EQ(out.AccountKeeper->Params.Get(env.ctx)->SigVerifyCostMlDsa65, 750u);
    EXPECT_FALSE(*out.AccountKeeper->AccountNumber.AsItem().Has(env.ctx));
    // Below 5 there is no way up.
    EXPECT_FALSE(mgr.RunMigrations(env.ctx, *cfg, {{"auth", 4}}));
  }
}

TEST(AuthModule, CommandOptions) {
  auto opts = AutoCLIOptions("Quorvaned");
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // The options name services, methods and fields as plain strings, which the compiler cannot
  // check. Looking them up in the linked descriptors catches a misspelt or renamed one.
  for (const auto* d : {&opts->query(), &opts->tx()}) {
    const auto* svc = pool->FindServiceByName(d->service());
    ASSERT_NE(svc, nullptr) << d->service();
    for (const auto& o : d->rpc_command_options()) {
      const auto* method = svc->FindMethodByName(o.rpc_method());
      ASSERT_NE(method, nullptr) << o.rpc_method();
      for (const auto& p : o.positional_args()) {
        EXPECT_NE(method->input_type()->FindFieldByName(p.proto_field()), nullptr) << o.rpc_method();
      }
    }
  }
  EXPECT_EQ(opts->query().rpc_command_options_size(), 10);
  // Reading by index also pins the order in which the query commands are listed.
  EXPECT_EQ(opts->query().rpc_command_options(5).example(), "Quorvaned q auth module-account gov");
  const auto& up = opts->tx().rpc_command_options(0);
  EXPECT_TRUE(up.gov_proposal());
  ASSERT_TRUE(up.example().starts_with("Quorvaned tx auth update-params-proposal '{ ")) << up.example();
  // The example's parameters, as a user would send them, pass the check.
  const size_t open = up.example().find('\''), close = up.example().rfind('\'');
  halvoro::auth::v1beta1::Params params;
  // The JSON is the text between the first and the last single quote, both left out: in "x '{a}'"
  // they stand at 2 and 6, and the 3 characters from 3 are "{a}".
  ASSERT_FALSE(Env().cdc.UnmarshalJSON(up.example().substr(open + 1, close - open - 1), &params));
  EXPECT_FALSE(types::ParamsFromProto(params).Validate());
  EXPECT_EQ(types::ParamsFromProto(params), types::DefaultParams());

  // The module's own options show the program's name.
  Env env;
  // This call takes no program name, so the expected prefix must match the build settings' default
  // checked next.
  const auto own = env.Provide().Module->AutoCLIOptions();
  EXPECT_EQ(version::DefaultBuildSettings().AppName, "Quorvaned");
  EXPECT_EQ(own->query().rpc_command_options(5).example(), "Quorvaned q auth module-account gov");
  EXPECT_TRUE(own->tx().rpc_command_options(0).example().starts_with("Quorvaned tx auth ")) << own->tx().DebugString();
}

}  // namespace
}  // namespace framework::x::auth
