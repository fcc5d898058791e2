// The vesting module "vesting": no store of its own (the accounts it makes
// live in the account keeper's store, the coins in the bank), its message
// service, type registrations, the `vesting` transaction commands, the
// AutoCLI options and empty genesis handling.
#ifndef FRAMEWORK_X_AUTH_VESTING_MODULE_H_
#define FRAMEWORK_X_AUTH_VESTING_MODULE_H_

#include <memory>
#include <string>

#include "framework/autocli/appmodule.h"
// The module framework's inline adaptors need the ACI records complete.
#include "olvenar/aci/types.pb.h"
#include "framework/types/module/module.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/vesting/expected_keepers.h"

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::auth::vesting {

namespace fwmodule = ::framework::types::module;
using SdkContext = ::framework::types::Context;

inline constexpr char kModuleName[] = "vesting";

class AppModuleBasic {
 public:
  explicit AppModuleBasic(std::shared_ptr<const x::tx::signing::AddressCodec> ac) : ac_(std::move(ac)) {}
  const std::shared_ptr<const x::tx::signing::AddressCodec>& AddressCodec() const { return ac_; }

 private:
  std::shared_ptr<const x::tx::signing::AddressCodec> ac_;
};

class AppModule final : public fwmodule::AppModule,
                        public fwmodule::HasACIGenesis,
                        public fwmodule::HasServices,
                        public fwmodule::HasConsensusVersion,
                        public fwmodule::HasGetTxCmd,
                        public autocli::HasAutoCLIConfig {
 public:
  AppModule(std::shared_ptr<const keeper::AccountKeeper> accountKeeper, std::shared_ptr<const BankKeeper> bankKeeper);

  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return kModuleName; }
  void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) override;
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  // No queries, no routes.
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fwmodule::ServeMux&) override {}

  // "{}"; any section validates.
  fwmodule::RawJSON DefaultGenesis(const codec::JSONCodec&) override { return "{}"; }
  errors::Error ValidateGenesis(const codec::JSONCodec&, const fwmodule::TxEncodingConfig*,
                                const fwmodule::RawJSON&) override {
    return {};
  }
  // Ignores the section and changes nothing.
  fwmodule::ValidatorUpdates InitGenesis(const SdkContext&, const codec::JSONCodec&, const fwmodule::RawJSON&) override {
    return {};
  }
  fwmodule::RawJSON ExportGenesis(const SdkContext&, const codec::JSONCodec&) override { return "{}"; }

  void RegisterServices(fwmodule::Configurator& cfg) override;
  uint64_t ConsensusVersion() const override { return 1; }
  std::unique_ptr<framework::cli::Command> GetTxCmd() override;
  autocli::ModuleOptionsPtr AutoCLIOptions() const override;

 private:
  vesting::AppModuleBasic basic_;
  std::shared_ptr<const keeper::AccountKeeper> accountKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
};

// Descriptors of CreateVestingAccount and CreatePermanentLockedAccount for
// "halvoro.vesting.v1beta1.Msg", without enhancing the module's own command.
autocli::ModuleOptionsPtr AutoCLIOptions();

struct ModuleInputs {
  std::shared_ptr<const keeper::AccountKeeper> AccountKeeper;
  std::shared_ptr<const vesting::BankKeeper> BankKeeper;
};
struct ModuleOutputs {
  std::shared_ptr<AppModule> Module;
};
ModuleOutputs ProvideModule(ModuleInputs in);

// Registers "halvoro.vesting.module.v1.Module" with ProvideModule; called by
// the application once, in module order.
void RegisterModule(runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::auth::vesting

#endif  // FRAMEWORK_X_AUTH_VESTING_MODULE_H_
