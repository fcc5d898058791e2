/*
 * Pins the text, key and wire bytes of block identifiers and the way their readers pair values
 * with errors. An Error is true when set, so EXPECT_FALSE on ValidateBasic means that the check
 * passed.
 */
#include "engine/types/block_id.h"

#include <gtest/gtest.h>

#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

BlockID Complete() { return BlockID{HexBytes(std::string(32, '\x11')), {1, HexBytes(std::string(32, '\x22'))}}; }

TEST(BlockIDTest, ZeroAndComplete) {
  BlockID zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE(zero.IsComplete());
  EXPECT_FALSE(zero.ValidateBasic());
  EXPECT_EQ(zero.Key(), "");
  // Tag 12 is field 2 as a length-delimited value, 00 its length. The explicit count of 2 keeps
  // the trailing zero byte in the expected string.
  EXPECT_EQ(zero.ToProto().SerializeAsString(), std::string("\x12\x00", 2));
  EXPECT_TRUE(ProtoBlockIDIsNil(zero.ToProto()));

  BlockID c = Complete();
  EXPECT_TRUE(c.IsComplete());
  EXPECT_FALSE(c.IsZero());
  EXPECT_FALSE(ProtoBlockIDIsNil(c.ToProto()));
  BlockID no_parts = c;
  no_parts.PartSetHeader.Total = 0;
  EXPECT_FALSE(no_parts.IsZero());
  EXPECT_FALSE(no_parts.IsComplete());
  // The block hash prints in full, 32 bytes as 64 digits, while the part-set hash is cut to 12
  // digits.
  EXPECT_EQ(c.String(), std::string(64, '1') + ":1:222222222222");
}

TEST(BlockIDTest, Validation) {
  BlockID short_hash = Complete();
  short_hash.Hash = HexBytes(std::string(31, 'a'));
  EXPECT_EQ(short_hash.ValidateBasic().Message(), "wrong Hash");
  BlockID bad_parts = Complete();
  bad_parts.PartSetHeader.Hash = HexBytes("abc");
  EXPECT_EQ(bad_parts.ValidateBasic().Message(),
            "wrong PartSetHeader: wrong Hash: expected size to be 32 bytes, got 3 bytes");
}

TEST(BlockIDTest, EqualityAndKeys) {
  BlockID a = Complete(), b = Complete();
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.Key(), b.Key());
  // One differing part count is enough to separate two identifiers that share both hashes.
  b.PartSetHeader.Total = 2;
  EXPECT_FALSE(a.Equals(b));
  EXPECT_NE(a.Key(), b.Key());
  // Hash bytes, then the part-set header's encoding.
  EXPECT_EQ(a.Key(), std::string(32, '\x11') + std::string("\x08\x01\x12\x20", 4) + std::string(32, '\x22'));
}

TEST(BlockIDTest, FromProto) {
  EXPECT_EQ(BlockIDFromProto(nullptr).second.Message(), "nil BlockID");
  auto pb = Complete().ToProto();
  auto [id, err] = BlockIDFromProto(&pb);
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(err);
  EXPECT_EQ(*id, Complete());
  pb.set_hash("short");
  auto [bad, berr] = BlockIDFromProto(&pb);
  EXPECT_TRUE(bad.has_value());  // returned with its check's result
  EXPECT_EQ(berr.Message(), "wrong Hash");
  // Both hashes are now bad. The part-set header is converted first, so its error comes back
  // without the "wrong PartSetHeader" prefix that ValidateBasic would add.
  pb.mutable_part_set_header()->set_hash("x");
  auto [none, nerr] = BlockIDFromProto(&pb);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(nerr.Message(), "wrong Hash: expected size to be 32 bytes, got 1 bytes");
}

}  // namespace
}  // namespace engine::types
