/*
 * Turns a node's built parts into the environment that the RPC methods read, then puts servers
 * over it. ConfigureRPC fills the environment; startRPC builds one route table from it, opens the
 * HTTP listeners in order, each served on its own thread, and opens gRPC last. The returned
 * RPCListener objects and the internal Served record share the same underlying listeners, so a
 * stop can begin either by closing a listener or by destroying RPCServers. The HTTP serving
 * threads are joined only in the destructor of Served, so that is the point after which none of
 * them still runs.
 */
#include "engine/node/rpc_start.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/libs/pubsub/pubsub.h"
#include "engine/node/helpers.h"
#include "engine/rpc/grpc/grpc.h"
#include "engine/rpc/jsonrpc/server/cors.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"

namespace engine::node {

namespace fe = framework::errors;
namespace srv = engine::rpc::jsonrpc::server;
namespace core = engine::rpc::core;
using engine::libs::log::LoggerRef;

fe::Result<std::shared_ptr<core::Environment>> ConfigureRPC(const RPCEnvironmentParts& parts,
                                                            const engine::config::Config& config, LoggerRef logger) {
  if (!logger) logger = engine::libs::log::NewNopLogger();
  // The key can be missing in three ways, each with its own message: no validator at all, an error
  // from the validator, which is kept as the cause, and a successful result that holds a null key.
  if (!parts.privValidator) return fe::Fail(fe::New("can't get pubkey: no private validator"));
  auto pubKey = parts.privValidator->GetPubKey();
  if (!pubKey) return fe::Fail(fe::WithCause("can't get pubkey: " + pubKey.error().Message(), pubKey.error()));
  if (!*pubKey) return fe::Fail(fe::New("can't get pubkey: the private validator has no public key"));

  auto env = std::make_shared<core::Environment>();
  // The application connections are optional here: without them the two proxy members are left
  // untouched and the rest is still filled in.
  if (parts.proxyApp) {
    env->ProxyAppQuery = parts.proxyApp->Query();
    env->ProxyAppMempool = parts.proxyApp->Mempool();
  }
  env->StateStore = parts.stateStore;
  env->BlockStore = parts.blockStore;
  env->EvidencePool = parts.evidencePool;
  env->ConsensusState = parts.consensusState;
  env->ConsensusReactor = parts.consensusReactor;
  env->MempoolReactor = parts.mempoolReactor;
  env->P2PPeers = parts.sw;
  env->P2PTransport = parts.transport;
  env->IsAdaptiveSync = config.BlockSync.AdaptiveSync;
  env->PubKey = *pubKey;
  env->GenDoc = parts.genesisDoc;
  env->TxIndexer = parts.txIndexer;
  env->BlockIndexer = parts.blockIndexer;
  env->EventBus = parts.eventBus;
  env->Mempool = parts.mempool;
  env->Logger = logger->With({"module", "rpc"});
  env->Config = config.RPC;
  // InitGenesisChunks takes no arguments and works on what the environment already holds, so
  // GenDoc has to be set before this call.
  if (fe::Error err = env->InitGenesisChunks()) return fe::Fail(err);
  return env;
}

srv::Config RPCServerConfig(const engine::config::RPCConfig& rpc) {
  srv::Config c = srv::DefaultConfig();
  c.MaxOpenConnections = static_cast<int>(rpc.MaxOpenConnections);
  // A commit broadcast may wait its whole time-out; its answer still needs
  // time to be written.
  if (rpc.TimeoutBroadcastTxCommit >= std::chrono::seconds(10)) {
    // The bound is inclusive: at exactly 10 s the default write limit would run out together with
    // the wait, so 10 s already becomes 11 s, while 9 s keeps the default.
    c.WriteTimeout = rpc.TimeoutBroadcastTxCommit + std::chrono::seconds(1);
  }
  c.MaxBodyBytes = rpc.MaxBodyBytes;
  c.MaxHeaderBytes = static_cast<int>(rpc.MaxHeaderBytes);
  c.MaxRequestBatchSize = static_cast<int>(rpc.MaxRequestBatchSize);
  return c;
}

namespace {

// The entries of a comma-separated list, trimmed of blanks, empty ones
// dropped (the node's own helper lives with its assembly).
class HTTPRPCListener final : public RPCListener {
 public:
  // The listener is shared with the Address that serves it, so a Close through this wrapper ends
  // the serve loop of that address.
  explicit HTTPRPCListener(srv::ListenerRef ln) : ln_(std::move(ln)) {}
  std::string Addr() const override { return ln_->Addr(); }
  fe::Error Close() override { return ln_->Close(); }

 private:
  srv::ListenerRef ln_;
};

// Closing the gRPC listener stops its server.
class GRPCRPCListener final : public RPCListener {
 public:
  GRPCRPCListener(std::shared_ptr<engine::rpc::grpc::GRPCServer> server, std::string addr)
      : server_(std::move(server)), addr_(std::move(addr)) {}
  std::string Addr() const override { return addr_; }
  fe::Error Close() override {
    // Shutdown hands back no error that could be passed on, so Close reports success. The server
    // object is shared with Served, which calls Shutdown again at destruction.
    server_->Shutdown();
    return {};
  }

 private:
  std::shared_ptr<engine::rpc::grpc::GRPCServer> server_;
  std::string addr_;
};

}  // namespace

// Owns everything that must stay alive while requests are served. Its destructor asks all servers
// to stop before it joins any thread: a join on a thread whose listener is still open would not
// return. Listeners that the caller has closed are simply closed again, and that result is
// dropped.
struct RPCServers::Served {
  // Held through unique_ptr, so an Address keeps its place in memory when the vector grows while
  // its server is already running.
  struct Address {
    srv::ServeMux mux;
    std::unique_ptr<srv::WebsocketManager> wm;
    srv::ListenerRef ln;
    std::thread serving;
  };
  std::shared_ptr<core::Environment> env;
  core::RoutesMap routes;
  // Members go in reverse order: the servers end before what they serve.
  std::vector<std::unique_ptr<Address>> addresses;
  std::shared_ptr<engine::rpc::grpc::GRPCServer> grpc;

  ~Served() {
    if (grpc) grpc->Shutdown();
    for (auto& a : addresses) (void)a->ln->Close();
    for (auto& a : addresses) {
      if (a->serving.joinable()) a->serving.join();
    }
  }
};

RPCServers::RPCServers() : served_(std::make_unique<Served>()) {}
RPCServers::~RPCServers() = default;

// The reference points into this object and ends with it.
const core::RoutesMap& RPCServers::Routes() const { return served_->routes; }

fe::Result<std::unique_ptr<RPCServers>> startRPC(std::shared_ptr<core::Environment> env,
                                                 const engine::config::RPCConfig& rpc, LoggerRef logger) {
  if (!logger) logger = engine::libs::log::NewNopLogger();
  auto servers = std::make_unique<RPCServers>();
  RPCServers::Served& s = *servers->served_;
  s.env = env;
  s.routes = core::GetRoutes(env);
  // The table is completed before the loop below, because the websocket managers and the routers
  // are built from it.
  if (rpc.Unsafe) core::AddUnsafeRoutes(env, s.routes);
  const srv::Config config = RPCServerConfig(rpc);

  // What failed after listeners were opened closes them before returning.
  auto fail = [&](fe::Error err) -> fe::Result<std::unique_ptr<RPCServers>> {
    // Only closes the listeners. The threads are joined when `servers` itself is destroyed as
    // startRPC returns the error.
    for (const auto& ln : servers->listeners_) {
      if (fe::Error cerr = ln->Close()) logger->Error("error closing rpc listener during startRPC cleanup", {"err", cerr});
    }
    return fe::Fail(std::move(err));
  };

  // Earlier addresses are already being served while a later one is still being opened.
  for (const std::string& addr : splitAndTrimEmpty(rpc.ListenAddress, ",", " ")) {
    auto a = std::make_unique<RPCServers::Served::Address>();
    LoggerRef rpcLogger = logger->With({"module", "rpc-server"});
    LoggerRef wsLogger = rpcLogger->With({"protocol", "websocket"});
    // The callback holds its own reference to the environment. Event subscriptions are keyed by
    // the client's remote address, so that string is enough to drop them all.
    auto onDisconnect = [env, wsLogger](const std::string& remoteAddr) {
      if (env->EventBus) {
        // The background context is not tied to the connection that has just ended. A client that
        // never subscribed yields ErrSubscriptionNotFound, which is the ordinary case and is not
        // logged.
        fe::Error err = env->EventBus->UnsubscribeAll(framework::core::Background(), remoteAddr);
        if (err && !fe::Is(err, engine::libs::pubsub::ErrSubscriptionNotFound)) {
          wsLogger->Error("Failed to unsubscribe addr from events", {"addr", remoteAddr, "err", err});
        }
      }
      // Ends the pumps of what the client had subscribed.
      env->DisconnectHook()(remoteAddr);
    };
    // The read limit for websocket messages is the same number as the body limit for plain HTTP
    // requests.
    a->wm = std::make_unique<srv::WebsocketManager>(
        s.routes, std::vector<srv::WSConnOption>{srv::OnDisconnect(onDisconnect), srv::ReadLimit(config.MaxBodyBytes),
                                                 srv::WriteChanCapacity(static_cast<int>(rpc.WebSocketWriteBufferSize))});
    a->wm->SetLogger(wsLogger);
    a->mux.Handle("/websocket", a->wm->AsHandler());
    srv::RegisterRPCFuncs(a->mux, s.routes, rpcLogger);

    auto ln = srv::Listen(addr, config.MaxOpenConnections);
    if (!ln) return fail(ln.error());
    // Set only after a successful listen. As the Address joins s.addresses at the end of the
    // round, the destructor of Served never meets one with a null listener.
    a->ln = *ln;
    servers->listeners_.push_back(std::make_shared<HTTPRPCListener>(*ln));

    srv::Handler handler = a->mux.AsHandler();
    if (rpc.IsCorsEnabled()) {
      // The CORS layer wraps the whole router, so it sees a request before any route does,
      // "/websocket" included.
      handler = srv::CORSHandler(
          srv::CORSOptions{rpc.CORSAllowedOrigins, rpc.CORSAllowedMethods, rpc.CORSAllowedHeaders}, std::move(handler));
    }
    if (rpc.IsTLSEnabled()) {
      // The thread works on copies, since the locals of this loop round are gone while it still
      // serves. Certificate trouble shows up here as a log line, not as an error from startRPC.
      a->serving = std::thread([ln = *ln, handler, cert = rpc.CertFile(), key = rpc.KeyFile(), config, rpcLogger,
                                logger] {
        fe::Error err = srv::ServeTLS(ln, handler, cert, key, config, rpcLogger);
        // A close that was asked for (a stop, a failed start) is no error.
        if (!fe::Is(err, srv::ErrListenerClosed)) logger->Error("Error serving server with TLS", {"err", err});
      });
    } else {
      a->serving = std::thread([ln = *ln, handler, config, rpcLogger, logger] {
        fe::Error err = srv::Serve(ln, handler, rpcLogger, config);
        if (!fe::Is(err, srv::ErrListenerClosed)) logger->Error("Error serving server", {"err", err});
      });
    }
    s.addresses.push_back(std::move(a));
  }

  if (!rpc.GRPCListenAddress.empty()) {
    auto grpc = engine::rpc::grpc::StartGRPCServer(env, rpc.GRPCListenAddress, rpc.GRPCMaxOpenConnections);
    if (!grpc) return fail(grpc.error());
    s.grpc = std::shared_ptr<engine::rpc::grpc::GRPCServer>(std::move(*grpc));
    std::string addr = rpc.GRPCListenAddress;
    if (const size_t colon = addr.rfind(':'); colon != std::string::npos) {
      addr = addr.substr(0, colon + 1) + std::to_string(s.grpc->Port());
    }
    servers->listeners_.push_back(std::make_shared<GRPCRPCListener>(s.grpc, addr));
  }
  return servers;
}

}  // namespace engine::node
