// The node's servers against bare ones doing the same work:
//   BM_NodeGRPCQuery    a bank balance over the node's gRPC server on
//                       127.0.0.1, through the client connection of
//                       StartGrpcServer (interceptor, query context)
//   BM_BareGRPCQuery    a bare grpc++ generic service on 127.0.0.1 whose
//                       handler calls the same router method in a ready
//                       context, over the same kind of connection
//   BM_RESTQuery        a GET of the balance route over one keep-alive
//                       connection: API server, gateway, gRPC
//   BM_BareHTTPThenGRPC a Beast handler (the engine's serving) forwarding
//                       the request to the bare service over the same
//                       kind of connection, over one keep-alive connection
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/rpc/jsonrpc/server/http_server.h"
#include "framework/client/grpc/conn.h"
#include "framework/server/api/gateway.h"
#include "framework/server/api/server.h"
#include "framework/server/node_testutil_test.h"
#include "framework/server/start_grpc.h"
#include "halvoro/bank/v1beta1/query.pb.h"

namespace {

namespace bq = ::halvoro::bank::v1beta1;
namespace fs = ::framework::server;
namespace http = ::engine::rpc::jsonrpc::server;
// Serves both as the router key in BareService and as the method name given to Invoke, so the
// node's path and the bare one name the same method.
constexpr char kBalance[] = "/halvoro.bank.v1beta1.Query/Balance";

int PortOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

// The bare service: the router's method in a context made once.
class BareService final : public ::grpc::CallbackGenericService {
 public:
  // The method is looked up once here, so no request pays for the lookup. codec_ is a reference,
  // so the codec must outlive the service.
  BareService(const framework::baseapp::GRPCQueryRouter& router, framework::core::RequestContextRef ctx)
      : method_(router.Method(kBalance)), codec_(router.Codec()), ctx_(std::move(ctx)) {}
  ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext*) override {
    // The call context is ignored: whatever method name a client sends, the balance handler
    // answers. The reactor frees itself in OnDone.
    return new Reactor(*this);
  }

 private:
  // Treats a unary call as a stream of one message each way: the constructor starts the read,
  // OnReadDone answers and finishes, OnDone deletes.
  class Reactor final : public ::grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(const BareService& s) : s_(s) { StartRead(&in_); }
    void OnReadDone(bool ok) override {
      // A false ok means that no request message arrived, so there is nothing to hand to the
      // handler.
      if (!ok) return Finish(::grpc::Status::CANCELLED);
      std::vector<::grpc::Slice> slices;
      std::string req;
      (void)in_.Dump(&slices);
      // A message may arrive in several slices, and the handler takes one contiguous string.
      for (const auto& sl : slices) req.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
      auto out = s_.method_->Handler(s_.ctx_, req, s_.codec_);
      if (!out) return Finish(::grpc::Status(::grpc::StatusCode::INTERNAL, out.error().Message()));
      ::grpc::Slice slice(*out);
      // out_ is a member because the write may still be running when OnReadDone returns; a local
      // buffer would be gone by then.
      out_ = ::grpc::ByteBuffer(&slice, 1);
      StartWriteAndFinish(&out_, ::grpc::WriteOptions(), ::grpc::Status::OK);
    }
    // The last callback gRPC makes for a call. Each branch of OnReadDone finishes the call, so
    // each reactor gets here.
    void OnDone() override { delete this; }

   private:
    const BareService& s_;
    ::grpc::ByteBuffer in_, out_;
  };
  const framework::baseapp::MethodDesc* method_;
  const framework::codec::GRPCCodec& codec_;
  framework::core::RequestContextRef ctx_;
};

// Everything once per process: the application, the node's servers and
// the bare ones.
struct World {
  fs::testing::NodeApp node{3};
  fs::testing::TaskThreads tasks;
  fs::GRPCServerAndContext grpc;
  std::unique_ptr<fs::api::Server> api;
  int apiPort = 0;
  // Declared before bareServer, which holds only a raw pointer to it: members are destroyed in
  // reverse order, so the server would go first.
  std::unique_ptr<BareService> bare;
  std::unique_ptr<::grpc::Server> bareServer;
  std::shared_ptr<framework::client::grpc::ChannelConn> bareConn;
  http::ListenerRef bareHTTP;
  std::thread bareServing;
  std::string bob;

  World() {
    bob = node.Bob.Text;
    fs::config::Config cfg = fs::config::DefaultConfig();
    // Port 0 lets the system pick a free port, so runs side by side don't collide; the real ports
    // are read back after startup.
    cfg.GRPC.Address = "127.0.0.1:0";
    cfg.API.Enable = true;
    cfg.API.Address = "tcp://127.0.0.1:0";
    auto started = fs::StartGrpcServer(tasks.Ctx(), tasks.Adder(), fs::testing::NopServerContext(),
                                       node.ClientContext(), node.Base(), cfg.GRPC);
    if (!started) throw framework::errors::Panic(started.error());
    grpc = std::move(*started);
    api = std::make_unique<fs::api::Server>(grpc.ClientCtx, framework::core::NewNopLogger(), grpc.Server,
                                            node.App->Base().GetGRPCQueryRouter());
    // cfg is captured by value because the task may still use it after this constructor has
    // returned.
    tasks.Adder()([this, cfg] { return api->Start(tasks.Ctx(), cfg); });
    while (api->Addr().empty() || grpc.Server->Port() == 0) std::this_thread::yield();
    // Read only after the wait above, since the address is empty until the API server has one.
    apiPort = PortOf(api->Addr());

    auto q = node.App->Base().CreateQueryContextWithCheckHeader(0, false, true);
    if (!q) throw framework::errors::Panic(q.error());
    bare = std::make_unique<BareService>(*node.App->Base().GetGRPCQueryRouter(),
                                         std::make_shared<framework::types::Context>(*q));
    ::grpc::ServerBuilder b;
    int port = 0;
    // BuildAndStart fills in port, so it is read only after that call.
    b.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port);
    b.RegisterCallbackGenericService(bare.get());
    bareServer = b.BuildAndStart();
    bareConn = framework::client::grpc::DialInsecure("127.0.0.1:" + std::to_string(port), node.App->AppCodec(),
                                                     framework::client::grpc::DialOptions{});

    auto l = http::Listen("tcp://127.0.0.1:0", 0);
    if (!l) throw framework::errors::Panic(l.error());
    bareHTTP = *l;
    // The request's address segment becomes the gRPC request; the answer
    // goes back as JSON.
    http::Handler h = [this](http::ResponseWriter& w, http::Request& r) {
      const std::string& p = r.Path();
      // The prefix is 31 characters long. For ".../balances/abc/by_denom" the next slash is at 34,
      // so 3 characters, "abc", are taken. A path shorter than the prefix makes substr throw.
      const size_t from = std::string_view("/halvoro/bank/v1beta1/balances/").size();
      bq::QueryBalanceRequest req;
      req.set_address(p.substr(from, p.find('/', from) - from));
      // Fixed to match the denom that Rest asks for; the query string is not parsed.
      req.set_denom("stake");
      bq::QueryBalanceResponse resp;
      if (auto err = bareConn->Invoke(framework::core::Background(), kBalance, &req, &resp, {})) {
        w.WriteHeader(500);
        return;
      }
      auto json = fs::api::ResponseJSON(resp);
      w.SetHeader("Content-Type", "application/json");
      (void)w.Write(*json);
    };
    // Started last, because the handler uses bareConn from this thread and must find it set.
    bareServing = std::thread([this, h] { (void)http::Serve(bareHTTP, h, nullptr, http::DefaultConfig()); });
  }
};

// The first call starts all the servers; Query and Rest make it before their loops, so startup is
// not timed. As World is never destroyed, the joinable bareServing thread never meets its
// destructor, which would terminate the program.
World& TheWorld() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

// One keep-alive HTTP/1.1 connection.
class KeepAlive {
 public:
  explicit KeepAlive(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Also catches a failed socket(), since connect rejects descriptor -1.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("connect");
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~KeepAlive() { ::close(fd_); }
  // The status of one GET; the body is read whole by its Content-Length.
  int Get(const std::string& path) {
    // HTTP/1.1 keeps the connection open unless told otherwise, so no Connection header is needed
    // for the next Get to reuse it.
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: b\r\n\r\n";
    if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return -1;
    std::string buf;
    char chunk[8192];
    size_t headEnd;
    // A read may end inside the head or run on into the body; what is already in buf counts
    // towards the body below.
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return -1;
      buf.append(chunk, static_cast<size_t>(n));
    }
    // The name and its separator take 16 characters, and stoul stops at the line's end. A reply
    // without this exact spelling counts as having no body.
    const size_t cl = buf.find("Content-Length: ");
    const size_t len = cl == std::string::npos ? 0 : std::stoul(buf.substr(cl + 16));
    // The 4 is the blank line's "\r\n\r\n": with headEnd 120 and a body of 80, reading goes on to
    // 204 bytes. Bytes left unread would be taken for the start of the next reply.
    while (buf.size() < headEnd + 4 + len) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return -1;
      buf.append(chunk, static_cast<size_t>(n));
    }
    // In "HTTP/1.1 200 OK" the status code starts at index 9.
    return std::stoi(buf.substr(9, 3));
  }

 private:
  int fd_;
};

// Shared by both gRPC benchmarks, so that only the connection differs between them.
void Query(benchmark::State& state, const framework::client::GRPCClientConn& conn) {
  bq::QueryBalanceRequest req;
  req.set_address(TheWorld().bob);
  req.set_denom("stake");
  for (auto _ : state) {
    bq::QueryBalanceResponse resp;
    // SkipWithError does not leave the loop by itself, hence the break.
    if (auto err = conn.Invoke(framework::core::Background(), kBalance, &req, &resp, {})) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(resp.balance().amount().data());
  }
}

void BM_NodeGRPCQuery(benchmark::State& state) { Query(state, TheWorld().grpc.ClientCtx); }
// Wall time, because the servers work on other threads, which the benchmark thread's CPU time
// would miss.
BENCHMARK(BM_NodeGRPCQuery)->UseRealTime();

void BM_BareGRPCQuery(benchmark::State& state) { Query(state, *TheWorld().bareConn); }
BENCHMARK(BM_BareGRPCQuery)->UseRealTime();

void Rest(benchmark::State& state, int port) {
  // Connected once before the loop, so the timing holds requests only.
  KeepAlive conn(port);
  const std::string path = "/halvoro/bank/v1beta1/balances/" + TheWorld().bob + "/by_denom?denom=stake";
  for (auto _ : state) {
    // Get's -1 for a failed read or write ends the run here too.
    if (conn.Get(path) != 200) {
      state.SkipWithError("not 200");
      break;
    }
  }
}

void BM_RESTQuery(benchmark::State& state) { Rest(state, TheWorld().apiPort); }
BENCHMARK(BM_RESTQuery)->UseRealTime();

void BM_BareHTTPThenGRPC(benchmark::State& state) { Rest(state, PortOf(TheWorld().bareHTTP->Addr())); }
BENCHMARK(BM_BareHTTPThenGRPC)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
