/*
 * Pins the sign bytes of votes, vote extensions and proposals to fixed hex vectors, so that a
 * change to a field's order, encoding or presence fails here. Each of these tests builds a
 * protobuf message, with VoteAt doing so for votes, alters the part of interest and compares the
 * hex. The remaining tests expect a Panic for input that cannot be canonicalized and check type
 * names and time text.
 */
#include "engine/types/canonical.h"

#include <gtest/gtest.h>
#include <google/protobuf/timestamp.pb.h>

#include "engine/types/block_id.h"
#include "engine/types/test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

using testing::Hex;

olvenar::types::Vote VoteAt(int32_t type, int64_t height, int32_t round, int64_t sec, int32_t nanos) {
  olvenar::types::Vote v;
  v.set_type(static_cast<olvenar::types::SignedMsgType>(type));
  v.set_height(height);
  v.set_round(round);
  // Makes the part set header present but empty, so the block ID still counts as zero and the vote
  // is for nil.
  v.mutable_block_id()->mutable_part_set_header();
  v.mutable_timestamp()->set_seconds(sec);
  v.mutable_timestamp()->set_nanos(nanos);
  // Neither address, index nor signatures are signed.
  v.set_validator_address(std::string(20, 'v'));
  v.set_validator_index(4);
  v.set_signature("sig");
  v.set_extension_signature("esig");
  return v;
}

// Vectors from tests/oracles/engine_types_vectors.py.
TEST(SignBytesTest, Votes) {
  auto nil = VoteAt(1, 1, 0, 0, 0);
  // 0x12 is 18 body bytes: type 2, height 9, empty timestamp 2, chain ID 5. Round 0 and the zero
  // block ID are left out.
  EXPECT_EQ(Hex(VoteSignBytes("abc", nil)), "1208011101000000000000002A003203616263");

  auto v = VoteAt(2, 5, 3, 1700000000, 123456789);
  *v.mutable_block_id() = BlockID{HexBytes(std::string(32, '\x11')), {1, HexBytes(std::string(32, '\x22'))}}.ToProto();
  v.set_extension("not signed here");
  EXPECT_EQ(Hex(VoteSignBytes("test-chain", v)),
            "77080211050000000000000019030000000000000022480A20" + std::string(64, '1') + "12240801122" + "0" +
                std::string(64, '2') + "2A0B0880E2CFAA0610959AEF3A320A746573742D636861696E");

  // Rounds are fixed 64-bit, never varints.
  EXPECT_EQ(Hex(VoteSignBytes("abc", VoteAt(1, 1, -1, 0, 0))),
            "1B080111010000000000000019FFFFFFFFFFFFFFFF2A003203616263");
  // An empty hash with parts is not the zero block ID.
  auto parts_only = VoteAt(1, 1, 0, 0, 0);
  // Total 3 alone gives 22 04 12 02 08 03: a block ID of four bytes that holds just the header.
  parts_only.mutable_block_id()->mutable_part_set_header()->set_total(3);
  EXPECT_EQ(Hex(VoteSignBytes("abc", parts_only)), "1808011101000000000000002204120208032A003203616263");
  // A body over 127 bytes has a two-byte prefix.
  const std::string long_bytes = VoteSignBytes(std::string(120, 'c'), nil);
  // 135 is 128 + 7: the 7 goes first with the continuation bit set (0x87), then 1 for the 128.
  EXPECT_EQ(Hex(long_bytes.substr(0, 2)), "8701");
  EXPECT_EQ(long_bytes.size(), 2u + 135u);
}

TEST(SignBytesTest, AbsentTimestampIsTheZeroTime) {
  auto v = VoteAt(1, 1, 0, 0, 0);
  // Absent means year 1, second -62135596800, in a ten-byte varint; a present but empty timestamp
  // means 1970 and encodes as 2A00.
  v.clear_timestamp();
  EXPECT_EQ(Hex(VoteSignBytes("abc", v)), "1D08011101000000000000002A0B088092B8C398FEFFFFFF01" "3203616263");
}

TEST(SignBytesTest, VoteExtension) {
  // The type and timestamp set here must leave no trace in the expected bytes.
  auto v = VoteAt(2, 5, 3, 1700000000, 0);
  v.set_extension("ext-bytes");
  EXPECT_EQ(Hex(VoteExtensionSignBytes("test-chain", v)),
            "290A096578742D6279746573110500000000000000190300000000000000220A746573742D636861696E");
}

TEST(SignBytesTest, Proposals) {
  olvenar::types::Proposal p;
  p.set_type(olvenar::types::SIGNED_MSG_TYPE_PREVOTE);  // signs as 32 all the same
  p.set_height(7);
  p.set_round(2);
  p.set_pol_round(-1);
  p.mutable_block_id()->mutable_part_set_header();
  p.mutable_timestamp()->set_seconds(1700000000);
  p.mutable_timestamp()->set_nanos(123456789);
  p.set_signature("sig");
  EXPECT_EQ(Hex(ProposalSignBytes("abc", p)),
            "31082011070000000000000019020000000000000020FFFFFFFFFFFFFFFFFF01320B0880E2CFAA0610959AEF3A3A03616263");
  // Going from -1 to 0 drops an eleven-byte field, so the length falls from 0x31 (49) to 0x26
  // (38).
  p.set_pol_round(0);
  EXPECT_EQ(Hex(ProposalSignBytes("abc", p)),
            "260820110700000000000000190200000000000000320B0880E2CFAA0610959AEF3A3A03616263");
}

TEST(SignBytesTest, ContractBreachesAbort) {
  auto bad_id = VoteAt(1, 1, 0, 0, 0);
  bad_id.mutable_block_id()->set_hash("short");
  EXPECT_THROW(VoteSignBytes("abc", bad_id), framework::errors::Panic);
  // 253402300800 is the first second of year 10000, one past the last that can be carried.
  EXPECT_THROW(VoteSignBytes("abc", VoteAt(1, 1, 0, 253402300800, 0)), framework::errors::Panic);
  EXPECT_THROW(VoteSignBytes("abc", VoteAt(1, 1, 0, 0, -1)), framework::errors::Panic);
}

TEST(SignBytesTest, TypeNamesAndTimes) {
  EXPECT_EQ(SignedMsgTypeToShortString(3), "unknown");
  EXPECT_EQ(SignedMsgTypeToShortString(32), "proposal");
  EXPECT_EQ(SignedMsgTypeString(3), "3");
  EXPECT_EQ(SignedMsgTypeString(1), "SIGNED_MSG_TYPE_PREVOTE");
  using framework::core::Time;
  EXPECT_EQ(CanonicalTime(Time::Unix(0, 500000000)), "1970-01-01T00:00:00.5Z");
  EXPECT_EQ(CanonicalTime(Time::Unix(0, 0)), "1970-01-01T00:00:00Z");
  // 02:00 at two hours east of UTC is midnight UTC.
  EXPECT_EQ(CanonicalTime(Time::Date(2020, 1, 1, 2, 0, 0, 0, 2 * 3600)), "2020-01-01T00:00:00Z");
}

}  // namespace
}  // namespace engine::types
