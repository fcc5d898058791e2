#include "engine/rpc/jsonrpc/client/ws_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/rpc/jsonrpc/client/proxy_test_util_test.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"
#include "engine/rpc/jsonrpc/client/ws_test_server_test.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::jsonrpc::client {
namespace {

namespace server = engine::rpc::jsonrpc::server;
using framework::core::Background;
using framework::core::testing::WaitFor;
using testing::CaptureLogger;
using testing::ConnectProxy;
using testing::ProxyEnv;
using testing::WSTestServer;

// A started client with the writer that its logger fills. The writer is held separately, so the
// log can still be read after the client is released.
struct Started {
  std::shared_ptr<WSClient> ws;
  std::shared_ptr<testing::CaptureWriter> log;
};

// Builds a client for the "/websocket" endpoint, gives it a capturing logger and a 5 ms reconnect
// delay, then starts it. Both are set before Start, so even the first dial is logged and a redial
// does not slow the test.
Started Start(const std::string& remote, std::vector<WSOption> opts = {}) {
  auto ws = WSClient::NewWS(remote, "/websocket", opts);
  EXPECT_TRUE(ws.has_value());
  auto [w, logger] = CaptureLogger();
  (*ws)->SetLogger(logger);
  (*ws)->SetReconnectForTest(WSClient::kDefaultMaxReconnectAttempts, std::chrono::milliseconds(5));
  // An Error converts to true when it holds a failure, so EXPECT_FALSE asserts success here and
  // throughout the tests.
  EXPECT_FALSE((*ws)->Start());
  return {*ws, w};
}

TEST(WSClient, AddressesAndTextForm) {
  struct Case {
    const char* remote;
    const char* text;
    const char* network;
    const char* dial;
  };
  // Each remote is checked in two forms. The text form turns the slashes of a socket path into
  // dots and leaves out user and password, while the dial address keeps the real path. An https
  // remote without a port dials 443.
  const Case cases[] = {
      {"tcp://127.0.0.1:26657", "WSClient{127.0.0.1:26657 (/websocket)}", "tcp", "127.0.0.1:26657"},
      {"https://node.example", "WSClient{node.example (/websocket)}", "tcp", "node.example:443"},
      {"unix:///run/node.sock", "WSClient{.run.node.sock (/websocket)}", "unix", "/run/node.sock"},
      {"http://u:s3cret@h:1", "WSClient{h:1 (/websocket)}", "tcp", "h:1"},
  };
  for (const Case& c : cases) {
    auto ws = WSClient::NewWS(c.remote, "/websocket");
    ASSERT_TRUE(ws.has_value());
    EXPECT_EQ((*ws)->String(), c.text);
    EXPECT_EQ((*ws)->Dialer.network, c.network);
    EXPECT_EQ((*ws)->Dialer.address, c.dial);
  }
}

TEST(WSClient, FirstRequestAndAuthorization) {
  WSTestServer server;
  struct Case {
    std::string userinfo;
    std::string header;  // base64 from python3
  };
  // A user name without a password sends no Authorization header, just like no user info at all.
  const Case cases[] = {{"alice:s3cret@", "Basic YWxpY2U6czNjcmV0"}, {"alice@", ""}, {"", ""}};
  size_t seen = 0;
  for (const Case& c : cases) {
    auto s = Start("http://" + c.userinfo + "127.0.0.1:" + std::to_string(server.port()));
    ASSERT_FALSE(s.ws->Subscribe(Background(), "tm.event='NewBlock'"));
    // The server's records grow over all three clients, so message number `seen` belongs to the
    // client of this round. Each round builds a new client, which is why the expected id is 0
    // every time.
    ++seen;
    ASSERT_TRUE(WaitFor([&] { return server.messages().size() == seen; }));
    EXPECT_EQ(server.messages().back(),
              R"({"jsonrpc":"2.0","id":0,"method":"subscribe","params":{"query":"tm.event='NewBlock'"}})");
    EXPECT_EQ(server.authorizations().back(), c.header) << c.userinfo;
    EXPECT_FALSE(s.ws->Stop());
    // The password must not reach the log, even though it was part of the remote address.
    EXPECT_EQ(s.log->text().find("s3cret"), std::string::npos);
  }
}

// Of five frames, two are delivered. The one without an id and the one with a string id each log
// an ID error, and the one that is not JSON logs a parse failure. The frame with id 1 is delivered
// although it carries an error, since only the id decides.
TEST(WSClient, AnswersWithoutIntegerIDAreDropped) {
  WSTestServer server;
  auto s = Start(server.remote());
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  server.SendText(R"({"jsonrpc":"2.0","result":{}})");
  server.SendText(R"({"jsonrpc":"2.0","id":"x","result":{}})");
  server.SendText("not json");
  server.SendText(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"m","data":"d"}})");
  server.SendText(R"({"jsonrpc":"2.0","id":2,"result":{"a":1}})");
  auto first = s.ws->ReadResponse();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->Error.has_value());
  EXPECT_EQ(first->Error->Data, "d");
  auto second = s.ws->ReadResponse();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Result, R"({"a":1})");
  // The bad frames were sent ahead of the two answers already read, so their log lines are present
  // and need no polling.
  EXPECT_EQ(s.log->Count("error in response ID"), 2U);
  EXPECT_EQ(s.log->Count("failed to parse response"), 1U);
}

TEST(WSClient, FailedRequestIsTheFirstMessageAfterTheRedial) {
  WSTestServer server;
  // The counter and its mutex are declared before the client, so they are destroyed after it; the
  // callback refers to both.
  int reconnects = 0;
  std::mutex mu;
  auto s = Start(server.remote(), {OnReconnect([&] {
                   std::lock_guard l(mu);
                   ++reconnects;
                 })});
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  server.Drop();
  // The read task has seen the loss: the next write fails.
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("stopped reading") == 1; }));
  ASSERT_FALSE(s.ws->Call(Background(), "first", {}));
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 2; }));
  ASSERT_FALSE(s.ws->Call(Background(), "second", {}));
  ASSERT_TRUE(WaitFor([&] { return server.messages().size() == 2; }));
  EXPECT_NE(server.messages()[0].find("\"method\":\"first\""), std::string::npos);
  EXPECT_NE(server.messages()[1].find("\"method\":\"second\""), std::string::npos);
  // One resend shows that "first" was kept after its failed write and sent again, ahead of
  // "second".
  EXPECT_EQ(s.log->Count("resend a request"), 1U);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard l(mu);
    return reconnects == 1;
  }));
  EXPECT_TRUE(s.ws->IsActive());
}

// Code 1001 is a close frame, not a lost socket, yet the client must treat it as a loss and dial
// again.
TEST(WSClient, CloseOtherThanNormalRedials) {
  WSTestServer server;
  auto s = Start(server.remote());
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  server.CloseWith(1001);
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 2; }));
  EXPECT_EQ(s.log->Count("failed to read response"), 1U);
  ASSERT_FALSE(s.ws->Call(Background(), "after", {}));
  ASSERT_TRUE(WaitFor([&] { return server.messages().size() == 1; }));
}

TEST(WSClient, GivesUpAfterTheLastAttemptAndEndsTheResponses) {
  WSTestServer server;
  auto s = Start(server.remote());
  s.ws->SetReconnectForTest(2, std::chrono::milliseconds(1));
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  // Refusing comes before the close, or the first redial could still get through. It ends only the
  // listening socket, so the open connection can still carry the close frame.
  server.Refuse();
  server.CloseWith(1001);
  ASSERT_TRUE(WaitFor([&] { return s.ws->ResponsesClosed()->IsNotified(); }));
  // A limit of 2 gives three failed redials, one more than the limit, followed by a single final
  // failure.
  EXPECT_EQ(s.log->Count("failed to redial"), 3U);
  EXPECT_EQ(s.log->Count("failed to reconnect"), 1U);
  EXPECT_NE(s.log->text().find("reached maximum reconnect attempts"), std::string::npos);
  EXPECT_FALSE(s.ws->IsRunning());
  EXPECT_FALSE(s.ws->ReadResponse().has_value());
}

TEST(WSClient, StopDuringBackoffReturnsAtOnce) {
  WSTestServer server;
  auto s = Start(server.remote());
  // An hour's back-off: only an interrupted sleep lets the test end.
  s.ws->SetReconnectForTest(25, std::chrono::hours(1));
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  server.CloseWith(1001);
  // Stopping before this line appears would test an ordinary stop, not one that interrupts the
  // back-off.
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("reconnecting") == 1; }));
  EXPECT_TRUE(s.ws->IsReconnecting());
  EXPECT_FALSE(s.ws->IsActive());
  EXPECT_FALSE(s.ws->Stop());
  s.ws.reset();  // joins the reconnect task
  // The reconnect task has ended by now, so a count of 1 proves that no redial slipped out after
  // the stop.
  EXPECT_EQ(server.connections(), 1U);
}

TEST(WSClient, StopSendsNormalCloseAndEndsTheResponses) {
  WSTestServer server;
  auto s = Start(server.remote());
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  EXPECT_FALSE(s.ws->Stop());
  // The server reads the close frame on its own thread, so the code is polled for. The end of the
  // responses is checked without waiting: it must hold once Stop returns.
  ASSERT_TRUE(WaitFor([&] { return server.closeCode() == 1000; }));
  EXPECT_TRUE(s.ws->ResponsesClosed()->IsNotified());
  EXPECT_EQ(s.ws->Stop(), engine::libs::service::ErrAlreadyStopped);
}

TEST(WSClient, PingsAreAnsweredAndTimed) {
  WSTestServer server;
  auto s = Start(server.remote(), {PingPeriod(std::chrono::milliseconds(2))});
  // A pong may be logged before the line of the ping it answers.
  EXPECT_TRUE(WaitFor([&] { return s.log->Count("got pong") >= 2 && s.log->Count("sent ping") >= 2; }));
}

TEST(WSClient, ReadWaitEndsASilentConnectionAndPongsKeepTheNextOneOpen) {
  WSTestServer server;
  // Set before the client starts, because the server decides at the handshake whether a connection
  // stalls. The count of 1 is used up by the first connection, so the redialed one answers pings.
  server.StallConnections(1);  // answers no ping
  const auto readWait = std::chrono::milliseconds(300);
  auto s = Start(server.remote(), {PingPeriod(std::chrono::milliseconds(10)), ReadWait(readWait)});
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("stopped reading") == 1; }));
  EXPECT_NE(s.log->text().find("i/o timeout"), std::string::npos);
  // The read task closed the connection; the next ping fails and redials.
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 2; }));
  EXPECT_EQ(s.log->Count("failed to write ping"), 1U);
  EXPECT_EQ(s.log->Count("got pong"), 0U);
  // Each pong starts the read wait anew: far more than one wait passes
  // on the answering peer without a drop.
  const size_t manyPongs = 3 * static_cast<size_t>(readWait / std::chrono::milliseconds(10));
  // 300 ms / 10 ms = 30 pings per read wait, times 3 = 90 pongs, or roughly 900 ms on one
  // connection.
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("got pong") >= manyPongs; }));
  EXPECT_EQ(server.connections(), 2U);
  EXPECT_EQ(s.log->Count("stopped reading"), 1U);
}

TEST(WSClient, WriteWaitEndsAWriteThePeerNeverTakes) {
  WSTestServer server;
  server.StallConnections(1);  // never reads
  // The wait also bounds the write of the same request on the next
  // connection, which a loaded server under a sanitizer takes a while to
  // read: long enough for that, and the stalled write still times out.
  auto s = Start(server.remote(), {WriteWait(std::chrono::seconds(20))});
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  // Past what the socket buffers hold (4 MB on this side at most).
  const std::string blob(8 << 20, 'x');
  ASSERT_FALSE(s.ws->Call(Background(), "big", {{"blob", types::Param(blob)}}));
  ASSERT_TRUE(WaitFor([&] { return s.log->Count("failed to send request") == 1; }));
  EXPECT_NE(s.log->text().find("i/o timeout"), std::string::npos);
  // The request is kept and written whole on the new connection.
  ASSERT_TRUE(WaitFor([&] { return !server.messages().empty(); }));
  const std::string first = server.messages()[0];
  EXPECT_NE(first.find("\"method\":\"big\""), std::string::npos);
  // Larger than the blob's 8 MiB because the JSON around it counts too; a request cut short would
  // fail here.
  EXPECT_GT(first.size(), blob.size());
  // At least two rather than exactly two, since a slow retry may itself time out and cause another
  // redial.
  EXPECT_GE(server.connections(), 2U);
}

TEST(WSClient, DialsThroughTheProxyTheEnvironmentNames) {
  WSTestServer server;
  ConnectProxy proxy;
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  {
    // The environment is set before the client starts, since Start is what dials. The block ends
    // the client before the variables change again.
    ProxyEnv env(proxy.url(), nullptr);
    auto s = Start(server.remote());
    ASSERT_FALSE(s.ws->Subscribe(Background(), "tm.event='Tx'"));
    ASSERT_TRUE(WaitFor([&] { return server.messages().size() == 1; }));
    EXPECT_FALSE(s.ws->Stop());
  }
  ASSERT_EQ(proxy.requests().size(), 1U);
  EXPECT_EQ(proxy.requests()[0], "CONNECT " + authority + " HTTP/1.1");
  {
    ProxyEnv env(proxy.url(), "example.org, 127.0.0.1");
    auto s = Start(server.remote());
    ASSERT_FALSE(s.ws->Subscribe(Background(), "tm.event='Tx'"));
    ASSERT_TRUE(WaitFor([&] { return server.messages().size() == 2; }));
    EXPECT_FALSE(s.ws->Stop());
  }
  EXPECT_EQ(proxy.requests().size(), 1U);
  EXPECT_EQ(server.connections(), 2U);
}

// wss through the proxy that https_proxy names (http_proxy is for ws): the
// tunnel carries the TLS session, whose certificate is checked against the
// address, and a call over it is answered by the node's own TLS server.
TEST(WSClient, WssDialsThroughTheHTTPSProxy) {
  const std::string dir = ::testing::TempDir() + "/wss_proxy_" + std::to_string(::getpid());
  const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
  // The certificate names the IP address because the client dials by IP, and the key is left
  // unencrypted so that the server can load it without a passphrase.
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout " + key +
                         " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  // The client trusts the system's store, which this names for the process.
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);

  server::FuncMap routes;
  routes["echo"] = server::NewRPCFunc([](server::Context&, std::string msg) -> Result<std::string> { return msg; }, "msg");
  server::WebsocketManager manager(routes);
  server::ServeMux mux;
  mux.Handle("/websocket", manager.AsHandler());
  auto l = server::Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(l.has_value());
  // Port 0 lets the system pick a free port, so the address has to be read back from the listener.
  const std::string authority = (*l)->Addr();
  // The listener is captured by value and the rest by reference, so the mux, certificate and key
  // paths must live until the join below.
  std::thread serving([&, l = *l] { (void)server::ServeTLS(l, mux.AsHandler(), cert, key, server::DefaultConfig(), nullptr); });

  ConnectProxy proxy;
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  {
    ProxyEnv plain("http://127.0.0.1:9", nullptr);  // never used for wss
    auto s = Start("wss://" + authority);
    ASSERT_FALSE(s.ws->Call(Background(), "echo", {{"msg", types::Param(std::string("through"))}}));
    // The deadline turns a lost answer into a failed assertion instead of a test that hangs.
    auto [ctx, cancel] = framework::core::WithDeadline(Background(), std::chrono::system_clock::now() + std::chrono::seconds(60));
    auto answer = s.ws->ReadResponse(ctx);
    cancel();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Result, "\"through\"");
    EXPECT_FALSE(s.ws->Stop());
  }
  ::unsetenv("https_proxy");
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1"});
  (void)(*l)->Close();
  // Closing the listener is what makes ServeTLS return, so the join has to come after it.
  serving.join();
  ::unsetenv("SSL_CERT_FILE");
  std::system(("rm -rf " + dir).c_str());
}

// A failed first dial is reported by Start itself and leaves the client not running; the redial
// loop is for connections that were once open. The tcp remote shows up as a ws URL in the message.
TEST(WSClient, FirstDialFailureFailsStart) {
  WSTestServer server;
  server.Refuse();
  auto ws = WSClient::NewWS(server.remote(), "/websocket");
  ASSERT_TRUE(ws.has_value());
  Error err = (*ws)->Start();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("dial ws://127.0.0.1:")) << err.Message();
  EXPECT_FALSE((*ws)->IsRunning());
}

// The client is built by hand because the size limit has to be in place before Start. The frame is
// 34 + 100 + 2 = 136 bytes against a limit of 32.
TEST(WSClient, OversizedMessageDropsTheConnection) {
  WSTestServer server;
  auto ws = WSClient::NewWS(server.remote(), "/websocket");
  ASSERT_TRUE(ws.has_value());
  auto [w, logger] = CaptureLogger();
  (*ws)->SetLogger(logger);
  (*ws)->SetMaxMessageBytes(32);
  (*ws)->SetReconnectForTest(25, std::chrono::milliseconds(5));
  ASSERT_FALSE((*ws)->Start());
  ASSERT_TRUE(WaitFor([&] { return server.connections() == 1; }));
  server.SendText(R"({"jsonrpc":"2.0","id":2,"result":")" + std::string(100, 'x') + "\"}");
  ASSERT_TRUE(WaitFor([&] { return w->Count("response body exceeds 32 bytes") == 1; }));
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::client
