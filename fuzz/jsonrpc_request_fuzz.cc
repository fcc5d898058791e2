// Request bodies through the JSON-RPC handler chain: request and batch
// decoding, parameter binding and dispatch to typed routes. Every body gets
// an answer with a known status; a JSON answer is valid JSON.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "framework/core/json_value.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/jsonrpc_fuzz_record.h"

namespace server = engine::rpc::jsonrpc::server;
using framework::errors::Result;
using server::Context;

namespace {

using Rec = fuzz::RPCRecord;

// Routes, mux and chain are built once, on the first call, and each later input reuses them. The
// order matters, since registration reads the routes and the chain is made from the mux.
const server::Handler& Chain() {
  static server::FuncMap routes = [] {
    server::FuncMap m;
    m["health"] = server::NewRPCFunc([](Context&) -> Result<bool> { return true; }, "", server::Cacheable());
    // The parameters differ in width and sign, so a number such as 300 fits b but not a. An absent
    // e counts as 0 in the sum.
    m["ints"] = server::NewRPCFunc([](Context&, int8_t a, uint16_t b, int32_t c, uint64_t d,
                                      std::optional<int64_t> e) -> Result<int64_t> { return a + b + c + int64_t(d) + e.value_or(0); },
                                   "a,b,c,d,e", server::Cacheable("e"));
    // Answers s followed by the two byte lengths and the flag added up: "x", 2 bytes, 3 bytes and
    // true give "x6".
    m["texts"] = server::NewRPCFunc([](Context&, std::string s, std::vector<uint8_t> b, engine::libs::bytes::HexBytes h,
                                       bool f) -> Result<std::string> { return s + std::to_string(b.size() + h.size() + f); },
                                    "s,b,h,f");
    m["rec"] = server::NewRPCFunc([](Context&, Rec r, std::vector<int32_t> l) -> Result<Rec> {
      r.a += static_cast<int64_t>(l.size());
      return r;
    }, "r,l");
    // Fails on every call, with the caller's own text in the error message.
    m["fails"] = server::NewRPCFunc([](Context&, std::string s) -> Result<int> {
      return framework::errors::Fail(framework::errors::New("failed: " + s));
    }, "s");
    m["ws"] = server::NewWSRPCFunc([](Context&) -> Result<bool> { return true; }, "");
    return m;
  }();
  static server::ServeMux mux;
  static server::Handler chain = [] {
    server::RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
    // The pre-checks are outermost, so they see a request before the recovery wrapper and the mux
    // do.
    return server::PreChecksHandler(server::RecoverAndLogHandler(mux.AsHandler(), engine::libs::log::NewNopLogger()),
                                    server::DefaultConfig());
  }();
  return chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only the body varies between inputs; method, target and headers stay fixed.
  server::Request r;
  r.method = "POST";
  r.SetTarget("/");
  r.headers = {{"Host", "fuzz"}};
  r.body = std::string(fuzz::AsView(data, size));
  server::BufferedResponseWriter w;
  Chain()(w, r);
  FUZZ_CHECK(w.status() == 200 || w.status() == 400 || w.status() == 500);
  // The match is exact, so a body under any other content type is not parsed.
  if (w.GetHeader("Content-Type") == "application/json") {
    FUZZ_CHECK(framework::core::ParseJSON(w.body()).has_value());
  }
  return 0;
}
