#include "engine/rpc/grpc/grpc.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "framework/core/notification.h"
#include "olvenar/rpc/grpc/types.grpc.pb.h"

namespace engine::rpc::grpc {

namespace fe = framework::errors;
namespace fc = framework::core;
namespace pb = olvenar::rpc::grpc;
namespace jt = engine::rpc::jsonrpc::types;

namespace {

// The broadcast's view of one gRPC call: a subscriber name of its own and
// a context that ends with the call.
class CallRequest final : public jt::HTTPRequest {
 public:
  CallRequest(std::string remote, fc::RequestContextRef ctx) : remote_(std::move(remote)), ctx_(std::move(ctx)) {}
  std::string RemoteAddr() const override { return remote_; }
  fc::RequestContextRef Ctx() const override { return ctx_; }
  std::string_view Method() const override { return "POST"; }
  std::string_view URL() const override { return "/olvenar.rpc.grpc.BroadcastAPI/BroadcastTx"; }
  std::string QueryValue(std::string_view) const override { return {}; }
  std::string FormValue(std::string_view) const override { return {}; }

 private:
  std::string remote_;
  fc::RequestContextRef ctx_;
};

void CopyResult(const olvenar::aci::ResponseCheckTx& from, olvenar::aci::ResponseCheckTx* to) {
  to->set_code(from.code());
  to->set_data(from.data());
  to->set_log(from.log());
}

void CopyResult(const olvenar::aci::ExecTxResult& from, olvenar::aci::ExecTxResult* to) {
  to->set_code(from.code());
  to->set_data(from.data());
  to->set_log(from.log());
}

class BroadcastAPI final : public pb::BroadcastAPI::Service {
 public:
  explicit BroadcastAPI(std::shared_ptr<core::Environment> env) : env_(std::move(env)) {}

  ::grpc::Status Ping(::grpc::ServerContext*, const pb::RequestPing*, pb::ResponsePing*) override {
    return ::grpc::Status::OK;
  }

  ::grpc::Status BroadcastTx(::grpc::ServerContext* sc, const pb::RequestBroadcastTx* req,
                             pb::ResponseBroadcastTx* resp) override {
    fc::RequestContextRef ctx;
    fc::CancelFunc cancel;
    const auto deadline = sc->deadline();
    if (deadline < std::chrono::system_clock::now() + std::chrono::hours(24 * 365)) {
      std::tie(ctx, cancel) = fc::WithDeadline(fc::Background(), deadline);
    } else {
      std::tie(ctx, cancel) = fc::WithCancel(fc::Background());
    }
    // The synchronous API tells of a cancelled call only when asked.
    auto finished = std::make_shared<fc::Notification>();
    std::thread watch([sc, cancel, finished] {
      while (!finished->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
        if (sc->IsCancelled()) {
          cancel();
          return;
        }
      }
    });
    CallRequest call(fmt::format("grpc-broadcast-{}", ++calls_), ctx);
    core::Context rpcCtx{nullptr, nullptr, &call};
    auto res = env_->BroadcastTxCommit(rpcCtx, core::Bytes(req->tx().begin(), req->tx().end()));
    finished->Notify();
    watch.join();
    cancel();
    if (!res) return ::grpc::Status(::grpc::StatusCode::UNKNOWN, res.error().Message());
    CopyResult(res->CheckTx.Msg, resp->mutable_check_tx());
    CopyResult(res->TxResult.Msg, resp->mutable_tx_result());
    return ::grpc::Status::OK;
  }

 private:
  std::shared_ptr<core::Environment> env_;
  std::atomic<uint64_t> calls_{0};
};

}  // namespace

struct GRPCServer::Impl {
  std::unique_ptr<BroadcastAPI> service;
  std::unique_ptr<::grpc::Server> server;
  int port = 0;
  std::once_flag shutdown;
};

GRPCServer::GRPCServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GRPCServer::~GRPCServer() {
  Shutdown();
  impl_->server->Wait();
}

int GRPCServer::Port() const { return impl_->port; }

void GRPCServer::Shutdown() {
  std::call_once(impl_->shutdown, [this] { impl_->server->Shutdown(); });
}

void GRPCServer::Wait() { impl_->server->Wait(); }

fe::Result<std::unique_ptr<GRPCServer>> StartGRPCServer(std::shared_ptr<core::Environment> env,
                                                        std::string_view laddr) {
  std::string addr(laddr);
  if (addr.starts_with("tcp://")) addr = addr.substr(6);
  auto impl = std::make_unique<GRPCServer::Impl>();
  impl->service = std::make_unique<BroadcastAPI>(std::move(env));
  ::grpc::ServerBuilder builder;
  builder.AddListeningPort(addr, ::grpc::InsecureServerCredentials(), &impl->port);
  builder.RegisterService(impl->service.get());
  impl->server = builder.BuildAndStart();
  if (!impl->server || impl->port == 0) return fe::Fail(fe::Newf("failed to listen on {}", laddr));
  return std::make_unique<GRPCServer>(std::move(impl));
}

}  // namespace engine::rpc::grpc
