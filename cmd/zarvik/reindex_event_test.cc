/*
 * Checks the event re-index from its parts up to the whole run: range resolution, sink selection,
 * the loop over heights, and the exit status with its printed text. Most tests build a real chain
 * in memory and replay it into key-value indexers, while one uses fake indexers that enforce an
 * order. Output is captured through a temporary FILE*, since the code under test prints to one.
 * The last test goes through the package configuration, as the command does.
 */
#include "cmd/zarvik/reindex_event.h"

#include <set>

#include <gtest/gtest.h>

#include "cmd/zarvik/cmds_test_util.h"
#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/txindex/kv/kv.h"

namespace cmd::zarvik {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using engine::state::testing::Chain;
using testing::CmdTest;
using ReindexEventCmd = CmdTest;

// What a FILE* received.
class Sink {
 public:
  // tmpfile gives an unnamed file that disappears when closed, so nothing is left behind.
  Sink() : f_(std::tmpfile()) {}
  ~Sink() { std::fclose(f_); }
  std::FILE* get() { return f_; }
  std::string text() {
    // Flushing and rewinding are both needed: C requires one of them between writing and reading a
    // stream, and reading has to begin at the first byte. Each call returns everything written so
    // far.
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* f_;
};

// A chain of heights 1 to 20 whose blocks below 5 were pruned.
std::unique_ptr<Chain> heights5to20() {
  auto c = std::make_unique<Chain>(1);
  for (int i = 0; i < 20; ++i) c->Step();
  // Pruning stops short of the height given: 1 to 4 go and 5 becomes the base, leaving 5 to 20.
  auto pruned = c->block_store->PruneBlocks(5, c->state);
  if (!pruned) throw framework::errors::Panic(pruned.error());
  return c;
}

TEST_F(ReindexEventCmd, TheRange) {
  auto c = heights5to20();
  ASSERT_EQ(c->block_store->Base(), 5);
  struct Case {
    int64_t start, end;
    int64_t wantStart, wantEnd;
    std::string wantOut;
    std::string wantErr;
  };
  // Both messages end in a space before the newline, and the comparison is exact.
  const std::string setStart = "set the start block height to the base height of the blockstore 5 \n";
  const std::string setEnd = "set the end block height to the latest height of the blockstore 20 \n";
  const Case cases[] = {
      {0, 0, 5, 20, setStart + setEnd, ""},
      {0, 50, 5, 20, setStart + setEnd, ""},
      {7, 9, 7, 9, "", ""},
      {3, 0, 3, 0, "", "invalid request (requested start height: 3, base height: 5)"},
      {21, 0, 21, 0, "", "invalid request (requested start height: 21, store height: 20)"},
      {10, 8, 10, 8, "", "invalid request (requested the end height: 8 is less than the start height: 10)"},
  };
  for (const Case& k : cases) {
    // Packs the two heights into one number to name a failing case: {7, 9} shows as 709 and {10,
    // 8} as 1008.
    SCOPED_TRACE(k.start * 100 + k.end);
    HeightRange r{k.start, k.end};
    // A new sink per case, because the whole output is compared and text from an earlier case
    // would spoil it.
    Sink out;
    fe::Error err = checkValidHeight(*c->block_store, r, out.get());
    EXPECT_EQ(err ? err.Message() : std::string(), k.wantErr);
    EXPECT_EQ(out.text(), k.wantOut);
    // The heights matter only on success; for a failed case the listed values are not checked.
    if (!err) {
      EXPECT_EQ(r.Start, k.wantStart);
      EXPECT_EQ(r.End, k.wantEnd);
    }
  }
}

TEST_F(ReindexEventCmd, Sinks) {
  struct Case {
    const char* indexer;
    const char* psql;
    std::string wantErr;
  };
  const Case cases[] = {
      {"KV", "", ""},
      {"kv", "", ""},
      {"null", "", "found null event sink, please check the tx-index section in the config.toml"},
      {"NULL", "", "found null event sink, please check the tx-index section in the config.toml"},
      {"Elastic", "", "unsupported event sink type: Elastic"},
      {"psql", "", "the psql connection settings cannot be empty"},
  };
  // The two spellings of kv must both open, and the two of null must both be refused. The psql
  // case passes the check on the kind and fails only when the sink is built, as its connection
  // setting is empty.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.indexer);
    engine::config::Config conf = engine::config::DefaultConfig();
    // Each case has its own root, named after its setting, so a database found below was not made
    // by a case with another name.
    conf.SetRoot((base_ / k.indexer).string());
    engine::config::EnsureRoot(conf.Base.RootDir);
    conf.TxIndex.Indexer = k.indexer;
    conf.TxIndex.PsqlConn = k.psql;
    auto sinks = loadEventSinks(conf, "c");
    EXPECT_EQ(sinks ? std::string() : sinks.error().Message(), k.wantErr);
    if (sinks) {
      // Shows that the lowered name reached the factory and the index was really opened on disk,
      // for "KV" too.
      EXPECT_TRUE(fs::exists(fs::path(conf.Base.DBDir()) / "tx_index.db"));
    }
  }
}

TEST_F(ReindexEventCmd, IndexesEveryHeight) {
  Chain c(1);
  for (int h = 1; h <= 4; ++h) {
    // Height 3 has no transactions.
    for (int i = 0; h != 3 && i < 2; ++i) {
      (void)c.mempool->CheckTx(engine::types::Tx(fmt::format("h{}t{}=v", h, i)), nullptr, {});
    }
    // Each step makes the next height, taking in the transactions just submitted.
    c.Step();
  }
  std::shared_ptr<engine::db::DB> db(engine::db::NewMemDB());
  auto tx = engine::state::txindex::kv::NewTxIndex(db);
  // Both indexes share one database, and the prefix keeps block event keys apart from the
  // transaction keys.
  auto blocks = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(db, "block_events"));
  Sink out;
  // A null context runs without cancellation. Height 1 is left out on purpose, so the checks below
  // can tell indexed heights from untouched ones.
  ASSERT_FALSE(eventReIndex(nullptr, {2, 4}, *blocks, *tx, *c.block_store, *c.state_store, out.get()));
  EXPECT_TRUE(out.text().starts_with("start re-indexing events:\n"));
  EXPECT_TRUE(out.text().ends_with("4/4\n")) << out.text();
  for (int h = 1; h <= 4; ++h) {
    EXPECT_EQ(*blocks->Has(h), h >= 2) << h;
    auto block = c.block_store->LoadBlock(h);
    for (size_t i = 0; i < block->Data.Txs.size(); ++i) {
      // Two layers are checked: the outer result says the lookup worked, the inner optional
      // whether the transaction is indexed. For height 1 the first holds and the second is empty.
      auto got = tx->Get(block->Data.Txs[i].Hash());
      ASSERT_TRUE(got);
      EXPECT_EQ(got->has_value(), h >= 2) << h;
      if (*got) {
        EXPECT_EQ((*got)->height(), h);
        EXPECT_EQ((*got)->index(), i);
        EXPECT_EQ((*got)->tx(), block->Data.Txs[i].Bytes());
      }
    }
  }
}

// Indexers that, as the PostgreSQL sink does, refuse the transactions of a
// height whose block was not indexed yet.
struct OrderedSink {
  // Shared by the two indexers below: one records heights here and the other checks against them.
  // The test owns it, and it must outlive both.
  std::set<int64_t> blocks;
  std::vector<int64_t> txHeights;
};

class OrderedBlockIndexer final : public engine::state::indexer::BlockIndexer {
 public:
  explicit OrderedBlockIndexer(OrderedSink* s) : s_(s) {}
  fe::Result<bool> Has(int64_t h) override { return s_->blocks.contains(h); }
  fe::Error Index(const engine::types::EventDataNewBlockEvents& e) override {
    // Marks the height as indexed, which is what later lets its transactions in.
    s_->blocks.insert(e.Height);
    return {};
  }
  fe::Result<std::vector<int64_t>> Search(const framework::core::RequestContextRef&,
                                          const engine::libs::pubsub::query::Query&) override {
    // Searching plays no part in re-indexing, so the fake simply finds nothing.
    return std::vector<int64_t>{};
  }
  void SetLogger(engine::libs::log::LoggerRef) override {}

 private:
  OrderedSink* s_;
};

class OrderedTxIndexer final : public engine::state::txindex::TxIndexer {
 public:
  explicit OrderedTxIndexer(OrderedSink* s) : s_(s) {}
  fe::Error AddBatch(const engine::state::txindex::Batch& b) override {
    for (const auto& r : b.Ops) {
      // Fails at the first transaction whose block is unknown. If the loop passed transactions
      // before blocks, height 1 would already be refused here.
      if (!s_->blocks.contains(r.height())) return fe::Newf("no block indexed at height {}", r.height());
      s_->txHeights.push_back(r.height());
    }
    return {};
  }
  fe::Result<std::optional<olvenar::aci::TxResult>> Get(framework::core::BytesView) override {
    return std::optional<olvenar::aci::TxResult>{};
  }
  fe::Error Index(const olvenar::aci::TxResult&) override { return {}; }
  fe::Result<std::vector<olvenar::aci::TxResult>> Search(const framework::core::RequestContextRef&,
                                                         const engine::libs::pubsub::query::Query&) override {
    return std::vector<olvenar::aci::TxResult>{};
  }
  void SetLogger(engine::libs::log::LoggerRef) override {}

 private:
  OrderedSink* s_;
};

// Every height carries a transaction, so the order of the two calls is tested three times.
TEST_F(ReindexEventCmd, BlockBeforeItsTransactions) {
  Chain c(1);
  for (int h = 1; h <= 3; ++h) {
    (void)c.mempool->CheckTx(engine::types::Tx(fmt::format("h{}=v", h)), nullptr, {});
    c.Step();
  }
  OrderedSink sink;
  OrderedBlockIndexer blocks(&sink);
  OrderedTxIndexer txs(&sink);
  Sink out;
  fe::Error err = eventReIndex(nullptr, {1, 3}, blocks, txs, *c.block_store, *c.state_store, out.get());
  EXPECT_FALSE(err) << err.Message();
  // Equality of the whole list also shows that heights came in ascending order, with none skipped
  // or repeated.
  EXPECT_EQ(sink.txHeights, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(ReindexEventCmd, StopsAtTheFirstMissingRecord) {
  Chain c(1);
  for (int h = 1; h <= 3; ++h) c.Step();
  std::shared_ptr<engine::db::DB> db(engine::db::NewMemDB());
  auto tx = engine::state::txindex::kv::NewTxIndex(db);
  auto blocks = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(db, "block_events"));
  {
    // Responses that were discarded.
    auto discarding = engine::state::NewStore(c.state_db, {.DiscardACIResponses = true});
    Sink out;
    // This store is opened on the chain's own database but set to discard responses, so the blocks
    // load while the response for the first height does not.
    fe::Error err = eventReIndex(nullptr, {2, 3}, *blocks, *tx, *c.block_store, *discarding, out.get());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "not able to load ACI Response at height 2 from the statestore");
    // The bar is finished even though no height completed, which ends its line.
    EXPECT_TRUE(out.text().ends_with("\n"));
  }
  {
    // A context already ended.
    auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
    // Cancelled before the run, so the error names the first height of the range, 2.
    cancel();
    Sink out;
    fe::Error err = eventReIndex(ctx, {2, 3}, *blocks, *tx, *c.block_store, *c.state_store, out.get());
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with("event re-index terminated at height 2: ")) << err.Message();
  }
}

TEST_F(ReindexEventCmd, FailuresEndWithStatusOne) {
  // The stores are missing, then the sink is "null": printed, status 1.
  PackageState().Config.SetRoot((base_ / "none").string());
  Sink out;
  // An empty range means {0, 0}, the same as running the command without flags.
  EXPECT_EQ(runReindexEvent(nullptr, {}, out.get()), 1);
  // The whole output is compared: opening the stores fails first, so no range message comes before
  // the error.
  EXPECT_EQ(out.text(), "event re-index failed:  no blockstore found in " + PackageState().Config.Base.DBDir() + "\n");

  engine::config::Config conf = ChainHome("home", 3, 1);
  conf.TxIndex.Indexer = "null";
  PackageState().Config = conf;
  Sink out2;
  EXPECT_EQ(runReindexEvent(nullptr, {}, out2.get()), 1);
  // Only the end is compared, because the range is resolved before the sinks and its messages come
  // first.
  EXPECT_TRUE(out2.text().ends_with(
      "event re-index failed:  found null event sink, please check the tx-index section in the config.toml\n"))
      << out2.text();

  PackageState().Config.TxIndex.Indexer = "kv";
  Sink out3;
  // The same home again, now with a usable sink: only the indexer setting separates failure from
  // success.
  EXPECT_EQ(runReindexEvent(nullptr, {}, out3.get()), 0);
  EXPECT_TRUE(out3.text().ends_with("event re-index finished\n")) << out3.text();
}

}  // namespace
}  // namespace cmd::zarvik
