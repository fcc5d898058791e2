// The light proxy: a JSON-RPC server with a node's method names, arguments
// and result formats whose answers come through the verifying client, so
// that a caller of an untrusted primary gets answers checked against a
// light client.
//
// NewProxy starts nothing. ListenAndServe starts the verifying client (and
// through it the primary's client), opens the listener and serves until
// the listener is closed; the owner closes it to stop serving and stops the
// verifying client itself.
#ifndef ENGINE_LIGHT_PROXY_PROXY_H_
#define ENGINE_LIGHT_PROXY_PROXY_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/light/rpc/client.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"

namespace engine::light::proxy {

namespace srv = engine::rpc::jsonrpc::server;
using framework::errors::Error;
using framework::errors::Result;

class Proxy {
 public:
  Proxy(std::string addr, srv::Config config, std::shared_ptr<rpc::Client> client,
        engine::libs::log::LoggerRef logger);
  // Closes the listener if still open and waits for nothing else.
  ~Proxy();

  // Serves until the listener closes. Fails before serving with
  // "can't start client: %w" or the listener's error.
  Error ListenAndServe();
  // The listener once serving has begun, else null. Safe from any thread.
  srv::ListenerRef Listener() const;

  const std::string Addr;
  const srv::Config Config;
  const std::shared_ptr<rpc::Client> Client;
  const engine::libs::log::LoggerRef Logger;

 private:
  srv::FuncMap routes_;
  srv::ServeMux mux_;
  std::unique_ptr<srv::WebsocketManager> wm_;
  mutable std::mutex mu_;
  srv::ListenerRef listener_;  // guarded by mu_
};

// The primary's client times out after the server's write time-out in
// whole seconds, the fraction dropped (under a second: no limit, 0).
unsigned primaryTimeoutSeconds(const srv::Config& config);

// "failed to create http client for %s: %w" when the primary's client
// cannot be made.
Result<std::unique_ptr<Proxy>> NewProxy(std::shared_ptr<rpc::LightClient> lc, const std::string& listenAddr,
                                        const std::string& primaryAddr, const srv::Config& config,
                                        engine::libs::log::LoggerRef logger, std::vector<rpc::Option> opts = {});

// The node's 30 public methods (less check_tx), each answered by the
// verifying client; subscribe, unsubscribe and unsubscribe_all over
// websocket only.
srv::FuncMap RPCRoutes(const std::shared_ptr<rpc::Client>& c);

}  // namespace engine::light::proxy

#endif  // ENGINE_LIGHT_PROXY_PROXY_H_
