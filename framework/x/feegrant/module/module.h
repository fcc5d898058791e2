// The fee-allowance module "feegrant": registrations, genesis, the message
// and query services with the version 1 to 2 store migration, the
// end-block pruning of at most 200 expired grants, the transaction group,
// the command options and the store decoder; its provider for application
// assembly and the views through which it sees the account and bank
// keepers. Consensus version 2.
#ifndef FRAMEWORK_X_FEEGRANT_MODULE_MODULE_H_
#define FRAMEWORK_X_FEEGRANT_MODULE_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "framework/autocli/appmodule.h"
#include "framework/cli/command.h"
#include "framework/codec/proto_codec.h"
#include "framework/types/module/module.h"
#include "framework/types/simulation/types.h"
#include "framework/x/feegrant/keeper/keeper.h"

namespace halvoro::feegrant::module::v1 {
class Module;
}  // namespace halvoro::feegrant::module::v1

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::auth::keeper {
class AccountKeeper;
}  // namespace framework::x::auth::keeper

namespace framework::x::auth::ante {
class FeegrantKeeper;
}  // namespace framework::x::auth::ante

namespace framework::x::bank::keeper {
class BaseKeeper;
}  // namespace framework::x::bank::keeper

namespace framework::x::feegrant::module {

namespace fm = ::framework::types::module;
using ModuleConfig = ::halvoro::feegrant::module::v1::Module;

inline constexpr uint64_t kConsensusVersion = 2;

class AppModule final : public fm::AppModule,
                        public fm::HasGenesis,
                        public fm::HasGetTxCmd,
                        public fm::HasServices,
                        public fm::HasConsensusVersion,
                        public ::core::appmodule::HasEndBlocker,
                        public ::framework::autocli::HasAutoCLIConfig {
 public:
  // The keeper is kept with the given bank keeper, whatever it carried.
  AppModule(codec::ProtoCodec cdc, std::shared_ptr<const AccountKeeper> ak, std::shared_ptr<const BankKeeper> bk,
            keeper::Keeper k);

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override;
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // The gateway serves the query service's REST bindings once the service
  // is registered, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  // {"allowances":[]}.
  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override;
  // "failed to unmarshal feegrant genesis state: <cause>", else the
  // section's own validation.
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  std::unique_ptr<framework::cli::Command> GetTxCmd() override;

  // The message service, the query service, then the migration from 1;
  // a refused registration panics "failed to migrate x/feegrant from
  // version 1 to 2: %v".
  void RegisterServices(fm::Configurator& cfg) override;
  // Undecodable JSON and import errors stop the chain start (panic).
  void InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc,
                   const fm::RawJSON& section) override;
  fm::RawJSON ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) override;
  // RemoveExpiredAllowances with the limit 200, its error unchanged.
  errors::Error EndBlock(const ::core::appmodule::RequestContext& ctx) override;

  ::framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override;
  void RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) const;

  const keeper::Keeper& Keeper() const { return keeper_; }

 private:
  codec::ProtoCodec cdc_;
  std::shared_ptr<const AccountKeeper> accountKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
  keeper::Keeper keeper_;
};

// The query commands grant, grants-by-grantee and grants-by-granter; revoke
// and prune added to the module's own group.
::framework::autocli::ModuleOptionsPtr AutoCLIOptions();

// Decodes a pair of entries of one key: grants side by side, one per line;
// any other key (the queue's included) fails "invalid feegrant key %X".
::framework::types::simulation::StoreDecoder NewStoreDecoder(codec::ProtoCodec cdc);

// The views of the real keepers.
std::shared_ptr<const AccountKeeper> NewAccountKeeperView(std::shared_ptr<const auth::keeper::AccountKeeper> k);
std::shared_ptr<const BankKeeper> NewBankKeeperView(const bank::keeper::BaseKeeper& k);
// The keeper as the ante chain's fee-grant keeper.
std::shared_ptr<auth::ante::FeegrantKeeper> NewAnteFeegrantKeeper(keeper::Keeper k);

struct ModuleInputs {
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
  codec::ProtoCodec Cdc;
  std::shared_ptr<const feegrant::AccountKeeper> AccountKeeper;
  std::shared_ptr<const feegrant::BankKeeper> BankKeeper;
};

struct ModuleOutputs {
  keeper::Keeper Keeper;  // with its bank keeper set
  std::shared_ptr<AppModule> Module;
};

ModuleOutputs ProvideModule(const ModuleInputs& in);

// The container's descriptions of the inputs, outputs and conversions
// (keepers to their views, the keeper to the ante chain's); called once
// before RegisterModule.
void Declare();
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::feegrant::module

#endif  // FRAMEWORK_X_FEEGRANT_MODULE_MODULE_H_
