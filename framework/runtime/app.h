// The module runtime: turns a resolved application configuration into a
// running application. The container creates App and AppBuilder (the
// runtime's providers, module.h), the runtime's invoker fills the App, and
// Build creates the base application over the database with every store
// key collected so far mounted and every module's services registered.
// Modules the configuration does not list are added by hand before Load,
// which applies the configured orders, installs the block hooks and loads
// the latest state (sealing the base application).
//
// One App per process; its hooks run on the state machine's thread.
#ifndef FRAMEWORK_RUNTIME_APP_H_
#define FRAMEWORK_RUNTIME_APP_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/store/types/store.h"
#include "framework/types/module/configurator.h"
#include "framework/types/module/module.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client {
struct Context;
}  // namespace framework::client
namespace framework::server::config {
struct Config;
}  // namespace framework::server::config
namespace halvoro::app::runtime::v1alpha1 {
class Module;
}  // namespace halvoro::app::runtime::v1alpha1
namespace halvoro::autocli::v1 {
class ModuleOptions;
}  // namespace halvoro::autocli::v1
namespace halvoro::app::v1alpha1 {
class Config;
}  // namespace halvoro::app::v1alpha1

namespace framework::runtime {

namespace fm = ::framework::types::module;
using RuntimeConfig = ::halvoro::app::runtime::v1alpha1::Module;
using AppConfigMessage = ::halvoro::app::v1alpha1::Config;

class App {
 public:
  App(std::shared_ptr<codec::types::InterfaceRegistry> registry, std::shared_ptr<codec::LegacyLodex> lodex);

  // The base application; null before Build.
  const std::shared_ptr<baseapp::BaseApp>& Base() const { return base_; }
  fm::Manager& ModuleManager() { return manager_; }
  const fm::Manager& ModuleManager() const { return manager_; }
  fm::BasicManager& BasicManager() { return basics_; }
  fm::Configurator& Configurator() const { return *configurator_; }
  const codec::ProtoCodec& Codec() const { return cdc_; }
  const std::shared_ptr<codec::types::InterfaceRegistry>& InterfaceRegistry() const { return registry_; }
  const std::shared_ptr<codec::LegacyLodex>& LegacyLodex() const { return lodex_; }
  const std::shared_ptr<baseapp::MsgServiceRouter>& MsgServiceRouter() const { return msgRouter_; }
  const std::shared_ptr<baseapp::GRPCQueryRouter>& GRPCQueryRouter() const { return queryRouter_; }
  // Null until the invoker recorded them.
  const std::shared_ptr<const RuntimeConfig>& Config() const { return config_; }
  const std::shared_ptr<const AppConfigMessage>& AppConfig() const { return appConfig_; }

  // Adds modules by hand: "AppModule named %q already exists" or
  // "AppModuleBasic named %q already exists" (the name quoted); modules
  // before a failing one stay registered. They join no order: the
  // configuration's orders must already name them.
  errors::Error RegisterModules(const std::vector<fm::ModulePtr>& modules);
  // Adds and mounts the keys (after Build).
  void RegisterStores(const std::vector<store::types::StoreKeyRef>& keys);
  // Applies the non-empty orders, installs their hooks and, when asked,
  // loads the latest version; an order missing a module panics, as does a
  // hook set on a sealed base application.
  errors::Error Load(bool loadLatest);
  errors::Error LoadHeight(int64_t height);

  errors::Result<types::ResponsePreBlock> PreBlocker(types::Context ctx) const;
  errors::Result<types::BeginBlock> BeginBlocker(types::Context ctx) const;
  errors::Result<types::EndBlock> EndBlocker(types::Context ctx) const;
  // Errors are logged at error level: the hooks report none.
  void Precommiter(types::Context ctx) const;
  void PrepareCheckStater(types::Context ctx) const;
  // The application state must be a JSON object of module name to raw
  // section; anything else answers an error.
  errors::Result<olvenar::aci::ResponseInitChain> InitChainer(types::Context ctx,
                                                              const olvenar::aci::RequestInitChain& req) const;

  // Modules without genesis (the runtime, light clients) give no section.
  fm::GenesisState DefaultGenesis() const;
  const std::vector<store::types::StoreKeyRef>& GetStoreKeys() const { return storeKeys_; }
  // Records and installs it ("SetInitChainer() on sealed BaseApp").
  void SetInitChainer(types::InitChainer fn);
  // The command options of the modules in the Manager when Build
  // registered the services (modules registered by hand later are not in
  // it); the answer of the AutoCLI options query.
  const std::map<std::string, std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>>& AutoCLIOptions() const {
    return autocliOptions_;
  }
  // The first key of that name, of any kind, or null.
  store::types::StoreKeyRef UnsafeFindStoreKey(const std::string& name) const;
  // Each handler goes in front of the base application's chain: when a
  // transaction panics the newest runs first, and the first to answer an
  // error ends the chain.
  void AddRunTxRecoveryHandler(const std::vector<baseapp::RecoveryHandler>& handlers);

  // ---- services the node server registers (after Build) ----
  // The transaction service on the query router, over the base
  // application's simulation.
  void RegisterTxService(const client::Context& clientCtx);
  // The node service on the query router: the configuration's minimum gas
  // price, pruning and halt height, and the store's earliest version.
  void RegisterNodeService(const client::Context& clientCtx, const server::config::Config& cfg);

  // The runtime module's own query services: the configuration (when
  // recorded), the command options of the modules now in the Manager, and
  // the program's protobuf files. Run while Build registers the modules'
  // services; a file set that cannot be built is the error.
  errors::Error RegisterRuntimeServices(fm::Configurator& cfg);

  // ---- filled during resolution ----
  void AddStoreKey(store::types::StoreKeyRef key) { storeKeys_.push_back(std::move(key)); }
  void SetRecorded(std::vector<baseapp::BaseAppOption> options, std::shared_ptr<const RuntimeConfig> config,
                   std::shared_ptr<const AppConfigMessage> appConfig, std::shared_ptr<core::Logger> logger);
  void SetManager(fm::Manager m) { manager_ = std::move(m); }

 private:
  friend class AppBuilder;

  std::shared_ptr<baseapp::BaseApp> base_;
  fm::Manager manager_;
  std::unique_ptr<fm::Configurator> configurator_;
  std::shared_ptr<const RuntimeConfig> config_;
  std::vector<store::types::StoreKeyRef> storeKeys_;
  std::shared_ptr<codec::types::InterfaceRegistry> registry_;
  codec::ProtoCodec cdc_;
  std::shared_ptr<codec::LegacyLodex> lodex_;
  fm::BasicManager basics_;
  std::vector<baseapp::BaseAppOption> baseAppOptions_;
  std::shared_ptr<baseapp::MsgServiceRouter> msgRouter_;
  std::shared_ptr<baseapp::GRPCQueryRouter> queryRouter_;
  std::shared_ptr<const AppConfigMessage> appConfig_;
  std::shared_ptr<core::Logger> logger_;
  bool hasInitChainer_ = false;
  std::map<std::string, std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>> autocliOptions_;
};

// The command options of each module: its own when it supplies them, else
// the transaction and query services its service registration names
// (none: no entry).
std::map<std::string, std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>> DiscoverAutoCLIOptions(
    const std::map<std::string, fm::ModulePtr>& modules, const codec::ProtoCodec& cdc);

class AppBuilder {
 public:
  explicit AppBuilder(std::shared_ptr<App> app) : app_(std::move(app)) {}
  const std::shared_ptr<App>& app() const { return app_; }
  fm::GenesisState DefaultGenesis() const { return app_->DefaultGenesis(); }
  // Creates the base application: the routers option first, the caller's
  // options, then the modules' options; mounts the collected keys and
  // registers every module's services (a failure panics).
  std::shared_ptr<App> Build(std::shared_ptr<store::db::DB> db, std::vector<baseapp::BaseAppOption> options);

 private:
  std::shared_ptr<App> app_;
};

}  // namespace framework::runtime

#endif  // FRAMEWORK_RUNTIME_APP_H_
