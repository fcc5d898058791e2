// Blocks through the event bus's road, beside their floors.
//
// BM_BlockRoundTrip: a block of 10,000 transactions of 1 KiB made, hashed,
// cut into parts, read back from the parts and converted from protobuf, as
// a proposer and a receiving validator do between them.
// BM_RawBlockProtoRoundTrip: the generated code's serialize and parse of
// the same Block message plus one SHA-256 pass over its bytes.
// Target: BM_BlockRoundTrip <= 3x BM_RawBlockProtoRoundTrip.
//
// BM_EventBusPublishTx/N: transactions published on a started bus with N
// buffered subscribers, each on a distinct query that every transaction
// matches, their queues drained outside the timing. Goal: >= 100,000
// publications a second with 10 subscribers. Beside it the same with a
// command queue (Queued), with a reader thread per subscriber
// (LiveReaders), and the publisher's own share (TxEventMap).
// BM_QueryMatch: a compiled query against one transaction's event map, the
// work the bus's loop does per subscription and publication; beside it the
// floor of the map look-ups alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/types/block.h"
#include "engine/types/event_bus.h"
#include "framework/core/request_context.h"
#include "olvenar/types/block.pb.h"

namespace {

namespace types = engine::types;

constexpr int kBlockTxs = 10000;
constexpr size_t kTxSize = 1024;

types::Txs BlockTxs() {
  types::Txs txs;
  txs.reserve(kBlockTxs);
  for (int i = 0; i < kBlockTxs; ++i) {
    std::string b(kTxSize, static_cast<char>(i));
    b.replace(0, 8, std::to_string(10000000 + i));
    txs.emplace_back(std::move(b));
  }
  return txs;
}

// A commit of four signing validators for the previous block.
std::shared_ptr<types::Commit> LastCommit() {
  auto c = std::make_shared<types::Commit>();
  c->Height = 9;
  c->BlockID.Hash = engine::libs::bytes::HexBytes(std::string(32, 'h'));
  c->BlockID.PartSetHeader = {1, engine::libs::bytes::HexBytes(std::string(32, 'p'))};
  for (int i = 0; i < 4; ++i) {
    types::CommitSig s;
    s.BlockIDFlag = types::BlockIDFlagCommit;
    s.ValidatorAddress = engine::libs::bytes::HexBytes(std::string(20, static_cast<char>('a' + i)));
    s.Timestamp = framework::core::Time::Unix(1700000000, i);
    s.Signature = std::string(64, 's');
    c->Signatures.push_back(std::move(s));
  }
  return c;
}

types::BlockPtr NewBlock(types::Txs txs) {
  auto b = types::MakeBlock(10, std::move(txs), LastCommit(), {});
  b->Header.Populate(types::Consensus{types::BlockProtocol, 0}, "bench-chain",
                     framework::core::Time::Unix(1700000000, 0), LastCommit()->BlockID,
                     engine::libs::bytes::HexBytes(std::string(32, 'v')),
                     engine::libs::bytes::HexBytes(std::string(32, 'v')),
                     engine::libs::bytes::HexBytes(std::string(32, 'k')),
                     engine::libs::bytes::HexBytes(std::string(32, 'a')),
                     engine::libs::bytes::HexBytes(std::string(32, 'r')),
                     engine::libs::bytes::HexBytes(std::string(20, 'a')));
  return b;
}

void BM_BlockRoundTrip(benchmark::State& state) {
  const types::Txs txs = BlockTxs();
  std::string buf;
  for (auto _ : state) {
    // The transactions come from the mempool: handing them over is not
    // part of the block's own work.
    state.PauseTiming();
    types::Txs copy = txs;
    state.ResumeTiming();

    auto block = NewBlock(std::move(copy));
    benchmark::DoNotOptimize(block->Hash());
    auto parts = block->MakePartSet(types::BlockPartSizeBytes);
    if (!parts) state.SkipWithError("MakePartSet failed");

    auto reader = (*parts)->GetReader();
    buf.resize(static_cast<size_t>((*parts)->ByteSize()));
    size_t n = 0;
    for (;;) {
      auto r = reader->Read(buf.data() + n, buf.size() - n);
      n += r.n;
      if (r.err) break;
    }
    olvenar::types::Block pb;
    if (n != buf.size() || !pb.ParseFromString(buf)) state.SkipWithError("parse failed");
    auto [back, err] = types::BlockFromProto(std::move(pb));
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(back->Hash());
  }
  state.SetBytesProcessed(state.iterations() * kBlockTxs * static_cast<int64_t>(kTxSize));
}
BENCHMARK(BM_BlockRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RawBlockProtoRoundTrip(benchmark::State& state) {
  const olvenar::types::Block msg = *NewBlock(BlockTxs())->ToProto();
  for (auto _ : state) {
    std::string bytes = msg.SerializeAsString();
    benchmark::DoNotOptimize(engine::crypto::Sha256(bytes));
    olvenar::types::Block back;
    if (!back.ParseFromString(bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * kBlockTxs * static_cast<int64_t>(kTxSize));
}
BENCHMARK(BM_RawBlockProtoRoundTrip)->Unit(benchmark::kMillisecond);

// ---- event bus ---------------------------------------------------------------

types::EventDataTx BenchTx(int64_t height) {
  types::EventDataTx tx;
  tx.TxResult.set_height(height);
  tx.TxResult.set_index(3);
  tx.TxResult.set_tx(std::string(250, 't'));
  auto* result = tx.TxResult.mutable_result();
  result->set_gas_wanted(200000);
  result->set_gas_used(81234);
  auto add = [&](const std::string& type, std::vector<std::pair<std::string, std::string>> attrs) {
    auto* ev = result->add_events();
    ev->set_type(type);
    for (auto& [k, v] : attrs) {
      auto* a = ev->add_attributes();
      a->set_key(k);
      a->set_value(v);
    }
  };
  add("message", {{"action", "/halvoro.bank.v1beta1.MsgSend"}, {"sender", "qv1q9yyh3s8n5ygk4l5uxyzq7k3u6j0w0r5l6d2xk"}});
  add("transfer", {{"sender", "qv1q9yyh3s8n5ygk4l5uxyzq7k3u6j0w0r5l6d2xk"},
                   {"recipient", "qv1zz5fn7d2y6l0u5sx4h0v8c0a8m3w9n6w2r7jvd"},
                   {"amount", "1500000stake"}});
  return tx;
}

// Subscriber queues hold this many messages; without live readers they are
// drained, outside the timing, every kDrainEvery publications.
constexpr int kOutCapacity = 4096;
constexpr int64_t kDrainEvery = 2048;

void PublishTx(benchmark::State& state, int command_capacity, bool live_readers) {
  const int n = static_cast<int>(state.range(0));
  auto bus = types::NewEventBusWithBufferCapacity(command_capacity);
  if (bus->Start()) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<types::SubscriptionPtr> subs;
  for (int i = 0; i < n; ++i) {
    auto q = engine::libs::pubsub::query::New("ov.event = 'Tx' AND tx.height >= " + std::to_string(i) +
                                              " AND transfer.sender EXISTS");
    auto s = bus->Subscribe(framework::core::Background(), "client" + std::to_string(i), types::WrapQuery(*q),
                            {kOutCapacity});
    if (!s) {
      state.SkipWithError("subscribe failed");
      return;
    }
    subs.push_back(*s);
  }
  // A second subscription of client0 on the marker, read to know that every
  // earlier publication has been delivered.
  auto marker = bus->Subscribe(framework::core::Background(), "client0", types::QueryForEvent("Marker"), {1});
  std::atomic<int64_t> received{0};
  std::vector<std::thread> readers;
  if (live_readers) {
    for (auto& s : subs) {
      readers.emplace_back([s, &received] {
        for (;;) {
          auto m = s->Out().Receive(nullptr, s->Canceled());
          if (!m.ok()) return;
          received.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  auto drain = [&] {
    if (bus->Publish("Marker", std::make_shared<types::EventDataString>("m"))) return false;
    if (!(*marker)->Out().Receive().ok()) return false;
    for (auto& s : subs) {
      while (s->Out().TryReceive()) received.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  };
  const types::EventDataTx tx = BenchTx(1000000);
  int64_t since_drain = 0;
  for (auto _ : state) {
    if (bus->PublishEventTx(tx)) state.SkipWithError("publish failed");
    if (!live_readers && ++since_drain == kDrainEvery) {
      state.PauseTiming();
      if (!drain()) state.SkipWithError("drain failed");
      since_drain = 0;
      state.ResumeTiming();
    }
  }
  if (!live_readers) drain();
  bus->Stop();
  for (auto& t : readers) t.join();
  for (auto& s : subs) {
    // A subscriber that fell behind was cancelled: not a valid run.
    if (s->Err()) state.SkipWithError("a subscriber fell behind");
  }
  state.counters["delivered"] = static_cast<double>(received.load());
  state.SetItemsProcessed(state.iterations());
}

// The default bus: every publish waits until the loop takes it.
void BM_EventBusPublishTx(benchmark::State& state) { PublishTx(state, 0, false); }
BENCHMARK(BM_EventBusPublishTx)->Arg(10)->Arg(100)->UseRealTime();

// A command queue of 1000, as a node may configure: publishers do not wait
// for the loop.
void BM_EventBusPublishTxQueued(benchmark::State& state) { PublishTx(state, 1000, false); }
BENCHMARK(BM_EventBusPublishTxQueued)->Arg(10)->Arg(100)->UseRealTime();

// Each subscriber read by its own thread as it arrives: adds a thread
// wake-up per subscriber and message, paid by the loop.
void BM_EventBusPublishTxLiveReaders(benchmark::State& state) { PublishTx(state, 1000, true); }
BENCHMARK(BM_EventBusPublishTxLiveReaders)->Arg(10)->UseRealTime();

// The publisher's own share of BM_EventBusPublishTx: the payload copy and
// the event map (ACI events, hash and height), without the server.
void BM_EventBusTxEventMap(benchmark::State& state) {
  const types::EventDataTx tx = BenchTx(1000000);
  for (auto _ : state) {
    auto copy = std::make_shared<const types::EventDataTx>(tx);
    auto events = types::TxEventMap(*copy);
    benchmark::DoNotOptimize(copy);
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventBusTxEventMap);

// ---- query matching ------------------------------------------------------------

namespace query = engine::libs::pubsub::query;

const query::Events& TxEvents() {
  static const query::Events events = {
      {"ov.event", {"Tx"}},
      {"tx.hash", {"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"}},
      {"tx.height", {"1234567"}},
      {"message.action", {"/halvoro.bank.v1beta1.MsgSend"}},
      {"message.sender", {"qv1q9yyh3s8n5ygk4l5uxyzq7k3u6j0w0r5l6d2xk"}},
      {"transfer.sender", {"qv1q9yyh3s8n5ygk4l5uxyzq7k3u6j0w0r5l6d2xk"}},
      {"transfer.recipient", {"qv1zz5fn7d2y6l0u5sx4h0v8c0a8m3w9n6w2r7jvd"}},
      {"transfer.amount", {"1500000stake"}},
      {"fee.rate", {"0.025"}},
      {"block.time", {"2026-12-19T10:00:00.123456789Z"}},
  };
  return events;
}

// range(0) picks the query.
const char* const kQueries[] = {
    "ov.event = 'Tx' AND tx.height > 5 AND transfer.sender EXISTS",  // the common shape
    "tx.height = 1234567",                                            // exact integers
    "fee.rate < 0.03",                                                // a decimal: 125-bit values
    "transfer.amount >= 1000000 AND transfer.recipient CONTAINS 'qv1zz'",
    "block.time > TIME 2026-01-01T00:00:00Z",
    "ov.event = 'NewBlock'",  // fails at the first condition
};

void BM_QueryMatch(benchmark::State& state) {
  query::Query q = query::MustCompile(kQueries[state.range(0)]);
  const query::Events& events = TxEvents();
  for (auto _ : state) {
    auto m = q.Matches(events);
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel(q.String());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryMatch)->DenseRange(0, 5);

// The floor of the first query: finding its three keys.
void BM_QueryMatchLookupFloor(benchmark::State& state) {
  const query::Events& events = TxEvents();
  const std::string keys[] = {"ov.event", "tx.height", "transfer.sender"};
  for (auto _ : state) {
    for (const std::string& k : keys) {
      auto it = events.find(k);
      benchmark::DoNotOptimize(it);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryMatchLookupFloor);

void BM_QueryCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto q = query::New(kQueries[0]);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryCompile);

}  // namespace

BENCHMARK_MAIN();
