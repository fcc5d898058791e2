#include "framework/server/grpc/server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <mutex>
#include <vector>

namespace framework::server::grpc {
namespace {

namespace g = ::grpc;

std::string Flatten(const g::ByteBuffer& buf) {
  std::vector<g::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const g::Slice& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

g::Status ToStatus(const errors::Error& err) {
  errors::GrpcStatus st = errors::GRPCStatusOf(err);
  const uint32_t code = st.code == 0 ? errors::kGrpcUnknown : st.code;
  return g::Status(static_cast<g::StatusCode>(code), st.message);
}

// One unary call: read the request, run the handler, answer and finish.
class UnaryReactor final : public g::ServerGenericBidiReactor {
 public:
  UnaryReactor(g::GenericCallbackServerContext* ctx, const baseapp::GRPCQueryRouter& router,
               const CallContextMaker& make_ctx)
      : ctx_(ctx), router_(router), make_ctx_(make_ctx) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(g::Status(g::StatusCode::INTERNAL, "no request message"));
      return;
    }
    const baseapp::MethodDesc* m = router_.Method(ctx_->method());
    if (m == nullptr) {
      Finish(g::Status(g::StatusCode::UNIMPLEMENTED, "unknown method " + ctx_->method()));
      return;
    }
    auto call_ctx = make_ctx_();
    if (!call_ctx) {
      Finish(ToStatus(call_ctx.error()));
      return;
    }
    auto answer = m->Handler(*call_ctx, Flatten(request_), router_.Codec());
    if (!answer) {
      Finish(ToStatus(answer.error()));
      return;
    }
    g::Slice slice(*answer);
    response_ = g::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, g::WriteOptions(), g::Status::OK);
  }

  void OnDone() override { delete this; }

 private:
  g::GenericCallbackServerContext* ctx_;
  const baseapp::GRPCQueryRouter& router_;
  const CallContextMaker& make_ctx_;
  g::ByteBuffer request_;
  g::ByteBuffer response_;
};

class RouterService final : public g::CallbackGenericService {
 public:
  RouterService(std::shared_ptr<const baseapp::GRPCQueryRouter> router, CallContextMaker make_ctx)
      : router_(std::move(router)), make_ctx_(std::move(make_ctx)) {}
  g::ServerGenericBidiReactor* CreateReactor(g::GenericCallbackServerContext* ctx) override {
    return new UnaryReactor(ctx, *router_, make_ctx_);
  }

 private:
  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
  CallContextMaker make_ctx_;
};

}  // namespace

struct Server::Impl {
  std::unique_ptr<RouterService> service;
  std::unique_ptr<g::Server> server;
  int port = 0;
  std::once_flag stopped;
};

errors::Result<std::unique_ptr<Server>> Server::Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                      const std::string& address, CallContextMaker make_ctx) {
  auto impl = std::make_unique<Impl>();
  impl->service = std::make_unique<RouterService>(std::move(router), std::move(make_ctx));
  g::ServerBuilder builder;
  builder.AddListeningPort(address, g::InsecureServerCredentials(), &impl->port);
  builder.RegisterCallbackGenericService(impl->service.get());
  impl->server = builder.BuildAndStart();
  if (!impl->server || impl->port == 0) {
    return errors::Fail(errors::Newf("failed to listen on {}", address));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }
int Server::Port() const { return impl_->port; }
void Server::Stop() {
  std::call_once(impl_->stopped, [this] { impl_->server->Shutdown(); });
}

}  // namespace framework::server::grpc
