/*
 * Drives the indexing service over a running event bus: tests publish blocks and transactions on
 * the test side, the service's own task hands them to the indexers, and the results are read back
 * from recorded calls, database writes and log lines. Since indexing happens on another thread,
 * tests wait for a log line before they compare anything. The fakes share one call list, which
 * shows the order across both indexers. Calls that could hang run on a second thread with a time
 * limit. Two further groups need no service: one chooses indexers from the configuration, the
 * other checks who owns a result held by a batch.
 */
#include "engine/state/txindex/indexer_service.h"

#include <unistd.h>

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "engine/crypto/crypto.h"
#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/db/spy_db_test.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/indexer/sink/sink.h"
#include "engine/state/indexer/testutil_test.h"
#include "engine/state/txindex/kv/kv.h"
#include "engine/types/events.h"
#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"

namespace engine::state::txindex {
namespace {

namespace fe = framework::errors;
using engine::state::indexer::testing::Ev;
using engine::state::indexer::testing::MakeEvents;
using engine::state::indexer::testing::MakeTxResult;
using engine::state::indexer::testing::Recorder;
using framework::core::testing::kWaitLimit;
using framework::core::testing::WaitFor;

// What the fake indexers were handed, in order.
struct Calls {
  // Called on the indexing task while the test thread may be reading, hence the lock.
  void Add(std::string c) {
    std::lock_guard lock(mu);
    v.push_back(std::move(c));
  }
  // Returns a copy made under the lock, so a test compares a stable snapshot even if the task goes
  // on appending.
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return v;
  }
  std::mutex mu;
  std::vector<std::string> v;
};

// Notes the call before deciding its result, so a failed block still shows up in the list. No test
// here gives the service its stores, so Has is never asked by a catch-up.
class FakeBlockIndexer final : public engine::state::indexer::BlockIndexer {
 public:
  explicit FakeBlockIndexer(Calls& calls) : calls_(calls) {}
  Result<bool> Has(int64_t) override { return false; }
  Error Index(const engine::types::EventDataNewBlockEvents& e) override {
    calls_.Add("block " + std::to_string(e.Height));
    return e.Height == failAt ? fe::New("block boom") : Error();
  }
  Result<std::vector<int64_t>> Search(const RequestContextRef&, const engine::libs::pubsub::query::Query&) override {
    return std::vector<int64_t>();
  }
  void SetLogger(engine::libs::log::LoggerRef) override {}
  // The height whose Index call fails; -1 matches no height the tests publish. The test thread
  // sets it and the indexing task reads it.
  std::atomic<int64_t> failAt{-1};

 private:
  Calls& calls_;
};

// Writes one entry per batch, the transactions in batch order: "txs a" for one, plain "txs" for an
// empty block. It leaves the indexed-height methods to the base class.
class FakeTxIndexer final : public TxIndexer {
 public:
  explicit FakeTxIndexer(Calls& calls) : calls_(calls) {}
  Error AddBatch(const Batch& b) override {
    std::string c = "txs";
    for (const auto& r : b.Ops) c += " " + r.tx();
    calls_.Add(c);
    // The first result's height stands for the whole batch, so an empty batch cannot fail: a test
    // that wants a failure at some height must publish a transaction there.
    return !b.Ops.empty() && b.Ops[0].height() == failAt ? fe::New("txs boom") : Error();
  }
  Result<std::optional<TxResult>> Get(BytesView) override { return std::optional<TxResult>(); }
  Error Index(const TxResult&) override { return {}; }
  Result<std::vector<TxResult>> Search(const RequestContextRef&, const engine::libs::pubsub::query::Query&) override {
    return std::vector<TxResult>();
  }
  void SetLogger(engine::libs::log::LoggerRef) override {}
  std::atomic<int64_t> failAt{-1};

 private:
  Calls& calls_;
};

// Inside this unnamed namespace the plain name means the fixture and hides the service class, so
// the service has to be written with its namespace, as svc_ does.
class IndexerService : public ::testing::Test {
 protected:
  // An Error converts to true when it holds a failure, so ASSERT_FALSE is the check for success
  // here and below.
  void SetUp() override { ASSERT_FALSE(bus_->Start()); }
  // The service goes before the bus, so that it can still unsubscribe while the bus runs.
  void TearDown() override {
    // A test may have ended the service already, by Stop or through terminateOnError.
    if (svc_ && svc_->IsRunning()) (void)svc_->Stop();
    // Destroying the service joins its threads. This must happen here: calls_ is declared after
    // svc_ and would otherwise be destroyed first, while the task could still write to it through
    // the fakes.
    svc_.reset();
    (void)bus_->Stop();
  }

  // The logger is set before Start so that the start line is recorded too; the full log
  // comparisons expect it first.
  void StartService(TxIndexerPtr tx, engine::state::indexer::BlockIndexerPtr block, bool terminateOnError) {
    svc_ = NewIndexerService(std::move(tx), std::move(block), bus_, terminateOnError);
    svc_->SetLogger(log_);
    ASSERT_FALSE(svc_->Start());
  }

  // numTxs is a promise: the task takes that many transaction events before it indexes the block,
  // so the caller has to publish as many afterwards. With fewer, the block stays pending and
  // nothing is logged for it.
  void PublishBlock(int64_t height, int64_t numTxs, const std::vector<Ev>& events = {}) {
    engine::types::EventDataNewBlockEvents b;
    b.Height = height;
    b.Events = MakeEvents(events);
    b.NumTxs = numTxs;
    ASSERT_FALSE(bus_->PublishEventNewBlockEvents(b));
  }
  void PublishTx(const TxResult& r) {
    engine::types::EventDataTx tx;
    tx.TxResult = r;
    ASSERT_FALSE(bus_->PublishEventTx(tx));
  }
  // Waits until exactly this line appears, which makes it the point where the test thread catches
  // up with the task. A line reads level, message, then key=value pairs, parted by bars.
  bool Logged(const std::string& line) {
    return WaitFor([&] {
      auto lines = log_->Lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  engine::types::EventBusPtr bus_ = engine::types::NewEventBus();
  std::shared_ptr<Recorder> log_ = std::make_shared<Recorder>();
  std::shared_ptr<txindex::IndexerService> svc_;
  Calls calls_;
};

TEST_F(IndexerService, IndexesEachBlockBeforeItsTransactions) {
  // Both indexers write to this one database, the block indexer under a prefix, so the spy sees
  // their writes as a single sequence.
  auto spy = std::make_shared<engine::db::testing::SpyDB>();
  auto txIdx = kv::NewTxIndex(spy);
  auto blockIdx = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(spy, "block_events"));
  StartService(txIdx, blockIdx, false);
  EXPECT_EQ(svc_->String(), "IndexerService");

  PublishBlock(1, 2, {{"mint", {{"amount", "5"}}}});
  // Results are placed by their index, whatever the order they come in.
  PublishTx(MakeTxResult(1, 1, "b", {{"transfer", {{"recipient", "x"}}}}));
  // Index 0 arrives after index 1 but takes the first place in the batch.
  PublishTx(MakeTxResult(1, 0, "a", {}));
  PublishBlock(2, 0);
  // The last line block 2 logs, so the whole list can be compared after it.
  ASSERT_TRUE(Logged("debug|indexed transactions|height=2|num_txs=0"));
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{
                               "info|service start|msg=Starting IndexerService service|impl=IndexerService",
                               "info|indexed block events|height=1",
                               "debug|indexed transactions|height=1|num_txs=2",
                               "info|indexed block events|height=2",
                               "debug|indexed transactions|height=2|num_txs=0",
                           }));
  EXPECT_TRUE(*blockIdx->Has(1));
  EXPECT_TRUE(*blockIdx->Has(2));
  auto found = txIdx->Search(framework::core::Background(), *engine::libs::pubsub::query::New("tx.height = 1"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
  // Per block: the block's batch, then the results' batch; a block without
  // transactions still writes its (empty) synced batch. After each block,
  // an unsynced record of the indexed height.
  std::vector<engine::db::testing::SpyWrite> writes, heights;
  // Separates the single "set" records of the indexed height from the batches; the order within
  // both groups is kept.
  for (auto& w : spy->Writes()) (w.kind == "set" ? heights : writes).push_back(w);
  ASSERT_EQ(heights.size(), 2u);
  for (size_t i = 0; i < heights.size(); ++i) {
    ASSERT_EQ(heights[i].ops.size(), 1u);
    EXPECT_EQ(heights[i].ops[0].first, "indexed_height");
    EXPECT_EQ(heights[i].ops[0].second, std::to_string(i + 1));
  }
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].ops.size(), 2u);  // height and mint.amount entries
  // Two entries for each of the two transactions, plus one for the recipient attribute that only b
  // has: 5.
  EXPECT_EQ(writes[1].ops.size(), 2u * 2 + 1);
  // The batch ends with b's record under its hash, although b was published first: results are
  // written by index.
  EXPECT_EQ(writes[1].ops.back().first, engine::crypto::Sha256("b"));
  // Block 2 carries no events, so only its height entry is left.
  EXPECT_EQ(writes[2].ops.size(), 1u);
  EXPECT_EQ(writes[3].kind, "batchsync");
  EXPECT_TRUE(writes[3].ops.empty());
}

// Ten heights of two transactions each through the kv indexers over one
// database, the even heights' transactions in one publication as a node
// publishes them, the odd ones' one by one; everything is then found again
// by hash, by height, by attribute and by a block height range.
TEST_F(IndexerService, TenHeightsAreFoundByHashHeightAttributeAndRange) {
  namespace query = engine::libs::pubsub::query;
  std::shared_ptr<engine::db::DB> store(engine::db::NewMemDB());
  auto txIdx = kv::NewTxIndex(store);
  auto blockIdx = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(store, "block_events"));
  StartService(txIdx, blockIdx, false);
  for (int64_t h = 1; h <= 10; ++h) {
    PublishBlock(h, 2, {{"mint", {{"amount", std::to_string(h)}}}});
    std::vector<engine::types::EventDataTx> txs(2);
    for (uint32_t i = 0; i < 2; ++i) {
      // Height 3, index 1 gives "3-1": transaction "tx3-1" with recipient "r3-1", so hash and
      // attribute searches have one match each.
      const std::string id = std::to_string(h) + "-" + std::to_string(i);
      txs[i].TxResult = MakeTxResult(h, i, "tx" + id, {{"transfer", {{"recipient", "r" + id}}}});
      if (h % 2) PublishTx(txs[i].TxResult);
    }
    if (h % 2 == 0) {
      ASSERT_FALSE(bus_->PublishEventTxs(std::move(txs)));
    }
  }
  // Blocks are indexed in order, so the last one being done means that the nine before it are too.
  ASSERT_TRUE(Logged("debug|indexed transactions|height=10|num_txs=2"));

  // Sorts what it finds, so the checks don't depend on the order of the search results. It uses
  // EXPECT because ASSERT returns without a value and can't be used in a lambda that returns one;
  // a failed search therefore gives an empty list.
  const auto search = [&](const std::string& q) {
    auto found = txIdx->Search(framework::core::Background(), *query::New(q));
    EXPECT_TRUE(found) << q;
    std::vector<std::string> txs;
    if (found) {
      for (const auto& r : *found) txs.push_back(r.tx());
    }
    std::sort(txs.begin(), txs.end());
    return txs;
  };
  for (int64_t h = 1; h <= 10; ++h) {
    const std::string a = "tx" + std::to_string(h) + "-0", b = "tx" + std::to_string(h) + "-1";
    EXPECT_EQ(search("tx.height = " + std::to_string(h)), (std::vector<std::string>{a, b}));
    for (const std::string& t : {a, b}) {
      auto got = txIdx->Get(engine::crypto::Sha256(t));
      ASSERT_TRUE(got && *got) << t;
      EXPECT_EQ((*got)->tx(), t);
      EXPECT_EQ(search("tx.hash = '" + framework::core::HexUpper(engine::crypto::Sha256(t)) + "'"),
                (std::vector<std::string>{t}));
      // Dropping the leading "tx" leaves the id: "tx3-1" becomes 'r3-1'.
      EXPECT_EQ(search("transfer.recipient = 'r" + t.substr(2) + "'"), (std::vector<std::string>{t}));
    }
  }
  auto range = blockIdx->Search(framework::core::Background(), *query::New("block.height > 3 AND block.height <= 6"));
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::vector<int64_t>{4, 5, 6}));
  // 10 is found only if amounts are compared as numbers; as text, "10" sorts before "9".
  auto minted = blockIdx->Search(framework::core::Background(), *query::New("mint.amount >= 9"));
  ASSERT_TRUE(minted);
  EXPECT_EQ(*minted, (std::vector<int64_t>{9, 10}));
}

TEST_F(IndexerService, OneIndexerFailingDoesNotStopTheOther) {
  auto block = std::make_shared<FakeBlockIndexer>(calls_);
  auto tx = std::make_shared<FakeTxIndexer>(calls_);
  // Block 1 fails in the block indexer and block 2 in the transaction indexer, so both ways of
  // carrying on are covered in one run.
  block->failAt = 1;
  tx->failAt = 2;
  StartService(tx, block, false);
  PublishBlock(1, 1);
  PublishTx(MakeTxResult(1, 0, "a", {}));
  PublishBlock(2, 1);
  PublishTx(MakeTxResult(2, 0, "b", {}));
  PublishBlock(3, 0);
  ASSERT_TRUE(Logged("debug|indexed transactions|height=3|num_txs=0"));
  EXPECT_EQ(calls_.Get(), (std::vector<std::string>{"block 1", "txs a", "block 2", "txs b", "block 3", "txs"}));
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{
                               "info|service start|msg=Starting IndexerService service|impl=IndexerService",
                               "error|failed to index block|height=1|err=block boom",
                               "debug|indexed transactions|height=1|num_txs=1",
                               "info|indexed block events|height=2",
                               "error|failed to index block txs|height=2|err=txs boom",
                               "info|indexed block events|height=3",
                               "debug|indexed transactions|height=3|num_txs=0",
                           }));
  EXPECT_TRUE(svc_->IsRunning());
}

// Under terminateOnError the service stops itself, and the bus, which may
// be handing it the next messages, never waits for ever.
TEST_F(IndexerService, TerminateOnErrorStopsTheServiceAndFreesTheBus) {
  auto block = std::make_shared<FakeBlockIndexer>(calls_);
  auto tx = std::make_shared<FakeTxIndexer>(calls_);
  tx->failAt = 1;
  StartService(tx, block, true);
  // Its queue has room for more than the 20 blocks published, so this subscriber never holds up
  // the bus; only the service could.
  auto other = bus_->Subscribe(framework::core::Background(), "other", engine::types::EventQueryNewBlockEvents(), {100});
  ASSERT_TRUE(other);
  // Publishing blocks until the unbuffered subscriptions take the message, so it runs on its own
  // thread and the test can notice a hang.
  auto published = std::async(std::launch::async, [&] {
    PublishBlock(1, 1);
    PublishTx(MakeTxResult(1, 0, "a", {}));
    for (int64_t h = 2; h <= 20; ++h) {
      PublishBlock(h, 2);
      PublishTx(MakeTxResult(h, 0, "x", {}));
      PublishTx(MakeTxResult(h, 1, "y", {}));
    }
  });
  if (published.wait_for(kWaitLimit) != std::future_status::ready || !WaitFor([&] { return !svc_->IsRunning(); })) {
    ADD_FAILURE() << "the bus or the service is stuck";
    _exit(1);  // threads that never end cannot be joined
  }
  published.get();
  // The stop runs on a separate task; waiting for the quit signal lets the checks below see its
  // outcome.
  svc_->Quit()->Wait();
  EXPECT_TRUE(Logged("error|failed to index block txs|height=1|err=txs boom"));
  // Blocks 2 to 20 were taken from the bus and dropped, never indexed.
  EXPECT_EQ(calls_.Get(), (std::vector<std::string>{"block 1", "txs a"}));
  for (const auto& line : log_->Lines()) EXPECT_EQ(line.find("failed to stop"), std::string::npos) << line;
  // Every block reached the other subscriber.
  EXPECT_TRUE(WaitFor([&] { return (*other)->Out().Len() == 20; }));
  EXPECT_EQ(bus_->NumClientSubscriptions("IndexerService"), 0);
}

// A stop while the task waits for a block's transaction events ends that
// wait: removing the subscriptions cancels them without closing their
// queues.
TEST_F(IndexerService, StopWhileWaitingForTransactionsReturns) {
  auto block = std::make_shared<FakeBlockIndexer>(calls_);
  auto tx = std::make_shared<FakeTxIndexer>(calls_);
  StartService(tx, block, false);
  PublishBlock(1, 3);
  // One of three announced transactions: the task is left waiting for the other two when Stop is
  // called.
  PublishTx(MakeTxResult(1, 0, "a", {}));
  auto stopped = std::async(std::launch::async, [&] { return svc_->Stop(); });
  if (stopped.wait_for(kWaitLimit) != std::future_status::ready) {
    ADD_FAILURE() << "Stop did not return";
    _exit(1);
  }
  EXPECT_FALSE(stopped.get());
  EXPECT_TRUE(calls_.Get().empty());  // the block never completed
  EXPECT_EQ(bus_->NumClientSubscriptions("IndexerService"), 0);
  // The bus goes on.
  PublishBlock(2, 0);
}

TEST_F(IndexerService, SubscriptionFailuresFailTheStart) {
  auto block = std::make_shared<FakeBlockIndexer>(calls_);
  auto tx = std::make_shared<FakeTxIndexer>(calls_);
  // The name is taken for new-block events already.
  ASSERT_TRUE(bus_->SubscribeUnbuffered(framework::core::Background(), "IndexerService",
                                        engine::types::EventQueryNewBlockEvents()));
  auto svc = NewIndexerService(tx, block, bus_, false);
  EXPECT_TRUE(framework::errors::Is(svc->Start(), engine::libs::pubsub::ErrAlreadySubscribed));
  EXPECT_FALSE(svc->IsRunning());
  // Clears the name so that the second case starts with the transaction query alone taken.
  ASSERT_FALSE(bus_->UnsubscribeAll(framework::core::Background(), "IndexerService"));
  // Taken for transactions: the first subscription stays.
  ASSERT_TRUE(bus_->SubscribeUnbuffered(framework::core::Background(), "IndexerService", engine::types::EventQueryTx()));
  auto svc2 = NewIndexerService(tx, block, bus_, false);
  EXPECT_TRUE(framework::errors::Is(svc2->Start(), engine::libs::pubsub::ErrAlreadySubscribed));
  // The one made above for transactions, and the new-block one that the failed start left behind.
  EXPECT_EQ(bus_->NumClientSubscriptions("IndexerService"), 2);
}

// ---- selection ------------------------------------------------------------

struct Provider {
  // The returned function holds a pointer to this object, which must outlive it. Requests are
  // noted before a failure is returned, so ids counts failed openings as well.
  engine::config::DBProvider Fn() {
    return [this](const engine::config::DBContext& ctx) -> Result<std::unique_ptr<engine::db::DB>> {
      ids.push_back(ctx.ID);
      configs.push_back(ctx.Config);
      if (fail) return fe::Fail(fail);
      return std::unique_ptr<engine::db::DB>(engine::db::NewMemDB());
    };
  }
  std::vector<std::string> ids;
  std::vector<const engine::config::Config*> configs;
  Error fail;
};

TEST_F(IndexerService, SelectionByIndexerSetting) {
  using engine::state::indexer::sink::IndexerFromConfigWithDisabledIndexers;
  // "KV" and "elastic" show that the setting is matched by exact case and that an unknown name
  // disables indexing instead of failing.
  for (const char* kind : {"null", "", "KV", "elastic"}) {
    auto cfg = engine::config::DefaultConfig();
    cfg.TxIndex.Indexer = kind;
    Provider p;
    auto got = IndexerFromConfigWithDisabledIndexers(cfg, p.Fn(), "chain");
    ASSERT_TRUE(got) << kind;
    EXPECT_TRUE(got->AllIndexersDisabled) << kind;
    EXPECT_TRUE(p.ids.empty()) << kind;
    const std::string disabled = "indexing is disabled (set 'tx_index = \"kv\"' in config)";
    EXPECT_EQ(got->TxIndexer->Get("h").error().Message(), disabled);
    EXPECT_EQ(got->BlockIndexer->Has(1).error().Message(), disabled);
    // With indexing disabled, lookups by key report an error, while searches succeed with nothing
    // found and writes are accepted.
    EXPECT_TRUE(got->TxIndexer->Search(nullptr, {})->empty());
    EXPECT_TRUE(got->BlockIndexer->Search(nullptr, {})->empty());
    EXPECT_FALSE(got->TxIndexer->AddBatch(NewBatch(1)));
    EXPECT_FALSE(got->BlockIndexer->Index({}));
  }

  auto cfg = engine::config::DefaultConfig();
  ASSERT_EQ(cfg.TxIndex.Indexer, "kv");
  Provider p;
  auto kvIdx = IndexerFromConfigWithDisabledIndexers(cfg, p.Fn(), "chain");
  ASSERT_TRUE(kvIdx);
  EXPECT_FALSE(kvIdx->AllIndexersDisabled);
  // One database serves both kv indexers, so the provider is asked once.
  EXPECT_EQ(p.ids, (std::vector<std::string>{"tx_index"}));
  EXPECT_EQ(p.configs, (std::vector<const engine::config::Config*>{&cfg}));
  engine::types::EventDataNewBlockEvents b;
  b.Height = 4;
  ASSERT_FALSE(kvIdx->BlockIndexer->Index(b));
  EXPECT_TRUE(*kvIdx->BlockIndexer->Has(4));
  // An unknown hash is no error: the call succeeds and the optional inside is empty.
  auto none = kvIdx->TxIndexer->Get("h");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  p.fail = fe::New("disk on fire");
  auto failed = IndexerFromConfigWithDisabledIndexers(cfg, p.Fn(), "chain");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(framework::errors::Is(failed.error(), p.fail));

  // p.fail is still set, yet the errors below concern the connection settings: the psql choice
  // doesn't open a database through the provider.
  cfg.TxIndex.Indexer = "psql";
  auto empty = IndexerFromConfigWithDisabledIndexers(cfg, p.Fn(), "chain");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the psql connection settings cannot be empty");
  cfg.TxIndex.PsqlConn = "host='unterminated";
  auto bad = IndexerFromConfigWithDisabledIndexers(cfg, p.Fn(), "chain");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "creating psql indexer: the psql connection settings cannot be parsed");
  // Nothing can be reached at this host, and still the indexers are made: creating them doesn't
  // need a working connection.
  cfg.TxIndex.PsqlConn = "host=/nonexistent dbname=x";
  auto psql = IndexerFromConfigWithDisabledIndexers(cfg, p.Fn(), "chain");
  ASSERT_TRUE(psql);
  EXPECT_FALSE(psql->AllIndexersDisabled);
  EXPECT_EQ(psql->TxIndexer->Get("h").error().Message(), "the TxIndexer.Get method is not supported");
  EXPECT_EQ(psql->BlockIndexer->Has(1).error().Message(), "the BlockIndexer.Has method is not supported");
  EXPECT_EQ(p.ids.size(), 2u);  // the two kv openings above, none for psql
}

// A batch reads a shared result in place and hands it back: its owner's
// result outlives the batch, copies and moves; a position written again,
// borrowed or not, frees only what it owned. (Under ASan a result deleted
// with the batch, or read after its owner went, fails here.)
TEST(TxIndexBatch, BorrowedResultsStayTheirOwners) {
  auto owner = std::make_shared<TxResult>(MakeTxResult(4, 1, "b", {Ev("transfer", {{"amount", "5"}})}));
  // Watches the result without keeping it alive, so it tells when the last owner has gone.
  std::weak_ptr<const TxResult> alive = owner;
  {
    Batch b(2);
    ASSERT_FALSE(b.Add(*owner, owner));
    // Equal addresses prove that the batch refers to the owner's result; index 1 puts it in the
    // second place.
    EXPECT_EQ(&b.Ops[1].result(), &owner->result());
    Batch copy(b);
    // Copying a batch makes a result of its own, whereas the move below passes the borrowed one
    // on.
    EXPECT_NE(&copy.Ops[1].result(), &owner->result());
    Batch moved(std::move(b));
    EXPECT_EQ(&moved.Ops[1].result(), &owner->result());
    Batch assigned(3);
    // Replaces a batch of another size; being a copy, it isn't touched by what is then written to
    // moved.
    assigned = moved;
    ASSERT_FALSE(moved.Add(MakeTxResult(4, 1, "c", {})));  // over the borrowed one
    EXPECT_EQ(moved.Ops[1].tx(), "c");
    ASSERT_FALSE(moved.Add(*owner, owner));
    ASSERT_FALSE(moved.Add(*owner, owner));  // borrowed over borrowed
    Batch reassigned;
    reassigned = std::move(moved);
    // The test gives up its own reference, so from here only the share held by reassigned keeps
    // the result alive.
    owner.reset();
    ASSERT_FALSE(alive.expired());
    EXPECT_EQ(reassigned.Ops[1].result().events(0).type(), "transfer");
    EXPECT_EQ(copy.Ops[1].tx(), "b");
    EXPECT_EQ(assigned.Ops[1].result().events(0).type(), "transfer");
  }
  // With the batches gone no share is left; a leaked one would keep the result alive.
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace engine::state::txindex
