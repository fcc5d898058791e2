/*
 * Checks the JSON-RPC envelope through its public functions. Whole output strings and error
 * messages are compared, which pins member order, escaping and wording together. The identifier
 * rules are tested through ParseRPCRequest rather than on IDFromJSON directly, so the parser is
 * covered along with them. Each test builds its own data, and none depends on another having run.
 */
#include "engine/rpc/jsonrpc/types/types.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace engine::rpc::jsonrpc::types {
namespace {

// The identifier rules, one row each: the request text, then the id it
// reads as or the error it fails with.
struct IDCase {
  // Pasted into the request as it stands, so a text id has to bring its own quotes: "7" is a
  // string and 7 a number.
  std::string json;
  std::optional<JSONRPCID> want;  // absent: a failure
  // The complete expected message, compared only when want is absent.
  std::string err;
};

// The failing rows also fix which rule speaks first: 1e-7 is finite but not whole, and
// 9223372036854775807 is whole but rounds to 2^63, just out of range.
TEST(JSONRPCTypes, IdentifierRules) {
  const std::vector<IDCase> cases = {
      {"7", JSONRPCID::Int(7), ""},
      {"\"7\"", JSONRPCID::Str("7"), ""},
      {"\"\"", JSONRPCID::Str(""), ""},
      {"0", JSONRPCID::Int(0), ""},
      {"1.0", JSONRPCID::Int(1), ""},
      {"1e3", JSONRPCID::Int(1000), ""},
      {"-9223372036854775808", JSONRPCID::Int(INT64_MIN), ""},
      // 2^53 + 1 rounds to 2^53.
      {"9007199254740993", JSONRPCID::Int(9007199254740992), ""},
      {"1.5", std::nullopt, "json-rpc ID must be a whole number, got 1.5"},
      {"1e-7", std::nullopt, "json-rpc ID must be a whole number, got 1e-07"},
      {"9223372036854775807", std::nullopt, "json-rpc ID out of int64 range, got 9.223372036854776e+18"},
      {"1e400", std::nullopt, "json-rpc ID must be a finite number, got +Inf"},
      {"true", std::nullopt, "json-rpc ID (true) is of unknown type (boolean)"},
      {"{\"a\":1}", std::nullopt, "json-rpc ID ({\"a\":1}) is of unknown type (object)"},
      {"[1]", std::nullopt, "json-rpc ID ([1]) is of unknown type (array)"},
  };
  for (const auto& c : cases) {
    auto r = ParseRPCRequest(R"({"jsonrpc":"2.0","id":)" + c.json + R"(,"method":"m"})");
    if (c.want) {
      // The text after the assertion is evaluated only when it fails, so error() is not called on
      // a good result.
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().Message();
      EXPECT_EQ(r->ID, *c.want) << c.json;
      // Matters for the row with the empty text id, which must still count as present and not as a
      // notification.
      EXPECT_TRUE(r->ID.present()) << c.json;
      EXPECT_EQ(r->Method, "m");
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

// Both spellings must give the same empty request, although each text has a method and params.
TEST(JSONRPCTypes, NullOrMissingIDIsANotification) {
  for (const char* text : {R"({"jsonrpc":"2.0","id":null,"method":"m","params":[1]})",
                           R"({"jsonrpc":"2.0","method":"m","params":[1]})"}) {
    auto r = ParseRPCRequest(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_FALSE(r->ID.present());
    EXPECT_EQ(r->Method, "");  // nothing of a notification is kept
    EXPECT_EQ(r->Params, "");
  }
}

// The ids 7 and "7" have to stay different from reading to answering, or a client could not match
// the answer to its request.
TEST(JSONRPCTypes, IDsAreAnsweredInTheirOwnForm) {
  auto num = ParseRPCRequest(R"({"id":7,"method":"m"})");
  auto text = ParseRPCRequest(R"({"id":"7","method":"m"})");
  ASSERT_TRUE(num && text);
  EXPECT_EQ(MarshalResponse(NewRPCSuccessResponseRaw(num->ID, "1")), R"({"jsonrpc":"2.0","id":7,"result":1})");
  EXPECT_EQ(MarshalResponse(NewRPCSuccessResponseRaw(text->ID, "1")), R"({"jsonrpc":"2.0","id":"7","result":1})");
}

TEST(JSONRPCTypes, EnvelopeEncoding) {
  struct Case {
    std::string got, want;
  };
  // The strings are produced while the table is filled, and the loop only compares them. The rows
  // cover empty params, an absent id, escaping in a method name and inside a raw result, a missing
  // result, and the code and message of each error constructor.
  const std::vector<Case> cases = {
      {MarshalRequest(NewRPCRequest(JSONRPCID::Int(1), "status", "")),
       R"({"jsonrpc":"2.0","id":1,"method":"status","params":null})"},
      {MarshalRequest(NewRPCRequest({}, "a<b", R"({"h":"5"})")),
       R"({"jsonrpc":"2.0","method":"a\u003cb","params":{"h":"5"}})"},
      {MarshalResponse(NewRPCSuccessResponseRaw(JSONRPCID::Str("x"), R"({"log":"<&>"})")),
       R"({"jsonrpc":"2.0","id":"x","result":{"log":"\u003c\u0026\u003e"}})"},
      {MarshalResponse(NewRPCSuccessResponseRaw(JSONRPCID::Int(2), std::nullopt)), R"({"jsonrpc":"2.0","id":2})"},
      {MarshalResponse(RPCParseError(framework::errors::New("bad"))),
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error. Invalid JSON","data":"bad"}})"},
      {MarshalResponse(RPCInvalidRequestError({}, framework::errors::New("x"))),
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request","data":"x"}})"},
      {MarshalResponse(RPCMethodNotFoundError(JSONRPCID::Int(-1))),
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32601,"message":"Method not found"}})"},
      {MarshalResponse(RPCInvalidParamsError(JSONRPCID::Int(3), framework::errors::New("p"))),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params","data":"p"}})"},
      {MarshalResponse(RPCInternalError(JSONRPCID::Int(3), framework::errors::New("i"))),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error","data":"i"}})"},
      {MarshalResponse(RPCServerError(JSONRPCID::Str(""), framework::errors::New("s"))),
       R"({"jsonrpc":"2.0","id":"","error":{"code":-32000,"message":"Server error","data":"s"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The int64 height is expected as the text "5", which shows that the result went through the
// engine codec and not through plain JSON number output.
TEST(JSONRPCTypes, TypedSuccessUsesTheEngineCodec) {
  struct Result {
    int64_t height = 0;
    std::string note;
    static auto JSONFields() {
      return std::tuple{engine::libs::json::Field("height", &Result::height),
                        engine::libs::json::Field("note", &Result::note)};
    }
  };
  const auto r = NewRPCSuccessResponse(JSONRPCID::Int(1), Result{5, "a>b"});
  EXPECT_EQ(MarshalResponse(r), R"({"jsonrpc":"2.0","id":1,"result":{"height":"5","note":"a\u003eb"}})");
}

// The map is given b before a and the output has a first, because std::map sorts its keys. The
// int64 2 comes out quoted, while the int32 3 below stays a plain number.
TEST(JSONRPCTypes, ClientRequestBuilders) {
  auto m = MapToRequest(JSONRPCID::Int(1), "block", {{"b", Param(int64_t{2})}, {"a", Param(std::string("x"))}});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(MarshalRequest(*m), R"({"jsonrpc":"2.0","id":1,"method":"block","params":{"a":"x","b":"2"}})");
  // No parameters must still give an empty object, and an empty array below, instead of the null
  // that empty Params text would be written as.
  auto empty = MapToRequest(JSONRPCID::Int(1), "health", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Params, "{}");
  auto a = ArrayToRequest(JSONRPCID::Str("q"), "tx", {Param(true), Param(int32_t{3})});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Params, "[true,3]");
  auto none = ArrayToRequest(JSONRPCID::Str("q"), "tx", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Params, "[]");
}

TEST(JSONRPCTypes, TextForms) {
  // The params [1] are the bytes 5B 31 5D, hence 5B315D; the result 1 in the next check is the
  // single byte 31.
  EXPECT_EQ(NewRPCRequest(JSONRPCID::Int(5), "m", "[1]").String(), "RPCRequest{5 m/5B315D}");
  EXPECT_EQ(NewRPCSuccessResponseRaw(JSONRPCID::Str("a"), "1").String(), "RPCResponse{a 31}");
  EXPECT_EQ(RPCInternalError(JSONRPCID::Int(1), framework::errors::New("d")).String(),
            "RPCResponse{1 RPC error -32603 - Internal error: d}");
  EXPECT_EQ(RPCMethodNotFoundError(JSONRPCID::Int(1)).Error->Error(), "RPC error -32601 - Method not found");
}

TEST(JSONRPCTypes, ReadingResponses) {
  auto ok = ParseRPCResponse(R"({"jsonrpc":"2.0","id":"a","result":{"x":1}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->ID, JSONRPCID::Str("a"));
  EXPECT_EQ(ok->Result, R"({"x":1})");
  EXPECT_FALSE(ok->Error.has_value());
  auto err = ParseRPCResponse(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"m","data":"d"}})");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->ID.present());
  EXPECT_EQ(err->Error, (RPCError{-32700, "m", "d"}));
  // The identifier rules hold for responses too, so an id of 1.5 fails. The next line does the
  // same for an error code that is not a number.
  EXPECT_FALSE(ParseRPCResponse(R"({"id":1.5})").has_value());
  EXPECT_FALSE(ParseRPCResponse(R"({"error":{"code":"x"}})").has_value());
}

TEST(JSONRPCTypes, MalformedRequests) {
  // Each text fails for its own reason: an unclosed object, an array and a string in place of an
  // object, a numeric method, and an object as jsonrpc.
  for (const char* text : {"{", "[]", "\"x\"", R"({"id":1,"method":2})", R"({"id":1,"jsonrpc":{}})"}) {
    EXPECT_FALSE(ParseRPCRequest(text).has_value()) << text;
  }
  // The second item has no id. It must remain in the list as a notification, so the size is 2 and
  // not 1.
  auto batch = ParseRPCRequests(R"([{"id":1,"method":"a"},{"method":"n"}])");
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_FALSE((*batch)[1].ID.present());
  // A single bad id fails the batch, and a lone object is not taken as a batch of one.
  EXPECT_FALSE(ParseRPCRequests(R"([{"id":1.5,"method":"a"}])").has_value());
  EXPECT_FALSE(ParseRPCRequests(R"({"id":1,"method":"a"})").has_value());
}

TEST(JSONRPCTypes, FirstJSONValueLength) {
  // Each pair holds an input and the leading part that must be kept, including white space before
  // the value. The unclosed brace keeps its whole length, so that the parser can report it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":"}"} {"b":1})", R"({"a":"}"})"},
      {R"( [1,[2]]x)", R"( [1,[2]])"},
      {R"("a\"b" 1)", R"("a\"b")"},
      {"12 13", "12"},
      {"{", "{"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(in.substr(0, FirstJSONValueLength(in)), want) << in;
}

TEST(JSONRPCTypes, ShortestFloatText) {
  // The values lie on both sides of the layout limits: 123456.5 has exponent 5 and stays fixed
  // while 1.5e6 turns to exponent form, and 0.0001 stays fixed while 0.00001 turns.
  EXPECT_EQ(FormatFloatShortest(1.5), "1.5");
  EXPECT_EQ(FormatFloatShortest(1.5e6), "1.5e+06");
  EXPECT_EQ(FormatFloatShortest(123456.5), "123456.5");
  EXPECT_EQ(FormatFloatShortest(0.0001), "0.0001");
  EXPECT_EQ(FormatFloatShortest(0.00001), "1e-05");
}

TEST(JSONRPCTypes, ContextFallsBackToBackground) {
  // Neither an HTTP request nor a websocket connection is set, so both methods must take their
  // last branch, and the context must be usable and not ended.
  Context ctx;
  EXPECT_EQ(ctx.RemoteAddr(), "");
  ASSERT_NE(ctx.Ctx(), nullptr);
  EXPECT_FALSE(ctx.Ctx()->Err());
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::types
