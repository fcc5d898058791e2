/*
 * Drives one CListMempool on a single thread through a fixture that joins it to a test
 * application, its connection and counting metrics. A check passes the capacity limits, the size
 * limit, the pre-check and the cache before the application is asked, and the tests tell which
 * stage refused a transaction by the error text, the counters, the cache and the number of
 * application checks. Later tests cover what happens to listed transactions: reaping, the
 * availability signal, Update, removal and Flush. Update is called between Lock and Unlock
 * throughout. The last test goes through the ways a transaction can fail to enter or can leave,
 * and checks that the pool's capacity is unchanged after each.
 */
#include "engine/mempool/clist_mempool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/mempool/mempool_test_util.h"
#include "framework/errors/panic.h"

namespace engine::mempool {
namespace {

using testing::CountingMetrics;
using testing::KvApp;
using testing::LateAppConn;
namespace pb = ::olvenar::aci;

types::Tx T(const std::string& s) { return types::Tx(s); }

// Declaration order matters here: kv must be built before conn, which may be initialised from it,
// and mp comes last so that it is destroyed first, while the connection, counters and application
// still exist.
struct Pool {
  explicit Pool(config::MempoolConfig c = {}, std::vector<CListMempoolOption> opts = {},
                std::shared_ptr<proxy::AppConnMempool> conn = nullptr)
      : cfg(c), conn(conn ? conn : kv.conn) {
    opts.insert(opts.begin(), WithMetrics(counts.m));
    // The parameter hides the member and may be null, so this-> is needed to pass the connection
    // that already has the fallback to kv.conn applied.
    mp = std::make_unique<CListMempool>(cfg, this->conn, 1, std::move(opts));
  }
  // Sender 0 is sent with an empty string beside it, any other sender with "peer". The result is
  // CheckTx's own error only; a refusal by the application's code shows in the callback and the
  // counters.
  Error Check(const std::string& tx, uint16_t sender = UnknownPeerID, CheckTxCallback cb = nullptr) {
    return mp->CheckTx(T(tx), std::move(cb), TxInfo{sender, sender ? "peer" : ""});
  }
  KvApp kv;
  CountingMetrics counts;
  config::MempoolConfig cfg;
  std::shared_ptr<proxy::AppConnMempool> conn;
  std::unique_ptr<CListMempool> mp;
};

// The checks in their order: each case is built so that only the check it
// names fails, or so that an earlier check hides a later one.
TEST(CListMempool, CheckTxOrder) {
  struct Case {
    const char* name;
    config::MempoolConfig cfg;
    std::string tx;
    bool preCheckFails;
    std::string want;
  };
  // Breaks two limits at once: "toolarge=1" has 10 bytes against 4 and there is room for 0
  // transactions, so the error text tells which limit is tested first.
  config::MempoolConfig full;
  full.Size = 0;  // nothing fits
  full.MaxTxBytes = 4;
  config::MempoolConfig small;
  small.MaxTxBytes = 4;
  // "a=123" is 5 bytes, one over the limit of 4. "a=12" is exactly 4, and its pre-check refuses
  // it, so getting the pre-check's text proves that it passed the size check.
  const Case cases[] = {
      {"full before too large", full, "toolarge=1", false,
       "mempool is full: number of txs 0 (max: 0), total txs bytes 0 (max: 1073741824)"},
      {"too large", small, "a=123", false, "Tx too large. Max size is 4, but got 5"},
      {"exactly the limit passes the size check", small, "a=12", true, "tx pre check: refused"},
      {"pre-check", {}, "a=1", true, "tx pre check: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CListMempoolOption> opts;
    if (c.preCheckFails) opts.push_back(WithPreCheck([](const types::Tx&) { return framework::errors::New("refused"); }));
    Pool p(c.cfg, opts);
    EXPECT_EQ(p.Check(c.tx).Message(), c.want);
    // The cache push comes last: nothing was cached for a refusal.
    EXPECT_FALSE(p.mp->Cache().Has(T(c.tx)));
    // Each of these refusals comes before the send, so the application has seen none of them.
    EXPECT_EQ(p.kv.app->Checks(), 0u);
  }
}

TEST(CListMempool, DefaultLimitTooLargeText) {
  Pool p;
  // One byte more than the default limit of 4194304.
  const std::string tx(4194305, 'x');
  Error err = p.Check(tx);
  EXPECT_EQ(err.Message(), "Tx too large. Max size is 4194304, but got 4194305");
  ASSERT_NE(framework::errors::As<ErrTxTooLarge>(err), nullptr);
}

TEST(CListMempool, ConnectionErrorIsReported) {
  KvApp kv;
  auto late = std::make_shared<LateAppConn>(kv.conn);
  // A failure that the connection itself reports here comes back as a typed error. Compare
  // breakOnSend below, where the failure comes with the send and ends in a panic.
  late->connErr = framework::errors::New("conn down");
  Pool p({}, {}, late);
  Error err = p.Check("a=1");
  EXPECT_EQ(err.Message(), "appConn mempool: conn down");
  EXPECT_NE(framework::errors::As<ErrAppConnMempool>(err), nullptr);
}

TEST(CListMempool, FullByCountAndBytes) {
  config::MempoolConfig c;
  c.Size = 2;
  Pool p(c);
  ASSERT_FALSE(p.Check("a=1"));
  ASSERT_FALSE(p.Check("b=1"));
  Error err = p.Check("c=1");
  const auto* full = framework::errors::As<ErrMempoolIsFull>(err);
  ASSERT_NE(full, nullptr);
  // The error carries the count and the limit at the moment of refusal; the transaction refused is
  // not part of the count.
  EXPECT_EQ(full->NumTxs, 2);
  EXPECT_EQ(full->MaxTxs, 2);
  EXPECT_EQ(p.counts.rejected->Value(), 1);

  config::MempoolConfig b;
  b.MaxTxsBytes = 10;
  Pool q(b);
  ASSERT_FALSE(q.Check("a=1"));                // 3 bytes
  ASSERT_FALSE(q.Check("bb=4567"));            // 7: exactly what is left
  // One more byte would make 11 against a limit of 10. Running out of bytes gives the same error
  // type as running out of places.
  EXPECT_NE(framework::errors::As<ErrMempoolIsFull>(q.Check("c")), nullptr);
  EXPECT_EQ(q.mp->SizeBytes(), 10);
}

TEST(CListMempool, RepeatRecordsSenderOnlyWhenListed) {
  Pool p;
  ASSERT_FALSE(p.Check("a=1", 1));
  // The repeat is refused, yet it still leaves a trace: sender 7 joins sender 1 on the listed
  // entry, as the checks on that entry show.
  EXPECT_TRUE(framework::errors::Is(p.Check("a=1", 7), ErrTxInCache));
  EXPECT_EQ(p.counts.already->Value(), 1);
  auto e = p.mp->getTx(T("a=1").Key());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isSender(1));
  EXPECT_TRUE(e->isSender(7));
  EXPECT_TRUE(e->addSender(7));  // already there

  // Refused but kept in the cache: a repeat records nobody.
  config::MempoolConfig keep;
  keep.KeepInvalidTxsInCache = true;
  Pool q(keep);
  // No error, although the application answers with code 1: the return value says only that it was
  // asked. The failed counter records the refusal.
  ASSERT_FALSE(q.Check("bad"));  // code 1 from the application
  EXPECT_EQ(q.counts.failed->Value(), 1);
  // The cache still knows "bad" but no entry exists, so there is nothing to record sender 3 on.
  EXPECT_TRUE(framework::errors::Is(q.Check("bad", 3), ErrTxInCache));
  EXPECT_EQ(q.mp->Size(), 0);
}

TEST(CListMempool, RejectedTxForgottenUnlessKept) {
  Pool p;
  pb::ResponseCheckTx seen;
  ASSERT_FALSE(p.Check("bad", 0, [&](const pb::ResponseCheckTx& r) { seen = r; }));
  EXPECT_EQ(seen.code(), 1u);
  // The refusal took the transaction out of the cache, so the same bytes reach the application a
  // second time instead of giving ErrTxInCache.
  ASSERT_FALSE(p.Check("bad"));  // asked again
  EXPECT_EQ(p.kv.app->Checks(), 2u);
  EXPECT_EQ(p.counts.failed->Value(), 2);
  EXPECT_EQ(p.mp->Size(), 0);
}

TEST(CListMempool, WithoutCacheDuplicatesReachTheAppOnce) {
  config::MempoolConfig c;
  c.CacheSize = 0;
  Pool p(c);
  ASSERT_FALSE(p.Check("a=1"));
  ASSERT_FALSE(p.Check("a=1"));
  // With no cache to stop the repeat, both submissions reach the application. The second is turned
  // away only after its answer, because the key is already listed, and counts as rejected.
  EXPECT_EQ(p.kv.app->Checks(), 2u);
  EXPECT_EQ(p.mp->Size(), 1);
  EXPECT_EQ(p.counts.rejected->Value(), 1);
}

TEST(CListMempool, PostCheckRejects) {
  // The application accepts this transaction and the post-check then refuses it. CheckTx still
  // returns no error; the transaction is simply neither listed nor cached.
  Pool p({}, {WithPostCheck([](const types::Tx&, const pb::ResponseCheckTx&) {
           return framework::errors::New("gas");
         })});
  ASSERT_FALSE(p.Check("a=1"));
  EXPECT_EQ(p.mp->Size(), 0);
  EXPECT_FALSE(p.mp->Cache().Has(T("a=1")));
}

// An application that fails on one transaction (its connection fine) makes
// that transaction refused, not the node stopped.
TEST(CListMempool, ApplicationErrorRejectsOnlyThatTx) {
  KvApp kv;
  auto late = std::make_shared<LateAppConn>(kv.conn);
  late->failTx = "boom=1";
  Pool p({}, {}, late);
  Error err = p.Check("boom=1");
  // The application's own text comes back with no prefix, unlike the connection error above.
  EXPECT_EQ(err.Message(), "application bug");
  EXPECT_EQ(p.counts.failed->Value(), 1);
  EXPECT_FALSE(p.mp->Cache().Has(T("boom=1")));
  EXPECT_FALSE(p.Check("a=1"));
  EXPECT_EQ(p.mp->Size(), 1);

  // A connection that fails on the send (and says so) stops the node.
  late->breakOnSend = true;
  // Caught by hand rather than with a throw assertion, so that the text can be examined. The part
  // between the brackets is left unchecked.
  try {
    (void)p.Check("b=1");
    FAIL() << "no panic";
  } catch (const framework::errors::Panic& e) {
    EXPECT_EQ(e.text().rfind("CheckTx request for tx [", 0), 0u) << e.text();
    EXPECT_NE(e.text().find("] failed: broken pipe"), std::string::npos) << e.text();
  }
}

// A connection whose answers come after the send (one that is not in
// process): each transaction enters, or is refused, when its answer comes,
// and its sender's callback gets that answer then.
TEST(CListMempool, AnswersAfterTheSendReachTheirCallbacks) {
  KvApp kv;
  auto late = std::make_shared<LateAppConn>(kv.conn);
  late->holdChecks = true;
  Pool p({}, {}, late);
  std::vector<uint32_t> codes;
  const CheckTxCallback record = [&](const pb::ResponseCheckTx& r) { codes.push_back(r.code()); };
  ASSERT_FALSE(p.Check("a=1", 1, record));
  ASSERT_FALSE(p.Check("b=1", 2, record));
  // Both sends have returned but no answer has come, so nothing is listed and no callback has run.
  EXPECT_EQ(p.mp->Size(), 0);
  EXPECT_TRUE(codes.empty());

  // Answers are delivered in the order of sending: a=1 is accepted, then b=1 is refused with code
  // 1.
  late->DeliverChecks(1);
  late->DeliverChecks(1, /*code=*/1);
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(p.mp->Size(), 1);
  auto e = p.mp->getTx(T("a=1").Key());
  ASSERT_NE(e, nullptr);
  // The sender given at CheckTx is kept until the late answer makes the entry.
  EXPECT_TRUE(e->isSender(1));
  EXPECT_EQ(p.counts.failed->Value(), 1);
  EXPECT_FALSE(p.mp->Cache().Has(T("b=1")));
}

TEST(CListMempool, Reaps) {
  struct Case {
    const char* name;
    int64_t maxBytes, maxGas;
    std::vector<std::string> want;
  };
  const std::string big = "b=" + std::string(298, 'x');  // 300 bytes
  // A 10-byte transaction counts as 12 against maxBytes, hence the cases at 12 and 11. With 250,
  // the first takes 12 and the 300-byte one does not fit; the third would (12 + 12 = 24) but is
  // not taken, since reaping never skips ahead.
  const Case cases[] = {
      {"no limits", -1, -1, {"a=12345678", big, "c=12345678"}},
      {"any negative is no limit", -7, -2, {"a=12345678", big, "c=12345678"}},
      // The test application wants gas 1 for each transaction.
      {"gas 0 takes nothing that wants gas", -1, 0, {}},
      {"gas 2 takes two", -1, 2, {"a=12345678", big}},
      {"stops at the first misfit", 250, -1, {"a=12345678"}},
      {"12 bytes fit exactly", 12, -1, {"a=12345678"}},
      {"11 bytes do not", 11, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvApp kv;
    Pool p({}, {}, kv.conn);
    for (const std::string& tx : {std::string("a=12345678"), big, std::string("c=12345678")}) ASSERT_FALSE(p.Check(tx));
    std::vector<std::string> got;
    for (const auto& tx : p.mp->ReapMaxBytesMaxGas(c.maxBytes, c.maxGas)) got.push_back(tx.Bytes());
    // Compares order as well as content: a reap follows the order of acceptance.
    EXPECT_EQ(got, c.want);
  }
}

TEST(CListMempool, ReapMaxTxs) {
  Pool p;
  for (const char* tx : {"a=1", "b=1", "c=1"}) ASSERT_FALSE(p.Check(tx));
  EXPECT_EQ(p.mp->ReapMaxTxs(-1).size(), 3u);
  // Zero means none; only a negative number lifts the limit.
  EXPECT_EQ(p.mp->ReapMaxTxs(0).size(), 0u);
  auto two = p.mp->ReapMaxTxs(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].Bytes(), "b=1");
}

TEST(CListMempool, TxsAvailableOncePerHeight) {
  Pool p;
  // There is no queue until EnableTxsAvailable has been called.
  EXPECT_EQ(p.mp->TxsAvailable(), nullptr);
  p.mp->EnableTxsAvailable();
  auto q = p.mp->TxsAvailable();
  ASSERT_FALSE(p.Check("a=1"));
  ASSERT_FALSE(p.Check("b=1"));
  EXPECT_TRUE(q->TryReceive().has_value());
  EXPECT_FALSE(q->TryReceive().has_value());  // the second acceptance gave none

  // An Update that leaves transactions signals at once.
  ExecTxResults results;
  results.Add()->set_code(0);
  p.mp->Lock();
  // Commits a=1 and leaves b=1 listed. The results must match the block's transactions one for
  // one.
  ASSERT_FALSE(p.mp->Update(2, types::Txs{T("a=1")}, results, nullptr, nullptr));
  p.mp->Unlock();
  EXPECT_TRUE(q->TryReceive().has_value());
  EXPECT_FALSE(q->TryReceive().has_value());

  // One that leaves none: the next acceptance signals.
  p.mp->Lock();
  results.Mutable(0)->set_code(0);
  // Empties the pool, so there is nothing to signal now, but the new height allows one signal
  // again, which c=1 then uses.
  ASSERT_FALSE(p.mp->Update(3, types::Txs{T("b=1")}, results, nullptr, nullptr));
  p.mp->Unlock();
  EXPECT_FALSE(q->TryReceive().has_value());
  ASSERT_FALSE(p.Check("c=1"));
  EXPECT_TRUE(q->TryReceive().has_value());
}

TEST(CListMempool, FlushAndRemove) {
  Pool p;
  for (const char* tx : {"a=1", "b=1"}) ASSERT_FALSE(p.Check(tx));
  EXPECT_TRUE(framework::errors::Is(p.mp->RemoveTxByKey(T("zz").Key()), ErrTxNotFound));
  EXPECT_EQ(p.mp->RemoveTxByKey(T("zz").Key()).Message(), "transaction not found in mempool");
  EXPECT_EQ(p.mp->Size(), 2);
  // Holds the element across Flush: a walker standing on it can still ask whether it was removed.
  auto front = p.mp->TxsFront();
  p.mp->Flush();
  EXPECT_EQ(p.mp->Size(), 0);
  EXPECT_EQ(p.mp->SizeBytes(), 0);
  EXPECT_FALSE(p.mp->hasTx(T("a=1").Key()));
  EXPECT_FALSE(p.mp->Cache().Has(T("a=1")));
  EXPECT_TRUE(front->Removed());
  ASSERT_FALSE(p.Check("a=1"));  // the cache was cleared
  EXPECT_EQ(p.mp->Size(), 1);
}


// A check takes its place in the pool before the application is asked; a
// transaction that does not enter, or that leaves, gives it back. After
// each way of ending, the pool of two holds exactly two transactions again.
TEST(MempoolFullAfterCheck, EveryRefusalGivesItsPlaceBack) {
  // run must leave the pool empty. tune may be null, which keeps the default settings apart from
  // the size of two.
  struct Case {
    const char* name;
    std::function<void(config::MempoolConfig&)> tune;
    std::function<void(Pool&, LateAppConn&)> run;
    std::vector<CListMempoolOption> opts = {};
  };
  auto fail = [](const char* what) { return framework::errors::New(what); };
  // In the runs, an error is expected where CheckTx itself refuses, and none where the
  // application's code or the post-check does. The limits chosen still admit the closing
  // transactions: "ok=1" has 4 bytes, under the 5 of the first case.
  const std::vector<Case> cases = {
      {"too large", [](config::MempoolConfig& c) { c.MaxTxBytes = 5; },
       [](Pool& p, LateAppConn&) { EXPECT_TRUE(p.Check("long=value")); }},
      {"refused before the application", nullptr, [](Pool& p, LateAppConn&) { EXPECT_TRUE(p.Check("x=1")); },
       {WithPreCheck([fail](const types::Tx& tx) { return tx.Bytes() == "x=1" ? fail("pre") : Error(); })}},
      {"refused by the application", nullptr, [](Pool& p, LateAppConn&) { EXPECT_FALSE(p.Check("novalue")); }},
      {"refused after the application", nullptr, [](Pool& p, LateAppConn&) { EXPECT_FALSE(p.Check("x=1")); },
       {WithPostCheck([fail](const types::Tx& tx, const pb::ResponseCheckTx&) {
         return tx.Bytes() == "x=1" ? fail("post") : Error();
       })}},
      {"seen before", [](config::MempoolConfig& c) { c.KeepInvalidTxsInCache = true; },
       [](Pool& p, LateAppConn&) {
         // Two places are at stake: one for the refused check, one for the repeat that the cache
         // stops.
         EXPECT_FALSE(p.Check("novalue"));
         EXPECT_TRUE(framework::errors::Is(p.Check("novalue"), ErrTxInCache));
       }},
      {"listed already (no cache)", [](config::MempoolConfig& c) { c.CacheSize = 0; },
       [](Pool& p, LateAppConn&) {
         EXPECT_FALSE(p.Check("d=1"));
         EXPECT_FALSE(p.Check("d=1"));
         // Flush gives back only the listed transaction's place; the duplicate's must have come
         // back when it was refused.
         p.mp->Flush();
       }},
      {"application error", nullptr, [](Pool& p, LateAppConn&) { EXPECT_TRUE(p.Check("boom=1")); }},
      {"answered later, refused",
       nullptr,
       [](Pool& p, LateAppConn& late) {
         late.holdChecks = true;
         EXPECT_FALSE(p.Check("x=1"));
         late.DeliverChecks(1, 1);
         // Turned off again so that the closing checks are answered at once.
         late.holdChecks = false;
       }},
      {"flushed", nullptr,
       [](Pool& p, LateAppConn&) {
         EXPECT_FALSE(p.Check("f=1"));
         EXPECT_FALSE(p.Check("f=2"));
         p.mp->Flush();
       }},
      {"committed", [](config::MempoolConfig& c) { c.Recheck = false; },
       [](Pool& p, LateAppConn&) {
         EXPECT_FALSE(p.Check("c=1"));
         EXPECT_FALSE(p.Check("c=2"));
         ExecTxResults results;
         results.Add()->set_code(0);
         results.Add()->set_code(0);
         p.mp->Lock();
         EXPECT_FALSE(p.mp->Update(2, {T("c=1"), T("c=2")}, results, nullptr, nullptr));
         p.mp->Unlock();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MempoolConfig cfg;
    cfg.Size = 2;
    if (c.tune) c.tune(cfg);
    KvApp kv;
    auto late = std::make_shared<LateAppConn>(kv.conn);
    late->failTx = "boom=1";
    late->holdRechecks = false;
    Pool p(cfg, c.opts, late);
    c.run(p, *late);
    ASSERT_EQ(p.mp->Size(), 0);
    // Shows errors in both directions. If a place had been lost, ok=2 would find the pool full; if
    // one had been given back twice, ok=3 would get in.
    EXPECT_FALSE(p.Check("ok=1"));
    EXPECT_FALSE(p.Check("ok=2"));
    EXPECT_NE(framework::errors::As<ErrMempoolIsFull>(p.Check("ok=3")), nullptr);
    EXPECT_EQ(p.mp->Size(), 2);
  }
}

}  // namespace
}  // namespace engine::mempool
