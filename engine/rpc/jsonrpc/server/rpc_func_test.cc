/*
 * Checks how route parameters are bound and how route results are encoded, without a running
 * server. Small routes are built with NewRPCFunc, a query, form body or JSON params text is bound
 * to them, and the bound values are compared or handed to the route's call function. The tables
 * hold one row per conversion rule, with the bound value written as JSON or the expected error
 * text. The remaining tests cover the cache decision and what is left of an error or a null result
 * in the answer.
 */
#include "engine/rpc/jsonrpc/server/rpc_func.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/rpc/jsonrpc/server/http.h"

namespace engine::rpc::jsonrpc::server {
namespace {

using engine::libs::bytes::HexBytes;
using framework::errors::New;

// The record parameter of the tests. Its 64-bit field is written as a quoted number, so 3 appears
// as "3" in the JSON.
struct Record {
  int64_t a = 0;
  static auto JSONFields() { return std::tuple{engine::libs::json::Field("a", &Record::a)}; }
};

// One route per parameter kind, each echoing its argument back as text so
// that a test sees exactly what was bound.
template <typename T>
RPCFuncRef Echo(std::string name = "v") {
  return NewRPCFunc([](Context&, T v) -> Result<T> { return v; }, name);
}

// The query is put into the target as it stands, so it must already be percent-encoded where
// needed; an empty one leaves a bare "?".
Request URI(const std::string& query) {
  Request r;
  r.method = "GET";
  r.SetTarget("/m?" + query);
  return r;
}

// Binds the query to a route with the single parameter "v" and unpacks its value. The any_cast
// needs exactly T, which is the type the decoder stores.
template <typename T>
Result<T> BindURI(const std::string& query) {
  auto rf = Echo<T>();
  Request r = URI(query);
  auto args = httpParamsToArgs(*rf, r);
  if (!args) return framework::errors::Fail(args.error());
  return std::any_cast<T>((*args)[0]);
}

TEST(RPCFuncBinding, ArgumentNames) {
  EXPECT_EQ(SplitArgNames("minHeight,maxHeight"), (std::vector<std::string>{"minHeight", "maxHeight"}));
  EXPECT_EQ(SplitArgNames("a, b"), (std::vector<std::string>{"a", " b"}));
  EXPECT_TRUE(SplitArgNames("").empty());
  // NewWSRPCFunc adds Ws() after the caller's options, so both flags end up set.
  auto ws = NewWSRPCFunc([](Context&) -> Result<bool> { return true; }, "", Cacheable());
  EXPECT_TRUE(ws->ws);
  EXPECT_TRUE(ws->cacheable);
  EXPECT_TRUE(ws->noCacheDefArgs.empty());
}

TEST(RPCFuncBinding, URIConversionTable) {
  // Each row: query, then the bound value's JSON or the error text.
  struct Case {
    std::string query;
    std::function<Result<std::string>(const std::string&)> bind;
    std::string want;
  };
  // Only the type of the tag matters, not its value. The bound value is encoded again, so rows of
  // different types can be compared as text.
  auto as = [](auto tag) {
    using T = decltype(tag);
    return [](const std::string& q) -> Result<std::string> {
      auto v = BindURI<T>(q);
      if (!v) return framework::errors::Fail(v.error());
      return engine::libs::json::Marshal(*v);
    };
  };
  // Integer text is quoted before decoding, so 7 becomes "7", which int64_t accepts and int32_t
  // refuses. An optional is converted as its inner type, hence 'int64' in the message for 0x10.
  // For byte strings 0xABCD gives the bytes AB CD, which a vector writes as base64 and HexBytes as
  // upper-case hex. In the last row "+" turns into a blank and the first of the two values of v is
  // the one bound.
  const std::vector<Case> cases = {
      {"v=5", as(std::optional<int64_t>{}), "\"5\""},
      {"v=", as(std::optional<int64_t>{}), "null"},
      {"", as(std::optional<int64_t>{}), "null"},
      {"v=-7", as(int64_t{}), "\"-7\""},
      {"v=7", as(uint64_t{}), "\"7\""},
      {"v=7", as(int32_t{}), "ERR"},  // quoted integers only for 64-bit types
      {"v=0xABCD", as(std::vector<uint8_t>{}), "\"q80=\""},
      {"v=0xabcd", as(HexBytes{}), "\"ABCD\""},
      {"v=0x", as(std::vector<uint8_t>{}), "null"},
      {"v=ABCD", as(std::vector<uint8_t>{}), "ERR"},
      {"v=0xABC", as(std::vector<uint8_t>{}), "odd length hex string"},
      {"v=0x10", as(std::optional<int64_t>{}), "got a hex string arg, but expected 'int64'"},
      {"v=0x10", as(bool{}), "got a hex string arg, but expected 'bool'"},
      {"v=0x10", as(std::vector<int32_t>{}), "got a hex string arg, but expected 'slice'"},
      {"v=0x10", as(Record{}), "got a hex string arg, but expected 'struct'"},
      {"v=%22abc%22", as(std::vector<uint8_t>{}), "\"YWJj\""},
      {"v=0x616263", as(std::string{}), "\"abc\""},
      {"v=%22abc%22", as(std::string{}), "\"abc\""},
      {"v=abc", as(std::string{}), "ERR"},
      {"v=true", as(bool{}), "true"},
      {"v=1", as(bool{}), "ERR"},
      {"v=[1,2]", as(std::vector<int32_t>{}), "[1,2]"},
      {"v={\"a\":\"3\"}", as(Record{}), "{\"a\":\"3\"}"},
      {"v=a+b&v=x", as(std::string{}), "ERR"},
      {"v=%22a+b%22&v=x", as(std::string{}), "\"a b\""},
  };
  for (const auto& c : cases) {
    auto got = c.bind(c.query);
    // ERR stands for an error of whatever text. A row that wants a value but fails to bind ends in
    // the next branch, where the error text differs from the wanted value.
    if (c.want == "ERR") {
      EXPECT_FALSE(got.has_value()) << c.query << " bound " << (got ? *got : "");
    } else if (!got) {
      EXPECT_EQ(got.error().Message(), c.want) << c.query;
    } else {
      EXPECT_EQ(*got, c.want) << c.query;
    }
  }
}

// Both sources give a, and the query's "q" wins over the form's "f"; b is found only in the form
// and gets "g".
TEST(RPCFuncBinding, FormBodyFillsMissingQueryValues) {
  auto rf = NewRPCFunc([](Context&, std::string a, std::string b) -> Result<std::string> { return a + b; }, "a,b");
  Request r;
  r.method = "POST";
  r.SetTarget("/m?a=%22q%22");
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "a=%22f%22&b=%22g%22";
  auto args = httpParamsToArgs(*rf, r);
  ASSERT_TRUE(args.has_value()) << args.error().Message();
  EXPECT_EQ(std::any_cast<std::string>((*args)[0]), "q");
  EXPECT_EQ(std::any_cast<std::string>((*args)[1]), "g");
}

TEST(RPCFuncBinding, JSONParams) {
  auto rf = NewRPCFunc([](Context&, std::string x, std::optional<int64_t> h) -> Result<std::string> {
    return x + (h ? std::to_string(*h) : "-");
  }, "x,h");
  struct Case {
    std::string params;
    std::string want;  // the call's result, or the error text
  };
  // An unknown name such as extra is ignored and a missing x stays "", while an array must have
  // one element per parameter. The numbers 34 120 34 in the count error are the bytes of the raw
  // element "x" with its quotes. The unquoted 5 in the last row is refused for a 64-bit integer.
  const std::vector<Case> cases = {
      {R"({"x":"a","h":"5","extra":1})", "a5"},
      {R"({"h":"5"})", "5"},
      {"null", "-"},
      {R"(["a","7"])", "a7"},
      {R"(["x"])", "expected 2 parameters ([x h]), got 1 ([[34 120 34]])"},
      {R"("abc")", "unknown type for JSON params: cannot decode string into a list of JSON values. Expected map or array"},
      {R"({"h":5})", "ERR"},
  };
  for (const auto& c : cases) {
    auto args = jsonParamsToArgs(*rf, c.params);
    if (!args) {
      if (c.want != "ERR") {
        EXPECT_EQ(args.error().Message(), c.want) << c.params;
      }
      continue;
    }
    Context ctx;
    RouteOutcome out = rf->f(ctx, *args);
    ASSERT_TRUE(out.result.has_value()) << c.params;
    // The result is already encoded, so a string carries its JSON quotes.
    EXPECT_EQ(*out.result, "\"" + c.want + "\"") << c.params;
  }
}

TEST(RPCFuncBinding, CallWithoutParamsBindsZeroValues) {
  auto rf = NewRPCFunc([](Context&, int64_t a, std::string b) -> Result<std::string> {
    return std::to_string(a) + "/" + b;
  }, "a,b");
  std::vector<std::any> none;
  Context ctx;
  // The call appends the missing zero values to the vector it is given, here 0 and "", before the
  // function runs.
  EXPECT_EQ(*rf->f(ctx, none).result, "\"0/\"");
}

// The route that names height is cacheable only when height is given. For an optional, zero means
// absent, so height=0 counts as given. A route that names no arguments is cacheable even without
// values, and one without the Cacheable option is not, whatever it is given.
TEST(RPCFuncBinding, Cacheability) {
  auto rf = NewRPCFunc([](Context&, std::optional<int64_t>) -> Result<bool> { return true; }, "height",
                       Cacheable("height"));
  auto plain = NewRPCFunc([](Context&, std::optional<int64_t>) -> Result<bool> { return true; }, "height");
  auto any = NewRPCFunc([](Context&, std::optional<int64_t>) -> Result<bool> { return true; }, "height",
                        Cacheable());
  auto uri = [](const RPCFunc& f, const std::string& q) {
    Request r = URI(q);
    return cacheableWithArgs(f, *httpParamsToArgs(f, r));
  };
  EXPECT_FALSE(uri(*rf, ""));
  EXPECT_TRUE(uri(*rf, "height=0"));  // a present optional counts as given
  EXPECT_TRUE(uri(*rf, "height=3"));
  EXPECT_FALSE(uri(*plain, "height=3"));
  EXPECT_TRUE(uri(*any, ""));
  EXPECT_FALSE(cacheableWithArgs(*rf, {}));  // JSON call without params
  EXPECT_TRUE(cacheableWithArgs(*any, {}));
}

TEST(RPCFuncBinding, Results) {
  Context ctx;
  std::vector<std::any> none;
  auto fails = NewRPCFunc(
      [](Context&) -> Result<int> {
        return framework::errors::Fail(framework::errors::WithCause("outer: inner", New("inner")));
      },
      "");
  RouteOutcome out = fails->f(ctx, none);
  ASSERT_TRUE(out.err);
  // The outer text survives the call; the error was rebuilt from its message alone, so its cause
  // is gone.
  EXPECT_EQ(out.err.Message(), "outer: inner");
  const auto resp = OutcomeResponse(types::JSONRPCID::Int(1), out);
  ASSERT_TRUE(resp.Error.has_value());
  // The code JSON-RPC 2.0 reserves for an internal error.
  EXPECT_EQ(resp.Error->Code, -32603);

  // A null shared pointer is no error: the answer then has neither a result nor an error member.
  auto absent = NewRPCFunc([](Context&) -> Result<std::shared_ptr<Record>> { return nullptr; }, "");
  const auto empty = OutcomeResponse(types::JSONRPCID::Int(1), absent->f(ctx, none));
  EXPECT_EQ(types::MarshalResponse(empty), R"({"jsonrpc":"2.0","id":1})");
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
