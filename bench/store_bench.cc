// The cache (branch) store beside std::map: Set and Get with many dirty
// keys, iterator creation, a full merged scan and Write.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "framework/store/cachekv/store.h"
#include "framework/store/transient/store.h"

namespace {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using CacheStore = framework::store::cachekv::GStore<Bytes>;

// Padding to 12 digits makes byte order equal numeric order: 42 becomes key000000000042, 15 bytes
// long. The keys are distinct, so n keys always give n entries. The fixed seed repeats the same
// shuffled order on each call, which lets a store benchmark and its map counterpart visit keys in
// the same sequence.
std::vector<Bytes> Keys(int64_t n) {
  std::vector<Bytes> keys;
  keys.reserve(n);
  for (int64_t i = 0; i < n; ++i) keys.push_back(fmt::format("key{:012}", i));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

const Bytes kValue = "value-0123";

// All entries stay as unwritten changes in the branch above an empty parent, since Write is not
// called here.
std::shared_ptr<CacheStore> FilledBranch(const std::vector<Bytes>& keys) {
  auto s = std::make_shared<CacheStore>(framework::store::transient::NewStore());
  for (const auto& k : keys) s->Set(k, BytesView(kValue));
  return s;
}

std::map<Bytes, Bytes> FilledMap(const std::vector<Bytes>& keys) {
  std::map<Bytes, Bytes> m;
  for (const auto& k : keys) m.emplace(k, kValue);
  return m;
}

// Each benchmark in this file registers these sizes, so every cache store result has a map result
// for the same number of keys.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(100000)->Arg(1000000); }

void BM_CacheKVSet(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto s = FilledBranch(keys);
  size_t i = 0;
  for (auto _ : state) {
    // The branch already holds every key, so this overwrites and the number of dirty keys stays
    // constant however many iterations run.
    s->Set(keys[i], BytesView(kValue));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheKVSet)->Apply(Sizes);

void BM_StdMapSet(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto m = FilledMap(keys);
  size_t i = 0;
  for (auto _ : state) {
    // insert_or_assign replaces the value as Set does; emplace would leave an existing entry
    // untouched and measure only the lookup.
    m.insert_or_assign(keys[i], kValue);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMapSet)->Apply(Sizes);

void BM_CacheKVGet(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto s = FilledBranch(keys);
  size_t i = 0;
  for (auto _ : state) {
    OptBytes v = s->Get(keys[i]);
    benchmark::DoNotOptimize(v);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheKVGet)->Apply(Sizes);

void BM_StdMapGet(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto m = FilledMap(keys);
  size_t i = 0;
  for (auto _ : state) {
    auto it = m.find(keys[i]);
    // The value is copied into an OptBytes so that the map side also yields an optional result,
    // with an empty one for a missing key. A bare find would measure less work.
    OptBytes v = it == m.end() ? OptBytes() : OptBytes(it->second);
    benchmark::DoNotOptimize(v);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMapGet)->Apply(Sizes);

// Creating (and closing) an iterator from a random key on a branch whose
// writes are already sorted, as after the first iterator of a range.
void BM_CacheKVIteratorCreate(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto s = FilledBranch(keys);
  // This untimed pass gets the sorting done; otherwise the first measured iterator would pay for
  // it.
  s->Iterator(std::nullopt, std::nullopt)->Close();
  size_t i = 0;
  for (auto _ : state) {
    // The range runs from the key to the open end, but the iterator is only positioned and closed,
    // never advanced.
    auto it = s->Iterator(keys[i], std::nullopt);
    benchmark::DoNotOptimize(it->Valid());
    it->Close();
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheKVIteratorCreate)->Apply(Sizes);

void BM_StdMapIteratorCreate(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto m = FilledMap(keys);
  size_t i = 0;
  for (auto _ : state) {
    // Every key is present, so lower_bound lands on the key itself.
    auto it = m.lower_bound(keys[i]);
    benchmark::DoNotOptimize(it);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMapIteratorCreate)->Apply(Sizes);

// A full scan of N entries: half in the parent, half written in the branch.
void BM_CacheKVScan(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto parent = framework::store::transient::NewStore();
  auto s = std::make_shared<CacheStore>(parent);
  for (size_t i = 0; i < keys.size(); ++i) {
    // The keys are shuffled, so splitting them by position scatters both halves over the whole key
    // range and the merged scan has to keep switching between parent and branch. Of 10,000 keys
    // each side gets 5,000, and no key is on both sides.
    if (i % 2) {
      parent->Set(keys[i], BytesView(kValue));
    } else {
      s->Set(keys[i], BytesView(kValue));
    }
  }
  s->Iterator(std::nullopt, std::nullopt)->Close();
  for (auto _ : state) {
    size_t total = 0;
    auto it = s->Iterator(std::nullopt, std::nullopt);
    // Summing the sizes makes the scan fetch every key and value. An entry adds 15 + 10 = 25
    // bytes, so 10,000 entries give 250,000.
    for (; it->Valid(); it->Next()) total += it->Key().size() + it->Value()->size();
    it->Close();
    benchmark::DoNotOptimize(total);
  }
  // Items are entries rather than whole scans, so the rates of different sizes can be compared.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheKVScan)->Apply(Sizes);

void BM_StdMapScan(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto m = FilledMap(keys);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& [k, v] : m) total += k.size() + v.size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdMapScan)->Apply(Sizes);

// Write of N dirty keys into an empty transient store.
void BM_CacheKVWrite(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  auto parent = framework::store::transient::NewStore();
  auto s = std::make_shared<CacheStore>(parent);
  for (auto _ : state) {
    state.PauseTiming();
    // This empties the parent before each round. Without it, every Write after the first would
    // overwrite existing keys instead of inserting them.
    parent->Commit();
    // The branch is refilled on paused time so that each measured Write has N dirty keys to hand
    // to the parent.
    for (const auto& k : keys) s->Set(k, BytesView(kValue));
    state.ResumeTiming();
    s->Write();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheKVWrite)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The same entries inserted into an empty std::map from an unsorted buffer.
void BM_StdMapWrite(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::map<Bytes, Bytes> m;
    state.ResumeTiming();
    for (const auto& k : keys) m.insert_or_assign(k, kValue);
    state.PauseTiming();
    // The nodes are freed while the timer is paused. The map's destructor runs after timing
    // resumes and then finds nothing left to free.
    m.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdMapWrite)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
