// The REST gateway: path templates, query-string binding, its errors, the
// status mapping, the height header, and the JSON it answers.
#include "framework/server/api/gateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/codec/proto_codec.h"
#include "framework/codec/proto_json.h"
#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/wait_test.h"
#include "framework/errors/status.h"
#include "framework/server/api/server.h"
#include "framework/server/api/testutil_test.h"
#include "halvoro/bank/v1beta1/query.pb.h"

namespace framework::server::api {
namespace {

namespace bq = ::halvoro::bank::v1beta1;
using codec::HTTPRule;
using codec::Unary;

// Each method answers what it was asked, so that a test can see the binding
// through the whole call.
codec::ServiceDesc TestService(std::optional<int64_t>* seenHeight) {
  (void)seenHeight;
  // The methods are chosen for their templates: /t/meta beside /t/meta/{denom=**}, and
  // /t/balances/{address} beside a longer one ending in by_denom, so the tests can see which route
  // takes a path. SupplyOf is the one POST rule with a body.
  codec::ServiceDesc d;
  d.ServiceName = "halvoro.bank.v1beta1.Query";  // its descriptor, test handlers
  d.Metadata = "halvoro/bank/v1beta1/query.proto";
  d.Methods = {
      Unary<bq::QueryBalanceRequest, bq::QueryBalanceResponse>(
          "Balance",
          [](const core::RequestContextRef&, const bq::QueryBalanceRequest* r) -> errors::Result<bq::QueryBalanceResponse> {
            // The quotes in the message make the error answer escape them. The status itself is
            // code 5, which must come out as HTTP 404.
            if (r->denom() == "missing") return errors::Fail(errors::Status(errors::kGrpcNotFound, "no \"such\" denom"));
            // This error is made without a gRPC status, so it shows the fallback: code 2 under
            // HTTP 500.
            if (r->denom() == "plain") return errors::Fail(errors::New("a plain failure"));
            bq::QueryBalanceResponse resp;
            // One answer field carries both bindings: address "a" from the path and denom "stake"
            // from the query come back as "a|stake". The amount stays unset to show that it is
            // still written as "".
            resp.mutable_balance()->set_denom(r->address() + "|" + r->denom());
            return resp;
          },
          HTTPRule{"GET", "/t/balances/{address}/by_denom", ""}),
      Unary<bq::QueryAllBalancesRequest, bq::QueryAllBalancesResponse>(
          "AllBalances",
          [](const core::RequestContextRef&, const bq::QueryAllBalancesRequest*) -> errors::Result<bq::QueryAllBalancesResponse> {
            // An empty answer shows how unset fields are written: the repeated balances become [],
            // while the unset pagination message is left out, giving {"balances":[]}.
            return bq::QueryAllBalancesResponse();
          },
          HTTPRule{"GET", "/t/balances/{address}", ""}),
      Unary<bq::QueryDenomMetadataRequest, bq::QueryDenomMetadataResponse>(
          "DenomMetadata",
          [](const core::RequestContextRef&, const bq::QueryDenomMetadataRequest* r) -> errors::Result<bq::QueryDenomMetadataResponse> {
            bq::QueryDenomMetadataResponse resp;
            resp.mutable_metadata()->set_base(r->denom());
            return resp;
          },
          HTTPRule{"GET", "/t/meta/{denom=**}", ""}),
      Unary<bq::QueryDenomsMetadataRequest, bq::QueryDenomsMetadataResponse>(
          "DenomsMetadata",
          [](const core::RequestContextRef&, const bq::QueryDenomsMetadataRequest*) -> errors::Result<bq::QueryDenomsMetadataResponse> {
            return bq::QueryDenomsMetadataResponse();
          },
          HTTPRule{"GET", "/t/meta", ""}),
      Unary<bq::QuerySendEnabledRequest, bq::QuerySendEnabledResponse>(
          "SendEnabled",
          [](const core::RequestContextRef&, const bq::QuerySendEnabledRequest*) -> errors::Result<bq::QuerySendEnabledResponse> {
            return bq::QuerySendEnabledResponse();
          },
          HTTPRule{"GET", "/t/send_enabled", ""}),
      // No rule: not served.
      Unary<bq::QueryParamsRequest, bq::QueryParamsResponse>(
          "Params",
          [](const core::RequestContextRef&, const bq::QueryParamsRequest*) -> errors::Result<bq::QueryParamsResponse> {
            return bq::QueryParamsResponse();
          }),
      Unary<bq::QuerySupplyOfRequest, bq::QuerySupplyOfResponse>(
          "SupplyOf",
          [](const core::RequestContextRef&, const bq::QuerySupplyOfRequest* r) -> errors::Result<bq::QuerySupplyOfResponse> {
            bq::QuerySupplyOfResponse resp;
            // Echoes the bound denom, so a test can tell whether it came from the JSON body or
            // from the query string.
            resp.mutable_amount()->set_denom(r->denom());
            return resp;
          },
          HTTPRule{"POST", "/t/supply", "*"}),
  };
  return d;
}

// A router with the test service, a gateway over it, and a record of what the gateway asked of its
// context maker. The member order matters: router must be built before gw, which takes it in its
// initializer. The maker captures this, so a fixture must stay at its address while its gateway is
// in use.
struct GatewayFixture {
  std::optional<int64_t> height;
  // Goes true on the first context request and is not cleared by the fixture; a test that checks
  // it for several requests must reset it itself.
  bool called = false;
  std::shared_ptr<baseapp::GRPCQueryRouter> router = [] {
    auto r = std::make_shared<baseapp::GRPCQueryRouter>(codec::ProtoCodec());
    // Must happen before the gateway is built, because the constructor takes the routes from what
    // the router holds at that moment.
    r->RegisterService(TestService(nullptr));
    return r;
  }();
  Gateway gw{router, [this](std::optional<int64_t> h) -> errors::Result<core::RequestContextRef> {
               // Set ahead of the refusal below, so a call counts as having reached the maker even
               // when the maker fails.
               called = true;
               height = h;
               // Height 99 plays the part of a height that cannot be opened. Every other height is
               // accepted here, negative ones included, so any other height error seen in a test
               // comes from the gateway itself.
               if (h && *h == 99) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "height too high"));
               // A null context is enough, since the test handlers do not touch their context
               // argument.
               return core::RequestContextRef(nullptr);
             }};

  // Leaves the method at its default GET and sends no height header, so the maker is asked for the
  // latest state.
  Response Get(const std::string& path, const std::string& query = "") const {
    Request r;
    r.Path = path;
    r.Query = query;
    return gw.Handle(r);
  }
};

TEST(RestGateway, BindsPathAndQuery) {
  GatewayFixture f;
  // The wanted text shows some finer rules. The key "-_8" is the bits 111110 111111 111100, which
  // give the bytes 0xFB 0xFF, printed in octal as \373\377. The name "pagination.nope" is ignored,
  // yet walking to it has already created the parent, hence the empty "pagination { }". An empty
  // pair between two ampersands and a name without "=" are skipped as well.
  struct Case {
    std::string name, path, query, want;  // the bound request as text
  } cases[] = {
      {"one segment and a query value", "/t/balances/addr1/by_denom", "denom=stake",
       R"(address: "addr1" denom: "stake")"},
      {"path value wins over the query", "/t/balances/addr1/by_denom", "address=other&denom=x",
       R"(address: "addr1" denom: "x")"},
      {"dotted and typed values", "/t/balances/a", "pagination.limit=2&pagination.count_total=true&resolve_denom=1",
       R"(address: "a" pagination { limit: 2 count_total: true } resolve_denom: true)"},
      {"bytes key in base64, url-safe and unpadded", "/t/balances/a", "pagination.key=-_8",
       R"(address: "a" pagination { key: "\373\377" })"},
      {"unknown names are ignored", "/t/balances/a", "nope=1&pagination.nope=2&&x", R"(address: "a" pagination { })"},
      {"rest of the path, slash included", "/t/meta/ibc/ABC", "denom=other", R"(denom: "ibc/ABC")"},
      {"a colon stays in the value", "/t/meta/ibc/A:verb", "", R"(denom: "ibc/A:verb")"},
      {"escapes decoded", "/t/meta/a%2Fb%20c", "", R"(denom: "a/b c")"},
      {"repeated by repeating", "/t/send_enabled", "denoms=a&denoms=b+c", R"(denoms: "a" denoms: "b c")"},
      {"literal route before a template", "/t/meta", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.Path = c.path;
    r.Query = c.query;
    auto msg = f.gw.Bind(r);
    // Stops the test on a failed bind, as the message is dereferenced right after.
    ASSERT_TRUE(msg) << msg.error().Message();
    std::string got = (*msg)->ShortDebugString();
    EXPECT_EQ(got, c.want);
  }
  Request r;
  r.Path = "/t/meta";
  // The last case above expects an empty text, which any message without set fields would give.
  // The type name is what proves that /t/meta reached the literal route and not {denom=**} with an
  // empty rest.
  EXPECT_EQ((*f.gw.Bind(r))->GetDescriptor()->full_name(), "halvoro.bank.v1beta1.QueryDenomsMetadataRequest");
}

TEST(RestGateway, RefusesWhatDoesNotBind) {
  GatewayFixture f;
  // The cases separate three kinds of refusal. A path that matches a template but binds nothing or
  // a bad value is a 400: "/t/balances//by_denom" still matches, with an empty address. A path
  // that matches no template is a 404. A known path under another verb is a 501 with code 12.
  // Bodies are compared whole, so the wording and the key order are part of the check.
  struct Case {
    std::string name, method, path, query;
    int status;
    std::string body;
  } cases[] = {
      {"empty one-segment parameter", "GET", "/t/balances//by_denom", "", 400,
       R"({"code":3,"message":"missing parameter address","details":[]})"},
      {"empty rest parameter", "GET", "/t/meta/", "", 400,
       R"({"code":3,"message":"missing parameter denom","details":[]})"},
      {"bad integer", "GET", "/t/balances/a", "pagination.limit=-1", 400,
       R"({"code":3,"message":"invalid value \"-1\" for field \"limit\"","details":[]})"},
      {"bad flag", "GET", "/t/balances/a", "resolve_denom=yes", 400,
       R"({"code":3,"message":"invalid value \"yes\" for field \"resolve_denom\"","details":[]})"},
      {"message given a value", "GET", "/t/balances/a", "pagination=1", 400,
       R"({"code":3,"message":"invalid path: \"pagination\" is a message, not a value","details":[]})"},
      {"bad escape", "GET", "/t/balances/a", "denom=%zz", 400,
       R"({"code":3,"message":"invalid URL escape \"%zz\"","details":[]})"},
      {"not UTF-8 in a text field", "GET", "/t/meta/a%FF", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: denom, error: invalid UTF-8 in field \"denom\"","details":[]})"},
      {"cut escape", "GET", "/t/meta/a%2", "", 400, R"({"code":3,"message":"invalid URL escape \"%2\"","details":[]})"},
      {"no route", "GET", "/t/nothing", "", 404, R"({"code":5,"message":"Not Found","details":[]})"},
      {"method without a rule", "GET", "/halvoro.bank.v1beta1.Query/Params", "", 404,
       R"({"code":5,"message":"Not Found","details":[]})"},
      {"wrong verb", "POST", "/t/meta", "", 501, R"({"code":12,"message":"Method Not Allowed","details":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.Method = c.method;
    r.Path = c.path;
    r.Query = c.query;
    // The fixture is shared by all cases, so a context opened by one case would otherwise be
    // blamed on the next.
    f.called = false;
    Response resp = f.gw.Handle(r);
    EXPECT_EQ(resp.Status, c.status);
    EXPECT_EQ(resp.Body, c.body);
    EXPECT_FALSE(f.called);  // refused before any state is opened
  }
}

// The reflection service the router registers with its codecs is served
// over gRPC only: the gateway mounts no route for it.
TEST(RestGateway, MountsNoRouteForTheReflectionService) {
  auto router = std::make_shared<baseapp::GRPCQueryRouter>(codec::ProtoCodec());
  // Setting the registry is what makes the router register its reflection service.
  router->SetInterfaceRegistry(codec::types::NewInterfaceRegistry());
  // Proves that the service is present in the router. Without this, the 404s below would also pass
  // if it had never been registered.
  ASSERT_NE(router->Method("/halvoro.base.reflection.v1beta1.ReflectionService/ListAllInterfaces"), nullptr);
  Gateway gw{router, [](std::optional<int64_t>) -> errors::Result<core::RequestContextRef> {
               return core::RequestContextRef(nullptr);
             }};
  for (const char* path : {"/halvoro/base/reflection/v1beta1/interfaces",
                           "/halvoro/base/reflection/v1beta1/interfaces/halvoro.crypto.PubKey/implementations"}) {
    Request r;
    r.Path = path;
    EXPECT_EQ(gw.Handle(r).Status, 404) << path;
  }
}

TEST(RestGateway, AnswersJSONStatusesAndHeight) {
  GatewayFixture f;
  // Every field written, names as declared.
  Response ok = f.Get("/t/balances/a/by_denom", "denom=stake");
  EXPECT_EQ(ok.Status, 200);
  // The amount was not set by the handler but is still written, as an empty string.
  EXPECT_EQ(ok.Body, R"({"balance":{"denom":"a|stake","amount":""}})");
  // Without a height header there is nothing to echo, and the maker is given no height.
  EXPECT_FALSE(ok.BlockHeight);
  EXPECT_FALSE(f.height);
  EXPECT_EQ(f.Get("/t/balances/a").Body, R"({"balances":[]})");

  Response nf = f.Get("/t/balances/a/by_denom", "denom=missing");
  EXPECT_EQ(nf.Status, 404);
  EXPECT_EQ(nf.Body, R"({"code":5,"message":"no \"such\" denom","details":[]})");
  Response plain = f.Get("/t/balances/a/by_denom", "denom=plain");
  EXPECT_EQ(plain.Status, 500);
  EXPECT_EQ(plain.Body, R"({"code":2,"message":"a plain failure","details":[]})");

  Request h;
  h.Path = "/t/meta/x";
  // The header travels as text and is parsed for the maker: "12" arrives there as the number 12
  // and is echoed as the string "12".
  h.BlockHeight = "12";
  Response at = f.gw.Handle(h);
  EXPECT_EQ(at.Status, 200);
  EXPECT_EQ(at.BlockHeight, std::optional<std::string>("12"));
  EXPECT_EQ(f.height, std::optional<int64_t>(12));
  h.BlockHeight = "99";
  // The header parses, so this refusal is the maker's own status passed through to the body.
  EXPECT_EQ(f.gw.Handle(h).Body, R"({"code":3,"message":"height too high","details":[]})");
  // The fixture's maker would accept -1, so the error must come from the gateway's reading of the
  // header, which quotes the value it refused.
  h.BlockHeight = "-1";
  Response bad = f.gw.Handle(h);
  EXPECT_EQ(bad.Status, 400);
  EXPECT_EQ(bad.Body, R"({"code":3,"message":"invalid height header \"x-halvoro-block-height\": \"-1\"","details":[]})");

  // A rule with body "*" reads the JSON body and not the query string.
  Request post;
  post.Method = "POST";
  post.Path = "/t/supply";
  // The query and the body name different denoms, so the answer shows which of them was read.
  post.Query = "denom=fromquery";
  post.Body = R"({"denom":"frombody"})";
  EXPECT_EQ(f.gw.Handle(post).Body, R"({"amount":{"denom":"frombody","amount":""}})");
  // An object that is opened and not closed is no valid JSON, so the body fails to decode.
  post.Body = "{";
  EXPECT_EQ(f.gw.Handle(post).Status, 400);
}

using testing::Exchange;

TEST(RestGateway, ServesOverHTTP) {
  auto f = std::make_shared<GatewayFixture>();
  // Shares ownership of the whole fixture while pointing at its gateway. As long as the server
  // holds gw, the fixture that the context maker writes to stays alive too.
  auto gw = std::shared_ptr<const Gateway>(f, &f->gw);
  Server server(gw, core::NewNopLogger());
  auto [ctx, cancel] = core::WithCancel(core::Background());
  config::Config cfg = config::DefaultConfig();
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real port is
  // read back from the server below.
  cfg.API.Address = "tcp://127.0.0.1:0";
  errors::Error served;
  // Start runs until its context is cancelled, so it needs a thread of its own. The context is
  // copied into the lambda, and served is written there and may be read only after the join.
  std::thread serving([&, ctx = ctx] { served = server.Start(ctx, cfg); });
  // The address stays empty until the server listens; connecting before that would fail.
  ASSERT_TRUE(core::testing::WaitFor([&] { return !server.Addr().empty(); }));
  const std::string addr = server.Addr();
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));

  // The escaped slash stays inside the segment; repeated names arrive as
  // sent; the height header comes back.
  std::string got = Exchange(port,
                             "GET /t/meta/ibc%2FA:b?x=1&x=2 HTTP/1.1\r\nHost: t\r\n"
                             "X-Halvoro-Block-Height: 7\r\nConnection: close\r\n\r\n");
  // A search for the last match starting at position 0 is a prefix test: it can match at the very
  // start of the answer or not at all.
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  EXPECT_NE(got.find("Content-Type: application/json"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Halvoro-Block-Height: 7"), std::string::npos) << got;
  // The path's "ibc%2FA:b" comes back as "ibc/A:b": the escape is decoded and the colon kept. The
  // unknown query name x has no effect.
  EXPECT_NE(got.find(R"({"metadata":{"description":"","denom_units":[],"base":"ibc/A:b",)"), std::string::npos) << got;
  EXPECT_EQ(f->height, std::optional<int64_t>(7));

  // The literal template has no place for a further segment, so the extra "/x" matches no route.
  got = Exchange(port, "GET /t/send_enabled/x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 404", 0), 0u) << got;
  const std::string body = R"({"denom":"posted"})";
  got = Exchange(port, "POST /t/supply HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_NE(got.find(R"({"amount":{"denom":"posted","amount":""}})"), std::string::npos) << got;
  // The order is fixed: cancelling ends Start, the join waits for it, and only then can served be
  // read.
  cancel();
  serving.join();
  // A cancelled context is a normal stop, not an error, and closing the server afterwards must
  // succeed as well.
  EXPECT_FALSE(served) << served.Message();
  EXPECT_FALSE(server.Close());
}

// The direct writer of common answers agrees with the general protobuf
// JSON writer, which serves whatever the direct one declines.
TEST(RestGateway, ResponseJSONAgreesWithTheGeneralWriter) {
  bq::QueryAllBalancesResponse all;
  auto* c = all.add_balances();
  c->set_denom("stake");
  c->set_amount("12");
  all.add_balances()->set_denom("ibc/ABC");
  // The length is given because the key begins with a zero byte, at which a plain C string would
  // end. The four bytes 00 FF 2F 2B are "AP8vKw==" in base64, so padding is covered too.
  all.mutable_pagination()->set_next_key(std::string("\x00\xff/+", 4));
  // The largest unsigned 64-bit value must be written in full and as a string; a signed conversion
  // would turn it into -1.
  all.mutable_pagination()->set_total(18446744073709551615ull);
  bq::QueryDenomMetadataResponse md;
  md.mutable_metadata()->set_base("ustake");
  auto* u = md.mutable_metadata()->add_denom_units();
  u->set_denom("stake");
  // The largest unsigned 32-bit value, which a signed conversion would also show as -1.
  u->set_exponent(4294967295u);
  u->add_aliases("a");
  u->add_aliases("b");
  bq::QueryDenomMetadataResponse escaped = md;
  // Gathers characters on which two JSON writers could differ: a quote, a backslash, a line break,
  // a non-ASCII letter, characters with meaning in HTML, and DEL. It is set on a copy, so the
  // plain message is compared as well.
  escaped.mutable_metadata()->set_description("<\"\\\n\u00e9&'=\x7f>");
  bq::QueryParamsResponse params;
  params.mutable_params()->set_default_send_enabled(true);
  bq::QuerySendEnabledResponse se;
  se.add_send_enabled()->set_denom("a");
  // The default instance adds the case of a message with nothing set.
  const google::protobuf::Message* cases[] = {&all, &md, &escaped, &params, &se, &bq::QueryBalanceResponse::default_instance()};
  for (const auto* m : cases) {
    SCOPED_TRACE(m->ShortDebugString());
    auto want = codec::ProtoMarshalJSON(*m);
    // The general writer's output is the reference; the test holds the direct writer to it byte
    // for byte.
    ASSERT_TRUE(want);
    EXPECT_EQ(ResponseJSON(*m).value(), *want);
  }
}

TEST(RestGateway, StatusMapping) {
  // Covers the codes 0 to 16 that gRPC defines, plus 17 as a sample of an unknown code, which must
  // fall back to 500. Several codes share a status, such as 6 and 10 on 409, so the HTTP status
  // alone does not identify the gRPC code.
  struct Case {
    uint32_t code;
    int http;
  } cases[] = {{0, 200},  {1, 499},  {2, 500},  {3, 400},  {4, 504},  {5, 404},  {6, 409},  {7, 403}, {8, 429},
               {9, 400},  {10, 409}, {11, 400}, {12, 501}, {13, 500}, {14, 503}, {15, 500}, {16, 401}, {17, 500}};
  for (const auto& c : cases) EXPECT_EQ(HTTPStatusOf(c.code), c.http) << c.code;
}

}  // namespace
}  // namespace framework::server::api
