// The websocket endpoint: the same JSON-RPC calls as HTTP POST, one request
// per message, and a way for route functions to push more answers to the
// client later (event subscriptions rest on it).
//
// Each connection reads one message at a time and runs its call on its own
// I/O thread, as HTTP requests do (see http_server.h); its answers wait in
// a bounded queue that one writer empties in order. The queue holds at most
// `WriteChanCapacity` answers and at most `WriteQueueMaxBytes` bytes of them
// (a larger single answer enters only an empty queue): a client that never
// reads makes the node hold that much, not a multiple of its largest
// answer. While the queue is full the connection reads nothing more;
// TryWriteRPCResponse refuses. A call that writes to its own connection
// while it runs cannot wait for room (the writer needs the call's thread):
// WriteRPCResponse then refuses with "websocket write queue is full"; pushes
// from other threads wait as usual.
// The client must send a message or a pong every 30 s; the server pings
// every 27 s and gives each write 10 s.
#ifndef ENGINE_RPC_JSONRPC_SERVER_WS_HANDLER_H_
#define ENGINE_RPC_JSONRPC_SERVER_WS_HANDLER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"

namespace engine::rpc::jsonrpc::server {

inline constexpr std::chrono::seconds kWSWriteWait{10};
inline constexpr std::chrono::seconds kWSReadWait{30};
inline constexpr std::chrono::milliseconds kWSPingPeriod{kWSReadWait * 9 / 10};
inline constexpr int64_t kDefaultWSWriteQueueMaxBytes = 8 << 20;

struct WSConnSettings {
  std::function<void(const std::string& remoteAddr)> onDisconnect;
  int64_t readLimit = 0;  // 0: no limit
  int writeChanCapacity = 100;
  int64_t writeQueueMaxBytes = kDefaultWSWriteQueueMaxBytes;
  // Fixed in the node; tests shorten them.
  std::chrono::milliseconds readWait = kWSReadWait;
  std::chrono::milliseconds pingPeriod = kWSPingPeriod;
  std::chrono::milliseconds writeWait = kWSWriteWait;
};

using WSConnOption = std::function<void(WSConnSettings&)>;
WSConnOption OnDisconnect(std::function<void(const std::string&)> cb);
WSConnOption ReadLimit(int64_t bytes);
WSConnOption WriteChanCapacity(int n);
WSConnOption WriteQueueMaxBytes(int64_t bytes);
// Tests only: the read wait (the ping period follows at 9/10 of it).
WSConnOption ReadWaitForTest(std::chrono::milliseconds wait);

// Whether an upgrade with this Origin header (absent: empty) may proceed:
// absent, or its host (with port, letter case ignored) equal to `host`.
bool CheckOrigin(std::string_view origin, bool hasOrigin, std::string_view host);

class WebsocketManager {
 public:
  // The table must outlive the manager and its connections.
  WebsocketManager(const FuncMap& funcMap, std::vector<WSConnOption> options = {});
  // Discards everything until called.
  void SetLogger(engine::libs::log::LoggerRef logger) { logger_ = std::move(logger); }

  // The endpoint's handler: upgrades and hands the connection to the I/O
  // threads; it returns at once, the connection runs until it ends.
  void WebsocketHandler(ResponseWriter& w, Request& r);
  // A handler for the router (the manager must outlive it).
  Handler AsHandler();

 private:
  const FuncMap& funcMap_;
  std::vector<WSConnOption> options_;
  engine::libs::log::LoggerRef logger_;
};

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_WS_HANDLER_H_
