// Cross-origin resource sharing for the RPC servers: answers browser
// preflights itself and adds the allow headers to every other request from
// an allowed origin. No credentials, no exposed headers, no max age, and
// preflights are not passed on.
#ifndef ENGINE_RPC_JSONRPC_SERVER_CORS_H_
#define ENGINE_RPC_JSONRPC_SERVER_CORS_H_

#include <string>
#include <vector>

#include "engine/rpc/jsonrpc/server/http.h"

namespace engine::rpc::jsonrpc::server {

struct CORSOptions {
  // "*" allows every origin; one "*" inside an entry matches any text there
  // ("https://*.example.com").
  std::vector<std::string> AllowedOrigins;
  // Empty: GET, POST and HEAD.
  std::vector<std::string> AllowedMethods;
  // "*" allows every header. Empty: Accept, Content-Type, X-Requested-With.
  std::vector<std::string> AllowedHeaders;
};

// The options are copied; the handler may serve any number of threads.
Handler CORSHandler(const CORSOptions& options, Handler next);

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_CORS_H_
