/*
 * Builds the placeholder IBC wiring in two forms. RegisterIBCModules serves the running
 * application: it mounts the stores, gives each keeper its key and the authority, fills the route
 * tables, seals the port router and hands the modules to the runtime. RegisterIBC serves the
 * command line, which gets the modules by name with their interfaces registered. Both take their
 * modules from one list, so the two sides agree on the set. A repeated route throws, while a
 * runtime registration error is returned.
 */
#include "app/ibc.h"

#include "app/modules.h"
#include "framework/errors/panic.h"

namespace app {

namespace fm = ::framework::types::module;
namespace errors = ::framework::errors;

void Router::AddRoute(const std::string& key) {
  for (const auto& r : routes_) {
    if (r == key) throw errors::Panic("route " + key + " already registered");
  }
  routes_.push_back(key);
}

void Router::Seal() {
  if (sealed_) throw errors::Panic("router already sealed");
  sealed_ = true;
}

// The check is on the router already installed, so the first call, with PortRouter still null,
// passes.
void IBCKeeper::SetRouter(std::shared_ptr<Router> r) {
  if (PortRouter && PortRouter->Sealed()) throw errors::Panic("cannot reset a sealed router");
  PortRouter = std::move(r);
}

namespace {

// A light client: a module without genesis or hooks.
class LightClientModule final : public fm::AppModule {
 public:
  explicit LightClientModule(std::string name) : name_(std::move(name)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return name_; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}

 private:
  std::string name_;
};

// Makes new objects on every call, so the runtime's modules and the command line's share names but
// no instances.
std::vector<fm::ModulePtr> Modules() {
  return {std::make_shared<PlaceholderModule>("ibc"), std::make_shared<PlaceholderModule>("transfer"),
          std::make_shared<PlaceholderModule>("interchainaccounts"),
          std::make_shared<LightClientModule>("07-olvenar"), std::make_shared<LightClientModule>("06-solomachine")};
}

}  // namespace

errors::Result<IBCWiring> RegisterIBCModules(framework::runtime::App& app, const std::string& authority) {
  using framework::store::types::NewKVStoreKey;
  auto ibcKey = NewKVStoreKey("ibc"), transferKey = NewKVStoreKey("transfer"), hostKey = NewKVStoreKey("icahost"),
       controllerKey = NewKVStoreKey("icacontroller");
  app.RegisterStores({ibcKey, transferKey, hostKey, controllerKey});

  IBCWiring w;
  w.Core = std::make_shared<IBCKeeper>();
  w.Core->Authority = authority;
  w.Core->Key = ibcKey;
  w.Transfer = std::make_shared<TransferKeeper>(TransferKeeper{authority, transferKey});
  w.ICAHost = std::make_shared<ICAHostKeeper>(ICAHostKeeper{authority, hostKey});
  w.ICAController = std::make_shared<ICAControllerKeeper>(ICAControllerKeeper{authority, controllerKey});

  auto ports = std::make_shared<Router>();
  for (const char* r : {"transfer", "icacontroller", "icahost"}) ports->AddRoute(r);
  w.Core->SetRouter(ports);
  // PortRouter is the same object as ports; once it is sealed, a further SetRouter on this keeper
  // throws.
  w.Core->PortRouter->Seal();
  w.Core->V2Router.AddRoute("transfer");
  for (const char* r : {"07-olvenar", "06-solomachine"}) w.Core->ClientRouter.AddRoute(r);

  if (auto err = app.RegisterModules(Modules()); err) return errors::Fail(err);
  return w;
}

std::map<std::string, fm::ModulePtr> RegisterIBC(framework::codec::types::InterfaceRegistry& registry) {
  std::map<std::string, fm::ModulePtr> out;
  for (auto& m : Modules()) {
    // The cast gives null for a module that is not an AppModuleBasic and the next line
    // dereferences it, so each entry of Modules() must derive from that class.
    auto basic = std::dynamic_pointer_cast<fm::AppModuleBasic>(m);
    basic->RegisterInterfaces(registry);
    out.emplace(basic->Name(), m);
  }
  return out;
}

}  // namespace app
