/*
 * Assembles an application from its modules and connects them to the base application that runs
 * blocks and transactions. Options, configuration and modules are recorded on the App first; the
 * builder then creates the base application around the App's own routers and registers the
 * modules' services. Load comes next: it passes the configured module orders to the module
 * manager, installs the callbacks that lead back into it, and can load the stored state. Further
 * methods add query services, some of which describe the application itself.
 */
#include "framework/runtime/app.h"

#include <fmt/format.h>

#include <google/protobuf/descriptor.h>

#include "framework/autocli/appmodule.h"
#include "framework/client/grpc/node/node.h"
#include "framework/core/json_value.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/msg/v1/msg.pb.h"
#include "olvenar/aci/types.pb.h"
#include "framework/errors/panic.h"
#include "framework/runtime/query.h"
#include "framework/x/auth/tx/service.h"
#include "framework/x/tx/signing/resolvers.h"
#include "core/appmodule/appmodule.h"
#include "halvoro/app/runtime/v1alpha1/module.pb.h"
#include "halvoro/app/v1alpha1/config.pb.h"

namespace framework::runtime {

// The routers are created here and not by the base application, so they exist before it does and
// can be handed to it later. The registry is shared with the codec: types registered through one
// are known to the other.
App::App(std::shared_ptr<codec::types::InterfaceRegistry> registry, std::shared_ptr<codec::LegacyLodex> lodex)
    : registry_(registry),
      cdc_(registry),
      lodex_(std::move(lodex)),
      msgRouter_(std::make_shared<baseapp::MsgServiceRouter>()),
      queryRouter_(std::make_shared<baseapp::GRPCQueryRouter>()) {}

// Build reads the options, the name and the logger once, so they must be set before it to reach
// the base application. Load reads the configuration again for the module orders.
void App::SetRecorded(std::vector<baseapp::BaseAppOption> options, std::shared_ptr<const RuntimeConfig> config,
                      std::shared_ptr<const AppConfigMessage> appConfig, std::shared_ptr<core::Logger> logger) {
  baseAppOptions_ = std::move(options);
  config_ = std::move(config);
  appConfig_ = std::move(appConfig);
  logger_ = std::move(logger);
}

errors::Error App::RegisterModules(const std::vector<fm::ModulePtr>& modules) {
  for (const auto& m : modules) {
    auto basic = std::dynamic_pointer_cast<fm::AppModuleBasic>(m);
    const std::string name = basic ? basic->Name() : std::string();
    // Both maps are checked before either is changed, so a duplicate name adds nothing. Modules
    // earlier in the list stay registered when a later one fails.
    if (manager_.Modules.contains(name)) return errors::Newf("AppModule named \"{}\" already exists", name);
    if (basics_.Modules.contains(name)) return errors::Newf("AppModuleBasic named \"{}\" already exists", name);
    manager_.Modules.emplace(name, m);
    basics_.Modules.emplace(name, basic);
    if (basic) {
      basic->RegisterInterfaces(*registry_);
      if (lodex_) basic->RegisterLegacyLodexCodec(*lodex_);
    }
    // Before Build there is no configurator; the services of modules registered by then are added
    // in Build through the manager. A module registered after Build gets its services here.
    if (!configurator_) continue;
    if (auto s = std::dynamic_pointer_cast<fm::HasServices>(m)) {
      s->RegisterServices(*configurator_);
      // This form of RegisterServices returns nothing, so its failure is read from the
      // configurator; the other form returns its error directly. A module that offers both forms
      // is registered through this one.
      if (auto err = configurator_->Error(); err) return err;
    } else if (auto c = std::dynamic_pointer_cast<::core::appmodule::HasServices>(m)) {
      if (auto err = c->RegisterServices(*configurator_); err) return err;
    }
  }
  return {};
}

// Needs the base application, so it must come after Build. The keys are also kept so that they can
// be found by name later.
void App::RegisterStores(const std::vector<store::types::StoreKeyRef>& keys) {
  for (const auto& k : keys) storeKeys_.push_back(k);
  base_->MountStores(keys);
}

// An empty list in the configuration leaves the manager's order alone and installs no callback for
// that phase. The callbacks hold a plain pointer to this App, so the App must outlive any call the
// base application makes through them.
errors::Error App::Load(bool loadLatest) {
  if (config_ != nullptr) {
    const RuntimeConfig& c = *config_;
    auto list = [](const auto& field) { return std::vector<std::string>(field.begin(), field.end()); };
    if (c.init_genesis_size() > 0) {
      manager_.SetOrderInitGenesis(list(c.init_genesis()));
      // An init chainer set by hand before Load is kept.
      if (!hasInitChainer_) {
        SetInitChainer([this](types::Context ctx, const olvenar::aci::RequestInitChain& req) {
          return InitChainer(std::move(ctx), req);
        });
      }
    }
    if (c.export_genesis_size() > 0) {
      manager_.SetOrderExportGenesis(list(c.export_genesis()));
    } else if (c.init_genesis_size() > 0) {
      // Without an export order of its own, genesis export follows the init order.
      manager_.SetOrderExportGenesis(list(c.init_genesis()));
    }
    if (c.pre_blockers_size() > 0) {
      manager_.SetOrderPreBlockers(list(c.pre_blockers()));
      // A pre-blocker that is already set wins over the default one, whereas the begin and end
      // blockers below are replaced whenever an order is configured.
      if (!base_->PreBlocker()) {
        base_->SetPreBlocker([this](types::Context ctx, const olvenar::aci::RequestFinalizeBlock&) {
          return PreBlocker(std::move(ctx));
        });
      }
    }
    if (c.begin_blockers_size() > 0) {
      manager_.SetOrderBeginBlockers(list(c.begin_blockers()));
      base_->SetBeginBlocker([this](types::Context ctx) { return BeginBlocker(std::move(ctx)); });
    }
    if (c.end_blockers_size() > 0) {
      manager_.SetOrderEndBlockers(list(c.end_blockers()));
      base_->SetEndBlocker([this](types::Context ctx) { return EndBlocker(std::move(ctx)); });
    }
    if (c.precommiters_size() > 0) {
      manager_.SetOrderPrecommiters(list(c.precommiters()));
      base_->SetPrecommiter([this](types::Context ctx) { Precommiter(std::move(ctx)); });
    }
    if (c.prepare_check_staters_size() > 0) {
      manager_.SetOrderPrepareCheckStaters(list(c.prepare_check_staters()));
      base_->SetPrepareCheckStater([this](types::Context ctx) { PrepareCheckStater(std::move(ctx)); });
    }
    if (c.order_migrations_size() > 0) manager_.SetOrderMigrations(list(c.order_migrations()));
  }
  // With false the orders and callbacks are in place but no state is loaded, which leaves the
  // choice of height to LoadHeight.
  if (loadLatest) return base_->LoadLatestVersion();
  return {};
}

// Loads state and nothing else; the orders and callbacks come from Load.
errors::Error App::LoadHeight(int64_t height) { return base_->LoadVersion(height); }

errors::Result<types::ResponsePreBlock> App::PreBlocker(types::Context ctx) const { return manager_.PreBlock(ctx); }
errors::Result<types::BeginBlock> App::BeginBlocker(types::Context ctx) const { return manager_.BeginBlock(ctx); }
errors::Result<types::EndBlock> App::EndBlocker(types::Context ctx) const { return manager_.EndBlock(ctx); }

void App::Precommiter(types::Context ctx) const {
  // The callback has no return value, so a failure cannot stop the commit from here. It is logged,
  // or dropped when no logger was set.
  if (auto err = manager_.Precommit(ctx); err && logger_) logger_->Error("precommit failed", {{"err", err.Message()}});
}

void App::PrepareCheckStater(types::Context ctx) const {
  if (auto err = manager_.PrepareCheckState(ctx); err && logger_) {
    logger_->Error("prepare check state failed", {{"err", err.Message()}});
  }
}

// Splits the genesis object by its top-level names and hands each module its part as raw JSON
// text, which the module decodes itself. Text that does not parse and JSON of another kind, such
// as a list, give the same error.
errors::Result<olvenar::aci::ResponseInitChain> App::InitChainer(types::Context ctx,
                                                                 const olvenar::aci::RequestInitChain& req) const {
  auto doc = core::ParseJSON(req.app_state_bytes());
  if (!doc || !doc->IsObject()) {
    return errors::Fail(errors::New("the application state in the genesis is not a JSON object"));
  }
  fm::GenesisState state;
  for (const auto& [name, v] : doc->members) state[name] = v.raw;
  return manager_.InitGenesis(ctx, cdc_, state);
}

fm::GenesisState App::DefaultGenesis() const {
  fm::GenesisState g = basics_.DefaultGenesis(cdc_);
  // Modules without a default genesis give empty text, which is not valid JSON, so their entries
  // are dropped.
  std::erase_if(g, [](const auto& kv) { return kv.second.empty(); });
  return g;
}

void App::SetInitChainer(types::InitChainer fn) {
  base_->SetInitChainer(std::move(fn));
  hasInitChainer_ = true;
}

// Returns null when no key has the name, which the caller must check.
store::types::StoreKeyRef App::UnsafeFindStoreKey(const std::string& name) const {
  for (const auto& k : storeKeys_) {
    if (k->Name() == name) return k;
  }
  return nullptr;
}

void App::AddRunTxRecoveryHandler(const std::vector<baseapp::RecoveryHandler>& handlers) {
  base_->AddRunTxRecoveryHandler(handlers);
}

void App::RegisterTxService(const client::Context& clientCtx) {
  // The weak pointer keeps the registered callback from holding the base application alive. It is
  // taken at registration, so this must run after Build; before that it would be empty and each
  // simulation would report a closed application.
  std::weak_ptr<baseapp::BaseApp> base = base_;
  x::auth::tx::RegisterTxService(
      *queryRouter_, clientCtx,
      [base](core::BytesView tx) {
        x::auth::tx::SimulateOutcome out;
        auto b = base.lock();
        if (!b) {
          out.Err = errors::New("the application is closed");
          return out;
        }
        auto r = b->Simulate(tx);
        // The gas figures are copied for a failed simulation too, while the result is set only
        // when there is one.
        out.GasInfo = r.GasInfo;
        if (r.Result) out.Result = *r.Result;
        out.Err = r.Err;
        return out;
      },
      registry_.get());
}

void App::RegisterNodeService(const client::Context& clientCtx, const server::config::Config& cfg) {
  std::weak_ptr<baseapp::BaseApp> base = base_;
  client::grpc::node::RegisterNodeService(clientCtx, *queryRouter_, cfg, [base]() -> int64_t {
    // Without a base application or a commit store the earliest height is reported as 1.
    auto b = base.lock();
    return b && b->CommitMultiStore() ? b->CommitMultiStore()->EarliestVersion() : 1;
  });
}

errors::Error App::RegisterRuntimeServices(fm::Configurator& cfg) {
  if (appConfig_) cfg.QueryServer().RegisterService(AppQueryServiceDesc(appConfig_));
  // Fixed now: modules registered by hand afterwards are not in it.
  autocliOptions_ = DiscoverAutoCLIOptions(manager_.Modules, cdc_);
  cfg.QueryServer().RegisterService(AutoCLIQueryServiceDesc(autocliOptions_));
  // The program's files never change: built once per process.
  static const auto files = MergedFileDescriptors(x::tx::signing::GlobalFiles());
  // The merged files sit in a function-local static, so a failure is kept too and returned again
  // by each later call. By this point the services above are already registered.
  if (!files.has_value()) return files.error();
  cfg.QueryServer().RegisterService(ReflectionServiceDesc(*files));
  return {};
}

namespace {

// Remembers the last service registered through it.
class nameRecorder final : public codec::ServiceRegistrar {  // NOLINT: internal
 public:
  void RegisterService(const codec::ServiceDesc& desc) override { Name = desc.ServiceName; }
  std::string Name;
};

// Runs a module's service registration only to learn its service names.
class discoveryConfigurator final : public fm::Configurator {  // NOLINT: internal
 public:
  errors::Error Error() const override { return {}; }
  // The real getters are const but must return a registrar that can be changed, which is why the
  // two recorders are mutable.
  codec::ServiceRegistrar& MsgServer() const override { return msg_; }
  codec::ServiceRegistrar& QueryServer() const override { return query_; }
  // Migrations are accepted and discarded, so that a module's registration code runs through
  // without leaving an effect here.
  errors::Error RegisterMigration(const std::string&, uint64_t, fm::MigrationHandler) override { return {}; }
  // Handles services registered on the configurator itself instead of on one of its two servers.
  // The service's descriptor decides: one marked with the msg service option counts as a
  // transaction service, another as a query service, and a name unknown to the generated pool is
  // ignored.
  void RegisterService(const codec::ServiceDesc& desc) override {
    const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(desc.ServiceName);
    if (d == nullptr) return;
    if (d->options().GetExtension(halvoro::msg::v1::service)) {
      msg_.Name = desc.ServiceName;
    } else {
      query_.Name = desc.ServiceName;
    }
  }
  std::string Tx() const { return msg_.Name; }
  std::string Query() const { return query_.Name; }

 private:
  mutable nameRecorder msg_, query_;
};

}  // namespace

// A module's registration code can run again here, after its real registration, so it has to
// tolerate more than one call.
std::map<std::string, std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>> DiscoverAutoCLIOptions(
    const std::map<std::string, fm::ModulePtr>& modules, const codec::ProtoCodec&) {
  std::map<std::string, std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>> out;
  for (const auto& [name, m] : modules) {
    if (auto* own = dynamic_cast<const autocli::HasAutoCLIConfig*>(m.get()); own) {
      if (auto o = own->AutoCLIOptions(); o) out[name] = o;
      // A module that provides its own options is not examined further, even when it returned
      // null; it then has no entry at all.
      continue;
    }
    auto* s = dynamic_cast<fm::HasServices*>(m.get());
    auto* core = dynamic_cast<::core::appmodule::HasServices*>(m.get());
    if (s == nullptr && core == nullptr) continue;
    discoveryConfigurator cfg;
    if (s != nullptr) s->RegisterServices(cfg);
    if (core != nullptr) {
      // The function returns a plain map with no place for an error, so a failed registration is
      // thrown.
      if (auto err = core->RegisterServices(cfg); err) throw errors::Panic(err);
    }
    if (cfg.Tx().empty() && cfg.Query().empty()) continue;
    auto o = std::make_shared<halvoro::autocli::v1::ModuleOptions>();
    // Only the half that was found is filled in: a module with just a query service gets no tx
    // part.
    if (!cfg.Tx().empty()) o->mutable_tx()->set_service(cfg.Tx());
    if (!cfg.Query().empty()) o->mutable_query()->set_service(cfg.Query());
    out[name] = std::move(o);
  }
  return out;
}

// The order matters: the base application must exist before the configurator, which registers on
// its routers, and the configurator before the services.
std::shared_ptr<App> AppBuilder::Build(std::shared_ptr<store::db::DB> db, std::vector<baseapp::BaseAppOption> options) {
  App& a = *app_;
  std::vector<baseapp::BaseAppOption> all;
  // The routers first: what the modules registered on them is what the
  // base application routes.
  all.push_back([&a](baseapp::BaseApp& b) {
    b.SetMsgServiceRouter(a.msgRouter_);
    b.SetGRPCQueryRouter(a.queryRouter_);
  });
  for (auto& o : options) all.push_back(std::move(o));
  // The recorded options come after the caller's in the list handed to the base application.
  for (const auto& o : a.baseAppOptions_) all.push_back(o);
  const std::string name = a.config_ ? a.config_->app_name() : std::string();
  auto logger = a.logger_ ? a.logger_ : core::NewNopLogger();
  a.base_ = std::make_shared<baseapp::BaseApp>(name, logger, std::move(db), nullptr, all);
  // The framework version is stamped at link time; this build has none.
  a.base_->SetVersion(std::string());
  a.base_->SetInterfaceRegistry(a.registry_);
  // Mounts the keys recorded so far; later ones are mounted by RegisterStores.
  a.base_->MountStores(a.storeKeys_);
  // From here on RegisterModules finds a configurator and registers services at once.
  a.configurator_ = fm::NewConfigurator(a.cdc_, *a.base_->GetMsgServiceRouter(), *a.base_->GetGRPCQueryRouter());
  if (auto err = a.manager_.RegisterServices(*a.configurator_); err) throw errors::Panic(err);
  return app_;
}

}  // namespace framework::runtime
