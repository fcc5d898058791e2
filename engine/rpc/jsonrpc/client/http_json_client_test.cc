/*
 * Exercises Client end to end over real sockets: each test starts one or more local servers with a
 * scripted answer, makes a call, and compares the recorded request or the returned error text. The
 * covered paths are the request envelope, authentication, answer checks, size and time limits,
 * cancellation, Unix sockets and proxies. Exact texts often contain id 0, which holds because a
 * new Client counts from there. Tests that block a handler must release it before they can return.
 */
#include "engine/rpc/jsonrpc/client/http_json_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/rpc/jsonrpc/client/canned_server_test.h"
#include "engine/rpc/jsonrpc/client/proxy_test_util_test.h"
#include "framework/core/notification.h"

namespace engine::rpc::jsonrpc::client {
namespace {

using framework::core::Background;
using testing::Always;
using testing::CannedServer;
using testing::ProxyEnv;
using testing::Recorded;

// One JSON-RPC answer with the identifier and raw result.
std::string Answer(const std::string& id, const std::string& result) {
  // Both arguments are raw JSON: an id of "5" becomes a number, while "\"0\"" becomes a string
  // identifier.
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

// The answer echoes the request's identifier with the result "ok".
CannedServer::Answer EchoOK() {
  // Parses one request object, so it does not suit a batch, whose body is an array; a body that
  // does not parse is answered with a null id.
  return [](const Recorded& r) {
    auto req = types::ParseRPCRequest(r.body);
    return std::pair{200, Answer(req ? req->ID.String() : "null", R"("ok")")};
  };
}

std::shared_ptr<Client> NewClient(const std::string& remote) {
  auto c = Client::New(remote);
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return *c;
}

// Returns the error unchanged, so tests can still search its chain for a typed value.
Result<std::string> CallString(Client& c, const std::string& method, const Params& params = {}) {
  // Kept under its concrete type, because the pointer that Call returns has no `value` member.
  auto r = std::make_shared<TypedResult<std::string>>();
  auto out = c.Call(Background(), method, params, r);
  if (!out) return framework::errors::Fail(out.error());
  return *r->value;
}

TEST(JSONRPCClient, FirstCallSendsTheEnvelopeInOrder) {
  CannedServer node(EchoOK());
  auto c = NewClient(node.remote());
  auto r = CallString(*c, "status");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, "ok");
  // Stops the test before seen()[0] is read from an empty list.
  ASSERT_EQ(node.seen().size(), 1U);
  const Recorded got = node.seen()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/");
  EXPECT_EQ(got.body, R"({"jsonrpc":"2.0","id":0,"method":"status","params":{}})");
  EXPECT_EQ(got.content_type, "application/json");
  EXPECT_EQ(got.authorization, "");
}

TEST(JSONRPCClient, ParamsAreEncodedWithTheEngineCodecInKeyOrder) {
  CannedServer node(EchoOK());
  auto c = NewClient(node.remote());
  // Params is a std::map, so "a" is sent before "height" although it is written second here. The
  // 64-bit integer travels as the string "5", the boolean as a plain true.
  ASSERT_TRUE(CallString(*c, "block", {{"height", types::Param(int64_t{5})}, {"a", types::Param(true)}}));
  EXPECT_EQ(node.seen()[0].body, R"({"jsonrpc":"2.0","id":0,"method":"block","params":{"a":true,"height":"5"}})");
}

TEST(JSONRPCClient, BasicAuthWheneverUserOrPasswordIsSet) {
  struct Case {
    const char* userinfo;
    const char* header;  // base64 from python3's base64 module
  };
  const Case cases[] = {
      {"alice:s3cret@", "Basic YWxpY2U6czNjcmV0"},
      {"alice@", "Basic YWxpY2U6"},
      {"", ""},
  };
  CannedServer node(EchoOK());
  for (const Case& cs : cases) {
    // Built by hand rather than from remote(), because the user information has to go between the
    // scheme and the host.
    auto c = NewClient(std::string("http://") + cs.userinfo + "127.0.0.1:" + std::to_string(node.port()));
    ASSERT_TRUE(CallString(*c, "health"));
    // The server is shared by the cases, so the latest request is the one that belongs to this
    // case.
    EXPECT_EQ(node.seen().back().authorization, cs.header) << cs.userinfo;
  }
}

TEST(JSONRPCClient, AnswersAreCheckedBeforeDecoding) {
  const std::string prefix500 =
      "error in json rpc client, with http response metadata: (Status: 500 Internal Server Error, Protocol HTTP/1.1). ";
  const std::string prefix200 =
      "error in json rpc client, with http response metadata: (Status: 200 OK, Protocol HTTP/1.1). ";
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // The cases follow the order of the checks: error object, identifier value, identifier type,
  // missing identifier, then the result. The error with id 7 is reported as an RPC error, not as a
  // wrong ID.
  const Case cases[] = {
      {500, R"({"jsonrpc":"2.0","id":0,"error":{"code":-32603,"message":"Internal error","data":"boom"}})",
       prefix500 + "RPC error -32603 - Internal error: boom"},
      // The error object comes before the identifier check.
      {200, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})",
       prefix200 + "RPC error -32601 - Method not found"},
      {200, Answer("5", "\"ok\""), prefix200 + "wrong ID: response ID (5) does not match request ID (0)"},
      {200, Answer("\"0\"", "\"ok\""), prefix200 + "wrong ID: expected JSONRPCIntID, but got: types.JSONRPCStringID"},
      {200, R"({"jsonrpc":"2.0","result":"ok"})", prefix200 + "wrong ID: no ID"},
      {200, R"({"jsonrpc":"2.0","id":0})", prefix200 + "error unmarshalling result: cannot decode empty bytes"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.body);
    CannedServer node(Always(cs.status, cs.body));
    // Each case has its own client, so the request identifier is 0 every time, as the expected
    // texts assume.
    auto r = CallString(*NewClient(node.remote()), "status");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), cs.want);
  }
}

TEST(JSONRPCClient, BodyThatIsNotJSONGivesTheDecoderError) {
  // A gateway page is no JSON-RPC answer, but its 502 still reaches the caller through the error
  // prefix.
  CannedServer node(Always(502, "<html>bad gateway</html>"));
  auto r = CallString(*NewClient(node.remote()), "status");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with(
      "error in json rpc client, with http response metadata: (Status: 502 Bad Gateway, Protocol HTTP/1.1). "
      "error unmarshalling: "))
      << r.error().Message();
}

TEST(JSONRPCClient, ErrorObjectStaysReachable) {
  CannedServer node(Always(200, R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"m","data":"d"}})"));
  auto r = CallString(*NewClient(node.remote()), "status");
  ASSERT_FALSE(r.has_value());
  // Call has put the metadata prefix around the RPC error, so As has to find it further down the
  // chain.
  const auto* rpc = framework::errors::As<RPCErrorValue>(r.error());
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->rpc(), (types::RPCError{-32000, "m", "d"}));
}

TEST(JSONRPCClient, ResponseLimitRefusesALargerBody) {
  // The 200 characters alone are over the 64-byte limit set below, whatever the envelope adds.
  CannedServer node([](const Recorded& r) {
    auto req = types::ParseRPCRequest(r.body);
    return std::pair{200, Answer(req ? req->ID.String() : "null", "\"" + std::string(200, 'x') + "\"")};
  });
  auto c = NewClient(node.remote());
  // The limit belongs to the HTTP client, not to one call, so it stays in force until it is lifted
  // with nullopt below. The refusal comes from Post, hence the "post failed" prefix.
  c->http().SetMaxResponseBytes(64);
  auto r = CallString(*c, "status");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "post failed: response body exceeds 64 bytes");
  c->http().SetMaxResponseBytes(std::nullopt);
  EXPECT_TRUE(CallString(*c, "status").has_value());
}

TEST(JSONRPCClient, TransportFailureIsWrapped) {
  // The expected URL says http although the remote says tcp, because the client replaces that
  // scheme when it builds its address.
  auto r = CallString(*NewClient("tcp://127.0.0.1:1"), "status");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("post failed: Post \"http://127.0.0.1:1\": dial tcp 127.0.0.1:1: "))
      << r.error().Message();
}

TEST(JSONRPCClient, TimeoutEndsAStalledRequest) {
  // Shared ownership keeps the notification alive for both the handler and the test, whichever
  // finishes last.
  auto release = std::make_shared<framework::core::Notification>();
  CannedServer node([release](const Recorded&) {
    release->Wait();
    return std::pair{200, Answer("0", "\"late\"")};
  });
  // Client::New has no way to pass a timeout, so the HTTP client is built here, with the dialer
  // for the same remote.
  HTTPClientOptions opts;
  opts.Dial = *makeHTTPDialer(node.remote());
  opts.Timeout = std::chrono::milliseconds(200);
  auto c = Client::NewWithHTTPClient(node.remote(), std::make_shared<HTTPClient>(opts));
  ASSERT_TRUE(c.has_value());
  auto r = CallString(**c, "status");
  // Must come before the assertions: a failing ASSERT returns at once, and the server's destructor
  // would run while the handler still waits.
  release->Notify();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("Client.Timeout exceeded"), std::string::npos) << r.error().Message();
}

TEST(JSONRPCClient, CancelledContextEndsTheCall) {
  auto release = std::make_shared<framework::core::Notification>();
  auto arrived = std::make_shared<framework::core::Notification>();
  CannedServer node([release, arrived](const Recorded&) {
    arrived->Notify();
    release->Wait();
    return std::pair{200, Answer("0", "\"late\"")};
  });
  auto c = NewClient(node.remote());
  auto [ctx, cancel] = framework::core::WithCancel(Background());
  // Waiting for `arrived` makes sure that the request is in flight when it is cancelled; without
  // it, the cancel could come before the POST. `cancel` is copied into the lambda because it is a
  // structured binding.
  std::thread t([&, cancel = cancel] {
    arrived->Wait();
    cancel();
  });
  auto r = c->Call(ctx, "status", {}, std::make_shared<TypedResult<std::string>>());
  // A std::thread that is still joinable when destroyed ends the process, so the join comes before
  // any assertion that can return.
  t.join();
  release->Notify();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "post failed: Post \"http://127.0.0.1:" + std::to_string(node.port()) +
                                     "\": context canceled");
}

TEST(JSONRPCClient, UnixSocketRemotePostsToTheTrimmedHost) {
  // The process id keeps test processes running at the same time apart, and the unlink removes a
  // socket file left by an earlier run.
  const std::string path = "/tmp/qv-rpcclient-" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  {
    // The inner scope closes the server before the last unlink removes its file.
    CannedServer node(EchoOK(), "unix://" + path);
    auto c = NewClient("unix://" + path);
    // Slashes turn into dots to give a usable host name: /tmp/a.sock becomes .tmp.a.sock. That
    // name appears in the URL and the Host header, while the dialer connects to the real path.
    EXPECT_EQ(c->address(), "http://" + std::string(".tmp.qv-rpcclient-") + std::to_string(::getpid()) + ".sock");
    auto r = CallString(*c, "status");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(node.seen()[0].host, ".tmp.qv-rpcclient-" + std::to_string(::getpid()) + ".sock");
  }
  ::unlink(path.c_str());
}

TEST(JSONRPCClient, HTTPProxyFromTheEnvironmentSeesThePost) {
  CannedServer node(EchoOK());
  // This proxy forwards nothing: it answers by itself, which is why the node must see no request.
  CannedServer proxy(EchoOK());
  {
    ProxyEnv env("http://127.0.0.1:" + std::to_string(proxy.port()), nullptr);
    ASSERT_TRUE(CallString(*NewClient(node.remote()), "status").has_value());
  }
  ASSERT_EQ(proxy.seen().size(), 1U);
  // A request sent through an HTTP proxy carries the absolute URL as its target; sent directly, it
  // would be just "/".
  EXPECT_EQ(proxy.seen()[0].target, "http://127.0.0.1:" + std::to_string(node.port()) + "/");
  EXPECT_TRUE(node.seen().empty());
  {
    // The node's address is the second entry, after a comma and a space, so this also checks how
    // the list is split. The proxy's count must then stay at 1.
    ProxyEnv env("http://127.0.0.1:" + std::to_string(proxy.port()), "example.org, 127.0.0.1");
    ASSERT_TRUE(CallString(*NewClient(node.remote()), "status").has_value());
  }
  EXPECT_EQ(proxy.seen().size(), 1U);
  EXPECT_EQ(node.seen().size(), 1U);
}

TEST(JSONRPCClient, ProxySelectionFollowsCurl) {
  struct Case {
    const char* url;
    const char* no_proxy;
    bool proxied;
  };
  // An entry matches the host itself or whole labels at its end: "example.org" covers
  // a.example.org but not xexample.org. Case is ignored, "*" exempts every host and an empty list
  // exempts none.
  const Case cases[] = {
      {"http://a.example.org:1/", "", true},          {"http://a.example.org:1/", "example.org", false},
      {"http://a.example.org:1/", ".example.org", false}, {"http://xexample.org:1/", "example.org", true},
      {"http://a.example.org:1/", "*", false},         {"http://A.EXAMPLE.ORG:1/", "a.example.org", false},
  };
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  for (const Case& cs : cases) {
    ::setenv("no_proxy", cs.no_proxy, 1);
    // The environment is shared by the whole process. EXPECT does not return on failure, so the
    // unsetenv calls after the loop still run.
    EXPECT_EQ(ProxyForURL(cs.url).has_value(), cs.proxied) << cs.url << " " << cs.no_proxy;
  }
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  EXPECT_FALSE(ProxyForURL("http://a.example.org:1/").has_value());
}

TEST(JSONRPCClient, IdentifiersGrowFromZeroAcrossCallsAndBatches) {
  CannedServer node([](const Recorded& r) {
    // A body starting with "[" is the batch. Its answer can name fixed identifiers because the two
    // single calls took 0 and 1, which leaves 2, 3 and 4.
    if (!r.body.starts_with("[")) return EchoOK()(r);
    return std::pair{200, "[" + Answer("2", "\"a\"") + "," + Answer("3", "\"b\"") + "," + Answer("4", "\"c\"") + "]"};
  });
  auto c = NewClient(node.remote());
  ASSERT_TRUE(CallString(*c, "status"));
  ASSERT_TRUE(CallString(*c, "status"));
  auto batch = c->NewRequestBatch();
  // Identifiers are taken while queueing, not in Send, so a single call made between these would
  // leave a gap in the batch.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(batch->Call(Background(), "health", {}, std::make_shared<TypedResult<std::string>>()));
  ASSERT_TRUE(batch->Send(Background()).has_value());
  const auto seen = node.seen();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_NE(seen[1].body.find("\"id\":1,"), std::string::npos);
  EXPECT_EQ(seen[2].body, R"([{"jsonrpc":"2.0","id":2,"method":"health","params":{}},)"
                          R"({"jsonrpc":"2.0","id":3,"method":"health","params":{}},)"
                          R"({"jsonrpc":"2.0","id":4,"method":"health","params":{}}])");
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::client
