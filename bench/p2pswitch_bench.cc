// The TCP peer layer: a mempool message through a peer's receive path next
// to the bare parse it is built on, one transport upgrade over loopback, and
// one broadcast from a switch to its peers over loopback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/p2p/peer.h"
#include "engine/p2p/peer_testing.h"
#include "engine/p2p/switch.h"
#include "engine/p2p/transport.h"
#include "engine/proto/olvenar/envelope.h"
#include "olvenar/mempool/types.pb.h"

namespace {

using namespace engine::p2p;
namespace env = engine::proto::olvenar;

// A 250-byte mempool Message holding one transaction.
std::string MempoolBytes() {
  olvenar::mempool::Message m;
  // The inner set is filled through the oneof member of the wrapper, so the receiver has to unwrap
  // it; BM_ParseMempoolMessage does that with UnwrapAny.
  m.mutable_txs()->add_txs(std::string(245, 'x'));
  std::string out;
  m.SerializeToString(&out);
  return out;
}

ChannelDescriptor MempoolChannel() {
  ChannelDescriptor d;
  // The same ID has to appear in the node info's channel bytes, in the peer config's map and in
  // the broadcast envelope, or the two ends do not agree on the channel.
  d.ID = 0x30;
  d.Priority = 1;
  d.SendQueueCapacity = 100;
  d.MessageType = std::make_shared<olvenar::mempool::Message>();
  return d;
}

class CountingReactor final : public BaseReactor {
 public:
  CountingReactor() : BaseReactor("Counting", this) {}
  std::vector<ChannelDescriptor> GetChannels() override { return {MempoolChannel()}; }
  // Relaxed order is enough: the benchmarks read nothing but the number, and no other data is
  // handed over through it.
  void Receive(const Envelope&) override { received.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int64_t> received{0};
};

void BM_ParseMempoolMessage(benchmark::State& state) {
  const std::string bytes = MempoolBytes();
  auto proto = std::make_shared<olvenar::mempool::Message>();
  for (auto _ : state) {
    // New() returns a heap object that the caller owns, so each pass pays for a fresh message as
    // well as for the parse.
    std::shared_ptr<google::protobuf::Message> m(proto->New());
    bool ok = m->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    auto inner = env::UnwrapAny(*m);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(inner);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseMempoolMessage);

// With Prometheus counters, as a node with instrumentation on records them.
void BM_PeerReceivePath(benchmark::State& state) {
  const std::string bytes = MempoolBytes();
  ChannelDescriptor d;
  d.ID = 0x30;
  d.Priority = 1;
  d.MessageType = std::make_shared<olvenar::mempool::Message>();
  auto reactor = std::make_shared<CountingReactor>();
  // Declared before the peer so that it is destroyed after it, since the peer's metrics were made
  // from this registry.
  engine::libs::metrics::Registry registry;
  auto p = testing::NewIdlePeer({d}, {reactor}, PrometheusMetrics("bench", {}, registry));
  for (auto _ : state) p->onReceive(0x30, bytes);
  // Delivery must be complete when the loop ends, with no waiting: one missing message turns the
  // result into an error instead of a flattering time.
  if (reactor->received.load() != static_cast<int64_t>(state.iterations())) state.SkipWithError("messages lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PeerReceivePath);

struct Node {
  std::shared_ptr<MultiplexTransport> t;
  ID id;
};

Node NewNode(const std::string& moniker) {
  auto key = std::make_shared<const NodeKey>(
      NodeKey{std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey())});
  auto info = std::make_shared<DefaultNodeInfo>();
  info->ProtocolVersion = {8, 11, 0};
  info->DefaultNodeID = key->ID();
  // Only advertised. The listeners in these benchmarks bind port 0, so many nodes can run side by
  // side on one machine.
  info->ListenAddr = "tcp://127.0.0.1:26656";
  info->Network = "bench-chain";
  info->Version = "1.0.0";
  info->Channels = engine::libs::bytes::HexBytes(std::string("\x30", 1));
  info->Moniker = moniker;
  return {NewMultiplexTransport(info, key, engine::p2p::conn::DefaultMConnConfig()), key->ID()};
}

peerConfig Config() {
  ChannelDescriptor d;
  d.ID = 0x30;
  d.Priority = 1;
  d.MessageType = std::make_shared<olvenar::mempool::Message>();
  peerConfig cfg;
  cfg.chDescs = {d};
  // Left empty: the upgrade benchmark sends no channel message, so no reactor has to be found.
  cfg.reactorsByCh = std::make_shared<ReactorsByCh>();
  cfg.msgTypeByChID = std::make_shared<MsgTypeByChID>(MsgTypeByChID{{0x30, d.MessageType}});
  return cfg;
}

// Dial, secret connection, node-info exchange and checks on both sides, the
// two peers built; then both connections closed.
void BM_TransportUpgrade(benchmark::State& state) {
  Node a = NewNode("a"), b = NewNode("b");
  if (Error e = b.t->Listen(NetAddress{b.id, *engine::libs::net::IP::Parse("127.0.0.1"), 0})) {
    state.SkipWithError(e.Message().c_str());
    return;
  }
  // Read after Listen, because with port 0 the system picks the port only then.
  const NetAddress to = b.t->NetAddress();
  for (auto _ : state) {
    // Accept needs its own thread: both sides wait for each other's handshake messages, so Accept
    // followed by Dial on one thread would never finish.
    auto in = std::async(std::launch::async, [&] { return b.t->Accept(Config()); });
    auto out = a.t->Dial(to, Config());
    auto accepted = in.get();
    // SkipWithError does not leave the loop by itself; the break does, and still reaches the two
    // Close calls.
    if (!out || !accepted) {
      state.SkipWithError("upgrade failed");
      break;
    }
    a.t->Cleanup(*out);
    b.t->Cleanup(*accepted);
  }
  (void)a.t->Close();
  (void)b.t->Close();
}
BENCHMARK(BM_TransportUpgrade)->Unit(benchmark::kMillisecond);

// A switch with its counting reactor over a transport on 127.0.0.1.
struct SwitchNode {
  SwitchNode() : node(NewNode("sw")) {
    engine::config::P2PConfig cfg;
    cfg.AllowDuplicateIP = true;
    sw = NewSwitch(cfg, node.t);
    // The reactor exists by now, as its member initializer runs before this body. It is added
    // before Start.
    sw->AddReactor("COUNTING", reactor);
  }
  ~SwitchNode() {
    (void)sw->Stop();
    (void)node.t->Close();
  }
  Error Start() {
    // The listener comes first, so the switch starts on a transport that is already bound.
    if (Error e = node.t->Listen(NetAddress{node.id, *engine::libs::net::IP::Parse("127.0.0.1"), 0})) return e;
    return sw->Start();
  }
  Node node;
  std::shared_ptr<CountingReactor> reactor = std::make_shared<CountingReactor>();
  std::shared_ptr<Switch> sw;
};

// One 250-byte mempool message from a switch to each of its N peers: the
// time until every peer's reactor has it (the connections' flush throttle
// included).
void BM_SwitchBroadcast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SwitchNode hub;
  // Held by pointer because growing a vector of plain nodes would copy them and destroy the
  // originals, and the destructor stops the switch.
  std::vector<std::unique_ptr<SwitchNode>> peers;
  if (Error e = hub.Start()) {
    state.SkipWithError(e.Message().c_str());
    return;
  }
  for (int i = 0; i < n; ++i) {
    peers.push_back(std::make_unique<SwitchNode>());
    if (Error e = peers.back()->Start()) {
      state.SkipWithError(e.Message().c_str());
      return;
    }
    if (Error e = hub.sw->DialPeerWithAddress(peers.back()->node.t->NetAddress())) {
      state.SkipWithError(e.Message().c_str());
      return;
    }
  }
  auto txs = std::make_shared<olvenar::mempool::Txs>();
  txs->add_txs(std::string(245, 'x'));
  const Envelope e{nullptr, txs, 0x30};
  auto received = [&] {
    int64_t total = 0;
    for (auto& p : peers) total += p->reactor->received.load(std::memory_order_relaxed);
    return total;
  };
  // Cumulative, since the counters are not reset: with 16 peers the third pass waits for a total
  // of 48.
  int64_t want = 0;
  for (auto _ : state) {
    // The call does not wait for delivery, hence the spin on the counters below.
    hub.sw->BroadcastAsync(e);
    want += n;
    while (received() < want) std::this_thread::yield();
  }
  state.SetItemsProcessed(want);
}
// Wall time, because much of the work runs on the connections' threads and not on the one being
// timed.
BENCHMARK(BM_SwitchBroadcast)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
