/*
 * Connects the epochs keeper to the application: genesis as JSON, block begin, query service,
 * command-line options and simulation. RegisterModule describes the wiring to the container, where
 * ProvideModule makes one keeper for both the module and other users, and InvokeSetHooks later
 * installs the hooks gathered from other modules into that keeper. Where the module interface has
 * no error to return, failures are thrown as panics; elsewhere they are returned.
 */
#include "framework/x/epochs/module/module.h"

#include <fmt/format.h>

#include <vector>

#include "framework/errors/panic.h"
#include "framework/runtime/container/container.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/simulation/decoder.h"
#include "framework/x/epochs/simulation/genesis.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/epochs/module/v1/module.pb.h"

namespace framework::x::epochs::module {

namespace {

constexpr std::string_view kName = types::ModuleName;

errors::Error UnmarshalGenesis(const codec::ProtoCodec& cdc, const fm::RawJSON& section, types::GenesisState& gs) {
  if (auto err = cdc.UnmarshalJSON(section, &gs)) {
    // The new text names the module, and the first error stays attached as the cause.
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kName, err.Message()), err);
  }
  return {};
}

// A module's hooks through its wrapper.
class Forward final : public types::EpochHooks {
 public:
  explicit Forward(types::EpochHooksWrapper w) : w_(std::move(w)) {}
  errors::Error AfterEpochEnd(const core::RequestContext& ctx, std::string_view id, int64_t n) override {
    // A wrapper without hooks counts as success, so a module supplying an empty one does not make
    // the joined result fail.
    return w_.EpochHooks ? w_.EpochHooks->AfterEpochEnd(ctx, id, n) : errors::Error();
  }
  errors::Error BeforeEpochStart(const core::RequestContext& ctx, std::string_view id, int64_t n) override {
    return w_.EpochHooks ? w_.EpochHooks->BeforeEpochStart(ctx, id, n) : errors::Error();
  }

 private:
  types::EpochHooksWrapper w_;
};

}  // namespace

std::string AppModule::Name() const { return std::string(kName); }
void AppModule::RegisterLegacyLodexCodec(codec::LegacyLodex& /*cdc*/) {}
void AppModule::RegisterInterfaces(codec::types::InterfaceRegistry& /*registry*/) {}
void AppModule::RegisterGRPCGatewayRoutes(const framework::client::Context& /*clientCtx*/, fm::ServeMux& /*mux*/) {}

errors::Error AppModule::RegisterServices(codec::ServiceRegistrar& registrar) {
  // The querier shares the module's keeper, so queries go through the same collection that block
  // begin updates.
  registrar.RegisterService(keeper::QueryServiceDesc(std::make_shared<keeper::Querier>(keeper_)));
  return {};
}

fm::RawJSON AppModule::DefaultGenesis(const codec::JSONCodec& cdc) {
  types::GenesisState gs = types::DefaultGenesis();
  auto json = cdc.MarshalJSON(&gs);
  // The signature leaves no room for an error, so a failed encoding can only be thrown.
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

errors::Error AppModule::ValidateGenesis(const codec::JSONCodec& /*cdc*/, const fm::TxEncodingConfig* /*txConfig*/,
                                         const fm::RawJSON& section) {
  types::GenesisState gs;
  // Decodes with the module's own cdc_, because UnmarshalGenesis needs a ProtoCodec and the
  // argument is only a JSONCodec.
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) return err;
  // Checks the decoded state alone; no context is passed in and no store is read.
  return types::Validate(gs);
}

void AppModule::InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& /*cdc*/,
                            const fm::RawJSON& section) {
  types::GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) throw errors::Panic(err);
  // Import stops at the first refused epoch, and the panic keeps the caller from carrying on with
  // a partly imported list.
  if (auto err = keeper_->InitGenesis(ctx, gs)) throw errors::Panic(err);
}

fm::RawJSON AppModule::ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) {
  auto gs = keeper_->ExportGenesis(ctx);
  if (!gs) throw errors::Panic(gs.error());
  auto json = cdc.MarshalJSON(&*gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

errors::Error AppModule::BeginBlock(const am::RequestContext& ctx) {
  // BeginBlocker needs the SDK context for block time, height and events, so it is unwrapped from
  // the general request context first.
  return keeper_->BeginBlocker(framework::types::UnwrapSDKContext(ctx));
}

// The module:: qualifier is needed: the bare name would find this member and call itself without
// end.
framework::autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return module::AutoCLIOptions(); }

void AppModule::GenerateGenesisState(framework::types::simulation::SimulationState& state) {
  simulation::RandomizedGenState(state);
}

void AppModule::RegisterStoreDecoder(framework::types::simulation::StoreDecoderRegistry& registry) {
  // The decoder is derived from the keeper's schema, so a collection added to that schema needs no
  // change here.
  registry[std::string(kName)] = framework::types::simulation::NewStoreDecoderFuncFromCollectionsSchema(keeper_->Schema());
}

std::vector<std::shared_ptr<framework::types::simulation::WeightedOperation>> AppModule::WeightedOperations(
    framework::types::simulation::SimulationState /*state*/) {
  return {};
}

framework::autocli::ModuleOptionsPtr AutoCLIOptions() {
  namespace ac = ::halvoro::autocli::v1;
  auto opts = std::make_shared<ac::ModuleOptions>();
  ac::ServiceCommandDescriptor& q = *opts->mutable_query();
  q.set_service("halvoro.epochs.v1beta1.Query");
  ac::RpcCommandOptions* infos = q.add_rpc_command_options();
  // The service and method names here must match those in QueryServiceDesc, since the commands
  // refer to the methods by name.
  infos->set_rpc_method("EpochInfos");
  infos->set_use("epoch-infos");
  infos->set_short_("Query running epoch infos");
  ac::RpcCommandOptions* current = q.add_rpc_command_options();
  current->set_rpc_method("CurrentEpoch");
  current->set_use("current-epoch [identifier]");
  current->set_short_("Query current epoch by specified identifier");
  // Lets the identifier be given without a flag: "current-epoch day" sends a request with
  // identifier "day".
  current->add_positional_args()->set_proto_field("identifier");
  return opts;
}

ModuleOutputs ProvideModule(const ModuleInputs& in) {
  auto k = keeper::NewKeeper(in.StoreService, in.Cdc);
  // Both outputs hold the same keeper. With two, hooks installed through EpochKeeper would never
  // run at the module's block begin.
  return ModuleOutputs{k, std::make_shared<AppModule>(in.Cdc, k)};
}

errors::Error InvokeSetHooks(std::shared_ptr<keeper::Keeper> keeper, EpochHooksMap hooks) {
  // Without a keeper there is nothing to install into, which counts as success.
  if (!keeper) return {};
  std::vector<types::EpochHooksPtr> list;
  // The order decides the sequence in which hooks run. Since hooks may write state, it has to be
  // the same on every node, and sorted module names give that.
  for (auto& [name, w] : hooks) list.push_back(std::make_shared<Forward>(std::move(w)));  // a std::map: name order
  // Installed even when the list is empty, which uses up the keeper's single installation; a later
  // SetHooks would panic.
  keeper->SetHooks(std::make_shared<types::MultiEpochHooks>(std::move(list)));
  return {};
}

void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace c = ::framework::runtime::container;
  c::DescribeIn(c::Field(&ModuleInputs::Config, "Config", true), c::Field(&ModuleInputs::Cdc, "Cdc"),
                c::Field(&ModuleInputs::StoreService, "StoreService"));
  c::DescribeOut(c::Field(&ModuleOutputs::EpochKeeper, "EpochKeeper"), c::Field(&ModuleOutputs::Module, "Module"));
  c::Convertible<std::shared_ptr<AppModule>, fm::ModulePtr>();
  // Lets several modules each supply a wrapper; InvokeSetHooks receives them together, keyed by
  // name.
  c::OnePerModule<types::EpochHooksWrapper>();
  registry.Register(ModuleConfig::default_instance(), {c::Provide("ProvideModule", &ProvideModule),
                                                       c::Invoke("InvokeSetHooks", &InvokeSetHooks)});
}

}  // namespace framework::x::epochs::module
