/*
 * Tests the JSON-RPC server from two sides. The first tests push hand-made requests through the
 * handler chain in memory and compare status, headers and body; the later ones open TCP, Unix and
 * TLS sockets to check listening, time-outs, the connection cap and shutdown. Both draw on one
 * route table whose routes end in known ways: a result, an error or a throw. A global call counter
 * lets a test prove that a refused request ran nothing. In the socket tests the server runs on
 * other threads, so results are passed through atomics or read after a join.
 */
#include "engine/rpc/jsonrpc/server/http_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::rpc::jsonrpc::server {
namespace {

using framework::errors::New;
using testing::HTTPClient;
using testing::TestServer;
namespace http = boost::beast::http;

// Counts runs of health and echo alone; the other routes leave it untouched. It is atomic because
// the socket tests run routes on the server's threads. Tests compare it before and after a request
// rather than with a fixed number, as it is never reset.
std::atomic<int> g_calls{0};

FuncMap Routes() {
  FuncMap m;
  // The empty map encodes as {}, the result the tests look for. Cacheable() without names makes a
  // successful answer cacheable however it is called.
  m["health"] = NewRPCFunc([](Context&) -> Result<std::map<std::string, int>> {
    ++g_calls;
    return std::map<std::string, int>{};
  }, "", Cacheable());
  // Not cacheable, so it serves as the counterpart to health in the cache test. Its one string
  // argument also gives the tests a parameter to get wrong.
  m["echo"] = NewRPCFunc([](Context&, std::string msg) -> Result<std::string> {
    ++g_calls;
    return msg;
  }, "msg");
  // Cacheable only when height is passed: a call without it succeeds with 99 but must carry no
  // cache header.
  m["block"] = NewRPCFunc([](Context&, std::optional<int64_t> height) -> Result<int64_t> {
    return height.value_or(99);
  }, "height", Cacheable("height"));
  // Returns its error, while the next three throw. All four must still end in a well-formed
  // JSON-RPC answer.
  m["fail"] = NewRPCFunc([](Context&) -> Result<int> { return framework::errors::Fail(New("it failed")); }, "");
  m["panic"] = NewRPCFunc([](Context&) -> Result<int> { throw framework::errors::Panic(New("boom")); }, "");
  m["throwint"] = NewRPCFunc([](Context&) -> Result<int> { throw 42; }, "");
  // Throws a finished response instead of an error. It is sent as it stands, so the caller sees
  // identifier 9 and status 200, not the -1 and 500 that the other throwing routes give over GET.
  m["throwresp"] = NewRPCFunc([](Context&) -> Result<int> {
    throw types::RPCServerError(types::JSONRPCID::Int(9), New("thrown"));
  }, "");
  m["remote"] = NewRPCFunc([](Context& ctx) -> Result<std::string> { return ctx.RemoteAddr(); }, "");
  // A websocket-only route: over plain HTTP it answers "Method not found", though the endpoint
  // page still lists it.
  m["subscribe"] = NewWSRPCFunc([](Context&, std::string) -> Result<bool> { return true; }, "query");
  return m;
}

// Built once, on first use, and shared by the tests. C++ makes the initialisation of a
// function-local static thread-safe, and the const reference keeps one test from changing the
// table for the next.
const FuncMap& SharedRoutes() {
  static const FuncMap m = Routes();
  return m;
}

// The whole chain as Serve builds it, without sockets.
class Chain {
 public:
  // The order of wrapping matters. The pre-checks sit outermost, so what they refuse reaches
  // neither the recovery layer nor a route, and its answer lacks the X-Server-Time header.
  explicit Chain(Config cfg = DefaultConfig()) {
    RegisterRPCFuncs(mux_, SharedRoutes(), engine::libs::log::NewNopLogger());
    handler_ = PreChecksHandler(RecoverAndLogHandler(mux_.AsHandler(), engine::libs::log::NewNopLogger()), cfg);
  }
  // Runs one request to its end on the calling thread and returns the recorded answer. A set
  // body_error stands for a body that could not be read, such as one over the size limit.
  BufferedResponseWriter Do(const std::string& method, const std::string& target, const std::string& body = "",
                            Error body_error = {}) {
    Request r;
    r.method = method;
    r.SetTarget(target);
    // The angle brackets are there for the endpoint page, which has to escape the host before
    // putting it into HTML.
    r.headers = {{"Host", "node<1>:26657"}};
    r.body = body;
    r.body_error = std::move(body_error);
    r.remote_addr = "10.0.0.1:5000";
    BufferedResponseWriter w;
    handler_(w, r);
    return w;
  }

 private:
  ServeMux mux_;
  Handler handler_;
};

TEST(HTTPJSONRPCServer, StatusTable) {
  struct Case {
    std::string method, target, body;
    Error body_error;
    int status;
    std::string want;  // the whole body
  };
  const std::vector<Case> cases = {
      {"POST", "/", "", New("http: request body too large"), 400,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request","data":"error reading request body: http: request body too large"}})"},
      {"POST", "/", "{", {}, 500, ""},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"nope"})", {}, 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"query":"x"}})", {}, 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"msg":5}})", {}, 200, ""},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"fail"})", {}, 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error","data":"it failed"}})"},
      {"GET", "/echo?msg=abc", "", {}, 500, ""},
      {"GET", "/fail", "", {}, 500,
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"it failed"}})"},
      {"GET", "/subscribe?query=%22x%22", "", {}, 404,
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32601,"message":"Method not found"}})"},
      {"GET", "/panic", "", {}, 500,
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"boom"}})"},
      {"GET", "/throwint", "", {}, 500,
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"unknown panic"}})"},
      {"GET", "/throwresp", "", {}, 200,
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Server error","data":"thrown"}})"},
      {"GET", "/nowhere", "", {}, 404, "404 page not found\n"},
      {"GET", "/echo?msg=%22abc%22", "", {}, 200, R"({"jsonrpc":"2.0","id":-1,"result":"abc"})"},
  };
  // One chain serves every row, so the rows after /panic and /throwint also show that a throw
  // leaves the chain usable.
  Chain chain;
  for (const auto& c : cases) {
    auto w = chain.Do(c.method, c.target, c.body, c.body_error);
    EXPECT_EQ(w.status(), c.status) << c.method << " " << c.target << " " << c.body;
    // An empty want means the body is not compared here, only the status. Some of those rows are
    // looked at in part below.
    if (!c.want.empty()) {
      EXPECT_EQ(w.body(), c.want) << c.target << " " << c.body;
    }
  }
  // The rows whose data carries a decoder's text: the code and identifier.
  auto parse = chain.Do("POST", "/", "{");
  EXPECT_NE(parse.body().find(R"("code":-32700)"), std::string::npos);
  // A body that cannot be parsed yields no identifier to echo, so the field is left out altogether
  // rather than sent as null.
  EXPECT_EQ(parse.body().find(R"("id")"), std::string::npos);
  auto params = chain.Do("POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"msg":5}})");
  EXPECT_NE(params.body().find(R"("code":-32602)"), std::string::npos);
  EXPECT_NE(params.body().find("error converting json params to arguments: "), std::string::npos);
  // Arguments in a URL are JSON text: a bare abc is no JSON string and is refused, while %22abc%22
  // decodes to "abc" and passes. A GET has no identifier of its own, so its answers carry -1.
  auto uri = chain.Do("GET", "/echo?msg=abc");
  EXPECT_NE(uri.body().find(R"("id":-1,"error":{"code":-32602)"), std::string::npos);
  EXPECT_NE(uri.body().find("error converting http params to arguments: "), std::string::npos);
}

TEST(HTTPJSONRPCServer, Batches) {
  Chain chain;
  // Builds a call without params; call(2, "health") gives
  // {"jsonrpc":"2.0","id":2,"method":"health"}.
  auto call = [](int id, const std::string& method) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"("})";
  };
  // Without an id this is a notification: it gets no response, which changes the shape of a
  // batch's answer below.
  const std::string note = R"({"jsonrpc":"2.0","method":"health"})";

  auto empty = chain.Do("POST", "/", "[]");
  EXPECT_EQ(empty.status(), 200);
  EXPECT_EQ(empty.body(), "");

  // Identifiers 1 to 11, one call more than the default maximum of 10. The ternary leaves out the
  // comma before the first element.
  std::string eleven = "[";
  for (int i = 0; i < 11; ++i) eleven += (i ? "," : "") + call(i + 1, "health");
  eleven += "]";
  const int before = g_calls;
  auto big = chain.Do("POST", "/", eleven);
  EXPECT_EQ(big.status(), 200);
  EXPECT_EQ(big.body(),
            R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request","data":"batch request exceeds maximum (10) allowed number of requests"}})");
  EXPECT_EQ(big.GetHeader("X-Server-Time"), "");  // the pre-checks answer before the chain's header
  // The batch is refused as a whole: the first ten calls are not run either.
  EXPECT_EQ(g_calls, before);

  // A batch that yields one response is answered with the bare object, not with an array of one.
  auto one = chain.Do("POST", "/", "[" + call(1, "health") + "]");
  EXPECT_EQ(one.body(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(one.GetHeader("Cache-Control"), "public, max-age=86400");

  // What counts is the number of responses, not of requests: two go in, the notification gets
  // none, and the single one left is again a bare object.
  auto noted = chain.Do("POST", "/", "[" + note + "," + call(2, "health") + "]");
  EXPECT_EQ(noted.body(), R"({"jsonrpc":"2.0","id":2,"result":{}})");

  // Two responses make an array in request order. The failed call does not stop the second one,
  // but it costs the whole answer its cache header, although health alone would be cacheable.
  auto mixed = chain.Do("POST", "/", "[" + call(1, "nope") + "," + call(2, "health") + "]");
  EXPECT_EQ(mixed.body(),
            R"([{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}},{"jsonrpc":"2.0","id":2,"result":{}}])");
  EXPECT_EQ(mixed.GetHeader("Cache-Control"), "");

  // With nothing to answer, the body is empty rather than [].
  auto notes = chain.Do("POST", "/", "[" + note + "," + note + "]");
  EXPECT_EQ(notes.status(), 200);
  EXPECT_EQ(notes.body(), "");

  // One bad identifier refuses the whole batch before anything runs.
  const int before_bad = g_calls;
  // A fractional identifier is a decoding error, not a bad call. The first element is valid, so
  // the unchanged counter shows that decoding finishes before the first call runs.
  auto bad = chain.Do("POST", "/", "[" + call(1, "health") + R"(,{"jsonrpc":"2.0","id":1.5,"method":"health"}])");
  EXPECT_EQ(bad.status(), 500);
  EXPECT_NE(bad.body().find(R"("code":-32700)"), std::string::npos);
  EXPECT_EQ(g_calls, before_bad);

  // Eleven with the check off run.
  Config off = DefaultConfig();
  // Zero switches the limit off; it does not mean that no request is allowed.
  off.MaxRequestBatchSize = 0;
  Chain unlimited(off);
  auto all = unlimited.Do("POST", "/", eleven);
  // An array means the calls were answered; the refusal above is a single object and would start
  // with a brace.
  EXPECT_EQ(all.body().front(), '[');
}

TEST(HTTPJSONRPCServer, CacheHeader) {
  Chain chain;
  struct Case {
    std::string method, target, body;
    bool cached;
  };
  // The height rows pair up: left out, the answer is not cacheable; given, it is, even as 0 in the
  // URL, so a zero must not be taken for a missing value. Over POST the integer arrives as the
  // string "4".
  const std::vector<Case> cases = {
      {"GET", "/health", "", true},
      {"GET", "/block", "", false},  // the height must be given
      {"GET", "/block?height=0", "", true},
      {"GET", "/echo?msg=%22x%22", "", false},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"block"})", false},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"block","params":{"height":"4"}})", true},
      {"POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"health"})", true},
  };
  for (const auto& c : cases) {
    auto w = chain.Do(c.method, c.target, c.body);
    EXPECT_EQ(w.status(), 200) << c.target << c.body;
    // Compares two truth values, so a missing header fails a cached row and an unexpected one
    // fails the others. The max-age of 86400 seconds is one day.
    EXPECT_EQ(w.GetHeader("Cache-Control") == "public, max-age=86400", c.cached) << c.target << c.body;
  }
}

TEST(HTTPJSONRPCServer, ServerTimeHeader) {
  Chain chain;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A success, an unknown path and a recovered panic: the header has to be there however the
  // request ends.
  for (const char* target : {"/health", "/nowhere", "/panic"}) {
    auto w = chain.Do("GET", target);
    const std::string t(w.GetHeader("X-Server-Time"));
    ASSERT_FALSE(t.empty()) << target;
    // The header holds whole Unix seconds and now was read before the requests, so a few seconds
    // of slack keep a slow machine from failing the test.
    EXPECT_LE(std::abs(std::stoll(t) - now), 5) << target;
  }
  auto refused = chain.Do("POST", "/", "", New("http: request body too large"));
  EXPECT_EQ(refused.GetHeader("X-Server-Time"), "");
}

TEST(HTTPJSONRPCServer, ListOfEndpoints) {
  Chain chain;
  auto w = chain.Do("GET", "/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.GetHeader("Content-Type"), "text/html");
  const std::string& page = w.body();
  const size_t avail = page.find("Available endpoints:");
  const size_t args = page.find("Endpoints that require arguments:");
  ASSERT_NE(avail, std::string::npos);
  ASSERT_NE(args, std::string::npos);
  // The link has no scheme, and the host node<1> must appear escaped both in the href and in the
  // text.
  const size_t health = page.find(R"(<a href="//node&lt;1&gt;:26657/health">//node&lt;1&gt;:26657/health</a>)");
  ASSERT_NE(health, std::string::npos);
  // Position tells the sections apart: a route without arguments is listed before the second
  // heading, one with arguments after it.
  EXPECT_LT(health, args);
  const size_t echo = page.find(R"(<a href="//node&lt;1&gt;:26657/echo?msg=_">)");
  EXPECT_GT(echo, args);
  // The closing quote ties the search to the end of an href, as the link text is followed by a tag
  // instead.
  EXPECT_LT(page.find("/fail\""), page.find("/health\""));  // sorted by name
  EXPECT_NE(page.find("/subscribe?query=_"), std::string::npos);
}

// Passing a success response to the error writer is a mistake in the calling code, so it panics
// instead of sending a misleading answer.
TEST(HTTPJSONRPCServer, WritingAnErrorAnswerWithoutAnErrorIsAFault) {
  BufferedResponseWriter w;
  EXPECT_THROW((void)WriteRPCResponseHTTPError(w, 500, types::NewRPCSuccessResponseRaw(types::JSONRPCID::Int(1), "1")),
               framework::errors::Panic);
}

TEST(HTTPJSONRPCServer, ListenForms) {
  auto bare = Listen("127.0.0.1:26657", 0);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().Message(),
            "invalid listening address 127.0.0.1:26657 (use fully formed addresses, including the tcp:// or unix:// "
            "prefix)");
  // Port 0 lets the kernel pick a free port, and Addr() reports the one chosen. The next Listen
  // uses it to ask for a port that is certain to be taken while this listener is open.
  auto tcp = Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(tcp.has_value()) << tcp.error().Message();
  EXPECT_TRUE((*tcp)->Addr().starts_with("127.0.0.1:"));
  auto taken = Listen("tcp://" + (*tcp)->Addr(), 0);
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().Message().starts_with("failed to listen on " + (*tcp)->Addr() + ": "));
  (void)(*tcp)->Close();
}

// Fills the caller's mux and returns its handler. The tests declare the mux before the server, so
// it is destroyed after it.
Handler NodeHandler(ServeMux& mux) {
  RegisterRPCFuncs(mux, SharedRoutes(), engine::libs::log::NewNopLogger());
  return mux.AsHandler();
}

TEST(HTTPJSONRPCServer, ServesOverKeepAliveConnections) {
  ServeMux mux;
  TestServer server(NodeHandler(mux));
  HTTPClient c(server.port());
  // The same client sends every request, so the later ones show that the connection survives an
  // answer.
  for (int i = 0; i < 3; ++i) {
    auto r = c.Post(R"({"jsonrpc":"2.0","id":1,"method":"health"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(r.headers["Content-Type"], "application/json");
    EXPECT_TRUE(r.has("X-Server-Time"));
  }
  auto remote = c.Get("/remote");
  EXPECT_NE(remote.body.find("127.0.0.1:"), std::string::npos);
  // One byte over the limit: refused before any of it is decoded.
  auto big = c.Post(std::string(1000001, ' '));
  EXPECT_EQ(big.status, 400);
  EXPECT_NE(big.body.find(R"("code":-32600)"), std::string::npos);
  server.Stop();
  EXPECT_TRUE(server.served());
}

// One GET of health over an open stream of any kind.
template <typename S>
void ExpectHealthAnswer(S& s) {
  // 11 is Beast's notation for HTTP/1.1, which requires the Host header set next.
  http::request<http::string_body> req(http::verb::get, "/health", 11);
  req.set(http::field::host, "x");
  http::write(s, req);
  boost::beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), R"({"jsonrpc":"2.0","id":-1,"result":{}})");
}

TEST(HTTPJSONRPCServer, UnixSocket) {
  // The process id keeps test runs that go on at the same time from using one socket path.
  const std::string path = ::testing::TempDir() + "/jsonrpc_" + std::to_string(::getpid()) + ".sock";
  // Binding a Unix socket to an existing path fails, so a file left over under this name has to go
  // first.
  std::remove(path.c_str());
  auto l = Listen("unix://" + path, 0);
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  EXPECT_EQ((*l)->Addr(), path);
  ServeMux mux;
  Error served;
  // Serve blocks until the listener closes, hence the thread. Its result goes into a plain
  // variable, which may be read only after the join below.
  std::thread t([&] { served = Serve(*l, NodeHandler(mux), nullptr, DefaultConfig()); });
  boost::asio::io_context ioc;
  boost::asio::local::stream_protocol::socket s(ioc);
  s.connect(boost::asio::local::stream_protocol::endpoint(path));
  ExpectHealthAnswer(s);
  (void)(*l)->Close();
  t.join();
  EXPECT_TRUE(framework::errors::Is(served, ErrListenerClosed)) << served.Message();
  // Closed before serving began: the same.
  EXPECT_TRUE(framework::errors::Is(Serve(*l, NodeHandler(mux), nullptr, DefaultConfig()), ErrListenerClosed));
  std::remove(path.c_str());
}

TEST(HTTPJSONRPCServer, ServesTLS) {
  const std::string dir = ::testing::TempDir() + "/jsonrpc_tls_" + std::to_string(::getpid());
  const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
  // Makes a throwaway self-signed certificate with the openssl command, which must be installed.
  // Its messages are discarded, so a failure shows only as a non-zero exit status.
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -subj /CN=localhost -days 1 -keyout " + key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  auto l = Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(l.has_value());
  const std::string addr = (*l)->Addr();
  const auto port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  ServeMux mux;
  Error served;
  std::thread t([&] { served = ServeTLS(*l, NodeHandler(mux), cert, key, DefaultConfig(), nullptr); });
  boost::asio::io_context ioc;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
  // The certificate is self-signed and no authority vouches for it, so a verifying client would
  // give up in the handshake.
  tls.set_verify_mode(boost::asio::ssl::verify_none);
  boost::beast::ssl_stream<boost::asio::ip::tcp::socket> s(ioc, tls);
  // TCP has to be connected on the inner socket before the TLS handshake can run over it.
  s.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  s.handshake(boost::asio::ssl::stream_base::client);
  ExpectHealthAnswer(s);
  (void)(*l)->Close();
  t.join();
  // The close was asked for: its own error, which callers tell from a failure.
  EXPECT_TRUE(framework::errors::Is(served, ErrListenerClosed)) << served.Message();
  // Missing files end serving at once with an error.
  auto l2 = Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(l2.has_value());
  // Called on the test's own thread, without closing the listener: were the missing file not
  // noticed, this call would not return.
  const Error missing = ServeTLS(*l2, NodeHandler(mux), dir + "/none.pem", key, DefaultConfig(), nullptr);
  EXPECT_TRUE(missing);
  EXPECT_FALSE(framework::errors::Is(missing, ErrListenerClosed));
  std::system(("rm -rf " + dir).c_str());
}

// Reads until the server closes the connection; whether it did within
// `limit`.
bool ClosedWithin(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds limit, bool trickle) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The request is 243 bytes long, of which 200 are padding, so that sending it byte by byte far
  // outlasts the time-outs under test.
  const std::string header = "GET /health HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(200, 'a') + "\r\n\r\n";
  size_t sent = 0;
  // Without this, read_some would block on a quiet connection, and neither the deadline nor the
  // next byte would get its turn.
  s.non_blocking(true);
  // The deadline is checked once a round, so the wait can overrun it by one poll: a second when
  // trickling, a tenth of a second otherwise.
  while (std::chrono::steady_clock::now() < end) {
    if (trickle && sent < header.size()) {
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(header.data() + sent, 1), ec);
      // A failed write also means the server has closed its end.
      if (ec) return true;
      ++sent;
    }
    char buf[256];
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(buf), ec);
    // would_block means the connection is open with nothing to read. Another error, end of stream
    // included, counts as closed, while bytes that do arrive are dropped.
    if (ec && ec != boost::asio::error::would_block) return true;
    ::pollfd p{s.native_handle(), POLLIN, 0};
    ::poll(&p, 1, trickle ? 1000 : 100);  // a byte a second
  }
  return false;
}

// A server of health and one more route, with this write time-out.
struct ServerWithRoute {
  ServerWithRoute(const std::string& name, std::shared_ptr<const RPCFunc> rf, std::chrono::milliseconds write_timeout) {
    routes[name] = std::move(rf);
    // Tests need a quick route beside the one under study. A name of "health" would be overwritten
    // here.
    routes["health"] = SharedRoutes().at("health");
    RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
    Config cfg = DefaultConfig();
    cfg.WriteTimeout = write_timeout;
    server = std::make_unique<TestServer>(mux.AsHandler(), cfg);
  }
  uint16_t port() const { return server->port(); }
  // The order of these members matters: they are destroyed in reverse, so the server goes before
  // the mux and routes that its handler came from.
  FuncMap routes;
  ServeMux mux;
  std::unique_ptr<TestServer> server;
};

// Routes run on their connection's I/O thread; one that holds it must not
// stall the connections that share the thread.
TEST(HTTPJSONRPCServer, SlowRouteLeavesOtherClientsServed) {
  // Declared before the server because the route refers to them: they must still exist while the
  // server shuts down.
  std::atomic<bool> entered{false}, release{false};
  // The wait inside is bounded, so a failing test still ends, and the write time-out of 300
  // seconds is long enough to play no part.
  ServerWithRoute server("hold", NewRPCFunc([&](Context&) -> Result<bool> {
    entered = true;
    EXPECT_TRUE(framework::core::testing::WaitFor([&] { return release.load(); }));
    return true;
  }, ""), std::chrono::seconds(300));
  std::atomic<int> held_status{0};
  std::thread held([&] { held_status = HTTPClient(server.port()).Get("/hold").status; });
  // The other clients may start only once the route holds its thread; otherwise they could be
  // served before there is anything to stall them.
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return entered.load(); }));
  // Connections go to the I/O threads in turn: one of these shares the
  // held one's thread.
  const unsigned n = 2 * std::max(std::thread::hardware_concurrency(), 1u) + 1;
  std::atomic<unsigned> served{0};
  std::thread others([&] {
    // Each round opens a new connection and waits for its answer, so a single stalled one keeps
    // the count below n.
    for (unsigned i = 0; i < n; ++i) {
      if (HTTPClient(server.port()).Get("/health").status == 200) ++served;
    }
  });
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return served == n; }));
  EXPECT_EQ(held_status, 0);  // still held
  // Must come before the joins: the held client gets its answer only after the route returns.
  release = true;
  others.join();
  held.join();
  EXPECT_EQ(held_status, 200);
}

// The write time-out counts from the end of the request over the handler:
// a handler that overruns it gets its connection closed, with no answer.
TEST(HTTPJSONRPCServer, HandlerOverrunningTheWriteTimeoutLosesItsConnection) {
  ServerWithRoute server("slow", NewRPCFunc([](Context&) -> Result<bool> {
    // Work that takes three times the limit (not a wait for another thread).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return true;
  }, ""), std::chrono::milliseconds(200));
  HTTPClient c(server.port());
  // The connection ends before a response arrives, so the client's read throws instead of
  // returning a status.
  EXPECT_THROW(c.Get("/slow"), boost::system::system_error);
  // A handler within the limit is answered.
  EXPECT_EQ(HTTPClient(server.port()).Get("/health").status, 200);
}

TEST(HTTPJSONRPCServer, SlowHeadersAreCutAtTheReadTimeout) {
  Config cfg = DefaultConfig();
  // Bytes keep arriving a second apart, so a limit that began anew with each byte would never
  // fire. Being cut within five seconds shows that it covers the header as a whole.
  cfg.ReadTimeout = std::chrono::seconds(3);
  ServeMux mux;
  TestServer server(NodeHandler(mux), cfg);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  // The whole header would take some four minutes at this pace.
  EXPECT_TRUE(ClosedWithin(s, std::chrono::seconds(3 + 2), true));
}

TEST(HTTPJSONRPCServer, IdleKeepAliveClientsLeaveRoomUnderTheCap) {
  Config cfg = DefaultConfig();
  cfg.MaxOpenConnections = 50;
  ServeMux mux;
  TestServer server(NodeHandler(mux), cfg);
  // Declared after the server, so these clients close their connections before it is torn down.
  std::vector<std::unique_ptr<HTTPClient>> idle;
  for (int i = 0; i < 50; ++i) {
    idle.push_back(std::make_unique<HTTPClient>(server.port()));
    // Waiting for each answer makes sure the connection was accepted and counts towards the cap;
    // it then stays open and idle.
    ASSERT_EQ(idle.back()->Get("/health").status, 200);
  }
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> status{0};
  // Get blocks until the server has room, so it runs on a thread of its own while the test watches
  // the clock.
  std::thread late([&] {
    HTTPClient c(server.port());  // connects at once: the kernel's backlog holds it
    status = c.Get("/health").status;
  });
  // Room appears only when an idle connection is dropped. The answer must come within 11 seconds
  // but, as checked below, not before 5, which would mean the cap had let a 51st connection in.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return status != 0; }, std::chrono::seconds(11)));
  late.join();
  EXPECT_EQ(status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // it did wait for room
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
