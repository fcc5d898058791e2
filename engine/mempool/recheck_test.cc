/*
 * Drives the list mempool through block commits and checks what stays in the list and in the
 * cache, and which transactions are sent to the application again. Each test fills a Fixture with
 * Add, then calls Commit, which runs Update between Lock and Unlock. The outcome is read from the
 * application's check counter, the metrics, the captured log and the recheck state. Tests of
 * timing put LateAppConn between mempool and application, so that they decide when the recheck
 * answers arrive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/mempool_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::mempool {
namespace {

using framework::core::testing::WaitFor;
using testing::CountingMetrics;
using testing::KvApp;
using testing::LateAppConn;
using testing::LogBuffer;
namespace pb = ::olvenar::aci;

types::Tx TxOf(const std::string& s) { return types::Tx(s); }

// Builds one result per code, in the order given. Update gets them next to the committed
// transactions, so entry i is the outcome of transaction i, and an empty block takes an empty
// list.
ExecTxResults Codes(std::initializer_list<uint32_t> codes) {
  ExecTxResults r;
  for (uint32_t c : codes) r.Add()->set_code(c);
  return r;
}

// Members are destroyed in reverse order of declaration, so the mempool goes first, while the
// connection, metrics and logger it was given still exist. Keep mp last.
struct Fixture {
  explicit Fixture(config::MempoolConfig c = {}, bool late = false) : cfg(c) {
    if (late) lateConn = std::make_shared<LateAppConn>(kv.conn);
    mp = std::make_unique<CListMempool>(cfg, late ? std::shared_ptr<proxy::AppConnMempool>(lateConn) : kv.conn, 1,
                                        std::vector<CListMempoolOption>{WithMetrics(counts.m)});
    mp->SetLogger(log.logger);
  }
  void Add(std::initializer_list<const char*> txs) {
    for (const char* tx : txs) ASSERT_FALSE(mp->CheckTx(TxOf(tx), nullptr, {}));
  }
  // Blocks while Update waits for recheck answers. With held answers they must therefore be
  // delivered from another thread, or the call lasts until the recheck timeout.
  void Commit(int64_t h, const types::Txs& txs, const ExecTxResults& res, PostCheckFunc post = nullptr) {
    mp->Lock();
    ASSERT_FALSE(mp->Update(h, txs, res, nullptr, std::move(post)));
    mp->Unlock();
  }
  KvApp kv;
  CountingMetrics counts;
  LogBuffer log;
  config::MempoolConfig cfg;
  // Null unless the fixture was made with late set.
  std::shared_ptr<LateAppConn> lateConn;
  std::unique_ptr<CListMempool> mp;
};

TEST(MempoolRecheck, CommittedLeaveAndRestAreRechecked) {
  Fixture f;
  f.Add({"a=1", "b=1", "c=1"});
  // Read after Add, so the three first checks are not counted: of three transactions one is
  // committed and two are rechecked.
  const uint64_t before = f.kv.app->Checks();
  f.Commit(2, {TxOf("a=1")}, Codes({0}));
  EXPECT_EQ(f.mp->Size(), 2);
  EXPECT_EQ(f.kv.app->Checks(), before + 2);  // b and c, in order
  EXPECT_EQ(f.counts.rechecks->Value(), 2);
  EXPECT_EQ(f.mp->recheckState(), recheckStateIdle);
  EXPECT_EQ(f.mp->Height(), 2);
  EXPECT_FALSE(f.log.Has("not all txs were rechecked"));
  // Committed with code 0: cached, so it cannot come back.
  EXPECT_TRUE(framework::errors::Is(f.mp->CheckTx(TxOf("a=1"), nullptr, {}), ErrTxInCache));
}

TEST(MempoolRecheck, OffSendsNoRecheck) {
  config::MempoolConfig c;
  c.Recheck = false;
  Fixture f(c);
  f.Add({"a=1", "b=1"});
  const uint64_t before = f.kv.app->Checks();
  // Enabled after Add, so the signal read below comes from the commit: b=1 is still held, and with
  // rechecks off no answer is there to raise it.
  f.mp->EnableTxsAvailable();
  f.Commit(2, {TxOf("a=1")}, Codes({0}));
  EXPECT_EQ(f.kv.app->Checks(), before);
  EXPECT_EQ(f.mp->Size(), 1);
  EXPECT_TRUE(f.mp->TxsAvailable()->TryReceive().has_value());
}

TEST(MempoolRecheck, CacheRulesOfCommittedTxs) {
  struct Case {
    const char* name;
    bool keepInvalid;
    uint32_t code;
    bool cachedAfter;
  };
  const Case cases[] = {
      {"code 0 is cached, also never held", false, 0, true},
      {"failed is uncached", false, 5, false},
      {"failed stays cached when kept", true, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MempoolConfig cfg;
    cfg.KeepInvalidTxsInCache = c.keepInvalid;
    Fixture f(cfg);
    // The transaction never passes through CheckTx here, so it is put in the cache by hand; the
    // case then shows that a failed commit leaves the entry alone.
    if (c.keepInvalid) {
      ASSERT_TRUE(f.mp->Cache().Push(TxOf("x=1")));
    }
    f.Commit(2, {TxOf("x=1")}, Codes({c.code}));
    EXPECT_EQ(f.mp->Cache().Has(TxOf("x=1")), c.cachedAfter);
    EXPECT_TRUE(f.log.Has("Committed transaction not in local mempool (not an error)"));
  }
}

TEST(MempoolRecheck, AllNowInvalidAreEvicted) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    config::MempoolConfig cfg;
    cfg.KeepInvalidTxsInCache = keep;
    Fixture f(cfg);
    f.Add({"a=1", "b=1", "c=1"});
    // The block is empty and the application still accepts all three; it is the new post check,
    // applied to the recheck answers, that turns them invalid.
    f.Commit(2, {}, Codes({}), [](const types::Tx&, const pb::ResponseCheckTx&) {
      return framework::errors::New("now too much gas");
    });
    EXPECT_EQ(f.mp->Size(), 0);
    EXPECT_EQ(f.mp->SizeBytes(), 0);
    EXPECT_EQ(f.counts.evicted->Value(), keep ? 0 : 3);
    EXPECT_EQ(f.mp->Cache().Has(TxOf("b=1")), keep);
    EXPECT_FALSE(f.log.Has("not all txs were rechecked"));
  }
}

TEST(MempoolRecheck, UpdateKeepsEarlierChecksWhenNoneGiven) {
  Fixture f;
  f.mp->Lock();
  // Calls Update directly because Commit passes no pre check. The next commit gives neither check,
  // yet the later CheckTx still fails with this one's error.
  ASSERT_FALSE(f.mp->Update(2, {}, Codes({}), [](const types::Tx&) { return framework::errors::New("no"); },
                            nullptr));
  f.mp->Unlock();
  f.Commit(3, {}, Codes({}));
  EXPECT_EQ(f.mp->CheckTx(TxOf("a=1"), nullptr, {}).Message(), "tx pre check: no");
}

// The application answers one recheck in time, two after the timeout.
TEST(MempoolRecheck, TimeoutAndLateResponses) {
  config::MempoolConfig c;
  c.RecheckTimeout = std::chrono::milliseconds(300);
  Fixture f(c, /*late=*/true);
  f.Add({"a=1", "b=1", "c=1"});
  // Answers one of the three rechecks while Commit below is blocked. The other two are still out
  // when the 300 ms end, hence not-rechecked=2.
  std::thread app([&] {
    ASSERT_TRUE(WaitFor([&] { return f.lateConn->Pending() == 3; }));
    f.lateConn->Deliver(1);
  });
  f.Commit(2, {}, Codes({}));
  app.join();
  EXPECT_EQ(f.mp->recheckState(), recheckStateIdle);
  EXPECT_TRUE(f.log.Has("timed out waiting for recheck responses"));
  EXPECT_TRUE(f.log.Has("not all txs were rechecked"));
  EXPECT_TRUE(f.log.Has("not-rechecked=2"));
  f.lateConn->Deliver(2, /*code=*/1);  // would evict, but comes too late
  EXPECT_TRUE(f.log.Has("rechecking has finished; discard late recheck response"));
  EXPECT_EQ(f.mp->Size(), 3);
  EXPECT_EQ(f.counts.rechecks->Value(), 1);
}

// A commit that arrives while the recheck still waits turns it full.
TEST(MempoolRecheck, LockTurnsActiveIntoFull) {
  config::MempoolConfig c;
  // Long enough that only the delivered answers, not the timeout, can end the recheck.
  c.RecheckTimeout = std::chrono::seconds(60);
  Fixture f(c, /*late=*/true);
  f.Add({"a=1", "b=1"});
  std::thread commit([&] { f.Commit(2, {}, Codes({})); });
  ASSERT_TRUE(WaitFor([&] { return f.lateConn->Pending() == 2; }));
  EXPECT_EQ(f.mp->recheckState(), recheckStateActive);
  // The state turns full while the first commit still holds the lock, so Lock must mark it before
  // it blocks.
  std::thread next([&] {
    f.mp->Lock();  // waits for the first commit
    f.mp->Unlock();
  });
  ASSERT_TRUE(WaitFor([&] { return f.mp->recheckState() == recheckStateFull; }));
  // Must come before the joins: the first commit waits for both answers, and the second thread
  // waits for that commit.
  f.lateConn->Deliver(2);
  commit.join();
  next.join();
  EXPECT_EQ(f.mp->recheckState(), recheckStateIdle);
  EXPECT_TRUE(f.log.Has("the state of recheckFull has flipped"));
  EXPECT_FALSE(f.log.Has("timed out"));
}

// The application fails on one transaction's recheck: that one is dropped,
// the others stay, and the recheck completes without waiting for a timeout.
TEST(MempoolRecheck, ApplicationErrorDropsThatTx) {
  config::MempoolConfig c;
  c.RecheckTimeout = std::chrono::seconds(60);
  Fixture f(c, /*late=*/true);
  f.Add({"a=1", "b=1", "c=1"});
  f.lateConn->failTx = "b=1";
  f.lateConn->holdRechecks = false;  // in process: every answer inside its send
  f.Commit(2, {}, Codes({}));
  EXPECT_EQ(f.mp->Size(), 2);
  EXPECT_FALSE(f.mp->hasTx(TxOf("b=1").Key()));
  EXPECT_FALSE(f.mp->Cache().Has(TxOf("b=1")));
  EXPECT_TRUE(f.log.Has("application failed to recheck transaction"));
  EXPECT_EQ(f.mp->recheckState(), recheckStateIdle);
  EXPECT_FALSE(f.log.Has("timed out"));
}

// The only transaction is committed, so nothing is left to recheck or to announce: the check
// counter stands still and no signal is raised.
TEST(MempoolRecheck, EmptyAfterRemovalSendsNothing) {
  Fixture f;
  f.Add({"a=1"});
  f.mp->EnableTxsAvailable();
  const uint64_t before = f.kv.app->Checks();
  f.Commit(2, {TxOf("a=1")}, Codes({0}));
  EXPECT_EQ(f.kv.app->Checks(), before);
  EXPECT_FALSE(f.mp->TxsAvailable()->TryReceive().has_value());
}

}  // namespace
}  // namespace engine::mempool
