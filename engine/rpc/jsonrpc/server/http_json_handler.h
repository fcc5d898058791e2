// The JSON-RPC handlers of the HTTP server: the handler chain (pre-checks,
// recover-and-log), the installation of a route table on a router (POST to
// "/" for single and batch calls, "/<method>" for URI calls, the list page),
// and the writing of answers.
//
// Handlers run on the server's route threads, each request on one thread;
// the route table and the logger are shared read-only.
#ifndef ENGINE_RPC_JSONRPC_SERVER_HTTP_JSON_HANDLER_H_
#define ENGINE_RPC_JSONRPC_SERVER_HTTP_JSON_HANDLER_H_

#include <span>
#include <string>

#include "engine/libs/log/logger.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"
#include "engine/rpc/jsonrpc/types/types.h"

namespace engine::rpc::jsonrpc::server {

// Installs "/<method>" for every route and "/" for the JSON-RPC handler
// (every other path: 404).
void RegisterRPCFuncs(ServeMux& mux, const FuncMap& funcMap, engine::libs::log::LoggerRef logger);

// Refuses an unreadable body (400) and an over-long batch (200, one -32600
// object) before the next handler.
Handler PreChecksHandler(Handler next, const Config& config);
// Sets "X-Server-Time", turns an exception escaping `next` into a 500
// answer (a thrown RPCResponse into an ordinary one) and logs the request.
Handler RecoverAndLogHandler(Handler next, engine::libs::log::LoggerRef logger);

// The answer must carry an error object.
Error WriteRPCResponseHTTPError(ResponseWriter& w, int status, const types::RPCResponse& res);
// One response as an object, any other number as an array; status 200.
Error WriteRPCResponseHTTP(ResponseWriter& w, std::span<const types::RPCResponse> res);
// The same with "Cache-Control: public, max-age=86400".
Error WriteCacheableRPCResponseHTTP(ResponseWriter& w, std::span<const types::RPCResponse> res);

// The error of an exception caught in flight: a panic's error as it is;
// otherwise `prefix` and the panic's or exception's text, or "unknown
// panic" for a thrown value without one. Must be called inside a catch
// block.
Error CurrentExceptionError(const std::string& prefix = "");
// The call stack of the caught exception when it carries one (a panic),
// else of the caller; "function\n\tfile:line" per frame.
std::string CurrentExceptionStack();

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_HTTP_JSON_HANDLER_H_
