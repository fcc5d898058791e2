/*
 * Connects the consensus keeper to the application: its services, its command line and its place
 * in the dependency container. RegisterModule describes the inputs and outputs of ProvideModule to
 * the container, and ProvideModule settles the authority address, builds the keeper and returns it
 * with the module and an option for the application engine. The module and that option work on the
 * same stored parameters, so an update through the message service is what the engine reads. The
 * command descriptions are plain data and touch neither the keeper nor the store.
 */
#include "framework/x/consensus/module/module.h"

#include "framework/runtime/container/container.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/address.h"
#include "framework/types/address_hash.h"
#include "framework/version/version.h"
#include "framework/x/consensus/types/types.h"
#include "halvoro/consensus/module/v1/module.pb.h"

namespace framework::x::consensus::module {

namespace ac = ::halvoro::autocli::v1;

std::string AppModule::Name() const { return std::string(types::ModuleName); }

void AppModule::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { types::RegisterLegacyLodexCodec(cdc); }

void AppModule::RegisterInterfaces(codec::types::InterfaceRegistry& registry) { types::RegisterInterfaces(registry); }

// Registers nothing: the REST route of the Params query is bound in keeper::QueryServiceDesc.
void AppModule::RegisterGRPCGatewayRoutes(const framework::client::Context& /*clientCtx*/, fm::ServeMux& /*mux*/) {}

errors::Error AppModule::RegisterServices(codec::ServiceRegistrar& registrar) {
  registrar.RegisterService(keeper::MsgServiceDesc(keeper_));
  registrar.RegisterService(keeper::QueryServiceDesc(keeper_));
  return {};
}

// The module:: qualifier is needed: inside the class the bare name finds this member, which would
// then call itself without end.
framework::autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return module::AutoCLIOptions(); }

// Describes the commands for the node's own query service, which AutoCLIOptions() hangs below this
// module's query command.
ac::ServiceCommandDescriptor ZarvikAutoCLIDescriptor() {
  ac::ServiceCommandDescriptor d;
  d.set_service("halvoro.base.olvenar.v1beta1.Service");
  // The arg parameter names the request field that the command's one positional argument fills;
  // null means the command takes none. For block-by-height, the first word after the command goes
  // into height.
  auto add = [&](const char* method, const char* use, const char* short_text, const char* arg = nullptr) {
    ac::RpcCommandOptions* o = d.add_rpc_command_options();
    o->set_rpc_method(method);
    o->set_use(use);
    o->set_short_(short_text);
    if (arg != nullptr) o->add_positional_args()->set_proto_field(arg);
  };
  add("GetNodeInfo", "node-info", "Query the current node info");
  add("GetSyncing", "syncing", "Query node syncing status");
  add("GetBlockByHeight", "block-by-height [height]", "Query for a committed block by height", "height");
  add("GetLatestValidatorSet", "validator-set", "Query for the latest validator set");
  add("GetValidatorSetByHeight", "validator-set-by-height [height]", "Query for a validator set by height",
      "height");
  add("GetBlockResults", "block-results [height]", "Query for a committed block's results by height", "height");
  // The latest block and its results are the node's own "query block" and
  // "query block-results"; raw store queries, with a height field of their
  // own, are no command here.
  for (const char* method : {"GetLatestBlock", "GetLatestBlockResults", "ACIQuery"}) {
    ac::RpcCommandOptions* o = d.add_rpc_command_options();
    o->set_rpc_method(method);
    o->set_skip(true);
  }
  return d;
}

framework::autocli::ModuleOptionsPtr AutoCLIOptions() {
  auto opts = std::make_shared<ac::ModuleOptions>();
  // mutable_query() creates the section inside opts and q refers to it, so the settings below need
  // no copying back. The same holds for t and the tx section.
  ac::ServiceCommandDescriptor& q = *opts->mutable_query();
  q.set_service("halvoro.consensus.v1.Query");
  ac::RpcCommandOptions* params = q.add_rpc_command_options();
  params->set_rpc_method("Params");
  params->set_use("params");
  params->set_short_("Query the current consensus parameters");
  (*q.mutable_sub_commands())["zarv"] = ZarvikAutoCLIDescriptor();

  ac::ServiceCommandDescriptor& t = *opts->mutable_tx();
  t.set_service("halvoro.consensus.v1.Msg");
  ac::RpcCommandOptions* up = t.add_rpc_command_options();
  up->set_rpc_method("UpdateParams");
  up->set_use("update-params-proposal [params]");
  up->set_short_("Submit a proposal to update consensus module params. Note: the entire params must be provided.");
  // Starts with the build's application name, so the example matches the binary it is shown in.
  up->set_example(::framework::version::DefaultBuildSettings().AppName + " tx consensus update-params-proposal '{ params }'");
  // Each name is a field of MsgUpdateParams, and the order of this list is the order of the
  // arguments on the command line.
  for (const char* f : {"block", "evidence", "validator", "aci"}) up->add_positional_args()->set_proto_field(f);
  // The update is accepted only from the authority, which by default is the gov module's address,
  // so the command submits a proposal instead of sending the message directly.
  up->set_gov_proposal(true);
  return opts;
}

// The configured authority is read in one of three ways: empty means the gov module, a valid
// bech32 address is used as it stands, and other text is taken as a module name whose address is
// derived. Configuring "gov" thus gives the same address as leaving it empty.
ModuleOutputs ProvideModule(const ModuleInputs& in) {
  // A null Config counts as an empty authority.
  const std::string configured = in.Config ? in.Config->authority() : std::string();
  std::string authority;
  if (configured.empty()) {
    authority = framework::types::AccAddress(framework::types::Module("gov")).String();
  } else if (framework::types::AccAddressFromBech32(configured)) {
    authority = configured;
  } else {
    authority = framework::types::AccAddress(framework::types::Module(configured)).String();
  }
  keeper::Keeper k = keeper::NewKeeper(in.Cdc, in.StoreService, std::move(authority), in.EventManager);
  auto m = std::make_shared<AppModule>(in.Cdc, k);
  // The option captures the store by shared pointer, so the adapter lives on until the option runs
  // and SetParamStore receives it. It is made here because k is moved from in the return below.
  baseapp::BaseAppOption option = [store = k.ParamStore()](baseapp::BaseApp& app) { app.SetParamStore(store); };
  return ModuleOutputs{std::move(k), std::move(m), std::move(option)};
}

void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace c = ::framework::runtime::container;
  // Config alone is marked with true, and it is the one input ProvideModule checks for null. The
  // others are used without a check.
  c::DescribeIn(c::Field(&ModuleInputs::Config, "Config", true), c::Field(&ModuleInputs::Cdc, "Cdc"),
                c::Field(&ModuleInputs::StoreService, "StoreService"),
                c::Field(&ModuleInputs::EventManager, "EventManager"));
  c::DescribeOut(c::Field(&ModuleOutputs::Keeper, "Keeper"), c::Field(&ModuleOutputs::Module, "Module"),
                 c::Field(&ModuleOutputs::BaseAppOption, "BaseAppOption"));
  // Lets the container hand the concrete module pointer to consumers that ask for the general
  // ModulePtr.
  c::Convertible<std::shared_ptr<AppModule>, fm::ModulePtr>();
  // The module is registered under its configuration message type, with ProvideModule as its only
  // provider.
  registry.Register(ModuleConfig::default_instance(), {c::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace framework::x::consensus::module
