// The list mempool's roads, beside their floors.
//
// BM_CheckTxParallel/8: 250-byte transactions from 8 threads into a
// CListMempool over the in-process client and the test application.
// Beside it BM_AppCheckTxParallel/8: the same transactions from 8 threads
// through the in-process client's CheckTx. Target <= 1.5x.
//
// BM_ReapMaxBytesMaxGas/5000: a reap without limits over 5000 pooled
// transactions. Beside it BM_VectorSizeWalk/5000: the same transactions in
// a std::vector, summing their encoded sizes and gas against the limits
// and collecting them into the result, which is what a reap hands back.
// Target <= 3.0x.
//
// BM_FilterMempoolMsgBytes: the byte filter over a 4 MiB message of
// 250-byte transactions. Beside it BM_WireCursorWalkTxs: ReadTag and
// ReadLengthDelimited over the same bytes. Target <= 1.2x.
//
// BM_UpdateRecheck/1000: Update of an empty block over 1000 pooled
// transactions, each rechecked by the application; reported.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/aci/client/local_client.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "engine/internal/protowire/wire_cursor.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/filter.h"
#include "engine/proxy/app_conn.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/mempool/types.pb.h"

namespace {

namespace pb = ::olvenar::aci;
namespace mem = engine::mempool;

// n valid key/value transactions of 250 bytes.
std::vector<std::string> Txs(int n, int salt = 0) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The salt and the index make the key unique, and resize pads the value to the full length:
    // salt 3 and index 17 give "k3_17=" followed by 244 times v.
    std::string tx = "k" + std::to_string(salt) + "_" + std::to_string(i) + "=";
    tx.resize(250, 'v');
    out.push_back(std::move(tx));
  }
  return out;
}

struct Stack {
  Stack() {
    // Limits far above any load here, so that no transaction is refused for lack of room: the
    // largest pool is 5000 transactions, or 1250000 bytes, against 4194304 entries and 2^40 bytes.
    cfg.Size = 1 << 22;
    cfg.MaxTxsBytes = int64_t{1} << 40;
    cfg.CacheSize = 1 << 20;
  }
  // The initializers run in the order of declaration: client takes app and conn takes client, so
  // these three must not be reordered.
  std::shared_ptr<engine::aci::testapp::Application> app =
      std::make_shared<engine::aci::testapp::Application>(std::shared_ptr<engine::db::DB>(engine::db::NewMemDB()));
  std::shared_ptr<engine::aci::client::Client> client = engine::aci::client::NewLocalClient(nullptr, app);
  std::shared_ptr<engine::proxy::AppConnMempool> conn =
      engine::proxy::NewAppConnMempool(client, engine::proxy::NopMetrics());
  engine::config::MempoolConfig cfg;
};

constexpr int kPerThread = 500;

void RunThreads(int threads, const std::function<void(int)>& fn) {
  std::vector<std::thread> ts;
  // Each thread gets its own copy of fn, but what fn captured by reference is shared. The joins
  // below keep those captures alive until the last thread is done. Starting and joining the
  // threads falls within the timed part of both parallel benchmarks.
  for (int t = 0; t < threads; ++t) ts.emplace_back(fn, t);
  for (auto& t : ts) t.join();
}

void BM_CheckTxParallel(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<std::string>> txs;
  // The thread number is the salt, so no two threads submit the same transaction.
  for (int t = 0; t < threads; ++t) txs.push_back(Txs(kPerThread, t));
  Stack s;
  for (auto _ : state) {
    state.PauseTiming();
    // A new pool for each iteration, since the same transactions are submitted every time and must
    // not meet their earlier copies. Building it, counting its entries and destroying it stay
    // outside the timing.
    auto mp = std::make_unique<mem::CListMempool>(s.cfg, s.conn, 1);
    state.ResumeTiming();
    RunThreads(threads, [&](int t) {
      for (const auto& tx : txs[static_cast<size_t>(t)]) {
        if (mp->CheckTx(engine::types::Tx(tx), nullptr, {})) state.SkipWithError("CheckTx failed");
      }
    });
    state.PauseTiming();
    // With 8 threads this expects 8 * 500 = 4000 entries.
    if (mp->Size() != threads * kPerThread) state.SkipWithError("not all accepted");
    mp.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * threads * kPerThread);
}
// Wall-clock time, because the work runs on threads the benchmark starts itself, and the CPU time
// of the main thread would miss it.
BENCHMARK(BM_CheckTxParallel)->Arg(8)->UseRealTime();

void BM_AppCheckTxParallel(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<std::string>> txs;
  for (int t = 0; t < threads; ++t) txs.push_back(Txs(kPerThread, t));
  Stack s;
  const auto ctx = framework::core::Background();
  for (auto _ : state) {
    RunThreads(threads, [&](int t) {
      // One request per thread, reused for its transactions; sharing it would let the threads
      // overwrite each other's tx.
      pb::RequestCheckTx req;
      for (const auto& tx : txs[static_cast<size_t>(t)]) {
        req.set_tx(tx);
        auto res = s.client->CheckTx(ctx, req);
        // A failed call and a refusal by the application, told by a nonzero code, both count as
        // errors.
        if (!res || res->code() != 0) state.SkipWithError("CheckTx failed");
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * threads * kPerThread);
}
BENCHMARK(BM_AppCheckTxParallel)->Arg(8)->UseRealTime();

void BM_ReapMaxBytesMaxGas(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stack s;
  mem::CListMempool mp(s.cfg, s.conn, 1);
  for (const auto& tx : Txs(n)) (void)mp.CheckTx(engine::types::Tx(tx), nullptr, {});
  // The results of the CheckTx calls above are dropped, so this count is what notices a refusal.
  // An error set before the loop keeps the loop from running.
  if (mp.Size() != n) state.SkipWithError("not all accepted");
  for (auto _ : state) {
    // -1 turns off a limit, as in the walk below. The pool is filled once and reaped again in each
    // iteration.
    auto got = mp.ReapMaxBytesMaxGas(-1, -1);
    benchmark::DoNotOptimize(got.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReapMaxBytesMaxGas)->Arg(5000);

void BM_VectorSizeWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  struct Entry {
    engine::types::Tx tx;
    int64_t gas;
  };
  std::vector<Entry> pool;
  for (const auto& tx : Txs(n)) pool.push_back({engine::types::Tx(tx), 1});
  const int64_t maxBytes = -1, maxGas = -1;
  for (auto _ : state) {
    engine::types::Txs out;
    out.reserve(pool.size());
    int64_t size = 0, gas = 0;
    for (const Entry& e : pool) {
      size += mem::txEncodedSize(e.tx.size());
      // Both limits are tested before the entry is added, so the one that would pass a limit is
      // left out. With a gas of 1 each, a maxGas of 3 would stop at the fourth entry and return
      // three.
      if (maxBytes >= 0 && size > maxBytes) break;
      gas += e.gas;
      if (maxGas >= 0 && gas > maxGas) break;
      out.push_back(e.tx);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorSizeWalk)->Arg(5000);

// A 4 MiB message of 250-byte transactions within the default budget.
const std::string& BigMessage() {
  // Built on first use and kept until exit, so the filter and the cursor walk read the very same
  // bytes.
  static const std::string bytes = [] {
    ::olvenar::mempool::Message m;
    int64_t raw = 0;
    for (const auto& tx : Txs(20000)) {
      // Only the transactions' own bytes count towards the budget, not their tags and lengths.
      // 16777 of them fit, making 4194250 bytes; one more would make 4194500.
      if (raw + 250 > 4194304) break;
      m.mutable_txs()->add_txs(tx);
      raw += 250;
    }
    return m.SerializeAsString();
  }();
  return bytes;
}

void BM_FilterMempoolMsgBytes(benchmark::State& state) {
  const std::string& bytes = BigMessage();
  for (auto _ : state) {
    auto err = mem::filterMempoolMsgBytes(bytes, 4194304, 0);
    if (err) state.SkipWithError("refused");
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_FilterMempoolMsgBytes);

void BM_WireCursorWalkTxs(benchmark::State& state) {
  namespace pw = engine::internal::protowire;
  const std::string& bytes = BigMessage();
  for (auto _ : state) {
    int64_t n = 0;
    pw::WireCursor outer(bytes);
    while (!outer.done()) {
      // The cursor moves forward with each read, so the tag has to be taken before its body. The
      // outer level yields the list of transactions, the inner one each transaction in it.
      auto tag = outer.ReadTag();
      auto body = outer.ReadLengthDelimited();
      if (!tag || !body) break;
      pw::WireCursor inner(*body);
      while (!inner.done()) {
        auto t = inner.ReadTag();
        auto tx = inner.ReadLengthDelimited();
        if (!t || !tx) break;
        // Summing the lengths gives the walk a result that the compiler cannot discard; for this
        // message it is 16777 * 250 = 4194250.
        n += static_cast<int64_t>(tx->size());
      }
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WireCursorWalkTxs);

void BM_UpdateRecheck(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stack s;
  mem::CListMempool mp(s.cfg, s.conn, 1);
  for (const auto& tx : Txs(n)) (void)mp.CheckTx(engine::types::Tx(tx), nullptr, {});
  // With no transactions in the block, Update has none to take out as committed, and all n stay in
  // the pool to be rechecked.
  const engine::types::Txs none;
  const mem::ExecTxResults results;
  int64_t h = 2;
  for (auto _ : state) {
    // Update is called with the mempool's lock held, and the height rises by one each time.
    mp.Lock();
    (void)mp.Update(h++, none, results, nullptr, nullptr);
    mp.Unlock();
  }
  // The item count below assumes n rechecks per iteration, which holds only if the pool kept its
  // full size throughout.
  if (mp.Size() != n) state.SkipWithError("rechecks dropped transactions");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UpdateRecheck)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
