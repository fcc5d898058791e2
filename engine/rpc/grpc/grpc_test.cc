// The broadcast service through a grpc++ client, the single validator behind it.
#include "engine/rpc/grpc/grpc.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "engine/rpc/core/node_env_test_util.h"
#include "framework/core/wait_test.h"
#include "olvenar/rpc/grpc/types.grpc.pb.h"

#if defined(__SANITIZE_THREAD__)
// Debian's gRPC and abseil are not instrumented: the memory their threads
// hand each other is synchronised where ThreadSanitizer cannot see it. Their
// own accesses are left out; every access by our code is still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace engine::rpc::grpc {
namespace {

namespace pb = olvenar::rpc::grpc;
using core::testing::NodeEnv;

struct GRPCEnv : NodeEnv {
  std::unique_ptr<GRPCServer> server;
  std::unique_ptr<pb::BroadcastAPI::Stub> stub;
  explicit GRPCEnv(const std::string& name, std::chrono::milliseconds commitTimeout = std::chrono::seconds(10),
                   int64_t maxOpenConnections = 0)
      : NodeEnv(name) {
    env->Config.TimeoutBroadcastTxCommit = commitTimeout;
    auto s = StartGRPCServer(env, "tcp://127.0.0.1:0", maxOpenConnections);
    if (!s) throw framework::errors::Panic(s.error());
    server = std::move(*s);
    stub = pb::BroadcastAPI::NewStub(
        ::grpc::CreateChannel("127.0.0.1:" + std::to_string(server->Port()), ::grpc::InsecureChannelCredentials()));
  }
  ~GRPCEnv() { server.reset(); }

  ::grpc::Status Broadcast(const std::string& tx, pb::ResponseBroadcastTx* out,
                           std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
    ::grpc::ClientContext ctx;
    if (deadline) ctx.set_deadline(std::chrono::system_clock::now() + *deadline);
    pb::RequestBroadcastTx req;
    req.set_tx(tx);
    return stub->BroadcastTx(&ctx, req, out);
  }
};

TEST(GRPCBroadcastAPI, PingAlsoWhileCatchingUp) {
  GRPCEnv e("grpc-ping");
  e.sync->syncing = true;
  ::grpc::ClientContext ctx;
  pb::ResponsePing out;
  EXPECT_TRUE(e.stub->Ping(&ctx, pb::RequestPing{}, &out).ok());
  pb::ResponseBroadcastTx resp;
  auto st = e.Broadcast("a=b", &resp);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.error_message(), "endpoint is closed while node is catching up");
}

TEST(GRPCBroadcastAPI, CommittedAndRefusedBroadcasts) {
  GRPCEnv e("grpc-commit");
  pb::ResponseBroadcastTx ok;
  auto st = e.Broadcast("name=satoshi", &ok);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(ok.check_tx().code(), 0u);
  EXPECT_EQ(ok.tx_result().code(), 0u);
  // Only code, data and log are copied: the application's events and gas
  // figures stay behind.
  EXPECT_EQ(ok.check_tx().gas_wanted(), 0);
  EXPECT_EQ(ok.tx_result().events_size(), 0);

  pb::ResponseBroadcastTx refused;
  st = e.Broadcast("no-equals-sign", &refused);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(refused.check_tx().code(), 1u);
  EXPECT_EQ(refused.check_tx().log(), "invalid transaction: want key=value");
  EXPECT_EQ(refused.tx_result().code(), 0u);
  EXPECT_TRUE(refused.tx_result().data().empty() && refused.tx_result().log().empty());
}

// Each call subscribes under a name of its own: ten at once all commit,
// where one shared name would refuse the sixth.
TEST(GRPCBroadcastAPI, TenConcurrentBroadcastsAllCommit) {
  GRPCEnv e("grpc-ten");
  // The first answers wait until all ten have subscribed.
  e.mempool->Hold();
  std::vector<std::thread> calls;
  std::vector<::grpc::Status> status(10);
  std::vector<pb::ResponseBroadcastTx> out(10);
  // Each call ends by its deadline, so that a refused or stuck one fails
  // the checks below rather than holding the test.
  for (int i = 0; i < 10; ++i) {
    calls.emplace_back([&, i] {
      status[static_cast<size_t>(i)] =
          e.Broadcast(fmt::format("g{}=v", i), &out[static_cast<size_t>(i)], std::chrono::seconds(60));
    });
  }
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return e.mempool->checks.load() == 10; }))
      << e.mempool->checks.load() << " of 10 reached the mempool";
  e.mempool->Release();
  for (auto& t : calls) t.join();
  for (size_t i = 0; i < status.size(); ++i) {
    EXPECT_TRUE(status[i].ok()) << i << ": " << status[i].error_message();
    EXPECT_EQ(out[i].check_tx().code(), 0u);
  }
  EXPECT_EQ(e.node->bus->NumClients(), 0);
}

TEST(GRPCBroadcastAPI, AMempoolThatNeverAnswersEndsWithinTheBound) {
  GRPCEnv e("grpc-silent", std::chrono::milliseconds(300));
  e.mempool->silent = true;
  pb::ResponseBroadcastTx out;
  const auto start = std::chrono::steady_clock::now();
  auto st = e.Broadcast("a=b", &out);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.error_message(), "broadcast confirmation not received: context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A call's own deadline ends the wait as well, before the bound.
  e.env->Config.TimeoutBroadcastTxCommit = std::chrono::seconds(30);
  const auto second = std::chrono::steady_clock::now();
  auto withDeadline = e.Broadcast("c=d", &out, std::chrono::milliseconds(200));
  // Whichever side sees the deadline first ends the call: the client's own
  // timer, or the handler, whose context carries the same deadline.
  EXPECT_FALSE(withDeadline.ok());
  EXPECT_TRUE(withDeadline.error_code() == ::grpc::StatusCode::DEADLINE_EXCEEDED ||
              withDeadline.error_message().ends_with("deadline exceeded"))
      << withDeadline.error_code() << " " << withDeadline.error_message();
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(10));
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return e.node->bus->NumClients() == 0; }));
}

// A plain TCP connection to 127.0.0.1:port that never speaks.
int Occupy(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(GRPCBroadcastAPI, AtMostMaxOpenConnectionsAreServedAtOnce) {
  GRPCEnv e("grpc-limit", std::chrono::seconds(10), 2);
  // Queued first, so accepted first: they take both places.
  const int a = Occupy(e.server->Port()), b = Occupy(e.server->Port());
  pb::ResponsePing out;
  {
    ::grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
    EXPECT_EQ(e.stub->Ping(&ctx, pb::RequestPing{}, &out).error_code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  }
  // One closes: the waiting connection is served.
  ::close(a);
  ::grpc::ClientContext ctx;
  ctx.set_wait_for_ready(true);
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  auto st = e.stub->Ping(&ctx, pb::RequestPing{}, &out);
  EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  ::close(b);
}

TEST(GRPCBroadcastAPI, AnAddressItCannotListenOnFails) {
  core::testing::NodeEnv n("grpc-bad-addr");
  GRPCEnv taken("grpc-taken");
  const std::string inUse = "tcp://127.0.0.1:" + std::to_string(taken.server->Port());
  struct Case {
    std::string addr, why;
  } cases[] = {
      {"tcp://127.0.0.1", "missing port in address"},
      {"tcp://127.0.0.1:99999", "invalid port \"99999\""},
      {"tcp://127.0.0.1:http", "invalid port \"http\""},
      {inUse, "Address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    auto s = StartGRPCServer(n.env, c.addr, 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "failed to listen on " + c.addr + ": " + c.why);
  }
}

}  // namespace
}  // namespace engine::rpc::grpc
