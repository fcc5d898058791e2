// The chain application: the runtime application built from the
// configuration through the container, the IBC placeholders added by hand,
// its own init chainer (the module version map first) and the stored state
// loaded. Every failure of New panics.
#ifndef APP_APP_H_
#define APP_APP_H_

#include <memory>
#include <string>
#include <vector>

// First: its signing header names framework::types::tx, which a declared
// framework::x::auth::types would hide.
#include "framework/x/auth/tx/config/module.h"
// NOLINT(build/include_order)
#include "app/ibc.h"
#include "docs/docpage.h"
#include "app/modules.h"
#include "framework/baseapp/baseapp.h"
#include "framework/runtime/app.h"
#include "framework/types/simulation/state.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/feegrant/keeper/keeper.h"
#include "framework/x/consensus/keeper/keeper.h"
#include "framework/x/epochs/keeper/keeper.h"
#include "framework/x/staking/keeper/keeper.h"
#include "x/quorvane/keeper/keeper.h"

namespace framework::server::types {
class AppOptions;
struct ExportedApp;
}  // namespace framework::server::types
namespace framework::server::api {
class Server;
}  // namespace framework::server::api
namespace framework::server::config {
struct APIConfig;
}  // namespace framework::server::config

namespace app {

class App {
 public:
  // loadLatest false leaves the state unloaded (the caller loads a chosen
  // version).
  static std::unique_ptr<App> New(std::shared_ptr<framework::core::Logger> logger,
                                  std::shared_ptr<framework::store::db::DB> db, bool loadLatest,
                                  std::shared_ptr<const framework::server::types::AppOptions> appOpts,
                                  std::vector<framework::baseapp::BaseAppOption> baseAppOptions = {});
  ~App();

  framework::runtime::App& Runtime() { return *runtime_; }
  framework::baseapp::BaseApp& Base() { return *runtime_->Base(); }
  const framework::codec::ProtoCodec& AppCodec() const { return appCodec_; }
  const std::shared_ptr<framework::codec::LegacyLodex>& LegacyLodex() const { return legacyLodex_; }
  const std::shared_ptr<framework::codec::types::InterfaceRegistry>& InterfaceRegistry() const {
    return interfaceRegistry_;
  }
  const std::shared_ptr<framework::x::auth::tx::TxConfig>& TxConfig() const { return txConfig_; }
  // The modules that take part in simulation, in name order, with their
  // store decoders registered; "auth" generates random genesis accounts.
  const std::shared_ptr<framework::types::simulation::SimulationManager>& SimulationManager() const { return sm_; }
  // Each handler in front of the chain of transaction-panic handlers: the
  // newest runs first.
  void AddRunTxRecoveryHandler(const std::vector<framework::baseapp::RecoveryHandler>& handlers) {
    runtime_->AddRunTxRecoveryHandler(handlers);
  }
  // The KV key of that name; null for no key, or a key of another kind.
  std::shared_ptr<const framework::store::types::KVStoreKey> GetKey(const std::string& name) const;
  const std::shared_ptr<IBCKeeper>& GetIBCKeeper() const { return ibc_.Core; }
  const IBCWiring& IBC() const { return ibc_; }
  // The API server's routes beside its gateway: with the configuration's
  // swagger switch on, the API viewer under "/swagger/"; then the
  // documentation page ("/", "/static/openapi.json"). A viewer bundle that
  // cannot be opened or a template that does not parse panics.
  void RegisterAPIRoutes(framework::server::api::Server& server,
                         const framework::server::config::APIConfig& cfg) const;
  // The documentation page alone, as a page handler (a template that does
  // not parse panics).
  framework::server::api::PageHandler APIPages() const;

  // The state of the modules named (all when empty) at the last committed
  // height, as one JSON object indented two blanks, with the height the new
  // chain starts at (0 for a zero-height export, else the last height plus
  // 1), the last validator set under the keys it has at that height, and
  // the consensus parameters in force. A module's export error, or one of
  // the validator list, is returned as it is and nothing is exported.
  framework::errors::Result<framework::server::types::ExportedApp> ExportAppStateAndValidators(
      bool forZeroHeight, const std::vector<std::string>& jailAllowedAddrs,
      const std::vector<std::string>& modulesToExport);

  // The keepers of the modules built so far. Those of slashing,
  // mint, distribution, governance and authorisations join when their
  // modules replace the placeholders; the IBC keepers are in IBC().
  std::shared_ptr<framework::x::auth::keeper::AccountKeeper> AuthKeeper;
  std::optional<framework::x::bank::keeper::BaseKeeper> BankKeeper;
  std::shared_ptr<const app::UpgradeKeeper> UpgradeKeeper;
  std::optional<x::quorvane::keeper::Keeper> QuorvaneKeeper;
  std::optional<framework::x::feegrant::keeper::Keeper> FeegrantKeeper;
  std::optional<framework::x::consensus::keeper::Keeper> ConsensusParamsKeeper;
  std::shared_ptr<framework::x::epochs::keeper::Keeper> EpochsKeeper;
  // Shared with the staking module and every view of it: the hooks
  // installed at assembly are seen by all.
  std::shared_ptr<framework::x::staking::keeper::Keeper> StakingKeeper;

 private:
  App() = default;
  framework::errors::Result<olvenar::aci::ResponseInitChain> initChainer(framework::types::Context ctx,
                                                              const olvenar::aci::RequestInitChain& req);

  std::shared_ptr<framework::runtime::App> runtime_;
  std::shared_ptr<framework::codec::LegacyLodex> legacyLodex_;
  framework::codec::ProtoCodec appCodec_;
  std::shared_ptr<framework::x::auth::tx::TxConfig> txConfig_;
  std::shared_ptr<framework::codec::types::InterfaceRegistry> interfaceRegistry_;
  IBCWiring ibc_;
  std::shared_ptr<framework::types::simulation::SimulationManager> sm_;
};

}  // namespace app

#endif  // APP_APP_H_
