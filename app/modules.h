// The modules of the configuration as the container sees them: every
// module's registration in module order, the declared input and output
// structs of their providers, the adaptors through which one module's
// keeper serves another's expected interface, and the genesis-only
// placeholders of the modules not built yet (slashing, authz,
// distribution, evidence, mint, gov) and of
// the upgrade module, of which only the version-map write exists.
#ifndef APP_MODULES_H_
#define APP_MODULES_H_

#include <memory>
#include <string>

#include "core/store/store.h"
#include "framework/runtime/container/container.h"
#include "framework/types/module/module.h"
#include "olvenar/aci/types.pb.h"

namespace app {

namespace fm = ::framework::types::module;

// A module with a JSON-object genesis section and nothing else: no store,
// no hooks, no services. The default section is {}.
class PlaceholderModule : public fm::AppModule, public fm::HasACIGenesis {
 public:
  explicit PlaceholderModule(std::string name) : name_(std::move(name)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return name_; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  fm::RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override { return "{}"; }
  // "<name> genesis must be a JSON object".
  framework::errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const fm::TxEncodingConfig*,
                                           const fm::RawJSON& section) override;
  fm::ValidatorUpdates InitGenesis(const framework::types::Context& ctx, const framework::codec::JSONCodec& cdc,
                                   const fm::RawJSON& section) override;
  fm::RawJSON ExportGenesis(const framework::types::Context&, const framework::codec::JSONCodec&) override {
    return "{}";
  }

 private:
  std::string name_;
};

// The upgrade module's keeper, as far as chain start needs it.
class UpgradeKeeper {
 public:
  explicit UpgradeKeeper(std::shared_ptr<const ::core::store::KVStoreService> store) : store_(std::move(store)) {}
  // Each module's version as 8 bytes big-endian under 0x02 and the module
  // name, in name order; nothing for an empty map.
  framework::errors::Error SetModuleVersionMap(const framework::types::Context& ctx, const fm::VersionMap& vm) const;
  // What SetModuleVersionMap stored.
  framework::errors::Result<fm::VersionMap> GetModuleVersionMap(const framework::types::Context& ctx) const;

 private:
  std::shared_ptr<const ::core::store::KVStoreService> store_;
};

// Registers every module of the configuration, in module order.
void RegisterAll(framework::runtime::container::ModuleRegistry& registry);
// Supplies the custom "genutil" basic with the default message validator.
void SupplyCustomBasics(framework::runtime::container::Container& ctr);

// The check across sections that the per-module validation cannot make:
// the first validator set comes from one module only, so a staking section
// that lists validators beside gentxs is refused (as the chain start would
// refuse it, when both give validators). Sections that do not parse are
// left to their modules' own checks.
framework::errors::Error ValidateFirstValidatorSet(const fm::GenesisState& sections);

}  // namespace app

#endif  // APP_MODULES_H_
