// Query strings through the URI parameter binding for every parameter kind:
// each binds or fails with an error.
#include <optional>
#include <string>
#include <vector>

#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/jsonrpc_fuzz_record.h"

namespace server = engine::rpc::jsonrpc::server;
using framework::errors::Result;
using server::Context;

namespace {

using Rec = fuzz::RPCRecord;

const server::RPCFunc& Route() {
  // Built on the first call and shared by later inputs. Names pair with the lambda's parameters
  // after Context by position, 17 of each, so a new kind needs an entry in both lists.
  static server::RPCFuncRef rf = server::NewRPCFunc(
      [](Context&, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, bool, std::string,
         std::vector<uint8_t>, engine::libs::bytes::HexBytes, std::vector<int64_t>, Rec, std::optional<int64_t>,
         std::optional<std::string>, std::optional<std::vector<uint8_t>>) -> Result<bool> { return true; },
      "i8,i16,i32,i64,u8,u16,u32,u64,b,s,bytes,hex,list,rec,oi,os,ob", server::Cacheable("oi", "s"));
  return *rf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With i8=5, a newline and s=x, the first part goes to the URL and the second to the form body.
  auto [query, body] = fuzz::SplitAt(fuzz::AsView(data, size), '\n');
  server::Request r;
  r.method = "POST";
  r.SetTarget("/m?" + std::string(query));
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = std::string(body);
  auto args = server::httpParamsToArgs(Route(), r);
  if (!args) {
    FUZZ_CHECK(!args.error().Message().empty());
    return 0;
  }
  // Parameters the input leaves out still count: a successful binding holds all 17 arguments.
  FUZZ_CHECK(args->size() == Route().args.size());
  (void)server::cacheableWithArgs(Route(), *args);
  Context ctx;
  // The lambda ignores its arguments and returns true, so a missing result would come from handing
  // over the bound values.
  FUZZ_CHECK(Route().f(ctx, *args).result.has_value());
  return 0;
}
