// The application connection's roads, beside their floors.
//
// BM_ConsensusConnFinalizeBlock/100: a block of 100 transactions through the
// consensus connection (in-process client, its lock, the Prometheus
// histogram) into the test application. Beside it BM_AppFinalizeBlockDirect:
// the same request straight to the application. Target <= 1.1x.
//
// BM_SocketServerCheckTx/1000: 1000 CheckTx requests and a flush written to
// the socket server over a Unix socket, and every answer read back. Beside
// it BM_RawFramedLoop: one thread takes the same frames through
// ReadMessage, the application and WriteMessage. Target <= 1.5x.
//
// BM_GRPCServerCheckTx: one CheckTx call over gRPC (Unix socket); reported.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "engine/aci/server/server.h"
#include "engine/aci/server/sock.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/aci/types/messages.h"
#include "engine/db/memdb.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/libs/net/net.h"
#include "engine/proxy/multi_app_conn.h"
#include "olvenar/aci/types.grpc.pb.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace pb = ::olvenar::aci;
namespace protoio = ::engine::libs::protoio;
using engine::aci::testapp::Application;

const engine::aci::types::CallContext kCtx = framework::core::Background();

std::shared_ptr<Application> NewApp() { return std::make_shared<Application>(engine::db::NewMemDB()); }

// A block of n transactions with distinct keys: i = 2 gives "key2=value-15838", since 2 * 7919 =
// 15838. The height stays at 1 because the benchmarks build the request once and send it again in
// each iteration, with no Commit between.
pb::RequestFinalizeBlock Block(int64_t n) {
  pb::RequestFinalizeBlock req;
  req.set_height(1);
  for (int64_t i = 0; i < n; ++i) req.add_txs("key" + std::to_string(i) + "=value-" + std::to_string(i * 7919));
  return req;
}

void BM_ConsensusConnFinalizeBlock(benchmark::State& state) {
  // Declared before the connections so that it is destroyed after them; their metrics are made
  // against this registry.
  engine::libs::metrics::Registry registry;
  auto conns = engine::proxy::NewAppConns(engine::proxy::NewLocalClientCreator(NewApp()),
                                          engine::proxy::PrometheusMetrics("zarvik", {"chain_id", "bench"}, registry));
  if (conns->Start()) state.SkipWithError("start failed");
  auto consensus = conns->Consensus();
  const pb::RequestFinalizeBlock req = Block(state.range(0));
  for (auto _ : state) {
    auto r = consensus->FinalizeBlock(kCtx, req);
    benchmark::DoNotOptimize(r);
  }
  (void)conns->Stop();
}
BENCHMARK(BM_ConsensusConnFinalizeBlock)->Arg(100);

void BM_AppFinalizeBlockDirect(benchmark::State& state) {
  auto app = NewApp();
  const pb::RequestFinalizeBlock req = Block(state.range(0));
  for (auto _ : state) {
    auto r = app->FinalizeBlock(kCtx, req);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AppFinalizeBlockDirect)->Arg(100);

// n CheckTx frames and a flush frame, as one byte string.
std::string CheckTxFrames(int64_t n) {
  std::string out;
  pb::Request req;
  for (int64_t i = 0; i < n; ++i) {
    req.mutable_check_tx()->set_tx("k" + std::to_string(i) + "=v");
    // A fresh stream for each message: s.str() is appended whole, so a shared stream would bring
    // the earlier frames in again.
    protoio::StringOutStream s;
    (void)engine::aci::types::WriteMessage(req, s);
    out += s.str();
  }
  // The flush goes last, so its answer marks the end of a round. For n = 1000 the string holds
  // 1001 frames.
  req.mutable_flush();
  protoio::StringOutStream s;
  (void)engine::aci::types::WriteMessage(req, s);
  return out + s.str();
}

// Owns a folder for a socket file and removes it with its contents on destruction. The benchmarks
// declare it before the server, so the server is destroyed first.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, hence the writable local copy.
    // path_ stays empty if it fails.
    std::string t = (std::filesystem::temp_directory_path() / "qvacibench-XXXXXX").string();
    if (::mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_SocketServerCheckTx(benchmark::State& state) {
  TempDir dir;
  auto server = engine::aci::server::NewSocketServer("unix://" + dir.path() + "/aci.sock", NewApp());
  if (server->Start()) {
    state.SkipWithError("start failed");
    return;
  }
  auto [proto, addr] = engine::libs::net::ProtocolAndAddress(server->ListenAddr());
  auto fd = engine::aci::server::Dial(proto, addr);
  if (!fd) {
    state.SkipWithError("dial failed");
    return;
  }
  engine::aci::server::SocketReader in(*fd, 4096);
  engine::aci::server::SocketWriter out(*fd, 1 << 20);
  const std::string frames = CheckTxFrames(state.range(0));
  pb::Response resp;
  for (auto _ : state) {
    (void)out.Write(frames);
    (void)out.Flush();
    // The bound is <= because n requests and one flush bring n + 1 answers. Stopping at n would
    // leave the flush answer in the socket, and the next iteration would read it as its first.
    for (int64_t i = 0; i <= state.range(0); ++i) {
      if (engine::aci::types::ReadMessage(in, resp)) state.SkipWithError("read failed");
    }
    // resp is reused, so here it holds the last answer read. If that is not the flush, the answers
    // are out of step with the requests.
    if (!resp.has_flush()) state.SkipWithError("no flush answer");
  }
  ::close(*fd);
  (void)server->Stop();
}
// Wall time, because the server's work happens outside the benchmark thread, whose own CPU time
// would not include it.
BENCHMARK(BM_SocketServerCheckTx)->Arg(1000)->UseRealTime();

void BM_RawFramedLoop(benchmark::State& state) {
  auto app = NewApp();
  const std::string frames = CheckTxFrames(state.range(0));
  std::string scratch;
  pb::Request req;
  for (auto _ : state) {
    protoio::StringInStream in(frames);
    protoio::StringOutStream out;
    // ReadMessage reports an error once the frames run out, so here an error is the normal way out
    // of the loop.
    while (!engine::aci::types::ReadMessage(in, req)) {
      pb::Response resp;
      if (req.has_flush()) {
        resp.mutable_flush();
      } else {
        auto r = app->CheckTx(kCtx, req.check_tx());
        *resp.mutable_check_tx() = std::move(*r);
      }
      (void)engine::aci::types::WriteMessage(resp, out, &scratch);
    }
    benchmark::DoNotOptimize(out.str());
  }
}
BENCHMARK(BM_RawFramedLoop)->Arg(1000);

void BM_GRPCServerCheckTx(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.path() + "/aci.sock";
  auto server = engine::aci::server::NewGRPCServer("unix://" + path, NewApp());
  if (server->Start()) {
    state.SkipWithError("start failed");
    return;
  }
  auto stub = pb::ACI::NewStub(::grpc::CreateChannel("unix:" + path, ::grpc::InsecureChannelCredentials()));
  pb::RequestCheckTx req;
  req.set_tx("k=v");
  for (auto _ : state) {
    ::grpc::ClientContext ctx;
    // A ClientContext serves a single call, so it is made anew in each iteration, and resp with
    // it.
    pb::ResponseCheckTx resp;
    if (!stub->CheckTx(&ctx, req, &resp).ok()) state.SkipWithError("call failed");
  }
  (void)server->Stop();
}
BENCHMARK(BM_GRPCServerCheckTx)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
