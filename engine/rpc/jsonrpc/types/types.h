// The JSON-RPC 2.0 envelope of the engine's RPC interface: requests,
// responses, error objects, request identifiers and the call context every
// route function receives first. Shared by the HTTP and websocket servers,
// the route functions and the clients.
//
// The envelope is standard JSON (members in a fixed order, no white space,
// <, > and & escaped); only Params and Result hold engine-codec JSON, kept
// as raw text. Readers take outside input and fail with an error, never an
// abort. Everything here is a value type; nothing is shared between threads.
#ifndef ENGINE_RPC_JSONRPC_TYPES_TYPES_H_
#define ENGINE_RPC_JSONRPC_TYPES_TYPES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/libs/json/json.h"
#include "framework/core/json_value.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::rpc::jsonrpc::types {

using framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;

struct JSONRPCStringID {
  std::string value;
  bool operator==(const JSONRPCStringID&) const = default;
};
struct JSONRPCIntID {
  int64_t value = 0;
  bool operator==(const JSONRPCIntID&) const = default;
};

// A request identifier: a text, an integer, or absent (a notification).
class JSONRPCID {
 public:
  JSONRPCID() = default;  // absent
  JSONRPCID(JSONRPCStringID s) : v_(std::move(s)) {}  // NOLINT: implicit on purpose
  JSONRPCID(JSONRPCIntID i) : v_(i) {}                // NOLINT
  static JSONRPCID Int(int64_t v) { return JSONRPCIntID{v}; }
  static JSONRPCID Str(std::string v) { return JSONRPCStringID{std::move(v)}; }

  bool present() const { return !std::holds_alternative<std::monostate>(v_); }
  const JSONRPCStringID* string_id() const { return std::get_if<JSONRPCStringID>(&v_); }
  const JSONRPCIntID* int_id() const { return std::get_if<JSONRPCIntID>(&v_); }
  // The text itself, or the integer in decimal; empty when absent.
  std::string String() const;
  // The JSON form (a string or a plain number); nothing for an absent one.
  void AppendJSON(std::string& out) const;

  bool operator==(const JSONRPCID&) const = default;

 private:
  std::variant<std::monostate, JSONRPCStringID, JSONRPCIntID> v_;
};

// The identifier rules: a string, or a JSON number read as a 64-bit float
// that is finite, whole and inside the int64 range. Null is not handled
// here (the readers make it a notification).
Result<JSONRPCID> IDFromJSON(const framework::core::JSONValue& v);

// The %v text of a float: the shortest round-trip digits, in exponent form
// when the decimal exponent is below -4 or 6 or more ("1.5e+06").
std::string FormatFloatShortest(double d);

struct RPCRequest {
  std::string JSONRPC;
  JSONRPCID ID;
  std::string Method;
  std::string Params;  // raw JSON; empty is written as null

  // "RPCRequest{<id> <method>/<params in upper-case hex>}"
  std::string String() const;
};

struct RPCError {
  int Code = 0;
  std::string Message;
  std::string Data;

  // "RPC error <code> - <message>[: <data>]"
  std::string Error() const;
  bool operator==(const RPCError&) const = default;
};

struct RPCResponse {
  std::string JSONRPC;
  JSONRPCID ID;
  std::string Result;  // raw engine-codec JSON; empty: no result member
  std::optional<RPCError> Error;

  // "RPCResponse{<id> <error text>}" or "RPCResponse{<id> <result hex>}"
  std::string String() const;
};

// ---- encoding --------------------------------------------------------------

std::string MarshalRequest(const RPCRequest& r);
std::string MarshalResponse(const RPCResponse& r);
void AppendResponse(std::string& out, const RPCResponse& r);
// One response as a bare object, any other number as an array.
std::string MarshalResponses(std::span<const RPCResponse> rs);

// ---- decoding --------------------------------------------------------------

// A request from a decoded JSON value. A missing or null id gives a
// notification: an empty request (method and params not kept).
Result<RPCRequest> RPCRequestFromJSON(const framework::core::JSONValue& v);
Result<RPCRequest> ParseRPCRequest(std::string_view text);
// A JSON array of requests; anything else fails.
Result<std::vector<RPCRequest>> ParseRPCRequests(std::string_view text);
Result<RPCResponse> RPCResponseFromJSON(const framework::core::JSONValue& v);
Result<RPCResponse> ParseRPCResponse(std::string_view text);
// The length of the first JSON value of `text` with the white space before
// it, so that a reader can ignore what follows; the whole length when the
// value does not end (the parser then reports what is wrong).
size_t FirstJSONValueLength(std::string_view text);

// ---- constructors ----------------------------------------------------------

RPCResponse NewRPCErrorResponse(JSONRPCID id, int code, std::string msg, std::string data);
RPCResponse RPCParseError(const framework::errors::Error& err);
RPCResponse RPCInvalidRequestError(JSONRPCID id, const framework::errors::Error& err);
RPCResponse RPCMethodNotFoundError(JSONRPCID id);
RPCResponse RPCInvalidParamsError(JSONRPCID id, const framework::errors::Error& err);
RPCResponse RPCInternalError(JSONRPCID id, const framework::errors::Error& err);
RPCResponse RPCServerError(JSONRPCID id, const framework::errors::Error& err);

// A success answer whose result is already engine-codec JSON (absent: no
// result member).
RPCResponse NewRPCSuccessResponseRaw(JSONRPCID id, std::optional<std::string> result);

// A success answer for a typed result; an encoding failure answers
// RPCInternalError "error marshaling response: <err>".
template <typename T>
RPCResponse NewRPCSuccessResponse(JSONRPCID id, const T& result) {
  auto enc = engine::libs::json::Marshal(result);
  if (!enc) {
    return RPCInternalError(std::move(id),
                            framework::errors::WithCause("error marshaling response: " + enc.error().Message(),
                                                         enc.error()));
  }
  return NewRPCSuccessResponseRaw(std::move(id), std::move(*enc));
}

RPCRequest NewRPCRequest(JSONRPCID id, std::string method, std::string params);

// A parameter value encoded with the engine codec when a request is built.
using ParamEncoder = std::function<Result<std::string>()>;
template <typename T>
ParamEncoder Param(T value) {
  return [v = std::move(value)]() { return engine::libs::json::Marshal(v); };
}

// Params as an object, keys in ascending byte order ({} when empty).
Result<RPCRequest> MapToRequest(JSONRPCID id, std::string method, const std::map<std::string, ParamEncoder>& params);
// Params as an array in order ([] when empty).
Result<RPCRequest> ArrayToRequest(JSONRPCID id, std::string method, const std::vector<ParamEncoder>& params);

// ---- call context ----------------------------------------------------------

// What a route function may ask of the HTTP request it serves. Implemented
// by the HTTP server.
class HTTPRequest {
 public:
  virtual ~HTTPRequest() = default;
  virtual std::string RemoteAddr() const = 0;
  // Ended when the client goes away or the request is finished.
  virtual RequestContextRef Ctx() const = 0;
  virtual std::string_view Method() const = 0;
  // The request target as sent ("/status?x=1").
  virtual std::string_view URL() const = 0;
  // The first value of the query parameter, decoded; empty when none.
  virtual std::string QueryValue(std::string_view name) const = 0;
  // The first value among the form body's fields, then the query's; empty
  // when none.
  virtual std::string FormValue(std::string_view name) const = 0;
  // Why the form body could not be read (FormValue then holds the query's
  // values alone); no error for a good form or a body that is no form.
  virtual framework::errors::Error FormError() const { return {}; }
};

// How route functions talk back to a websocket client.
class WSRPCConnection {
 public:
  virtual ~WSRPCConnection() = default;
  // Ended when the connection stops.
  virtual RequestContextRef Context() = 0;
  virtual std::string GetRemoteAddr() const = 0;
  // Queues without waiting; whether it was queued.
  virtual bool TryWriteRPCResponse(const RPCResponse& resp) = 0;
  // Waits until queued, `ctx` ends (its error) or the connection stops
  // ("connection was stopped").
  virtual Error WriteRPCResponse(const RequestContextRef& ctx, const RPCResponse& resp) = 0;
};

// One per executed call; the route function receives it first, by
// reference. Its references live as long as the call.
struct Context {
  const RPCRequest* JSONReq = nullptr;
  WSRPCConnection* WSConn = nullptr;
  const HTTPRequest* HTTPReq = nullptr;

  std::string RemoteAddr() const;
  // (The operation called Context: a member cannot bear its type's name.)
  RequestContextRef Ctx() const;
};

}  // namespace engine::rpc::jsonrpc::types

#endif  // ENGINE_RPC_JSONRPC_TYPES_TYPES_H_
