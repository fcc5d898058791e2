/*
 * Serves gRPC through one generic callback service: a call arrives with its path, gets a reactor
 * of its own, and the reactor passes raw request bytes to a handler and raw answer bytes back.
 * Registered streams are matched first, then the router's methods, which run through the call
 * interceptor, then the extra unary methods, which do not. The order of use is New, then the
 * Register calls, then Listen, because grpc's threads read the registration tables without a lock.
 * A reactor lives on the heap until OnDone deletes it.
 */
#include "framework/server/grpc/server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "framework/errors/status.h"

namespace framework::server::grpc {
namespace {

namespace g = ::grpc;

// grpc may deliver one message in several slices, which are joined in order. The result is empty
// for an empty message and also when the buffer cannot be dumped.
std::string Flatten(const g::ByteBuffer& buf) {
  std::vector<g::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const g::Slice& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

g::Status ToStatus(const errors::Error& err) {
  errors::GrpcStatus st = errors::GRPCStatusOf(err);
  // Code 0 means OK, so an error carrying it would reach the client as a success; it is sent as
  // unknown instead.
  const uint32_t code = st.code == 0 ? errors::kGrpcUnknown : st.code;
  return g::Status(static_cast<g::StatusCode>(code), st.message);
}

// grpc++ says only that it could not add the port. Binding a socket of our
// own as it does (address reuse on, port sharing off) tells why: "listen tcp
// <address>: bind: Address already in use" and the like.
std::string WhyNotListening(const std::string& address) {
  const std::string what = "listen tcp " + address + ": ";
  // The last colon is the one before the port, since an IPv6 host has colons itself: "[::1]:9090"
  // splits into "[::1]" and "9090", and the brackets are then stripped for getaddrinfo.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return what + "missing port in address";
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With a null host, as in ":9090", this flag makes getaddrinfo return the wildcard addresses.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    // getaddrinfo reports through its return code, which has its own message table, not through
    // errno.
    return what + "lookup " + host + ": " + ::gai_strerror(rc);
  }
  std::string why;
  // A host may resolve to several addresses; the loop ends at the first one that fails, and its
  // reason is reported.
  for (addrinfo* ai = res; ai != nullptr && why.empty(); ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      why = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      // The reason is taken before the socket is closed, as close may change errno.
      why = std::string("bind: ") + std::strerror(errno);
    } else if (::listen(fd, 1) != 0) {
      why = std::string("listen: ") + std::strerror(errno);
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  // The cause went away meanwhile (the port was freed), or is grpc's own.
  return what + (why.empty() ? "the gRPC server could not bind it" : why);
}

}  // namespace

// What is served beside the router: filled before Listen, read-only after.
struct Extras {
  // Keyed by call path, such as "/a.Query/Get", the form in which the context reports a call's
  // method.
  std::map<std::string, codec::MethodDesc, std::less<>> unary;
  std::map<std::string, StreamFactory, std::less<>> streams;
  // Holds both RegisterService's and RegisterStream's entries. The router's services are not here;
  // Services() puts them in front.
  std::vector<ServiceInfo> services;
  std::vector<codec::ServiceDesc> descs;  // RegisterService's, in order
};

namespace {

// grpc hands a call from thread to thread inside Debian's uninstrumented
// library, where ThreadSanitizer cannot see the order. A reactor passes
// this fence after writing its fields and before each call into grpc, and
// again when a callback starts: the lock's release and acquire make the
// order visible. It is held for no more than that, so it never blocks.
class Fence {
 public:
  void Pass() {
    std::lock_guard lock(mu_);
  }

 private:
  std::mutex mu_;
};

// A reactor that passes the fence at its ends; it deletes itself when done.
class FencedReactor : public g::ServerGenericBidiReactor {
 public:
  // The last callback grpc makes on a reactor, so nothing can use the object after the delete.
  void OnDone() override {
    fence_.Pass();
    delete this;
  }

 protected:
  // Once Finish is called, OnDone may delete the reactor on another thread, so callers return
  // right after End and touch no member.
  void End(const g::Status& st) {
    fence_.Pass();
    Finish(st);
  }
  Fence fence_;
};

// One unary call: read the request, run the handler, answer and finish.
class UnaryReactor final : public FencedReactor {
 public:
  UnaryReactor(g::GenericCallbackServerContext* ctx, const baseapp::GRPCQueryRouter& router,
               const CallInterceptor& intercept, const Extras& extras)
      : ctx_(ctx), router_(router), intercept_(intercept), extras_(extras) {
    // Made before the first read: the client may cancel at any point.
    const auto deadline = ctx_->deadline();
    std::tie(callCtx_, cancel_) = deadline == std::chrono::system_clock::time_point::max()
                                      ? core::WithCancel(core::Background())
                                      : core::WithDeadline(core::Background(), deadline);
    fence_.Pass();
    StartRead(&request_);
  }

  // May run on another thread while OnReadDone is inside a handler. It only cancels the context
  // the handler was given; the call is still finished from OnReadDone.
  void OnCancel() override {
    fence_.Pass();
    cancel_();
  }

  void OnReadDone(bool ok) override {
    fence_.Pass();
    // The client closed its side without sending a message, which a unary call cannot do without.
    if (!ok) {
      End(g::Status(g::StatusCode::INTERNAL, "no request message"));
      return;
    }
    // The router is asked first, so its method wins over an extra one with the same path.
    const baseapp::MethodDesc* m = router_.Method(ctx_->method());
    if (m == nullptr) {
      auto extra = extras_.unary.find(ctx_->method());
      if (extra == extras_.unary.end()) {
        End(g::Status(g::StatusCode::UNIMPLEMENTED, "unknown method " + ctx_->method()));
        return;
      }
      errors::Result<core::Bytes> answer = errors::Fail(errors::New("unreachable"));
      try {
        // Extra methods get the call's own context directly: no interceptor runs, and no metadata
        // is passed in or headers sent back.
        answer = extra->second.Handler(callCtx_, Flatten(request_), router_.Codec());
      } catch (const std::exception& e) {
        answer = errors::Fail(errors::Status(errors::kGrpcInternal, e.what()));
      }
      Answer(answer);
      return;
    }
    Metadata md;
    // grpc's strings are views without a terminator, so they are copied by length.
    for (const auto& [k, v] : ctx_->client_metadata()) md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    const std::string request = Flatten(request_);
    // Captures locals by reference, so it is valid only while intercept_ runs below; an
    // interceptor must not keep it for later.
    Continuation next = [&](const core::RequestContextRef& call_ctx) {
      return m->Handler(call_ctx, request, router_.Codec());
    };
    std::vector<std::pair<std::string, std::string>> headers;
    errors::Result<core::Bytes> answer;
    try {
      // The interceptor decides whether the handler runs and with which context, and may fill
      // headers for the client.
      answer = intercept_(CallInfo{md, ctx_->method(), m->RequestName, request, callCtx_}, next, headers);
    } catch (const std::exception& e) {
      // A failing method must not take the server down.
      answer = errors::Fail(errors::Status(errors::kGrpcInternal, e.what()));
    } catch (...) {
      answer = errors::Fail(errors::Status(errors::kGrpcInternal, "unknown abort"));
    }
    // Initial metadata leaves with the first thing sent, so it must be added before Answer. It is
    // added for a failed call too.
    for (const auto& [k, v] : headers) ctx_->AddInitialMetadata(k, v);
    Answer(answer);
  }

  void Answer(const errors::Result<core::Bytes>& answer) {
    if (!answer) {
      End(ToStatus(answer.error()));
      return;
    }
    g::Slice slice(*answer);
    response_ = g::ByteBuffer(&slice, 1);
    fence_.Pass();
    // Message and status go out in one operation, so there is no OnWriteDone step to handle;
    // OnDone comes next.
    StartWriteAndFinish(&response_, g::WriteOptions(), g::Status::OK);
  }

 private:
  g::GenericCallbackServerContext* ctx_;
  const baseapp::GRPCQueryRouter& router_;
  const CallInterceptor& intercept_;
  const Extras& extras_;
  // Both buffers are members because grpc uses them after StartRead or the write call has
  // returned.
  g::ByteBuffer request_;
  g::ByteBuffer response_;
  core::RequestContextRef callCtx_;
  core::CancelFunc cancel_;
};

// One streaming call: read, answer, read again, until the client is done.
class StreamReactor final : public FencedReactor {
 public:
  // The next read starts only after the previous answer is written, so the session handles one
  // request at a time and needs no lock for its own state.
  explicit StreamReactor(StreamSession session) : session_(std::move(session)) {
    fence_.Pass();
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    fence_.Pass();
    // The client has no more requests, which is the normal end of a stream, unlike in the unary
    // case.
    if (!ok) {
      End(g::Status::OK);
      return;
    }
    errors::Result<core::Bytes> answer = errors::Fail(errors::New("unreachable"));
    try {
      answer = session_(Flatten(request_));
    } catch (const std::exception& e) {
      answer = errors::Fail(errors::Status(errors::kGrpcInternal, e.what()));
    }
    // An error from the session ends the whole stream with its status. An answer that should let
    // the stream go on has to be returned as bytes.
    if (!answer) {
      End(ToStatus(answer.error()));
      return;
    }
    g::Slice slice(*answer);
    response_ = g::ByteBuffer(&slice, 1);
    fence_.Pass();
    // The stream stays open after this write. response_ must stay untouched until OnWriteDone,
    // which starts the next read.
    StartWrite(&response_);
  }

  void OnWriteDone(bool ok) override {
    fence_.Pass();
    if (!ok) {
      End(g::Status(g::StatusCode::UNAVAILABLE, "the answer could not be sent"));
      return;
    }
    fence_.Pass();
    // Reusing request_ is possible because the session was given a flattened copy of the earlier
    // message.
    StartRead(&request_);
  }

 private:
  StreamSession session_;
  g::ByteBuffer request_;
  g::ByteBuffer response_;
};

// Picks the reactor for a call. grpc may ask for several at once, so it only reads the tables.
class RouterService final : public g::CallbackGenericService {
 public:
  RouterService(std::shared_ptr<const baseapp::GRPCQueryRouter> router, CallInterceptor intercept,
                const Extras& extras)
      : router_(std::move(router)), intercept_(std::move(intercept)), extras_(extras) {}
  g::ServerGenericBidiReactor* CreateReactor(g::GenericCallbackServerContext* ctx) override {
    auto stream = extras_.streams.find(ctx->method());
    // The factory runs once per call, so each stream starts with a session of its own.
    if (stream != extras_.streams.end()) return new StreamReactor(stream->second());
    // Unknown paths come here as well; the unary reactor answers them as unimplemented.
    return new UnaryReactor(ctx, *router_, intercept_, extras_);
  }

 private:
  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
  CallInterceptor intercept_;
  const Extras& extras_;
};

// A server-configured interceptor kept off the router's methods: it is
// asked for an interceptor only for calls the router does not serve.
class OffRouterMethods final : public g::experimental::ServerInterceptorFactoryInterface {
 public:
  OffRouterMethods(std::shared_ptr<g::experimental::ServerInterceptorFactoryInterface> inner,
                   std::shared_ptr<const baseapp::GRPCQueryRouter> router)
      : inner_(std::move(inner)), router_(std::move(router)) {}
  g::experimental::Interceptor* CreateServerInterceptor(g::experimental::ServerRpcInfo* info) override {
    // A null result makes grpc leave this factory out for the call. The router's methods have the
    // CallInterceptor instead.
    if (info->method() != nullptr && router_->Method(info->method()) != nullptr) return nullptr;
    return inner_->CreateServerInterceptor(info);
  }

 private:
  std::shared_ptr<g::experimental::ServerInterceptorFactoryInterface> inner_;
  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
};

}  // namespace

// Members are destroyed in reverse order, and the order matters: the grpc server goes before the
// service it calls, and the service before the extras it refers to.
struct Server::Impl {
  std::shared_ptr<const baseapp::GRPCQueryRouter> router;
  ServerOptions options;
  Extras extras;
  std::unique_ptr<RouterService> service;
  std::unique_ptr<g::Server> server;
  // Read by other threads while Listen binds.
  std::atomic<int> port{0};
  std::once_flag stopped;
};

errors::Result<std::unique_ptr<Server>> Server::Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                      const std::string& address, CallContextMaker make_ctx) {
  return Start(std::move(router), address,
               [make_ctx = std::move(make_ctx)](const CallInfo&, const Continuation& next,
                                                std::vector<std::pair<std::string, std::string>>&)
                   -> errors::Result<core::Bytes> {
                 // Made anew for each call and handed to the handler in place of the call's own
                 // context. If it cannot be made, the handler does not run and the client gets the
                 // error.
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
  // Leaves no moment to register extra services before listening; a caller that has some uses New,
  // registers them and then calls Listen.
  auto server = New(std::move(router), std::move(intercept), options);
  if (auto err = server->Listen(address)) return errors::Fail(err);
  return server;
}

std::unique_ptr<Server> Server::New(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                    CallInterceptor intercept, const ServerOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->router = router;
  impl->options = options;
  // The service keeps a reference to the extras. They stay at one address because Impl is on the
  // heap, and moving its pointer does not move it.
  impl->service = std::make_unique<RouterService>(std::move(router), std::move(intercept), impl->extras);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

errors::Error Server::Listen(const std::string& address) {
  // Refuses only while a server exists; a failed attempt leaves none, so Listen can be called
  // again.
  if (impl_->server) return errors::New("the gRPC server is listening already");
  g::ServerBuilder builder;
  if (!impl_->options.interceptors.empty()) {
    std::vector<std::unique_ptr<g::experimental::ServerInterceptorFactoryInterface>> creators;
    for (const auto& f : impl_->options.interceptors) {
      creators.push_back(std::make_unique<OffRouterMethods>(f, impl_->router));
    }
    builder.experimental().SetInterceptorCreators(std::move(creators));
  }
  // A second server on a taken port must fail, not share it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(impl_->options.MaxRecvMsgSize);
  builder.SetMaxSendMessageSize(impl_->options.MaxSendMsgSize);
  int port = 0;
  builder.AddListeningPort(address, g::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(impl_->service.get());
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || port == 0) {
    // Dropped before the probe, so that the probe's own bind does not collide with anything this
    // server still holds.
    impl_->server.reset();
    return errors::New(WhyNotListening(address));
  }
  // Stored only after the server is built: a nonzero port tells InProcessChannel that the server
  // pointer can be used.
  impl_->port.store(port);
  return {};
}

const ServerOptions& Server::Options() const { return impl_->options; }

void Server::RegisterService(const codec::ServiceDesc& desc) {
  ServiceInfo info{desc.ServiceName, desc.Metadata, {}, {}};
  for (const auto& m : desc.Methods) {
    // Service "a.Query" with method "Get" is entered as "/a.Query/Get". For a path already
    // present, emplace keeps the earlier handler.
    impl_->extras.unary.emplace("/" + desc.ServiceName + "/" + m.MethodName, m);
    info.UnaryMethods.push_back(m.MethodName);
  }
  impl_->extras.services.push_back(std::move(info));
  impl_->extras.descs.push_back(desc);
}

const std::vector<codec::ServiceDesc>& Server::RegisteredServices() const { return impl_->extras.descs; }

void Server::RegisterStream(const std::string& service, const std::string& method, const std::string& file,
                            StreamFactory factory) {
  impl_->extras.streams.emplace("/" + service + "/" + method, std::move(factory));
  // The file name takes the place of a service's metadata; reflection uses it to find the
  // descriptors.
  impl_->extras.services.push_back(ServiceInfo{service, file, {}, {method}});
}

// Builds a fresh list on each call: the router's services first, then the registered ones in order
// of registration.
std::vector<ServiceInfo> Server::Services() const {
  std::vector<ServiceInfo> out;
  for (const auto& d : impl_->router->ServiceData()) {
    ServiceInfo info{d.ServiceName, d.Metadata, {}, {}};
    for (const auto& m : d.Methods) info.UnaryMethods.push_back(m.MethodName);
    out.push_back(std::move(info));
  }
  out.insert(out.end(), impl_->extras.services.begin(), impl_->extras.services.end());
  return out;
}

std::shared_ptr<::grpc::Channel> Server::InProcessChannel() const {
  // Null until Listen has succeeded.
  if (impl_->port.load() == 0) return nullptr;
  ::grpc::ChannelArguments args;
  // The limits are swapped because this is the client's end: what the server may send is what the
  // client must be able to receive.
  args.SetMaxReceiveMessageSize(impl_->options.MaxSendMsgSize);
  args.SetMaxSendMessageSize(impl_->options.MaxRecvMsgSize);
  return impl_->server->InProcessChannel(args);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Shuts down while Impl is still whole, as calls in progress use the router, the interceptor and
// the extras.
Server::~Server() { Stop(); }
int Server::Port() const { return impl_->port.load(); }
void Server::Stop() {
  // Makes repeated calls harmless, such as an explicit Stop followed by the destructor's. Shutdown
  // without a deadline waits for the running calls to finish, and other callers of Stop wait with
  // it.
  std::call_once(impl_->stopped, [this] {
    if (impl_->server) impl_->server->Shutdown();
  });
}

}  // namespace framework::server::grpc
