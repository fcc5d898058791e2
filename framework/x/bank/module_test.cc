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
#include "framework/types/module/configurator.h"
#include "framework/types/simulation/types.h"
#include "framework/x/bank/module.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/bank/module/v1/module.pb.h"

#include <google/protobuf/util/json_util.h>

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

// An argument left out leaves its field empty, which the code under test takes as not configured:
// every module account blocked, gov as the authority, restrictions sorted by name. The result is
// never null, so cases without a configuration pass nullptr themselves.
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

// Each case gives a configuration with the blocked set and authority it must lead to. The gov,
// mint and fee_collector addresses are fixed texts, so a change in how module addresses are
// derived shows up here.
TEST(BankModule, ProviderBlockedSetAndAuthority) {
  std::set<std::string> everyModule;
  // The expected addresses are derived from the names, while ProvideModule reads them from the
  // permission entries, so the default cases also check that the two agree.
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
    // A new fixture for each case keeps the keeper and store of one configuration out of the next.
    Fixture f;
    ModuleOutputs out = Provide(f, c.cfg);
    const auto& got = *out.BankKeeper.GetBlockedAddresses();
    // Copying into a std::set makes the comparison depend on the members alone, not on the order
    // in which the keeper's container yields them.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.blocked);
    EXPECT_EQ(out.BankKeeper.GetAuthority(), c.authority);
    EXPECT_EQ(out.Module->Name(), "bank");
    EXPECT_EQ(out.Module->QuerierRoute(), "bank");
    // This number must change together with kConsensusVersion, and so must the version map
    // expected in VersionFourWithoutMigrations.
    EXPECT_EQ(out.Module->ConsensusVersion(), 4u);
  }
}

// Each case installs restrictions that record their own name when they run, then makes one
// transfer. The recorded names show which restrictions were appended and in what order, also when
// the invoker returned an error.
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
    // The restrictions below hold a reference to this vector, so it has to live until the transfer
    // at the end of the iteration is done.
    std::vector<std::string> ran;
    SendRestrictions rs;
    for (const auto& p : c.providers) {
      // The name p is captured by value because the loop variable is gone by the time the
      // restriction runs; ran is captured by reference so that all of them write to one list.
      rs[p] = [&ran, p](const core::RequestContext&, const AccAddress&, const AccAddress& to, const Coins&) {
        ran.push_back(p);
        // Handing back the recipient unchanged with an empty error lets the transfer go on, so the
        // restrictions that follow also run.
        return types::SendRestrictionResult{to, {}};
      };
    }
    // The configuration is never null here, so an empty c.order tests the sorted default and not
    // the early return. With providers {b, a} that default runs a, then b.
    errors::Error err = InvokeSetSendRestrictions(Config({}, "", c.order), out.BankKeeper, rs);
    EXPECT_EQ(err ? err.Message() : "", c.err);
    const AccAddress from = Addr('\x01'), to = Addr('\x02');
    // Funding 10 and sending 1 leaves the balance no reason to fail the transfer, so the assertion
    // below rests on the restrictions alone.
    f.Fund(from, Coins{NewInt64Coin("stake", 10)});
    // The transfer goes through out.BankKeeper although the invoker was given a copy, so it also
    // proves that appended restrictions are shared between copies. It must succeed after a failed
    // invocation too: in the missing name case a was appended and still runs.
    ASSERT_FALSE(out.BankKeeper.SendCoins(f.ctx, from, to, Coins{NewInt64Coin("stake", 1)}));
    EXPECT_EQ(ran, c.ran);
  }
  // Without a configuration nothing is appended and nothing fails.
  Fixture f;
  // The restriction is an empty function, which would throw if called. It does no harm because the
  // null configuration returns before the map is read.
  EXPECT_FALSE(InvokeSetSendRestrictions(nullptr, Provide(f, nullptr).BankKeeper, {{"a", nullptr}}));
}

// Follows a section through the whole cycle: the default validates, two kinds of bad input are
// told apart, a good section is loaded, and the export of that state validates again.
TEST(BankModule, GenesisThroughTheModule) {
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  AppModule& m = *out.Module;
  const codec::ProtoCodec cdc;
  const std::string def = m.DefaultGenesis(cdc);
  EXPECT_FALSE(m.ValidateGenesis(cdc, nullptr, def));
  // A number where a list is expected fails in decoding, so the message must carry the module's
  // prefix. Calling rfind with position 0 matches only at the start of the text, which makes it a
  // prefix test.
  auto bad = m.ValidateGenesis(cdc, nullptr, R"j({"balances":7})j");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message().rfind("failed to unmarshal bank genesis state: ", 0), 0u) << bad.Message();
  // The section's own validation comes after decoding.
  auto invalid = m.ValidateGenesis(cdc, nullptr, R"j({"supply":[{"denom":"stake","amount":"-1"}]})j");
  ASSERT_TRUE(invalid);
  // The negative supply is well-formed JSON, so the error has to come from the later validation
  // step and must not carry the decoding prefix.
  EXPECT_EQ(invalid.Message().find("failed to unmarshal"), std::string::npos);

  // The truncated object makes InitGenesis panic before it calls the keeper, so the same context
  // can be used for the good section below.
  EXPECT_EQ(PanicText([&] { m.InitGenesis(f.ctx, cdc, "{"); }).rfind("failed to unmarshal bank genesis state: ", 0), 0u);
  // The one balance of 5 stake is matched by a supply of 5 stake, which keeps the section
  // consistent.
  const std::string section = std::string(R"j({"balances":[{"address":")j") + kOther +
                              R"j(","coins":[{"denom":"stake","amount":"5"}]}],"supply":[{"denom":"stake","amount":"5"}]})j";
  m.InitGenesis(f.ctx, cdc, section);
  // Reading the balance through out.BankKeeper, not through the module, shows that InitGenesis
  // wrote to the store both of them use.
  EXPECT_EQ(out.BankKeeper.GetBalance(f.ctx, ft::MustAccAddressFromBech32(kOther), "stake").Amount.Int64(), 5);
  const std::string exported = m.ExportGenesis(f.ctx, cdc);
  EXPECT_NE(exported.find(kOther), std::string::npos) << exported;
  // An exported section has to pass the module's own validation, or a chain could not be started
  // from it.
  EXPECT_FALSE(m.ValidateGenesis(cdc, nullptr, exported));
}

// The registrars only note service names, which is enough to see that the message and query
// services each go to their own registrar and are registered once.
TEST(BankModule, VersionFourWithoutMigrations) {
  struct Registrar final : codec::ServiceRegistrar {
    std::vector<std::string> names;
    void RegisterService(const codec::ServiceDesc& d) override { names.push_back(d.ServiceName); }
  } msgs, queries;
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  auto cfg = fm::NewConfigurator(codec::ProtoCodec(), msgs, queries);
  // This has to come before the RunMigrations calls: a module registers its migrations with the
  // configurator here, and the failure expected below shows that bank registers none.
  out.Module->RegisterServices(*cfg);
  EXPECT_EQ(msgs.names, std::vector<std::string>{"halvoro.bank.v1beta1.Msg"});
  EXPECT_EQ(queries.names, std::vector<std::string>{"halvoro.bank.v1beta1.Query"});

  fm::Manager mm = fm::NewManagerFromMap({{"bank", out.Module}});
  EXPECT_EQ(mm.GetVersionMap(), (fm::VersionMap{{"bank", 4}}));
  // Stored version 4 equals the module's version 4, so there is no step to run and the call
  // succeeds without any migration.
  auto same = mm.RunMigrations(f.ctx, *cfg, {{"bank", 4}});
  ASSERT_TRUE(same) << same.error().Message();
  // Going from 3 to 4 needs a migration that is not registered. The manager must report that and
  // not skip the step. Raising kConsensusVersion therefore calls for a migration in
  // RegisterServices.
  auto older = mm.RunMigrations(f.ctx, *cfg, {{"bank", 3}});
  ASSERT_FALSE(older);
  EXPECT_NE(older.error().Message().find("no migrations found for module bank"), std::string::npos)
      << older.error().Message();
}

// ProvideModule wires no object store, and in that setup CreditVirtualAccounts has to return
// without an error and without touching the context's stores.
TEST(BankModule, EndBlockWithoutObjectStoreOpensNothing) {
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  // A Context over a multistore with no store at all: opening any store
  // would fail, and nothing may be charged.
  auto empty = store::cachemulti::NewStore(store::cachemulti::StoreMap{});
  ft::Context ctx = ft::NewContext(empty, olvenar::types::Header(), false, core::NewNopLogger());
  EXPECT_FALSE(out.Module->EndBlock(ctx));
  // Store access is charged to the gas meter, so a reading of zero backs up the check that nothing
  // was read or written.
  EXPECT_EQ(ctx.GasMeter()->GasConsumed(), 0u);
}

// Protobuf's own JSON, fields as declared, defaults left out.
std::string OptionsJSON(const halvoro::autocli::v1::ModuleOptions& o) {
  std::string out;
  google::protobuf::util::JsonPrintOptions opts;
  // Without this option the printer would turn names into lower camel case, rpc_method into
  // rpcMethod, and the expected text would not match.
  opts.preserve_proto_field_names = true;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(o, &out, opts).ok());
  return out;
}

// Compares the whole set of command options as one JSON text, so a changed word, a dropped command
// or a different command order fails the test.
TEST(BankModule, AutoCLIOptions) {
  // The pieces are raw strings joined into one, so a \n inside them is a backslash and an n, as
  // JSON writes a line break. The j delimiter is needed because the text itself contains a closing
  // parenthesis followed by a quote, as in "(delete a send enabled entry)", which would end a
  // plain raw string.
  const std::string want =
      R"j({"tx":{"service":"halvoro.bank.v1beta1.Msg","rpc_command_options":[)j"
      R"j({"rpc_method":"Send","use":"send [from_key_or_address] [to_address] [amount]",)j"
      R"j("long":"Send funds from one account to another.\nNote, the '--from' flag is ignored as it is implied from )j"
      R"j([from_key_or_address].\nWhen using '--dry-run' a key name cannot be used, only a bech32 address.\n)j"
      R"j(Note: multiple coins can be send by space separated.",)j"
      R"j("short":"Send funds from one account to another.",)j"
      R"j("positional_args":[{"proto_field":"from_address"},{"proto_field":"to_address"},)j"
      R"j({"proto_field":"amount","varargs":true}]},)j"
      R"j({"rpc_method":"UpdateParams","use":"update-params-proposal [params]",)j"
      R"j("short":"Submit a proposal to update bank module params. Note: the entire params must be provided.",)j"
      R"j("example":"Quorvaned tx bank update-params-proposal '{ \"default_send_enabled\": true }'",)j"
      R"j("positional_args":[{"proto_field":"params"}],"gov_proposal":true},)j"
      R"j({"rpc_method":"SetSendEnabled","use":"set-send-enabled-proposal [send_enabled]",)j"
      R"j("short":"Submit a proposal to set/update/delete send enabled entries",)j"
      R"j("example":"Quorvaned tx bank set-send-enabled-proposal '{\"denom\":\"stake\",\"enabled\":true}'",)j"
      R"j("flag_options":{"use_default_for":{"name":"use-default-for",)j"
      R"j("usage":"Use default for the given denom (delete a send enabled entry)"}},)j"
      R"j("positional_args":[{"proto_field":"send_enabled","varargs":true}],"gov_proposal":true}],)j"
      R"j("enhance_custom_command":true},)j"
      R"j("query":{"service":"halvoro.bank.v1beta1.Query","rpc_command_options":[)j"
      R"j({"rpc_method":"Balance","use":"balance [address] [denom]","short":"Query an account balance by address and denom",)j"
      R"j("positional_args":[{"proto_field":"address"},{"proto_field":"denom"}]},)j"
      R"j({"rpc_method":"AllBalances","use":"balances [address]",)j"
      R"j("long":"Query the total balance of an account or of a specific denomination.",)j"
      R"j("short":"Query for account balances by address","positional_args":[{"proto_field":"address"}]},)j"
      R"j({"rpc_method":"SpendableBalances","use":"spendable-balances [address]",)j"
      R"j("short":"Query for account spendable balances by address","positional_args":[{"proto_field":"address"}]},)j"
      R"j({"rpc_method":"SpendableBalanceByDenom","use":"spendable-balance [address] [denom]",)j"
      R"j("short":"Query the spendable balance of a single denom for a single account.",)j"
      R"j("positional_args":[{"proto_field":"address"},{"proto_field":"denom"}]},)j"
      R"j({"rpc_method":"TotalSupply","use":"total-supply","long":"Query total supply of coins that are held by )j"
      R"j(accounts in the chain. To query for the total supply of a specific coin denomination use --denom flag.",)j"
      R"j("short":"Query the total supply of coins of the chain","alias":["total"]},)j"
      R"j({"rpc_method":"SupplyOf","use":"total-supply-of [denom]","short":"Query the supply of a single coin denom",)j"
      R"j("positional_args":[{"proto_field":"denom"}]},)j"
      R"j({"rpc_method":"Params","use":"params","short":"Query the current bank parameters"},)j"
      R"j({"rpc_method":"DenomMetadata","use":"denom-metadata [denom]",)j"
      R"j("short":"Query the client metadata of a given coin denomination","positional_args":[{"proto_field":"denom"}]},)j"
      R"j({"rpc_method":"DenomsMetadata","use":"denoms-metadata",)j"
      R"j("short":"Query the client metadata for all registered coin denominations"},)j"
      R"j({"rpc_method":"DenomOwners","use":"denom-owners [denom]",)j"
      R"j("short":"Query for all account addresses that own a particular token denomination.",)j"
      R"j("positional_args":[{"proto_field":"denom"}]},)j"
      R"j({"rpc_method":"SendEnabled","use":"send-enabled [denom1 ...]",)j"
      R"j("long":"Query for send enabled entries that have been specifically set.\n\t\t\t\nTo look up one or more )j"
      R"j(specific denoms, supply them as arguments to this command.\nTo look up all denoms, do not provide any arguments.",)j"
      R"j("short":"Query for send enabled entries","positional_args":[{"proto_field":"denoms","varargs":true}]}]}})j";
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  EXPECT_EQ(OptionsJSON(*out.Module->AutoCLIOptions()), want);
  // The custom group the transaction options enhance.
  auto group = out.Module->GetTxCmd();
  // GetTxCmd gives null when the module has no address codec. The fixture's account keeper
  // supplies one, and the assertion stops the test before the dereferences below.
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Use, "bank");
  // The count covers the commands built by hand; those described in the options above are not yet
  // part of the group at this point.
  EXPECT_EQ(group->Commands().size(), 2u);
}

// Drives the simulation hooks in the order a simulation would: a random genesis first, then the
// operations, the proposals and the store decoder.
TEST(BankSimulation, ThroughTheModule) {
  Fixture f;
  ModuleOutputs out = Provide(f, nullptr);
  codec::ProtoCodec cdc;
  // Two generators with fixed seeds make the run repeatable, and drawing the accounts from ar
  // leaves the sequence of r untouched for the genesis.
  ft::simulation::Rand r(7), ar(1);
  ft::simulation::SimulationState state;
  // The state keeps plain pointers to cdc and r, so both must outlive it; they are declared before
  // it for that reason.
  state.Cdc = &cdc;
  state.Rand = &r;
  state.Accounts = ft::simulation::RandomAccounts(ar, 3);
  state.InitialStake = math::NewInt(5);
  state.BondDenom = "stake";
  // Overrides the weight of a single operation by its parameter name. Send gets 0, while
  // multi-send has no entry and keeps its default of 10, as the two weight checks below expect.
  state.AppParams = {{"op_weight_msg_send", "0"}};
  out.Module->GenerateGenesisState(state);
  // The generated section is stored under the module's name, and at() throws if it is absent, so a
  // missing section cannot pass unnoticed.
  EXPECT_FALSE(out.Module->ValidateGenesis(cdc, nullptr, state.GenState.at("bank")));
  auto ops = out.Module->WeightedOperations(state);
  ASSERT_EQ(ops.size(), 2u);
  // An operation with weight 0 stays in the list, which is why two entries are still expected.
  EXPECT_EQ(ops[0]->Weight(), 0);
  EXPECT_EQ(ops[1]->Weight(), 10);
  EXPECT_EQ(out.Module->ProposalMsgs(state).size(), 1u);
  ft::simulation::StoreDecoderRegistry decoders;
  out.Module->RegisterStoreDecoder(decoders);
  EXPECT_TRUE(decoders.contains("bank"));
}

// The entry is looked up by the full name of the configuration message. The assertions on the
// pointer and on the two sizes must come first, as the lines after them dereference it and index
// element 0.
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
