/*
 * Tests AppMempool and AppReactor against a scripted application, from screening and answer codes
 * up to two nodes gossiping over an in-memory network. In ScriptedApp an accepted insert lands in
 * the pool that ReapTxs empties, so a node passes on what it takes in. Fixture holds a mempool
 * alone and AppNode adds a reactor, both with logs and metrics the tests can read. Answers and
 * forgetting happen on other threads or after a delay, so the tests poll with WaitFor and check
 * elapsed time only as a lower bound.
 */
#include "engine/mempool/app_mempool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/mempool/app_reactor.h"
#include "engine/mempool/filter.h"
#include "engine/mempool/mempool_test_util.h"
#include "engine/p2p/memnet/memnet.h"
#include "framework/core/wait_test.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::mempool {
namespace {

using framework::core::testing::WaitFor;
using testing::CountingMetrics;
using testing::LogBuffer;
using namespace std::chrono_literals;
namespace pb = ::olvenar::aci;
namespace mp = ::olvenar::mempool;
namespace fe = framework::errors;

// An application pool with scripted answers: InsertTx and CheckTx codes per
// transaction (0 by default), calls that fail, and a pool that ReapTxs
// empties.
class ScriptedApp final : public proxy::AppConnMempool {
 public:
  fe::Result<pb::ResponseCheckTx> CheckTx(const aci::client::CallContext&, const pb::RequestCheckTx& req) override {
    std::lock_guard l(mu_);
    ++checks;
    if (failCheck.contains(req.tx())) return fe::Fail(fe::New("app crashed"));
    pb::ResponseCheckTx r;
    // operator[] inserts a zero for a transaction with no scripted code, so even this lookup
    // writes to the map and needs mu_.
    r.set_code(codes[req.tx()]);
    return r;
  }
  fe::Result<std::shared_ptr<aci::client::ReqRes>> CheckTxAsync(const aci::client::CallContext&,
                                                                const pb::RequestCheckTx&) override {
    // AppMempool asks through the blocking CheckTx, so this one only has to satisfy the interface.
    return fe::Fail(fe::New("unused"));
  }
  fe::Error Error() const override { return {}; }
  fe::Error Flush(const aci::client::CallContext&) override { return {}; }
  fe::Result<pb::ResponseInsertTx> InsertTx(const aci::client::CallContext&, const pb::RequestInsertTx& req) override {
    std::lock_guard l(mu_);
    ++inserts;
    if (failInsert.contains(req.tx())) return fe::Fail(fe::New("app crashed"));
    pb::ResponseInsertTx r;
    r.set_code(codes[req.tx()]);
    // `inserted` keeps the record of accepted transactions while ReapTxs empties `pool`, so
    // Inserted() still counts them after a reap.
    if (r.code() == 0) {
      pool.push_back(req.tx());
      inserted.push_back(req.tx());
    }
    return r;
  }
  fe::Result<pb::ResponseReapTxs> ReapTxs(const aci::client::CallContext&, const pb::RequestReapTxs&) override {
    std::lock_guard l(mu_);
    ++reaps;
    pb::ResponseReapTxs r;
    // The request's byte and gas limits are ignored: one call hands out the whole pool, and
    // clearing it means each entry is handed out once.
    for (auto& t : pool) r.add_txs(t);
    pool.clear();
    return r;
  }
  void SetResponseCallback(aci::client::Callback) override {}

  size_t Inserted() {
    std::lock_guard l(mu_);
    return inserted.size();
  }
  // Stands for a transaction that reached the application by another way than InsertTx: it will be
  // reaped, but Inserted() does not count it.
  void AddToPool(const std::string& tx) {
    std::lock_guard l(mu_);
    pool.push_back(tx);
  }

  std::mutex mu_;
  std::map<std::string, uint32_t> codes;
  std::set<std::string> failCheck, failInsert;
  std::vector<std::string> pool, inserted;
  // Atomic so that tests can read them without taking mu_.
  std::atomic<int> checks{0}, inserts{0}, reaps{0};
};

types::Tx T(const std::string& s) { return types::Tx(s); }

struct Fixture {
  explicit Fixture(config::MempoolConfig c = {}) : cfg(c) {
    mp = std::make_shared<AppMempool>(cfg, app, std::vector<AppMempoolOption>{WithAMMetrics(counts.m), WithAMLogger(log.logger)});
  }
  config::MempoolConfig cfg;
  std::shared_ptr<ScriptedApp> app = std::make_shared<ScriptedApp>();
  CountingMetrics counts;
  LogBuffer log;
  // Declared last, so destroyed first: its destructor waits for running tasks, which still use the
  // application, the metrics and the log.
  std::shared_ptr<AppMempool> mp;
};

TEST(EngineAppMempool, Screening) {
  Fixture f;
  // Sent twice because an empty transaction is refused before its key is claimed: the second
  // answer must not be "tx already seen".
  for (int i = 0; i < 2; ++i) EXPECT_EQ(f.mp->CheckTx(T(""), nullptr, {}).Message(), "tx is empty");
  EXPECT_FALSE(f.mp->InsertTx(T("a")));
  EXPECT_EQ(f.mp->InsertTx(T("a")).Message(), "tx already seen");
  EXPECT_TRUE(fe::Is(f.mp->CheckTx(T("a"), nullptr, {}), ErrSeenTx));
  // The repeated InsertTx and the CheckTx each count once, which shows that both ways in share one
  // guard. Only the first insert reached the application.
  EXPECT_EQ(f.counts.already->Value(), 2);
  EXPECT_EQ(f.app->inserts.load(), 1);

  config::MempoolConfig small;
  small.MaxTxBytes = 3;
  Fixture g(small);
  EXPECT_EQ(g.mp->InsertTx(T("abcd")).Message(), "Tx too large. Max size is 3, but got 4");
  // Three bytes equal the limit and pass; four were refused.
  EXPECT_FALSE(g.mp->InsertTx(T("abc")));
  config::MempoolConfig off;
  off.MaxTxBytes = 0;
  Fixture h(off);
  // With the limit at 0 the size check is off, so even 5242880 bytes go through.
  EXPECT_FALSE(h.mp->InsertTx(T(std::string(5 << 20, 'x'))));
}

TEST(EngineAppMempool, InsertCodes) {
  Fixture f;
  f.app->codes["retry"] = 32000;
  f.app->codes["bad"] = 5;
  f.app->failInsert.insert("crash");
  EXPECT_EQ(f.mp->InsertTx(T("bad")).Message(), "invalid code: (code=5)");
  EXPECT_EQ(f.mp->InsertTx(T("bad")).Message(), "tx already seen");  // until evicted
  Error crash = f.mp->InsertTx(T("crash"));
  EXPECT_EQ(crash.Message(), "unable to insert tx: (code=0): app crashed");
  EXPECT_EQ(f.counts.failed->Value(), 1);
  // The failed call left the key claimed, so the repeat is stopped by the guard and not by the
  // application.
  EXPECT_EQ(f.mp->InsertTx(T("crash")).Message(), "tx already seen");

  // Taken before the refused insert, so the time measured covers the whole delay and the lower
  // bound holds on a slow machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.mp->InsertTx(T("retry")).Message(), "invalid code: (code=32000)");
  // These are "bad" and "retry". The crashed call counts as failed, and the repeats stopped by the
  // guard count as neither.
  EXPECT_EQ(f.counts.rejected->Value(), 2);
  // Forgotten after a tenth of the 5 s delay.
  ASSERT_TRUE(WaitFor([&] { return !fe::Is(f.mp->InsertTx(T("retry")), ErrSeenTx); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(EngineAppMempool, CheckTxAnswers) {
  config::MempoolConfig c;
  // Code 5 is not retryable, so the key stays for the full delay, here 1 s and not 100 ms.
  c.CheckTxRetryDelay = 1s;
  Fixture f(c);
  f.app->codes["bad"] = 5;
  std::atomic<int> code{-1};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(f.mp->CheckTx(T("bad"), [&](const pb::ResponseCheckTx& r) { code = static_cast<int>(r.code()); }, {}));
  ASSERT_TRUE(WaitFor([&] { return code.load() == 5; }));
  // InsertTx serves as the probe: once the key is free the call reaches the application and is
  // refused with code 5, an error other than ErrSeenTx, which ends the wait.
  ASSERT_TRUE(WaitFor([&] { return !fe::Is(f.mp->InsertTx(T("bad")), ErrSeenTx); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

// CheckTx told the submitter the transaction was taken; a failed call must
// not leave it refused as seen for good.
TEST(EngineAppMempool, FailedCheckTxIsForgottenAsRetryable) {
  Fixture f;  // 5 s delay: retryable after 500 ms
  f.app->failCheck.insert("x");
  std::atomic<bool> called{false};
  ASSERT_FALSE(f.mp->CheckTx(T("x"), [&](const pb::ResponseCheckTx&) { called = true; }, {}));
  // The log is the only sign of the failure: CheckTx has already returned without an error, and
  // the callback is not called.
  ASSERT_TRUE(WaitFor([&] { return f.log.Has("AppMempool.CheckTx: error inserting tx"); }));
  EXPECT_FALSE(called.load());
  EXPECT_TRUE(WaitFor([&] { return !fe::Is(f.mp->CheckTx(T("x"), nullptr, {}), ErrSeenTx); }));
}

TEST(EngineAppMempool, ConstructorsRefuseZeros) {
  struct Case {
    int64_t seen;
    std::chrono::nanoseconds delay;
    const char* want;
  };
  // Each case leaves the other setting valid, so each panic has a single cause.
  const Case cases[] = {
      {0, 5s, "capacity must be greater than 0"},
      {100, 0s, "mempool.CheckTxRetryDelay must be positive"},
  };
  for (const Case& c : cases) {
    config::MempoolConfig cfg;
    cfg.SeenCacheSize = c.seen;
    cfg.CheckTxRetryDelay = c.delay;
    try {
      AppMempool m(cfg, std::make_shared<ScriptedApp>());
      ADD_FAILURE() << "no panic for " << c.want;
    } catch (const fe::Panic& p) {
      EXPECT_EQ(p.text(), c.want);
    }
  }
}

TEST(EngineAppMempool, ChunkTxs) {
  struct Case {
    const char* name;
    int64_t budget;
    std::vector<std::string> txs;
    std::vector<size_t> sizes;
  };
  // The budget is spent on encoded sizes: three bytes cost 5 with their protobuf tag and length,
  // so two fill 10 exactly and the third starts a new batch. Twenty bytes cost 22, over the budget
  // even alone.
  const Case cases[] = {
      {"3 3 3 in 10", 10, {"aaa", "bbb", "ccc"}, {2, 1}},
      {"one too big travels alone", 10, {std::string(20, 'x')}, {1}},
      {"too big between", 10, {"aaa", std::string(20, 'x'), "bbb"}, {1, 1, 1}},
      {"none", 10, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> got;
    std::vector<std::string> flat;
    for (const auto& b : chunkTxs(c.txs, c.budget)) {
      got.push_back(b.size());
      flat.insert(flat.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, c.sizes);
    EXPECT_EQ(flat, c.txs);  // in order
  }
}

struct AppNode {
  explicit AppNode(const config::MempoolConfig& cfg, bool waitSync) {
    mp = std::make_shared<AppMempool>(cfg, app, std::vector<AppMempoolOption>{WithAMMetrics(metrics), WithAMLogger(log.logger)});
    reactor = std::make_shared<AppReactor>(cfg, mp, waitSync);
    reactor->SetLogger(log.logger);
  }
  std::shared_ptr<ScriptedApp> app = std::make_shared<ScriptedApp>();
  libs::metrics::Registry reg;
  // Exported metrics in place of Fixture's counters: the gossip test looks for labelled series in
  // the text that reg.Gather() returns.
  MetricsPtr metrics = PrometheusMetrics("t", {"chain_id", "c"}, reg);
  LogBuffer log;
  std::shared_ptr<AppMempool> mp;
  std::shared_ptr<AppReactor> reactor;
};

// The reap loop waits one interval before each request, so 10 ms keeps the gossip test quick and
// gives a 100 ms wait several chances to see a reap.
config::MempoolConfig FastReap() {
  config::MempoolConfig cfg;
  cfg.Type = "app";
  cfg.ReapInterval = 10ms;
  return cfg;
}

TEST(EngineAppMempool, ReactorGossipsBatches) {
  p2p::memnet::MemNetwork net;
  // A is live from the start; B waits to be switched on, so it must neither take transactions in
  // nor reap its own application.
  AppNode a(FastReap(), false), b(FastReap(), true);
  for (auto* n : {&a, &b}) {
    auto sw = net.AddSwitch(n == &a ? "A" : "B");
    sw->AddReactor("MEMPOOL", n->reactor);
    ASSERT_FALSE(sw->Start());
  }
  ASSERT_FALSE(net.Connect("A", "B"));
  EXPECT_TRUE(b.reactor->WaitSync());
  EXPECT_TRUE(b.log.Has("Waiting for mempool reactor to be switched on"));
  for (int i = 0; i < 5; ++i) a.app->AddToPool("tx" + std::to_string(i));
  ASSERT_TRUE(WaitFor([&] { return b.log.Has("Ignored mempool message received while syncing"); }));
  EXPECT_EQ(b.app->inserts.load(), 0);
  EXPECT_EQ(b.app->reaps.load(), 0);  // its broadcast waits too
  b.reactor->EnableInOutTxs();
  // The second call must do nothing; the search of the log further down checks that.
  b.reactor->EnableInOutTxs();
  EXPECT_FALSE(b.reactor->WaitSync());
  // Fresh transactions are needed because A's pool hands each one out once: those B ignored are
  // not sent again.
  for (int i = 5; i < 10; ++i) a.app->AddToPool("tx" + std::to_string(i));
  ASSERT_TRUE(WaitFor([&] { return b.app->Inserted() == 5; }));
  // B reaped them in turn and sent them back: A has seen them all.
  ASSERT_TRUE(WaitFor([&] { return a.log.Has("Tx already seen"); }));
  // A's transactions came through AddToPool, and it claims their keys after streaming them, so the
  // copies B sends back stop at the guard and never reach A's application.
  EXPECT_EQ(a.app->Inserted(), 0u);
  EXPECT_NE(a.reg.Gather().find("t_mempool_batch_size_count{chain_id=\"c\",dir=\"outbound\"}"), std::string::npos);
  EXPECT_NE(b.reg.Gather().find("t_mempool_batch_size_count{chain_id=\"c\",dir=\"inbound\"}"), std::string::npos);
  const std::string logs = b.log.w->Contents();
  // The first and last positions differ if the message was logged twice.
  EXPECT_EQ(logs.find("Enabled inbound and outbound transactions"), logs.rfind("Enabled inbound and outbound transactions"));
  // A wrong message is logged; the peer stays.
  b.reactor->Receive(p2p::Envelope{net.Switch("B")->Peers().Get("A"), std::make_shared<mp::Message>(), MempoolChannel});
  EXPECT_TRUE(b.log.Has("not a mempool.Txs message type: olvenar.mempool.Message"));
  b.reactor->Receive(p2p::Envelope{net.Switch("B")->Peers().Get("A"), std::make_shared<mp::Txs>(), MempoolChannel});
  EXPECT_TRUE(b.log.Has("received empty txs list"));
  EXPECT_TRUE(net.Switch("B")->StoppedForError().empty());
  net.Stop();
}

TEST(EngineAppMempool, BroadcastOffNeverReaps) {
  config::MempoolConfig cfg = FastReap();
  cfg.Broadcast = false;
  AppNode n(cfg, false);
  ASSERT_FALSE(n.reactor->Start());
  EXPECT_TRUE(n.log.Has("Tx broadcasting is disabled"));
  n.app->AddToPool("a");
  // The wait is meant to run out: 100 ms spans about ten reap intervals, in which a running loop
  // would have asked.
  EXPECT_FALSE(WaitFor([&] { return n.app->reaps.load() > 0; }, 100ms));
  (void)n.reactor->Stop();
}

TEST(EngineAppMempool, ReactorChannel) {
  // Capacity: one transaction of the larger of the batch budget and
  // max_tx_bytes, with its two tags and lengths.
  struct Case {
    int64_t maxBatch, maxTx;
    int capacity;
  };
  // In the last case 100 bytes take a tag and a length byte, 102, and the outer message adds two
  // more, 104. For 1000 bytes each length takes two bytes: 1003, then 1006. A batch budget of 0
  // falls back to max_tx_bytes, where each layer adds 5 bytes to 4194304.
  for (const Case& c : {Case{0, 4194304, 4194314}, Case{1000, 100, 1006}, Case{50, 100, 104}}) {
    SCOPED_TRACE(c.maxBatch);
    config::MempoolConfig cfg;
    cfg.MaxBatchBytes = c.maxBatch;
    cfg.MaxTxBytes = c.maxTx;
    AppNode m(cfg, false);
    auto chs = m.reactor->GetChannels();
    ASSERT_EQ(chs.size(), 1u);
    EXPECT_EQ(chs[0].RecvMessageCapacity, c.capacity);
  }
  AppNode n(config::MempoolConfig{}, false);
  // The length is passed because the literal holds a zero byte, at which a string built from the
  // pointer alone would end.
  EXPECT_EQ(n.reactor->FilterMsgBytes(MempoolChannel, nullptr, std::string("\x0a\x00", 2)).Message(),
            "mempool message contains no transactions");
  // The same bytes pass on another channel: the filter looks only at the mempool's own.
  EXPECT_FALSE(n.reactor->FilterMsgBytes(0x20, nullptr, std::string("\x0a\x00", 2)));
}

}  // namespace
}  // namespace engine::mempool
