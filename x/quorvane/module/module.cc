/*
 * Connects the keeper, its services and its genesis to the application's module interfaces. At
 * assembly ProvideModule settles the authority, builds the keeper and gives a copy to AppModule,
 * whose RegisterServices puts further copies into the Msg and Query servers. Genesis JSON is
 * parsed with the module's own codec, then validated or stored through the keeper, and export
 * takes the reverse path. The block hooks do nothing.
 */
#include "x/quorvane/module/module.h"

#include <fmt/format.h>

#include "framework/codec/service.h"
#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/address_hash.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "quorvane/quorvane/module/v1/module.pb.h"
#include "x/quorvane/keeper/msg_server.h"
#include "x/quorvane/keeper/query_server.h"
#include "x/quorvane/simulation/simulation.h"

namespace x::quorvane::module {

namespace {

constexpr std::string_view kName = types::ModuleName;

// Shared by validation and init so that both report the same text. The record is filled in place
// and is not to be used when an error comes back; the original error stays attached as the cause.
errors::Error UnmarshalGenesis(const framework::codec::ProtoCodec& cdc, const fm::RawJSON& section,
                               types::GenesisState& gs) {
  if (auto err = cdc.UnmarshalJSON(section, &gs)) {
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kName, err.Message()), err);
  }
  return {};
}

}  // namespace

std::string AppModule::Name() const { return std::string(kName); }

void AppModule::RegisterLegacyLodexCodec(framework::codec::LegacyLodex& /*cdc*/) {}

void AppModule::RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) {
  types::RegisterInterfaces(registry);
}

void AppModule::RegisterGRPCGatewayRoutes(const framework::client::Context& /*clientCtx*/, fm::ServeMux& /*mux*/) {}

errors::Error AppModule::RegisterServices(framework::codec::ServiceRegistrar& registrar) {
  registrar.RegisterService(keeper::MsgServiceDesc(keeper::NewMsgServerImpl(keeper_)));
  registrar.RegisterService(keeper::QueryServiceDesc(keeper::NewQueryServer(keeper_)));
  return {};
}

fm::RawJSON AppModule::DefaultGenesis(const framework::codec::JSONCodec& /*cdc*/) {
  types::GenesisState gs = types::DefaultGenesis();
  return cdc_.MustMarshalJSON(&gs);
}

errors::Error AppModule::ValidateGenesis(const framework::codec::JSONCodec& /*cdc*/,
                                         const fm::TxEncodingConfig* /*txConfig*/, const fm::RawJSON& section) {
  types::GenesisState gs;
  // A parse failure is returned here, while InitGenesis throws on the same error. No context is
  // passed in, so the check cannot depend on chain state.
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) return err;
  return types::ValidateGenesis(gs);
}

void AppModule::InitGenesis(const framework::types::Context& ctx, const framework::codec::JSONCodec& /*cdc*/,
                            const fm::RawJSON& section) {
  types::GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) throw errors::Panic(err);
  if (auto err = keeper_.InitGenesis(ctx, gs)) {
    throw errors::Panic(
        errors::WithCause(fmt::format("failed to initialize {} genesis state: {}", kName, err.Message()), err));
  }
}

fm::RawJSON AppModule::ExportGenesis(const framework::types::Context& ctx, const framework::codec::JSONCodec& /*cdc*/) {
  auto gs = keeper_.ExportGenesis(ctx);
  // A store whose parameters were never written fails here with not-found, although the Params
  // query answers the same state with defaults.
  if (!gs) {
    throw errors::Panic(errors::WithCause(
        fmt::format("failed to export {} genesis state: {}", kName, gs.error().Message()), gs.error()));
  }
  auto json = cdc_.MarshalJSON(&*gs);
  if (!json) {
    throw errors::Panic(errors::WithCause(
        fmt::format("failed to marshal {} genesis state: {}", kName, json.error().Message()), json.error()));
  }
  return std::move(*json);
}

errors::Error AppModule::BeginBlock(const am::RequestContext& /*ctx*/) { return {}; }
errors::Error AppModule::EndBlock(const am::RequestContext& /*ctx*/) { return {}; }

void AppModule::GenerateGenesisState(framework::types::simulation::SimulationState& state) {
  simulation::GenerateGenesisState(state);
}
void AppModule::RegisterStoreDecoder(framework::types::simulation::StoreDecoderRegistry& /*registry*/) {}
std::vector<std::shared_ptr<framework::types::simulation::WeightedOperation>> AppModule::WeightedOperations(
    framework::types::simulation::SimulationState state) {
  return simulation::WeightedOperations(state.AppParams);
}
std::vector<std::shared_ptr<framework::types::simulation::WeightedProposalMsg>> AppModule::ProposalMsgs(
    framework::types::simulation::SimulationState /*state*/) {
  return {};
}

// The namespace qualifier is needed: the bare name would find this member first and call itself
// without end.
framework::autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return module::AutoCLIOptions(); }

framework::autocli::ModuleOptionsPtr AutoCLIOptions() {
  namespace ac = ::halvoro::autocli::v1;
  auto opts = std::make_shared<ac::ModuleOptions>();
  ac::ServiceCommandDescriptor& q = *opts->mutable_query();
  q.set_service("quorvane.quorvane.v1.Query");
  ac::RpcCommandOptions* params = q.add_rpc_command_options();
  params->set_rpc_method("Params");
  params->set_use("params");
  params->set_short_("Shows the parameters of the module");

  ac::ServiceCommandDescriptor& t = *opts->mutable_tx();
  t.set_service("quorvane.quorvane.v1.Msg");
  t.set_enhance_custom_command(true);
  ac::RpcCommandOptions* update = t.add_rpc_command_options();
  update->set_rpc_method("UpdateParams");
  // UpdateParams gets no command, as it succeeds just for the authority, which by default is the
  // "gov" module address and not a user's account.
  update->set_skip(true);
  ac::RpcCommandOptions* job = t.add_rpc_command_options();
  job->set_rpc_method("CreatePrintJob");
  job->set_use("create-print-job [file-hash] [printer]");
  job->set_short_("Send a create-print-job tx");
  // Positional arguments bind in the order they are added, so these two calls must stay in step
  // with the usage text above: the first word fills file_hash, the second printer.
  job->add_positional_args()->set_proto_field("file_hash");
  job->add_positional_args()->set_proto_field("printer");
  return opts;
}

ModuleOutputs ProvideModule(const ModuleInputs& in) {
  const std::string configured = in.Config ? in.Config->authority() : std::string();
  framework::core::Bytes authority;
  // Text that does not decode as an address is no error but is taken as a module name. A
  // configured "gov" therefore fails to decode, reaches the last branch and gives the same
  // authority as an empty setting.
  if (configured.empty()) {
    authority = framework::types::Module("gov");
  } else if (auto b = in.AddressCodec->StringToBytes(configured)) {
    authority = std::move(*b);
  } else {
    authority = framework::types::Module(configured);
  }
  keeper::Keeper k = keeper::NewKeeper(in.StoreService, in.Cdc, in.AddressCodec, std::move(authority));
  // The module takes a copy of the keeper, and the original is moved into the outputs afterwards;
  // swapping the two steps would hand the module a moved-from keeper.
  auto m = std::make_shared<AppModule>(in.Cdc, k, in.AuthKeeper, in.BankKeeper);
  return ModuleOutputs{std::move(k), std::move(m)};
}

void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace container = ::framework::runtime::container;
  // Passes the provider's address without calling it, so no keeper or module is built during
  // registration.
  registry.Register(ModuleConfig::default_instance(), {container::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace x::quorvane::module
