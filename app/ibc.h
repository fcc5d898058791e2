// The inter-blockchain communication wiring. No IBC implementation exists
// in this program: the keepers, routers and light clients below are
// placeholders that fix only what the application decides (store keys,
// route keys, the governance authority, module names); they route nothing
// and keep nothing in their stores.
#ifndef APP_IBC_H_
#define APP_IBC_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/app.h"
#include "framework/store/types/store.h"

namespace app {

// A table of route keys; the port router can be sealed.
class Router {
 public:
  // "route <key> already registered" on a repeated key.
  void AddRoute(const std::string& key);
  const std::vector<std::string>& Routes() const { return routes_; }
  void Seal();  // "router already sealed" the second time (errors::Panic)
  bool Sealed() const { return sealed_; }

 private:
  std::vector<std::string> routes_;
  bool sealed_ = false;
};

struct IBCKeeper {
  std::string Authority;
  std::shared_ptr<framework::store::types::KVStoreKey> Key;
  std::shared_ptr<Router> PortRouter;  // installed and sealed by the wiring
  Router V2Router;
  Router ClientRouter;
  // "cannot reset a sealed router" over a sealed one (errors::Panic).
  void SetRouter(std::shared_ptr<Router> r);
};
struct TransferKeeper {
  std::string Authority;
  std::shared_ptr<framework::store::types::KVStoreKey> Key;
};
struct ICAHostKeeper {
  std::string Authority;
  std::shared_ptr<framework::store::types::KVStoreKey> Key;
};
struct ICAControllerKeeper {
  std::string Authority;
  std::shared_ptr<framework::store::types::KVStoreKey> Key;
};

// What the application supplies to the container in place of the core
// keeper, which exists only once the IBC wiring ran: null before.
using IBCKeeperGetter = std::function<std::shared_ptr<IBCKeeper>()>;

struct IBCWiring {
  std::shared_ptr<IBCKeeper> Core;
  std::shared_ptr<TransferKeeper> Transfer;
  std::shared_ptr<ICAHostKeeper> ICAHost;
  std::shared_ptr<ICAControllerKeeper> ICAController;
};

// Mounts "ibc", "transfer", "icahost", "icacontroller", makes the keepers
// with `authority` (the "gov" module account's bech32 address), the routes
// ("transfer", "icacontroller", "icahost" on the port router, sealed;
// "transfer" on the v2 router; "07-olvenar", "06-solomachine" on the client
// router) and registers the five modules with the runtime; the runtime's
// registration error is returned.
framework::errors::Result<IBCWiring> RegisterIBCModules(framework::runtime::App& app, const std::string& authority);

// The five modules for the command line, with no store.
std::map<std::string, framework::types::module::ModulePtr> RegisterIBC(
    framework::codec::types::InterfaceRegistry& registry);

}  // namespace app

#endif  // APP_IBC_H_
