// The event part of the typed HTTP client: subscriptions over one
// websocket, each query's events routed to its own channel. All
// subscriptions are renewed after a reconnect and after a server error
// other than "already subscribed".
//
// Thread-safe. Replaced or removed channels stay open; a full channel drops
// the event (logged).
#ifndef ENGINE_RPC_CLIENT_HTTP_WS_EVENTS_H_
#define ENGINE_RPC_CLIENT_HTTP_WS_EVENTS_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "engine/libs/service/service.h"
#include "engine/rpc/client/client.h"
#include "engine/rpc/jsonrpc/client/ws_client.h"

namespace engine::rpc::client::http {

using framework::errors::Error;

class WSEvents final : public engine::libs::service::BaseService {
 public:
  static Result<std::unique_ptr<WSEvents>> newWSEvents(const std::string& remote, const std::string& endpoint);
  ~WSEvents() override;

  Error OnStart() override;
  void OnStop() override;

  Result<EventChannel> Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                 const std::string& query, std::optional<int> capacity);
  Error Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber, const std::string& query);
  Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber);

  // The websocket client, for tests and the response limit.
  engine::rpc::jsonrpc::client::WSClient& ws() { return *ws_; }
  // How long the listener waits before renewing after a server error
  // (one second normally); for tests.
  void SetRenewDelayForTest(std::chrono::nanoseconds d) { renewDelay_ = d; }

 private:
  WSEvents(std::string remote, std::string endpoint);
  void redoSubscriptionsAfter(std::chrono::nanoseconds d);
  void eventListener();

  std::string remote_;
  std::string endpoint_;
  std::shared_ptr<engine::rpc::jsonrpc::client::WSClient> ws_;
  std::shared_mutex mtx_;
  std::map<std::string, EventChannel> subscriptions_;  // guarded by mtx_
  std::chrono::nanoseconds renewDelay_ = std::chrono::seconds(1);
  std::thread listener_;
};

// Whether a server error answer is the duplicate-subscription one.
bool isErrAlreadySubscribed(const std::string& text);

}  // namespace engine::rpc::client::http

#endif  // ENGINE_RPC_CLIENT_HTTP_WS_EVENTS_H_
