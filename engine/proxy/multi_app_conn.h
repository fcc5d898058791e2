// AppConns: the four application connections as one service, and the
// creator of their clients.
//
// Start makes and starts one client per connection, in the order query,
// snapshot, mempool, consensus, gives each the service's logger with
// "module" "aci-client" and "connection" <name>, wraps it in its connection,
// and then starts the watchdog. A failure for a later connection stops the
// clients already made before the error is returned:
//   "error creating ACI client (<name> connection): <cause>"
//   "error starting ACI client (<name> connection): <cause>"
// The accessors answer only after a successful start.
//
// The watchdog waits for the first client to stop. When that client reports
// an Error, it logs "<name> connection terminated. Did the application
// crash? Please restart Zarvik" and ends the process with SIGTERM; an
// in-process client never reports one, so stopping the clients ends it
// quietly. Stop stops the clients in the order consensus, mempool, query,
// snapshot, logging a failure and going on.
#ifndef ENGINE_PROXY_MULTI_APP_CONN_H_
#define ENGINE_PROXY_MULTI_APP_CONN_H_

#include <functional>
#include <memory>
#include <string>

#include "engine/aci/client/client.h"
#include "engine/libs/log/logger.h"
#include "engine/proxy/app_conn.h"
#include "engine/proxy/metrics.h"
#include "framework/core/notification.h"

namespace engine::proxy {

class ClientCreator {
 public:
  virtual ~ClientCreator() = default;
  virtual Result<std::shared_ptr<Client>> NewACIClient() = 0;
};

// Every client it makes is in-process over `app`, and all share one lock
// made here. Never fails.
std::shared_ptr<ClientCreator> NewLocalClientCreator(std::shared_ptr<engine::aci::types::Application> app);

class AppConns {
 public:
  virtual ~AppConns() = default;
  virtual std::shared_ptr<AppConnConsensus> Consensus() const = 0;
  virtual bool IsRunning() const = 0;
  virtual std::shared_ptr<AppConnMempool> Mempool() const = 0;
  virtual framework::errors::Error OnReset() = 0;
  virtual framework::errors::Error OnStart() = 0;
  virtual void OnStop() = 0;
  virtual std::shared_ptr<AppConnQuery> Query() const = 0;
  virtual framework::core::NotificationRef Quit() const = 0;
  virtual framework::errors::Error Reset() = 0;
  virtual void SetLogger(engine::libs::log::LoggerRef logger) = 0;
  virtual std::shared_ptr<AppConnSnapshot> Snapshot() const = 0;
  virtual framework::errors::Error Start() = 0;
  virtual framework::errors::Error Stop() = 0;
  virtual std::string String() const = 0;
};

// How the watchdog ends the process (engine::libs::os::Kill unless a test
// gives another).
using KillFunc = std::function<framework::errors::Error()>;

std::shared_ptr<AppConns> NewAppConns(std::shared_ptr<ClientCreator> creator, std::shared_ptr<Metrics> metrics);
std::shared_ptr<AppConns> NewMultiAppConn(std::shared_ptr<ClientCreator> creator, std::shared_ptr<Metrics> metrics,
                                          KillFunc kill = nullptr);

// The info request every engine-side Info sends: version "0.39.0", block
// version 11, peer-to-peer version 8, interface version "2.0.0".
const olvenar::aci::RequestInfo& RequestInfo();

}  // namespace engine::proxy

#endif  // ENGINE_PROXY_MULTI_APP_CONN_H_
