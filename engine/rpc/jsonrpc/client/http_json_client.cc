/*
 * Turns method calls into JSON-RPC requests, posts them and moves the answers into the callers'
 * result objects. A single call goes from Client::Call through the POST to unmarshalResponseBytes;
 * a batch collects requests first, and Send posts them together and hands the body to
 * unmarshalResponseBytesArray. Both paths draw identifiers from one locked counter in the Client,
 * so numbers are not reused between them. Failures return as wrapped errors, with the inner error
 * still reachable.
 */
#include "engine/rpc/jsonrpc/client/http_json_client.h"

#include <set>

#include <fmt/format.h>

#include "framework/core/json_value.h"

namespace engine::rpc::jsonrpc::client {
namespace {

namespace fe = framework::errors;
using types::JSONRPCID;
using types::RPCResponse;

// "%s: %w": the text and the inner error's, the inner one kept reachable.
Error Wrapw(std::string_view text, const Error& inner) {
  return fe::WithCause(fmt::format("{}{}", text, inner.Message()), inner);
}

// Keeps the code and data as a typed value, so a caller can get them back with errors::As after
// further wrapping.
Error RPCErrorOf(const types::RPCError& e) { return Error(std::make_shared<RPCErrorValue>(e)); }

std::string IDTypeName(const JSONRPCID& id) {
  if (id.string_id() != nullptr) return "types.JSONRPCStringID";
  if (id.int_id() != nullptr) return "types.JSONRPCIntID";
  return "<nil>";
}

// An empty Error means a match. The integer test must come before the comparison, because the
// mismatch message dereferences got.int_id().
Error validateAndVerifyID(const JSONRPCID& got, const JSONRPCID& expected) {
  if (!got.present()) return fe::New("no ID");
  if (got.int_id() == nullptr) return fe::Newf("expected JSONRPCIntID, but got: {}", IDTypeName(got));
  if (!(got == expected)) {
    return fe::Newf("response ID ({}) does not match request ID ({})", got.int_id()->value,
                    expected.int_id() != nullptr ? expected.int_id()->value : 0);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<HTTPClient>> DefaultHTTPClient(std::string_view remote) {
  auto dial = makeHTTPDialer(remote);
  if (!dial) return fe::Fail(dial.error());
  HTTPClientOptions opts;
  opts.Dial = std::move(*dial);
  return std::make_shared<HTTPClient>(std::move(opts));
}

std::string ResponsePrefix(const HTTPResponse& res) {
  return fmt::format("error in json rpc client, with http response metadata: (Status: {}, Protocol {})", res.Status,
                     res.Proto);
}

Result<std::shared_ptr<Client>> Client::NewWithHTTPClient(std::string_view remote,
                                                          std::shared_ptr<HTTPClient> client) {
  if (!client) return fe::Fail(fe::New("nil http.Client provided"));
  auto p = newParsedURL(remote);
  if (!p) return fe::Fail(fe::Newf("invalid remote {}: {}", RedactRemote(remote), p.error().Message()));
  std::string scheme = p->url.Scheme;
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") scheme = "http";
  // The constructor is private, so make_shared cannot call it. The object must be owned by a
  // shared_ptr, since NewRequestBatch uses shared_from_this.
  auto c = std::shared_ptr<Client>(new Client());
  c->address_ = scheme + "://" + p->GetTrimmedHostWithPath();
  c->username_ = p->url.Username;
  c->password_ = p->url.Password;
  c->client_ = std::move(client);
  return c;
}

Result<std::shared_ptr<Client>> Client::New(std::string_view remote) {
  auto http = DefaultHTTPClient(remote);
  if (!http) return fe::Fail(fe::Newf("invalid remote {}: {}", RedactRemote(remote), http.error().Message()));
  return NewWithHTTPClient(remote, std::move(*http));
}

int64_t Client::nextRequestID() {
  std::lock_guard l(mtx_);
  // Returns the value before the increment, so the first identifier is 0. A number is spent even
  // when encoding the parameters then fails, which leaves a gap.
  return nextReqID_++;
}

Headers Client::headers() const {
  Headers h{{"Content-Type", "application/json"}};
  if (!username_.empty() || !password_.empty()) h.emplace_back("Authorization", BasicAuth(username_, password_));
  return h;
}

std::string Client::String() const {
  int64_t next = 0;
  {
    // Only the counter needs the lock; the formatting below runs without it.
    std::lock_guard l(mtx_);
    next = nextReqID_;
  }
  return fmt::format("&Client{{user={}, addr={}, client={}, nextReqID={}}}", username_, address_, client_->String(),
                     next);
}

Error unmarshalResponseBytes(std::string_view body, const JSONRPCID& expected, ResultObject& result) {
  auto resp = types::ParseRPCResponse(body);
  if (!resp) return Wrapw("error unmarshalling: ", resp.error());
  // The error object is looked at before the identifier. A server that could not read the request
  // answers with a null id, and checking that first would hide the real error behind "wrong ID".
  if (resp->Error) return RPCErrorOf(*resp->Error);
  if (Error err = validateAndVerifyID(resp->ID, expected)) return Wrapw("wrong ID: ", err);
  if (Error err = result.Decode(resp->Result)) return Wrapw("error unmarshalling result: ", err);
  return {};
}

Result<ResultObjectRef> Client::Call(const RequestContextRef& ctx, const std::string& method, const Params& params,
                                     ResultObjectRef result) {
  // Kept for the whole call, because the answer is compared with it after the POST.
  const JSONRPCID id = JSONRPCID::Int(nextRequestID());
  auto req = types::MapToRequest(id, method, params);
  if (!req) return fe::Fail(Wrapw("failed to encode params: ", req.error()));
  const std::string body = types::MarshalRequest(*req);
  auto res = client_->Post(ctx, address_, headers(), body);
  if (!res) return fe::Fail(Wrapw("post failed: ", res.error()));
  // The HTTP status does not decide the outcome: a 500 with a valid result would be decoded. The
  // status appears only in the error prefix. `result` must not be null here.
  if (Error err = unmarshalResponseBytes(res->Body, id, *result)) {
    return fe::Fail(Wrapw(ResponsePrefix(*res) + ". ", err));
  }
  return result;
}

std::shared_ptr<RequestBatch> Client::NewRequestBatch() { return std::make_shared<RequestBatch>(shared_from_this()); }

Result<ResultObjectRef> RequestBatch::Call(const RequestContextRef&, const std::string& method, const Params& params,
                                           ResultObjectRef result) {
  // The identifier is taken before the batch lock, so with several threads queueing at once the
  // queue may not be in identifier order.
  auto req = types::MapToRequest(JSONRPCID::Int(client_->nextRequestID()), method, params);
  if (!req) return fe::Fail(req.error());
  std::lock_guard l(mtx_);
  requests_.push_back({std::move(*req), result});
  return result;
}

Result<std::vector<BatchResult>> RequestBatch::Send(const RequestContextRef& ctx) {
  // Count and Clear from other threads also wait here until the POST has ended.
  std::lock_guard l(mtx_);
  auto out = sendBatch(ctx, requests_);
  // Runs before the outcome is looked at, so a caller that wants to retry must queue the calls
  // again, and they get new identifiers.
  requests_.clear();
  return out;
}

size_t RequestBatch::Clear() {
  std::lock_guard l(mtx_);
  const size_t n = requests_.size();
  requests_.clear();
  return n;
}

size_t RequestBatch::Count() {
  std::lock_guard l(mtx_);
  return requests_.size();
}

Result<std::vector<BatchResult>> RequestBatch::sendBatch(const RequestContextRef& ctx,
                                                         const std::vector<jsonRPCBufferedRequest>& requests) {
  std::string body = "[";
  std::vector<ResultObjectRef> results;
  std::vector<JSONRPCID> ids;
  for (const auto& r : requests) {
    // A size of 1 means that only "[" is there, so the first request gets no comma; an empty queue
    // gives "[]".
    if (body.size() > 1) body += ',';
    body += types::MarshalRequest(r.request);
    // `results` and `ids` stay parallel to the requests in the body; the placing by position
    // depends on it.
    results.push_back(r.result);
    ids.push_back(r.request.ID);
  }
  body += ']';
  auto res = client_->http().Post(ctx, client_->address(), client_->headers(), body);
  if (!res) return fe::Fail(Wrapw("post: ", res.error()));
  return unmarshalResponseBytesArray(res->Body, ids, results);
}

Result<std::vector<BatchResult>> unmarshalResponseBytesArray(std::string_view body,
                                                             const std::vector<JSONRPCID>& expected,
                                                             const std::vector<ResultObjectRef>& results) {
  auto tree = framework::core::ParseJSON(body);
  std::vector<RPCResponse> responses;
  bool isArray = tree && tree->kind == framework::core::JSONValue::Kind::kArray;
  if (isArray) {
    for (const auto& item : tree->items) {
      auto r = types::RPCResponseFromJSON(item);
      if (!r) {
        // One element that is not a response sends the whole body through the single-response
        // parse below, as does a body that is not JSON.
        isArray = false;
        break;
      }
      responses.push_back(std::move(*r));
    }
  }
  if (!isArray) {
    auto single = types::ParseRPCResponse(body);
    if (!single) return fe::Fail(Wrapw("error unmarshalling: ", single.error()));
    // The server answered the whole batch with one response.
    BatchResult one;
    if (single->Error) {
      one.error = *single->Error;
    } else {
      one.raw = single->Result;
    }
    return std::vector<BatchResult>{std::move(one)};
  }
  // Also guards the indexing of results[i] below. One response to two queued calls gives "expected
  // 1 result objects ... but got 2".
  if (results.size() != responses.size()) {
    return fe::Fail(fe::Newf("expected {} result objects into which to inject responses, but got {}",
                             responses.size(), results.size()));
  }
  std::set<int64_t> want;
  for (const auto& id : expected) {
    if (id.int_id() != nullptr) want.insert(id.int_id()->value);
  }
  for (size_t i = 0; i < responses.size(); ++i) {
    const JSONRPCID& id = responses[i].ID;
    if (id.int_id() == nullptr) return fe::Fail(fe::Newf("expected JSONRPCIntID, got {}", IDTypeName(id)));
    // Erasing on a match makes each identifier count once. With {0, 1} expected and answers 0 and
    // 0, the second erases nothing and is reported as "unsolicited ID #1: 0".
    if (want.erase(id.int_id()->value) == 0) {
      return fe::Fail(Wrapw("wrong IDs: ", fe::Newf("unsolicited ID #{}: {}", i, id.int_id()->value)));
    }
  }
  std::vector<BatchResult> out;
  out.reserve(results.size());
  // Decoding starts only after the identifiers have passed, so a wrong one leaves the result
  // objects untouched. If element i fails to decode, those before it are already filled although
  // an error is returned.
  for (size_t i = 0; i < responses.size(); ++i) {
    if (Error err = results[i]->Decode(responses[i].Result)) {
      return fe::Fail(Wrapw(fmt::format("error unmarshalling #{} result: ", i), err));
    }
    out.push_back({results[i], std::nullopt, std::nullopt});
  }
  return out;
}

}  // namespace engine::rpc::jsonrpc::client
