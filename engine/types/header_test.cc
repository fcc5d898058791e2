/*
 * Pins the header's hash, checks, conversions and size arithmetic to exact values. Most header
 * tests start from Full(), which passes ValidateBasic, and change one field, so a different hash
 * or an error text can be traced to that field. Error texts and hash bytes are compared literally,
 * so a change of wording or of leaf encoding fails here. The last test covers the bytes left for
 * transactions and needs no header.
 */
#include "engine/types/header.h"

#include <gtest/gtest.h>
#include <google/protobuf/timestamp.pb.h>

#include "engine/types/test_util.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

using testing::Hex;

// The count sets the length, so a case can choose a fitting or a wrong size: 32 bytes pass the
// hash length rules, 5 do not.
HexBytes Rep(char c, size_t n) { return HexBytes(std::string(n, c)); }

// A header that passes ValidateBasic. Each hash has its own fill byte, so two fields swapped in
// Hash or in a conversion would show.
Header Full() {
  Header h;
  h.Version = {11, 1};
  h.ChainID = "test-chain";
  h.Height = 3;
  // Non-zero down to the last nanosecond digit, so a conversion that drops precision breaks the
  // round trip and the text form.
  h.Time = framework::core::Time::Unix(1700000000, 123456789);
  h.LastBlockID = BlockID{Rep('\x01', 32), {2, Rep('\x02', 32)}};
  h.LastCommitHash = Rep('\x03', 32);
  h.DataHash = Rep('\x04', 32);
  h.ValidatorsHash = Rep('\x05', 32);
  h.NextValidatorsHash = Rep('\x06', 32);
  h.ConsensusHash = Rep('\x07', 32);
  h.AppHash = Rep('\x08', 20);
  h.LastResultsHash = Rep('\x09', 32);
  h.EvidenceHash = Rep('\x0A', 32);
  h.ProposerAddress = Rep('\x0B', 20);
  return h;
}

// Vectors from tests/oracles/engine_types_vectors.py.
TEST(HeaderHashTest, FixedVectors) {
  EXPECT_EQ(Full().Hash().String(), "A75042E5B6E8AD5A4202F40A3D0F8021C4257899B508CEB09EC3B2D2AD122B99");
  Header empties;
  // The other fields keep their defaults, so this vector fixes how unset fields enter the root.
  // ValidatorsHash has to be set, or the result would be empty.
  empties.Version = {11, 0};
  empties.ValidatorsHash = Rep('\x05', 32);
  EXPECT_EQ(empties.Hash().String(), "B268E41FE8B750508A08146B81B0654871E353A6F026BAD6466BF5C293D842DB");
  // An empty ValidatorsHash hashes to empty, whatever else is set.
  Header no_vals = Full();
  no_vals.ValidatorsHash = HexBytes();
  EXPECT_TRUE(no_vals.Hash().empty());
  // A time the timestamp record cannot hold gives an empty hash.
  Header far = Full();
  // Year 10000 is the first one past the range that can be encoded.
  far.Time = framework::core::Time::Date(10000, 1, 1, 0, 0, 0, 0);
  EXPECT_TRUE(far.Hash().empty());
}

TEST(HeaderHashTest, LeafEncodings) {
  // 0A is field 1 with a length prefix, 03 the length, and 616263 the bytes of "abc".
  EXPECT_EQ(Hex(cdcEncode(std::string_view("abc"))), "0A03616263");
  EXPECT_EQ(cdcEncode(std::string_view("")), "");
  EXPECT_EQ(Hex(cdcEncode(int64_t{1})), "0801");
  EXPECT_EQ(cdcEncode(int64_t{0}), "");
  // A negative integer is written as a varint of its 64-bit two's complement, so -1 takes ten
  // bytes after the tag 08.
  EXPECT_EQ(Hex(cdcEncode(int64_t{-1})), "08FFFFFFFFFFFFFFFFFF01");
  // Only the tag and the length are compared: hex 20 is 32 bytes.
  EXPECT_EQ(Hex(cdcEncode(Rep('\x01', 32))).substr(0, 4), "0A20");
}

TEST(HeaderHashTest, EveryFieldCounts) {
  const std::string base = Full().Hash().String();
  // LastBlockID is varied through its part-set total, which shows that its leaf covers more than
  // the block hash; the time moves by a single nanosecond.
  std::vector<std::function<void(Header&)>> changes = {
      [](Header& h) { h.Version.App = 2; },
      [](Header& h) { h.ChainID = "test-chaim"; },
      [](Header& h) { h.Height = 4; },
      [](Header& h) { h.Time = framework::core::Time::Unix(1700000000, 123456788); },
      [](Header& h) { h.LastBlockID.PartSetHeader.Total = 3; },
      [](Header& h) { h.LastCommitHash = Rep('\x13', 32); },
      [](Header& h) { h.DataHash = Rep('\x14', 32); },
      [](Header& h) { h.ValidatorsHash = Rep('\x15', 32); },
      [](Header& h) { h.NextValidatorsHash = Rep('\x16', 32); },
      [](Header& h) { h.ConsensusHash = Rep('\x17', 32); },
      [](Header& h) { h.AppHash = Rep('\x18', 20); },
      [](Header& h) { h.LastResultsHash = Rep('\x19', 32); },
      [](Header& h) { h.EvidenceHash = Rep('\x1A', 32); },
      [](Header& h) { h.ProposerAddress = Rep('\x1B', 20); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // A fresh header for each change; otherwise the changes would pile up and a field missing from
    // the hash would go unnoticed.
    Header h = Full();
    changes[i](h);
    EXPECT_NE(h.Hash().String(), base) << "field " << i;
  }
}

TEST(HeaderValidateTest, Rules) {
  // The base has to pass, or a case below could fail for a reason other than its own change.
  EXPECT_FALSE(Full().ValidateBasic());
  struct Case {
    std::function<void(Header&)> change;
    std::string want;
  };
  // The two cases with an empty text must pass: a chain ID of 50 characters is still allowed while
  // 51 is not, and a 7-byte AppHash is accepted because that field is not held to 32 bytes.
  std::vector<Case> cases = {
      {[](Header& h) { h.Version.Block = 10; }, "block protocol is incorrect: got: 10, want: 11 "},
      {[](Header& h) { h.ChainID = std::string(51, 'c'); }, "chainID is too long; got: 51, max: 50"},
      {[](Header& h) { h.Height = -1; }, "negative Height"},
      {[](Header& h) { h.Height = 0; }, "zero Height"},
      {[](Header& h) { h.LastBlockID.Hash = Rep('a', 5); }, "wrong LastBlockID: wrong Hash"},
      {[](Header& h) { h.LastCommitHash = Rep('a', 5); }, "wrong LastCommitHash: expected size to be 32 bytes, got 5 bytes"},
      {[](Header& h) { h.DataHash = Rep('a', 20); }, "wrong DataHash: expected size to be 32 bytes, got 20 bytes"},
      {[](Header& h) { h.EvidenceHash = Rep('a', 5); }, "wrong EvidenceHash: expected size to be 32 bytes, got 5 bytes"},
      {[](Header& h) { h.ProposerAddress = Rep('a', 19); }, "invalid ProposerAddress length; got: 19, expected: 20"},
      {[](Header& h) { h.ValidatorsHash = Rep('a', 5); }, "wrong ValidatorsHash: expected size to be 32 bytes, got 5 bytes"},
      {[](Header& h) { h.NextValidatorsHash = Rep('a', 5); },
       "wrong NextValidatorsHash: expected size to be 32 bytes, got 5 bytes"},
      {[](Header& h) { h.ConsensusHash = Rep('a', 5); }, "wrong ConsensusHash: expected size to be 32 bytes, got 5 bytes"},
      {[](Header& h) { h.LastResultsHash = Rep('a', 5); },
       "wrong LastResultsHash: expected size to be 32 bytes, got 5 bytes"},
      {[](Header& h) { h.ChainID = std::string(50, 'c'); }, ""},
      {[](Header& h) { h.AppHash = Rep('a', 7); }, ""},
  };
  for (const Case& c : cases) {
    Header h = Full();
    c.change(h);
    // The message of "no error" compares equal to an empty string, so passing and failing cases
    // share this line.
    EXPECT_EQ(h.ValidateBasic().Message(), c.want);
  }
}

TEST(HeaderValidateTest, ProtobufRoundTripAndHostileTimes) {
  auto pb = Full().ToProto();
  ASSERT_TRUE(pb.has_value());
  auto [h, err] = HeaderFromProto(&*pb);
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(err);
  EXPECT_EQ(*h, Full());
  EXPECT_EQ(HeaderFromProto(nullptr).second.Message(), "nil Header");
  // A peer's header cannot carry a time whose hash would be empty.
  for (auto [sec, nanos] : {std::pair<int64_t, int32_t>{253402300800, 0}, {-62135596801, 0}, {0, -1}, {0, 1000000000}}) {
    // Each case spoils only the time of a valid message. The pairs are the first second of year
    // 10000, the last second before year 1, and nanoseconds just below 0 and just above 999999999.
    auto bad = *pb;
    bad.mutable_time()->set_seconds(sec);
    bad.mutable_time()->set_nanos(nanos);
    auto [none, terr] = HeaderFromProto(&bad);
    EXPECT_FALSE(none.has_value()) << sec << " " << nanos;
    EXPECT_TRUE(terr);
  }
  // Version, time and last block ID are written even when zero.
  Header zero;
  // Height 0 fails ValidateBasic, yet the conversion succeeds: ToProto does not apply those rules.
  auto zpb = zero.ToProto();
  ASSERT_TRUE(zpb.has_value());
  EXPECT_TRUE(zpb->has_version());
  EXPECT_TRUE(zpb->has_time());
  EXPECT_TRUE(zpb->has_last_block_id());
}

TEST(HeaderValidateTest, StringIndented) {
  Header h = Full();
  const std::string s = h.StringIndented("");
  EXPECT_EQ(s.substr(0, 42), "Header{\n  Version:        {11 1}\n  ChainID");
  EXPECT_NE(s.find("  Time:           2023-11-14 22:13:20.123456789 +0000 UTC\n"), std::string::npos);
  EXPECT_NE(s.find("  App:            0808080808"), std::string::npos);
  // The last 66 characters are "}#" and the 64 hex digits of a 32-byte hash.
  EXPECT_EQ(s.substr(s.size() - 66), "}#" + h.Hash().String());
}

TEST(HeaderValidateTest, JSON) {
  Header h;
  h.Version = {11, 0};
  h.ChainID = "c";
  h.Height = 2;
  h.Time = framework::core::Time::Unix(0, 500000000);
  h.LastBlockID = BlockID{Rep('\xAB', 2), {3, Rep('\xCD', 1)}};
  // The 64-bit integers come out as strings and the 32-bit part total as a number. App is 0 and is
  // left out, so reading it back relies on the field's default.
  auto j = engine::libs::json::Marshal(h);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, R"({"version":{"block":"11"},"chain_id":"c","height":"2","time":"1970-01-01T00:00:00.5Z",)"
                R"("last_block_id":{"hash":"ABAB","parts":{"total":3,"hash":"CD"}},"last_commit_hash":"",)"
                R"("data_hash":"","validators_hash":"","next_validators_hash":"","consensus_hash":"","app_hash":"",)"
                R"("last_results_hash":"","evidence_hash":"","proposer_address":""})");
  Header back;
  ASSERT_FALSE(engine::libs::json::Unmarshal(*j, &back));
  EXPECT_EQ(back, h);
}

TEST(MaxDataBytesTest, SpaceForTransactions) {
  EXPECT_EQ(MaxCommitBytes(1), 94 + 3358);
  // 4089 is 731 + 3358: the fixed overhead (11 + 626 + 94) plus one validator's share of the
  // commit.
  EXPECT_EQ(MaxDataBytes(1000, 0, 1).error().Message(),
            "Negative MaxDataBytes. Block.MaxBytes=1000 is too small to accommodate header&lastCommit&evidence=4089");
  EXPECT_EQ(*MaxDataBytes(104857600, 0, 0), 104856869);
  // Exactly 0 bytes left is a valid result; one more byte of evidence, in the next check, makes it
  // -1 and an error.
  EXPECT_EQ(*MaxDataBytes(731 + 3358 + 10, 10, 1), 0);
  EXPECT_FALSE(MaxDataBytes(731 + 3358 + 10, 11, 1).has_value());
  EXPECT_EQ(*MaxDataBytesNoEvidence(104857600, 0), 104856869);
  // 100 validators need 731 + 335800 = 336531 bytes, so 336530 is one short.
  EXPECT_FALSE(MaxDataBytes(336530, 0, 100).has_value());
  EXPECT_EQ(*MaxDataBytes(336531, 0, 100), 0);
  EXPECT_EQ(MaxDataBytesNoEvidence(1000, 1).error().Message(),
            "Negative MaxDataBytesNoEvidence. Block.MaxBytes=1000 is too small to accommodate "
            "header&lastCommit&evidence=4089");
}

}  // namespace
}  // namespace engine::types
