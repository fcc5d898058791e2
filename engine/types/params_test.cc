/*
 * Pins the observable behaviour of the consensus parameters: default values, hash, error texts,
 * height rules, protobuf and JSON forms. The table-driven tests start each case from fresh
 * defaults, alter them and compare the complete message, where an empty string stands for success.
 * A converted Error is false when there is no error, which is why success appears as EXPECT_FALSE.
 * Rewording a message or changing a default therefore needs a matching change here.
 */
#include "engine/types/params.h"

#include <gtest/gtest.h>
#include <google/protobuf/duration.pb.h>

#include "engine/types/header.h"
#include "engine/types/test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/types/params.pb.h"

namespace engine::types {
namespace {

using testing::Hex;

// Guards values that validators have to agree on: a different encoding or digest here means a
// different ConsensusHash.
TEST(ConsensusParamsTest, DefaultsAndHash) {
  ConsensusParams p = DefaultConsensusParams();
  EXPECT_EQ(p.Block.MaxBytes, 55600190);
  // Ties the literal in DefaultBlockParams to the commit size bound: 22020096 bytes of data plus
  // 33580094 for the commit make 55600190.
  EXPECT_EQ(p.Block.MaxBytes, 21 * 1024 * 1024 + MaxCommitBytes(10000));
  EXPECT_FALSE(p.ValidateBasic());
  olvenar::types::HashedParams hp;
  // Repeats the two setters used by Hash, so that a failure shows whether the encoding or the
  // digest changed.
  hp.set_block_max_bytes(p.Block.MaxBytes);
  hp.set_block_max_gas(p.Block.MaxGas);
  EXPECT_EQ(Hex(hp.SerializeAsString()), "08BEC8C11A10FFFFFFFFFFFFFFFFFF01");
  EXPECT_EQ(p.Hash().String(), "27521960C9E6E396E9B8E9C2AB1B23A87D0788CDF5886BF11E359AD5C4A2D27B");
  ConsensusParams zero = p;
  // Zero limits are not written to the encoding, so the digest is taken over empty input; Hash
  // still returns a full digest.
  zero.Block = {0, 0};
  EXPECT_EQ(zero.Hash().String(), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  // Only the block limits enter the hash.
  ConsensusParams other = p;
  other.Evidence.MaxBytes = 1;
  other.Validator.PubKeyTypes = {"secp256k1"};
  EXPECT_EQ(other.Hash(), p.Hash());
  // Each call builds its own list.
  DefaultConsensusParams().Validator.PubKeyTypes.push_back("x");
  EXPECT_EQ(DefaultConsensusParams().Validator.PubKeyTypes.size(), 1u);
}

// Since ValidateBasic stops at the first failing rule, a case has to satisfy the rules that come
// before the one it aims at.
TEST(ConsensusParamsTest, ValidateBasic) {
  struct Case {
    std::function<void(ConsensusParams&)> change;
    std::string want;
  };
  // Limits are tested on both sides: 104857600 passes and 104857601 fails, as do authority lengths
  // 256 and 257. The case listing "ed25519" twice shows that duplicates are accepted.
  const std::vector<Case> cases = {
      {[](ConsensusParams& p) { p.Block.MaxBytes = 0; }, "block.MaxBytes cannot be 0"},
      {[](ConsensusParams& p) { p.Block.MaxBytes = -2; }, "block.MaxBytes must be -1 or greater than 0. Got -2"},
      {[](ConsensusParams& p) { p.Block.MaxBytes = 104857600; }, ""},
      {[](ConsensusParams& p) { p.Block.MaxBytes = 104857601; }, "block.MaxBytes is too big. 104857601 > 104857600"},
      {[](ConsensusParams& p) { p.Block.MaxGas = -2; }, "block.MaxGas must be greater or equal to -1. Got -2"},
      {[](ConsensusParams& p) { p.Evidence.MaxAgeNumBlocks = 0; },
       "evidence.MaxAgeNumBlocks must be greater than 0. Got 0"},
      {[](ConsensusParams& p) { p.Evidence.MaxAgeDuration = 0; },
       "evidence.MaxAgeDuration must be greater than 0 if provided, Got 0s"},
      {[](ConsensusParams& p) { p.Evidence.MaxAgeDuration = -3600000000000; },
       "evidence.MaxAgeDuration must be greater than 0 if provided, Got -1h0m0s"},
      {[](ConsensusParams& p) {
         // With -1 the evidence bound rises to 104857600. Under the default block size of 55600190
         // this evidence size would be refused.
         p.Block.MaxBytes = -1;
         p.Evidence.MaxBytes = 104857600;
       },
       ""},
      {[](ConsensusParams& p) {
         // One byte over the ceiling; the message must name the ceiling as the bound, not the -1.
         p.Block.MaxBytes = -1;
         p.Evidence.MaxBytes = 104857601;
       },
       "evidence.MaxBytesEvidence is greater than upper bound, 104857601 > 104857600"},
      {[](ConsensusParams& p) { p.Evidence.MaxBytes = -1; }, "evidence.MaxBytes must be non negative. Got: -1"},
      {[](ConsensusParams& p) { p.ACI.VoteExtensionsEnableHeight = -1; },
       "ACI.VoteExtensionsEnableHeight cannot be negative. Got: -1"},
      {[](ConsensusParams& p) { p.Validator.PubKeyTypes.clear(); }, "len(Validator.PubKeyTypes) must be greater than 0"},
      {[](ConsensusParams& p) { p.Validator.PubKeyTypes = {"ed25519", "bls12_381"}; },
       "params.Validator.PubKeyTypes[1], bls12_381, is an unknown pubkey type"},
      {[](ConsensusParams& p) { p.Validator.PubKeyTypes = {"ml_dsa_65", "secp256k1eth", "secp256k1", "ed25519", "ed25519"}; },
       ""},
      {[](ConsensusParams& p) { p.Authority.Authority = std::string(256, 'a'); }, ""},
      {[](ConsensusParams& p) { p.Authority.Authority = std::string(257, 'a'); },
       "authority exceeds maximum length of 256 characters (got 257)"},
  };
  for (const Case& c : cases) {
    ConsensusParams p = DefaultConsensusParams();
    c.change(p);
    EXPECT_EQ(p.ValidateBasic().Message(), c.want);
  }
}

// ValidateBasic puts this text into its duration error. Smaller units stay once a larger one is
// shown ("48h0m0s"), and trailing zeros of a fraction are dropped ("1.5µs"). INT64_MIN is included
// because its magnitude does not fit in int64, so simple negation would overflow.
TEST(ConsensusParamsTest, DurationText) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0s"},       {-1, "-1ns"},        {1500, "1.5µs"},           {1000000, "1ms"},
      {-1500000000, "-1.5s"}, {172800000000000, "48h0m0s"}, {61000000001, "1m1.000000001s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(FormatDuration(ns), want) << ns;
}

TEST(ConsensusParamsTest, ValidateUpdateHeightRules) {
  struct Case {
    int64_t old_h;
    std::optional<int64_t> new_h;  // absent: no aci section
    int64_t h;
    std::string want;
  };
  // The pairs around an enable height of 10 show where the rules switch: changes pass up to h = 9
  // and fail from h = 10. Repeating the current height passes even at h = 50.
  const std::vector<Case> cases = {
      {0, 10, 9, ""},
      {0, 10, 10, "vote extensions cannot be updated to a past or current height, enable height: 10, current height 10"},
      {10, 20, 5, ""},
      {10, 20, 10, "vote extensions cannot be modified once enabledenable height: 10, current height 10"},
      {10, 0, 9, ""},
      {10, 0, 10, "vote extensions cannot be disabled once enabledold enable height: 10, current height 10"},
      {10, 10, 50, ""},
      {0, 0, 50, ""},
      {0, -1, 1, "VoteExtensionsEnableHeight must be positive"},
      {10, -1, 100, "VoteExtensionsEnableHeight must be positive"},
      {-5, std::nullopt, 1, ""},  // no aci section: accepted even for invalid parameters
  };
  for (const Case& c : cases) {
    ConsensusParams p = DefaultConsensusParams();
    // Written straight into the field, which lets the table use a current height such as -5 that
    // ValidateBasic would refuse.
    p.ACI.VoteExtensionsEnableHeight = c.old_h;
    olvenar::types::ConsensusParams upd;
    // A proposed 0 still creates the section and so asks to disable extensions; an absent value
    // creates none and asks for nothing.
    if (c.new_h) upd.mutable_aci()->set_vote_extensions_enable_height(*c.new_h);
    EXPECT_EQ(p.ValidateUpdate(&upd, c.h).Message(), c.want) << c.old_h << " " << c.h;
  }
  // A null update means no change and is accepted.
  EXPECT_FALSE(DefaultConsensusParams().ValidateUpdate(nullptr, 1));
}

// Follows one partial update through Update and ValidateBasic, then sends the defaults through
// protobuf and back.
TEST(ConsensusParamsTest, UpdateAndProtobuf) {
  ConsensusParams p = DefaultConsensusParams();
  olvenar::types::ConsensusParams upd;
  upd.mutable_validator();  // present and empty: empties the list
  upd.mutable_evidence()->set_max_age_num_blocks(5);
  upd.mutable_evidence()->mutable_max_age_duration()->set_seconds(3);
  upd.mutable_evidence()->mutable_max_age_duration()->set_nanos(5);
  ConsensusParams u = p.Update(&upd);
  EXPECT_EQ(p, DefaultConsensusParams());  // the receiver is untouched
  EXPECT_EQ(u.Evidence.MaxAgeDuration, 3000000005);
  // max_bytes was not set in the evidence section that was sent, so it turns to 0 instead of
  // keeping the default 1048576.
  EXPECT_EQ(u.Evidence.MaxBytes, 0);
  EXPECT_EQ(u.Block, p.Block);
  // The other updated fields (5 blocks, a positive age, 0 bytes of evidence) pass, so the check
  // gets as far as the emptied key list.
  EXPECT_EQ(u.ValidateBasic().Message(), "len(Validator.PubKeyTypes) must be greater than 0");
  EXPECT_EQ(p.Update(nullptr), p);

  auto pb = p.ToProto();
  // The version is 0 and the authority empty by default, yet their sections must be present.
  EXPECT_TRUE(pb.has_block() && pb.has_evidence() && pb.has_validator() && pb.has_version() && pb.has_aci() &&
              pb.has_authority());
  EXPECT_EQ(pb.evidence().max_age_duration().seconds(), 172800);
  EXPECT_EQ(ConsensusParamsFromProto(pb), p);
  // A duration beyond the nanosecond range saturates instead of wrapping.
  pb.mutable_evidence()->mutable_max_age_duration()->set_seconds(INT64_MAX);
  EXPECT_EQ(ConsensusParamsFromProto(pb).Evidence.MaxAgeDuration, INT64_MAX);
  // Missing sections read as zeros, which the check refuses.
  EXPECT_EQ(ConsensusParamsFromProto(olvenar::types::ConsensusParams()).ValidateBasic().Message(),
            "block.MaxBytes cannot be 0");
}

// Covers the heights just below, at and above an enable height of 5, as well as 0 as "never".
TEST(ConsensusParamsTest, VoteExtensionsEnabledAndKeyTypes) {
  EXPECT_FALSE(ACIParams{0}.VoteExtensionsEnabled(1));
  EXPECT_FALSE(ACIParams{0}.VoteExtensionsEnabled(1000000));
  EXPECT_FALSE(ACIParams{5}.VoteExtensionsEnabled(4));
  EXPECT_TRUE(ACIParams{5}.VoteExtensionsEnabled(5));
  EXPECT_TRUE(ACIParams{5}.VoteExtensionsEnabled(6));
  try {
    ACIParams{5}.VoteExtensionsEnabled(0);
    // Reached only if no exception was thrown, which would mean that height 0 was accepted.
    FAIL();
  } catch (const framework::errors::Panic& e) {
    EXPECT_EQ(e.text(), "cannot check if vote extensions enabled for height 0 (< 1)");
  }
  EXPECT_TRUE(IsValidPubkeyType(DefaultValidatorParams(), "ed25519"));
  EXPECT_FALSE(IsValidPubkeyType(DefaultValidatorParams(), "ED25519"));
  EXPECT_EQ(ACIPubKeyTypesToNames().at("ml_dsa_65"), "zarvik/PubKeyMlDsa65");
  EXPECT_EQ(ACIPubKeyTypesToNames().count("bls12_381"), 0u);
}

// Pins the JSON text: 64-bit integers are quoted, the duration is a plain nanosecond count, and
// members appear in the order of the JSONFields tuples.
TEST(ConsensusParamsTest, JSON) {
  auto j = engine::libs::json::Marshal(DefaultConsensusParams());
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j,
            R"({"block":{"max_bytes":"55600190","max_gas":"-1"},"evidence":{"max_age_num_blocks":"100000",)"
            R"("max_age_duration":"172800000000000","max_bytes":"1048576"},"validator":{"pub_key_types":["ed25519"]},)"
            R"("version":{"app":"0"},"aci":{"vote_extensions_enable_height":"0"},"authority":{"authority":""}})");
  ConsensusParams back;
  // back starts with zero values, so the non-zero defaults can only have come from the parsed
  // text.
  ASSERT_FALSE(engine::libs::json::Unmarshal(*j, &back));
  EXPECT_EQ(back, DefaultConsensusParams());
}

}  // namespace
}  // namespace engine::types
