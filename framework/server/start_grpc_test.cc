#include "framework/server/start_grpc.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "framework/core/wait_test.h"
#include "framework/errors/status.h"
#include "framework/server/node_testutil_test.h"
#include "halvoro/bank/v1beta1/query.pb.h"

#if defined(__SANITIZE_THREAD__)
// Debian's gRPC and abseil are not instrumented: their threads synchronise
// where ThreadSanitizer cannot see it. Their own accesses are left out;
// every access by our code is still checked. One definition per program.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace framework::server {
namespace {

namespace bq = ::halvoro::bank::v1beta1;
using testing::NodeApp;
using testing::TaskThreads;

// The full method path, because the tests call Invoke directly and so can pass a client Context or
// a bare connection alike.
constexpr char kBalance[] = "/halvoro.bank.v1beta1.Query/Balance";

// The balance of `address` through `conn`, with the height header when
// given; the answer's height header comes back in `answeredAt`.
errors::Result<bq::QueryBalanceResponse> Balance(const client::GRPCClientConn& conn, const std::string& address,
                                                 std::optional<std::string> height,
                                                 std::string* answeredAt = nullptr) {
  bq::QueryBalanceRequest req;
  req.set_address(address);
  req.set_denom("stake");
  bq::QueryBalanceResponse resp;
  client::Metadata out, header;
  if (height) out.emplace(std::string(client::GRPCBlockHeightHeader), *height);
  // The options hold only pointers, so `out` and `header` must stay in scope until Invoke returns.
  client::CallOptions opts;
  opts.Outgoing = &out;
  opts.Header = &header;
  if (auto err = conn.Invoke(core::Background(), kBalance, &req, &resp, opts)) return errors::Fail(err);
  // Reached only on success; a failed call leaves `answeredAt` as it was.
  if (answeredAt != nullptr) {
    auto it = header.find(std::string(client::GRPCBlockHeightHeader));
    *answeredAt = it == header.end() ? "" : it->second;
  }
  return resp;
}

class NodeGRPCServer : public ::testing::Test {
 protected:
  // The application starts with three heights, so a query without a height is answered at 3.
  NodeGRPCServer() : node_(3) {}
  errors::Result<GRPCServerAndContext> Start(const config::GRPCConfig& cfg) {
    return StartGrpcServer(tasks_.Ctx(), tasks_.Adder(), testing::NopServerContext(), node_.ClientContext(),
                           node_.Base(), cfg);
  }
  static config::GRPCConfig Loopback() {
    config::GRPCConfig cfg;
    // Port 0 lets the system pick a free port, so tests do not collide; it also takes the
    // connection through its port lookup.
    cfg.Address = "127.0.0.1:0";
    return cfg;
  }
  // Declared before tasks_ and therefore destroyed after it, so the application outlasts the task
  // runner.
  NodeApp node_;
  TaskThreads tasks_;
};

TEST_F(NodeGRPCServer, SizeDefaultsOnServerAndClientAlike) {
  struct Case {
    int64_t recv, send;
    int wantRecv, wantSend;
  };
  // The first case gives 0 and expects the defaults. The second uses two different sizes, so that
  // swapped limits would show.
  for (const Case& c : {Case{0, 0, 10485760, 2147483647}, Case{4096, 8192, 4096, 8192}}) {
    SCOPED_TRACE(c.recv);
    auto cfg = Loopback();
    cfg.MaxRecvMsgSize = c.recv;
    cfg.MaxSendMsgSize = c.send;
    auto started = Start(cfg);
    ASSERT_TRUE(started.has_value()) << started.error().Message();
    EXPECT_EQ(started->Server->Options().MaxRecvMsgSize, c.wantRecv);
    EXPECT_EQ(started->Server->Options().MaxSendMsgSize, c.wantSend);
    ASSERT_TRUE(started->ClientCtx.GRPCClient);
    auto conn = InProcessConnOptions(*started->ClientCtx.GRPCClient);
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(conn->MaxRecvMsgSize, c.wantRecv);
    EXPECT_EQ(conn->MaxSendMsgSize, c.wantSend);
  }
}

TEST_F(NodeGRPCServer, DisabledMakesNothing) {
  auto cfg = Loopback();
  cfg.Enable = false;
  bool added = false;
  // This adder only records that it was called and runs nothing, so the flag tells whether a
  // serving task was queued.
  auto started = StartGrpcServer(tasks_.Ctx(), [&](std::function<errors::Error()>) { added = true; },
                                 testing::NopServerContext(), node_.ClientContext(), node_.Base(), cfg);
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(started->Server);
  EXPECT_FALSE(started->ClientCtx.GRPCClient);
  EXPECT_FALSE(added);
}

TEST_F(NodeGRPCServer, AddressWithoutPortFailsBeforeAnythingExists) {
  auto cfg = Loopback();
  cfg.Address = "localhost";
  bool added = false;
  auto started = StartGrpcServer(tasks_.Ctx(), [&](std::function<errors::Error()>) { added = true; },
                                 testing::NopServerContext(), node_.ClientContext(), node_.Base(), cfg);
  ASSERT_FALSE(started.has_value());
  // The splitting error comes back without a prefix, unlike a listen failure, which is wrapped
  // with the address.
  EXPECT_EQ(started.error().Message(), "address localhost: missing port in address");
  EXPECT_FALSE(added);
}

TEST_F(NodeGRPCServer, ServesBalancesByHeightThroughTheClientConnection) {
  auto started = Start(Loopback());
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  EXPECT_FALSE(started->ClientCtx.GRPCConnProvider);  // no historical ranges
  const client::Context& cctx = started->ClientCtx;
  struct Case {
    std::optional<std::string> height;
    std::string amount, answeredAt;
  };
  // Bob holds nothing at height 1 and 100 from height 2 on. Without a header the latest state
  // answers and reports height 3, so the answered height separates the first case from the last,
  // although both amounts are 100.
  for (const Case& c : {Case{std::nullopt, "100", "3"}, Case{"1", "0", "1"}, Case{"2", "100", "2"}}) {
    SCOPED_TRACE(c.height.value_or("latest"));
    std::string at;
    // The first call may race the serving task's bind: wait for it.
    errors::Result<bq::QueryBalanceResponse> got;
    // The wait also ends on any other error, so a real failure shows at once in the assertion
    // below and not as a timeout.
    ASSERT_TRUE(core::testing::WaitFor([&] {
      got = Balance(cctx, node_.Bob.Text, c.height, &at);
      return got.has_value() || got.error().Message() != "the gRPC server does not listen yet";
    }));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->balance().amount(), c.amount);
    EXPECT_EQ(at, c.answeredAt);
  }
  const auto errs = tasks_.CancelAndJoin();
  // One server queues one task; its error is empty because cancellation is the normal way for
  // serving to end.
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_FALSE(errs[0]) << errs[0].Message();
}

TEST_F(NodeGRPCServer, MessageAboveTheLimitIsRefusedAndServingGoesOn) {
  auto cfg = Loopback();
  cfg.MaxRecvMsgSize = 1024;
  auto started = Start(cfg);
  ASSERT_TRUE(started.has_value());
  const client::Context& cctx = started->ClientCtx;
  // A port other than 0 means the server has bound, so the calls below cannot fail with the
  // not-listening error.
  ASSERT_TRUE(core::testing::WaitFor([&] { return started->Server->Port() != 0; }));
  // The address field alone takes 2048 bytes, above the server's limit of 1024. The send limit is
  // left at 0, which means the large default, so the client does send the request.
  auto big = Balance(cctx, std::string(2048, 'a'), std::nullopt);
  ASSERT_FALSE(big.has_value());
  const auto* st = errors::As<errors::StatusError>(big.error());
  ASSERT_NE(st, nullptr) << big.error().Message();
  EXPECT_EQ(st->code(), 8u);  // resource exhausted
  // A second call over the same connection shows that the refusal ended one call and not the
  // server.
  auto small = Balance(cctx, node_.Bob.Text, std::nullopt);
  ASSERT_TRUE(small.has_value()) << small.error().Message();
  EXPECT_EQ(small->balance().amount(), "100");
}

TEST_F(NodeGRPCServer, ListenFailureEndsTheTask) {
  // Two servers on one fixed port: the second cannot bind.
  auto first = Start(Loopback());
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(core::testing::WaitFor([&] { return first->Server->Port() != 0; }));
  auto cfg = Loopback();
  cfg.Address = "127.0.0.1:" + std::to_string(first->Server->Port());
  // A separate task runner keeps the second server's errors apart and lets it be cancelled while
  // the first still holds the port.
  TaskThreads second;
  auto again = StartGrpcServer(second.Ctx(), second.Adder(), testing::NopServerContext(), node_.ClientContext(),
                               node_.Base(), cfg);
  // The start itself succeeds, because binding is left to the task; the failure is seen only when
  // the task is joined.
  ASSERT_TRUE(again.has_value());
  // Cancelling at once does not hide the failure: StartGRPCServer tries to listen before it looks
  // at the context.
  const auto errs = second.CancelAndJoin();
  ASSERT_EQ(errs.size(), 1u);
  ASSERT_TRUE(errs[0]);
  // The reason is kept.
  EXPECT_EQ(errs[0].Message(), "failed to listen on address " + cfg.Address + ": listen tcp " + cfg.Address +
                                   ": bind: Address already in use");
}

// A stand-in node for old heights: answers every call with a balance whose
// denomination names it, and counts the calls.
class StandIn {
 public:
  // The service keeps a reference to calls_, which is declared before it and so is constructed
  // earlier and destroyed later.
  explicit StandIn(std::string name) : service_(std::move(name), calls_) {
    ::grpc::ServerBuilder b;
    // grpc++ writes the chosen port to port_ during BuildAndStart, so Address() is usable once the
    // constructor is done.
    b.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    // A generic service receives methods that were not registered, as raw bytes, so no bank
    // service has to be implemented.
    b.RegisterCallbackGenericService(&service_);
    server_ = b.BuildAndStart();
  }
  // Shutdown waits for running calls, so no reactor still uses the service when the members are
  // destroyed.
  ~StandIn() { server_->Shutdown(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Calls() const { return calls_.load(); }

 private:
  class Reactor final : public ::grpc::ServerGenericBidiReactor {
   public:
    // Prepares the whole reply before the read starts, because OnReadDone may run on another
    // thread as soon as StartRead is called. The reply is serialised by hand, since a generic
    // service deals in byte buffers.
    explicit Reactor(const std::string& name) {
      bq::QueryBalanceResponse r;
      r.mutable_balance()->set_denom(name);
      r.mutable_balance()->set_amount("7");
      ::grpc::Slice s(r.SerializeAsString());
      out_ = ::grpc::ByteBuffer(&s, 1);
      Fence();
      StartRead(&in_);
    }
    // A unary call carries one request message, so a single read is enough. Its content and the
    // read's result are ignored: the reply is the same for every request.
    void OnReadDone(bool) override {
      Fence();
      // The buffer is a member because it must stay valid until the write has finished.
      StartWriteAndFinish(&out_, ::grpc::WriteOptions(), ::grpc::Status::OK);
    }
    // The last callback grpc++ makes for a call, and so the one place where the reactor made in
    // CreateReactor can delete itself.
    void OnDone() override {
      Fence();
      delete this;
    }

   private:
    // grpc's hand-over between threads is invisible to ThreadSanitizer.
    void Fence() { std::lock_guard lock(mu_); }
    std::mutex mu_;
    ::grpc::ByteBuffer in_, out_;
  };
  class Service final : public ::grpc::CallbackGenericService {
   public:
    Service(std::string name, std::atomic<int>& calls) : name_(std::move(name)), calls_(calls) {}
    ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext*) override {
      // Atomic because calls arrive on grpc++ threads while the test thread reads the count.
      calls_.fetch_add(1);
      return new Reactor(name_);
    }

   private:
    std::string name_;
    // Refers to the counter of the owning StandIn, so that the test can read it through Calls().
    std::atomic<int>& calls_;
  };

  std::atomic<int> calls_{0};
  Service service_;
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

TEST(HistoricalGRPC, RangesAreInclusiveAndTheRestGoesToTheOwnServer) {
  NodeApp node(3);
  TaskThreads tasks;
  StandIn low("low"), high("high");
  config::GRPCConfig cfg;
  cfg.Address = "127.0.0.1:0";
  // The ranges touch without overlapping: 1000 is the last height of `low` and 1001 the first of
  // `high`.
  cfg.HistoricalGRPCAddressBlockRange =
      std::map<config::BlockRange, std::string>{{{0, 1000}, low.Address()}, {{1001, 2000}, high.Address()}};
  auto started = StartGrpcServer(tasks.Ctx(), tasks.Adder(), testing::NopServerContext(), node.ClientContext(),
                                 node.Base(), cfg);
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  ASSERT_TRUE(started->ClientCtx.GRPCConnProvider);
  // The in-process connection itself is the fallback, not a second connection to the same server.
  EXPECT_EQ(started->ClientCtx.GRPCConnProvider->DefaultConn, started->ClientCtx.GRPCClient);
  ASSERT_TRUE(core::testing::WaitFor([&] { return started->Server->Port() != 0; }));
  struct Case {
    std::optional<std::string> height;
    std::string denom;
  };
  // Covers both sides of the border, the last height of a range and the first one past it. Height
  // 0 lies inside the first range, yet goes to the own server just as a missing header does.
  for (const Case& c : {Case{"1000", "low"}, Case{"1001", "high"}, Case{"2000", "high"}, Case{"2001", "stake"},
                        Case{"0", "stake"}, Case{std::nullopt, "stake"}}) {
    SCOPED_TRACE(c.height.value_or("none"));
    auto got = Balance(started->ClientCtx, node.Bob.Text, c.height);
    // The own server has only three heights: 2001 is in its future.
    if (c.height == "2001") {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().Message().find("cannot query with height in the future"), std::string::npos)
          << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->balance().denom(), c.denom);
  }
  EXPECT_EQ(low.Calls(), 1);
  EXPECT_EQ(high.Calls(), 2);

  // A Context height wins over the header.
  client::Context pinned = started->ClientCtx;
  // Height 5 belongs to `low` and the header's 1500 to `high`, so the denomination shows which of
  // the two was used. The change is made on a copy of the Context.
  pinned.Height = 5;
  auto viaHeight = Balance(pinned, node.Bob.Text, "1500");
  ASSERT_TRUE(viaHeight.has_value());
  EXPECT_EQ(viaHeight->balance().denom(), "low");
}

TEST(HistoricalGRPC, BadHeightHeadersAreRefusedWithoutACall) {
  NodeApp node(1);
  TaskThreads tasks;
  StandIn low("low");
  config::GRPCConfig cfg;
  cfg.Address = "127.0.0.1:0";
  cfg.HistoricalGRPCAddressBlockRange = std::map<config::BlockRange, std::string>{{{0, 1000}, low.Address()}};
  auto started = StartGrpcServer(tasks.Ctx(), tasks.Adder(), testing::NopServerContext(), node.ClientContext(),
                                 node.Base(), cfg);
  ASSERT_TRUE(started.has_value());
  struct Case {
    std::string header, message;
  };
  // Three ways to fail: text that is no number, a number that parses but is negative, and twenty
  // nines, which exceed the int64 maximum of 9223372036854775807.
  for (const Case& c : {
           Case{"abc", R"(invalid height header "x-halvoro-block-height": strconv.ParseInt: parsing "abc": )"
                       "invalid syntax: invalid request"},
           Case{"-4", R"(height (-4) from "x-halvoro-block-height" must be >= 0: invalid request)"},
           Case{"99999999999999999999", R"(invalid height header "x-halvoro-block-height": strconv.ParseInt: )"
                                        R"(parsing "99999999999999999999": value out of range: invalid request)"},
       }) {
    SCOPED_TRACE(c.header);
    auto got = Balance(started->ClientCtx, node.Bob.Text, c.header);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // The header is checked before a connection is chosen, so a bad one costs no network call.
  EXPECT_EQ(low.Calls(), 0);
}

TEST(HistoricalGRPC, NeedsTheDefaultConnection) {
  // The address is not empty and so passes the first check, and dialling is lazy, so nothing has
  // to listen there. What is left to fail is the default Context, which has no GRPCClient.
  auto got = SetupHistoricalGRPCConnections(client::Context(), {{{0, 10}, "127.0.0.1:1"}}, {},
                                            core::NewNopLogger());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "default gRPC client not set in clientCtx");
}

}  // namespace
}  // namespace framework::server
