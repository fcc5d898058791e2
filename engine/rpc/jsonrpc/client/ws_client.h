// The websocket JSON-RPC client: one connection to a node's websocket
// endpoint, requests written by one write task, every answer (responses and
// subscription events alike) handed to the user through ReadResponse. A
// broken connection is redialled with exponential back-off; the one request
// whose write failed is written first on the new connection, then the
// on-reconnect callback runs (in a task of its own), so that subscriptions
// can be renewed. When redialling gives up, the client stops itself and the
// responses end.
//
// Thread-safe. Only the write task writes to the connection and only the
// read task reads from it. The user must keep reading responses: the read
// task waits for each one to be taken.
#ifndef ENGINE_RPC_JSONRPC_CLIENT_WS_CLIENT_H_
#define ENGINE_RPC_JSONRPC_CLIENT_WS_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/metrics/metrics.h"
#include "engine/libs/service/service.h"
#include "engine/rpc/jsonrpc/client/http_json_client.h"
#include "engine/rpc/jsonrpc/client/remote.h"
#include "engine/rpc/jsonrpc/types/types.h"
#include "framework/core/notification.h"
#include "framework/core/queue.h"

namespace engine::rpc::jsonrpc::client {

class WSClient;
class WSConn;  // one dialled connection (ws_client.cc)

using WSOption = std::function<void(WSClient&)>;

// Runs `cb` after every successful redial.
WSOption OnReconnect(std::function<void()> cb);
// Pings every `period` (zero: never); the pong latency goes to
// PingPongLatencyTimer.
WSOption PingPeriod(std::chrono::nanoseconds period);
// Bounds each read (zero: none): a connection on which nothing, not even a
// control frame, arrives for `wait` is closed; the write task then fails at
// its next write (a ping, with PingPeriod) and the client redials.
WSOption ReadWait(std::chrono::nanoseconds wait);
// Bounds each write (zero: none): a write that cannot complete within
// `wait` fails with "i/o timeout" and the client redials, the request kept
// for the new connection as for any failed write.
WSOption WriteWait(std::chrono::nanoseconds wait);

class WSClient final : public engine::libs::service::BaseService {
 public:
  static constexpr int kDefaultMaxReconnectAttempts = 25;

  // Does not connect.
  static Result<std::shared_ptr<WSClient>> NewWS(std::string_view remote, std::string_view endpoint,
                                                 const std::vector<WSOption>& options = {});
  ~WSClient() override;

  // Stops the service, waits for the read and write tasks, then ends the
  // responses. Ends a back-off sleep under way at once.
  Error Stop() override;
  Error OnStart() override;

  bool IsReconnecting() const;
  // Running and not reconnecting.
  bool IsActive() const;

  // Hands the request to the write task; waits until it takes it or `ctx`
  // ends (its error). The answer arrives later through ReadResponse.
  Error Send(const RequestContextRef& ctx, const types::RPCRequest& req);
  Error Call(const RequestContextRef& ctx, const std::string& method, const Params& params);
  Error CallWithArrayParams(const RequestContextRef& ctx, const std::string& method,
                            const std::vector<types::ParamEncoder>& params);
  Error Subscribe(const RequestContextRef& ctx, const std::string& query);
  Error Unsubscribe(const RequestContextRef& ctx, const std::string& query);
  Error UnsubscribeAll(const RequestContextRef& ctx);

  // The next answer; nothing once the responses have ended (after Stop) or
  // `ctx` ended first.
  std::optional<types::RPCResponse> ReadResponse(const RequestContextRef& ctx = nullptr);
  // Notified when the responses end.
  framework::core::NotificationRef ResponsesClosed() const { return responsesClosed_; }

  // "WSClient{%s (%s)}" with Address and Endpoint.
  std::string String() const override;

  // Largest message read; absent: unbounded. Over it, the connection is
  // dropped ("response body exceeds %d bytes" is logged).
  void SetMaxMessageBytes(std::optional<size_t> limit);
  // For tests: fewer attempts and a shorter back-off unit (one second
  // normally) so that giving up can be watched.
  void SetReconnectForTest(int maxAttempts, std::chrono::nanoseconds backoffUnit);

  const std::string Address;
  const std::string Endpoint;
  const std::string Username;
  const std::string Password;
  const DialTarget Dialer;
  // The time from the last ping to each pong, in seconds; new at each start.
  std::shared_ptr<engine::libs::metrics::Histogram> PingPongLatencyTimer;

 private:
  friend WSOption OnReconnect(std::function<void()> cb);
  friend WSOption PingPeriod(std::chrono::nanoseconds period);
  friend WSOption ReadWait(std::chrono::nanoseconds wait);
  friend WSOption WriteWait(std::chrono::nanoseconds wait);
// Bounds each read (zero: none): a connection on which nothing, not even a
// control frame, arrives for `wait` is closed; the write task then fails at
// its next write (a ping, with PingPeriod) and the client redials.
WSOption ReadWait(std::chrono::nanoseconds wait);
// Bounds each write (zero: none): a write that cannot complete within
// `wait` fails with "i/o timeout" and the client redials, the request kept
// for the new connection as for any failed write.
WSOption WriteWait(std::chrono::nanoseconds wait);

  WSClient(std::string address, std::string endpoint, std::string user, std::string password, DialTarget dialer,
           std::string protocol);
  Result<std::shared_ptr<WSConn>> dial();
  // False, starting nothing, once the client is stopping.
  bool startReadWriteRoutines();
  void readRoutine(std::shared_ptr<WSConn> conn, framework::core::NotificationRef readQuit);
  void writeRoutine(std::shared_ptr<WSConn> conn, framework::core::NotificationRef readQuit);
  void reconnectRoutine();
  Error reconnect();
  Error processBacklog();
  int64_t nextRequestID();
  void onPong();
  void taskDone();
  void waitTasks();
  void spawn(std::function<void()> f);

  const std::string protocol_;
  std::function<void()> onReconnect_;
  std::chrono::nanoseconds pingPeriod_{0};
  std::chrono::nanoseconds readWait_{0};
  std::chrono::nanoseconds writeWait_{0};
  int maxReconnectAttempts_ = kDefaultMaxReconnectAttempts;
  std::chrono::nanoseconds backoffUnit_ = std::chrono::seconds(1);
  std::optional<size_t> maxMessageBytes_;

  std::shared_ptr<WSConn> conn_;  // replaced only while no read or write task runs
  std::unique_ptr<engine::libs::metrics::Registry> metrics_;
  std::unique_ptr<framework::core::Queue<types::RPCRequest>> send_;
  std::unique_ptr<framework::core::Queue<types::RPCRequest>> backlog_;
  std::unique_ptr<framework::core::Queue<Error>> reconnectAfter_;
  framework::core::NotificationRef responsesClosed_ = std::make_shared<framework::core::Notification>();
  framework::core::Queue<types::RPCResponse> responses_{0};

  mutable std::mutex mtx_;  // guards the three below
  std::chrono::steady_clock::time_point sentLastPingAt_;
  bool reconnecting_ = false;
  int64_t nextReqID_ = 0;

  std::mutex wgMu_;
  std::condition_variable wgCv_;
  int wg_ = 0;  // running read and write tasks

  std::mutex threadsMu_;
  std::vector<std::thread> threads_;  // every task; joined at destruction
};

}  // namespace engine::rpc::jsonrpc::client

#endif  // ENGINE_RPC_JSONRPC_CLIENT_WS_CLIENT_H_
