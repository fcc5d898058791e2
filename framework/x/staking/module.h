// The staking module "staking" as the module framework and the application
// assembly see it: registrations, genesis, the message and query services
// with the version 5 to 6 store migration, the begin and end blocks, the
// transaction commands and command options; its provider, which builds the
// keeper, and the invoker that installs other modules' staking hooks.
// Every operation forwards to the keeper or the services. Consensus
// version 6.
#ifndef FRAMEWORK_X_STAKING_MODULE_H_
#define FRAMEWORK_X_STAKING_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "framework/autocli/appmodule.h"
#include "framework/cli/command.h"
#include "framework/codec/proto_codec.h"
#include "framework/runtime/module.h"
#include "framework/types/module/module.h"
#include "framework/types/simulation/state.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/hooks.h"

namespace halvoro::staking::module::v1 {
class Module;
}  // namespace halvoro::staking::module::v1

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::auth::keeper {
class AccountKeeper;
}  // namespace framework::x::auth::keeper

namespace framework::x::bank::keeper {
class BaseKeeper;
}  // namespace framework::x::bank::keeper

namespace framework::testutil::simsx {
class WeightSource;
class Registry;
}  // namespace framework::testutil::simsx

namespace framework::x::staking {

namespace fm = ::framework::types::module;
using ModuleConfig = ::halvoro::staking::module::v1::Module;

inline constexpr char kModuleName[] = "staking";
inline constexpr uint64_t kConsensusVersion = 6;

// The basic part: what the command line and the genesis tools use.
class AppModuleBasic final : public fm::AppModuleBasic, public fm::HasGenesisBasics, public fm::HasGetTxCmd {
 public:
  explicit AppModuleBasic(codec::ProtoCodec cdc) : cdc_(std::move(cdc)) {}

  std::string Name() const override;
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // The gateway serves every query method with an HTTP rule once the
  // service is registered, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  // The default parameters and nothing else.
  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override;
  // "failed to unmarshal staking genesis state: <cause>", else the
  // section's own validation (the consensus keys unpacked with the codec's
  // registry).
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  // The staking transaction group over the codec's validator and account
  // address codecs.
  std::unique_ptr<framework::cli::Command> GetTxCmd() override;

  const codec::ProtoCodec& Codec() const { return cdc_; }

 private:
  codec::ProtoCodec cdc_;
};

class AppModule final : public fm::HasACIEndBlock,
                        public fm::HasACIGenesis,
                        public fm::HasGetTxCmd,
                        public fm::HasServices,
                        public fm::HasConsensusVersion,
                        public ::core::appmodule::HasBeginBlocker,
                        public ::framework::autocli::HasAutoCLIConfig,
                        public ::framework::types::simulation::AppModuleSimulation,
                        public ::framework::types::simulation::HasProposalMsgs {
 public:
  AppModule(codec::ProtoCodec cdc, std::shared_ptr<keeper::Keeper> k,
            std::shared_ptr<const keeper::AccountKeeper> ak, std::shared_ptr<const keeper::BankKeeper> bk);

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  // The basic operations, through the basic part.
  std::string Name() const override { return basic_.Name(); }
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override { basic_.RegisterLegacyLodexCodec(cdc); }
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override { basic_.RegisterInterfaces(registry); }
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override {
    basic_.RegisterGRPCGatewayRoutes(clientCtx, mux);
  }
  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override { return basic_.DefaultGenesis(cdc); }
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override {
    return basic_.ValidateGenesis(cdc, txConfig, section);
  }
  std::unique_ptr<framework::cli::Command> GetTxCmd() override { return basic_.GetTxCmd(); }

  // The message service, the query service, then the one migration (from
  // 5); a refused registration panics "failed to migrate x/staking from
  // version 5 to 6: %v".
  void RegisterServices(fm::Configurator& cfg) override;
  // An undecodable section is fatal (errors::Panic); the keeper's import
  // gives the initial set, empty when the chain starts from gentxs.
  fm::ValidatorUpdates InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc,
                                   const fm::RawJSON& section) override;
  fm::RawJSON ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) override;
  errors::Error BeginBlock(const ::core::appmodule::RequestContext& ctx) override;
  // The keeper's end block: the validator-set update and the maturities.
  errors::Result<fm::ValidatorUpdates> EndBlock(const ::core::appmodule::RequestContext& ctx) override;

  ::framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override;

  // The simulation (framework/x/staking/simulation): the random section,
  // the store decoder under "staking", the six operations and the
  // parameter proposal; the newer framework's factories beside them.
  void GenerateGenesisState(::framework::types::simulation::SimulationState& state) override;
  void RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) override;
  std::vector<std::shared_ptr<::framework::types::simulation::WeightedOperation>> WeightedOperations(
      ::framework::types::simulation::SimulationState state) override;
  std::vector<std::shared_ptr<::framework::types::simulation::WeightedProposalMsg>> ProposalMsgs(
      ::framework::types::simulation::SimulationState state) override;
  void WeightedOperationsX(::framework::testutil::simsx::WeightSource& weights,
                           ::framework::testutil::simsx::Registry& reg) const;
  void ProposalMsgsX(::framework::testutil::simsx::WeightSource& weights,
                     ::framework::testutil::simsx::Registry& reg) const;

  const std::shared_ptr<keeper::Keeper>& Keeper() const { return keeper_; }

 private:
  staking::AppModuleBasic basic_;
  std::shared_ptr<keeper::Keeper> keeper_;
  std::shared_ptr<const keeper::AccountKeeper> accountKeeper_;
  std::shared_ptr<const keeper::BankKeeper> bankKeeper_;
};

// The views of the real keepers.
std::shared_ptr<const keeper::AccountKeeper> NewAccountKeeperView(
    std::shared_ptr<const bank::types::AccountKeeper> k);
std::shared_ptr<const keeper::BankKeeper> NewBankKeeperView(const bank::keeper::BaseKeeper& k);

struct ModuleInputs {
  std::shared_ptr<const ModuleConfig> Config;
  runtime::ValidatorAddressCodec ValidatorAddressCodec;
  runtime::ConsensusAddressCodec ConsensusAddressCodec;
  std::shared_ptr<const keeper::AccountKeeper> AccountKeeper;
  std::shared_ptr<const keeper::BankKeeper> BankKeeper;
  codec::ProtoCodec Cdc;
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
};

struct ModuleOutputs {
  std::shared_ptr<keeper::Keeper> StakingKeeper;
  std::shared_ptr<AppModule> Module;
};

// The authority is "gov"'s module account when the configuration names
// none, else the configured text as a bech32 account address or as a
// module name. NewKeeper's fatal checks apply.
ModuleOutputs ProvideModule(const ModuleInputs& in);

// The supplied hooks by module name, as the container gathers them.
using StakingHooksByModule = std::map<std::string, types::StakingHooksWrapper>;

// Every argument may be absent: without keeper or configuration nothing
// happens. The order is the configuration's hooks_order, else the module
// names sorted; the ordering errors of OrderStakingHooks are returned; no
// supplier installs nothing; a second installation is fatal.
errors::Error InvokeSetStakingHooks(std::shared_ptr<const ModuleConfig> config, std::shared_ptr<keeper::Keeper> k,
                                    const StakingHooksByModule& hooks);

// The container's descriptions of the inputs, outputs and views; then the
// settings type with ProvideModule and InvokeSetStakingHooks.
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::staking

#endif  // FRAMEWORK_X_STAKING_MODULE_H_
