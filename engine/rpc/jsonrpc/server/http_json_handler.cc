/*
 * Serves RPC functions over HTTP, both as JSON-RPC bodies sent to "/" and as one path per function
 * with arguments taken from the request. RegisterRPCFuncs fills the mux with these handlers, which
 * bind arguments, call the function and write the result with or without a cache header.
 * PreChecksHandler and RecoverAndLogHandler each wrap another handler: the first refuses oversized
 * batches, the second turns exceptions into JSON-RPC answers and logs the outcome. The route
 * handlers keep references to the function map and its entries, so these must outlive them.
 */
#include "engine/rpc/jsonrpc/server/http_json_handler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "framework/errors/stack.h"

namespace engine::rpc::jsonrpc::server {

namespace errors = framework::errors;
using engine::libs::log::LoggerRef;
using types::JSONRPCID;
using types::RPCResponse;

namespace {

const char kNotificationSkipped[] =
    "received a notification, skipping... (please send a non-empty ID if you want to call a method)";

void LogWriteFailure(const LoggerRef& logger, const Error& err, const char* msg = "failed to write response") {
  if (err) logger->Error(msg, {"err", err});
}

// The body is built before the writer is touched, so an exception while marshaling leaves status
// and headers free for an error answer. The status is 200 even when responses carry errors. The
// cache time of 86400 seconds is 24 * 3600, one day.
Error WriteResponses(ResponseWriter& w, std::span<const RPCResponse> res, bool cacheable) {
  std::string body = types::MarshalResponses(res);
  w.SetHeader("Content-Type", "application/json");
  if (cacheable) w.SetHeader("Cache-Control", "public, max-age=86400");
  w.WriteHeader(200);
  return w.Write(body);
}

// The Host header comes from the client and ends up in the page's markup, so the characters with a
// meaning in HTML text and attributes are replaced by entities.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

void WriteListOfEndpoints(ResponseWriter& w, const Request& r, const FuncMap& funcMap) {
  std::vector<std::string> noArgs;
  std::vector<std::string> withArgs;
  const std::string host = HTMLEscape(r.Host());
  for (const auto& [name, rf] : funcMap) {  // the map keeps byte order
    // Without a scheme the link follows that of the page. A function "f" with arguments "a" and
    // "b" gives "//host/f?a=_&b=_", where "_" marks a value to fill in.
    std::string link = "//" + host + "/" + name;
    if (rf->argNames.empty()) {
      noArgs.push_back(std::move(link));
      continue;
    }
    link += '?';
    for (size_t i = 0; i < rf->argNames.size(); ++i) {
      if (i > 0) link += '&';
      link += rf->argNames[i] + "=_";
    }
    withArgs.push_back(std::move(link));
  }
  std::string page = "<html><body>";
  page += "<br>Available endpoints:<br>";
  for (const auto& l : noArgs) page += fmt::format("<a href=\"{0}\">{0}</a></br>", l);
  page += "<br>Endpoints that require arguments:<br>";
  for (const auto& l : withArgs) page += fmt::format("<a href=\"{0}\">{0}</a></br>", l);
  page += "</body></html>";
  w.SetHeader("Content-Type", "text/html");
  w.WriteHeader(200);
  (void)w.Write(page);
}

// Answers one JSON-RPC body. Calls run in order on the calling thread, and each response carries
// its request's ID. An exception from a function is not caught here: it drops the responses
// gathered so far and leaves the answer to an outer handler such as RecoverAndLogHandler.
Handler MakeJSONRPCHandler(const FuncMap& funcMap, LoggerRef logger) {
  return [&funcMap, logger](ResponseWriter& w, Request& r) {
    if (r.body_error) {
      LogWriteFailure(logger, WriteRPCResponseHTTPError(
                                  w, 400,
                                  types::RPCInvalidRequestError(
                                      {}, errors::WithCause("error reading request body: " + r.body_error.Message(),
                                                            r.body_error))));
      return;
    }
    if (r.body.empty()) {
      WriteListOfEndpoints(w, r, funcMap);
      return;
    }
    // Decoded once: a batch when it is an array whose items are all
    // requests, else one request (whose error is the one reported).
    std::vector<types::RPCRequest> requests;
    auto tree = framework::core::ParseJSON(r.body);
    bool batch = tree && tree->kind == framework::core::JSONValue::Kind::kArray;
    if (batch) {
      requests.reserve(tree->items.size());
      for (const auto& item : tree->items) {
        auto one = types::RPCRequestFromJSON(item);
        if (!one) {
          batch = false;
          // The items decoded so far must go, or they would run next to the single request parsed
          // below.
          requests.clear();
          break;
        }
        requests.push_back(std::move(*one));
      }
    }
    if (!batch) {
      Result<types::RPCRequest> single = tree ? types::RPCRequestFromJSON(*tree) : errors::Fail(tree.error());
      if (!single) {
        LogWriteFailure(logger, WriteRPCResponseHTTPError(
                                    w, 500,
                                    types::RPCParseError(errors::WithCause(
                                        "error unmarshaling request: " + single.error().Message(), single.error()))));
        return;
      }
      requests.push_back(std::move(*single));
    }
    std::vector<RPCResponse> responses;
    // One header covers the whole answer, so a single uncacheable, failed or unknown call turns
    // caching off for the entire batch.
    bool cache = true;
    for (const auto& req : requests) {
      // A request without an ID is a notification: it is not run, gets no response and leaves the
      // cache flag as it is.
      if (!req.ID.present()) {
        if (logger->Enabled(engine::libs::log::Level::kDebug)) {
          logger->Debug(std::string("HTTPJSONRPC ") + kNotificationSkipped, {"req", req.String()});
        }
        continue;
      }
      auto it = funcMap.find(req.Method);
      if (it == funcMap.end() || it->second->ws) {
        responses.push_back(types::RPCMethodNotFoundError(req.ID));
        cache = false;
        continue;
      }
      const RPCFunc& rf = *it->second;
      types::Context ctx{&req, nullptr, &r};
      // Stays empty when the request has no params; the function is then called without bound
      // arguments.
      std::vector<std::any> args;
      if (!req.Params.empty()) {
        auto bound = jsonParamsToArgs(rf, req.Params);
        if (!bound) {
          responses.push_back(types::RPCInvalidParamsError(
              req.ID, errors::WithCause("error converting json params to arguments: " + bound.error().Message(),
                                        bound.error())));
          cache = false;
          continue;
        }
        args = std::move(*bound);
      }
      if (cache && !cacheableWithArgs(rf, args)) cache = false;
      RouteOutcome outcome = rf.f(ctx, args);
      // Has to come before the next line, which moves the outcome away.
      if (outcome.err || outcome.marshal_err) cache = false;
      responses.push_back(OutcomeResponse(req.ID, std::move(outcome)));
    }
    // Reached with only notifications or an empty array: nothing is written, and a
    // BufferedResponseWriter then reports 200 with an empty body.
    if (responses.empty()) return;
    LogWriteFailure(logger,
                    cache ? WriteCacheableRPCResponseHTTP(w, responses) : WriteRPCResponseHTTP(w, responses),
                    "failed to write responses");
  };
}

// Serves one function on its own path. There is no request ID to echo, so responses carry -1. A
// failed argument conversion or an error from the function is answered with status 500, and only a
// cacheable result without an error gets the cache header.
Handler MakeHTTPHandler(const RPCFunc& rf, LoggerRef logger) {
  return [&rf, logger](ResponseWriter& w, Request& r) {
    logger->Debug("HTTP HANDLER", {"req", r.target});
    types::Context ctx{nullptr, nullptr, &r};
    auto args = httpParamsToArgs(rf, r);
    if (!args) {
      LogWriteFailure(logger,
                      WriteRPCResponseHTTPError(
                          w, 500,
                          types::RPCInvalidParamsError(
                              JSONRPCID::Int(-1),
                              errors::WithCause("error converting http params to arguments: " + args.error().Message(),
                                                args.error()))));
      return;
    }
    const bool cacheable = cacheableWithArgs(rf, *args);
    RouteOutcome outcome = rf.f(ctx, *args);
    logger->Debug("HTTPRestRPC", {"method", r.Path(), "args", r.RawQuery(), "returns",
                                  outcome.err ? outcome.err.Message() : std::string("ok")});
    if (outcome.err) {
      LogWriteFailure(logger, WriteRPCResponseHTTPError(w, 500, types::RPCInternalError(JSONRPCID::Int(-1), outcome.err)));
      return;
    }
    RPCResponse resp = OutcomeResponse(JSONRPCID::Int(-1), std::move(outcome));
    const RPCResponse one[] = {std::move(resp)};
    LogWriteFailure(logger, cacheable && !one[0].Error ? WriteCacheableRPCResponseHTTP(w, one)
                                                       : WriteRPCResponseHTTP(w, one));
  };
}

std::string FormatStack(const std::vector<uintptr_t>& pcs) {
  std::string out;
  for (uintptr_t pc : pcs) {
    const errors::Frame f = errors::Symbolize(pc);
    fmt::format_to(std::back_inserter(out), "{}\n\t{}:{}\n", f.function, f.file, f.line);
  }
  return out;
}

}  // namespace

// Must be called while an exception is being handled, since a bare throw with none active ends the
// program. A Panic that carries an Error gives back that Error without the prefix; the other cases
// build a new one from prefix and text.
Error CurrentExceptionError(const std::string& prefix) {
  try {
    throw;
  } catch (const errors::Panic& p) {
    if (p.error()) return p.error();
    return errors::New(prefix + p.text());
  } catch (const std::exception& e) {
    return errors::New(prefix + e.what());
  } catch (...) {
    return errors::New(prefix + "unknown panic");
  }
}

std::string CurrentExceptionStack() {
  try {
    throw;
  } catch (const errors::Panic& p) {
    return FormatStack(p.stack());
  } catch (...) {
    // These exceptions bring no stack of their own, so this one shows where the exception was
    // caught, not where it was thrown.
    return FormatStack(errors::CaptureStack(0));
  }
}

Error WriteRPCResponseHTTPError(ResponseWriter& w, int status, const RPCResponse& res) {
  // Thrown before the writer is touched, so an outer handler can still choose the status.
  if (!res.Error) throw errors::Panic("tried to write http error response without RPC error");
  std::string body = types::MarshalResponse(res);
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  return w.Write(body);
}

Error WriteRPCResponseHTTP(ResponseWriter& w, std::span<const RPCResponse> res) { return WriteResponses(w, res, false); }

Error WriteCacheableRPCResponseHTTP(ResponseWriter& w, std::span<const RPCResponse> res) {
  return WriteResponses(w, res, true);
}

void RegisterRPCFuncs(ServeMux& mux, const FuncMap& funcMap, LoggerRef logger) {
  for (const auto& [name, rf] : funcMap) {
    if (rf->ws) {
      // Websocket functions are not run over plain HTTP; their path answers with a JSON-RPC error
      // instead of the plain-text 404.
      mux.Handle("/" + name, [logger](ResponseWriter& w, Request&) {
        LogWriteFailure(logger, WriteRPCResponseHTTPError(w, 404, types::RPCMethodNotFoundError(JSONRPCID::Int(-1))));
      });
    } else {
      mux.Handle("/" + name, MakeHTTPHandler(*rf, logger));
    }
  }
  Handler json = MakeJSONRPCHandler(funcMap, logger);
  mux.Handle("/", [json](ResponseWriter& w, Request& r) {
    // The mux sends each unmatched path to "/", so the path is checked again here; otherwise
    // "/nosuch" would be handled as a JSON-RPC call.
    if (r.Path() == "/") {
      json(w, r);
    } else {
      NotFound(w, r);
    }
  });
}

Handler PreChecksHandler(Handler next, const Config& config) {
  const int max_batch = config.MaxRequestBatchSize;
  return [next = std::move(next), max_batch](ResponseWriter& w, Request& r) {
    // A limit of zero or less switches off both checks; the JSON-RPC handler then reports a body
    // error itself.
    if (max_batch > 0) {
      if (r.body_error) {
        (void)WriteRPCResponseHTTPError(
            w, 400,
            types::RPCInvalidRequestError(
                {}, errors::WithCause("error reading request body: " + r.body_error.Message(), r.body_error)));
        return;
      }
      // Only an array can be a batch; anything else is not decoded twice.
      const size_t first = r.body.find_first_not_of(" \t\r\n");
      if (first != std::string::npos && r.body[first] == '[') {
        auto batch = types::ParseRPCRequests(r.body);
        // A batch that does not parse is passed on, so that the next handler reports the error.
        // With a limit of 10, a batch of 10 passes and one of 11 is refused as a whole, with
        // status 200 and a single error response.
        if (batch && batch->size() > static_cast<size_t>(max_batch)) {
          const RPCResponse one[] = {types::RPCInvalidRequestError(
              {}, errors::Newf("batch request exceeds maximum ({}) allowed number of requests", max_batch))};
          (void)WriteRPCResponseHTTP(w, one);
          return;
        }
      }
    }
    next(w, r);
  };
}

namespace {

// Records the status the chain sets; everything else passes through.
class ResponseWriterWrapper final : public ResponseWriter {
 public:
  explicit ResponseWriterWrapper(ResponseWriter& w) : w_(w) {}
  void SetHeader(std::string_view name, std::string value) override { w_.SetHeader(name, std::move(value)); }
  std::string_view GetHeader(std::string_view name) const override { return w_.GetHeader(name); }
  void WriteHeader(int status) override {
    // Keeps the first status, matching the writer's rule that later ones are ignored. Write alone
    // leaves it at -1.
    if (Status == -1) Status = status;
    w_.WriteHeader(status);
  }
  Error Write(std::string_view bytes) override { return w_.Write(bytes); }
  std::shared_ptr<HijackedConnection> Hijack() override { return w_.Hijack(); }

  int Status = -1;

 private:
  ResponseWriter& w_;
};

}  // namespace

Handler RecoverAndLogHandler(Handler next, LoggerRef logger) {
  return [next = std::move(next), logger](ResponseWriter& w, Request& r) {
    ResponseWriterWrapper rww(w);
    const auto begin = std::chrono::system_clock::now();
    // The wall clock gives the time in the header; the steady clock gives the duration, which a
    // clock adjustment must not distort.
    const auto begin_steady = std::chrono::steady_clock::now();
    rww.SetHeader("X-Server-Time",
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(begin.time_since_epoch()).count()));
    try {
      // The inner try handles what the next handler throws; the outer one catches an exception
      // raised while that answer is being written or logged.
      try {
        next(rww, r);
      } catch (const RPCResponse& thrown) {
        // A thrown RPCResponse is itself the answer: it goes out with status 200 and is not logged
        // as a panic.
        const RPCResponse one[] = {thrown};
        LogWriteFailure(logger, WriteRPCResponseHTTP(rww, one));
      } catch (...) {
        const Error err = CurrentExceptionError();
        // Symbolizing the stack is the costly part of a panic: only for a log
        // that keeps it.
        if (logger->Enabled(engine::libs::log::Level::kError)) {
          logger->Error("panic in RPC HTTP handler", {"err", err, "stack", CurrentExceptionStack()});
        }
        LogWriteFailure(logger, WriteRPCResponseHTTPError(rww, 500, types::RPCInternalError(JSONRPCID::Int(-1), err)));
      }
      // Still -1 when the chain wrote a body without a status or wrote nothing, which a writer
      // counts as 200.
      const int status = rww.Status == -1 ? 200 : rww.Status;
      if (logger->Enabled(engine::libs::log::Level::kDebug)) {
        logger->Debug("served RPC HTTP response",
                    {"method", r.method, "url", r.target, "status", status, "duration",
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           begin_steady)
                         .count(),
                     "remoteAddr", r.remote_addr});
      }
    } catch (...) {
      const Error err = CurrentExceptionError();
      // Goes to stderr because the logger may be what threw. The 500 after it takes effect only if
      // no status was set before.
      std::fprintf(stderr, "Panic during RPC panic recovery: %s\n%s\n", err.Message().c_str(),
                   CurrentExceptionStack().c_str());
      w.WriteHeader(500);
    }
  };
}

}  // namespace engine::rpc::jsonrpc::server
