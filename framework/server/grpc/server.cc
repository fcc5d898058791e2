#include "framework/server/grpc/server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>

#include <chrono>
#include <mutex>
#include <tuple>
#include <vector>

#include "framework/errors/status.h"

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
               const CallInterceptor& intercept)
      : ctx_(ctx), router_(router), intercept_(intercept) {
    // Made before the first read: the client may cancel at any point.
    const auto deadline = ctx_->deadline();
    std::tie(callCtx_, cancel_) = deadline == std::chrono::system_clock::time_point::max()
                                      ? core::WithCancel(core::Background())
                                      : core::WithDeadline(core::Background(), deadline);
    StartRead(&request_);
  }

  void OnCancel() override { cancel_(); }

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
    Metadata md;
    for (const auto& [k, v] : ctx_->client_metadata()) md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    const std::string request = Flatten(request_);
    Continuation next = [&](const core::RequestContextRef& call_ctx) {
      return m->Handler(call_ctx, request, router_.Codec());
    };
    std::vector<std::pair<std::string, std::string>> headers;
    errors::Result<core::Bytes> answer;
    try {
      answer = intercept_(CallInfo{md, ctx_->method(), m->RequestName, request, callCtx_}, next, headers);
    } catch (const std::exception& e) {
      // A failing method must not take the server down.
      answer = errors::Fail(errors::Status(errors::kGrpcInternal, e.what()));
    } catch (...) {
      answer = errors::Fail(errors::Status(errors::kGrpcInternal, "unknown abort"));
    }
    for (const auto& [k, v] : headers) ctx_->AddInitialMetadata(k, v);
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
  const CallInterceptor& intercept_;
  g::ByteBuffer request_;
  g::ByteBuffer response_;
  core::RequestContextRef callCtx_;
  core::CancelFunc cancel_;
};

class RouterService final : public g::CallbackGenericService {
 public:
  RouterService(std::shared_ptr<const baseapp::GRPCQueryRouter> router, CallInterceptor intercept)
      : router_(std::move(router)), intercept_(std::move(intercept)) {}
  g::ServerGenericBidiReactor* CreateReactor(g::GenericCallbackServerContext* ctx) override {
    return new UnaryReactor(ctx, *router_, intercept_);
  }

 private:
  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
  CallInterceptor intercept_;
};

// A server-configured interceptor kept off the router's methods: it is
// asked for an interceptor only for calls the router does not serve.
class OffRouterMethods final : public g::experimental::ServerInterceptorFactoryInterface {
 public:
  OffRouterMethods(std::shared_ptr<g::experimental::ServerInterceptorFactoryInterface> inner,
                   std::shared_ptr<const baseapp::GRPCQueryRouter> router)
      : inner_(std::move(inner)), router_(std::move(router)) {}
  g::experimental::Interceptor* CreateServerInterceptor(g::experimental::ServerRpcInfo* info) override {
    if (info->method() != nullptr && router_->Method(info->method()) != nullptr) return nullptr;
    return inner_->CreateServerInterceptor(info);
  }

 private:
  std::shared_ptr<g::experimental::ServerInterceptorFactoryInterface> inner_;
  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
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
  return Start(std::move(router), address,
               [make_ctx = std::move(make_ctx)](const CallInfo&, const Continuation& next,
                                                std::vector<std::pair<std::string, std::string>>&)
                   -> errors::Result<core::Bytes> {
                 auto ctx = make_ctx();
                 if (!ctx) return errors::Fail(ctx.error());
                 return next(*ctx);
               });
}

errors::Result<std::unique_ptr<Server>> Server::Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                      const std::string& address, CallInterceptor intercept) {
  return Start(std::move(router), address, std::move(intercept), ServerOptions{});
}

errors::Result<std::unique_ptr<Server>> Server::Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                      const std::string& address, CallInterceptor intercept,
                                                      const ServerOptions& options) {
  auto impl = std::make_unique<Impl>();
  g::ServerBuilder builder;
  if (!options.interceptors.empty()) {
    std::vector<std::unique_ptr<g::experimental::ServerInterceptorFactoryInterface>> creators;
    for (const auto& f : options.interceptors) creators.push_back(std::make_unique<OffRouterMethods>(f, router));
    builder.experimental().SetInterceptorCreators(std::move(creators));
  }
  impl->service = std::make_unique<RouterService>(std::move(router), std::move(intercept));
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
