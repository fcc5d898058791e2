// The gRPC server: the service olvenar.aci.ACI over grpc++'s synchronous
// server, whose handlers run on its own pool of threads. Those threads would
// enter the application at once, which assumes serial calls (BaseApp, the
// test application): every application call takes one lock, as the socket
// server's do.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include "engine/aci/server/server.h"
#include "engine/aci/server/sock.h"
#include "engine/libs/net/net.h"
#include "olvenar/aci/types.grpc.pb.h"

namespace engine::aci::server {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
namespace g = ::grpc;

namespace {

g::Status ToStatus(const Error& err) {
  const fe::GrpcStatus st = fe::GRPCStatusOf(err);
  const uint32_t code = st.code == 0 ? fe::kGrpcUnknown : st.code;
  return g::Status(static_cast<g::StatusCode>(code), st.message);
}

// The call's deadline, when it has one, as the application's context.
framework::core::RequestContextRef CallContextOf(const g::ServerContext& sctx) {
  const auto deadline = sctx.deadline();
  if (deadline == std::chrono::system_clock::time_point::max()) return framework::core::Background();
  return framework::core::WithDeadline(framework::core::Background(), deadline).first;
}

// The application plus the two methods it lacks, Echo and Flush.
class gRPCApplication final : public pb::ACI::Service {
 public:
  explicit gRPCApplication(std::shared_ptr<types::Application> app) : app_(std::move(app)) {}

  g::Status Echo(g::ServerContext*, const pb::RequestEcho* req, pb::ResponseEcho* resp) override {
    resp->set_message(req->message());
    return g::Status::OK;
  }
  g::Status Flush(g::ServerContext*, const pb::RequestFlush*, pb::ResponseFlush*) override { return g::Status::OK; }

#define QV_ACI_METHOD(Name, field)                                                                         \
  g::Status Name(g::ServerContext* sctx, const pb::Request##Name* req, pb::Response##Name* resp) override { \
    return call(*sctx, [&](const types::CallContext& ctx) -> Error {                                       \
      auto r = app_->Name(ctx, *req);                                                                      \
      if (!r) return r.error();                                                                            \
      *resp = std::move(*r);                                                                               \
      return {};                                                                                           \
    });                                                                                                    \
  }
  QV_ACI_CALLS(QV_ACI_METHOD)
#undef QV_ACI_METHOD

 private:
  template <typename F>
  g::Status call(const g::ServerContext& sctx, F&& f) {
    const auto ctx = CallContextOf(sctx);
    std::lock_guard lock(mu_);
    try {
      if (Error err = f(ctx)) return ToStatus(err);
    } catch (const std::exception& e) {
      return g::Status(g::StatusCode::UNKNOWN, fmt::format("recovered from panic: {}", e.what()));
    } catch (...) {
      return g::Status(g::StatusCode::UNKNOWN, "recovered from panic: unknown exception");
    }
    return g::Status::OK;
  }

  std::shared_ptr<types::Application> app_;
  std::mutex mu_;
};

class GRPCServer final : public Server {
 public:
  GRPCServer(std::string proto, std::string addr, std::shared_ptr<types::Application> app)
      : Server(nullptr, "ACIServer", this), proto_(std::move(proto)), addr_(std::move(addr)), app_(std::move(app)) {}

  ~GRPCServer() override {
    if (IsRunning()) Stop();
  }

  std::string ListenAddr() const override {
    std::lock_guard lock(mu_);
    return listenAddr_;
  }

  std::vector<int64_t> ConnIDs() const override { return {}; }

  Error OnStart() override {
    std::string target;
    if (proto_ == "unix") {
      // gRPC would replace a socket file; an existing path is refused, as
      // the socket server refuses it.
      struct stat st;
      if (::stat(addr_.c_str(), &st) == 0) {
        return fe::Newf("listen {} {}: bind: address already in use", proto_, addr_);
      }
      target = "unix:" + addr_;
    } else {
      // Binding once here gives the system's reason for a refused address,
      // which grpc++ does not report.
      auto fd = Listen(proto_, addr_);
      if (!fd) return fd.error();
      ::close(*fd);
      target = addr_;
    }
    service_ = std::make_unique<gRPCApplication>(app_);
    g::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(target, g::InsecureServerCredentials(), proto_ == "unix" ? nullptr : &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    if (server_ == nullptr) return fe::Newf("listen {} {}: the gRPC server could not bind", proto_, addr_);
    {
      std::lock_guard lock(mu_);
      if (proto_ == "unix") {
        listenAddr_ = "unix://" + addr_;
      } else {
        listenAddr_ = fmt::format("{}://{}:{}", proto_, addr_.substr(0, addr_.rfind(':')), port);
      }
    }
    Logger->Info("Listening", {"proto", proto_, "addr", addr_});
    serving_ = std::thread([this] { server_->Wait(); });
    return {};
  }

  void OnStop() override {
    // At once: calls in progress are cancelled.
    server_->Shutdown(std::chrono::system_clock::now());
    if (serving_.joinable()) serving_.join();
  }

 private:
  const std::string proto_, addr_;
  std::shared_ptr<types::Application> app_;
  std::unique_ptr<gRPCApplication> service_;
  std::unique_ptr<g::Server> server_;
  std::thread serving_;
  mutable std::mutex mu_;
  std::string listenAddr_;
};

}  // namespace

std::shared_ptr<Server> NewGRPCServer(std::string_view listen_addr, std::shared_ptr<types::Application> app) {
  auto [proto, addr] = engine::libs::net::ProtocolAndAddress(listen_addr);
  return std::make_shared<GRPCServer>(std::move(proto), std::move(addr), std::move(app));
}

}  // namespace engine::aci::server
