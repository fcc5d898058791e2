// Servers that offer an Application to a consensus engine in another
// process: over a byte stream (SocketServer) or over gRPC (GRPCServer, the
// service olvenar.aci.ACI). The node serves its application this way in
// standalone mode.
//
// Listen addresses: the text before the first "://" names the network
// ("tcp", "tcp4", "tcp6", "unix"), the rest the address; without "://" the
// network is tcp ("127.0.0.1:26658", ":26658", "[::1]:26658"). A unix
// address is the socket's path, which must not exist yet.
//
// Socket protocol: each connection carries frames (engine/aci/types/
// messages.h) of Request envelopes one way and Response envelopes the
// other, one response per request, in request order. echo and flush are
// answered by the server; the sixteen calls go to the application. An
// application error, or a request with no known alternative, is answered
// with an exception holding the error's text, pushed out to the client, and
// then the connection is closed. Responses are buffered until a flush
// answer (or an exception) pushes them out. An exception thrown by the
// application closes its connection without an answer. One lock serialises
// application calls across all connections; it is held while the answer is
// queued, so a client that reads nothing while sending on (1000 answers
// queued) holds every connection up until it reads, or until its connection
// closes.
//
// gRPC protocol: one unary method per call; Echo and Flush are answered by
// the server, the others call the application under one lock (the
// applications assume serial calls), with the call's deadline in the
// context. An application error fails the call with its gRPC status (code
// Unknown unless the error carries one) and its text.
//
// Both are services started and stopped once; Stop closes the listener and
// every connection, and cancels gRPC calls in progress.
#ifndef ENGINE_ACI_SERVER_SERVER_H_
#define ENGINE_ACI_SERVER_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/aci/types/application.h"
#include "engine/libs/service/service.h"

namespace engine::aci::server {

using framework::errors::Error;
using framework::errors::Result;

// "unknown server type <type>"
class ErrUnknownServerType final : public framework::errors::ErrorValue {
 public:
  explicit ErrUnknownServerType(std::string type) : ServerType(std::move(type)) {}
  static Error New(std::string type);
  std::string Message() const override;
  std::string ServerType;
};

// "connection <id> does not exist"
class ErrConnectionDoesNotExist final : public framework::errors::ErrorValue {
 public:
  explicit ErrConnectionDoesNotExist(int64_t id) : ConnID(id) {}
  static Error New(int64_t id);
  std::string Message() const override;
  int64_t ConnID;
};

// "unknown request from client: *types.Request" (the text names the
// envelope's type, so it is the same for every request).
class ErrUnknownRequest final : public framework::errors::ErrorValue {
 public:
  static Error New();
  std::string Message() const override;
};

// A server that can tell where it listens (tcp: the port actually bound,
// when the address asked for port 0).
class Server : public engine::libs::service::BaseService {
 public:
  using BaseService::BaseService;
  // "<network>://<address>" once started; empty before.
  virtual std::string ListenAddr() const = 0;
  // The ids of the open connections, ascending (ids count from 0 and are
  // never reused); always empty for gRPC, whose connections are its own.
  virtual std::vector<int64_t> ConnIDs() const = 0;
};

// "socket" or "grpc" (exactly); ErrUnknownServerType otherwise.
Result<std::shared_ptr<Server>> NewServer(std::string_view listen_addr, std::string_view transport,
                                          std::shared_ptr<types::Application> app);
std::shared_ptr<Server> NewSocketServer(std::string_view listen_addr, std::shared_ptr<types::Application> app);
std::shared_ptr<Server> NewGRPCServer(std::string_view listen_addr, std::shared_ptr<types::Application> app);

}  // namespace engine::aci::server

#endif  // ENGINE_ACI_SERVER_SERVER_H_
