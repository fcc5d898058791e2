// The JSON-RPC client over HTTP: one POST per call, or one POST for a
// batch of calls, to a node's RPC address; answers are checked against the
// request identifiers and decoded with the engine codec into the caller's
// result objects.
//
// A Client may be used by any number of threads at once (only its
// identifier counter is shared). A RequestBatch holds its lock for a whole
// Send, so calls queued meanwhile go into the next batch. Nothing is
// retried or logged here; every failure is returned.
#ifndef ENGINE_RPC_JSONRPC_CLIENT_HTTP_JSON_CLIENT_H_
#define ENGINE_RPC_JSONRPC_CLIENT_HTTP_JSON_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/libs/json/json.h"
#include "engine/rpc/jsonrpc/client/http_transport.h"
#include "engine/rpc/jsonrpc/client/remote.h"
#include "engine/rpc/jsonrpc/types/types.h"

namespace engine::rpc::jsonrpc::client {

using Params = std::map<std::string, types::ParamEncoder>;

// Where an answer's result goes: decoded once, with the engine codec.
class ResultObject {
 public:
  virtual ~ResultObject() = default;
  virtual Error Decode(std::string_view raw) = 0;
};

template <typename T>
class TypedResult final : public ResultObject {
 public:
  TypedResult() : value(std::make_shared<T>()) {}
  Error Decode(std::string_view raw) override { return engine::libs::json::Unmarshal(raw, value.get()); }
  std::shared_ptr<T> value;
};

using ResultObjectRef = std::shared_ptr<ResultObject>;

// Anything that carries out a call: the Client at once, a RequestBatch by
// queueing. The result object is returned (filled, or to be filled).
class Caller {
 public:
  virtual ~Caller() = default;
  virtual Result<ResultObjectRef> Call(const RequestContextRef& ctx, const std::string& method, const Params& params,
                                       ResultObjectRef result) = 0;
};

// The platform client the typed constructors use: dials the remote's
// target, proxy from the environment, no overall limit.
Result<std::shared_ptr<HTTPClient>> DefaultHTTPClient(std::string_view remote);

// The error that a single call wraps around a failure after the POST:
// "error in json rpc client, with http response metadata: (Status: %s,
// Protocol %s)" and the rest.
std::string ResponsePrefix(const HTTPResponse& res);

class RequestBatch;

class Client final : public Caller, public std::enable_shared_from_this<Client> {
 public:
  // "invalid remote %s: %s" (password shown as "xxxxx") for a remote that
  // does not parse; "nil http.Client provided" for an absent client.
  static Result<std::shared_ptr<Client>> NewWithHTTPClient(std::string_view remote,
                                                           std::shared_ptr<HTTPClient> client);
  static Result<std::shared_ptr<Client>> New(std::string_view remote);

  Result<ResultObjectRef> Call(const RequestContextRef& ctx, const std::string& method, const Params& params,
                               ResultObjectRef result) override;
  std::shared_ptr<RequestBatch> NewRequestBatch();

  // "&Client{user=%v, addr=%v, client=%v, nextReqID=%v}"; never the password.
  std::string String() const;
  const std::string& address() const { return address_; }
  HTTPClient& http() const { return *client_; }

  // Internal to this layer: the next identifier and the POST headers.
  int64_t nextRequestID();
  Headers headers() const;

 private:
  Client() = default;
  std::string address_;
  std::string username_;
  std::string password_;
  std::shared_ptr<HTTPClient> client_;
  mutable std::mutex mtx_;
  int64_t nextReqID_ = 0;  // guarded by mtx_
};

// One element of a batch answer: the caller's result object, or, when the
// server answered the whole batch with one response, that response's error
// object or raw (undecoded) result.
struct BatchResult {
  ResultObjectRef object;
  std::optional<types::RPCError> error;
  std::optional<std::string> raw;
};

class RequestBatch final : public Caller {
 public:
  explicit RequestBatch(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  // Queues; `ctx` is not used.
  Result<ResultObjectRef> Call(const RequestContextRef& ctx, const std::string& method, const Params& params,
                               ResultObjectRef result) override;
  // One POST of every queued request; the batch is empty afterwards,
  // whatever the outcome.
  Result<std::vector<BatchResult>> Send(const RequestContextRef& ctx);
  size_t Clear();
  size_t Count();

 private:
  struct jsonRPCBufferedRequest {
    types::RPCRequest request;
    ResultObjectRef result;
  };
  Result<std::vector<BatchResult>> sendBatch(const RequestContextRef& ctx,
                                             const std::vector<jsonRPCBufferedRequest>& requests);

  std::shared_ptr<Client> client_;
  std::mutex mtx_;
  std::vector<jsonRPCBufferedRequest> requests_;  // guarded by mtx_
};

// Decodes one answer against the expected identifier into `result`.
Error unmarshalResponseBytes(std::string_view body, const types::JSONRPCID& expected, ResultObject& result);
// Decodes a batch answer against the expected identifiers, results by
// position.
Result<std::vector<BatchResult>> unmarshalResponseBytesArray(std::string_view body,
                                                             const std::vector<types::JSONRPCID>& expected,
                                                             const std::vector<ResultObjectRef>& results);

// The error object of an error answer, reachable through the error chain.
class RPCErrorValue final : public framework::errors::ErrorValue {
 public:
  explicit RPCErrorValue(types::RPCError e) : err_(std::move(e)) {}
  std::string Message() const override { return err_.Error(); }
  const types::RPCError& rpc() const { return err_; }

 private:
  types::RPCError err_;
};

}  // namespace engine::rpc::jsonrpc::client

#endif  // ENGINE_RPC_JSONRPC_CLIENT_HTTP_JSON_CLIENT_H_
