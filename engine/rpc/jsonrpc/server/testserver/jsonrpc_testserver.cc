// A JSON-RPC server with a few test routes, for the functional tests that
// drive the HTTP and websocket transports with real clients.
//   jsonrpc_testserver [laddr]      (default tcp://127.0.0.1:0)
// Prints "listening on <address>" once serving, and stops on SIGTERM or
// SIGINT.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"
#include "framework/errors/panic.h"

namespace server = engine::rpc::jsonrpc::server;
using framework::errors::Result;
using server::Context;

int main(int argc, char** argv) {
  const std::string laddr = argc > 1 ? argv[1] : "tcp://127.0.0.1:0";
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread after this one inherits the mask

  server::FuncMap routes;
  routes["health"] = server::NewRPCFunc(
      [](Context&) -> Result<std::map<std::string, int>> { return std::map<std::string, int>{}; }, "",
      server::Cacheable());
  routes["echo"] = server::NewRPCFunc([](Context&, std::string msg) -> Result<std::string> { return msg; }, "msg");
  routes["sleep"] = server::NewRPCFunc([](Context&, int64_t ms) -> Result<int64_t> {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, 60000)));
    return ms;
  }, "ms");
  // How many times it ran: shows whether a refused batch ran any of its calls.
  static std::atomic<int64_t> counted{0};
  routes["count"] = server::NewRPCFunc([](Context&) -> Result<int64_t> { return ++counted; }, "");
  routes["panic"] = server::NewRPCFunc([](Context&) -> Result<int> { throw framework::errors::Panic("test panic"); },
                                       "");
  routes["subscribe"] = server::NewWSRPCFunc(
      [](Context& ctx) -> Result<std::string> { return ctx.WSConn != nullptr ? "subscribed" : "no websocket"; },
      "query");

  server::Config cfg = server::DefaultConfig();
  auto listener = server::Listen(laddr, 0);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().Message().c_str());
    return 1;
  }
  server::WebsocketManager ws(routes, {server::ReadLimit(cfg.MaxBodyBytes)});
  server::ServeMux mux;
  mux.Handle("/websocket", ws.AsHandler());
  server::RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
  std::thread serving([&] { (void)server::Serve(*listener, mux.AsHandler(), nullptr, cfg); });
  std::printf("listening on %s\n", (*listener)->Addr().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  (void)(*listener)->Close();
  serving.join();
  return 0;
}
