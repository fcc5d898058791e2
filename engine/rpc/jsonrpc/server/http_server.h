// The HTTP side of the RPC transport: listeners with a connection cap, and
// serving HTTP or HTTPS with fixed limits and time-outs.
//
// Serving runs a thread that accepts and I/O threads (the hardware's, at
// most 16) that each serve their share of the connections: a request is
// read, handled (route function included) and answered on its connection's
// thread, with no hand-off between threads. A route that holds its thread
// for more than a couple of milliseconds gets a spare thread to serve that
// thread's other connections meanwhile (up to 32 such routes at once), so a
// slow route never stalls accepting or other connections. A request is read
// whole (bounded by MaxHeaderBytes and
// MaxBodyBytes) within ReadTimeout, which also bounds how long an idle
// keep-alive connection is kept; its handler and the writing of its answer
// finish within WriteTimeout, counted from the end of the request.
#ifndef ENGINE_RPC_JSONRPC_SERVER_HTTP_SERVER_H_
#define ENGINE_RPC_JSONRPC_SERVER_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/libs/log/logger.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "framework/errors/result.h"

namespace engine::rpc::jsonrpc::server {

struct Config {
  int MaxOpenConnections = 0;  // what callers pass to Listen
  std::chrono::nanoseconds ReadTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds WriteTimeout = std::chrono::seconds(10);
  int64_t MaxBodyBytes = 1000000;
  int MaxHeaderBytes = 1 << 20;
  int MaxRequestBatchSize = 10;  // 0 or less: no batch check
};

Config DefaultConfig();

// An open stream socket. Close makes Serve return; it may be called from
// any thread, more than once.
class Listener {
 public:
  struct Impl;
  explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // "127.0.0.1:26657", or the socket path.
  std::string Addr() const;
  framework::errors::Error Close();
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

using ListenerRef = std::shared_ptr<Listener>;

// "tcp://host:port" or "unix://path"; above 0, at most `maxOpenConnections`
// accepted connections are open at once (accepting waits for one to close).
framework::errors::Result<ListenerRef> Listen(std::string_view addr, int maxOpenConnections);

// What Serve and ServeTLS return when the listener was closed by Close (a
// stop that was asked for, not a failure); its text is "accept: listener
// closed".
extern const framework::errors::Error ErrListenerClosed;

// Serve until the listener is closed (ErrListenerClosed) or fails; that
// error is returned. The chain is pre-checks, recover-and-log, then
// `handler`.
framework::errors::Error Serve(const ListenerRef& listener, Handler handler, engine::libs::log::LoggerRef logger,
                               const Config& config);
framework::errors::Error ServeTLS(const ListenerRef& listener, Handler handler, const std::string& certFile,
                                  const std::string& keyFile, const Config& config,
                                  engine::libs::log::LoggerRef logger);

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_HTTP_SERVER_H_
