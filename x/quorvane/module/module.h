// The chain's own application module "quorvane": genesis of its parameter
// item, the Msg and Query services, empty block hooks, consensus version
// 1, its provider for application assembly and its command options.
//
// Every JSON step uses the module's own codec; the codec the manager passes
// is ignored. Genesis failures at init or export throw errors::Panic: the
// chain cannot start from, or export, a section it cannot read or write.
#ifndef X_QUORVANE_MODULE_MODULE_H_
#define X_QUORVANE_MODULE_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "framework/autocli/appmodule.h"
#include "framework/codec/proto_codec.h"
#include "framework/types/module/module.h"
#include "framework/types/simulation/state.h"
#include "olvenar/aci/types.pb.h"
#include "x/quorvane/keeper/keeper.h"
#include "x/quorvane/types/expected_keepers.h"

namespace quorvane::quorvane::module::v1 {
class Module;
}  // namespace quorvane::quorvane::module::v1

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace x::quorvane::module {

namespace fm = ::framework::types::module;
namespace am = ::core::appmodule;
namespace errors = ::framework::errors;
using ModuleConfig = ::quorvane::quorvane::module::v1::Module;

inline constexpr uint64_t kConsensusVersion = 1;

class AppModule final : public fm::AppModule,
                        public fm::HasGenesis,
                        public fm::HasConsensusVersion,
                        public am::HasServices,
                        public am::HasBeginBlocker,
                        public am::HasEndBlocker,
                        public framework::autocli::HasAutoCLIConfig,
                        public framework::types::simulation::AppModuleSimulation,
                        public framework::types::simulation::HasProposalMsgs {
 public:
  AppModule(framework::codec::ProtoCodec cdc, keeper::Keeper keeper, std::shared_ptr<const types::AuthKeeper> ak,
            std::shared_ptr<const types::BankKeeper> bk)
      : cdc_(std::move(cdc)), keeper_(std::move(keeper)), authKeeper_(std::move(ak)), bankKeeper_(std::move(bk)) {}

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override;
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) override;
  // The gateway serves the Query service's own REST binding once the
  // service is registered, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  // The Msg service, then the Query service.
  errors::Error RegisterServices(framework::codec::ServiceRegistrar& registrar) override;

  // {"params":{}}.
  fm::RawJSON DefaultGenesis(const framework::codec::JSONCodec& cdc) override;
  // "failed to unmarshal quorvane genesis state: <cause>".
  errors::Error ValidateGenesis(const framework::codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  // Panics "failed to unmarshal quorvane genesis state: %w" or "failed to
  // initialize quorvane genesis state: %w".
  void InitGenesis(const framework::types::Context& ctx, const framework::codec::JSONCodec& cdc,
                   const fm::RawJSON& section) override;
  // Panics "failed to export quorvane genesis state: %w" (parameters never
  // written included) or "failed to marshal quorvane genesis state: %w".
  fm::RawJSON ExportGenesis(const framework::types::Context& ctx, const framework::codec::JSONCodec& cdc) override;

  errors::Error BeginBlock(const am::RequestContext& ctx) override;
  errors::Error EndBlock(const am::RequestContext& ctx) override;

  // The options of AutoCLIOptions() below.
  framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override;

  // The default section under "quorvane"; no store decoder; the print-job
  // operation; no proposal messages.
  void GenerateGenesisState(framework::types::simulation::SimulationState& state) override;
  void RegisterStoreDecoder(framework::types::simulation::StoreDecoderRegistry& registry) override;
  std::vector<std::shared_ptr<framework::types::simulation::WeightedOperation>> WeightedOperations(
      framework::types::simulation::SimulationState state) override;
  std::vector<std::shared_ptr<framework::types::simulation::WeightedProposalMsg>> ProposalMsgs(
      framework::types::simulation::SimulationState state) override;

  const keeper::Keeper& Keeper() const { return keeper_; }
  const std::shared_ptr<const types::AuthKeeper>& AuthKeeper() const { return authKeeper_; }
  const std::shared_ptr<const types::BankKeeper>& BankKeeper() const { return bankKeeper_; }

 private:
  framework::codec::ProtoCodec cdc_;
  keeper::Keeper keeper_;
  std::shared_ptr<const types::AuthKeeper> authKeeper_;
  std::shared_ptr<const types::BankKeeper> bankKeeper_;
};

// The query "params"; the transaction "create-print-job [file-hash]
// [printer]" added to the generated group, UpdateParams left out.
framework::autocli::ModuleOptionsPtr AutoCLIOptions();

struct ModuleInputs {
  std::shared_ptr<const ModuleConfig> Config;  // null reads as the empty configuration
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
  framework::codec::ProtoCodec Cdc;
  std::shared_ptr<const keeper::AddressCodec> AddressCodec;
  std::shared_ptr<const types::AuthKeeper> AuthKeeper;
  std::shared_ptr<const types::BankKeeper> BankKeeper;
};

struct ModuleOutputs {
  keeper::Keeper QuorvaneKeeper;
  std::shared_ptr<AppModule> Module;
};

// The authority: the "gov" module address when the configuration leaves it
// empty, else the configured text as a bech32 account address, else the
// module address of that name. NewKeeper's panics pass through.
ModuleOutputs ProvideModule(const ModuleInputs& in);

// Registers the configuration type with ProvideModule; the application
// assembly calls it once, in module order.
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace x::quorvane::module

#endif  // X_QUORVANE_MODULE_MODULE_H_
