/*
 * Runs a JSON-RPC server whose answers come from a verifying client. NewProxy makes the HTTP
 * client to the primary and wraps it with the light client. ListenAndServe then builds the routes,
 * starts the client if needed and stores the listener before it blocks in Serve. Another thread
 * ends the serving by closing that listener, which it reads through Listener under the same mutex.
 */
#include "engine/light/proxy/proxy.h"

#include <chrono>

#include "engine/libs/pubsub/pubsub.h"
#include "engine/rpc/client/http/http.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"

namespace engine::light::proxy {

namespace fe = framework::errors;

// A null logger becomes a no-op one, so the code below uses Logger without a check.
Proxy::Proxy(std::string addr, srv::Config config, std::shared_ptr<rpc::Client> client,
             engine::libs::log::LoggerRef logger)
    : Addr(std::move(addr)),
      Config(config),
      Client(std::move(client)),
      Logger(logger ? std::move(logger) : engine::libs::log::NewNopLogger()) {}

Proxy::~Proxy() {
  if (auto l = Listener()) (void)l->Close();
}

srv::ListenerRef Proxy::Listener() const {
  std::lock_guard l(mu_);
  return listener_;
}

// The cast drops the fraction, so 1999 ms gives 1. The test for s <= 0 keeps a negative time-out
// from turning into a huge unsigned value.
unsigned primaryTimeoutSeconds(const srv::Config& config) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(config.WriteTimeout).count();
  return s <= 0 ? 0u : static_cast<unsigned>(s);
}

Result<std::unique_ptr<Proxy>> NewProxy(std::shared_ptr<rpc::LightClient> lc, const std::string& listenAddr,
                                        const std::string& primaryAddr, const srv::Config& config,
                                        engine::libs::log::LoggerRef logger, std::vector<rpc::Option> opts) {
  auto http = engine::rpc::client::http::HTTP::NewWithTimeout(primaryAddr, "/websocket", primaryTimeoutSeconds(config));
  if (!http) {
    return fe::Fail(fe::WithCause("failed to create http client for " + primaryAddr + ": " + http.error().Message(),
                                  http.error()));
  }
  auto c = rpc::NewClient(std::shared_ptr<engine::rpc::client::Client>(std::move(*http)), std::move(lc),
                          std::move(opts));
  return std::make_unique<Proxy>(listenAddr, config, std::move(c), std::move(logger));
}

Error Proxy::ListenAndServe() {
  routes_ = RPCRoutes(Client);
  srv::RegisterRPCFuncs(mux_, routes_, Logger);
  // A connection's end drops only that connection's subscriptions; the
  // primary's subscription of a query ends with its last local subscriber.
  auto onDisconnect = [client = Client, logger = Logger](const std::string& addr) {
    // A connection that never subscribed ends with ErrSubscriptionNotFound, which is normal and
    // not logged.
    Error err = client->DropSubscriber(addr);
    if (err && !fe::Is(err, engine::libs::pubsub::ErrSubscriptionNotFound)) {
      logger->Error("Failed to unsubscribe addr from events", {"addr", addr, "err", err});
    }
  };
  wm_ = std::make_unique<srv::WebsocketManager>(
      routes_, std::vector<srv::WSConnOption>{srv::OnDisconnect(onDisconnect), srv::ReadLimit(Config.MaxBodyBytes)});
  wm_->SetLogger(Logger->With({"protocol", "websocket"}));
  mux_.Handle("/websocket", wm_->AsHandler());

  if (!Client->IsRunning()) {
    if (Error err = Client->Start()) return fe::WithCause("can't start client: " + err.Message(), err);
  }
  // The client is already running here, so when listening fails the owner still has to stop it.
  auto l = srv::Listen(Addr, Config.MaxOpenConnections);
  if (!l) return l.error();
  {
    // Stored before Serve blocks; otherwise Listener() would stay null and nobody could close it.
    std::lock_guard lock(mu_);
    listener_ = *l;
  }
  return srv::Serve(*l, mux_.AsHandler(), Logger, Config);
}

}  // namespace engine::light::proxy
