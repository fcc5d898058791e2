// The indexer service's catch-up at start with the blocks a crash between a
// commit and its indexing left out of the index.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "engine/crypto/crypto.h"
#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/indexer/testutil_test.h"
#include "engine/state/state_test_util.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer_service.h"
#include "engine/state/txindex/kv/kv.h"
#include "framework/core/wait_test.h"

namespace engine::state::txindex {
namespace {

namespace query = engine::libs::pubsub::query;
using engine::state::indexer::testing::MakeEvents;
using engine::state::indexer::testing::Recorder;
using framework::core::testing::WaitFor;

// Blocks by height; nothing else is asked of it.
class MapBlockStore final : public engine::state::BlockStore {
 public:
  // The map is ordered by height, which is what lets Base and Height read the lowest and highest
  // block from its two ends. After Commit(4) they give 1 and 4; with no blocks both give 0.
  std::map<int64_t, engine::types::BlockPtr> blocks;

  int64_t Base() override { return blocks.empty() ? 0 : blocks.begin()->first; }
  Error Close() override { return {}; }
  Error DeleteLatestBlock() override { return {}; }
  int64_t Height() override { return blocks.empty() ? 0 : blocks.rbegin()->first; }
  std::shared_ptr<engine::types::BlockMeta> LoadBaseMeta() override { return nullptr; }
  // An unknown height gives null instead of adding an empty entry, as operator[] would, so a
  // lookup never changes Base, Height or Size.
  engine::types::BlockPtr LoadBlock(int64_t h) override {
    auto it = blocks.find(h);
    return it == blocks.end() ? nullptr : it->second;
  }
  engine::types::BlockPtr LoadBlockByHash(framework::core::BytesView) override { return nullptr; }
  std::shared_ptr<engine::types::Commit> LoadBlockCommit(int64_t) override { return nullptr; }
  std::shared_ptr<engine::types::ExtendedCommit> LoadBlockExtendedCommit(int64_t) override { return nullptr; }
  std::shared_ptr<engine::types::BlockMeta> LoadBlockMeta(int64_t) override { return nullptr; }
  std::shared_ptr<engine::types::BlockMeta> LoadBlockMetaByHash(framework::core::BytesView) override {
    return nullptr;
  }
  std::shared_ptr<engine::types::Part> LoadBlockPart(int64_t, uint32_t) override { return nullptr; }
  std::shared_ptr<engine::types::Commit> LoadSeenCommit(int64_t) override { return nullptr; }
  Result<std::pair<uint64_t, int64_t>> PruneBlocks(int64_t, const State&) override {
    return std::pair<uint64_t, int64_t>{0, 0};
  }
  void SaveBlock(engine::types::Block&, engine::types::PartSet&, const engine::types::Commit&) override {}
  void SaveBlockWithExtendedCommit(engine::types::Block&, engine::types::PartSet&,
                                   const engine::types::ExtendedCommit&) override {}
  int64_t Size() override { return static_cast<int64_t>(blocks.size()); }
};

// The transaction of height h is "tx<h>", with the event
// transfer.recipient = r<h>; each block has the event mint.height = h.
std::string TxOf(int64_t h) { return "tx" + std::to_string(h); }

// Each test calls Commit first, since stateStore_ is null until then, then sets what the index
// claims to have, sets lastRecorded_, and calls StartAndSettle. The service is stopped again by
// the time the checks run. The helpers use ASSERT macros, which return only from the helper
// itself, so tests wrap the calls in ASSERT_NO_FATAL_FAILURE to stop as well.
class IndexerCatchUp : public ::testing::Test {
 protected:
  // Commits heights 1..n as the executor does: the block, its response,
  // then the state. Nothing reaches the index.
  void Commit(int64_t n, bool discardResponses) {
    // Each call replaces the state store with an empty one, while blockStore_ keeps its entries
    // and has heights 1..n overwritten.
    stateStore_ = engine::state::NewStore(engine::db::NewMemDB(),
                                          engine::state::StoreOptions{discardResponses});
    for (int64_t h = 1; h <= n; ++h) {
      auto block = std::make_shared<engine::types::Block>();
      block->Header.Height = h;
      block->Data.Txs.push_back(engine::types::Tx(TxOf(h)));
      blockStore_->blocks[h] = block;
      olvenar::aci::ResponseFinalizeBlock resp;
      *resp.add_events() = MakeEvents({{"mint", {{"height", std::to_string(h)}}}})[0];
      // One result for the block's one transaction, so results and transactions pair up by
      // position.
      auto* result = resp.add_tx_results();
      *result->add_events() = MakeEvents({{"transfer", {{"recipient", "r" + std::to_string(h)}}}})[0];
      resp.set_app_hash("apphash");
      ASSERT_FALSE(stateStore_->SaveFinalizeBlockResponse(h, resp));
      ASSERT_FALSE(stateStore_->Save(engine::state::testing::TestState(h)));
    }
  }

  // Starts a service over the stores and waits until it has caught up
  // (its catch-up runs before it takes anything from the bus, so a block
  // published now is indexed only after it).
  void StartAndSettle() {
    // A new service over the same two indexes, so calling this twice in a test acts as a restart:
    // what the first run indexed is still there.
    svc_ = NewIndexerService(txIdx_, blockIdx_, bus_, false);
    svc_->SetLogger(log_);
    // Must come before Start, because the catch-up runs at start and needs both stores by then.
    svc_->CatchUpFrom(blockStore_, stateStore_);
    ASSERT_FALSE(svc_->Start());
    engine::types::EventDataNewBlockEvents marker;
    // Each start takes a fresh height: 1001, then 1002. Reusing 1001 would find the first run's
    // marker already indexed, and the wait below would end before the second catch-up had
    // finished.
    marker.Height = ++markerHeight_;
    ASSERT_FALSE(bus_->PublishEventNewBlockEvents(marker));
    // An error from Has counts as "not there yet", so the wait goes on until its own limit.
    ASSERT_TRUE(WaitFor([&] { return blockIdx_->Has(marker.Height).value_or(false); }));
    // Stopped before the height is put back below, so that the running service cannot write the
    // record after the test has.
    ASSERT_FALSE(svc_->Stop());
    // The marker block is not part of the chain under test.
    ASSERT_FALSE(txIdx_->SetIndexedHeight(lastRecorded_));
  }

  // False both when the transaction is absent and when the lookup fails.
  bool Found(int64_t h) {
    auto got = txIdx_->Get(engine::crypto::Sha256(TxOf(h)));
    return got && got->has_value();
  }
  // The transaction search promises no order, so the heights are sorted before comparison.
  // Duplicates stay and would make a comparison fail.
  std::vector<int64_t> TxSearchHeights(const std::string& q) {
    auto found = txIdx_->Search(framework::core::Background(), *query::New(q));
    std::vector<int64_t> out;
    for (const auto& r : *found) out.push_back(r.height());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Left unsorted, so comparing with a list also checks that the block index answers in ascending
  // height.
  std::vector<int64_t> BlockSearch(const std::string& q) {
    return *blockIdx_->Search(framework::core::Background(), *query::New(q));
  }
  size_t Count(const std::string& line) {
    auto lines = log_->Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  void SetUp() override { ASSERT_FALSE(bus_->Start()); }
  void TearDown() override {
    // Still running only when an assertion left StartAndSettle early; svc_ is null in a test that
    // never started one.
    if (svc_ && svc_->IsRunning()) (void)svc_->Stop();
    svc_.reset();
    (void)bus_->Stop();
  }

  // Both indexes share this database, the block index under its own prefix. It is declared ahead
  // of them because members are initialised in declaration order.
  std::shared_ptr<engine::db::DB> indexDB_{engine::db::NewMemDB()};
  std::shared_ptr<kv::TxIndex> txIdx_ = kv::NewTxIndex(indexDB_);
  engine::state::indexer::BlockIndexerPtr blockIdx_ =
      engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(indexDB_, "block_events"));
  std::shared_ptr<MapBlockStore> blockStore_ = std::make_shared<MapBlockStore>();
  std::shared_ptr<engine::state::Store> stateStore_;
  engine::types::EventBusPtr bus_ = engine::types::NewEventBus();
  std::shared_ptr<Recorder> log_ = std::make_shared<Recorder>();
  std::shared_ptr<txindex::IndexerService> svc_;
  // The height StartAndSettle records once the service has stopped, in place of the marker's. A
  // second start therefore begins from this value.
  int64_t lastRecorded_ = 0;
  int64_t markerHeight_ = 1000;
};

TEST_F(IndexerCatchUp, CommittedHeightsPastTheIndexedOneAreIndexedAtStartAndNoneBelow) {
  ASSERT_NO_FATAL_FAILURE(Commit(4, false));
  // Height 1 counts as indexed: were it redone, its transaction would show.
  ASSERT_FALSE(txIdx_->SetIndexedHeight(1));
  lastRecorded_ = 4;
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());

  EXPECT_FALSE(Found(1));
  for (int64_t h = 2; h <= 4; ++h) EXPECT_TRUE(Found(h)) << h;
  EXPECT_EQ(TxSearchHeights("tx.height >= 1"), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(TxSearchHeights("transfer.recipient = 'r3'"), (std::vector<int64_t>{3}));
  // The marker block carries no events, so this open-ended query does not return it; the next one
  // needs its upper bound of 4 to leave 1001 out.
  EXPECT_EQ(BlockSearch("mint.height >= 1"), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(BlockSearch("block.height <= 4"), (std::vector<int64_t>{2, 3, 4}));
  // The range starts one past the recorded height, 1 + 1 = 2, and ends at the last committed one.
  EXPECT_EQ(Count("info|caught up with committed blocks|from=2|to=4"), 1u);
}

TEST_F(IndexerCatchUp, AStartWithNothingToCatchUpIndexesNothing) {
  ASSERT_NO_FATAL_FAILURE(Commit(3, false));
  ASSERT_FALSE(txIdx_->SetIndexedHeight(3));
  lastRecorded_ = 3;
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());
  for (int64_t h = 1; h <= 3; ++h) EXPECT_FALSE(Found(h)) << h;
  EXPECT_TRUE(BlockSearch("mint.height >= 1").empty());
  auto lines = log_->Lines();
  // Matched by prefix, so a catch-up line with any range would be counted.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("info|caught up"); }),
            0);
}

TEST_F(IndexerCatchUp, DiscardedResultsAreLoggedOnceAndTheLastKeptOneIsIndexed) {
  ASSERT_NO_FATAL_FAILURE(Commit(5, true));
  ASSERT_FALSE(txIdx_->SetIndexedHeight(1));
  lastRecorded_ = 5;
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());
  // The store keeps the last response only.
  for (int64_t h = 1; h <= 4; ++h) EXPECT_FALSE(Found(h)) << h;
  EXPECT_TRUE(Found(5));
  EXPECT_EQ(BlockSearch("mint.height >= 1"), (std::vector<int64_t>{5}));
  // Height 1 is missing from the range because it is recorded as indexed, and 5 because its
  // response was kept.
  const std::string skipped =
      "error|cannot index committed blocks: their results were discarded (discard_aci_responses)|heights=2-4";
  EXPECT_EQ(Count(skipped), 1u);

  // A second start does not report them again.
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());
  // The recorder is shared by both starts, so a total of 1 means the second, starting from height
  // 5, added none.
  EXPECT_EQ(Count(skipped), 1u);
  EXPECT_TRUE(Found(5));
}

TEST_F(IndexerCatchUp, WithNoRecordedHeightTheBlockIndexTellsWhereToStart) {
  ASSERT_NO_FATAL_FAILURE(Commit(4, false));
  // Indexed before heights were recorded: blocks up to 2 (2 perhaps
  // without its transactions, so it is done again).
  for (int64_t h = 1; h <= 2; ++h) {
    engine::types::EventDataNewBlockEvents e;
    // Only the height is set. With no mint event here, the search at the end can return 2 only if
    // the catch-up indexed that block again.
    e.Height = h;
    ASSERT_FALSE(blockIdx_->Index(e));
  }
  // Indexing blocks directly leaves the height record unset, which is the case under test.
  ASSERT_EQ(txIdx_->IndexedHeight().value(), std::nullopt);
  lastRecorded_ = 4;
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());
  EXPECT_FALSE(Found(1));
  for (int64_t h = 2; h <= 4; ++h) EXPECT_TRUE(Found(h)) << h;
  EXPECT_EQ(BlockSearch("mint.height >= 1"), (std::vector<int64_t>{2, 3, 4}));
}

TEST_F(IndexerCatchUp, AnIndexWithNoBlockAtAllIsNotFilledWithTheHistory) {
  ASSERT_NO_FATAL_FAILURE(Commit(3, false));
  lastRecorded_ = 3;
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());
  // With neither a recorded height nor an indexed block there is no starting point, so heights 1
  // to 3 stay out although both stores hold them.
  for (int64_t h = 1; h <= 3; ++h) EXPECT_FALSE(Found(h)) << h;
}

TEST_F(IndexerCatchUp, TheIndexedHeightRecordIsReadBackAndRefusesGarbage) {
  // No record is a successful result holding nothing, distinct from the error an unreadable record
  // gives below.
  EXPECT_EQ(txIdx_->IndexedHeight().value(), std::nullopt);
  ASSERT_FALSE(txIdx_->SetIndexedHeight(42));
  EXPECT_EQ(txIdx_->IndexedHeight().value(), std::optional<int64_t>(42));
  for (const char* bad : {"", "x", "-1", "4x"}) {
    // Written straight to the database, past SetIndexedHeight, which takes only an integer. This
    // ties the test to the key's name.
    ASSERT_FALSE(indexDB_->Set("indexed_height", std::string(bad)));
    auto got = txIdx_->IndexedHeight();
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), "invalid indexed height record");
  }
  // The record never answers a search.
  ASSERT_FALSE(txIdx_->SetIndexedHeight(7));
  // The query names the record's own key, which lies in the same database as the transaction
  // index.
  EXPECT_TRUE(TxSearchHeights("indexed_height EXISTS").empty());
}

}  // namespace
}  // namespace engine::state::txindex
