// Application: what the node server needs of the chain's application: its
// ACI calls (presented to the engine through zarvACIWrapper) and the hooks
// the start command uses around the servers it runs.
#ifndef FRAMEWORK_SERVER_TYPES_APPLICATION_H_
#define FRAMEWORK_SERVER_TYPES_APPLICATION_H_

#include <functional>
#include <memory>

#include "framework/core/logger.h"
#include "framework/errors/result.h"
#include "framework/server/types/aci.h"
#include "framework/server/types/app_options.h"

namespace framework::baseapp {
class BaseApp;
}  // namespace framework::baseapp
namespace framework::client {
struct Context;
}  // namespace framework::client
namespace framework::store::db {
class DB;
}  // namespace framework::store::db
namespace framework::server::api {
class Server;
}  // namespace framework::server::api
namespace framework::server::config {
struct APIConfig;
struct Config;
}  // namespace framework::server::config

namespace framework::server::types {

class Application : public ACI {
 public:
  // Closes the application's databases. Both the engine node's clean-up
  // and the start command's call it; a call after the first does nothing
  // and succeeds, so no store is closed twice.
  virtual errors::Error Close() = 0;
  // The base application whose query router the gRPC server serves.
  virtual std::shared_ptr<baseapp::BaseApp> Base() = 0;
  // The application's pages on the REST server.
  virtual void RegisterAPIRoutes(api::Server& server, const config::APIConfig& cfg) = 0;
  // The services that need the engine's RPC client in `clientCtx`.
  virtual void RegisterTxService(const client::Context& clientCtx) = 0;
  virtual void RegisterOlvenarService(const client::Context& clientCtx) = 0;
  virtual void RegisterNodeService(const client::Context& clientCtx, const config::Config& cfg) = 0;
};

// Builds the application from the logger, its database and the settings.
using AppCreator = std::function<std::shared_ptr<Application>(
    std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db, std::shared_ptr<const AppOptions> opts)>;

}  // namespace framework::server::types

#endif  // FRAMEWORK_SERVER_TYPES_APPLICATION_H_
