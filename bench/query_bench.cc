// Matching compiled event queries against the event map of one transaction,
// the work the publish-subscribe loop does for every subscription on every
// publication. Beside it, the floor: the map look-ups of the same keys alone.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/libs/pubsub/query/query.h"

namespace {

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
