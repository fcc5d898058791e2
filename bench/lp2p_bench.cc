// The libp2p transport's receive path: an item through a reactor queue's
// pool (PushPriority, the pipe thread, one worker) beside the same item
// through a plain mutex and condition-variable queue to one consumer thread.
//
//   build/bench/lp2p_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/internal/autopool/pool.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/lp2p/framing.h"
#include "engine/lp2p/peer.h"
#include "engine/proto/olvenar/envelope.h"

namespace {

namespace ap = ::engine::internal::autopool;

// The shape of a queued envelope: a shared message, its channel, its time.
struct Item {
  std::shared_ptr<const std::string> msg;
  int chID = 0;
  std::chrono::steady_clock::time_point addedAt;
};

// Both sides keep at most this many items in flight, so a producer that
// outruns the consumer measures the handoff rather than a growing queue.
constexpr int64_t kWindow = 1024;

void Throttle(int64_t pushed, const std::atomic<int64_t>& handled) {
  if (pushed - handled.load(std::memory_order_relaxed) < kWindow) return;
  while (pushed - handled.load(std::memory_order_acquire) > kWindow / 2) std::this_thread::yield();
}

void WaitAll(int64_t pushed, const std::atomic<int64_t>& handled) {
  while (handled.load(std::memory_order_acquire) < pushed) std::this_thread::yield();
}

void BM_PoolPushHandle(benchmark::State& state) {
  auto msg = std::make_shared<const std::string>(250, 'm');
  std::atomic<int64_t> handled{0};
  // One worker and no scaling inside a run: the pipe and one handoff.
  auto scaler = ap::NewThroughputLatencyScaler(1, 1, std::chrono::milliseconds(100), std::chrono::hours(1), nullptr, 90);
  ap::Pool<Item> pool(scaler, [&](Item it) {
    benchmark::DoNotOptimize(it.msg->size());
    handled.fetch_add(1, std::memory_order_release);
  }, 512);
  pool.Start();
  int64_t pushed = 0;
  for (auto _ : state) {
    if (pool.PushPriority(6, Item{msg, 0x20, std::chrono::steady_clock::now()})) state.SkipWithError("refused");
    Throttle(++pushed, handled);
  }
  WaitAll(pushed, handled);
  pool.Stop();
  state.SetItemsProcessed(pushed);
}
BENCHMARK(BM_PoolPushHandle)->UseRealTime();

class MutexQueue {
 public:
  void Push(Item it) {
    {
      std::lock_guard l(mu_);
      items_.push_back(std::move(it));
    }
    cv_.notify_one();
  }
  bool Pop(Item& out) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }
  void Close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool closed_ = false;
};

void BM_MutexQueueHandoff(benchmark::State& state) {
  auto msg = std::make_shared<const std::string>(250, 'm');
  std::atomic<int64_t> handled{0};
  MutexQueue q;
  std::thread consumer([&] {
    Item it;
    while (q.Pop(it)) {
      benchmark::DoNotOptimize(it.msg->size());
      handled.fetch_add(1, std::memory_order_release);
    }
  });
  int64_t pushed = 0;
  for (auto _ : state) {
    q.Push(Item{msg, 0x20, std::chrono::steady_clock::now()});
    Throttle(++pushed, handled);
  }
  WaitAll(pushed, handled);
  q.Close();
  consumer.join();
  state.SetItemsProcessed(pushed);
}
BENCHMARK(BM_MutexQueueHandoff)->UseRealTime();

}  // namespace

namespace {

namespace lp = ::engine::lp2p;

// Two hosts on 127.0.0.1; the receiver counts what its handler took in.
struct LoopbackPair {
  LoopbackPair() {
    for (auto* h : {&sender, &receiver}) {
      engine::config::P2PConfig cfg;
      cfg.ListenAddress = "tcp://127.0.0.1:0";
      cfg.LibP2P.Enabled = true;
      *h = *lp::host::Host::NewHost(
          cfg, std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey()),
          engine::libs::log::NewNopLogger());
    }
    sender->Net().AddAddress(receiver->ID(), receiver->Net().ListenAddr());
  }
  lp::host::AddrInfo ReceiverInfo() const { return {receiver->ID(), {receiver->Net().ListenAddr()}}; }
  std::shared_ptr<lp::host::Host> sender, receiver;
  std::atomic<int64_t> received{0};
};

constexpr size_t kPayload = 250;

// The same 250 bytes through bare host streams: a stream each, written and
// closed, read to its end by the receiver.
void BM_HostStreamWrite(benchmark::State& state) {
  LoopbackPair pair;
  pair.receiver->Net().SetStreamHandler(lp::ProtocolID(0x30), [&](lp::host::StreamPtr s) {
    char buf[4096];
    for (;;) {
      auto n = s->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
    s->CloseWrite();
    pair.received.fetch_add(1, std::memory_order_release);
  });
  const std::string payload(kPayload, 'p');
  int64_t sent = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      auto s = pair.sender->Net().NewStream(pair.receiver->ID(), lp::ProtocolID(0x30),
                                            std::chrono::steady_clock::now() + std::chrono::seconds(10));
      if (!s || (*s)->Write(payload) || (*s)->CloseWrite()) {
        state.SkipWithError("send failed");
        return;
      }
      ++sent;
    }
    WaitAll(sent, pair.received);
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_HostStreamWrite)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// 1000 sends of a 250-byte transaction to one peer: Peer::Send with its
// codec, framing and metrics, each on a stream of its own, all received
// and decoded.
void BM_Lp2pPeerSend(benchmark::State& state) {
  LoopbackPair pair;
  engine::p2p::ChannelDescriptor ch;
  ch.ID = 0x30;
  ch.MessageType = std::make_shared<olvenar::mempool::Message>();
  pair.receiver->Net().SetStreamHandler(lp::ProtocolID(0x30), [&](lp::host::StreamPtr s) {
    auto payload = lp::StreamReadSizedClose(*s, 0);
    if (payload && lp::unmarshalProto(ch, *payload)) pair.received.fetch_add(1, std::memory_order_release);
  });
  engine::libs::metrics::Registry registry;
  lp::PeerSet peers(pair.sender, engine::p2p::PrometheusMetrics("bench", {}, registry),
                    engine::libs::log::NewNopLogger());
  auto peer = peers.Add(pair.ReceiverInfo(), {});
  if (!peer) {
    state.SkipWithError("no peer");
    return;
  }
  auto txs = std::make_shared<olvenar::mempool::Txs>();
  txs->add_txs(std::string(kPayload, 't'));
  const engine::p2p::Envelope e{nullptr, txs, 0x30};
  int64_t sent = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      if (!(*peer)->Send(e)) {
        state.SkipWithError("send failed");
        return;
      }
      ++sent;
    }
    WaitAll(sent, pair.received);
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_Lp2pPeerSend)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
