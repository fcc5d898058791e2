// The consensus module shell: its keeper as the engine's parameter store
// (installed through the module's BaseAppOption), the Msg and Query
// services, the codec registrations and the command options. The module
// has no genesis section, no block hooks and no simulation.
#ifndef FRAMEWORK_X_CONSENSUS_MODULE_MODULE_H_
#define FRAMEWORK_X_CONSENSUS_MODULE_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "core/event/service.h"
#include "framework/autocli/appmodule.h"
#include "framework/baseapp/baseapp.h"
#include "framework/codec/proto_codec.h"
#include "framework/types/module/module.h"
#include "framework/x/consensus/keeper/keeper.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace halvoro::consensus::module::v1 {
class Module;
}  // namespace halvoro::consensus::module::v1

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::consensus::module {

namespace fm = ::framework::types::module;
namespace am = ::core::appmodule;
using ModuleConfig = ::halvoro::consensus::module::v1::Module;

inline constexpr uint64_t kConsensusVersion = 1;

class AppModule final : public fm::AppModule,
                        public fm::HasConsensusVersion,
                        public am::HasServices,
                        public framework::autocli::HasAutoCLIConfig {
 public:
  AppModule(codec::ProtoCodec cdc, keeper::Keeper keeper)
      : cdc_(std::move(cdc)), keeper_(std::make_shared<keeper::Keeper>(std::move(keeper))) {}

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override;
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // The gateway serves the Query service's REST binding once the service
  // is registered, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  // The Msg service, then the Query service.
  errors::Error RegisterServices(codec::ServiceRegistrar& registrar) override;

  framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override;

  const keeper::Keeper& Keeper() const { return *keeper_; }

 private:
  codec::ProtoCodec cdc_;
  std::shared_ptr<keeper::Keeper> keeper_;
};

// The query "params" with the engine-information group "zarv"; the
// governance proposal "update-params-proposal [params]".
framework::autocli::ModuleOptionsPtr AutoCLIOptions();

// The commands of the engine's information service
// "halvoro.base.olvenar.v1beta1.Service".
halvoro::autocli::v1::ServiceCommandDescriptor ZarvikAutoCLIDescriptor();

struct ModuleInputs {
  std::shared_ptr<const ModuleConfig> Config;  // null reads as the empty configuration
  codec::ProtoCodec Cdc;
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
  std::shared_ptr<const ::core::event::Service> EventManager;
};

struct ModuleOutputs {
  keeper::Keeper Keeper;
  std::shared_ptr<AppModule> Module;
  baseapp::BaseAppOption BaseAppOption;
};

// The authority: the "gov" module address when the configuration leaves it
// empty, else the configured text as a bech32 account address, else the
// module address of that name. The option installs the keeper's item as
// the engine's parameter store.
ModuleOutputs ProvideModule(const ModuleInputs& in);

// Declares the inputs and outputs, and registers the configuration type
// with ProvideModule.
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::consensus::module

#endif  // FRAMEWORK_X_CONSENSUS_MODULE_MODULE_H_
