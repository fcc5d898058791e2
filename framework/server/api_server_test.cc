// The API server over the assembled application: the gateway through the
// node's gRPC server (or an ACI query client when gRPC is off), the engine
// serving's limits, the metrics route and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "framework/client/zarv_rpc_test_util.h"
#include "framework/core/base64.h"
#include "framework/core/wait_test.h"
#include "framework/server/api/server.h"
#include "framework/server/api/testutil_test.h"
#include "framework/server/node_testutil_test.h"
#include "framework/server/swagger.h"
#include "framework/client/docs/swagger.h"
#include "framework/telemetry/metrics.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "halvoro/base/reflection/v2alpha1/reflection.pb.h"

namespace framework::server {
namespace {

namespace bq = ::halvoro::bank::v1beta1;
using testing::NodeApp;
using testing::TaskThreads;

int PortOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

// The head and body of an HTTP answer.
struct Answer {
  // Stays 0 when the text is no HTTP/1.1 answer, such as Exchange's "connect failed", so a status
  // check then fails with a plain mismatch.
  int status = 0;
  std::string head, body;
  // Matches one complete header line, name and value, with exact letter case. The CRLF on both
  // sides stops a prefix or a longer value from matching, and it relies on Parse leaving the last
  // line's CRLF in head.
  bool HasHeader(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

// Splits at the first blank line. Without one, the whole text becomes the head and the body stays
// empty.
Answer Parse(const std::string& raw) {
  Answer a;
  const size_t end = raw.find("\r\n\r\n");
  // The two extra bytes keep the CRLF that ends the last header line; without them HasHeader could
  // not find that line.
  a.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  // "HTTP/1.1 " is nine characters long, so the three-digit code starts at offset 9.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(raw.substr(9, 3));
  return a;
}

// One node: the application at height 6, its gRPC server and its API
// server, each a task of one group.
class APIServer : public ::testing::Test {
 protected:
  APIServer() : node_(6) {}
  // The servers' tasks end before the servers go.
  ~APIServer() override { tasks_.CancelAndJoin(); }

  // Starts both servers and returns once they can be reached, with port_ set for Send. `routes`
  // may add handlers or telemetry to the API server. It returns void because the ASSERT macros
  // leave the enclosing function with a plain return.
  void StartServers(config::Config cfg, std::function<void(api::Server&)> routes = {}) {
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the real API
    // port is read back from Addr() below.
    cfg.GRPC.Address = "127.0.0.1:0";
    cfg.API.Enable = true;
    cfg.API.Address = "tcp://127.0.0.1:0";
    // The gRPC server comes first because the API server is built from the client context and the
    // server pointer that this call returns.
    auto grpc = StartGrpcServer(tasks_.Ctx(), tasks_.Adder(), testing::NopServerContext(), node_.ClientContext(),
                                node_.Base(), cfg.GRPC);
    ASSERT_TRUE(grpc.has_value()) << grpc.error().Message();
    grpc_ = grpc->Server;
    api_ = std::make_unique<api::Server>(grpc->ClientCtx, core::NewNopLogger(), grpc->Server,
                                         node_.App->Base().GetGRPCQueryRouter());
    // Runs before the Start task is added, so the routes are in place when the first request can
    // arrive.
    if (routes) routes(*api_);
    // The config is captured by value because the task runs on after this function returns.
    // Capturing `this` holds because the destructor joins the tasks.
    tasks_.Adder()([this, cfg] {
      auto err = api_->Start(tasks_.Ctx(), cfg);
      // Set strictly after Start returns, so a handler that sees true has proof that Start did not
      // wait for it.
      appClosed_.store(true);  // what the start command does next
      return err;
    });
    // Start runs on another thread, and the address is empty until the server listens; reading the
    // port earlier would parse an empty string.
    ASSERT_TRUE(core::testing::WaitFor([&] { return !api_->Addr().empty(); }));
    port_ = PortOf(api_->Addr());
    // The pointer is null when the config turns gRPC off, and then there is no port to wait for.
    if (grpc->Server) {
      ASSERT_TRUE(core::testing::WaitFor([&] { return grpc->Server->Port() != 0; }));
    }
  }

  // Needs port_, so a server must have been started first. The request has to ask for the
  // connection to be closed, since Exchange reads until the peer closes it.
  Answer Send(const std::string& request) { return Parse(api::testing::Exchange(port_, request)); }

  std::string BalancePath() const {
    return "/halvoro/bank/v1beta1/balances/" + node_.Bob.Text + "/by_denom?denom=stake";
  }

  // Members are destroyed in reverse order: api_ and grpc_ would go before tasks_, while tasks
  // still use them, which is why the destructor joins explicitly. The node goes after all of
  // these, as the servers read its application.
  NodeApp node_;
  TaskThreads tasks_;
  std::shared_ptr<grpc::Server> grpc_;
  std::unique_ptr<api::Server> api_;
  // Written by the Start task and read by request handlers on other threads, hence atomic.
  std::atomic<bool> appClosed_{false};
  int port_ = 0;
};

TEST_F(APIServer, CurlReadsABalanceAtAHeightByHeader) {
  StartServers(config::DefaultConfig());
  struct Case {
    std::string header, amount, height;
  };
  // Bob received 100 at height 2; the header's letter case does not matter.
  for (const Case& c : {Case{"x-halvoro-block-height: 5", "100", "5"}, Case{"X-HALVORO-BLOCK-HEIGHT: 1", "0", "1"},
                        Case{"", "100", "6"}}) {
    SCOPED_TRACE(c.header);
    // -i puts the status line and headers in front of the body, which is the form Parse expects;
    // -s keeps the progress meter out of the output.
    std::string cmd = "curl -s -i --max-time 60";
    // The empty case sends no height header and is answered at the latest height, 6.
    if (!c.header.empty()) cmd += " -H '" + c.header + "'";
    cmd += " 'http://127.0.0.1:" + std::to_string(port_) + BalancePath() + "'";
    Answer a = Parse(testing::RunCommand(cmd));
    ASSERT_EQ(a.status, 200) << a.head << a.body;
    // The raw string pieces join around the amount: "100" gives
    // {"balance":{"denom":"stake","amount":"100"}}.
    EXPECT_EQ(a.body, R"({"balance":{"denom":"stake","amount":")" + c.amount + R"("}})");
    EXPECT_TRUE(a.HasHeader("X-Halvoro-Block-Height: " + c.height)) << a.head;
    // The height comes back under two names, once plain and once with the gateway's metadata
    // prefix, and both must agree.
    EXPECT_TRUE(a.HasHeader("Grpc-Metadata-X-Halvoro-Block-Height: " + c.height)) << a.head;
    EXPECT_NE(a.head.find("\r\nX-Server-Time: "), std::string::npos) << a.head;
  }
  // A header that is no height fails before any call, as a bad request.
  Answer bad = Send("GET " + BalancePath() + " HTTP/1.1\r\nHost: t\r\nx-halvoro-block-height: x1\r\n"
                    "Connection: close\r\n\r\n");
  EXPECT_EQ(bad.status, 500) << bad.head << bad.body;  // ErrInvalidRequest carries no gRPC code
  EXPECT_NE(bad.body.find("invalid height header"), std::string::npos) << bad.body;
}

TEST_F(APIServer, ABodyOverTheLimitGets400) {
  auto cfg = config::DefaultConfig();
  // The body below has 200 bytes, well past this limit of 64, and its Content-Length states its
  // true size.
  cfg.API.RPCMaxBodyBytes = 64;
  StartServers(cfg);
  const std::string big(200, 'x');
  Answer over = Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(big.size()) + "\r\nConnection: close\r\n\r\n" + big);
  EXPECT_EQ(over.status, 400) << over.head << over.body;
  EXPECT_NE(over.body.find("error reading request body"), std::string::npos) << over.body;
}

TEST_F(APIServer, ElevenBatchedRequestsGetTheBatchError) {
  StartServers(config::DefaultConfig());
  std::string batch = "[";
  // The comma goes before each element but the first, so the result is a valid JSON array of 11
  // calls, one more than the 10 allowed.
  for (int i = 0; i < 11; ++i) batch += std::string(i > 0 ? "," : "") + R"({"jsonrpc":"2.0","id":1,"method":"m"})";
  batch += "]";
  Answer a = Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(batch.size()) + "\r\nConnection: close\r\n\r\n" + batch);
  // The refusal is a JSON-RPC error carried in a successful HTTP answer, so the status alone does
  // not show it.
  EXPECT_EQ(a.status, 200) << a.head;
  EXPECT_NE(a.body.find("batch request exceeds maximum (10) allowed number of requests"), std::string::npos)
      << a.body;
}

TEST_F(APIServer, AnEmptyBodyLimitAdmitsOnlyEmptyBodies) {
  auto cfg = config::DefaultConfig();
  // Zero is a real limit here and does not mean "unlimited": the GET without a body passes, while
  // a single byte is already too much.
  cfg.API.RPCMaxBodyBytes = 0;
  StartServers(cfg);
  Answer empty = Send("GET " + BalancePath() + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(empty.status, 200) << empty.head << empty.body;
  Answer one = Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  EXPECT_EQ(one.status, 400) << one.head << one.body;
}

TEST_F(APIServer, StoppingWaitsForRunningRequests) {
  // sawClosed starts as true so that the test also fails if the handler never gets as far as
  // storing what it saw.
  std::atomic<bool> entered{false}, sawClosed{true};
  StartServers(config::DefaultConfig(), [&](api::Server& s) {
    s.HandlePrefix("/slow", [&](api::http::ResponseWriter& w, api::http::Request&) {
      entered.store(true);
      // Runs on past the cancellation and the listener's close.
      EXPECT_TRUE(core::testing::WaitFor([&] { return tasks_.Ctx()->Done()->IsDone(); }));
      // Exchange gives "connect failed" once the listener is closed. From here on the server takes
      // no new connections while this request is still running, which is the state under test.
      EXPECT_TRUE(core::testing::WaitFor([&] { return api::testing::Get(port_, "/").rfind("connect failed", 0) == 0; }));
      // The request still reads the application here.
      sawClosed.store(appClosed_.load());
      (void)w.Write("done");
    });
  });
  // Get blocks until the answer is complete, so it needs its own thread while this one stops the
  // server.
  std::thread client([&] { (void)api::testing::Get(port_, "/slow"); });
  // Cancelling before the handler has begun could close the listener first, and then no running
  // request would be there to wait for.
  ASSERT_TRUE(core::testing::WaitFor([&] { return entered.load(); }));
  const auto errs = tasks_.CancelAndJoin();
  client.join();
  EXPECT_FALSE(sawClosed.load());
  // Two results are expected, for the gRPC server's task and for the Start task added after it;
  // the latter must end without an error even though a request was running at the stop.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_FALSE(errs[1]) << errs[1].Message();
}

// A request that outlasts the HTTP serving's own grace after the close
// (5 s) but not the write timeout: Start still returns only after it, so
// the application it reads is closed after it too. (Start's own wait for
// running requests and the serving's join of its threads both hold it.)
TEST_F(APIServer, StoppingWaitsForARequestPastTheServingGrace) {
  auto cfg = config::DefaultConfig();
  // Longer than the 6 seconds the handler stays, so the write timeout does not end the request
  // before the wait is tested.
  cfg.API.RPCWriteTimeout = 10;
  // sawClosed starts as false here, which is also the wanted result, so `finished` is needed to
  // prove that the handler ran to its end.
  std::atomic<bool> entered{false}, finished{false}, sawClosed{false};
  StartServers(cfg, [&](api::Server& s) {
    s.HandlePrefix("/slow", [&](api::http::ResponseWriter& w, api::http::Request&) {
      entered.store(true);
      EXPECT_TRUE(core::testing::WaitFor([&] { return tasks_.Ctx()->Done()->IsDone(); }));
      // Runs 6 s past the cancellation, unless Start returns before.
      sawClosed.store(core::testing::WaitFor([&] { return appClosed_.load(); }, std::chrono::seconds(6)));
      (void)w.Write("done");
      finished.store(true);
    });
  });
  std::thread client([&] { (void)api::testing::Get(port_, "/slow"); });
  ASSERT_TRUE(core::testing::WaitFor([&] { return entered.load(); }));
  const auto errs = tasks_.CancelAndJoin();
  client.join();
  EXPECT_FALSE(sawClosed.load()) << "Start returned while the request ran";
  // Checked after the join, so the handler must have completed and not merely been abandoned.
  EXPECT_TRUE(finished.load());
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_FALSE(errs[1]) << errs[1].Message();
}

TEST_F(APIServer, MetricsRoute) {
  telemetry::Config tc;
  tc.Enabled = true;
  tc.PrometheusRetentionTime = 60;
  auto metrics = telemetry::New(tc);
  ASSERT_TRUE(metrics.has_value()) << metrics.error().Message();
  // Goes through the routes callback because the telemetry has to be set before Start runs.
  StartServers(config::DefaultConfig(), [&](api::Server& s) { s.SetTelemetry(*metrics); });
  struct Case {
    std::string method, query;
    int status;
    std::string contentType, body;
  };
  // The "%20text%20" row shows that spaces around the format are ignored: it gets the same JSON
  // content type as no format at all. An unknown format is refused, and its name is repeated in
  // the error.
  for (const Case& c : {
           Case{"GET", "?format=prometheus", 200, "text/plain; version=0.0.4; charset=utf-8", ""},
           Case{"GET", "?format=%20text%20", 200, "application/json", ""},
           Case{"GET", "", 200, "application/json", ""},
           Case{"GET", "?format=xml", 400, "application/json",
                R"({"error":"failed to gather metrics: unsupported metrics format: xml"})"},
       }) {
    SCOPED_TRACE(c.query);
    Answer a = Send(c.method + " /metrics" + c.query + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.status, c.status) << a.head << a.body;
    EXPECT_TRUE(a.HasHeader("Content-Type: " + c.contentType)) << a.head;
    // An empty expected body means "not compared", as gathered metrics differ from run to run.
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
  // Another method is not the metrics route: the gateway does not know it.
  Answer post = Send("POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(post.status, 404) << post.head << post.body;
}

// The engine RPC client's ACI query, as a fake: answers the bank balance
// of any request with 42 at height 7, and keeps what it was asked.
class FakeACI final : public client::testutil::UnimplementedZarvRPC {
 public:
  // Does the work of a Balance query without a node: decodes the request bytes, echoes the denom
  // and wraps the encoded response as an ACI query result. Bytes that do not decode give an error.
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef&, const std::string& path,
                                             const HexBytes& data, ACIQueryOptions opts) override {
    // The call comes from a serving thread while the test thread may read through Asked(), so both
    // take the lock.
    std::lock_guard lock(mu_);
    path_ = path;
    height_ = opts.Height;
    bq::QueryBalanceRequest req;
    if (!req.ParseFromString(data.Bytes())) return errors::Fail(errors::New("bad request bytes"));
    bq::QueryBalanceResponse resp;
    resp.mutable_balance()->set_denom(req.denom());
    resp.mutable_balance()->set_amount("42");
    ResultACIQuery a;
    a.Response.Msg.set_value(resp.SerializeAsString());
    // Differs from the height the test asks for, 3, so the header in the answer shows which of the
    // two the gateway reports.
    a.Response.Msg.set_height(7);
    return a;
  }
  // Returns copies made under the lock, so the caller holds nothing that a later query could
  // change.
  std::pair<std::string, int64_t> Asked() const {
    std::lock_guard lock(mu_);
    return {path_, height_};
  }

 private:
  mutable std::mutex mu_;
  mutable std::string path_;
  // -1 tells "never asked" apart from a query at height 0.
  mutable int64_t height_ = -1;
};

// Sets the server up by hand instead of through StartServers, because the fake must be put into
// the client context before the API server is built from it.
TEST_F(APIServer, WithoutGRPCTheGatewayQueriesThroughTheEngineClient) {
  auto cfg = config::DefaultConfig();
  cfg.GRPC.Enable = false;
  auto fake = std::make_shared<FakeACI>();
  cfg.API.Enable = true;
  cfg.API.Address = "tcp://127.0.0.1:0";
  client::Context cctx = node_.ClientContext();
  cctx.Client = fake;
  // The null pointer stands for the gRPC server, leaving the context's engine client as the way to
  // the bank query.
  api_ = std::make_unique<api::Server>(cctx, core::NewNopLogger(), nullptr, node_.App->Base().GetGRPCQueryRouter());
  tasks_.Adder()([this, cfg] { return api_->Start(tasks_.Ctx(), cfg); });
  ASSERT_TRUE(core::testing::WaitFor([&] { return !api_->Addr().empty(); }));
  port_ = PortOf(api_->Addr());
  Answer a = Send("GET " + BalancePath() + " HTTP/1.1\r\nHost: t\r\nx-halvoro-block-height: 3\r\n"
                  "Connection: close\r\n\r\n");
  ASSERT_EQ(a.status, 200) << a.head << a.body;
  EXPECT_EQ(a.body, R"({"balance":{"denom":"stake","amount":"42"}})");
  EXPECT_TRUE(a.HasHeader("X-Halvoro-Block-Height: 7")) << a.head;
  // The REST path has become the full gRPC method name, and the request's height header has become
  // the query option.
  EXPECT_EQ(fake->Asked(), std::make_pair(std::string("/halvoro.bank.v1beta1.Query/Balance"), int64_t{3}));
}

}  // namespace
}  // namespace framework::server

namespace framework::server {
namespace {

// The hand-framed gRPC-web form of a balance request.
std::string BalanceFrame(const std::string& address) {
  bq::QueryBalanceRequest req;
  req.set_address(address);
  req.set_denom("stake");
  const std::string m = req.SerializeAsString();
  // A gRPC message prefix: one flag byte, 0 for uncompressed data, then a four-byte big-endian
  // length. Setting just the last byte is enough for a short message: 50 bytes give 00 00 00 00
  // 32.
  std::string f(5, '\0');
  f[4] = static_cast<char>(m.size());  // below 256 bytes
  return f + m;
}

// `extra` is pasted in among the headers, so it must be empty or hold complete lines, each ending
// in CRLF.
std::string WebPost(const std::string& contentType, const std::string& body, const std::string& extra = "") {
  return "POST /halvoro.bank.v1beta1.Query/Balance HTTP/1.1\r\nHost: t\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

class GRPCWeb : public APIServer {};

TEST_F(GRPCWeb, AHandFramedPostGetsTheBalanceAndTheTrailer) {
  StartServers(config::DefaultConfig());
  Answer a = Send(WebPost("application/grpc-web+proto", BalanceFrame(node_.Bob.Text),
                          "x-halvoro-block-height: 1\r\n"));
  ASSERT_EQ(a.status, 200) << a.head;
  EXPECT_TRUE(a.HasHeader("Content-Type: application/grpc-web+proto")) << a.head;
  EXPECT_TRUE(a.HasHeader("x-halvoro-block-height: 1")) << a.head;
  // A data frame with the balance at height 1 (none yet), then the trailer.
  ASSERT_GE(a.body.size(), 5u);
  // A zero flag byte marks a data frame; the trailer frame further down has the top bit set
  // instead.
  ASSERT_EQ(a.body[0], '\0');
  // The cast matters where char is signed: a length of 128 or more would turn negative and then
  // into a huge size. Reading one byte assumes a response below 256 bytes.
  const size_t len = static_cast<uint8_t>(a.body[4]);
  bq::QueryBalanceResponse resp;
  ASSERT_TRUE(resp.ParseFromString(a.body.substr(5, len)));
  EXPECT_EQ(resp.balance().amount(), "0");
  const std::string trailer = a.body.substr(5 + len);
  const std::string want = "grpc-status:0\r\ngrpc-message:\r\n";
  ASSERT_EQ(trailer.size(), 5 + want.size());
  // The flag 0x80 marks the trailer, followed by its length: `want` is 30 bytes, so the prefix is
  // 80 00 00 00 1E. The explicit count of 4 keeps the zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(trailer.substr(0, 5), std::string("\x80\x00\x00\x00", 4) + static_cast<char>(want.size()));
  EXPECT_EQ(trailer.substr(5), want);

  // The latest height, in the text form.
  Answer t = Send(WebPost("application/grpc-web-text", core::Base64Encode(BalanceFrame(node_.Bob.Text))));
  ASSERT_EQ(t.status, 200) << t.head;
  auto raw = core::Base64Decode(t.body);
  ASSERT_TRUE(raw.has_value()) << t.body;
  // ParseFromString clears the message first, so nothing of the earlier "0" can remain in the
  // reused object.
  ASSERT_TRUE(resp.ParseFromString(raw->substr(5, static_cast<uint8_t>((*raw)[4]))));
  EXPECT_EQ(resp.balance().amount(), "100");
}

TEST_F(GRPCWeb, FailuresAreTrailerStatuses) {
  StartServers(config::DefaultConfig());
  struct Case {
    std::string name, path, body, status;
  };
  // "abc" is shorter than the five-byte prefix and gives status 3, invalid argument. A second
  // message in a unary call and an unknown method both give 12, unimplemented.
  for (const Case& c : {
           Case{"a body that does not frame", "/halvoro.bank.v1beta1.Query/Balance", "abc", "grpc-status:3"},
           Case{"two messages", "/halvoro.bank.v1beta1.Query/Balance",
                BalanceFrame(node_.Bob.Text) + BalanceFrame(node_.Bob.Text), "grpc-status:12"},
           Case{"a method nobody serves", "/no.Such/Method", BalanceFrame(node_.Bob.Text), "grpc-status:12"},
       }) {
    SCOPED_TRACE(c.name);
    std::string req = WebPost("application/grpc-web", c.body);
    // WebPost writes the Balance path; offset 5 skips "POST ", so exactly that path is exchanged
    // for the case's own.
    req.replace(5, std::string("/halvoro.bank.v1beta1.Query/Balance").size(), c.path);
    Answer a = Send(req);
    // The HTTP status stays 200 for failed calls too; the outcome of the call is found in the
    // trailer frame, inside the body.
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_NE(a.body.find(c.status), std::string::npos) << a.body;
  }
}

TEST_F(GRPCWeb, TheSamePostAsJSONReachesTheGateway) {
  StartServers(config::DefaultConfig());
  // Same path and same bytes as a working gRPC-web call. Just the content type differs, and it
  // decides whether the adapter or the gateway gets the request.
  Answer a = Send(WebPost("application/json", BalanceFrame(node_.Bob.Text)));
  EXPECT_EQ(a.status, 404) << a.head;
  EXPECT_EQ(a.body, R"({"code":5,"message":"Not Found","details":[]})");
}

TEST_F(GRPCWeb, NoAdapterWithoutBothSwitches) {
  auto cfg = config::DefaultConfig();
  // This one switch is turned off and the gRPC server still runs. The request then falls through
  // to the gateway, as its JSON content type shows.
  cfg.GRPCWeb.Enable = false;
  StartServers(cfg);
  Answer a = Send(WebPost("application/grpc-web", BalanceFrame(node_.Bob.Text)));
  EXPECT_EQ(a.status, 404) << a.head;
  EXPECT_TRUE(a.HasHeader("Content-Type: application/json")) << a.head;
}

// The parameter is the value of API.EnableUnsafeCORS.
class GRPCWebOrigin : public APIServer, public ::testing::WithParamInterface<bool> {};

TEST_P(GRPCWebOrigin, CrossOriginOnlyWithUnsafeCORS) {
  const bool unsafe = GetParam();
  auto cfg = config::DefaultConfig();
  cfg.API.EnableUnsafeCORS = unsafe;
  StartServers(cfg);
  Answer a = Send(WebPost("application/grpc-web", BalanceFrame(node_.Bob.Text), "Origin: https://w.example\r\n"));
  // The call is answered in both runs; the setting changes the allow-origin header, which browsers
  // check before a page may read the answer.
  EXPECT_EQ(a.status, 200);
  // Comparing with the parameter covers both sides: the header must be there when the setting is
  // on and absent when it is off.
  EXPECT_EQ(a.head.find("Access-Control-Allow-Origin: https://w.example") != std::string::npos, unsafe) << a.head;
}

INSTANTIATE_TEST_SUITE_P(GRPCWeb, GRPCWebOrigin, ::testing::Bool());

}  // namespace
}  // namespace framework::server

namespace framework::server {
namespace {

class SwaggerRoute : public APIServer {
 protected:
  void StartWithSwagger(bool swagger) {
    // Registers inside the routes callback, before Start. With `swagger` false the call must still
    // succeed.
    StartServers(config::DefaultConfig(), [&](api::Server& s) { ASSERT_FALSE(RegisterSwaggerAPI(s, swagger)); });
  }
  Answer Get(const std::string& path) {
    return Send("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }
};

TEST_F(SwaggerRoute, ServesTheViewerAndTheDescription) {
  StartWithSwagger(true);
  Answer index = Get("/swagger/");
  ASSERT_EQ(index.status, 200) << index.head;
  EXPECT_TRUE(index.HasHeader("Content-Type: text/html; charset=utf-8")) << index.head;
  EXPECT_EQ(index.body, client::docs::SwaggerUI().at("swagger-ui/index.html"));

  Answer bundle = Get("/swagger/swagger-ui-bundle.js");
  EXPECT_EQ(bundle.status, 200);
  // Comparing sizes keeps a failure message down to two numbers instead of two copies of the
  // script.
  EXPECT_EQ(bundle.body.size(), client::docs::SwaggerUI().at("swagger-ui/swagger-ui-bundle.js").size());

  Answer yaml = Get("/swagger/swagger.yaml");
  ASSERT_EQ(yaml.status, 200);
  EXPECT_NE(yaml.body.find("\"/halvoro/bank/v1beta1/balances/{address}/by_denom\":"), std::string::npos);

  struct Case {
    std::string path;
    int status;
    std::string bodyPart;
  };
  for (const Case& c : {
           Case{"/swagger/no-such.js", 404, "404 page not found"},
           Case{"/swagger/index.html", 301, ""},
           // Without the final slash the route does not match: the gateway
           // answers.
           Case{"/swagger", 404, R"({"code":5,"message":"Not Found","details":[]})"},
       }) {
    SCOPED_TRACE(c.path);
    Answer a = Get(c.path);
    EXPECT_EQ(a.status, c.status) << a.head;
    // An empty bodyPart is found at position 0 of whatever body comes back, so the redirect row
    // checks its status alone.
    EXPECT_NE(a.body.find(c.bodyPart), std::string::npos) << a.body;
  }
  // The relative target resolves against /swagger/index.html to /swagger/, the address that serves
  // the page.
  EXPECT_TRUE(Get("/swagger/index.html").HasHeader("Location: ./"));
}

TEST_F(SwaggerRoute, OffMeansNoRoute) {
  StartWithSwagger(false);
  Answer a = Get("/swagger/");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"code":5,"message":"Not Found","details":[]})");
}

// The description is YAML an independent reader accepts, OpenAPI 2.0 with
// the balance route's parameters.
TEST_F(SwaggerRoute, TheDescriptionParsesAsOpenAPI2) {
  // Builds the text straight from the node's query router, so no server has to be started.
  const std::string doc = SwaggerYAML(*node_.App->Base().GetGRPCQueryRouter());
  // The process id keeps test processes that share the temporary folder from overwriting each
  // other's file.
  const std::string file = ::testing::TempDir() + "/swagger-" + std::to_string(::getpid()) + ".yaml";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(doc.data(), 1, doc.size(), f);
    // The file has to be closed before the script runs, or buffered text might not have reached it
    // yet.
    std::fclose(f);
  }
  // The script stands in single quotes for the shell, so it may use double quotes only. Sending
  // stderr to the output makes a Python failure visible in the comparison below.
  const std::string out = testing::RunCommand(
      "/usr/bin/python3 -c 'import sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
      "op = d[\"paths\"][\"/halvoro/bank/v1beta1/balances/{address}/by_denom\"][\"get\"]; "
      "print(d[\"swagger\"], sorted((p[\"name\"], p[\"in\"]) for p in op[\"parameters\"]))' " +
      file + " 2>&1");
  std::remove(file.c_str());
  // The script sorts the parameters, so their order in the description does not matter.
  EXPECT_EQ(out, "2.0 [('address', 'path'), ('denom', 'query')]\n");
}

}  // namespace
}  // namespace framework::server

namespace framework::server {
namespace {

namespace rv = ::halvoro::base::reflection::v2alpha1;

// The application reflection service is reached over gRPC only: its
// methods carry the HTTP paths their protobuf declares, and no REST route
// is registered for them.
class AppReflectionREST : public APIServer {
 protected:
  Answer Get(const std::string& path, const std::string& method = "GET") {
    return Send(method + " " + path + " HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
};

TEST_F(AppReflectionREST, TheMethodsCarryTheirGETPathsAndAnswerOverGRPC) {
  StartServers(config::DefaultConfig());
  // The paths say v1beta1 although the service's package is v2alpha1; both spellings are what the
  // test expects.
  const std::string base = "/halvoro/base/reflection/v1beta1/app_descriptor/";
  const std::map<std::string, std::string> want = {
      {"GetAuthnDescriptor", base + "authn"},
      {"GetChainDescriptor", base + "chain"},
      {"GetCodecDescriptor", base + "codec"},
      {"GetConfigurationDescriptor", base + "configuration"},
      {"GetQueryServicesDescriptor", base + "query_services"},
      {"GetTxDescriptor", base + "tx_descriptor"},
  };
  std::map<std::string, std::string> got;
  ASSERT_NE(grpc_, nullptr);
  for (const auto& svc : grpc_->RegisteredServices()) {
    // If the service were not registered, `got` would stay empty and the comparison below would
    // fail.
    if (svc.ServiceName != "halvoro.base.reflection.v2alpha1.ReflectionService") continue;
    for (const auto& m : svc.Methods) {
      EXPECT_EQ(m.HTTP.Verb, "GET") << m.MethodName;
      got[m.MethodName] = m.HTTP.Path;
    }
  }
  // Comparing whole maps catches a missing method, an extra one and a changed path alike.
  EXPECT_EQ(got, want);

  rv::GetChainDescriptorRequest req;
  rv::GetChainDescriptorResponse chain;
  // Uses the API server's own client context, so the call takes the same way as the gateway's
  // queries.
  auto err = api_->ClientCtx().Invoke(core::Background(),
                                      "/halvoro.base.reflection.v2alpha1.ReflectionService/GetChainDescriptor", &req,
                                      &chain, {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(chain.chain().id(), testing::kNodeChain);
}

TEST_F(AppReflectionREST, NoRESTRouteServesThem) {
  StartServers(config::DefaultConfig());
  // The last path segments of the six methods checked in the test above. Each must get the
  // gateway's own "Not Found" and not an answer from the service.
  for (const char* path : {"authn", "chain", "codec", "configuration", "query_services", "tx_descriptor"}) {
    SCOPED_TRACE(path);
    Answer a = Get(std::string("/halvoro/base/reflection/v1beta1/app_descriptor/") + path);
    EXPECT_EQ(a.status, 404) << a.head;
    EXPECT_EQ(a.body, R"({"code":5,"message":"Not Found","details":[]})");
  }
}

// With gRPC off there is no reflection service, and no route for it.
TEST_F(AppReflectionREST, NoRoutesWithoutTheGRPCServer) {
  auto cfg = config::DefaultConfig();
  // StartServers copes with this: the gRPC server pointer is then null, and it skips the wait for
  // a port.
  cfg.GRPC.Enable = false;
  StartServers(cfg);
  Answer a = Get("/halvoro/base/reflection/v1beta1/app_descriptor/chain");
  EXPECT_EQ(a.status, 404) << a.head;
  EXPECT_EQ(a.body, R"({"code":5,"message":"Not Found","details":[]})");
}

}  // namespace
}  // namespace framework::server
