/*
 * Assembles the chain application in one factory and then serves as its entry point. New resolves
 * codecs and keepers from a container, builds the runtime, registers the IBC modules, sets up
 * simulation and loads the stored state, and each stage reads members filled by an earlier one. At
 * genesis the runtime calls back into initChainer, which records the module versions and then
 * returns control to the runtime. Assembly and route registration throw on error, while
 * initChainer returns its error as a result.
 */
#include "app/app.h"

#include "app/config.h"
#include "framework/errors/panic.h"
#include "framework/runtime/module.h"
#include "framework/server/api/server.h"
#include "framework/server/config/config.h"
#include "framework/server/swagger.h"
#include "framework/server/types/app_options.h"
#include "framework/types/address_hash.h"
#include "framework/x/auth/module.h"
#include "framework/x/auth/simulation/genesis.h"

namespace app {

namespace c = ::framework::runtime::container;
namespace errors = ::framework::errors;
namespace fm = ::framework::types::module;

namespace {
// Fetches one T and turns a failed lookup into a panic, so New needs no error branch for each
// dependency. The value is moved out of the result.
template <class T>
T Must(c::Container& ctr) {
  auto v = ctr.Get<T>();
  if (!v.has_value()) throw errors::Panic(v.error());
  return std::move(*v);
}
}  // namespace

App::~App() = default;

std::unique_ptr<App> App::New(std::shared_ptr<framework::core::Logger> logger,
                              std::shared_ptr<framework::store::db::DB> db, bool loadLatest,
                              std::shared_ptr<const framework::server::types::AppOptions> appOpts,
                              std::vector<framework::baseapp::BaseAppOption> baseAppOptions) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<App> app(new App());
  // The callbacks below keep this raw pointer. The App lives on the heap, so its address survives
  // the return of the unique_ptr, but the callbacks are valid only while the App exists.
  App* self = app.get();
  // The IBC keeper does not exist yet, since RegisterIBCModules runs further down. The getter
  // therefore looks it up when called; before ibc_ is filled it finds an empty pointer.
  auto ctr = MustApply(c::Configs(
      "App::New", {AppConfig(), c::Supply(appOpts, logger, IBCKeeperGetter([self] { return self->GetIBCKeeper(); }))}));

  // The module map requested next is dropped, yet that lookup still panics if the container cannot
  // provide it.
  auto builder = Must<framework::runtime::BuilderPtr>(*ctr);
  (void)Must<std::map<std::string, fm::ModulePtr>>(*ctr);
  app->appCodec_ = Must<framework::codec::ProtoCodec>(*ctr);
  app->legacyLodex_ = Must<std::shared_ptr<framework::codec::LegacyLodex>>(*ctr);
  app->txConfig_ = Must<std::shared_ptr<framework::x::auth::tx::TxConfig>>(*ctr);
  app->interfaceRegistry_ = Must<std::shared_ptr<framework::codec::types::InterfaceRegistry>>(*ctr);
  app->AuthKeeper = Must<std::shared_ptr<framework::x::auth::keeper::AccountKeeper>>(*ctr);
  app->BankKeeper = Must<framework::x::bank::keeper::BaseKeeper>(*ctr);
  app->UpgradeKeeper = Must<std::shared_ptr<const app::UpgradeKeeper>>(*ctr);
  app->QuorvaneKeeper = Must<x::quorvane::keeper::Keeper>(*ctr);
  app->FeegrantKeeper = Must<framework::x::feegrant::keeper::Keeper>(*ctr);
  app->ConsensusParamsKeeper = Must<framework::x::consensus::keeper::Keeper>(*ctr);
  app->EpochsKeeper = Must<std::shared_ptr<framework::x::epochs::keeper::Keeper>>(*ctr);
  app->StakingKeeper = Must<std::shared_ptr<framework::x::staking::keeper::Keeper>>(*ctr);
  if (auto err = ctr->RunInvokers(); err) throw errors::Panic(err);

  // Appended after the caller's options, so it stands last in the list given to Build.
  baseAppOptions.push_back(framework::baseapp::SetOptimisticExecution());
  app->runtime_ = builder->Build(std::move(db), std::move(baseAppOptions));

  // The governance authority of the IBC keepers.
  auto authority = app->AuthKeeper->AddressCodec().BytesToString(framework::types::Module("gov"));
  // Needs the built runtime, and must precede both the simulation manager and Load, so that the
  // modules and stores it adds are there for them.
  auto ibc = RegisterIBCModules(*app->runtime_, authority.value_or(""));
  if (!ibc.has_value()) throw errors::Panic(ibc.error());
  app->ibc_ = std::move(*ibc);

  // For simulation only, auth generates random genesis accounts.
  std::map<std::string, std::shared_ptr<framework::types::simulation::AppModuleSimulation>> overrides;
  // Only the simulation manager gets this instance; the module manager keeps the auth module that
  // runs.
  overrides["auth"] = std::make_shared<framework::x::auth::AppModule>(
      app->appCodec_, *app->AuthKeeper, &framework::x::auth::simulation::RandomGenesisAccounts);
  app->sm_ = std::make_shared<framework::types::simulation::SimulationManager>(
      framework::types::simulation::NewSimulationManagerFromAppModules(app->runtime_->ModuleManager().Modules,
                                                                       overrides));
  app->sm_->RegisterStoreDecoders();

  // The lambda holds a plain pointer rather than an owning one, so App and runtime do not keep
  // each other alive.
  app->runtime_->SetInitChainer([self](framework::types::Context ctx, const olvenar::aci::RequestInitChain& req) {
    return self->initChainer(std::move(ctx), req);
  });
  // Comes last, when the store keys and the init chainer are in place.
  if (auto err = app->runtime_->Load(loadLatest); err) throw errors::Panic(err);
  return app;
}

// The version map is written before the runtime's genesis, and an error there ends genesis at
// once. Both calls need ctx, so only the second may move it.
errors::Result<olvenar::aci::ResponseInitChain> App::initChainer(framework::types::Context ctx,
                                                                 const olvenar::aci::RequestInitChain& req) {
  if (auto err = UpgradeKeeper->SetModuleVersionMap(ctx, runtime_->ModuleManager().GetVersionMap()); err) {
    return errors::Fail(err);
  }
  return runtime_->InitChainer(std::move(ctx), req);
}

void App::RegisterAPIRoutes(framework::server::api::Server& server,
                            const framework::server::config::APIConfig& cfg) const {
  // The gateway serves the query services' HTTP rules by itself; these are
  // the routes beside it, tried before it.
  if (auto err = framework::server::RegisterSwaggerAPI(server, cfg.Swagger); err) throw errors::Panic(err);
  // Installed whatever the Swagger switch says.
  server.HandlePages(APIPages());
}

// The returned handler shares ownership of the router, so it stays usable without the App.
framework::server::api::PageHandler App::APIPages() const {
  auto router = std::make_shared<docs::Router>();
  if (auto err = docs::RegisterDocPage(*router, kAppName); err) throw errors::Panic(err);
  return [router](const std::string& path) { return router->Serve(path); };
}

std::shared_ptr<const framework::store::types::KVStoreKey> App::GetKey(const std::string& name) const {
  for (const auto& k : runtime_->GetStoreKeys()) {
    // The first key with the name ends the search; if it is not a KV key the cast yields null.
    if (k->Name() == name) return std::dynamic_pointer_cast<const framework::store::types::KVStoreKey>(k);
  }
  return nullptr;
}

}  // namespace app
