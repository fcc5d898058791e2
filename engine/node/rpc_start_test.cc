/*
 * Exercises the environment setup and the RPC servers over real loopback sockets and an in-process
 * chain. Most servers listen on port 0, so the system picks a port and the tests read it back from
 * Listeners(). Work done on server threads is awaited with WaitFor, whereas checks made after the
 * servers are destroyed need no waiting, because destruction joins the serving threads. A
 * recording logger serves as evidence where an outcome, such as a quiet stop or a TLS failure,
 * shows only in the log.
 */
#include "engine/node/rpc_start.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"
#include "framework/core/wait_test.h"

namespace engine::node {
namespace {

namespace srvt = engine::rpc::jsonrpc::server::testing;
namespace coret = engine::rpc::core::testing;
using framework::core::testing::WaitFor;
using std::chrono::seconds;

// How many Error lines with this message the logger holds.
int ErrorLines(const engine::internal::autopool::testing::RecordingLogger& logger, std::string_view msg) {
  int n = 0;
  // The level is compared as well, so the same text logged at a lower level does not count.
  for (const auto& e : logger.Entries(msg)) n += e.level == engine::libs::log::Level::kError ? 1 : 0;
  return n;
}

uint16_t PortOfAddr(const std::string& addr) {
  return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

// A port that was free a moment ago.
uint16_t FreePort() {
  // Lets the system choose a port, notes it and gives it back. A test needs this when startRPC is
  // going to fail, as no Listeners() are then returned to read the port from.
  auto ln = engine::rpc::jsonrpc::server::Listen("tcp://127.0.0.1:0", 0);
  EXPECT_TRUE(ln.has_value());
  const uint16_t port = PortOfAddr((*ln)->Addr());
  (void)(*ln)->Close();
  return port;
}

// Uses the error_code overload, so a refused connection comes back as false instead of an
// exception. The socket closes again when it goes out of scope.
bool Connects(uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Everything but the listen address keeps its default, so a test sets just the fields it is about.
engine::config::RPCConfig LoopbackRPC(const std::string& laddr = "tcp://127.0.0.1:0") {
  engine::config::RPCConfig rpc;
  rpc.ListenAddress = laddr;
  return rpc;
}

// ConfigureRPC asks a validator for nothing but its public key, so only GetPubKey has to fail; the
// signing methods exist to complete the interface.
class FailingPV final : public engine::types::PrivValidator {
 public:
  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override {
    return framework::errors::Fail(framework::errors::New("signer unreachable"));
  }
  framework::errors::Error SignProposal(std::string_view, olvenar::types::Proposal&) override { return {}; }
  framework::errors::Error SignVote(std::string_view, olvenar::types::Vote&) override { return {}; }
};

// Fills only some of the parts, which shows that the others may stay null. The second half swaps
// in a validator that fails and keeps everything else, so the error can come only from the key.
TEST(NodeRPCStart, ConfigureRPCFillsTheEnvironment) {
  coret::ChainEnv c;
  RPCEnvironmentParts parts;
  parts.proxyApp = c.chain.conns;
  parts.stateStore = c.chain.state_store;
  parts.blockStore = c.chain.block_store;
  parts.mempool = c.mempool;
  parts.eventBus = c.bus;
  parts.privValidator = c.chain.signers[0];
  parts.genesisDoc = std::make_shared<engine::types::GenesisDoc>(c.chain.genesis);
  engine::config::Config cfg;
  cfg.BlockSync.AdaptiveSync = true;
  // Changes a field of [rpc], so the comparison of the two configs below covers a value set by the
  // test.
  cfg.RPC.MaxSubscriptionClients = 7;
  auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
  auto env = ConfigureRPC(parts, cfg, logger);
  ASSERT_TRUE(env.has_value()) << env.error().Message();
  (*env)->Logger->Info("probe");
  // The line has to arrive in the logger passed in, with the module added by ConfigureRPC.
  ASSERT_EQ(logger->Entries("probe").size(), 1u);
  EXPECT_EQ(logger->Entries("probe")[0].kv["module"], "rpc");
  EXPECT_EQ((*env)->ProxyAppQuery, c.chain.conns->Query());
  EXPECT_EQ((*env)->ProxyAppMempool, c.chain.conns->Mempool());
  EXPECT_EQ((*env)->PubKey->Bytes(), c.chain.signers[0]->Pub()->Bytes());
  EXPECT_TRUE((*env)->IsAdaptiveSync);
  EXPECT_EQ((*env)->Config, cfg.RPC);
  engine::rpc::jsonrpc::types::Context ctx;
  // Chunk 0 can be answered because the chunks were prepared during configuration; this small
  // genesis fits in a single one.
  auto chunk = (*env)->GenesisChunked(ctx, 0);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().Message();
  EXPECT_EQ(chunk->TotalChunks, 1);

  parts.privValidator = std::make_shared<FailingPV>();
  // A null logger is accepted and replaced by a silent one. The expected message is the fixed
  // prefix followed by the validator's own text.
  auto failed = ConfigureRPC(parts, cfg, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "can't get pubkey: signer unreachable");
}

// Covers both sides of the 10 s boundary: 1 s and 9 s leave the default of 10 s, while 10 s and 30
// s get one second on top.
TEST(NodeRPCStart, WriteTimeoutFollowsTheCommitTimeout) {
  struct Case {
    seconds commit;
    seconds write;
  };
  for (const Case& tc : {Case{seconds(9), seconds(10)}, Case{seconds(10), seconds(11)}, Case{seconds(30), seconds(31)},
                         Case{seconds(1), seconds(10)}}) {
    engine::config::RPCConfig rpc;
    rpc.TimeoutBroadcastTxCommit = tc.commit;
    // Four different numbers, so that two settings copied into each other's place would be
    // noticed.
    rpc.MaxOpenConnections = 12;
    rpc.MaxBodyBytes = 345;
    rpc.MaxHeaderBytes = 678;
    rpc.MaxRequestBatchSize = 9;
    const auto c = RPCServerConfig(rpc);
    EXPECT_EQ(c.WriteTimeout, tc.write) << tc.commit.count();
    // The read limit does not follow the commit time-out and stays at its default in every case.
    EXPECT_EQ(c.ReadTimeout, seconds(10));
    EXPECT_EQ(c.MaxOpenConnections, 12);
    EXPECT_EQ(c.MaxBodyBytes, 345);
    EXPECT_EQ(c.MaxHeaderBytes, 678);
    EXPECT_EQ(c.MaxRequestBatchSize, 9);
  }
}

TEST(NodeRPCStart, EachAddressHasItsOwnRouterAndWebsocket) {
  coret::ChainEnv c;
  // The list has a blank after the first comma and a trailing comma. Two listeners must come out
  // of it: the blank is trimmed and the empty third entry is dropped.
  auto servers = startRPC(c.env, LoopbackRPC("tcp://127.0.0.1:0, tcp://127.0.0.1:0,"), nullptr);
  ASSERT_TRUE(servers.has_value()) << servers.error().Message();
  ASSERT_EQ((*servers)->Listeners().size(), 2u);
  for (const auto& ln : (*servers)->Listeners()) {
    const uint16_t port = PortOfAddr(ln->Addr());
    srvt::HTTPClient http(port);
    auto res = http.Get("/health");
    EXPECT_EQ(res.status, 200) << res.body;
    // The same method is called over HTTP and over a websocket on the same port, for each address
    // in turn, so a router lacking either endpoint would fail here.
    auto ws = srvt::WSClient::Dial(port);
    ASSERT_NE(ws, nullptr) << port;
    ws->Send(coret::Call("h", "health"));
    EXPECT_EQ(coret::ErrorData(coret::ParseAnswer(ws->Read())), "");
  }
  EXPECT_FALSE((*servers)->Routes().contains("unsafe_flush_mempool"));
  auto rpc = LoopbackRPC();
  // A second set of servers runs over the same environment while the first is still up; the unsafe
  // routes belong to the table of the set that asked for them.
  rpc.Unsafe = true;
  auto unsafe = startRPC(c.env, rpc, nullptr);
  ASSERT_TRUE(unsafe.has_value());
  EXPECT_TRUE((*unsafe)->Routes().contains("unsafe_flush_mempool"));
}

// One file name alone leaves the server on plain HTTP, which a real request confirms. With both
// names set TLS is chosen, and the files that cannot be read make serving fail.
TEST(NodeRPCStart, TLSOnlyWithBothFiles) {
  struct Case {
    std::string cert, key;
    bool tls;
  };
  for (const Case& tc : {Case{"cert.pem", "", false}, Case{"", "key.pem", false}, Case{"cert.pem", "key.pem", true}}) {
    coret::ChainEnv c;
    auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
    auto rpc = LoopbackRPC();
    rpc.RootDir = "/nonexistent-home";
    rpc.TLSCertFile = tc.cert;
    rpc.TLSKeyFile = tc.key;
    auto servers = startRPC(c.env, rpc, logger);
    // Holds in all three cases, since the certificate files are read on the serving thread and not
    // by startRPC.
    ASSERT_TRUE(servers.has_value());
    if (tc.tls) {
      // Missing files: the HTTPS server ends at once, which shows it was chosen.
      EXPECT_TRUE(WaitFor([&] { return ErrorLines(*logger, "Error serving server with TLS") == 1; }));
    } else {
      srvt::HTTPClient http(PortOfAddr((*servers)->Listeners()[0]->Addr()));
      EXPECT_EQ(http.Get("/health").status, 200) << tc.cert << tc.key;
      EXPECT_EQ(ErrorLines(*logger, "Error serving server with TLS"), 0);
    }
  }
}

// The allowed origins alone switch CORS on. The first config names methods and headers but no
// origins and must send no CORS header; the second names only an origin.
TEST(NodeRPCStart, CORSOnlyWithOrigins) {
  coret::ChainEnv c;
  const std::map<std::string, std::string> preflight = {{"Origin", "https://app.example"},
                                                        {"Access-Control-Request-Method", "POST"}};
  auto off = LoopbackRPC();
  off.CORSAllowedMethods = {"POST"};
  off.CORSAllowedHeaders = {"*"};
  auto on = LoopbackRPC();
  on.CORSAllowedOrigins = {"*"};
  on.CORSAllowedMethods = {};
  on.CORSAllowedHeaders = {};
  for (const auto& [rpc, enabled] : {std::pair{off, false}, std::pair{on, true}}) {
    auto servers = startRPC(c.env, rpc, nullptr);
    ASSERT_TRUE(servers.has_value());
    srvt::HTTPClient http(PortOfAddr((*servers)->Listeners()[0]->Addr()));
    // An OPTIONS request with Origin and Access-Control-Request-Method is what a browser sends as
    // a preflight.
    auto res = http.Do(boost::beast::http::verb::options, "/", "", preflight);
    EXPECT_EQ(res.has("Access-Control-Allow-Origin"), enabled);
    if (enabled) {
      EXPECT_EQ(res.status, 204);
      // The empty methods list allows GET, POST and HEAD.
      EXPECT_EQ(res.headers["Access-Control-Allow-Methods"], "POST");
    }
    // An ordinary request must still reach its route with CORS on, and gains the origin header
    // only then.
    auto get = http.Do(boost::beast::http::verb::get, "/health", "", {{"Origin", "https://app.example"}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.has("Access-Control-Allow-Origin"), enabled);
  }
}

TEST(NodeRPCStart, AFailedListenClosesTheEarlierListeners) {
  coret::ChainEnv c;
  // Keeps this port occupied for the whole test, which makes the second address in the list fail.
  auto taken = engine::rpc::jsonrpc::server::Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(taken.has_value());
  const uint16_t first = FreePort();
  auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
  auto rpc = LoopbackRPC(fmt::format("tcp://127.0.0.1:{},tcp://{}", first, (*taken)->Addr()));
  auto servers = startRPC(c.env, rpc, logger);
  ASSERT_FALSE(servers.has_value());
  EXPECT_TRUE(servers.error().Message().starts_with("failed to listen on ")) << servers.error().Message();
  // The first server ended, quietly as its close was asked for, and its
  // port is free again.
  EXPECT_EQ(ErrorLines(*logger, "Error serving server"), 0);
  // No waiting is needed: the failed startRPC has already destroyed its servers and so joined the
  // first serving thread.
  EXPECT_FALSE(Connects(first));
  EXPECT_EQ(ErrorLines(*logger, "error closing rpc listener during startRPC cleanup"), 0);
}

TEST(NodeRPCStart, GRPCListenerComesLast) {
  coret::ChainEnv c;
  auto rpc = LoopbackRPC();
  rpc.GRPCListenAddress = "tcp://127.0.0.1:0";
  auto servers = startRPC(c.env, rpc, nullptr);
  ASSERT_TRUE(servers.has_value()) << servers.error().Message();
  const auto& lns = (*servers)->Listeners();
  ASSERT_EQ(lns.size(), 2u);
  const uint16_t grpcPort = PortOfAddr(lns[1]->Addr());
  // The configured port is 0, so a non-zero one shows that the address was rebuilt from the
  // running server.
  ASSERT_NE(grpcPort, 0);
  EXPECT_NE(grpcPort, PortOfAddr(lns[0]->Addr()));
  // The gRPC server holds its port until its listener closes. (Probed by
  // binding, as a bare TCP client would only make the server log.)
  const std::string grpcAddr = fmt::format("tcp://127.0.0.1:{}", grpcPort);
  EXPECT_FALSE(engine::rpc::jsonrpc::server::Listen(grpcAddr, 0).has_value());
  // An empty error converts to false, so this expects the close to succeed.
  EXPECT_FALSE(lns[1]->Close());
  EXPECT_TRUE(WaitFor([&] { return engine::rpc::jsonrpc::server::Listen(grpcAddr, 0).has_value(); }));
}

// Two clients disconnect: one that never subscribed, for which the event bus has nothing to
// remove, and one with a live subscription. Neither may cause an error line.
TEST(NodeRPCStart, WebsocketDisconnectEndsSubscriptionsSilently) {
  coret::ChainEnv c;
  auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
  {
    auto servers = startRPC(c.env, LoopbackRPC(), logger);
    ASSERT_TRUE(servers.has_value());
    const uint16_t port = PortOfAddr((*servers)->Listeners()[0]->Addr());
    {
      // Never subscribed.
      auto ws = srvt::WSClient::Dial(port);
      ASSERT_NE(ws, nullptr);
      // Waiting for an answer ensures that the server has taken up the connection before it is
      // closed.
      ws->Send(coret::Call("h", "health"));
      (void)ws->Read();
      ws->ws().close(boost::beast::websocket::close_code::normal);
    }
    {
      auto ws = srvt::WSClient::Dial(port);
      ASSERT_NE(ws, nullptr);
      ws->Send(coret::Call("s", "subscribe", coret::QueryParams("ov.event='NewBlock'")));
      EXPECT_EQ(coret::ErrorData(coret::ParseAnswer(ws->Read())), "");
      // Seeing one client first gives the later wait for zero its meaning: the disconnect is what
      // removed it.
      EXPECT_EQ(c.bus->NumClients(), 1);
      ws->ws().close(boost::beast::websocket::close_code::normal);
    }
    // The server notices the closed connection on its own thread, some time after close() returns
    // here.
    EXPECT_TRUE(WaitFor([&] { return c.bus->NumClients() == 0; }));
  }
  // The servers have ended, and every disconnect with them.
  EXPECT_EQ(ErrorLines(*logger, "Failed to unsubscribe addr from events"), 0);
}

// A stop that was asked for, by closing the listeners as the node's stop
// does or by dropping the servers, is no failure: nothing is logged at error
// level, over plain HTTP and HTTPS alike.
TEST(NodeRPCStart, AStopThatWasAskedForLogsNoError) {
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const std::string dir = ::testing::TempDir() + "/rpc_start_tls_" + std::to_string(::getpid());
  const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
  // Makes a self-signed certificate with an unencrypted key, so the TLS rounds need the openssl
  // program on the machine.
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -subj /CN=localhost -days 1 -keyout " + key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  for (const bool tls : {false, true}) {
    // With closeFirst the listeners are closed by hand and then once more by the destructor;
    // without it the destructor does all the closing. Together with the TLS switch this gives four
    // rounds.
    for (const bool closeFirst : {true, false}) {
      SCOPED_TRACE(fmt::format("tls {} close first {}", tls, closeFirst));
      coret::ChainEnv c;
      auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
      auto rpc = LoopbackRPC("tcp://127.0.0.1:0,tcp://127.0.0.1:0");
      rpc.GRPCListenAddress = "tcp://127.0.0.1:0";
      if (tls) {
        rpc.TLSCertFile = cert;
        rpc.TLSKeyFile = key;
      }
      auto servers = startRPC(c.env, rpc, logger);
      ASSERT_TRUE(servers.has_value()) << servers.error().Message();
      if (!tls) {
        // Serving has begun.
        srvt::HTTPClient http(PortOfAddr((*servers)->Listeners()[0]->Addr()));
        EXPECT_EQ(http.Get("/health").status, 200);
      } else {
        // The log line stands in for the test request of the plain rounds as the sign that serving
        // has begun, so that the stop hits a running server.
        EXPECT_TRUE(WaitFor([&] { return !logger->Entries("serve tls").empty(); }));
      }
      if (closeFirst) {
        for (const auto& l : (*servers)->Listeners()) EXPECT_FALSE(l->Close());
      }
      // Joins the serving threads: every line they write is in.
      servers->reset();
      // One line for each of the two HTTP addresses; the gRPC listener does not add to this count.
      EXPECT_EQ(logger->Entries("RPC HTTP" + std::string(tls ? "S" : "") + " server stopped").size(), 2u);
      for (const auto& e : logger->Entries()) {
        EXPECT_NE(e.level, engine::libs::log::Level::kError) << e.msg << " err=" << (e.kv.contains("err") ? e.kv.at("err") : "");
      }
    }
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace engine::node
