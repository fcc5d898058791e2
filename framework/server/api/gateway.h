// The REST gateway: serves every method of the gRPC query router that
// declares an HTTP rule. A request's path and query string (or its JSON body,
// for a rule whose body is "*") become the method's request message; the
// answer is protobuf JSON with field names as declared and every field
// written. Errors answer the gRPC status as JSON ({"code", "message",
// "details"}) under the HTTP status that the gRPC code maps to.
//
// Path templates: literal segments, "{x}" binding one segment to request
// field x, and "{x=**}" binding the whole rest of the path, slashes included.
// No verb suffix is split off, so a colon stays part of a segment's value.
// Query-string names are request fields, nested ones as dotted paths, a
// repeated field by repeating the name; values for fields that the path
// binds are ignored, and unknown names too.
#ifndef FRAMEWORK_SERVER_API_GATEWAY_H_
#define FRAMEWORK_SERVER_API_GATEWAY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/baseapp/grpcrouter.h"
#include "framework/client/grpc_client_conn.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::server::api {

// The header naming the state height a query reads; it is passed on to the
// call and copied back into the answer.
inline constexpr char kBlockHeightHeader[] = "x-halvoro-block-height";

struct Request {
  std::string Method = "GET";
  std::string Path;   // without the query string, still percent-encoded
  std::string Query;  // after "?", still percent-encoded
  std::string Body;
  std::optional<std::string> BlockHeight;  // the header's value, when sent
  // The call's outgoing metadata (what the header matcher passed on); read
  // only when the gateway calls through a connection.
  client::Metadata Metadata;
};

struct Response {
  int Status = 200;
  std::string Body;                   // JSON
  std::optional<std::string> BlockHeight;  // echoed header
  // Through a connection: the call's response header metadata.
  client::Metadata Header;
};

// The call context of one request at the requested height (none: the
// latest); an error answers with its status.
using ContextMaker = std::function<errors::Result<core::RequestContextRef>(std::optional<int64_t> height)>;

// The answer's protobuf JSON: field names as declared, every field written
// (an unset message field left out), 64-bit integers as strings.
errors::Result<std::string> ResponseJSON(const google::protobuf::Message& msg);

// The HTTP status of a gRPC status code.
int HTTPStatusOf(uint32_t grpc_code);

class Gateway {
 public:
  // Takes the routes of every binding of the router with an HTTP rule; the
  // router must be fully registered. A rule whose template does not parse,
  // or whose request type is unknown, panics (a programming error).
  Gateway(std::shared_ptr<const baseapp::GRPCQueryRouter> router, ContextMaker make_ctx);
  // The same routes, every call made through `conn` (the client Context of
  // the node) with the request's metadata; the router is read only for its
  // HTTP rules and message types. A bad height header is the connection's
  // error to give.
  Gateway(std::shared_ptr<const baseapp::GRPCQueryRouter> router, std::shared_ptr<const client::GRPCClientConn> conn);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  Response Handle(const Request& req) const;

  // The request message a path and query string bind for the route that
  // matches them, without calling it: the gateway's decoding alone (for
  // fuzzing and tests). Errors are the statuses Handle would answer.
  errors::Result<std::unique_ptr<google::protobuf::Message>> Bind(const Request& req) const;

  struct Route;

 private:
  errors::Result<std::pair<const Route*, std::unique_ptr<google::protobuf::Message>>> Decode(
      const Request& req) const;

  void AddRoutes();

  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
  ContextMaker make_ctx_;
  std::shared_ptr<const client::GRPCClientConn> conn_;
  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace framework::server::api

#endif  // FRAMEWORK_SERVER_API_GATEWAY_H_
