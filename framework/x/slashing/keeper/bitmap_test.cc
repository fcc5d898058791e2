// The missed-block bitmap: chunk bytes against the Python vectors, reads of
// missing chunks, writes that always store, deletion, moves and listing.
#include "framework/x/slashing/keeper/bitmap.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/core/hex.h"
#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/testutil_test.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

// Reads a comma-separated list of bit positions, with "-" for none: "5,70" gives 5 and 70.
std::vector<size_t> Positions(const std::string& list) {
  std::vector<size_t> out;
  if (list == "-") return out;
  std::istringstream in(list);
  for (std::string s; std::getline(in, s, ',');) out.push_back(std::stoul(s));
  return out;
}

TEST(MissedBlockBitmap, ChunkBytesMatchTheVectors) {
  auto rows = slt::testutil::Vectors("chunk");
  // Fixing the row count keeps the loop from passing on an empty or shortened vector list.
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1].substr(0, 20));
    Chunk c;
    for (size_t p : Positions(r[1])) c.set(p);
    EXPECT_EQ(core::HexLower(EncodeChunk(c)), r[2]);
    Chunk back;
    // Decoding the expected bytes, not the encoder's own output, checks each direction against the
    // vectors separately.
    ASSERT_FALSE(DecodeChunk(slt::testutil::Hex(r[2]), &back));
    EXPECT_EQ(back, c);
  }
}

TEST(MissedBlockBitmap, DecodeRejectsBadCountsAndShortValues) {
  // Builds a value from a big-endian count and words of all ones. With every stored bit set, the
  // number of bits after decoding shows exactly where the decoder stopped.
  auto Value = [](uint64_t n, size_t words) {
    Bytes v(8, '\0');
    for (int i = 0; i < 8; ++i) v[7 - i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return v + Bytes(8 * words, '\xff');
  };
  struct Case {
    std::string name;
    Bytes value;
    bool ok;
    size_t set;  // bits set after a good decode
  };
  // The cases sit on the edges of the size rule. 65 bits need two words, so one word fails, and
  // two words hold 128 ones of which only 65 may be read. The huge count has no words at all and
  // must fail on the limit, before its size is computed.
  const std::vector<Case> cases = {
      {"empty", "", false, 0},
      {"count only, zero bits", Value(0, 0), true, 0},
      {"1025 bits", Value(1025, 17), false, 0},
      {"huge count", Value(~uint64_t{0}, 0), false, 0},
      {"1024 bits one word short", Value(1024, 15), false, 0},
      {"65 bits in two words", Value(65, 2), true, 65},
      {"65 bits in one word", Value(65, 1), false, 0},
      {"3 bits, trailing bytes ignored", Value(3, 4), true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk out;
    const errors::Error err = DecodeChunk(c.value, &out);
    // An Error is true when it holds a failure, so !err means that the decode succeeded.
    EXPECT_EQ(!err, c.ok);
    if (c.ok) {
      EXPECT_EQ(out.count(), c.set);
    }
  }
}

TEST(MissedBlockBitmap, MissingChunkReadsClearAndClearingStoresAChunk) {
  Fixture f;
  const Bytes a = Addr('a');
  // The indexes cover both ends of chunk 0, the start of chunk 1 and a place well beyond, with
  // nothing stored for any of them.
  for (int64_t i : {0, 5, 99, 1023, 1024, 5000}) EXPECT_FALSE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, a, i));
  EXPECT_TRUE(f.keeper.GetValidatorMissedBlocks(f.ctx, a)->empty());

  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, a, 5, true));
  EXPECT_TRUE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, a, 5));
  // The second vector row is the chunk with only position 5 set, so this checks the stored bytes
  // and not just what the keeper reads back.
  EXPECT_EQ(core::HexLower(f.Entries("\x02")[0].second), slt::testutil::Vectors("chunk")[1][2]);
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, a, 5, false));
  auto entries = f.Entries("\x02");
  ASSERT_EQ(entries.size(), 1u);
  // Clearing the last set bit keeps the entry as a full 136-byte chunk of zeros; the key is not
  // removed.
  EXPECT_EQ(entries[0].second, EncodeChunk(Chunk()));
  EXPECT_EQ(entries[0].second.size(), 136u);
  EXPECT_TRUE(f.keeper.GetValidatorMissedBlocks(f.ctx, a)->empty());

  // Clearing in a chunk never written still writes it.
  const Bytes b = Addr('b');
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, b, 7, false));
  EXPECT_EQ(f.Entries(slt::ValidatorMissedBlockBitmapPrefixKey(b)).size(), 1u);
}

// Index 2500 is bit 452 of chunk 2, as 2500 = 2 * 1024 + 452. With nothing written to chunks 0 and
// 1, the store must hold a single entry.
TEST(MissedBlockBitmap, LargeWindowUsesItsOwnChunk) {
  Fixture f;
  Params p = slt::DefaultParams();
  p.set_signed_blocks_window(3000);
  ASSERT_FALSE(f.keeper.SetParams(f.ctx, p));
  const auto row = slt::testutil::Vectors("chunkkey")[2];  // the oracle's address, chunk 2
  const Bytes a = slt::testutil::Hex(row[1]);
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, a, 2500, true));
  auto entries = f.Entries("\x02");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(core::HexLower(entries[0].first), row[3]);
  auto list = f.keeper.GetValidatorMissedBlocks(f.ctx, a);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].index(), 2500);
  EXPECT_TRUE((*list)[0].missed());
  // Index 1476 is the same bit 452 but in chunk 1, so it would read as set if the chunk number
  // were left out of the key.
  EXPECT_FALSE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, a, 2500 - 1024));
}

TEST(MissedBlockBitmap, DeleteAndMoveWholeBitmaps) {
  Fixture f;
  const Bytes o = Addr('o'), n = Addr('n'), other = Addr('o', 21);
  // Index 3 goes to chunk 0 and 1030 to chunk 1, so the move has two entries to carry.
  for (int64_t i : {3, 1030}) ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, o, i, true));
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, other, 1, true));
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, n, 2048, true));  // no counterpart: stays

  ASSERT_FALSE(f.keeper.MoveMissedBlockBitmap(f.ctx, o, n));
  EXPECT_TRUE(f.Entries(slt::ValidatorMissedBlockBitmapPrefixKey(o)).empty());
  auto moved = f.Entries(slt::ValidatorMissedBlockBitmapPrefixKey(n));
  // Chunks 0 and 1 come from the old address and chunk 2 was there before: a move merges by chunk
  // number and does not clear the target first.
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].first, slt::ValidatorMissedBlockBitmapChunkKey(n, 0));
  EXPECT_EQ(moved[1].first, slt::ValidatorMissedBlockBitmapChunkKey(n, 1));
  for (int64_t i : {3, 1030, 2048}) EXPECT_TRUE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, n, i));
  for (int64_t i : {3, 1030}) EXPECT_FALSE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, o, i));
  // This address starts with the same bytes but is one byte longer, so it shows that the prefix
  // walk does not spill over into a neighbour's chunks.
  EXPECT_TRUE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, other, 1));

  ASSERT_FALSE(f.keeper.DeleteMissedBlockBitmap(f.ctx, n));
  EXPECT_TRUE(f.Entries(slt::ValidatorMissedBlockBitmapPrefixKey(n)).empty());
  EXPECT_EQ(f.Entries("\x02").size(), 1u);  // the longer address is not under n's prefix
}

TEST(MissedBlockBitmap, ListingStopsPerChunkAndReportsBadChunks) {
  Fixture f;
  const Bytes a = Addr('a');
  for (int64_t i : {1, 2, 1025}) ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, a, i, true));
  std::vector<int64_t> seen;
  // Index 2 shares chunk 0 with index 1 and is skipped by the stop, while 1025 in chunk 1 is still
  // reached.
  ASSERT_FALSE(f.keeper.IterateMissedBlockBitmap(f.ctx, a, [&](int64_t i, bool missed) {
    if (missed) seen.push_back(i);
    return missed;  // stop the chunk at its first set bit
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 1025}));
  auto list = f.keeper.GetValidatorMissedBlocks(f.ctx, a);
  ASSERT_EQ(list->size(), 3u);

  // More than 256 chunks: key order is little-endian, indexes stay exact.
  const Bytes b = Addr('b');
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, b, 256 * 1024, true));
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, b, 1 * 1024 + 1, true));
  seen.clear();
  ASSERT_FALSE(f.keeper.IterateMissedBlockBitmap(f.ctx, b, [&](int64_t i, bool missed) {
    if (missed) seen.push_back(i);
    return false;
  }));
  // Chunk 256 ends its key in 00 01 and chunk 1 in 01 00, so the higher chunk sorts first and its
  // index is listed first.
  EXPECT_EQ(seen, (std::vector<int64_t>{256 * 1024, 1025}));

  // A chunk cut short.
  f.Slashing()->Set(slt::ValidatorMissedBlockBitmapChunkKey(a, 0), Bytes("\0\0\0\0\0\0\x04\0", 8));
  // The value now has a count of 1024 and no words, 8 bytes where 136 are needed, so reading any
  // index in chunk 0 must fail.
  auto bad = f.keeper.GetMissedBlockBitmapValue(f.ctx, a, 9);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message().find("failed to decode bitmap chunk; index: 9"), std::string::npos);
  // Setting a bit has to load the chunk first, so it fails as well and does not replace the bad
  // value with a fresh chunk.
  auto set = f.keeper.SetMissedBlockBitmapValue(f.ctx, a, 9, true);
  EXPECT_NE(set.Message().find("failed to decode bitmap chunk; index: 9"), std::string::npos);
  // The iterator reports the raw key after "index: " and not a number, so the match stops there.
  EXPECT_NE(f.keeper.IterateMissedBlockBitmap(f.ctx, a, [](int64_t, bool) { return false; })
                .Message()
                .find("failed to decode bitmap chunk; index: "),
            std::string::npos);
  // One bad chunk fails the whole list; no partial result is returned, although chunk 1 still
  // decodes.
  EXPECT_FALSE(f.keeper.GetValidatorMissedBlocks(f.ctx, a).has_value());
}

}  // namespace
}  // namespace framework::x::slashing::keeper
