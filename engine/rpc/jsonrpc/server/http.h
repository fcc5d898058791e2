// The HTTP model the JSON-RPC handlers are written against: a request read
// whole, a response writer, handlers and a path router. Plain C++: the
// server (http_server.h) fills these from the wire; tests drive handlers
// with them directly.
//
// A Request and its ResponseWriter belong to one handler call on one thread.
#ifndef ENGINE_RPC_JSONRPC_SERVER_HTTP_H_
#define ENGINE_RPC_JSONRPC_SERVER_HTTP_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/rpc/jsonrpc/types/types.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"

namespace engine::rpc::jsonrpc::server {

using framework::core::RequestContextRef;
using framework::errors::Error;

// The socket of a connection handed over for a protocol upgrade; defined
// where the transport is (beast_conn.h).
struct HijackedConnection;

// Percent escapes decoded, "+" read as a blank; a bad escape is kept as is.
std::string QueryUnescape(std::string_view s);
// name=value pairs split at "&", each decoded, in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

class Request final : public types::HTTPRequest {
 public:
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the body could not be read (over the body limit); `body` is
  // then empty.
  Error body_error;
  std::string remote_addr;
  RequestContextRef ctx;

  // Splits `target` into the path and the query.
  void SetTarget(std::string t);
  const std::string& Path() const { return path_; }
  const std::string& RawQuery() const { return raw_query_; }
  // The first header of that name (letter case ignored); empty when none.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::string_view Host() const { return Header("Host"); }

  // types::HTTPRequest
  std::string RemoteAddr() const override { return remote_addr; }
  RequestContextRef Ctx() const override;
  std::string_view Method() const override { return method; }
  std::string_view URL() const override { return target; }
  std::string QueryValue(std::string_view name) const override;
  // The fields of a URL-encoded or multipart/form-data body of a POST, PUT
  // or PATCH come first.
  std::string FormValue(std::string_view name) const override;
  // A form body over the body limit ("error reading request body: ..."),
  // or a multipart body that does not parse (multipart.h).
  Error FormError() const override;

 private:
  void ParseForm() const;

  std::string path_;
  std::string raw_query_;
  std::vector<std::pair<std::string, std::string>> query_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> post_form_;
  mutable Error form_error_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Replaces every header of that name.
  virtual void SetHeader(std::string_view name, std::string value) = 0;
  virtual std::string_view GetHeader(std::string_view name) const = 0;
  // The first call sets the status; later ones are ignored.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes (status 200 when none was set).
  virtual Error Write(std::string_view bytes) = 0;
  // Takes the connection over for an upgrade; null when this writer has no
  // connection (or it was taken already). After it, nothing is written.
  virtual std::shared_ptr<HijackedConnection> Hijack() { return nullptr; }
};

// A writer that keeps the answer in memory: what the server sends, and what
// tests read.
class BufferedResponseWriter : public ResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string value) override;
  std::string_view GetHeader(std::string_view name) const override;
  void WriteHeader(int status) override;
  Error Write(std::string_view bytes) override;

  // 200 when nothing was set.
  int status() const { return status_ == 0 ? 200 : status_; }
  bool status_set() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// The plain-text error answer: Content-Type text/plain, the text and a
// newline.
void WriteHTTPError(ResponseWriter& w, std::string_view text, int status);
// "404 page not found".
void NotFound(ResponseWriter& w, Request& r);

// Exact paths, and "/" for every path no other pattern takes; every method.
class ServeMux {
 public:
  void Handle(std::string pattern, Handler h);
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // A handler that serves through this router (which must outlive it).
  Handler AsHandler() const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
};

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_HTTP_H_
