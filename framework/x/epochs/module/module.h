// The epochs module shell: genesis in and out of the keeper, the read
// service, the epochs' advance at block begin, the other modules' hooks
// installed once in module-name order, the command options and the random
// genesis. No messages, no transaction commands, no end-block step.
//
// Genesis failures at init or export throw errors::Panic: the chain cannot
// start from, or export, epochs it cannot read or import.
#ifndef FRAMEWORK_X_EPOCHS_MODULE_MODULE_H_
#define FRAMEWORK_X_EPOCHS_MODULE_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "framework/autocli/appmodule.h"
#include "framework/codec/proto_codec.h"
#include "framework/types/module/module.h"
#include "framework/types/simulation/state.h"
#include "framework/x/epochs/keeper/keeper.h"

namespace halvoro::epochs::module::v1 {
class Module;
}  // namespace halvoro::epochs::module::v1

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::epochs::module {

namespace fm = ::framework::types::module;
namespace am = ::core::appmodule;
using ModuleConfig = ::halvoro::epochs::module::v1::Module;

inline constexpr uint64_t kConsensusVersion = 1;

class AppModule final : public fm::AppModule,
                        public fm::HasGenesis,
                        public fm::HasConsensusVersion,
                        public am::HasServices,
                        public am::HasBeginBlocker,
                        public framework::autocli::HasAutoCLIConfig,
                        public framework::types::simulation::AppModuleSimulation {
 public:
  AppModule(codec::ProtoCodec cdc, std::shared_ptr<keeper::Keeper> keeper)
      : cdc_(std::move(cdc)), keeper_(std::move(keeper)) {}

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override;
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // The gateway serves the Query service's REST bindings once the service
  // is registered, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  errors::Error RegisterServices(codec::ServiceRegistrar& registrar) override;

  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override;
  // "failed to unmarshal epochs genesis state: %w", else the section's
  // Validate.
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  // Panics with the decoding error (wrapped as ValidateGenesis does) or the
  // first import error.
  void InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc,
                   const fm::RawJSON& section) override;
  fm::RawJSON ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) override;

  // The keeper's BeginBlocker, its error unchanged.
  errors::Error BeginBlock(const am::RequestContext& ctx) override;

  framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override;

  // The random section; the schema's store decoder under "epochs"; no
  // operations.
  void GenerateGenesisState(framework::types::simulation::SimulationState& state) override;
  void RegisterStoreDecoder(framework::types::simulation::StoreDecoderRegistry& registry) override;
  std::vector<std::shared_ptr<framework::types::simulation::WeightedOperation>> WeightedOperations(
      framework::types::simulation::SimulationState state) override;

  const std::shared_ptr<keeper::Keeper>& Keeper() const { return keeper_; }

 private:
  codec::ProtoCodec cdc_;
  std::shared_ptr<keeper::Keeper> keeper_;
};

// The queries "epoch-infos" and "current-epoch [identifier]"; no
// transaction commands.
framework::autocli::ModuleOptionsPtr AutoCLIOptions();

struct ModuleInputs {
  std::shared_ptr<const ModuleConfig> Config;
  codec::ProtoCodec Cdc;
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
};

struct ModuleOutputs {
  std::shared_ptr<keeper::Keeper> EpochKeeper;
  std::shared_ptr<AppModule> Module;
};

ModuleOutputs ProvideModule(const ModuleInputs& in);

using EpochHooksMap = std::map<std::string, types::EpochHooksWrapper>;

// Installs the modules' hooks as one fan-out in ascending module-name
// order (an empty map installs an empty list); nothing without a keeper.
// A second installation panics "cannot set epochs hooks twice".
errors::Error InvokeSetHooks(std::shared_ptr<keeper::Keeper> keeper, EpochHooksMap hooks);

// Declares the inputs, outputs and the one-per-module hooks, and registers
// the configuration type with ProvideModule and InvokeSetHooks.
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::epochs::module

#endif  // FRAMEWORK_X_EPOCHS_MODULE_MODULE_H_
