// The slashing key layout against the Python vectors, the length limit, the
// address parser's panic, and the order of keys in the store.
#include "framework/x/slashing/types/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/core/hex.h"
#include "framework/x/slashing/types/testutil_test.h"

namespace framework::x::slashing::types {
namespace {

using core::Bytes;
using core::BytesView;
using testutil::Hex;
using testutil::PanicText;
using testutil::Vectors;

// Each row names a builder in r[1], gives the address as hex in r[2] and the expected key as hex
// in r[3].
TEST(SlashingStoreLayout, BuildersMatchTheVectors) {
  const std::map<std::string, std::function<Bytes(BytesView)>> builders = {
      {"ValidatorSigningInfoKey", ValidatorSigningInfoKey},
      {"ValidatorMissedBlockBitmapPrefixKey", ValidatorMissedBlockBitmapPrefixKey},
      {"AddrPubkeyRelationKey", AddrPubkeyRelationKey},
  };
  auto rows = Vectors("key");
  // The exact count matters: with no rows the loop would pass without checking a key.
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1] + " " + r[2]);
    // at() throws for a name that is not in the map, so a row for an unlisted builder fails the
    // test.
    const Bytes key = builders.at(r[1])(Hex(r[2]));
    EXPECT_EQ(core::HexLower(key), r[3]);
    // The way back is tried only for a non-empty address, since an empty one gives a one-byte key
    // and the parser panics under 3 bytes.
    if (r[1] == "ValidatorSigningInfoKey" && !Hex(r[2]).empty()) {
      EXPECT_EQ(ValidatorSigningInfoAddress(key), Hex(r[2]));
    }
  }
  auto chunks = Vectors("chunkkey");
  ASSERT_EQ(chunks.size(), 5u);
  for (const auto& r : chunks) {
    SCOPED_TRACE(r[2]);
    EXPECT_EQ(core::HexLower(ValidatorMissedBlockBitmapChunkKey(Hex(r[1]), std::stoull(r[2]))), r[3]);
  }
  // 1 prefix byte + 1 length byte + 20 address bytes = 22; the chunk index adds 8, which makes 30.
  EXPECT_EQ(ValidatorSigningInfoKey(Bytes(20, 'a')).size(), 22u);
  EXPECT_EQ(ValidatorMissedBlockBitmapChunkKey(Bytes(20, 'a'), 0).size(), 30u);
  EXPECT_EQ(core::HexLower(ParamsKey), "00");
}

TEST(SlashingStoreLayout, AddressLimitsPanic) {
  // One byte over the limit; the 255-byte address below is the longest that passes.
  const Bytes too_long(256, 'x');
  // Checks only that a panic happens, not its text, which comes from the address code.
  EXPECT_NE(PanicText([&] { ValidatorSigningInfoKey(too_long); }), "no panic");
  EXPECT_NE(PanicText([&] { ValidatorMissedBlockBitmapPrefixKey(too_long); }), "no panic");
  EXPECT_NE(PanicText([&] { AddrPubkeyRelationKey(too_long); }), "no panic");
  EXPECT_EQ(PanicText([&] { ValidatorSigningInfoKey(Bytes(255, 'x')); }), "no panic");
  struct Case {
    Bytes key;
    std::string panic;
  };
  // The shortest key accepted is prefix, length 1 and one address byte, as in the last case.
  const std::vector<Case> cases = {
      {"", "expected key of length at least 3, got 0"},
      {"\x01", "expected key of length at least 3, got 1"},
      {Bytes("\x01\x01", 2), "expected key of length at least 3, got 2"},
      {Bytes("\x01\x01z", 3), "no panic"},
  };
  for (const auto& c : cases) EXPECT_EQ(PanicText([&] { ValidatorSigningInfoAddress(c.key); }), c.panic);
}

TEST(SlashingStoreLayout, KeysSortByAddressLengthFirst) {
  // A short address with high bytes sorts before a longer one with low bytes.
  std::vector<Bytes> keys = {ValidatorSigningInfoKey(Bytes(20, '\x01')), ValidatorSigningInfoKey(Bytes(3, '\xff')),
                             ValidatorSigningInfoKey(Bytes(20, '\x00')), ValidatorSigningInfoKey(Bytes(32, '\x00'))};
  // keys keeps its original order so that want can refer to its entries by index.
  std::vector<Bytes> sorted = keys;
  std::sort(sorted.begin(), sorted.end(),
            [](const Bytes& a, const Bytes& b) { return BytesView(a).compare(BytesView(b)) < 0; });
  // After the shared prefix the length byte decides: 3, then 20, then 32. The two 20-byte
  // addresses tie there and are ordered by content, 00 before 01.
  const std::vector<Bytes> want = {keys[1], keys[2], keys[0], keys[3]};
  EXPECT_EQ(sorted, want);
}

}  // namespace
}  // namespace framework::x::slashing::types
