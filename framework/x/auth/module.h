// The accounts module "auth" in the module framework: its basic half
// (codec registrations, default and validated genesis), the module over the
// account keeper (genesis import and export, the pre-block pruning of
// expired unordered nonces, services and the two store migrations, the
// command options for AutoCLI), and the provider the application assembly
// builds it with.
//
// Everything runs on the state machine's thread; the keeper is copied into
// the servers and the migrator.
#ifndef FRAMEWORK_X_AUTH_MODULE_H_
#define FRAMEWORK_X_AUTH_MODULE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/autocli/appmodule.h"
#include "framework/codec/proto_codec.h"
// The module framework's inline adaptors need the ACI records complete.
#include "olvenar/aci/types.pb.h"
#include "framework/types/module/module.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/simulation/module.h"

namespace halvoro::auth::module::v1 {
class Module;
}  // namespace halvoro::auth::module::v1

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::auth {

namespace fwmodule = ::framework::types::module;

inline constexpr char kModuleName[] = "auth";
inline constexpr uint64_t kConsensusVersion = 7;

using SdkContext = ::framework::types::Context;

namespace types {
// The genesis accounts of a randomised genesis (the simulation support's).
using RandomGenesisAccountsFn = simulation::RandomGenesisAccountsFn;
}  // namespace types

class AppModuleBasic : public fwmodule::AppModuleBasic, public fwmodule::HasGenesisBasics {
 public:
  explicit AppModuleBasic(std::shared_ptr<const x::tx::signing::AddressCodec> ac) : ac_(std::move(ac)) {}

  std::string Name() const override { return kModuleName; }
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // The node's REST gateway answers the query service's HTTP rules from the
  // query router's bindings, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fwmodule::ServeMux& mux) override;
  // The default parameters and no accounts.
  fwmodule::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override;
  // "failed to unmarshal auth genesis state: <cause>", else the section's
  // validation.
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fwmodule::TxEncodingConfig* txConfig,
                                const fwmodule::RawJSON& section) override;

 private:
  std::shared_ptr<const x::tx::signing::AddressCodec> ac_;
};

class AppModule final : public fwmodule::AppModule,
                        public fwmodule::HasGenesis,
                        public fwmodule::HasServices,
                        public fwmodule::HasConsensusVersion,
                        public ::core::appmodule::HasPreBlocker,
                        public autocli::HasAutoCLIConfig,
                        public simulation::simtypes::AppModuleSimulation,
                        public simulation::simtypes::HasProposalMsgs {
 public:
  // `cdc` decodes genesis sections when the framework's JSON codec is not a
  // protobuf codec.
  AppModule(codec::ProtoCodec cdc, keeper::AccountKeeper accountKeeper,
            types::RandomGenesisAccountsFn randGenAccountsFn);

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return kModuleName; }
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override { basic_.RegisterLegacyLodexCodec(cdc); }
  void RegisterInterfaces(codec::types::InterfaceRegistry& r) override { basic_.RegisterInterfaces(r); }
  void RegisterGRPCGatewayRoutes(const framework::client::Context& c, fwmodule::ServeMux& mux) override {
    basic_.RegisterGRPCGatewayRoutes(c, mux);
  }
  fwmodule::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override { return basic_.DefaultGenesis(cdc); }
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fwmodule::TxEncodingConfig* tx,
                                const fwmodule::RawJSON& s) override {
    return basic_.ValidateGenesis(cdc, tx, s);
  }

  // Malformed JSON throws errors::Panic with the decoding error: the chain
  // cannot start.
  void InitGenesis(const SdkContext& ctx, const codec::JSONCodec& cdc, const fwmodule::RawJSON& section) override;
  fwmodule::RawJSON ExportGenesis(const SdkContext& ctx, const codec::JSONCodec& cdc) override;

  // The message service, the query service, then the migrations from 5 and
  // 6; a failing migration registration throws errors::Panic ("failed to
  // migrate x/auth from version 5 to 6: <err>").
  void RegisterServices(fwmodule::Configurator& cfg) override;
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  // Prunes the expired unordered nonces when unordered transactions are on;
  // otherwise reads nothing. Timed as "pre_blocker" of module "auth".
  errors::Result<std::shared_ptr<const ::core::appmodule::ResponsePreBlock>> PreBlock(
      const ::core::appmodule::RequestContext& ctx) override;

  autocli::ModuleOptionsPtr AutoCLIOptions() const override;

  // The simulation support, over the module's keeper and genesis-account
  // function.
  void GenerateGenesisState(simulation::simtypes::SimulationState& state) override { sim_->GenerateGenesisState(state); }
  void RegisterStoreDecoder(simulation::simtypes::StoreDecoderRegistry& registry) override {
    sim_->RegisterStoreDecoder(registry);
  }
  std::vector<std::shared_ptr<simulation::simtypes::WeightedOperation>> WeightedOperations(
      simulation::simtypes::SimulationState state) override {
    return sim_->WeightedOperations(std::move(state));
  }
  std::vector<std::shared_ptr<simulation::simtypes::WeightedProposalMsg>> ProposalMsgs(
      simulation::simtypes::SimulationState state) override {
    return sim_->ProposalMsgs(std::move(state));
  }
  void ProposalMsgsX(simulation::simsx::WeightSource& weights, simulation::simsx::Registry& reg) const {
    sim_->ProposalMsgsX(weights, reg);
  }

  const keeper::AccountKeeper& AccountKeeper() const { return accountKeeper_; }
  const types::RandomGenesisAccountsFn& RandGenAccountsFn() const { return randGenAccountsFn_; }
  const AppModuleBasic& Basic() const { return basic_; }

 private:
  auth::AppModuleBasic basic_;
  codec::ProtoCodec cdc_;
  keeper::AccountKeeper accountKeeper_;
  types::RandomGenesisAccountsFn randGenAccountsFn_;
  std::shared_ptr<simulation::ModuleSimulation> sim_;
};

// The command options: queries of "halvoro.auth.v1beta1.Query" and the
// parameter update of "halvoro.auth.v1beta1.Msg" as a governance proposal;
// examples begin with the program's name (`app_name`).
autocli::ModuleOptionsPtr AutoCLIOptions(const std::string& app_name);

// What the container supplies; the last two may be absent (then the
// simulation support's RandomGenesisAccounts and ProtoBaseAccount).
struct ModuleInputs {
  std::shared_ptr<const halvoro::auth::module::v1::Module> Config;
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
  codec::ProtoCodec Cdc;
  std::shared_ptr<const x::tx::signing::AddressCodec> AddressCodec;
  types::RandomGenesisAccountsFn RandomGenesisAccountsFn;
  keeper::AccountPrototype AccountI;
};

struct ModuleOutputs {
  std::shared_ptr<keeper::AccountKeeper> AccountKeeper;
  std::shared_ptr<AppModule> Module;
};

// The permission table from the configuration (a later entry for an
// account replaces an earlier one); the authority: "gov"'s module address
// when empty, else a bech32 account address as given or a module name's
// address; the keeper with unordered transactions as configured.
ModuleOutputs ProvideModule(ModuleInputs in);

// Registers "halvoro.auth.module.v1.Module" with ProvideModule. The
// application calls it once, in module order, before assembly.
void RegisterModule(runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::auth

#endif  // FRAMEWORK_X_AUTH_MODULE_H_
