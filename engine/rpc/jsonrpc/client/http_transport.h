// The HTTP client under the JSON-RPC clients: POST over TCP, TLS or a Unix
// socket to one fixed dial target, with keep-alive, basic proxy support
// from the environment and optional limits.
//
// Proxies are read as curl reads them: "http_proxy" for http URLs (lower
// case first, then upper), "https_proxy" for https (reached by CONNECT),
// "no_proxy" (a comma list of host names or domain suffixes, "*" for all).
// Unix-socket targets never use a proxy.
//
// Thread-safe: any number of threads may Post at once; each call uses a
// connection of its own (an idle one from the pool, or a new one).
#ifndef ENGINE_RPC_JSONRPC_CLIENT_HTTP_TRANSPORT_H_
#define ENGINE_RPC_JSONRPC_CLIENT_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/rpc/jsonrpc/client/remote.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::rpc::jsonrpc::client {

using framework::core::RequestContextRef;

struct HTTPResponse {
  int StatusCode = 0;
  std::string Status;  // the status line's code and reason: "500 Internal Server Error"
  std::string Proto;   // "HTTP/1.1"
  std::string Body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HTTPClientOptions {
  DialTarget Dial;
  // Overall limit of one request (dial, write, read); zero: none.
  std::chrono::nanoseconds Timeout{0};
  // Largest answer body read; absent: unbounded.
  std::optional<size_t> MaxResponseBytes;
  bool ProxyFromEnvironment = true;
};

class HTTPClient {
 public:
  explicit HTTPClient(HTTPClientOptions opts);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // POSTs `body` to `url` (scheme http or https; ws and wss count as http
  // and https). Ends early with the context's error when `ctx` ends. The
  // status code is not judged: any complete answer is returned. A body past
  // the limit fails with "response body exceeds %d bytes".
  Result<HTTPResponse> Post(const RequestContextRef& ctx, const std::string& url, const Headers& headers,
                            const std::string& body);

  void SetMaxResponseBytes(std::optional<size_t> limit);
  std::optional<size_t> MaxResponseBytes() const;
  // "HTTPClient{<network> <address>}"
  std::string String() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The proxy URL for a request to `url` from the environment, or nothing
// when none applies.
std::optional<std::string> ProxyForURL(const std::string& url);

// A proxy the environment names for `url`: where to dial it (port 1080 when
// none is given) and the Proxy-Authorization value from its user
// information (empty without).
struct ProxyRoute {
  std::string address;
  std::string authorization;
};
// Nothing when no proxy applies; an error when the environment's proxy
// text is unusable.
Result<std::optional<ProxyRoute>> ProxyRouteFor(const std::string& url);

// A TCP connection to `url`'s host (its scheme's port when none is given)
// through `route`, tunnelled by CONNECT. The descriptor is the caller's to
// close; `family` is its address family (AF_INET or AF_INET6).
struct TunnelledSocket {
  int fd = -1;
  int family = 0;
};
Result<TunnelledSocket> DialThroughProxy(const RequestContextRef& ctx, const ProxyRoute& route,
                                         const std::string& url);

// "Basic " and the base64 of "user:password".
std::string BasicAuth(std::string_view user, std::string_view password);

}  // namespace engine::rpc::jsonrpc::client

#endif  // ENGINE_RPC_JSONRPC_CLIENT_HTTP_TRANSPORT_H_
