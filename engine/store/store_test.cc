// The block store: what a save writes and in which write, the loaders and
// their caches, pruning around the evidence age, deleting the newest block,
// and that a failed write changes nothing.
#include "engine/store/store.h"

#include <gtest/gtest.h>

#include "engine/db/memdb.h"
#include "engine/db/spy_db_test.h"
#include "engine/store/store_test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/store/types.pb.h"

// The fixture carries the suite's name, so it lives in a namespace of its
// own beside the store's class of the same name.
namespace engine::store::blockstore_test {
namespace {

namespace fe = framework::errors;
using db::testing::SpyDB;
using testing::ChainMaker;
using testing::StoredBlock;

// Gives back a marker when nothing is thrown, so a missing panic shows up as a readable mismatch
// in the comparison. Exceptions of other types pass through and fail the test.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const fe::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

// A state whose evidence window is `blocks` blocks and `hours` hours, seen
// from `height` at the test epoch plus `at` seconds.
state::State EvidenceState(int64_t height, int64_t at, int64_t blocks, int64_t hours) {
  state::State s;
  s.LastBlockHeight = height;
  s.LastBlockTime = types::testutil::TestTime(at);
  s.ConsensusParams.Evidence.MaxAgeNumBlocks = blocks;
  // The duration is in nanoseconds: 3 hours become 3 * 3600 * 1000000000 = 10800000000000.
  s.ConsensusParams.Evidence.MaxAgeDuration = hours * 3600LL * 1000000000;
  return s;
}

// Gives each test a new store over a spy database, which records writes and can make batch writes
// fail, and a chain that hands out blocks in height order.
class BlockStore : public ::testing::Test {
 protected:
  std::shared_ptr<SpyDB> spy_ = std::make_shared<SpyDB>();
  // Members are initialised in the order they are declared, so spy_ has to stand above this line.
  std::unique_ptr<store::BlockStore> store_ = NewBlockStore(spy_);
  ChainMaker chain_;

  // Looks at the stored bytes themselves, so a test can tell whether a record exists without a
  // loader or a cache in between.
  OptBytes Raw(BytesView key) { return *spy_->source().Get(key); }
  // Takes a block from the chain and saves it. The size argument makes blocks of several parts,
  // and the time argument sets the block's age for the evidence tests.
  StoredBlock SaveNext(size_t tx_bytes = 0, std::optional<int64_t> time_offset = std::nullopt) {
    auto b = chain_.Next(tx_bytes, time_offset);
    store_->SaveBlock(*b.block, *b.parts, *b.seen);
    return b;
  }
};

TEST_F(BlockStore, FreshAndRecordedStates) {
  // The evidence pool reaches the store through its narrower interface.
  evidence::BlockStore& narrow = *store_;
  EXPECT_EQ(narrow.Height(), 0);
  EXPECT_EQ(narrow.LoadBlockMeta(1), nullptr);
  auto mem = std::make_shared<SpyDB>();
  auto fresh = NewBlockStore(mem);
  EXPECT_EQ(fresh->Base(), 0);
  EXPECT_EQ(fresh->Height(), 0);
  EXPECT_EQ(fresh->Size(), 0);
  EXPECT_TRUE(fresh->IsEmpty());
  EXPECT_EQ(fresh->LoadBaseMeta(), nullptr);
  // A record with a height and base 0 reads as base 1.
  ASSERT_FALSE(mem->Set(blockStoreKey, Bytes("\x10\x05", 2)));
  auto s = NewBlockStore(mem);
  EXPECT_EQ(s->Base(), 1);
  EXPECT_EQ(s->Height(), 5);
  // Heights 1 to 5 with both ends counted, which shows that the corrected base also enters the
  // size.
  EXPECT_EQ(s->Size(), 5);
  EXPECT_FALSE(s->IsEmpty());
  // A byte that does not decode must stop the opening of the store; treating it as an empty store
  // would let a new chain be written over existing blocks.
  ASSERT_FALSE(mem->Set(blockStoreKey, "\xff"));
  EXPECT_EQ(PanicText([&] { (void)NewBlockStore(mem); }), "Could not unmarshal bytes: FF");
}

TEST_F(BlockStore, SavesEveryRecordAndLoadsItBack) {
  chain_ = ChainMaker(7);
  auto b = SaveNext();  // any height may come first
  EXPECT_EQ(store_->Base(), 7);
  EXPECT_EQ(store_->Height(), 7);
  auto writes = spy_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  std::vector<Bytes> keys;
  for (const auto& op : writes[0].ops) keys.push_back(op.first);
  const Bytes bh = "BH:" + framework::core::HexLower(b.block->Hash().Bytes());
  // The order of the batch: parts before the meta, then the hash entry, the commit of the block
  // below, the seen commit, and last the base/height record added just before the write.
  EXPECT_EQ(keys, (std::vector<Bytes>{"P:7:0", "H:7", bh, "C:6", "SC:7", "blockStore"}));
  EXPECT_EQ(Raw(bh), OptBytes("7"));
  // The base/height record: {7, 7}.
  EXPECT_EQ(Raw("blockStore"), OptBytes(Bytes("\x08\x07\x10\x07", 4)));

  auto loaded = store_->LoadBlock(7);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Hash(), b.block->Hash());
  EXPECT_EQ(store_->LoadBlockByHash(b.block->Hash().Bytes())->Hash(), b.block->Hash());
  auto meta = store_->LoadBlockMeta(7);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->BlockID, b.id);
  EXPECT_EQ(meta->NumTxs, 1);
  EXPECT_EQ(store_->LoadBlockMetaByHash(b.block->Hash().Bytes())->BlockID, b.id);
  EXPECT_EQ(store_->LoadBaseMeta()->BlockID, b.id);
  EXPECT_EQ(store_->LoadSeenCommit(7)->BlockID, b.id);
  EXPECT_EQ(store_->LoadBlockCommit(6)->Height, 0);  // the first block's empty last commit
  EXPECT_NE(store_->LoadBlockPart(7, 0), nullptr);
  // The block has a single part, so index 1 does not exist; a missing record gives null and no
  // panic.
  EXPECT_EQ(store_->LoadBlockPart(7, 1), nullptr);
  EXPECT_EQ(store_->LoadBlock(8), nullptr);
  EXPECT_EQ(store_->LoadBlockByHash(std::string(32, 'z')), nullptr);
  // Saved without an extended commit, so no "EC:" record was written.
  EXPECT_EQ(store_->LoadBlockExtendedCommit(7), nullptr);

  // The base/height record after five blocks: {7, 11}.
  for (int i = 0; i < 4; ++i) SaveNext();
  EXPECT_EQ(Raw("blockStore"), OptBytes(Bytes("\x08\x07\x10\x0b", 4)));
  EXPECT_EQ(store_->Size(), 5);
  // The two records come from different saves: the commit of height 10 arrived inside block 11,
  // the seen commit with block 10 itself. Both have to name the same block.
  EXPECT_EQ(store_->LoadBlockCommit(10)->BlockID, store_->LoadSeenCommit(10)->BlockID);
}

TEST_F(BlockStore, RefusedSavesChangeNothing) {
  auto b1 = SaveNext();
  auto b2 = chain_.Next();
  auto b3 = chain_.Next();
  // Forgets the writes of block 1, so that any write seen in the loop comes from a refused save.
  spy_->Clear();
  struct Case {
    const char* name;
    std::function<void()> save;
    std::string panic;
  };
  // Built from the header alone: it knows how many parts there should be but holds none of them.
  auto incomplete = *types::PartSet::NewPartSetFromHeader(b2.parts->Header());
  // A copy, because the height is changed next and b2's own commit is still used by the case of
  // incomplete parts.
  auto other_height = std::make_shared<types::Commit>(*b2.seen);
  other_height->Height = 5;
  const std::vector<Case> cases = {
      {"not contiguous", [&] { store_->SaveBlock(*b3.block, *b3.parts, *b3.seen); },
       "BlockStore can only save contiguous blocks. Wanted 2, got 3"},
      {"incomplete parts", [&] { store_->SaveBlock(*b2.block, *incomplete, *b2.seen); },
       "BlockStore can only save complete block part sets"},
      {"seen commit of another height", [&] { store_->SaveBlock(*b2.block, *b2.parts, *other_height); },
       "BlockStore cannot save seen commit of a different height (block: 2, commit: 5)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanicText(c.save), c.panic) << c.name;
    EXPECT_EQ(store_->Height(), 1) << c.name;
    // No write at all, not even a part: the checks run before the first part is stored.
    EXPECT_TRUE(spy_->Writes().empty()) << c.name;
  }
  EXPECT_EQ(store_->LoadBlockMeta(2), nullptr);
  (void)b1;
}

// Sends a save, a prune and a delete into a failing batch write. The save panics and the other two
// return the error, but after each the numbers and the records must be as before.
TEST_F(BlockStore, FailedWritesLeaveBaseAndHeight) {
  SaveNext();
  SaveNext();
  auto b3 = chain_.Next();
  // With 0 the very next batch write fails, and so do the ones after it, until -1 further down
  // lets writes through again.
  spy_->FailBatchWritesAfter(0);
  const std::string panic = PanicText([&] { store_->SaveBlock(*b3.block, *b3.parts, *b3.seen); });
  // The message carries the numbers that were to be written, so it says height 3 although the
  // store still stands at 2.
  EXPECT_TRUE(panic.starts_with("error writing batch to DB \"failed to save block\": (base 1, height 3): ")) << panic;
  EXPECT_EQ(store_->Height(), 2);
  EXPECT_EQ(store_->Base(), 1);
  EXPECT_EQ(store_->LoadBlockMeta(3), nullptr);

  auto pruned = store_->PruneBlocks(2, EvidenceState(2, 0, 0, 0));
  ASSERT_FALSE(pruned.has_value());
  EXPECT_TRUE(pruned.error().Message().starts_with("error writing batch to DB \"failed to prune\": (base 2, height 2)"))
      << pruned.error().Message();
  EXPECT_EQ(store_->Base(), 1);
  // The deletions were only gathered in the batch, so block 1 is still there when the write fails.
  EXPECT_NE(store_->LoadBlockMeta(1), nullptr);

  auto err = store_->DeleteLatestBlock();
  EXPECT_TRUE(err.Message().starts_with("error writing batch to DB \"failed to delete the latest block\": (base 1, "
                                        "height 1)"))
      << err.Message();
  EXPECT_EQ(store_->Height(), 2);
  EXPECT_NE(store_->LoadBlock(2), nullptr);
  // The store reopened from its database agrees.
  spy_->FailBatchWritesAfter(-1);
  auto reopened = NewBlockStore(spy_);
  EXPECT_EQ(reopened->Base(), 1);
  EXPECT_EQ(reopened->Height(), 2);
}

TEST_F(BlockStore, LargeBlocksWritePartsOutsideTheBatch) {
  struct Case {
    size_t tx_bytes;
    uint32_t parts;
    bool in_batch;
  };
  // Sizes on both sides of the limit. Nine times 65536 bytes and a little more need a tenth part,
  // which still fits the batch; ten times 65536 and a little more need an eleventh, and then all
  // parts go out one by one.
  const Case cases[] = {
      {9 * 65536 + 100, 10, true},
      {10 * 65536 + 100, 11, false},
  };
  for (const auto& c : cases) {
    spy_->Clear();
    auto b = SaveNext(c.tx_bytes);
    ASSERT_EQ(b.parts->Total(), c.parts);
    auto writes = spy_->Writes();
    size_t plain_parts = 0, batch_parts = 0;
    for (const auto& w : writes) {
      for (const auto& op : w.ops) {
        // Other keys are skipped, since the meta, the commits and the record go through the batch
        // in both cases.
        if (!op.first.starts_with("P:")) continue;
        // The kind tells the path a part took: "set" is a direct write, "batchsync" the synced
        // batch.
        if (w.kind == "set") ++plain_parts;
        if (w.kind == "batchsync") ++batch_parts;
      }
    }
    EXPECT_EQ(batch_parts, c.in_batch ? c.parts : 0u) << c.parts;
    EXPECT_EQ(plain_parts, c.in_batch ? 0u : c.parts) << c.parts;
    // The parts come before the batch that holds the meta.
    EXPECT_EQ(writes.back().kind, "batchsync");
    auto loaded = store_->LoadBlock(b.block->Header.Height);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Hash(), b.block->Hash());
  }
  // A meta whose part is missing gives no block.
  ASSERT_FALSE(spy_->source().Delete("P:2:4"));
  EXPECT_EQ(store_->LoadBlock(2), nullptr);
  EXPECT_NE(store_->LoadBlockMeta(2), nullptr);
}

TEST_F(BlockStore, CommitLoadersCacheAndHandOutCopies) {
  SaveNext();
  SaveNext();
  // Height 1's commit exists because the second block brought it along. This load also fills the
  // cache.
  auto first = store_->LoadBlockCommit(1);
  ASSERT_NE(first, nullptr);
  // Changes the returned copy on purpose; if the cache shared its object, the next load would come
  // back without signatures.
  first->Signatures.clear();
  // Drops the reads recorded so far, so that an empty list below proves that the database was not
  // asked.
  spy_->Clear();
  auto again = store_->LoadBlockCommit(1);
  EXPECT_EQ(again->Signatures.size(), 1u);  // the cache kept its own list
  EXPECT_TRUE(spy_->Gets().empty());        // and answered
  auto seen = store_->LoadSeenCommit(2);
  seen->Signatures.push_back(seen->Signatures[0]);
  // The seen commits have a cache of their own, tested the other way round: a signature added to
  // the copy must not appear in the next load.
  EXPECT_EQ(store_->LoadSeenCommit(2)->Signatures.size(), 1u);
}

TEST_F(BlockStore, ExtendedCommits) {
  auto b = chain_.Next();
  auto ec = chain_.Extended(b);
  store_->SaveBlockWithExtendedCommit(*b.block, *b.parts, *ec);
  auto loaded = store_->LoadBlockExtendedCommit(1);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ExtendedSignatures[0].Extension, "ext");
  // SaveBlockWithExtendedCommit is given no separate seen commit; it derives one, which has to
  // carry the same signatures as the plain commit of the block.
  EXPECT_EQ(store_->LoadSeenCommit(1)->Signatures, b.seen->Signatures);
  // Every signature must carry its extension.
  auto b2 = chain_.Next();
  auto bare = chain_.Extended(b2);
  // Keeps the extension but drops its signature, which is enough for the commit to be refused.
  bare->ExtendedSignatures[0].ExtensionSignature.clear();
  EXPECT_TRUE(PanicText([&] { store_->SaveBlockWithExtendedCommit(*b2.block, *b2.parts, *bare); })
                  .starts_with("problems saving block with extensions: "));
  // The refusal comes before the batch is made, so the height stays at that of the first block.
  EXPECT_EQ(store_->Height(), 1);
}

TEST_F(BlockStore, UndecodableRecordsPanicWithTheirValues) {
  SaveNext();
  const std::string err = "proto: cannot parse invalid wire-format data";
  struct Case {
    Bytes key, value;
    std::function<void()> load;
    std::string panic;
  };
  // Each record is planted at a height or hash that no save has touched, so neither a cached
  // commit nor a real record can answer in its place.
  const std::vector<Case> cases = {
      {"H:5", "\xff", [&] { (void)store_->LoadBlockMeta(5); }, "unmarshal to zrkproto.BlockMeta: " + err},
      {"P:5:0", "\xff", [&] { (void)store_->LoadBlockPart(5, 0); }, "unmarshal to zrkproto.Part failed: " + err},
      {"C:5", "\xff", [&] { (void)store_->LoadBlockCommit(5); }, "error reading block commit: " + err},
      {"SC:5", "\xff", [&] { (void)store_->LoadSeenCommit(5); }, "error reading block seen commit: " + err},
      {"EC:5", "\xff", [&] { (void)store_->LoadBlockExtendedCommit(5); }, "decoding extended commit: " + err},
      {"BH:abcd", "x1", [&] { (void)store_->LoadBlockByHash(*framework::core::HexDecode("abcd")); },
       "failed to extract height from x1: parsing \"x1\": invalid syntax"},
      {"BH:abce", "99999999999999999999", [&] { (void)store_->LoadBlockMetaByHash(*framework::core::HexDecode("abce")); },
       "failed to extract height from 99999999999999999999: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    // Written to the underlying database, since the store itself has no way to save broken
    // records.
    ASSERT_FALSE(spy_->source().Set(c.key, c.value));
    EXPECT_EQ(PanicText(c.load), c.panic) << c.key;
  }
  // A meta that names a commit of a missing block ID panics with the
  // conversion's error.
  olvenar::types::Commit bad;
  bad.set_height(3);
  ASSERT_FALSE(spy_->source().Set("C:3", bad.SerializeAsString()));
  // The record parses, so the panic comes from the conversion that follows; this separates the two
  // stages of a load.
  EXPECT_TRUE(PanicText([&] { (void)store_->LoadBlockCommit(3); }).starts_with("Commit to proto error: "));
}

TEST_F(BlockStore, PruneArgumentsAndNothingToPrune) {
  for (int i = 0; i < 10; ++i) SaveNext();
  // Both evidence limits are zero, so the evidence point does not hold pruning back and the tests
  // below look at the height arguments alone.
  const auto st = EvidenceState(10, 10, 0, 0);
  EXPECT_EQ(store_->PruneBlocks(0, st).error().Message(), "height must be greater than 0");
  EXPECT_EQ(store_->PruneBlocks(11, st).error().Message(), "cannot prune beyond the latest height 10");
  // Drops heights 1 and 2 and moves the base to 3, which makes the next request, for height 2, lie
  // below the base.
  ASSERT_TRUE(store_->PruneBlocks(3, st).has_value());
  EXPECT_EQ(store_->PruneBlocks(2, st).error().Message(), "cannot prune to height 2, it is lower than base height 3");
  // Retaining the base prunes nothing but still writes the record.
  spy_->Clear();
  auto r = store_->PruneBlocks(3, st);
  ASSERT_TRUE(r.has_value());
  // The loop has no height to visit, so the count is 0 and the evidence point keeps its starting
  // value, the retained height.
  EXPECT_EQ(*r, (std::pair<uint64_t, int64_t>{0, 3}));
  auto writes = spy_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  ASSERT_EQ(writes[0].ops.size(), 1u);
  EXPECT_EQ(writes[0].ops[0].first, "blockStore");
}

TEST_F(BlockStore, PruningKeepsWhatProvesMisbehaviour) {
  // Blocks at 1 h apart; evidence lives 5 blocks and 3 hours; seen from
  // height 10 at the time of block 10.
  for (int64_t h = 1; h <= 10; ++h) SaveNext(0, h * 3600);
  for (int64_t h = 1; h <= 10; ++h) store_->SaveSeenCommit(h, *store_->LoadSeenCommit(h));
  (void)store_->LoadBlockExtendedCommit(2);
  // Evidence expires only when both limits are passed. Seen from height 10, block 4 is 6 blocks
  // and 6 hours old and is past both; block 5 is 5 hours old, past the 3 hours, but only 5 blocks
  // back, which is still allowed.
  const auto st = EvidenceState(10, 10 * 3600, 5, 3);
  auto r = store_->PruneBlocks(9, st);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Heights 1..4 are older than both limits; from 5 on (5 blocks back) the
  // evidence is still in time.
  EXPECT_EQ(*r, (std::pair<uint64_t, int64_t>{8, 5}));
  EXPECT_EQ(store_->Base(), 9);
  for (int64_t h = 1; h < 9; ++h) {
    // Below 5 everything goes. From 5 to 8 the meta and the commit stay, while the seen commit and
    // the parts go as well.
    const bool keep = h >= 5;
    EXPECT_EQ(Raw(calcBlockMetaKey(h)).has_value(), keep) << h;
    EXPECT_EQ(Raw(calcBlockCommitKey(h)).has_value(), keep) << h;
    EXPECT_FALSE(Raw(calcSeenCommitKey(h))) << h;
    EXPECT_FALSE(Raw(calcBlockPartKey(h, 0))) << h;
    // Null even where the meta was kept, because its parts are gone.
    EXPECT_EQ(store_->LoadBlock(h), nullptr) << h;
  }
  EXPECT_NE(store_->LoadBlock(9), nullptr);

  // Every block within the evidence age: headers and commits all stay.
  auto spy = std::make_shared<SpyDB>();
  auto s2 = NewBlockStore(spy);
  ChainMaker c2;
  for (int i = 0; i < 6; ++i) {
    auto b = c2.Next();
    s2->SaveBlock(*b.block, *b.parts, *b.seen);
  }
  auto r2 = s2->PruneBlocks(5, EvidenceState(6, 6, 100, 100));
  ASSERT_TRUE(r2.has_value());
  // The first height looked at is already within the window, so it becomes the evidence point. The
  // count is still 4: a height counts as pruned even if its meta and commit stay.
  EXPECT_EQ(*r2, (std::pair<uint64_t, int64_t>{4, 1}));
  for (int64_t h = 1; h < 5; ++h) {
    EXPECT_TRUE(*spy->source().Has(calcBlockMetaKey(h))) << h;
    EXPECT_TRUE(*spy->source().Has(calcBlockCommitKey(h))) << h;
    EXPECT_FALSE(*spy->source().Has(calcSeenCommitKey(h))) << h;
    EXPECT_FALSE(*spy->source().Has(calcBlockPartKey(h, 0))) << h;
  }
  EXPECT_EQ(s2->Base(), 5);
}

TEST_F(BlockStore, PruningFlushesEveryThousandBlocks) {
  for (int i = 0; i < 2600; ++i) SaveNext();
  // The 2600 saves also wrote the base/height record, so they must be forgotten before the flushes
  // are counted.
  spy_->Clear();
  auto r = store_->PruneBlocks(2501, EvidenceState(2600, 2600, 0, 0));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, 2500u);
  // Collects the base/height record from each flush, to show how far the base had come at each
  // step and not just at the end.
  std::vector<olvenar::store::BlockStoreState> bases;
  for (const auto& w : spy_->Writes()) {
    EXPECT_EQ(w.kind, "batchsync");
    for (const auto& op : w.ops) {
      if (op.first != "blockStore") continue;
      bases.emplace_back();
      ASSERT_TRUE(bases.back().ParseFromString(*op.second));
    }
  }
  // 1000 + 1000 + 500: after each flush the base is the lowest height that
  // still has its block.
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[0].base(), 1001);
  EXPECT_EQ(bases[1].base(), 2001);
  EXPECT_EQ(bases[2].base(), 2501);
  // Pruning moves the base only; the height recorded is still that of the newest block.
  EXPECT_EQ(bases[2].height(), 2600);
  EXPECT_EQ(store_->Base(), 2501);
  EXPECT_EQ(store_->LoadBlockMeta(1000), nullptr);
  EXPECT_NE(store_->LoadBaseMeta(), nullptr);
}

TEST_F(BlockStore, PruningSkipsHeightsAlreadyGone) {
  for (int i = 0; i < 10; ++i) SaveNext();
  // A prune cut short earlier removed 1..3 but did not move the base.
  for (int64_t h = 1; h <= 3; ++h) ASSERT_FALSE(spy_->source().Delete(calcBlockMetaKey(h)));
  auto r = store_->PruneBlocks(6, EvidenceState(10, 10, 0, 0));
  ASSERT_TRUE(r.has_value());
  // Only heights 4 and 5 still had a meta and count as pruned; the base moves to 6 all the same.
  EXPECT_EQ(r->first, 2u);
  EXPECT_EQ(store_->Base(), 6);
}

TEST_F(BlockStore, DeleteLatestBlock) {
  std::vector<StoredBlock> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(SaveNext());
  // In normal use "C:10" would come only with block 11, so it is planted here to show that the
  // delete covers it.
  ASSERT_FALSE(spy_->source().Set(calcBlockCommitKey(10), "c"));
  ASSERT_FALSE(spy_->source().Set(calcExtCommitKey(10), "e"));
  ASSERT_FALSE(store_->DeleteLatestBlock());
  EXPECT_EQ(store_->Height(), 9);
  EXPECT_EQ(store_->Base(), 1);
  // A store opened anew reads the record from the database, which shows that the lower height was
  // written and not just held in memory.
  EXPECT_EQ(NewBlockStore(spy_)->Height(), 9);
  EXPECT_FALSE(Raw(calcBlockMetaKey(10)));
  EXPECT_FALSE(Raw(calcBlockPartKey(10, 0)));
  EXPECT_FALSE(Raw(calcSeenCommitKey(10)));
  EXPECT_FALSE(Raw(calcBlockCommitKey(10)));
  EXPECT_FALSE(Raw(calcBlockHashKey(blocks[9].block->Hash().Bytes())));
  EXPECT_TRUE(Raw(calcBlockCommitKey(9)));  // stored with block 10, kept
  EXPECT_TRUE(Raw(calcExtCommitKey(10)));   // left as it is
  EXPECT_NE(store_->LoadBlock(9), nullptr);
  // The next block 10 can be saved again.
  store_->SaveBlock(*blocks[9].block, *blocks[9].parts, *blocks[9].seen);
  EXPECT_EQ(store_->Height(), 10);

  auto empty = NewBlockStore(std::make_shared<SpyDB>());
  // The empty store is refused before a batch is made; otherwise the height would be lowered to
  // -1.
  EXPECT_EQ(empty->DeleteLatestBlock().Message(), "cannot delete the latest block of an empty block store");
  EXPECT_EQ(empty->Height(), 0);
}

}  // namespace
}  // namespace engine::store::blockstore_test
