// Block and chain queries over a chain of memdb stores.
#include <gtest/gtest.h>

#include <set>

#include "engine/rpc/core/core_test_util.h"
#include "engine/state/indexer/block/null/null.h"

namespace engine::rpc::core {
namespace {

using testing::ChainEnv;
using testing::ErrText;

// The block store with the meta and block of one height gone, as after a
// prune that ran between a method's checks.
class HidingBlockStore final : public testing::ForwardingBlockStore {
 public:
  HidingBlockStore(std::shared_ptr<engine::state::BlockStore> inner, int64_t hidden)
      : ForwardingBlockStore(std::move(inner)), hidden_(hidden) {}
  // Only these two lookups hide the height. The store's bounds still count it, so a height check
  // passes and the lookup after it comes back null.
  engine::types::BlockPtr LoadBlock(int64_t h) override { return h == hidden_ ? nullptr : inner_->LoadBlock(h); }
  std::shared_ptr<engine::types::BlockMeta> LoadBlockMeta(int64_t h) override {
    return h == hidden_ ? nullptr : inner_->LoadBlockMeta(h);
  }

 private:
  int64_t hidden_;
};

// A failed encoding becomes a text that is not JSON, so the comparison fails and shows it.
std::string Enc(const auto& v) { return engine::libs::json::Marshal(v).value_or("<encoding failed>"); }

TEST(RPCBlockQueries, BlockchainListsTwentyFromTheTop) {
  ChainEnv e;
  e.Grow(30);
  Context ctx;
  // Zero stands for an open end: max becomes 30 and min becomes 1, then the limit of 20 raises min
  // to 30 - 20 + 1 = 11. The list runs from the newest height down.
  auto r = e.env->BlockchainInfo(ctx, 0, 0);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->LastHeight, 30);
  ASSERT_EQ(r->BlockMetas.size(), 20u);
  EXPECT_EQ(r->BlockMetas.front()->Header.Height, 30);
  EXPECT_EQ(r->BlockMetas.back()->Header.Height, 11);
  // Max stays 3 and the limit cannot lower min (3 - 20 + 1 is below 5), so the message carries the
  // caller's own numbers.
  EXPECT_EQ(ErrText(e.env->BlockchainInfo(ctx, 5, 3)), "min height 5 can't be greater than max height 3");
  // The sign is checked before zero is replaced by a default, so -1 is not taken for an open end.
  EXPECT_EQ(ErrText(e.env->BlockchainInfo(ctx, -1, 0)), "heights must be non-negative");
  // A missing meta is listed as null.
  e.env->BlockStore = std::make_shared<HidingBlockStore>(e.chain.block_store, 29);
  auto hidden = e.env->BlockchainInfo(ctx, 28, 30);
  ASSERT_TRUE(hidden.has_value());
  ASSERT_EQ(hidden->BlockMetas.size(), 3u);
  // The list is 30, 29, 28, so index 1 is the hidden height. The entry keeps its place instead of
  // being dropped, which would shift the heights after it.
  EXPECT_EQ(hidden->BlockMetas[1], nullptr);
}

TEST(RPCBlockQueries, BlockOnAnEmptyNode) {
  ChainEnv e;
  Context ctx;
  // An absent height resolves to the latest, here 0, without a range check. Nothing is stored
  // there, so the answer is an empty record and not an error; an explicit height 1 fails the check
  // against 0.
  auto r = e.env->Block(ctx, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Block, nullptr);
  EXPECT_TRUE(r->BlockID.Hash.empty());
  // Pins the whole encoding: the empty ID and the null block stay in the answer as fields.
  EXPECT_EQ(Enc(*r), R"({"block_id":{"hash":"","parts":{"total":0,"hash":""}},"block":null})");
  EXPECT_EQ(ErrText(e.env->Block(ctx, 1)), "height 1 must be less than or equal to the current blockchain height 0");
}

TEST(RPCBlockQueries, BlocksAndHeadersByHeightAndHash) {
  ChainEnv e;
  e.Grow(3, 2);
  Context ctx;
  auto b = e.env->Block(ctx, 2);
  ASSERT_TRUE(b.has_value());
  ASSERT_NE(b->Block, nullptr);
  EXPECT_EQ(b->Block->Header.Height, 2);
  EXPECT_EQ(b->BlockID, e.chain.block_store->LoadBlockMeta(2)->BlockID);

  const std::string& hash = b->BlockID.Hash.Bytes();
  // BlockByHash takes a byte vector, so the hash is copied into one; HeaderByHash below takes the
  // HexBytes as it is.
  auto byHash = e.env->BlockByHash(ctx, Bytes(hash.begin(), hash.end()));
  ASSERT_TRUE(byHash.has_value());
  ASSERT_NE(byHash->Block, nullptr);
  EXPECT_EQ(byHash->Block->Header.Height, 2);
  EXPECT_EQ(byHash->BlockID, b->BlockID);
  // A hash of the right length that no block has is a success with a null block, unlike a height
  // out of range, which is an error.
  auto unknown = e.env->BlockByHash(ctx, Bytes(32, 0x11));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->Block, nullptr);
  EXPECT_TRUE(unknown->BlockID.Hash.empty());

  auto h = e.env->Header(ctx, std::nullopt);
  ASSERT_TRUE(h.has_value());
  ASSERT_NE(h->Header, nullptr);
  EXPECT_EQ(h->Header->Height, 3);
  auto hh = e.env->HeaderByHash(ctx, b->BlockID.Hash);
  ASSERT_TRUE(hh.has_value() && hh->Header);
  EXPECT_EQ(hh->Header->Height, 2);
  auto none = e.env->HeaderByHash(ctx, HexBytes(std::string(32, 'x')));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(Enc(*none), R"({"header":null})");
}

TEST(RPCBlockQueries, CommitCanonicalOnlyBelowTheTop) {
  ChainEnv e;
  e.Grow(4);
  Context ctx;
  // The commit for height 4 would be carried by block 5, which does not exist yet, so the answer
  // is marked as not canonical. Height 3 has its commit in block 4.
  auto top = e.env->Commit(ctx, std::nullopt);
  ASSERT_TRUE(top.has_value() && *top);
  EXPECT_FALSE((*top)->CanonicalCommit);
  EXPECT_EQ((*top)->SignedHeader.Header->Height, 4);
  ASSERT_NE((*top)->SignedHeader.Commit, nullptr);
  EXPECT_EQ((*top)->SignedHeader.Commit->Height, 4);
  auto below = e.env->Commit(ctx, 3);
  ASSERT_TRUE(below.has_value() && *below);
  EXPECT_TRUE((*below)->CanonicalCommit);
  EXPECT_EQ((*below)->SignedHeader.Commit->Height, 3);

  e.env->BlockStore = std::make_shared<HidingBlockStore>(e.chain.block_store, 3);
  // Height 3 still lies within the store's bounds, so the call gets past the height check and only
  // then finds no meta.
  auto gone = e.env->Commit(ctx, 3);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(*gone, nullptr);  // the answer's result is null
}

TEST(RPCBlockQueries, BlockResultsAndTheirMissingData) {
  ChainEnv e;
  e.Grow(2, 3);
  Context ctx;
  auto r = e.env->BlockResults(ctx, 2);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Height, 2);
  // One result for each of the three transactions that Grow put into the block.
  EXPECT_EQ(r->TxsResults.size(), 3u);
  EXPECT_EQ(r->AppHash, e.chain.state_store->LoadFinalizeBlockResponse(2).value()->app_hash());
  EXPECT_EQ(ErrText(e.env->BlockResults(ctx, 3)),
            "height 3 must be less than or equal to the current blockchain height 2");
}

TEST(RPCBlockQueries, BlockSearchPagesOrdersAndLimits) {
  ChainEnv e;
  e.Grow(50);
  Context ctx;
  auto p2 = e.env->BlockSearch(ctx, "block.height <= 45", 2, 30, "");
  ASSERT_TRUE(p2.has_value()) << p2.error().Message();
  EXPECT_EQ(p2->TotalCount, 45);
  // 45 matches at 30 a page make (45 - 1) / 30 + 1 = 2 pages; the second skips 30 and holds the
  // remaining 15.
  ASSERT_EQ(p2->Blocks.size(), 15u);
  // Descending by default: page 2 starts at 45 - 30 = 15.
  EXPECT_EQ(p2->Blocks.front().Block->Header.Height, 15);
  auto asc = e.env->BlockSearch(ctx, "block.height <= 45", 1, 30, "asc");
  ASSERT_TRUE(asc.has_value());
  EXPECT_EQ(asc->Blocks.front().Block->Header.Height, 1);
  EXPECT_EQ(ErrText(e.env->BlockSearch(ctx, "block.height <= 45", 3, 30, "")),
            "page should be within [1, 2] range, given 3");
  // The order is matched by exact case.
  EXPECT_EQ(ErrText(e.env->BlockSearch(ctx, "block.height <= 45", 1, 30, "ASC")),
            "expected order_by to be either `asc` or `desc` or empty");
  // Only the failure is pinned here, not the parser's wording.
  EXPECT_NE(ErrText(e.env->BlockSearch(ctx, "block.height <=", 1, 30, "")), "");
}

// A query of exactly `size` bytes that matches every block.
std::string QueryOfSize(size_t size) {
  // The head is 38 bytes long, so `size` must be at least 38: the subtraction below is unsigned.
  // The zeros extend the upper bound, so size 512 gives a 1 followed by 474 zeros, far above any
  // height and wider than 64 bits.
  const std::string head = "block.height >= 1 AND block.height < 1";
  return head + std::string(size - head.size(), '0');
}

TEST(RPCBlockQueries, BlockSearchRefusesQueriesOver512Bytes) {
  ChainEnv e;
  e.Grow(3);
  Context ctx;
  // Checks the helper itself first, since the test is about the exact edge: 512 bytes pass and 513
  // are refused.
  ASSERT_EQ(QueryOfSize(512).size(), 512u);
  auto ok = e.env->BlockSearch(ctx, QueryOfSize(512), std::nullopt, std::nullopt, "");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->TotalCount, 3);
  EXPECT_EQ(ErrText(e.env->BlockSearch(ctx, QueryOfSize(513), std::nullopt, std::nullopt, "")),
            "maximum query length exceeded");
}

TEST(RPCBlockQueries, BlockSearchWithIndexingOff) {
  ChainEnv e;
  // Replaces the key-value indexer set by ChainEnv. No block is grown, as the refusal comes from
  // the kind of indexer and not from what it holds.
  e.env->BlockIndexer = std::make_shared<engine::state::indexer::block::null::BlockerIndexer>();
  Context ctx;
  EXPECT_EQ(ErrText(e.env->BlockSearch(ctx, "block.height > 0", std::nullopt, std::nullopt, "")),
            "block indexing is disabled");
}

TEST(RPCBlockQueries, ValidatorsAndParamsResolveAgainstTheNextHeight) {
  ChainEnv e;
  e.Grow(10);
  Context ctx;
  auto v = e.env->Validators(ctx, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  // The reactor's flag is off, so latestUncommittedHeight gives 10 + 1 = 11: the validators for
  // the next block are already known.
  EXPECT_EQ(v->BlockHeight, 11);
  EXPECT_EQ(v->Count, 1);
  EXPECT_EQ(v->Total, 1);
  // One validator at the default 30 a page makes (1 - 1) / 30 + 1 = 1 page.
  EXPECT_EQ(ErrText(e.env->Validators(ctx, std::nullopt, 2, std::nullopt)),
            "page should be within [1, 1] range, given 2");
  auto p = e.env->ConsensusParams(ctx, std::nullopt);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->BlockHeight, 11);
  // While syncing the next height is not known yet.
  e.consensusSync->syncing = true;
  // With the flag on, latestUncommittedHeight falls back to the stored height 10, and the 11 that
  // was answered above is now out of range.
  EXPECT_EQ(ErrText(e.env->Validators(ctx, 11, std::nullopt, std::nullopt)),
            "height 11 must be less than or equal to the current blockchain height 10");
}

}  // namespace
}  // namespace engine::rpc::core
