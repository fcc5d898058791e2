/*
 * Exercises validation, printing and protobuf conversion of signed headers and light blocks built
 * for a fixture of three validators. The validation tests break one thing at a time and compare
 * the whole error text, which shows which check fired and that the checks run in their set order.
 * The conversion tests cover a round trip through bytes, absent members and inner errors passed on
 * without a prefix. A final table covers the quoting used in error texts.
 */
#include "engine/types/light_block.h"

#include <functional>

#include <gtest/gtest.h>

#include "engine/types/block_test_util.h"
#include "olvenar/types/light_block.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

using namespace testutil;

class LightBlockTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a test gets its own f.
  Fixture f = MakeValidators(3);
};

TEST_F(LightBlockTest, SignedHeaderValidateBasicRules) {
  struct Case {
    const char* name;
    std::function<void(SignedHeader&)> mutate;
    std::string chain_id;
    std::string want;  // empty: passes
  };
  // Height 7 against the 5 used below, so its commit names a different block.
  const auto other = MakeSignedHeader(f, 7);
  // Several cases would fail more than one check, and the expected text shows which comes first.
  // With the header moved to height 6 its hash changes too, but the height mismatch is reported;
  // with neither member, the missing header is.
  const std::vector<Case> cases = {
      {"valid", [](SignedHeader&) {}, kChainID, ""},
      {"neither member", [](SignedHeader& s) { s.Header.reset(), s.Commit.reset(); }, kChainID, "missing header"},
      {"no commit", [](SignedHeader& s) { s.Commit.reset(); }, kChainID, "missing commit"},
      {"bad header", [](SignedHeader& s) { s.Header->Height = 0; }, kChainID, "invalid header: zero Height"},
      {"bad commit", [](SignedHeader& s) { s.Commit->Round = -1; }, kChainID, "invalid commit: negative Round"},
      {"other chain", [](SignedHeader&) {}, "other\n\"x\"",
       "header belongs to another chain \"test-chain\", not \"other\\n\\\"x\\\"\""},
      {"commit for another height", [](SignedHeader& s) { s.Header->Height = 6; }, kChainID,
       "header and commit height mismatch: 6 vs 5"},
      {"commit for another block", [&](SignedHeader& s) { s.Commit = other->Commit; }, kChainID, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sh = MakeSignedHeader(f, 5);
    // Header and commit are held by shared pointers, so each case mutates its own copies.
    sh->Header = std::make_shared<Header>(*sh->Header);
    sh->Commit = sh->Commit->Clone();
    c.mutate(*sh);
    std::string want = c.want;
    // This case is found by its name, so renaming it in the table means renaming it here. Its text
    // holds two computed hashes and can only be built once sh exists.
    if (std::string(c.name) == "commit for another block") {
      // The commit of height 7 moved to height 5 so that only the hash differs.
      sh->Commit = sh->Commit->Clone();
      // Without this the height check would answer first, with 5 vs 7. Setting it on a clone
      // leaves the commit held by other at height 7.
      sh->Commit->Height = 5;
      want = "commit signs block " + other->Header->Hash().String() + ", header is block " +
             sh->Header->Hash().String();
    }
    Error err = sh->ValidateBasic(c.chain_id);
    EXPECT_EQ(err.Message(), want);
  }
}

TEST_F(LightBlockTest, IsEmptyOnlyWithoutBothMembers) {
  SignedHeader sh;
  EXPECT_TRUE(sh.IsEmpty());
  // One member is enough to make it non-empty, though not valid.
  sh.Header = std::make_shared<Header>(MakeHeader(1, *f.vals));
  EXPECT_FALSE(sh.IsEmpty());
  EXPECT_EQ(sh.ValidateBasic(kChainID).Message(), "missing commit");
}

TEST_F(LightBlockTest, ValidateBasicRules) {
  // Two validators instead of three, so this set's hash differs from the one in the headers made
  // from f.
  auto other = MakeValidators(2);
  auto empty_hash = MakeLightBlock(f, 5);
  {
    // A header with no validators hash has no hash: the signed header's
    // own check catches it before the set is compared.
    auto h = std::make_shared<Header>(*empty_hash->SignedHeader->Header);
    h->ValidatorsHash = HexBytes();
    // The commit is kept, so it still names the hash of the unmodified header while the new header
    // hashes to empty.
    empty_hash->SignedHeader = std::make_shared<SignedHeader>(SignedHeader{h, empty_hash->SignedHeader->Commit});
  }
  auto bad_set = MakeLightBlock(f, 5);
  // Its header still names the set of f, so the hash would not match either; the expected text
  // shows that the set's own check comes first.
  bad_set->ValidatorSet = std::make_shared<ValidatorSet>();
  auto wrong_set = MakeLightBlock(f, 5);
  wrong_set->ValidatorSet = other.vals;

  struct Case {
    const char* name;
    LightBlockPtr lb;
    std::string want;
  };
  // The text for the empty validators hash ends right after "header is block " because an empty
  // hash prints as nothing. The hashes are computed here so that the table does not depend on the
  // fixture's keys.
  const std::vector<Case> cases = {
      {"valid", MakeLightBlock(f, 5), ""},
      {"no signed header", std::make_shared<LightBlock>(LightBlock{nullptr, f.vals}), "missing signed header"},
      {"no set", std::make_shared<LightBlock>(LightBlock{MakeSignedHeader(f, 5), nullptr}), "missing validator set"},
      {"empty validators hash", empty_hash,
       "invalid signed header: commit signs block " + empty_hash->SignedHeader->Commit->BlockID.Hash.String() +
           ", header is block "},
      {"bad set", bad_set, "invalid validator set: validator set is nil or empty"},
      {"another set", wrong_set,
       "expected validator hash of header to match validator set hash (" + HexBytes(f.vals->Hash()).String() +
           " != " + HexBytes(other.vals->Hash()).String() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lb->ValidateBasic(kChainID).Message(), c.want);
  }
}

TEST_F(LightBlockTest, ValidateBasicWrapsTheInnerError) {
  auto lb = MakeLightBlock(f, 5);
  // The error passes through two wrappers: the signed header adds "invalid commit: " and the light
  // block adds "invalid signed header: " in front of that.
  lb->SignedHeader->Commit->Round = -1;
  Error err = lb->ValidateBasic(kChainID);
  ASSERT_TRUE(err);
  // Through both wrappings the innermost text is still reachable.
  Error inner = err->Cause();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner.Message(), "invalid commit: negative Round");
  // The second Cause() reaches the commit's own error, without any prefix.
  EXPECT_EQ(inner->Cause().Message(), "negative Round");
}

TEST_F(LightBlockTest, StringFormsOfAbsentMembers) {
  // The casts choose the overload; a bare nullptr would fit several pointer types and not compile.
  EXPECT_EQ(StringIndented(static_cast<const LightBlock*>(nullptr), ""), "nil-LightBlock");
  EXPECT_EQ(StringIndented(static_cast<const SignedHeader*>(nullptr), ""), "nil-SignedHeader");
  EXPECT_EQ(SignedHeader{}.String(), "SignedHeader{\n  nil-Header\n  nil-Commit\n}");
  // A light block without a signed header is printable: evidence from
  // peers is logged with it.
  EXPECT_EQ(LightBlock{}.String(), "LightBlock{\n  nil-SignedHeader\n  nil-ValidatorSet\n}");
  // The indent goes before the members and the closing brace but not before the first line, which
  // the caller has already positioned.
  EXPECT_EQ(LightBlock{}.StringIndented("> "), "LightBlock{\n>   nil-SignedHeader\n>   nil-ValidatorSet\n> }");
}

TEST_F(LightBlockTest, StringNestsMembersWithTheirIndent) {
  auto lb = MakeLightBlock(f, 5);
  const std::string s = lb->StringIndented("#");
  // Each level adds two spaces after the caller's "#": the signed header is printed with "#  " and
  // its header with "#    ".
  const std::string want_prefix = "LightBlock{\n#  SignedHeader{\n#    " + lb->SignedHeader->Header->StringIndented("#    ");
  EXPECT_EQ(s.substr(0, want_prefix.size()), want_prefix);
  // The closing brace returns to the outer indent, without the added spaces.
  EXPECT_EQ(s.substr(s.size() - 3), "\n#}");
}

TEST_F(LightBlockTest, ProtoRoundTripKeepsTheBlock) {
  auto lb = MakeLightBlock(f, 5, "CNA");
  auto pb = lb->ToProto();
  ASSERT_TRUE(pb);
  olvenar::types::LightBlock parsed;
  // Going through serialized bytes, and not just the message object, also shows that the message
  // survives the wire format.
  ASSERT_TRUE(parsed.ParseFromString(pb->SerializeAsString()));
  auto [back, err] = LightBlockFromProto(&parsed);
  ASSERT_FALSE(err) << err.Message();
  // Hash() is recomputed from the converted header, so equality means that the fields it covers
  // came through unchanged.
  EXPECT_EQ(back->Hash(), lb->Hash());
  EXPECT_EQ(*back->SignedHeader->Header, *lb->SignedHeader->Header);
  EXPECT_EQ(back->SignedHeader->Commit->Hash(), lb->SignedHeader->Commit->Hash());
  EXPECT_EQ(back->ValidatorSet->Hash(), lb->ValidatorSet->Hash());
  // No error: the converted block still satisfies every link between commit, header and set.
  EXPECT_FALSE(back->ValidateBasic(kChainID));
}

TEST_F(LightBlockTest, ProtoAbsentAndPartialForms) {
  auto none = LightBlockToProto(nullptr);
  ASSERT_TRUE(none);
  // Success and a null message, as opposed to an error.
  EXPECT_EQ(*none, nullptr);

  EXPECT_EQ(LightBlockFromProto(nullptr).second.Message(), "nil light block");
  EXPECT_EQ(SignedHeaderFromProto(nullptr).second.Message(), "nil SignedHeader");

  // Neither member: nothing of it could be checked or shown.
  olvenar::types::LightBlock empty;
  auto [lb, err] = LightBlockFromProto(&empty);
  EXPECT_EQ(lb, nullptr);
  EXPECT_EQ(err.Message(), "empty light block");

  // One member: converted, the other stays absent for ValidateBasic to find.
  olvenar::types::LightBlock only_set;
  *only_set.mutable_validator_set() = *f.vals->ToProto();
  auto [lb2, err2] = LightBlockFromProto(&only_set);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(lb2->SignedHeader, nullptr);
  // The conversion accepted the message, so a caller that skips ValidateBasic would meet a null
  // signed header.
  EXPECT_EQ(lb2->ValidateBasic(kChainID).Message(), "missing signed header");

  olvenar::types::SignedHeader header_only;
  *header_only.mutable_header() = *MakeHeader(3, *f.vals).ToProto();
  auto [sh, err3] = SignedHeaderFromProto(&header_only);
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(sh->Commit, nullptr);
  // Height() needs only the header, so it works without a commit.
  EXPECT_EQ(sh->Height(), 3);
}

TEST_F(LightBlockTest, ProtoMemberErrorsAreReturnedAsIs) {
  auto sh = MakeSignedHeader(f, 5);
  auto pb = *sh->ToProto();
  pb.mutable_commit()->set_round(-1);
  auto [none, err] = SignedHeaderFromProto(&pb);
  EXPECT_EQ(none, nullptr);
  // No "invalid commit: " in front, unlike the text ValidateBasic gives for the same fault.
  EXPECT_EQ(err.Message(), "negative Round");

  olvenar::types::LightBlock lpb;
  *lpb.mutable_signed_header() = *sh->ToProto();
  // The error crosses two conversions, header to signed header to light block, and still arrives
  // unchanged.
  lpb.mutable_signed_header()->mutable_header()->set_height(0);
  EXPECT_EQ(LightBlockFromProto(&lpb).second.Message(), "zero Height");

  olvenar::types::LightBlock vpb;
  // Calling the mutable accessor marks the field as present, so the message gets past the "empty
  // light block" check and fails in the set's own conversion.
  vpb.mutable_validator_set();  // present but empty
  EXPECT_EQ(LightBlockFromProto(&vpb).second.Message(), "fromProto: validatorSet proposer error: nil validator");
}

TEST(LightBlockQuote, QuotesLikeErrorTexts) {
  // The string with \x00 is built with an explicit length, as it would otherwise end at the first
  // zero byte. The literal "\xff" "a" is split because a hex escape takes in every hex digit that
  // follows, and a is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"test-chain", "\"test-chain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff" "a", "\"\\xffa\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},        // é stays
      {"\xc2\x85", "\"\\u0085\""},         // a C1 control
      {"\xe2\x82", "\"\\xe2\\x82\""},      // a cut sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteString(in), want) << in;
}

}  // namespace
}  // namespace engine::types
