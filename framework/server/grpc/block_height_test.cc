// The block-height interceptor on a loopback server: heights from the
// request header, the height header of the answer, gas limits and aborts.
#include "framework/server/grpc/block_height.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "framework/baseapp/testutil_test.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/store/types/gas.h"
#include "framework/store/types/store.h"
#include "framework/testutil/testdata/testdata.h"
#include "framework/types/context.h"
#include "olvenar/types/types.pb.h"

namespace framework::server::grpc {
namespace {

namespace st = ::framework::store::types;
namespace td = ::framework::testutil::testdata;
namespace g = ::grpc;

// A block header with nothing but its height set, enough to place the check state at a height.
olvenar::types::Header HeaderAt(int64_t h) {
  olvenar::types::Header hd;
  hd.set_height(h);
  return hd;
}

// An engine at height 3 with the test query service: SayHello spends 1000
// gas, TestAny aborts; query gas is limited to 500.
struct Served {
  // The order of these members matters: `app` is initialized from `logger`, and destruction runs
  // in reverse, so the stub goes before the server and the server before this hold on the app.
  std::shared_ptr<baseapp::testing::RecordingLogger> logger = std::make_shared<baseapp::testing::RecordingLogger>();
  std::shared_ptr<baseapp::BaseApp> app =
      baseapp::NewBaseApp("test", logger, store::db::NewMemDB(), nullptr, {baseapp::SetQueryGasLimit(500)});
  // What SayHello saw of its call: the deadline, and whether it was done.
  std::shared_ptr<std::optional<core::WallTime>> seenDeadline = std::make_shared<std::optional<core::WallTime>>();
  std::shared_ptr<st::KVStoreKey> key = st::NewKVStoreKey("acc");
  std::unique_ptr<Server> server;
  std::unique_ptr<g::GenericStub> stub;

  // `checkHeight` is the height of the check state, while the committed height is 3 in either
  // case. A lower value makes the two disagree.
  explicit Served(bool skip = false, int64_t checkHeight = 3, const ServerOptions& options = {}) {
    auto registry = codec::types::NewInterfaceRegistry();
    td::RegisterInterfaces(*registry);
    app->GetGRPCQueryRouter()->SetInterfaceRegistry(registry);
    codec::ServiceDesc d = td::QueryServiceDesc(std::make_shared<td::QueryServer>());
    for (auto& m : d.Methods) {
      if (m.MethodName == "SayHello") {
        // Captures a copy of the shared pointer rather than `this`, so the handler does not depend
        // on the fixture's address.
        m.RawHandler = [seen = seenDeadline](const core::RequestContextRef& ctx, core::BytesView,
                                              const codec::GRPCCodec&) -> errors::Result<core::Bytes> {
          *seen = ctx->Deadline();
          // 1000 is above the limit of 500, so this throws and the return below is not reached.
          // The deadline is stored first so that it survives the throw.
          types::UnwrapSDKContext(*ctx).GasMeter()->ConsumeGas(1000, "test read");
          return core::Bytes();
        };
        m.Handler = m.RawHandler;  // what the server calls
      }
      if (m.MethodName == "TestAny") {
        m.RawHandler = [](const core::RequestContextRef&, core::BytesView, const codec::GRPCCodec&) -> errors::Result<core::Bytes> {
          // This is not an out-of-gas error, so the interceptor lets it through and the server has
          // to answer for it.
          throw errors::Panic("handler aborted");
        };
        m.Handler = m.RawHandler;
      }
    }
    app->GetGRPCQueryRouter()->RegisterService(d);
    app->MountStores({key});
    EXPECT_FALSE(app->LoadLatestVersion());
    // Each commit adds one version, which makes 3 the latest height.
    for (int i = 0; i < 3; ++i) app->CommitMultiStore()->Commit();
    app->StateManager().SetState(baseapp::ExecMode::ExecModeCheck, app->CommitMultiStore(), HeaderAt(checkHeight),
                                 nullptr, {});
    // Port 0 lets the system pick a free port, so tests can run side by side; the client asks the
    // server which one it got.
    server = RegisterGRPCServerWithSkipCheckHeader(app, "127.0.0.1:0", skip, options).value();
    auto channel = g::CreateChannel("127.0.0.1:" + std::to_string(server->Port()), g::InsecureChannelCredentials());
    stub = std::make_unique<g::GenericStub>(channel);
  }

  struct Answer {
    g::Status status;
    std::string body;
    std::vector<std::string> heights;  // the response header's values
  };
  // Sends one call through the generic stub and blocks until it has finished. Bodies are raw
  // bytes, which lets a test send input that is not a valid message.
  Answer Call(const std::string& method, const std::vector<std::string>& heightHeaders, const std::string& body = {},
              std::optional<core::WallTime> deadline = std::nullopt) {
    g::ClientContext ctx;
    if (deadline) ctx.set_deadline(*deadline);
    // Adding the same key again sends a further value instead of replacing the first, which is how
    // a test names several heights.
    for (const auto& h : heightHeaders) ctx.AddMetadata(kGRPCBlockHeightHeader, h);
    g::Slice slice(body);
    g::ByteBuffer in(&slice, 1), out;
    std::promise<g::Status> done;
    // The callback comes from a thread of the gRPC library. It refers to locals of this function,
    // which stay alive because the function waits for the promise.
    stub->UnaryCall(&ctx, "/testpb.Query/" + method, g::StubOptions(), &in, &out,
                    [&](g::Status s) { done.set_value(s); });
    // The wait has to come first: the output buffer and the server's metadata are read only after
    // the call is done.
    Answer a{done.get_future().get(), {}, {}};
    std::vector<g::Slice> slices;
    // The body stays empty for a failed call. An answer may be split over several slices, so they
    // are joined.
    if (a.status.ok() && out.Dump(&slices).ok()) {
      for (const auto& s : slices) a.body.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    auto range = ctx.GetServerInitialMetadata().equal_range(kGRPCBlockHeightHeader);
    for (auto it = range.first; it != range.second; ++it) a.heights.emplace_back(it->second.data(), it->second.size());
    return a;
  }
};

// The wire form of a message whose field 1 is "hello": tag 0x0A (field 1, length-delimited),
// length 5, then the five letters, seven bytes in all. The hex escape ends before the h because
// that is not a hex digit.
const std::string kHello("\x0A\x05hello", 7);

TEST(GRPCHeightInterceptor, HeightsFromTheHeader) {
  Served s;
  // The latest height is 3, so "2" is served as asked, "4" lies in the future, and both no value
  // and two values fall back to 3. Refused calls expect no height header, since they fail before
  // it is added.
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    g::StatusCode code;
    std::string message;  // exact when not OK
    std::vector<std::string> height;
  } cases[] = {
      {"no header: latest", {}, g::StatusCode::OK, "", {"3"}},
      {"a height", {"2"}, g::StatusCode::OK, "", {"2"}},
      {"two values: latest", {"1", "2"}, g::StatusCode::OK, "", {"3"}},
      // Registered errors travel with their codespace and code in the text.
      {"not a number", {"abc"}, g::StatusCode::UNKNOWN,
       "codespace sdk code 18: invalid request: Baseapp.RegisterGRPCServer: invalid height header "
       "\"x-halvoro-block-height\": strconv.ParseInt: parsing \"abc\": invalid syntax", {}},
      {"trailing text", {"2x"}, g::StatusCode::UNKNOWN,
       "codespace sdk code 18: invalid request: Baseapp.RegisterGRPCServer: invalid height header "
       "\"x-halvoro-block-height\": strconv.ParseInt: parsing \"2x\": invalid syntax", {}},
      {"out of range", {"9223372036854775808"}, g::StatusCode::UNKNOWN,
       "codespace sdk code 18: invalid request: Baseapp.RegisterGRPCServer: invalid height header "
       "\"x-halvoro-block-height\": strconv.ParseInt: parsing \"9223372036854775808\": value out of range", {}},
      {"minus one", {"-1"}, g::StatusCode::UNKNOWN,
       "codespace sdk code 18: invalid request: cannot query with height < 0; please provide a valid height", {}},
      {"the future", {"4"}, g::StatusCode::UNKNOWN,
       "codespace sdk code 26: invalid height: cannot query with height in the future; please provide a valid height", {}},
  };
  // The cases share one server, so a refused call must not disturb the ones after it.
  for (const auto& c : cases) {
    auto a = s.Call("Echo", c.headers, kHello);
    EXPECT_EQ(a.status.error_code(), c.code) << c.name << ": " << a.status.error_message();
    if (c.code == g::StatusCode::OK) {
      EXPECT_EQ(a.body, kHello) << c.name;
    } else {
      EXPECT_EQ(a.status.error_message(), c.message) << c.name;
    }
    EXPECT_EQ(a.heights, c.height) << c.name;
  }
}

TEST(GRPCHeightInterceptor, GasAbortsAndTheHeaderCheck) {
  Served s;
  // Past the gas limit, then an abort: each answered, and the next call too.
  auto gas = s.Call("SayHello", {});
  EXPECT_EQ(gas.status.error_message(),
            "codespace sdk code 11: out of gas: Query gas limit exceeded: 500, out of gas in location: test read");
  // The status carries the text of the thrown error. The Echo call after it shows that the server
  // went on serving.
  auto abort = s.Call("TestAny", {});
  EXPECT_EQ(abort.status.error_code(), g::StatusCode::INTERNAL);
  EXPECT_EQ(abort.status.error_message(), "handler aborted");
  EXPECT_TRUE(s.Call("Echo", {}, kHello).status.ok());

  // A check state behind the latest height: refused at height 0 unless the
  // header check is skipped.
  Served behind(false, 2);
  auto refused = behind.Call("Echo", {}, kHello);
  EXPECT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.status.error_message(),
            "codespace sdk code 26: invalid height: context did not contain latest block height in either check state or "
            "finalize block state (3)");
  Served skipped(true, 2);
  auto ok = skipped.Call("Echo", {}, kHello);
  EXPECT_TRUE(ok.status.ok()) << ok.status.error_message();
  // With the check off the call runs, and the height reported is the committed 3, not the 2 of the
  // check state.
  EXPECT_EQ(ok.heights, (std::vector<std::string>{"3"}));
}

// The debug line names the request with its fields; the method sees the
// call's deadline (none when the client sets none).
TEST(GRPCHeightInterceptor, RequestLoggedDeadlinePassed) {
  Served s;
  ASSERT_TRUE(s.Call("Echo", {}, kHello).status.ok());
  // The single byte 0xff announces a longer tag that never follows, so it does not parse as a
  // message. The call fails, but its log line is still written, with the length in place of the
  // fields.
  EXPECT_FALSE(s.Call("Echo", {}, "\xff").status.ok());
  std::vector<std::string> lines;
  // Other debug lines may be recorded as well, so only those of the interceptor are kept.
  for (const auto& l : s.logger->At(core::LogLevel::kDebug)) {
    if (l.starts_with("gRPC query")) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "gRPC query received module=baseapp type=testpb.EchoRequest{message: \"hello\"}");
  EXPECT_EQ(lines[1], "gRPC query received module=baseapp type=testpb.EchoRequest{<1 bytes>}");

  s.Call("SayHello", {});
  // This call ended in an out-of-gas error, but the handler had stored the deadline before
  // spending gas, so the empty value is what it really saw.
  EXPECT_FALSE(s.seenDeadline->has_value());
  // Both ends of the call are timed, because the upper bound below allows for its duration.
  const auto sent = std::chrono::system_clock::now();
  const auto deadline = sent + std::chrono::seconds(30);
  s.Call("SayHello", {}, {}, deadline);
  const auto answered = std::chrono::system_clock::now();
  ASSERT_TRUE(s.seenDeadline->has_value());
  // The deadline travels as a timeout of few digits, rounded up, which the
  // server counts from its arrival: later by at most the call's own time.
  EXPECT_GT(**s.seenDeadline, deadline - std::chrono::seconds(2));
  EXPECT_LT(**s.seenDeadline, deadline + (answered - sent) + std::chrono::seconds(2));
}

// A gRPC interceptor configured on the server that counts the calls it sees.
class Counting final : public g::experimental::ServerInterceptorFactoryInterface {
 public:
  std::atomic<int> seen{0};
  // The library asks the factory for an interceptor per call, so counting creations counts calls.
  // The returned object is owned and deleted by gRPC.
  g::experimental::Interceptor* CreateServerInterceptor(g::experimental::ServerRpcInfo*) override {
    ++seen;
    return new Pass();
  }

 private:
  struct Pass final : g::experimental::Interceptor {
    // Passes the call on at each stage; without Proceed it would not move forward.
    void Intercept(g::experimental::InterceptorBatchMethods* m) override { m->Proceed(); }
  };
};

TEST(GRPCHeightInterceptor, ServerInterceptorNotApplied) {
  auto counting = std::make_shared<Counting>();
  ServerOptions options;
  options.interceptors.push_back(counting);
  Served s(false, 3, options);
  auto a = s.Call("Echo", {"2"}, kHello);
  EXPECT_TRUE(a.status.ok()) << a.status.error_message();
  EXPECT_EQ(a.heights, (std::vector<std::string>{"2"}));
  // A method that aborts takes the same path, so it does not reach the configured interceptor
  // either.
  EXPECT_EQ(s.Call("TestAny", {}).status.error_code(), g::StatusCode::INTERNAL);
  EXPECT_EQ(counting->seen.load(), 0);
  // It is configured: a method outside the router runs it.
  EXPECT_EQ(s.Call("NoSuchMethod", {}).status.error_code(), g::StatusCode::UNIMPLEMENTED);
  // Exactly one of the three calls was counted, which proves that the factory was installed and
  // that the zero above was not due to a missing setting.
  EXPECT_EQ(counting->seen.load(), 1);
}

}  // namespace
}  // namespace framework::server::grpc
