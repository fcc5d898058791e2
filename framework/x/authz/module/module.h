// The authorisation module "authz": registrations, genesis, the message and
// query services with the version 1 to 2 store migration, the begin-block
// pruning of at most 200 due queue entries, the transaction group, the
// command options and the store decoder; its provider for application
// assembly and the views through which it sees the account and bank
// keepers. Consensus version 2.
#ifndef FRAMEWORK_X_AUTHZ_MODULE_MODULE_H_
#define FRAMEWORK_X_AUTHZ_MODULE_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/appmodule/appmodule.h"
#include "framework/autocli/appmodule.h"
#include "framework/cli/command.h"
#include "framework/codec/proto_codec.h"
#include "framework/types/module/module.h"
#include "framework/types/simulation/types.h"
#include "framework/x/authz/keeper/keeper.h"

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::auth::keeper {
class AccountKeeper;
}  // namespace framework::x::auth::keeper

namespace framework::x::bank::keeper {
class BaseKeeper;
}  // namespace framework::x::bank::keeper

namespace framework::x::authz::module {

namespace fm = ::framework::types::module;

inline constexpr uint64_t kConsensusVersion = 2;

class AppModule final : public fm::AppModule,
                        public fm::HasGenesis,
                        public fm::HasGetTxCmd,
                        public fm::HasServices,
                        public fm::HasConsensusVersion,
                        public ::core::appmodule::HasBeginBlocker,
                        public ::framework::autocli::HasAutoCLIConfig {
 public:
  // The keeper is kept with the given bank keeper, whatever it carried.
  AppModule(codec::ProtoCodec cdc, keeper::Keeper k, std::shared_ptr<const AccountKeeper> ak,
            std::shared_ptr<const BankKeeper> bk);

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override;
  uint64_t ConsensusVersion() const override { return kConsensusVersion; }

  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // The gateway serves the query service's REST bindings once the service
  // is registered, so nothing is added here.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, fm::ServeMux& mux) override;
  // {"authorization":[]}.
  fm::RawJSON DefaultGenesis(const codec::JSONCodec& cdc) override;
  // "failed to unmarshal authz genesis state: <cause>", else the section's
  // own validation.
  errors::Error ValidateGenesis(const codec::JSONCodec& cdc, const fm::TxEncodingConfig* txConfig,
                                const fm::RawJSON& section) override;
  std::unique_ptr<framework::cli::Command> GetTxCmd() override;

  // The query service, the message service, then the migration from 1; a
  // refused registration panics "failed to migrate x/authz from version 1
  // to 2: %v".
  void RegisterServices(fm::Configurator& cfg) override;
  // Undecodable JSON and import errors stop the chain start (panic).
  void InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc,
                   const fm::RawJSON& section) override;
  fm::RawJSON ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) override;
  // DequeueAndDeleteExpiredGrants with the limit 200, its error unchanged.
  errors::Error BeginBlock(const ::core::appmodule::RequestContext& ctx) override;

  ::framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override;
  void RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) const;

  const keeper::Keeper& Keeper() const { return keeper_; }

 private:
  codec::ProtoCodec cdc_;
  std::shared_ptr<const AccountKeeper> accountKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
  keeper::Keeper keeper_;
};

// The query commands grants, grants-by-granter and grants-by-grantee; the
// transaction descriptors make no commands beside the module's own group.
::framework::autocli::ModuleOptionsPtr AutoCLIOptions();

// Decodes a pair of entries of one key by its first byte: grants or queue
// items, one per line; any other byte stops with "invalid authz key %X".
::framework::types::simulation::StoreDecoder NewStoreDecoder(codec::ProtoCodec cdc);

std::shared_ptr<const AccountKeeper> NewAccountKeeperView(std::shared_ptr<const auth::keeper::AccountKeeper> k);
std::shared_ptr<const BankKeeper> NewBankKeeperView(const bank::keeper::BaseKeeper& k);

struct ModuleInputs {
  codec::ProtoCodec Cdc;
  std::shared_ptr<const authz::AccountKeeper> AccountKeeper;
  std::shared_ptr<const authz::BankKeeper> BankKeeper;
  std::shared_ptr<const baseapp::MessageRouter> MsgServiceRouter;
  std::shared_ptr<const ::core::store::KVStoreService> StoreService;
};

struct ModuleOutputs {
  keeper::Keeper AuthzKeeper;  // with its bank keeper set
  std::shared_ptr<AppModule> Module;
};

ModuleOutputs ProvideModule(const ModuleInputs& in);

// The container's descriptions of the inputs, outputs and conversions;
// called once before RegisterModule.
void Declare();
void RegisterModule(framework::runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::authz::module

#endif  // FRAMEWORK_X_AUTHZ_MODULE_MODULE_H_
