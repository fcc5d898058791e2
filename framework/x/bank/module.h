// The bank module shell: the bank's face towards the module framework, the
// application assembly and the command line. It builds the keeper from the
// module configuration (blocked module accounts, authority), registers the
// message and query services, carries genesis in and out of the keeper,
// credits the block's deferred module-account transfers at its end, and
// hands out the custom transaction commands and the command options.
//
// Genesis failures at init or export throw errors::Panic: the chain cannot
// start from, or export, a bank state it cannot read.
#ifndef FRAMEWORK_X_BANK_MODULE_H_
#define FRAMEWORK_X_BANK_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "framework/autocli/appmodule.h"
#include "framework/cli/command.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/types/module/module.h"
#include "framework/types/simulation/state.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/bank/types/restrictions.h"
#include "olvenar/aci/types.pb.h"

namespace halvoro::bank::module::v1 {
class Module;
}  // namespace halvoro::bank::module::v1

namespace framework::testutil::simsx {
class WeightSource;
class Registry;
}  // namespace framework::testutil::simsx

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::bank {

namespace fm = ::framework::types::module;
using ModuleConfig = ::halvoro::bank::module::v1::Module;
using ::framework::autocli::ModuleOptionsPtr;

inline constexpr std::string_view kQuerierRoute = "bank";
inline constexpr uint64_t kConsensusVersion = 4;

// What the basic and the full module share, without the interfaces (one
// path to each interface keeps dynamic_cast unambiguous).
class basicParts {  // NOLINT: internal
 public:
  basicParts(codec::ProtoCodec cdc, const x::tx::signing::AddressCodec* ac) : cdc_(std::move(cdc)), ac_(ac) {}

 protected:
  fm::RawJSON defaultGenesis(const codec::JSONCodec& cdc) const;
  errors::Error validateGenesis(const fm::RawJSON& section) const;
  std::unique_ptr<framework::cli::Command> txCmd() const;

  codec::ProtoCodec cdc_;
  const x::tx::signing::AddressCodec* ac_;  // the account keeper's, which outlives the module
};

// Name "bank"; Lodex and interface registrations of the bank types; the
// default section; ValidateGenesis: "failed to unmarshal bank genesis
// state: <cause>", else the section's own validation (the transaction
// configuration is not used); GetTxCmd: the custom "bank" group. The
// gateway serves the query service's REST bindings once the service is
// registered, so RegisterGRPCGatewayRoutes adds nothing.
class AppModuleBasic final : public fm::AppModuleBasic,
                             public fm::HasGenesisBasics,
                             public fm::HasGetTxCmd,
                             private basicParts {
 public:
  AppModuleBasic(codec::ProtoCodec cdc, const x::tx::signing::AddressCodec* ac) : basicParts(std::move(cdc), ac) {}

  std::string Name() const override;
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override { return defaultGenesis(cdc); }
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  std::unique_ptr<framework::cli::Command> GetTxCmd() override { return txCmd(); }
};

class AppModule final : public fm::AppModule,
                        public fm::HasGenesis,
                        public fm::HasGetTxCmd,
                        public fm::HasServices,
                        public fm::HasConsensusVersion,
                        public ::core::appmodule::HasEndBlocker,
                        public ::framework::autocli::HasAutoCLIConfig,
                        public ::framework::types::simulation::AppModuleSimulation,
                        public ::framework::types::simulation::HasProposalMsgs,
                        private basicParts {
 public:
  AppModule(codec::ProtoCodec cdc, keeper::BaseKeeper keeper, std::shared_ptr<const types::AccountKeeper> ak);

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string QuerierRoute() const { return std::string(kQuerierRoute); }
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  // As AppModuleBasic's.
  std::string Name() const override;
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override { return defaultGenesis(cdc); }
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  std::unique_ptr<framework::cli::Command> GetTxCmd() override { return txCmd(); }

  // "halvoro.bank.v1beta1.Msg" on the message registrar, then
  // "halvoro.bank.v1beta1.Query" on the query registrar; no migrations.
  void RegisterServices(fm::Configurator& cfg) override;
  // Decodes the section (a failure panics) into the keeper's InitGenesis.
  void InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc,
                   const fm::RawJSON& section) override;
  fm::RawJSON ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) override;

  // The keeper's CreditVirtualAccounts, its error unchanged.
  errors::Error EndBlock(const ::core::appmodule::RequestContext& ctx) override;

  // The options of AutoCLIOptions() below.
  ModuleOptionsPtr AutoCLIOptions() const override;

  // The simulation (framework/x/bank/simulation): the random section, the
  // store decoder of the keeper's collections under "bank", send and
  // multi-send, and the parameter proposal.
  void GenerateGenesisState(::framework::types::simulation::SimulationState& state) override;
  void RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) override;
  std::vector<std::shared_ptr<::framework::types::simulation::WeightedOperation>> WeightedOperations(
      ::framework::types::simulation::SimulationState state) override;
  std::vector<std::shared_ptr<::framework::types::simulation::WeightedProposalMsg>> ProposalMsgs(
      ::framework::types::simulation::SimulationState state) override;

  // The newer framework's factories: send and multi-send; the parameter
  // update.
  void WeightedOperationsX(::framework::testutil::simsx::WeightSource& weights,
                           ::framework::testutil::simsx::Registry& reg) const;
  void ProposalMsgsX(::framework::testutil::simsx::WeightSource& weights,
                     ::framework::testutil::simsx::Registry& reg) const;

  const keeper::BaseKeeper& Keeper() const { return keeper_; }
  const std::shared_ptr<const types::AccountKeeper>& AccountKeeper() const { return accountKeeper_; }

 private:
  keeper::BaseKeeper keeper_;
  std::shared_ptr<const types::AccountKeeper> accountKeeper_;
};

// The query descriptor (eleven commands; the two methods without an entry
// get the builder's defaults) and the transaction descriptor (send and the
// two governance proposals, added to the custom group), examples filled
// with the application name.
ModuleOptionsPtr AutoCLIOptions();

struct ModuleInputs {
  std::shared_ptr<const ModuleConfig> Config;  // null reads as the empty configuration
  codec::ProtoCodec Cdc;
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
  std::shared_ptr<core::Logger> Logger;
  std::shared_ptr<const types::AccountKeeper> AccountKeeper;
};

struct ModuleOutputs {
  keeper::BaseKeeper BankKeeper;
  std::shared_ptr<AppModule> Module;
};

// The blocked set: the override names' derived module addresses only (a
// name needs no module account), else every module of the account keeper's
// permissions. The authority: the "gov" module address when empty, a bech32
// account address as given, else the module address of that name. No
// object store is wired here.
ModuleOutputs ProvideModule(const ModuleInputs& in);

using SendRestrictions = std::map<std::string, types::SendRestrictionFn>;

// Appends the modules' send restrictions to the keeper in the configured
// order (sorted by name when none is configured). Errors: "len(restrictions
// order: [a b]) != len(restriction modules: [c])" and "can't find send
// restriction for module %s"; restrictions appended before a missing name
// stay appended. Without a configuration it does nothing.
errors::Error InvokeSetSendRestrictions(std::shared_ptr<const ModuleConfig> config, keeper::BaseKeeper keeper,
                                        SendRestrictions restrictions);

// Registers the configuration type with ProvideModule and
// InvokeSetSendRestrictions; the application assembly calls it once, in
// module order.
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::bank

#endif  // FRAMEWORK_X_BANK_MODULE_H_
