/*
 * Connects the bank keeper to the module framework: the keeper is built from the configuration,
 * and genesis, services, simulation and the end of the block are then forwarded to it.
 * ProvideModule comes first and hands out the keeper twice, once as its own output and once inside
 * an AppModule; InvokeSetSendRestrictions then receives that keeper and appends the restrictions.
 * AppModuleBasic and AppModule both lean on basicParts for the default section, its validation and
 * the transaction command, so the two answer alike. One helper decodes genesis for both paths:
 * validation returns its error, while InitGenesis turns the same error into a panic.
 */
#include "framework/x/bank/module.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "framework/cli/command.h"
#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/address.h"
#include "framework/types/address_hash.h"
#include "framework/types/module/configurator.h"
#include "framework/x/bank/client/cli/tx.h"
#include "framework/x/bank/keeper/grpc_query.h"
#include "framework/x/bank/keeper/msg_server.h"
#include "framework/x/bank/simulation/msg_factory.h"
#include "framework/x/bank/simulation/simulation.h"
#include "framework/types/simulation/decoder.h"
#include "framework/x/bank/types/codec.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/bank/types/keys.h"
#include "halvoro/bank/module/v1/module.pb.h"

namespace framework::x::bank {

namespace {

constexpr std::string_view kName = "bank";

// Validation and InitGenesis both decode through here, so a broken section reads the same from
// either. The cause goes in twice: its message as text after the prefix, and the error itself
// through WithCause.
errors::Error UnmarshalGenesis(const codec::ProtoCodec& cdc, const fm::RawJSON& section, types::GenesisState& gs) {
  if (auto err = cdc.UnmarshalJSON(section, &gs)) {
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kName, err.Message()), err);
  }
  return {};
}

// "[a b]", as the restriction errors print their lists.
std::string ListText(const std::vector<std::string>& v) {
  // The space goes before each element except the first, so {a, b} gives "[a b]", {x} gives "[x]"
  // and an empty list gives "[]".
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ' ';
    out += v[i];
  }
  return out + "]";
}

// The address follows from the name alone and no account is looked up, so a name that no module
// uses still yields an address.
std::string ModuleAddressText(std::string_view name) {
  return framework::types::AccAddress(framework::types::Module(name)).String();
}

}  // namespace

// ---- shared parts ----

fm::RawJSON basicParts::defaultGenesis(const codec::JSONCodec& cdc) const {
  types::GenesisState gs = types::DefaultGenesisState();
  auto json = cdc.MarshalJSON(&gs);
  // The return type has no room for an error, so a failed encoding can only leave as a panic.
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

// The two stages fail differently: {"balances":7} does not decode and gets the "failed to
// unmarshal" prefix, while a supply of "-1" decodes and comes back with the error of
// types::ValidateGenesis.
errors::Error basicParts::validateGenesis(const fm::RawJSON& section) const {
  types::GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) return err;
  return types::ValidateGenesis(gs);
}

std::unique_ptr<framework::cli::Command> basicParts::txCmd() const {
  // The AppModule constructor stores a null codec when it is given no account keeper. The caller
  // then gets no command, and the dereference below is not reached.
  if (ac_ == nullptr) return nullptr;
  return client::cli::NewTxCmd(*ac_);
}

// ---- AppModuleBasic ----

std::string AppModuleBasic::Name() const { return std::string(kName); }
void AppModuleBasic::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { types::RegisterLegacyLodexCodec(cdc); }
void AppModuleBasic::RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  types::RegisterInterfaces(registry);
}
void AppModuleBasic::RegisterGRPCGatewayRoutes(const framework::client::Context& /*clientCtx*/, fm::ServeMux& /*mux*/) {}
// The codec argument is ignored; the section is decoded with cdc_, the codec given at
// construction, as in InitGenesis.
errors::Error AppModuleBasic::ValidateGenesis(const codec::JSONCodec& /*cdc*/, const fm::TxEncodingConfig* /*txConfig*/,
                                              const fm::RawJSON& section) {
  return validateGenesis(section);
}

// ---- AppModule ----

AppModule::AppModule(codec::ProtoCodec cdc, keeper::BaseKeeper keeper, std::shared_ptr<const types::AccountKeeper> ak)
    : basicParts(std::move(cdc), ak ? &ak->AddressCodec() : nullptr),
      keeper_(std::move(keeper)),
      accountKeeper_(std::move(ak)) {}

std::string AppModule::Name() const { return std::string(kName); }
void AppModule::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { types::RegisterLegacyLodexCodec(cdc); }
void AppModule::RegisterInterfaces(codec::types::InterfaceRegistry& registry) { types::RegisterInterfaces(registry); }
void AppModule::RegisterGRPCGatewayRoutes(const framework::client::Context& /*clientCtx*/, fm::ServeMux& /*mux*/) {}
errors::Error AppModule::ValidateGenesis(const codec::JSONCodec& /*cdc*/, const fm::TxEncodingConfig* /*txConfig*/,
                                         const fm::RawJSON& section) {
  return validateGenesis(section);
}

void AppModule::RegisterServices(fm::Configurator& cfg) {
  // Both servers are built from keeper_, the same member that genesis and EndBlock work on.
  cfg.MsgServer().RegisterService(keeper::MsgServiceDesc(keeper::NewMsgServerImpl(keeper_)));
  cfg.QueryServer().RegisterService(keeper::QueryServiceDesc(keeper::NewQueryServer(keeper_)));
}

void AppModule::InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& /*cdc*/,
                            const fm::RawJSON& section) {
  types::GenesisState gs;
  // The throw comes before the keeper is called, so a section that fails to decode writes no bank
  // state.
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) throw errors::Panic(err);
  keeper_.InitGenesis(ctx, gs);
}

// Encoding uses the codec passed in, whereas InitGenesis decodes with cdc_. The two must agree on
// the JSON form for an exported section to load again.
fm::RawJSON AppModule::ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) {
  types::GenesisState gs = keeper_.ExportGenesis(ctx);
  auto json = cdc.MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

ModuleOptionsPtr AppModule::AutoCLIOptions() const { return bank::AutoCLIOptions(); }

void AppModule::GenerateGenesisState(::framework::types::simulation::SimulationState& state) {
  simulation::RandomizedGenState(state);
}

void AppModule::RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) {
  // The key must be the store's name, and the decoder is derived from the keeper's own schema.
  registry[std::string(types::StoreKey)] =
      ::framework::types::simulation::NewStoreDecoderFuncFromCollectionsSchema(keeper_.Schema());
}

std::vector<std::shared_ptr<::framework::types::simulation::WeightedOperation>> AppModule::WeightedOperations(
    ::framework::types::simulation::SimulationState state) {
  return simulation::WeightedOperations(state.AppParams, state.TxConfig, accountKeeper_, keeper_);
}

std::vector<std::shared_ptr<::framework::types::simulation::WeightedProposalMsg>> AppModule::ProposalMsgs(
    ::framework::types::simulation::SimulationState /*state*/) {
  return simulation::ProposalMsgs();
}

void AppModule::WeightedOperationsX(::framework::testutil::simsx::WeightSource& weights,
                                    ::framework::testutil::simsx::Registry& reg) const {
  simulation::WeightedOperationsX(weights, reg);
}

void AppModule::ProposalMsgsX(::framework::testutil::simsx::WeightSource& weights,
                              ::framework::testutil::simsx::Registry& reg) const {
  simulation::ProposalMsgsX(weights, reg);
}

errors::Error AppModule::EndBlock(const ::core::appmodule::RequestContext& ctx) {
  return keeper_.CreditVirtualAccounts(ctx);
}

// ---- assembly ----

ModuleOutputs ProvideModule(const ModuleInputs& in) {
  // Both sides of the choice below are const lvalues, so cfg refers to the object itself and
  // nothing is copied.
  static const ModuleConfig kEmpty;
  const ModuleConfig& cfg = in.Config ? *in.Config : kEmpty;

  auto blocked = std::make_shared<keeper::BlockedAddrs>();
  // An override replaces the default set and does not add to it: {"fee_collector"} blocks that one
  // address and no other module account. The set holds address texts, so names are converted
  // before insertion.
  if (cfg.blocked_module_accounts_override_size() > 0) {
    for (const auto& name : cfg.blocked_module_accounts_override()) blocked->insert(ModuleAddressText(name));
  } else {
    for (const auto& [name, perms] : in.AccountKeeper->GetModulePermissions()) blocked->insert(perms.Address.String());
  }

  std::string authority;
  // The order of the tests decides the meaning. Empty stands for gov, a text the address codec can
  // parse is kept as given, and the rest is taken as a module name, so "mint" becomes the mint
  // module's address.
  if (cfg.authority().empty()) {
    authority = ModuleAddressText("gov");
  } else if (in.AccountKeeper->AddressCodec().StringToBytes(cfg.authority())) {
    authority = cfg.authority();
  } else {
    authority = ModuleAddressText(cfg.authority());
  }

  keeper::BaseKeeper k = keeper::NewBaseKeeper(in.Cdc, in.StoreService, in.AccountKeeper, std::move(blocked),
                                               std::move(authority), in.Logger);
  // The module takes its copy of k before k is moved into the output; the other way round it would
  // be built from a moved-from keeper.
  auto m = std::make_shared<AppModule>(in.Cdc, k, in.AccountKeeper);
  return ModuleOutputs{std::move(k), std::move(m)};
}

errors::Error InvokeSetSendRestrictions(std::shared_ptr<const ModuleConfig> config, keeper::BaseKeeper keeper,
                                        SendRestrictions restrictions) {
  if (!config) return {};
  std::vector<std::string> modules;
  for (const auto& [name, fn] : restrictions) modules.push_back(name);
  std::vector<std::string> order(config->restrictions_order().begin(), config->restrictions_order().end());
  // Names in the default order come from the restrictions themselves, so the size check and the
  // lookups below hold for it.
  if (order.empty()) {
    order = modules;
    std::sort(order.begin(), order.end());
  }
  // This check precedes the first append, so a count mismatch leaves the keeper's restrictions as
  // they were.
  if (order.size() != modules.size()) {
    return errors::Newf("len(restrictions order: {}) != len(restriction modules: {})", ListText(order),
                        ListText(modules));
  }
  // Equal sizes do not prove equal names: with order {a, c} and modules {a, b}, a is appended and
  // then c fails the lookup.
  for (const auto& name : order) {
    auto it = restrictions.find(name);
    if (it == restrictions.end()) return errors::Newf("can't find send restriction for module {}", name);
    // The keeper parameter is a copy, yet the append has to reach the keeper that ProvideModule
    // returned. Copies share their restrictions, which the tests show by sending through that
    // other copy.
    keeper.AppendSendRestriction(it->second);
  }
  return {};
}

void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace container = ::framework::runtime::container;
  // The default instance only identifies the configuration type; the entry is found under the
  // message's full name, "halvoro.bank.module.v1.Module".
  registry.Register(ModuleConfig::default_instance(),
                    {container::Provide("ProvideModule", &ProvideModule),
                     container::Invoke("InvokeSetSendRestrictions", &InvokeSetSendRestrictions)});
}

}  // namespace framework::x::bank
