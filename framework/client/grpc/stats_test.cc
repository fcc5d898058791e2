// The client statistics handler on a connection to a real grpc++ server.
#include "framework/client/grpc/stats.h"

#include <google/protobuf/empty.pb.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/generic/async_generic_service.h>
#include <gtest/gtest.h>

#include "framework/client/grpc/conn.h"
#include "framework/errors/errors.h"
#include "framework/telemetry/meter.h"

namespace framework::client::grpc {
namespace {

namespace tm = framework::telemetry;

// A server whose method "/test.v1.Echo/Ping" answers what it reads; every
// other method ends UNIMPLEMENTED.
class EchoServer {
 public:
  EchoServer() {
    ::grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    b.RegisterCallbackGenericService(&service_);
    server_ = b.BuildAndStart();
  }
  ~EchoServer() { server_->Shutdown(); }
  int port() const { return port_; }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  class Reactor final : public ::grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(bool echo) {
      if (!echo) {
        Finish(::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, "no such method"));
        return;
      }
      StartRead(&buf_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) {
        Finish(::grpc::Status(::grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      StartWriteAndFinish(&buf_, ::grpc::WriteOptions(), ::grpc::Status::OK);
    }
    void OnDone() override { delete this; }

   private:
    ::grpc::ByteBuffer buf_;
  };
  class Service final : public ::grpc::CallbackGenericService {
    ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* ctx) override {
      return new Reactor(ctx->method() == "/test.v1.Echo/Ping");
    }
  };
  Service service_;
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

// The calls recorded for (service, method, status code).
uint64_t Calls(tm::InMemoryMeterProvider& p, const std::string& service, const std::string& method, int code) {
  const tm::Attributes want = {{"rpc.grpc.status_code", std::to_string(code)},
                               {"rpc.method", method},
                               {"rpc.service", service},
                               {"rpc.system", "grpc"}};
  uint64_t n = 0;
  int instruments = 0;
  for (const auto& scope : p.Collect()) {
    if (scope.Scope != kClientStatsScope) continue;
    for (const auto& m : scope.Metrics) {
      if (m.Info.Name != kClientDurationName || m.Kind != tm::InstrumentKind::kHistogram) continue;
      ++instruments;
      for (const auto& point : m.Points) {
        if (point.Attrs == want) n += point.Count;
      }
    }
  }
  // Each dial making its own would list the metric once per connection.
  EXPECT_EQ(instruments, 1);
  return n;
}

TEST(GRPCClientStats, ClientConnectionsCountEveryCallByMethodAndStatus) {
  const auto before = tm::GetMeterProvider();
  auto provider = tm::NewInMemoryMeterProvider();
  tm::SetMeterProvider(provider);
  EchoServer s;
  ASSERT_NE(s.port(), 0);
  google::protobuf::Empty req, reply;
  {
    // Dialled twice, as a command's readers do: one instrument still counts both.
    auto first = DialClient(s.Target(), true, codec::ProtoCodec());
    auto conn = DialClient(s.Target(), true, codec::ProtoCodec());
    EXPECT_FALSE(first->Invoke(core::Background(), "/test.v1.Echo/Ping", &req, &reply, {}));
    EXPECT_FALSE(conn->Invoke(core::Background(), "/test.v1.Echo/Ping", &req, &reply, {}));
    auto err = conn->Invoke(core::Background(), "/test.v1.Echo/Nope", &req, &reply, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(errors::GRPCStatusOf(err).code, 12u) << err.Message();  // UNIMPLEMENTED
    // The node's own connections are not the command line's: not counted.
    EXPECT_FALSE(DialInsecure(s.Target(), codec::ProtoCodec())
                     ->Invoke(core::Background(), "/test.v1.Echo/Ping", &req, &reply, {}));
  }
  EXPECT_EQ(Calls(*provider, "test.v1.Echo", "Ping", 0), 2u);
  EXPECT_EQ(Calls(*provider, "test.v1.Echo", "Nope", 12), 1u);
  EXPECT_EQ(Calls(*provider, "test.v1.Echo", "Ping", 12), 0u);
  tm::SetMeterProvider(before);
}

}  // namespace
}  // namespace framework::client::grpc
